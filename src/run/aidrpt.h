// The result sections of a finished run: `aidrpt`, called once per run by
// the end-of-run sequence of aiwork through its report hook.
//
// The frame gathers what the finished iteration left (the parameter
// vectors, the inverse of the AI matrix, sigma^2, the solutions and the
// diagonal of the inverse coefficient matrix by equation, the per-term
// reductions of the absorption, the residuals) together with the model
// terms, the structure table and the column table, and calls the report
// units in their order: the variance-component table with ".vvp", the
// standard errors of the solutions, the solution file ".sln", the
// fitted-value file ".yht", the Wald F table and the deferred messages.
//
// Tables of the run's state read: workin, facode, smllcm, alpha,
// dataline, modelline, reord (the label directory).  Written: the status
// word of workin (the count of still-changing parameters), the parameter
// values and codes as the table documents; the deferred message list is
// printed and cleared.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "data/labels.h"
#include "model/design_rows.h"
#include "reml/aiwork.h"
#include "report/solution_files.h"
#include "report/term_sections.h"
#include "report/wald_tests.h"
#include "report/vc_report.h"
#include "run/aidata_complete.h"
#include "run/aidata_q7vitr.h"
#include "run/run_state.h"
#include "shared/workspace.h"

namespace ostrel {

// What the frame reads: the driver's state at the end of the run and the
// run's areas.  The iteration's result vectors are changed in place (the
// inverse diagonal becomes standard errors, the AI inverse is compacted).
struct AidrptRun {
  const AiworkState* state = nullptr;
  StructureAreas* areas = nullptr;
  RunIteration* iteration = nullptr;
  DesignRows* design = nullptr;
  const LevelLabelTable* labels = nullptr;  // null: levels are numbered
  // The user's own Wald tests as the job reader left them ("!FOWN": entry 1
  // the last entry used, then per statement a count and the term columns,
  // negative for background terms); empty when there are none.
  std::vector<int32_t> fown_list;
  // The dense block adjusted for the uncertainty of the variance
  // parameters ("!KADJ"), packed of order NDENSE - 1 without the response
  // row; empty when the iterations formed none.
  std::vector<double> adjusted_block;
  // One evaluation of the model with parameter k (0: none) at `value`,
  // for the numerical denominator df (evaluate_dense_variance).  Empty
  // function: the numerical route is not available.
  std::function<DdfEvaluation(int32_t k, double value)> evaluate;
  // The job's workspace (the marker store and matrix, the points of
  // distance structures); null: none.
  Workspace* ws = nullptr;
  // Out: a Wald F statistic was not a finite number, so the table was not
  // written; the run has failed.
  bool wald_not_finite = false;
};

// The "!FOWN" list of the run, copied from its workspace area
// (workin.fown_lists; empty when the job has no "!FOWN" statement or the
// area does not lie within the workspace).
std::vector<int32_t> run_fown_list(RunState& run, Workspace& ws);

// Writes the result sections of the run; returns the number of variance
// parameters whose percent change is not zero (the end of the run reads
// it for its closing message).
int32_t aidrpt(RunState& run, AidrptRun& frame);

// --- The pieces of the frame, for the tests ---

// The model term t (1..T) as the report units read it.
struct RunTerm {
  int32_t column = 0;          // its column in the column table
  std::string name;            // the column name, trimmed
  int32_t structure_code = 0;  // the term's structure code
  int64_t size = 0;            // equations of the term
  int64_t first_equation = 0;  // equation of its first effect (2 for the first term)
};
std::vector<RunTerm> run_terms(RunState& run, std::span<const int32_t> term_codes);

// With a marker file whose matrix a model term uses: the marker effects,
// their standard errors and the marker-effects file (aidrpt_markers.cpp).
void marker_effects_report(RunState& run, const AidrptRun& frame, const std::vector<RunTerm>& terms, double sigma2);

// The variance-component table's input from the finished run; the vectors
// the input points at live in `store`.
struct VcInputStore {
  std::vector<double> previous, ai_inverse;
  std::vector<int32_t> vc_codes;
};
VcReportInput run_vc_input(RunState& run, const AidrptRun& frame, VcInputStore& store);

// The incremental Wald F of each term: its reduction of y'Py divided by
// its non-singular equations and by sigma^2 (0 for a term without any).
double incremental_wald_f(double reduction, int32_t rank, double sigma2);

// The rows of the Wald F table of the run; `names` keeps the term names.
std::vector<WaldTerm> run_wald_terms(const std::vector<RunTerm>& terms, std::span<const double> term_ss,
                                     std::span<const int32_t> term_rank, double sigma2);

// The dense block V of the fixed-effect table and the Wald tests: packed
// of order D = NDENSE; v_11 the residual variance, column 1 the solutions
// of the dense equations, rows and columns 2..D their inverse coefficient
// block from the last iteration.
std::vector<double> run_dense_block(const RunIteration& it, double sigma2);

// What the Wald tests of the run left for the table (storage order = list
// order of the tested terms 1..tested).
struct RunWald {
  WaldOutcome outcome = WaldOutcome::kNothing;  // kNothing: the step did not run
  int32_t tested = 0;
  int32_t dendf_code = 0;            // as q7vaovcalc left it
  std::vector<double> statistics;    // F-con at k (missing when none), F-inc at tested + k
  std::vector<int32_t> model_codes;  // 1..tested
  bool own_tests = false;            // the "!FOWN" list holds a statement
  bool adjusted = false;             // the tests used the "!KADJ" block
  // Kenward-Roger lambda and DenDF of the incremental tests, 1..tested
  // (empty: not formed).
  std::vector<double> kr_lambda, kr_dendf;
};

// The "!FOWN" list with its members renamed from columns to model-term
// numbers (the numbering of the conditional tests: the tested terms in
// model order, the later list entries by their list index).  A member
// that is no model term gets a number past every term, and its column
// name is appended to `model_names` under that number so that the notice
// on it can name it.
std::vector<int32_t> fown_by_term_number(RunState& run, std::span<const int32_t> list,
                                         const std::vector<RunTerm>& terms, int32_t tested,
                                         std::vector<std::string>& model_names);

// The Wald step of the end of a run: when denominator df or Wald tests
// are asked for, q7vaovcalc over V (column 1 written there) and the NumDF
// table recorded by the first absorption, its details in ".aov" when the
// rules ask for that file, else on the residual-statistics channel.
RunWald run_wald_tests(RunState& run, const AidrptRun& frame, const std::vector<RunTerm>& terms,
                       std::vector<double>& dense);

// Puts the statistics of the Wald step into the rows of the table: F-inc,
// the marginality codes, the conditional statistic (from the step when the
// conditional-test setting covers every tested term or the user's own
// tests were formed, else the sub-vector statistic of the term in V), and,
// when the denominator df were asked for but no route forms them, the
// residual df as the denominator df.  Returns true when some conditional
// statistic was formed in V although a later term of the model is built
// from the term (it is then not adjusted for that term).
bool apply_wald_results(RunState& run, const RunWald& wald, std::span<const double> dense, int32_t dense_order,
                        int32_t nedf, std::vector<WaldTerm>& rows);

}  // namespace ostrel
