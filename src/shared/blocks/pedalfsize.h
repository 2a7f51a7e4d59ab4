// The size of the pedigree read by the pedigree reader.
//
// The run's one instance of this block, used by the job driver and the
// areas not yet given their state through arguments; the type lives in
// shared/state/pedalfsize.h so that areas can take it as an argument.
#pragma once
#include "shared/state/pedalfsize.h"

namespace ostrel {

inline pedalfsize_t pedalfsize;

}  // namespace ostrel
