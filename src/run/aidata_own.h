// The exchange with the user's program for every OWN structure of the
// run, made before every pass of the iteration (the iteration driver's
// `own_structures` service).
#pragma once
#include <cstdint>

#include "run/aidata_complete.h"
#include "run/run_state.h"
#include "shared/workspace.h"

namespace ostrel {

// For each structure of form class 7, in table order: its special-structure
// block (code 7000 + s) names the OWN real area and the two words (layout
// code, fourth field) that aidown fills.  While an exchange runs the
// failure text is " READING OWN structures " and the job name; it is
// restored afterwards.  Returns 1 (the failure text left as it is) when an
// exchange failed or a structure has no block; else 0.
// Reads run.workin, run.alpha.jobname, run.dataline.own_program; writes
// run.workch.error_text.
int32_t run_own_exchanges(RunState& run, Workspace& ws, StructureAreas& areas);

}  // namespace ostrel
