// Integer run state.
//
// The run's one instance of this block, used by the job driver and the
// areas not yet given their state through arguments; the type lives in
// shared/state/workin.h so that areas can take it as an argument.
#pragma once
#include "shared/state/workin.h"

namespace ostrel {

inline workin_t workin;

}  // namespace ostrel
