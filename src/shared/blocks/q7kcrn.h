// Random-number streams: ten streams of the three-state uniform generator,
// the job seed, and the normal-deviate cache.
//
// The run's one instance of this block, used by the job driver and the
// areas not yet given their state through arguments; the type lives in
// shared/state/q7kcrn.h so that areas can take it as an argument.
#pragma once
#include "shared/state/q7kcrn.h"

namespace ostrel {

inline q7kcrn_t q7kcrn;
inline q7vcrv_t q7vcrv;

}  // namespace ostrel
