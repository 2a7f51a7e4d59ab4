// Random-number streams: ten streams of the three-state uniform generator,
// the job seed, and the normal-deviate cache.
//
// The one instance of this state, owned by the random streams (shared/random.h);
// the driver and the tests read it too.  The type lives in
// shared/state/q7kcrn.h.
#pragma once
#include "shared/state/q7kcrn.h"

namespace ostrel {

inline q7kcrn_t q7kcrn;
inline q7vcrv_t q7vcrv;

}  // namespace ostrel
