// The working variables of a generalized model between the passes of the
// iterations: the pass of model/aiglmm.h over the run's records, design
// rows and the weight list its residual reads.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "model/aiglmm.h"
#include "model/design_rows.h"
#include "reml/aiwork.h"
#include "shared/workspace.h"

namespace ostrel {

struct RunGlm {
  GlmPassState state;
  std::vector<int64_t> order;  // the run's record map over the rows
};

// The data mean of a record position (the data summary's mean; 1.0 for
// none).  Reads smllcm.
double field_mean(int32_t position);

// Why the run's generalized model cannot be fitted yet (empty: it can).
// Reads modelline and facode.
std::string generalized_model_unsupported();

// One pass before an iteration pass: reads the run's blocks, writes the
// design responses, the weight list of the residual and s.last.deviance.
// Returns the pass status (aiglmm_status); on a failure other than the
// bounds failure the error text is set.
int32_t run_working_variables(Workspace& ws, DesignRows& design, std::span<const double> solutions, RunGlm& glm,
                              AiworkState& s);

}  // namespace ostrel
