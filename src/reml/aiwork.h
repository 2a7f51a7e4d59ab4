// The iteration driver of one analysis: `aiwork`.
//
// The job driver hands a run to aiwork once the data, the model, the
// variance structures and the final directives are read.  aiwork sets up
// its words and areas (aiwork_setup.cpp), calls the average-information
// iteration once per iteration until the LogL converges, the iteration
// limit is reached, the user asks it to stop or a failure ends the run
// (aiwork_loop.cpp, aiwork_retry.cpp), and finishes the analysis with the
// end-of-run sequence (aiwork_end.cpp).
//
// The driver keeps its words in one `AiworkState` owned by the caller.
// Everything that lies in another area of the program -- the iteration
// itself, the restart file and parameter tables, the end-of-run reports --
// is reached through `AiworkServices`, so the driver depends on nothing
// above its layer and its loop can be run against a stand-in iteration.
//
// Vectors are 1-based ([0] unused).  Global blocks: none; the run's
// failure text is the driver's, reached through the state (FailureText),
// and a workspace request is left in the state for the driver.  Prints the
// deferred message list.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reml/iteration_history.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "shared/span1.h"

namespace ostrel {

// Status words of the iteration that the driver acts on.
namespace aiwork_status {
constexpr int32_t kOwnExchange = 4;    // the exchange with the user's OWN program failed
constexpr int32_t kWorkspace = 6;      // not enough workspace
constexpr int32_t kLastRunEnding = 9;  // 1 .. 9 end the run
constexpr int32_t kSpatialInverse = 1006;
constexpr int32_t kResidualSumOfSquares = 2130;
}  // namespace aiwork_status

// The stop-request files the user creates in the working folder.
inline constexpr const char* kAbortRequestFile = "ABORTOSR.NOW";
inline constexpr const char* kFinalRequestFile = "FINALOSR.NOW";

// The qualifiers and job facts the loop and the end-of-run sequence read.
// The GLMM margin ("!MAR" on the model line): the working variables of a
// generalized model take their linear predictor from the equations up to
// the margin count only, so that they are formed without the effects of
// the named random factor (and of the terms after it), or from the dense
// equations alone.
struct GlmmMarginTerm {
  int32_t column = 0;     // the term's column
  int64_t equations = 0;  // its number of equations
  bool random = false;    // fitted as random
};
struct GlmmMarginFacts {
  int32_t mar = 0;                    // the "!MAR" word: a column, negative for the bare qualifier, 0 without it
  std::string name;                   // the name of the field "!MAR" names
  int64_t equations = 0;              // NEQ (equation 1 is the data column)
  int32_t dense_limit = 0;            // the dense limit word: the last equation of the dense block
  std::vector<GlmmMarginTerm> terms;  // the model terms in order
};
struct GlmmMargin {
  int64_t count = 0;  // equations that form the predictor (0: all)
  // The margin factor's equations, whose solutions are cleared before
  // each working-variable pass (0, 0: none).
  int64_t first = 0, last = 0;
};

struct AiworkSettings {
  int32_t aod = 0;            // "!AOD" analysis-of-deviance refits
  int32_t ddf = 0;            // "!DDF"; 6 algebraic derivatives, 1 numerical
  int32_t kad = 0;            // "!KAD"
  int32_t rep = 0;            // "!REP"
  int32_t out = 0;            // "!OUT": the effect outlier word (3 with "!OUT", else 1)
  int32_t out_residuals = 0;  // the residual outlier word (4 with "!OUT", else 1)
  int32_t ext = 0;            // "!EXT" extra iterations after convergence
  int32_t glm = 0;            // "!GLM" working-variable passes
  int32_t imputations = 0;    // "!IMP"
  int32_t blup = 0;           // "!BLUP": above 0 ends the run after one iteration
  int32_t aising = 0;         // "!AISING" (keeps the last AI-singularity count too)
  bool aising_given = false;
  int32_t tol_first = 0, tol_second = 0;  // "!TOLERANCE"
  bool tolerance_given = false;
  int32_t osc = 0;      // "!OSC"
  int32_t sco = 0;      // "!SCO"
  int32_t cd = 0;       // "!CD"
  int32_t aka = 0;      // "!AKA"
  int32_t version = 0;  // the program's version number
  int32_t predict_statements = 0;
  bool generalized = false;     // distribution x link code of 2 or more
  bool normal_identity = true;  // normal distribution with identity link
  bool calc_program = false;    // a "!CALC" program exists
  int32_t calc_operations = 0;  // operations of that program
  bool markers = false;         // a marker (genomic) model
  int32_t pedigree_word = 0;    // set by the job driver after reading a pedigree
  bool debug = false;
  bool trace = false;
  bool screen_to_log = false;  // screen output goes to the log
  int32_t screen_channel = 6;
  int32_t report_channel = 7;
  int32_t log_channel = 19;
  int32_t table_channel = 11;          // the residual-statistics file
  int64_t workspace_words = 0;         // lenx
  std::filesystem::path folder = ".";  // where the stop-request files are looked for
  std::string title;                   // the job title
  std::string base_name;               // the output base name (trimmed)
  bool append = false;                 // the run's position mode is "APPEND"
  bool genetic_groups = false;         // the genetic-group word is set
  Span1<const int32_t> vc_codes;       // by parameter, for the score files
  int32_t negative_weights = 0;        // weights treated as zero
  int32_t em_code = 5;                 // "!EM" / "!PX" fall-back code
  bool testmode = false;               // "!TESTMODE": keeps "!KAD" and prints its notice
  int32_t residual_parameter = 0;      // the residual variance of a one-section model (0: none)
  int32_t ail = 0;                     // "!AIL": iteration at which held XFA loadings are released
  int32_t aip = 10;                    // "!AIP": the XFA extension word of the iterations
  GlmmMarginFacts margin;              // "!MAR" and the model terms it is checked against
};

// The parameter vectors the loop reads and the update writes.
struct AiworkParameters {
  int32_t count = 0;          // NGAM
  std::span<double> value;    // gamma (the update writes it)
  Span1<int32_t> constraint;  // rgmstr
  Span1<const int32_t> type;  // tgamma
};

// What one call of the iteration leaves for the driver.
struct IterationOutcome {
  int32_t error = 0;    // the error word
  double logl = 0.0;    // absolute REML LogL (the driver makes it relative)
  double sigma2 = 1.0;  // residual variance
  int32_t nedf = 0;
  int64_t data_values = 0;  // the data values the iteration fitted (records x traits)
  int32_t ai_dimension = 0;
  double step_backs = 0.0;  // step-backs made inside the iteration
  int32_t change_percent = 0;
  int32_t adjusted = 0;
  int32_t ai_singular = 0;
  int32_t step_code = 1000;  // step size x 1000
  int32_t us_modified = 0;
  int32_t negative_pivots = 0;
  int32_t singularities = 0;  // singular equations found in the iteration
  double deviance = 0.0;      // minus the deviance of a generalized fit; 0 otherwise
  double logdet = 0.0;        // log-determinant sum of the absorption
  double rss = 0.0;           // the residual sum of squares that status 2130 reports
  bool user_abort = false;    // the user's abort request stopped the iterative solver
};

// How the loop was left.
enum class LoopEnd {
  kNormal,  // the full end-of-run sequence
  kAbort,   // user abort: the full sequence, aborted
  kFault,   // the fault junction, then the common tail
  kLate,    // direct late end: the common tail
  kReturn,  // early return to the job driver
};

// One fit of an analysis of deviance.
struct AodFit {
  std::string dropped;  // the term left out from this fit on (empty: the full model)
  double deviance = 0.0;
  int32_t nedf = 0;
};

// The run's failure text as aiwork sets and reads it: the text the job
// driver keeps and prints when the run closes, which the driver's passes
// (the services) may set as well.  A state that was not attached to the
// driver's text keeps one of its own (a loop run on its own, the tests).
class FailureText {
 public:
  using Text = FixedText<kErrorTextLength>;
  void attach(Text& text) { kept_ = &text; }
  void set(std::string_view text) { held() = text; }
  std::string_view view() const { return held().view(); }
  std::string_view trimmed() const { return held().trimmed(); }

