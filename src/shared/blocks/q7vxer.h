// The deferred message list: 20 slots in order of arrival.
//
// The one instance of this state, owned by the deferred messages (shared/messages.h);
// the driver and the tests read it too.  The type lives in
// shared/state/q7vxer.h.
#pragma once
#include "shared/state/q7vxer.h"

namespace ostrel {

inline q7vxer_t q7vxer;

}  // namespace ostrel
