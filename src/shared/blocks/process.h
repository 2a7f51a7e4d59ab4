// State of the process as a whole, kept over all its jobs: the exit status
// so far and the stop mode (shared/stop.h), and the CPU time at the last
// checkpoint line (q7vtme, shared/q7vtme.h).
//
// The run's one instance of this block, used by the job driver and the
// areas not yet given their state through arguments; the type lives in
// shared/state/process.h so that areas can take it as an argument.
#pragma once
#include "shared/state/process.h"

namespace ostrel {

inline process_t process;

}  // namespace ostrel