 private:
  Text& held() { return kept_ != nullptr ? *kept_ : own_; }
  const Text& held() const { return kept_ != nullptr ? *kept_ : own_; }
  Text* kept_ = nullptr;
  Text own_;
};

// The driver's words over one analysis.
struct AiworkState {
  AiworkSettings settings;
  AiworkParameters parameters;

  int32_t iteration = 0;
  int32_t iteration_limit = 20;  // "!MAXIT"
  bool final_iteration = false;
  bool outside_sequence = false;  // the model evaluated at perturbed parameters, no iteration
  IterationOutcome last;          // of the last call
  double logl = -1e62;            // relative to logl_base
  double previous_logl = -1e62;
  double logl_base = 0.0;
  double best_interim_logl = -1e62;
  double second_route_value = 0.0;
  double step_factor = 1.0;
  int32_t retry_count = 0;
  int32_t us_total = 0;
  char us_flag = ' ';
  int32_t reported_singularities = 0;
  int32_t singularity_nedf = -1;  // NEDF at the last singularity check
  int32_t pass_countdown = 0;
  int32_t submodel = 0;  // the imputation stage in hand (0: none)
  FailureText failure_text;
  // Iteration 1 ran short of workspace: the request the job driver records
  // for the next try of the job (the workspace words / 32000).
  std::optional<int32_t> workspace_request;
  bool aborted = false;
  bool blup_done = false;  // a "!BLUP" run ended after its one iteration, as asked
  int32_t shown_first = 1, shown_last = 0;
  int32_t pci_request = 0;  // the pCi request word (negative: pending)
  GlmmMargin margin;        // of the working variables of a generalized model
  // The two XFA words the structure forming reads in every iteration: the
  // iteration at which held loadings are released, and the extension word.
  int32_t xfa_release = 0;
  int32_t xfa_extension = 0;
  int32_t xfa_rise_count = 0;  // iterations in a row whose LogL rose by more than 0.001
  int32_t accepted_slot = 0;   // history slot of the last accepted iteration
  std::vector<double> held;    // values the last iteration used, 1..NGAM

