// Label-block directory of the labelled factors and the label map state.
//
// The run's one instance of this block, used by the job driver and the
// areas not yet given their state through arguments; the type lives in
// shared/state/reord.h so that areas can take it as an argument.
#pragma once
#include "shared/state/reord.h"

namespace ostrel {

inline reord_t reord;

}  // namespace ostrel
