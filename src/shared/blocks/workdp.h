// Real run state shared by the driver and the iterations.
//
// The run's one instance of this block, used by the job driver and the
// areas not yet given their state through arguments; the type lives in
// shared/state/workdp.h so that areas can take it as an argument.
#pragma once
#include "shared/state/workdp.h"

namespace ostrel {

inline workdp_t workdp;

}  // namespace ostrel
