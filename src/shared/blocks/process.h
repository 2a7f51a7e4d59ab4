// State of the process as a whole, kept over all its jobs: the exit status
// so far and the stop mode (shared/stop.h), and the CPU time at the last
// checkpoint line (q7vtme, shared/q7vtme.h).
//
// The one instance of this state, owned by the stops and clocks (shared/stop.h, q7vtme);
// the driver and the tests read it too.  The type lives in
// shared/state/process.h.
#pragma once
#include "shared/state/process.h"

namespace ostrel {

inline process_t process;

}  // namespace ostrel
