// The job driver: carries one job file through every run it asks for.
#pragma once
#include <cstdint>

#include "shared/workspace.h"

namespace ostrel {

// Runs the job named in alpha.jobname in the workspace `x` (which gives the
// real words, their 4-byte integer view and the upper half) of `lenx`
// words.  Returns after the last run, or early when the workspace status
// word asks for more megabytes than `lenx` holds; the start-up then
// re-allocates and calls it again.
void aidata(Workspace& x, int64_t& lenx);

}  // namespace ostrel
