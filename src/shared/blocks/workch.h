// Text tables of the run.
//
// The run's one instance of this block, used by the job driver and the
// areas not yet given their state through arguments; the type lives in
// shared/state/workch.h so that areas can take it as an argument.
#pragma once
#include "shared/state/workch.h"

namespace ostrel {

inline workch_t workch;

}  // namespace ostrel
