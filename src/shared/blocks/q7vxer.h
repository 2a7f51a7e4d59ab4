// The deferred message list: 20 slots in order of arrival.
//
// The run's one instance of this block, used by the job driver and the
// areas not yet given their state through arguments; the type lives in
// shared/state/q7vxer.h so that areas can take it as an argument.
#pragma once
#include "shared/state/q7vxer.h"

namespace ostrel {

inline q7vxer_t q7vxer;

}  // namespace ostrel
