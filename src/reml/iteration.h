// One average-information REML iteration over the whole model: q7vitr.
//
// For the current parameter values it forms every variance structure,
// assembles the mixed-model equations (data part by residual section,
// random-term inverses), orders them when an order is due (reusing a saved
// order kept in the equation table or in the equation-order file),
// absorbs them, finds the residual degrees of freedom, forms the random
// terms' working variates and log-determinants and the REML
// log-likelihood; then it hands over to the working variates and AI
// matrix, the G and R scores and the parameter update (steps 36 to 52);
// each of those can be replaced through the hooks of IterationHooks.
//
// Work areas are carved from the free workspace of `space`, from its top
// downward, in an order that depends only on the counts of the model, so
// that the areas that outlive a call (the equation table, the record
// pattern numbers) are found again at the same place in later calls.  The
// dense block and the linked row store take the rest, from the start of
// the free space.
//
// Every vector is 1-based ([0] unused).  Global blocks: none read or
// written; Notices, Warnings and Errors go to the deferred message list.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mme/equation_table.h"
#include "mme/formed_structures.h"
#include "mme/held_inverse.h"
#include "mme/xfa_fold.h"
#include "mme/absorb.h"
#include "reml/ddf_derivatives.h"
#include "reml/partial_inverse.h"
#include "mme/row_store.h"
#include "model/design_rows.h"
#include "shared/iteration_options.h"
#include "shared/numbers.h"
#include "reml/update.h"
#include "shared/workspace.h"
#include "varstruct/constraint_area.h"
#include "varstruct/formation_host.h"
#include "varstruct/result_entry.h"
#include "varstruct/special_matrix.h"
#include "varstruct/stored_matrix.h"
#include "varstruct/structure_record.h"
#include "shared/span1.h"

namespace ostrel {

struct KnownRowsCache;

// The iteration option words: shared/iteration_options.h.

// Error words left by the iteration itself (the callees leave their own).
namespace iteration_error {
constexpr int32_t kWorkspace = 6;        // a work area does not fit in the free workspace
constexpr int32_t kQuadrature = 9;       // the quadrature block is too large
constexpr int32_t kPatternOverflow = 9;  // a missing-value pattern would count 10^7 records
constexpr int32_t kXfaOrder = 3015;      // the XFA equation-order check failed
}  // namespace iteration_error

using IterationOptions = std::array<int32_t, iteration_option::kTableSize + 1>;  // [1..70]

// The iteration scalars (the doubles of the driver's real block).
struct IterationScalars {
  double shrink_factor = 0.98;  // clamped into (0, 0.98] at entry
  double yss = 0.0;             // "!YSS": added to y'R^-1y
  double adjust_weight = 0.0;   // "!ADJ": residual df with known variances
  double step_back_count = 0.0;
  double step_back_at_entry = 0.0;
  double previous_logl = 0.0;
  double absorption_logdet = 0.0;
  double other_logdet = 0.0;
  double g_logdet = 0.0;
  double ypy = 0.0;
  double logl_before_step_back = 0.0;
  double logl_change = 0.0;
  double ai_scale = 0.0;
};

// One residual section: its data values, its residual-variance parameter
// and its R structure.
struct IterationSection {
  int64_t values = 0;
  int32_t variance_parameter = 0;
  int32_t structure = 0;
};

// The counts and tables of the model.
struct IterationModel {
  int32_t neq = 1;     // NEQ: 1 + the sizes of the terms
  int32_t ndense = 1;  // in/out: raised to 1 when below
  int64_t nval = 0;    // data values (records x traits)
  int32_t traits = 1;
  // Traits the residual structure spans: 1 when the data of several traits
  // are taken one row per trait observation under a residual of the user's
  // own form ("!ASUV"), so that no record blocks of missing-value patterns
  // are formed; 0 means all the traits.
  int32_t residual_traits = 0;
  int32_t components = 1;                  // residual components per section
  Span1<const IterationSection> sections;  // 1..section count
  int32_t term_count = 0;
  Span1<const int32_t> term_sizes;      // by term
  Span1<const int32_t> term_codes;      // by term: 0, 10000 m + s, 1..10000, -999, ...
  Span1<const int32_t> term_submodels;  // by term (empty: no submodels)
  int32_t submodel = 0;                 // the current submodel
  std::span<int32_t> structure_words;   // the structure table: 16 words per record
  int32_t structure_count = 0;
  int32_t ngam = 0;         // variance parameters
  bool reweighted = false;  // a generalized response's working weights scale the residual