  // The fits of an analysis of deviance ("!AOD"): the full model first,
  // then each refit with the term it dropped (cumulatively).
  std::vector<AodFit> aod_fits;

  // The history areas and their owner.
  std::vector<double> history_values;
  std::vector<double> history_logl;
  std::vector<int32_t> history_integers;
  IterationHistory history;

  // Score and AI areas the iteration fills (by score position).
  std::vector<double> scores, score_values, ai;
};

// The calls into the rest of the program.  Every member may be left empty:
// an empty member does nothing (and returns success).
struct AiworkServices {
  // Before every pass of the iteration: the matrices of every OWN
  // structure from the user's program; 1 when an exchange failed (the
  // driver then returns at once with error word 4).
  std::function<int32_t(const AiworkState&)> own_structures;
  // Before every pass of a generalized model: the working variates and
  // weights from the last solutions (the family's start values in the
  // first pass), with the deviance left in state.last.deviance.  Returns
  // 0, or 1 when the predictors left their bounds (the run ends with the
  // failure "GLM Bounds failure"), or another value when the pass set its
  // own failure text (invalid data); the driver then returns at once.
  std::function<int32_t(AiworkState&)> working_variables;
  // The refits of an analysis of deviance: k > 0 leaves the k-th model
  // term out of the fits that follow (the terms left out before stay out)
  // and returns its name; k = 0 puts every term back.
  std::function<std::string(int32_t)> aod_terms;
  // One average-information iteration for the current parameters: fills
  // state.last and updates state.parameters.value and state.held.
  std::function<void(AiworkState&)> iteration;
  // Rewrites the restart file and the parameter tables after an accepted
  // iteration; 1 when the restart file failed (the driver returns).
  std::function<int32_t(const AiworkState&)> write_restart;
  // The result sections of the report at the end of the run; returns the
  // number of parameters still changing (a non-zero "% C" in the table).
  std::function<int32_t(const AiworkState&)> report;
  // The binary data copy with residuals (".drs"/".srs") at the end of an
  // analysis that was not aborted.
  std::function<void(const AiworkState&)> data_copy;
  // Before every iteration of a model that is not generalized and has a
  // "!CALC" program: from iteration 2 on the hat values of the last
  // iteration, then the program over the data, which may change the
  // weights and responses the iteration uses.  Returns the number of
  // weights it made that could weigh nothing (negative, infinite or NaN),
  // which were treated as zero.
  std::function<int32_t(const AiworkState&)> calc_program;
  // End of the run, after the information criteria: the inverse-coefficient
  // file when asked for, then the hat values of the last iteration.
  std::function<void(const AiworkState&)> leverages;
  // End of the run, after the final iteration formed the predicted values:
  // the prediction report and the prediction file.
  std::function<void(const AiworkState&)> predictions;
  // Before every pass from iteration 2 on, while a marker reweighting
  // method is on: the genomic relationship matrix formed again from the
  // new weights; 1 when the job must stop (the driver returns at once).
  std::function<int32_t(const AiworkState&)> marker_matrix;
  // After the equations of every iteration of a marker model: the marker
  // effects and, with a reweighting method, the new weights.
  std::function<void(const AiworkState&)> marker_effects;
  // Imputation rounds ("!IMPUTE"): the iterations run stage by stage.
  // Each stage's pass is `impute_stage` (before the call of the iteration:
  // false when the stage has no equations and is skipped), the iteration,
  // then `impute_stage_done`; after the last stage `impute_round` ends the
  // iteration's round (false: a trace file failed, the run stops).  The
  // loop takes this path when `impute_stages` is 2 or more.
  int32_t impute_stages = 0;
  std::function<bool(AiworkState&, int32_t)> impute_stage;
  std::function<void(AiworkState&, int32_t)> impute_stage_done;
  std::function<bool(AiworkState&)> impute_round;
};

// ---------------------------------------------------------------------------
// Set-up before the iterations (aiwork_setup.cpp)

// The words of the state at the start of an analysis: LogL words -1e62,
// base 0, residual variance 1.0, US total 0, retry count 0, history
// areas sized for NGAM and cleared, the shown range and the first
// iteration number (one more than `entry_iteration`).
void aiwork_start_words(AiworkState& s, int32_t entry_iteration, int32_t first_shown);

// The last parameter shown on the iteration lines: NGAM, or for a
// one-trait, one-section, one-dimension model whose last parameter follows
// the model terms directly NGAM - 1 (NGAM - 2 when parameter NGAM - 1 is
// 0); `first` is raised by 1 when it names that parameter's place instead.
struct ShownRange {
  int32_t first = 1;
  int32_t last = 0;
};
ShownRange shown_parameter_range(int32_t first_shown, int32_t ngam, int32_t model_terms, bool single_residual,
                                 Span1<const double> gamma);

// The number of leading model terms kept dense: from (first-shown word
// modulo 1000) - 1 down until the equations of those terms number fewer
// than `dense_limit`.
int32_t dense_term_count(int32_t first_shown, Span1<const int64_t> term_sizes, int64_t dense_limit);

// The denominator-df method of the run: the rules for the automatic
// algebraic choice and the fall-back to numerical derivatives, with their
// notices in the report.
struct DdfFacts {
  int32_t ddf = 0;
  int64_t equations = 0;
  int32_t dense_limit = 0;
  int32_t iteration_limit = 20;
  int64_t workspace_words = 0;
  int32_t nonzero_shown = 0;
  int32_t traits = 1;
  int32_t sections = 1;
  int64_t values = 0;               // NVAL
  bool xfa_zero_psi = false;        // an XFA structure with a zero specific variance
  bool negative_form_word = false;  // a structure carries a negative form word
};
int32_t choose_ddf_method(const DdfFacts& f, int32_t report_channel);

// The notice of the test mode (report).
void write_testmode_notice(int32_t report_channel);

// The two XFA words of the iterations: the release iteration starts as
// "!AIL" and becomes 0.75 x the iteration limit (single precision,
// truncated) when the limit is at or below it; the extension word is 0 for
// a final-iteration run, else "!AIP" (1 when "!AIP" is 0 and the version
// exceeds 300).
struct XfaWords {
  int32_t release = 0;
  int32_t extension = 0;
};
XfaWords xfa_words(int32_t ail, int32_t aip, int32_t iteration_limit, bool final_iteration, int32_t version);

// The margin of the working variables for "!MAR", with its notices in the
// report: the bare qualifier keeps the dense equations (the margin count is
// the dense limit); a field that is a random model term keeps the
// equations before that term; a field that is not a random term is
// ignored.  Without "!MAR" the margin count is NEQ.
GlmmMargin glmm_margin(const GlmmMarginFacts& f, int32_t report_channel);

// The rest of the set-up in the documented order for the facts the state
// holds; returns false when the driver must return without an analysis.
bool aiwork_setup(AiworkState& s);

// ---------------------------------------------------------------------------
// The loop (aiwork_loop.cpp, aiwork_retry.cpp)

LoopEnd aiwork_loop(AiworkState& s, const AiworkServices& services);

// The refits of an analysis of deviance after the full model's loop ended
// with `end`: each leaves one more leading model term out and iterates
// again from iteration 2; last the full model is fitted again, so that the
// results reported are its own.  Returns how the last loop ended.
LoopEnd aod_refits(AiworkState& s, const AiworkServices& services, LoopEnd end);

// The deviance lines of a generalized fit and the analysis-of-deviance
// table of its refits (nothing when the deviance is 0).
void write_deviance_table(const AiworkState& s);

// "!TESTMODE" with a generalized fit whose residual variance is free
// (constraint code below 4): the residual variance becomes the variance
// heterogeneity factor, deviance / NEDF, so that the results that follow
// are scaled by the dispersion the deviance estimates.
void testmode_dispersion(AiworkState& s);

// The convergence rule after an accepted iteration (no side effects):
// true when the LogL and the parameters have converged.  Updates the
// second-route value when that route is reached.
bool logl_converged(AiworkState& s);

// What the stop-request files ask for.  Each file found is deleted.
enum class StopRequest { kNone, kAbort, kFinal };
StopRequest poll_stop_requests(const std::filesystem::path& folder);

// Honours a stop request after an unconverged iteration: an abort sets
// the failure text and the aborted flag; a final request lowers the
// iteration limit to the next iteration.  True when the loop must end.
bool honour_stop_request(AiworkState& s, StopRequest request);

// The iteration line of step 27 (screen, log, report) with `values` the
// parameter values shown on the report line.
void write_iteration_line(const AiworkState& s, std::span<const double> values);

// The LogL base rule: a new base when the LogL has moved 12000 or more
// from the base; the LogL is then held relative to the base.
void apply_logl_base(AiworkState& s, double absolute_logl);

// ---------------------------------------------------------------------------
// End of the run (aiwork_end.cpp)

// The information criteria: AIC = 2 (p - LogL), BIC = p ln(NEDF) - 2 LogL.
struct InformationCriteria {
  double aic = 0.0;
  double bic = 0.0;
};
InformationCriteria information_criteria(double parameters, double logl, int32_t nedf);

// The end-of-run sequence from its start (`from_start`) or its common tail.
void aiwork_end(AiworkState& s, const AiworkServices& services, bool from_start);

// The end of the analysis for the way the loop ended: the fault junction
// for a fault, then the end-of-run sequence from its start or its common
// tail; nothing after an early return.
void aiwork_finish(AiworkState& s, const AiworkServices& services, LoopEnd end);

// True when the analysis did not finish: an early return, a fault (other
// than the end of a "!BLUP" run) or a late end (a LogL that is not a
// finite number, "Convergence failed", "Convergence failure").  The
// iteration limit, the user's stop requests and a "!BLUP" run are
// finished analyses, converged or not.
bool analysis_failed(const AiworkState& s, LoopEnd end);

// The whole analysis: set-up, loop, end of run.
void aiwork(AiworkState& s, const AiworkServices& services);

}  // namespace ostrel
