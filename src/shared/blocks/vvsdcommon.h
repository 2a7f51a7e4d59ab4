// State shared by the routines of the sparse GIV check (mode 7 of q7vvsd):
// the update that addij applies and where getkj and addij stopped, so that
// consecutive calls on one row go on from there.
//
// The run's one instance of this block, used by the job driver and the
// areas not yet given their state through arguments; the type lives in
// shared/state/vvsdcommon.h so that areas can take it as an argument.
#pragma once
#include "shared/state/vvsdcommon.h"

namespace ostrel {

inline vvsdcommon_t vvsdcommon;

}  // namespace ostrel
