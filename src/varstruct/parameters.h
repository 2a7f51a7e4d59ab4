// The run's variance parameters as the structure routines see them: the
// span view of the run-wide owner (shared/variance_parameters.h).
#pragma once

#include "shared/state/workin.h"
#include "shared/variance_parameters.h"
#include "shared/workspace.h"

namespace ostrel {

// The run's view: the owner's places 1 .. workin.parameter_limit with the
// type codes of workin.type_codes in the workspace, attached to the
// owner, and workin's parameter total, which the view's writers grow.
ParameterVectors run_parameters(Workspace& ws, workin_t& workin, VarianceParameters& parameters);

}  // namespace ostrel
