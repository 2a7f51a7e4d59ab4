// The marker model of a run: the model term that uses the genomic
// relationship matrix of a marker file, and what the iterations do for a
// reweighting method ("!FBA", "!FBB"): the matrix formed again from the
// new weights before each iteration after the first, and the marker
// effects with their new weights after each iteration.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "reml/aiwork.h"
#include "run/aidata_complete.h"
#include "run/aidrpt.h"
#include "run/run_state.h"
#include "shared/workspace.h"

namespace ostrel {

// The term that uses the matrix and its genetic variance ratio.
struct MarkerTerm {
  const RunTerm* term = nullptr;  // null: no model term uses the matrix
  double gamma = 0.0;             // first parameter of its structure (0: none)
};

// Finds the term whose column names the matrix and the first parameter of
// the structure of form class -(number + 1).  When no term uses the
// matrix the method becomes -1 and the matrix number 0.  At the first
// find, with weight formula 0 and a free (not fixed) variance, t becomes
// 0.  `gamma` and `constraint` are the run's parameter vectors.
MarkerTerm locate_marker_term(RunState& run, const StructureAreas& areas, const std::vector<RunTerm>& terms,
                              std::span<const double> gamma, std::span<const int32_t> constraint);

// Before iteration 2 on: the matrix formed and inverted again from the
// current weights while a reweighting method is on.  1 when the job must
// stop.
int32_t run_marker_matrix(RunState& run, Workspace& ws, int64_t lenx, const AiworkState& s);

// After the equations of an iteration are solved: the marker effects from
// the term's solutions and, with a reweighting method, the new weights.
void run_marker_effects(RunState& run, Workspace& ws, const StructureAreas& areas, std::span<const double> solutions,
                        const AiworkState& s);

}  // namespace ostrel