  StructureTable structures() { return StructureTable(structure_words, structure_count); }

  int32_t section_count() const { return static_cast<int32_t>(sections.size()) - 1; }
  const IterationSection& section(int32_t s) const { return sections[s]; }
};

// The free workspace: real words free_start .. free_top.
struct IterationSpace {
  Workspace* ws = nullptr;
  int64_t free_start = 1;
  int64_t free_top = 0;
};

// The data: the design rows (row v is data value v, its response entry the
// value), the data values with their index (value of record r, trait t at
// values[index[(r - 1) traits + t]]) and the missing-value marker.
struct IterationData {
  DesignRows* design = nullptr;
  std::span<const double> values;
  Span1<const int64_t> index;
  double missing = kMissing;
};

// The parameters (gamma, rgmstr, tgamma, the held fall-back copy).
struct IterationParameters {
  Span1<double> gamma;
  Span1<int32_t> constraint;
  Span1<int32_t> type;
  Span1<double> held;
  double step_factor = 1.0;  // in/out
};

// What the structure formation needs beyond the parameters.
struct IterationFormation {
  SpecialMatrixTable specials{{}, 0};  // the 5-word records (G-inverse, OWN, known variances)
  std::span<double> special_logdets;
  Span1<double> special_reals;
  Span1<int32_t> special_ints;
  Span1<int32_t> vc_codes;  // XFA: the formation dissolves a tie at zero
  std::span<double> distance_argument;
  int32_t residual_structure_count = 0;
  int32_t asuv_mode = 0;
  std::array<int32_t, 2> xfa_options{};  // XFA release iteration and extension word (in/out)
  int32_t rise_count = 0;                // iterations in a row whose LogL rose by more than 0.001
  double ar_bound = 0.0;
  double supplied_marker = 0.0;
  ParameterTies ties;          // equality ties of the update (empty: none)
  std::span<double> vcm_area;  // the VCM line's constraint model area (empty: none)
};

// The settings of the parameter update that come from the job (all 0: a
// plain AI update).
struct IterationUpdateSettings {
  int32_t slow = 0;                // the slow-update setting
  int32_t em_option = 0;           // "!EM"/"!PX" value
  int32_t score_file_request = 0;  // >= 1: keep the folded scores and AI matrix
};

// The results of a call.
struct IterationResults {
  double logl = 0.0;               // the REML log-likelihood (without -(nu/2) ln 2 pi)
  double sigma2 = 1.0;             // the residual variance (profiled, fixed, or 1)
  int64_t nedf = 0;                // residual degrees of freedom
  int32_t ai_dimension = 0;        // live parameters
  double logdet_sum = 0.0;         // the absorption's log-determinant
  int32_t pattern_count = 0;       // missing-value patterns
  Span1<double> solutions;         // by equation, 1..NEQ
  Span1<double> inverse_diagonal;  // by equation, 1..NEQ
  Span1<double> residuals;         // NVAL x the residual columns
  Span1<double> ai;                // the AI triangle, L(L + 1)/2
  Span1<double> scores;            // by live position (the hooks fill it)
  // Per model term, from the last absorption (empty: not kept): the
  // reduction of y'Py by the term's pivots (its incremental Wald sum of
  // squares on the ratio scale) and its count of non-singular equations.
  Span1<double> term_ss;
  Span1<int32_t> term_rank;
  // The dense block of the inverse coefficient matrix after the partial
  // inverse (empty: not kept): packed lower triangle of the NDENSE leading
  // equations in equation order, row and column 1 (the data column) 0.
  // Filled in every call that forms the AI matrix, so after the last call
  // it belongs to the parameters of the last call, as the solutions do.
  std::span<double> dense_inverse;
  // The dense part of the inverse of the coefficient matrix augmented by
  // the AI matrix (packed like dense_inverse, column 1 the data column),
  // formed when the AI-step option word asks for it and this span has the
  // dense block's size; left alone otherwise.
  std::span<double> augmented_inverse;
  // When set: receives the whole partial inverse (dense block and sparse
  // rows by equation) in the same calls, for the hat values and the
  // inverse-coefficient file.
  HeldInverse* held_inverse = nullptr;
  // When set: receives, with the held inverse, the links of the equations
  // the XFA forming dropped (their readers go through the loadings).
  std::vector<XfaLink>* folded_links = nullptr;
  // When set and the algebraic denominator-df option is on: receives the
  // derivative matrices of the fixed-effect variance of this call.
  DdfDerivatives* derivatives = nullptr;
  // The user's abort request stopped the iterative solver: the driver
  // ends the run as it does for the request between iterations.
  bool user_abort = false;
  // With the imputation range on (options 13 and 35): receives, by
  // equation [1..NEQ], the companion value of every solution in the range,
  // a random draw from the equations' sampling distribution (empty: no
  // draws).  The entries outside the range are left as given (0: the
  // caller clears the vector before the call).
  std::span<double> companion;
};

struct Iteration;
struct IterationPass;
struct IterationArgs;

// Steps of 36 to 52 built elsewhere.  Each returns the error word it
// leaves (0 success); an empty hook is skipped.
struct IterationHooks {
  // Steps 37 to 43: residuals, working variates and the AI triangle (empty:
  // the data pass, the two-block merge and the AI step of the program).
  std::function<int32_t(IterationArgs&, IterationPass&)> working_variates;
  // Steps 46 and 47: the G and R scores (empty: q7vscg and q7vscr).
  std::function<int32_t(IterationArgs&, IterationPass&)> scores;
  // Step 51: the parameter update; writes the two status words (empty:
  // q7vupd with the memory kept in Iteration).
  std::function<int32_t(IterationArgs&, IterationPass&, std::array<int32_t, 2>& status)> update;
  // Right after the absorption: work that needs the factorised equations
  // (the predictions of the final iteration), with the XFA terms whose
  // zero-variance equations the forming dropped.  Returns 0, or the error
  // word that ends the iteration (6: out of workspace).
  std::function<int32_t(const AbsorbArgs&, std::span<const FoldedXfaTerm>)> after_absorption;
  // Right after after_absorption, with the call's model, parameters and
  // formed structures beside the factor (the outlier statistics that are
  // eliminated through the factor).  Returns nothing: it cannot fail the
  // iteration.
  std::function<void(const IterationArgs&, const IterationPass&, const AbsorbArgs&)> after_factor;
  // Right after the working variates, when the solutions, the residuals
  // and the held inverse of this call exist and the parameters are still
  // those the equations were formed with (the outlier statistics of the
  // final iteration).
  std::function<void(const IterationArgs&, const IterationPass&)> after_inverse;
};

// The iteration number the structure formation is given for an
// evaluation outside the iteration sequence.
constexpr int32_t kOutsideSequence = 2001;

struct IterationArgs {
  IterationModel model;
  IterationSpace space;
  IterationData data;
  IterationParameters parameters;
  IterationFormation formation;
  IterationResults results;
  IterationHooks hooks;
  IterationUpdateSettings update;
  int32_t iteration = 1;  // 1 for the first iteration of a run
  // An evaluation outside the iteration sequence (the model at perturbed
  // parameters for the numerical denominator df): the structures are
  // formed with the iteration number kOutsideSequence, at the values given.
  bool outside_sequence = false;
  Span1<int32_t> options;  // the 66 iteration option words [1..66]
  IterationScalars* scalars = nullptr;
  // The recording of the numerator-df table by the absorption: passed to
  // every absorption; the routine records only while the first word of
  // its work array holds -113, which the recording itself clears, so the
  // table belongs to the first absorption of the run.
  DdfHook numdf_hook;
  int32_t draw_stream = 1;  // the random-number stream of the imputation draws
  int32_t error = 0;        // out: the error word
};

// The data part of the equations as its first forming left the store
// (the dense block and the linked nodes 1..LX), kept so that later calls
// restore it instead of walking the records again.  `fingerprint` sums up
// everything the forming read besides the scale (the design rows, the
// weights, the stored variances, the equation marks and the store's
// shape); a call whose inputs give another fingerprint forms afresh.
struct KeptDataPart {
  uint64_t fingerprint = 0;
  int32_t neq = 0;
  int32_t ndense = 0;
  int64_t lx = 0;              // LX after the forming
  double base_weight = 0.0;    // the factor of every R^-1 element when it was formed
  int64_t skipped = 0;         // data values that contributed nothing
  std::vector<double> values;  // [1..NT] the dense block, then the values of nodes 1..LX
  std::vector<int32_t> pairs;  // the node pairs 1..LX ([2k - 1] column, [2k] next)
  int64_t words() const { return static_cast<int64_t>(values.size()) + static_cast<int64_t>(pairs.size()) / 2; }
};

// How the data part is obtained in calls after the first (the per-call
// forming can be forced, for comparisons).
enum class DataPartRoute { kKeepWhenFixed, kFormEveryCall };

// What q7vitr keeps between calls (one object per run, owned by the driver).
struct Iteration {
  IterationOptions aiopt{};               // AIOPT
  std::array<int64_t, 13> llp{};          // LLP [1..12]
  std::array<int32_t, 3> impute{};        // IMPUTE [1..2]
  int64_t table_position = 0;             // real word of the equation table (0: not built)
  int64_t pattern_position = 0;           // real word of the record pattern numbers
  std::vector<ResidualPattern> patterns;  // 1..pattern count (built in iteration 1)
  bool ordered = false;                   // an elimination order is in the table
  std::string order_file = "EQNORD.BIN";  // the equation-order file in the working folder

