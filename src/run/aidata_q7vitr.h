// One average-information iteration of the run: the arguments of q7vitr
// gathered from the run's blocks, structure areas and design rows, and its
// results handed back to the iteration driver.
#pragma once
#include <cstdint>
#include <vector>

#include "model/design_rows.h"
#include "reml/aiwork.h"
#include "reml/iteration.h"
#include "run/aidata_complete.h"
#include "shared/workspace.h"

namespace ostrel {

// What the run keeps between the calls of one analysis.
struct RunIteration {
  Iteration kept;
  IterationScalars scalars;
  IterationOptions options{};  // the iteration's own option words [1..66]
  std::vector<double> values, solutions, inverse_diagonal, residuals;
  std::vector<int64_t> index;
  std::vector<SectionRecord> sections;
  std::vector<int32_t> term_sizes, special_words;
  std::vector<double> special_logdets;  // by special block, kept across iterations
  // Copies of the workspace words that hold the special matrices: [k] is
  // real word k, [i] integer word i.
  std::vector<double> special_reals;
  std::vector<int32_t> special_ints;
  int32_t structure_count = 0;
};

// The iteration's option words at the start of an analysis: the ordering
// code, the solver, the message channel, the progress letters and the
// equation-order file's channel, from the run.  (The job driver's own
// option words name other roles at some of the same places.)
void start_iteration_options(RunIteration& r);

// One call of q7vitr for the driver's state `s`: the free workspace lies
// between the run's next free word and the design's equation list in the
// upper half.
void run_q7vitr(Workspace& ws, DesignRows& design, StructureAreas& areas, RunIteration& r, AiworkState& s);

}  // namespace ostrel
