// The next job line for the phases after the design.
#pragma once
#include <cstdint>

#include "run/run_state.h"

namespace ostrel {

// Reads the next job line into run.alpha.jobline from `channel`; false at the
// end of the input.  A "!JOB" line that ended this section's input (the
// header phase leaves it as the job line) stays the job line and counts
// as the end, so that the next section is found from it.
bool read_job_line(RunState& run, int32_t& channel);

}  // namespace ostrel
