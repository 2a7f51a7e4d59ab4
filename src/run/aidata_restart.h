// The continuation values of a job from a restart file: after all
// structures and terms are defined and before the first iteration, the
// driver reads the restart file (opened by aiopenrsv) into the run's
// parameter vectors and structure table.
//
// Reads of the run's state: workin (counts, model terms, first random
// term, screen channel), facode (column sizes), alpha (field names, the
// file continued from in filework), dataline ("!VCC", iteration limit).
// Written: dataline (step factor, "!AIP", "!AIS"), and through the
// structure areas the values, VC codes, link ratios and structure flags.
#pragma once
#include "run/aidata_complete.h"
#include "run/run_state.h"
#include "shared/workspace.h"

namespace ostrel {

// Reads the restart file into the run; returns aidcon's result (the
// driver goes on either way: values the read could not place keep the
// job's starting values).
int32_t aidata_restart_values(RunState& run, Workspace& x, StructureAreas& areas);

}  // namespace ostrel
