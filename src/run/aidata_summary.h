// The job driver's data-summary phase: between the stored data records and
// the variance header.
//
// It lays out the response area of the workspace (a threshold response is
// expanded to its traits first), has the data summarised (the model-term
// table and, with "!SUM", the summary file), checks a binomial response,
// sets up cross-validation and the work areas of the fit by quadrature,
// draws the data plots asked for, and then checks and orders the model
// terms: repeated terms are dropped, the partners of and( terms compared,
// the leading fixed terms gathered into the dense block, the other terms
// ordered by size, and each term given its number of levels.  Last it
// estimates whether the workspace will hold the equations.
#pragma once
#include <cstdint>

#include "run/aidata.h"
#include "run/aidata_lines.h"
#include "run/run_state.h"
#include "shared/workspace.h"

namespace ostrel {

// On RunEnd::kFailure its text (or, without one, workch.error_text or the
// job status word) says why; RunEnd::kRerun asks for the workspace in facode.workspace_status.
RunEnd aidata_data_summaries(RunState& run, Workspace& x, int64_t lenx, LinePhases& state, const RecordStore& records);

}  // namespace ostrel