  // The update's state from one iteration to the next, and its results.
  UpdateMemory update_memory;
  UpdateWords update_words;  // singular count, step permille, loading hold, IF%
  int32_t em_counter = 0;
  std::vector<double> reference;            // by parameter: the values of the previous update
  std::vector<double> lower_bounds;         // by parameter: the range rule's bounds (0)
  std::vector<double> ai_inverse;           // packed generalised inverse of the last AI matrix
  std::vector<double> changes;              // by position: the changes of the last update
  std::vector<double> ai_inverse_diagonal;  // by position
  std::vector<int32_t> ai_parameters;       // by position: the parameter (the live list of the last update)
  std::vector<double> structure_values;     // by structure (US checks)
  std::vector<double> score_save, ai_save;  // the score-file copies (when requested)
  // The R scores' value per node of the sparse inverse: kept from one
  // iteration to the next so that it is not allocated and cleared each
  // time; the scores clear the part they use.
  std::vector<double> score_node_scratch;
  double parameter_count = 0.0;  // counted parameters less the forming's offset
  // By structure: the packed matrices of the last formation, for the
  // report's display of the fitted matrices.
  std::vector<StoredStructure> stored_structures;

  // The kept data part (null: none).  Shared, so that a copy of this
  // object (the perturbed evaluations of the denominator df) costs no copy
  // of the store; a call that forms afresh replaces the pointer.
  std::shared_ptr<const KeptDataPart> data_part;
  // The layout of the static absorption, reused while the formed pattern
  // stays the same (null: none yet).
  std::shared_ptr<StaticFactorMemo> static_factor;
  // The known matrices' rows as the G scores lay them out (null: none yet).
  std::shared_ptr<KnownRowsCache> known_rows;
  DataPartRoute data_part_route = DataPartRoute::kKeepWhenFixed;
  // The most words the kept copy may take (< 0: the job's workspace
  // length).  A copy that would be larger, or whose allocation fails, is
  // not kept: every call then forms the data part, as without the copy.
  int64_t data_part_word_limit = -1;
  // Calls whose data part was restored from the copy (for the tests and
  // the trace).
  int64_t data_part_restored = 0;
};

// The pattern number of each record of several traits (records of the
// analysis in order, 0: every trait missing) that the first iteration of
// the run stored in the workspace; empty before then.
std::span<const int32_t> record_pattern_numbers(Workspace& ws, const Iteration& kept, int64_t records);

// The live parameters: parameter k is live when its value is not missing
// and (non-zero, or above the term count, or the scale parameter).
struct LiveParameters {
  int32_t scale = 0;                  // the scale parameter (0 none)
  int32_t count = 0;                  // L
  std::vector<int32_t> position_of;   // by parameter: live position (0 not live)
  std::vector<int32_t> parameter_at;  // by live position: parameter
};

// The per-call state that the step functions and the hooks share.
struct IterationPass {
  Iteration* kept = nullptr;
  bool trace = false;
  int32_t channel = 6;
  LiveParameters live;
  int64_t lenwk = 0;
  EquationTable table;
  RowStore store;
  std::vector<int32_t> marks;              // equation marks by equation
  std::optional<FormedStructures> formed;  // this call's formed structures
  std::vector<ResultEntry> structure_entries, parameter_entries;
  std::vector<double> structure_logdets, traces;
  std::vector<double> known_roots;  // square roots of the known variances by data value
  double known_log_sum = 0.0;
  double known_sum = 0.0;
  int64_t non_positive_known = 0;
  int64_t skipped_values = 0;                // data values the forming left out
  std::vector<double> term_ss;               // per term, from the absorption
  std::vector<int32_t> term_rank;            // per term: non-singular equations
  std::vector<double> pivots;                // by position, from the absorption
  int32_t lagrangian = 0;                    // the Lagrangian flag
  std::vector<DroppedElement> dropped_rows;  // rows of the equations the XFA forming dropped
  bool reorder_request = false;              // set when the forming asks for a new order
  int64_t below_work = 0;                    // free space below the work vectors (words)
  int64_t node_area_start = 0;               // real word where the node pairs start
  int64_t wv_space = 0;                      // working-variate space (doubles)
  int64_t wv_start = 0;                      // real word where the working-variate rows start
  int64_t wv_count = 0;                      // nodes of the random-term working-variate rows in use
  int64_t work_top = 0;                      // lowest word taken from the top
  int64_t store_words = 0;                   // words of the dense block and the store
  bool finished = false;                     // the call ended early by the solver option
  int32_t swap_count = 0;                    // dense swaps made by the absorption
};

// One iteration.  Returns args.error (0 complete); AIOPT is copied back to
// args.options on every exit.
int32_t q7vitr(IterationArgs& args, Iteration& kept);

// ---------------------------------------------------------------------------
// The small routines of the set-up.

// The equation table: pair 1 = (0, 1); the k-th equation of the terms
// (pair k + 1) gets (term number, or its negative for a term whose code is
// -999, and k + 1).  A term count <= 0 leaves only pair 1.
void q7vmor(int32_t term_count, Span1<const int32_t> term_sizes, EquationTable table, Span1<const int32_t> term_codes);

// Classifies the multivariate records by their pattern of missing traits.
struct PatternArgs {
  Span1<const double> values;
  Span1<const int64_t> index;
  int32_t traits = 1;
  Span1<const IterationSection> sections;  // 1..section count
  double missing = kMissing;
  std::vector<ResidualPattern>* patterns = nullptr;   // out: 1..count ([0] unused)
  Span1<int32_t> record_patterns;                     // out: by record (0 all missing)
  int32_t count = 0;                                  // out: the pattern count
  int32_t overflow_section = 0;                       // out: section whose count would overflow
  int64_t count_limit = kPatternStructureFactor - 1;  // most records a pattern may count
};
// Returns 0, or 1 after the Error "Overflow count of similar MV records in
// section " when a pattern would count more than count_limit records (by
// default 9,999,999: the count field of the packed count word).
int32_t q7vemv(PatternArgs& a);

// sums(1..count) := 0, then sums(pattern of record i) += source(1 + (i - 1)
// stride), i = 1..records, for records whose pattern number is above 0.
void q7vemc(Span1<const int32_t> record_patterns, int64_t records, Span1<const double> source, int64_t stride,
            Span1<double> sums, int32_t count);

// Clear the first n doubles of a 1-based array (nothing for n <= 0).
void q7vzro(Span1<double> a, int32_t n);
void q7vzr8(Span1<double> a, int64_t n);

// LENWK: max(5100, L(L + 3)/2, NVAL, NEQ, M'), M the largest order among
// structures whose parameter count and form class are both positive,
// M' = M(M + 1)/2 below 1000, else M.
int64_t iteration_lenwk(int32_t live_count, int64_t nval, int32_t neq, StructureTable structures);

// Finds the scale parameter and the live parameters (constraint code 5 is
// written for a term parameter chosen as scale with several sections).
LiveParameters find_live_parameters(const IterationModel& model, IterationParameters& p, double missing);

}  // namespace ostrel
