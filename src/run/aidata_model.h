// The model-line phase of the job driver: the response(s), the qualifiers
// that stand with them (weights, residual kinds, quadrature, the response
// family and link, offset, censoring, dispersion), the Trait column of a
// multi-trait model, and the model terms read by readmd.
#pragma once
#include <cstdint>

#include "run/aidata.h"
#include "run/run_state.h"
#include "shared/status.h"

namespace ostrel {

// The whole phase on alpha.jobline; reads continuation lines from
// `job_channel`.  On RunEnd::kFailure its text (or, without one,
// workch.error_text) says why.
RunEnd aidata_model_line(RunState& run, int32_t& job_channel);

// The part of the model line before the model terms: the response(s),
// the qualifiers that stand with them (into modelline and dataline) and the
// Trait column of a multi-trait model.  A failure carries the text the
// failure closing prints.
Status read_response_and_family(RunState& run);

}  // namespace ostrel
