// The run's variance parameters as the structure routines see them: the
// span view of the run-wide owner (shared/variance_parameters.h).
#pragma once

#include "shared/variance_parameters.h"
#include "shared/workspace.h"

namespace ostrel {

// The run's view: the owner's places 1 .. workin.parameter_limit with the
// type codes from workin.type_code_start (the integer position of entry 0)
// in the workspace, and workin's parameter total.
ParameterVectors run_parameters(Workspace& ws);

}  // namespace ostrel
