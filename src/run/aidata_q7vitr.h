// One average-information iteration of the run: the arguments of q7vitr
// gathered from the run's blocks, structure areas and design rows, and its
// results handed back to the iteration driver.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "model/design_rows.h"
#include "reml/aiwork.h"
#include "reml/iteration.h"
#include "run/aidata_complete.h"
#include "run/run_state.h"
#include "shared/state/workin.h"
#include "shared/workspace.h"

namespace ostrel {

// The numerator-df table of the Wald tests, recorded by the first
// absorption of the run: g x g by columns (element (i, j) at (j-1)g + i),
// g in word 2; word 1 holds -113 until the recording starts.
struct NumDfRecorder {
  std::vector<int32_t> table;
  std::vector<double> scratch;  // packed block of the largest term
};

// The absorption's hook routine: records the table through q7vkam2 over
// the dense block under elimination.  `context` is the NumDfRecorder.
void record_numdf(void* context, RowStore& store, std::span<int32_t> work, int32_t& mark, int32_t& term_index,
                  std::span<const int32_t> term_sizes, std::span<const double> pivots);

// What the run keeps between the calls of one analysis.
struct RunIteration {
  Iteration kept;
  IterationScalars scalars;
  IterationOptions options{};  // the iteration's own option words [1..66]
  std::vector<double> values, solutions, inverse_diagonal, residuals;
  // The companion draws of the last call, by equation (only while the
  // imputation range of the options is on).
  std::vector<double> companion;
  std::vector<double> term_ss;        // by term: incremental reductions of the last absorption
  std::vector<int32_t> term_rank;     // by term: its non-singular equations
  std::vector<double> dense_inverse;  // packed C^-1 of the NDENSE leading equations, last call
  int32_t dense_order = 0;            // NDENSE of the kept block
  // The dense part of the inverse augmented by the AI matrix ("!KADJ" of
  // the numerical route), packed like dense_inverse; empty: not formed.
  std::vector<double> augmented_inverse;
  HeldInverse held_inverse;           // the whole partial inverse of the last call
  std::vector<XfaLink> folded_links;  // the XFA equations the last call dropped, through their loadings
  std::vector<double> leverages;      // hat values by row [1..rows] (empty: not formed)
  // "!OUT": the outlier statistics of the final iteration (empty: not
  // formed).  By equation [1..3n]: effects, G-inverse effects, variances;
  // by row [1..3 rows]: residuals, R-inverse residuals, variances.
  std::vector<double> effect_outliers, residual_outliers;
  NumDfRecorder numdf;
  DdfDerivatives derivatives;  // the final call's derivative matrices (status 0: formed)
  // Score-test statistics by structure; the iterations form none, so the
  // report writes no score-test lines.
  std::vector<double> score_tests;
  std::vector<int64_t> index;
  std::vector<IterationSection> sections;
  std::vector<int32_t> term_sizes, term_submodels, special_words;
  std::vector<double> special_logdets;  // by special block, kept across iterations
  int32_t structure_count = 0;
  // The imputation stage whose terms the next call fits (0: the whole model).
  int32_t submodel = 0;
};

// The iteration's option words at the start of an analysis: the run's 66
// option words (workin.aiopt, one numbering with the iteration's table),
// with the ordering code and the progress letters.
void start_iteration_options(RunState& run, RunIteration& r);

// The top of the iterations' free workspace: below the design list's
// equation numbers in the upper half (from real word half + base / 2 on)
// and below the work areas the job driver laid out for the iterations
// from (design end + lenx) / 2 downwards, whose lowest is the equation x
// option area (only the former bound while that area is not placed).
// The work areas take that place because the design's equations are
// packed low before them; the iteration takes its own areas from its top
// downwards and must not run into them.
int64_t iteration_free_top(int64_t half, int64_t design_base, const workin_t::IterationAreas& areas);

// One call of q7vitr for the driver's state `s`: the free workspace lies
// between the run's next free word and iteration_free_top.
void run_q7vitr(RunState& run, Workspace& ws, DesignRows& design, StructureAreas& areas, RunIteration& r,
                AiworkState& s);

// Every tied member of parameter `leader` (a parameter whose VC code names
// the leader) takes its link ratio times the leader's value, as the update
// keeps a tie.  All spans are indexed by parameter number (entry 0 unused).
void move_tied_members(std::span<double> values, std::span<const int32_t> vc_codes, std::span<const double> link_ratios,
                       int32_t leader);

// One evaluation of the model for the numerical denominator df: the
// equations are formed, absorbed and inverted at the parameter values the
// run holds, with parameter k (0: none) moved to `value`, on copies of the
// iteration's kept state and of the driver's state, so that nothing the
// report has read changes; no update is made.  The members of a tie with
// k move with it, and OWN structures are formed again by the user's
// program at the values evaluated.  The run's parameter values, constraint
// codes, job status word and failure text are restored; a failed exchange
// or pass gives an empty variance block.
struct DdfEvaluation {
  std::vector<double> variance;  // packed order NDENSE - 1: the variance block of the dense
                                 // solutions up to the scale; empty when the evaluation failed
  std::vector<double> ai;        // packed: the AI matrix at these values, by live position
  int32_t ai_dimension = 0;
  double sigma2 = 1.0;  // the residual variance of the evaluation
};
DdfEvaluation evaluate_dense_variance(RunState& run, Workspace& ws, DesignRows& design, StructureAreas& areas,
                                      const RunIteration& r, const AiworkState& s, int32_t k, double value);

}  // namespace ostrel
