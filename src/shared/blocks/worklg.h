// Run flags set by option letters and qualifiers.  Logical words: true is
// -1 where a flag is stored as a 4-byte logical, false 0; here they are
// plain bools.
//
// The run's one instance of this block, used by the job driver and the
// areas not yet given their state through arguments; the type lives in
// shared/state/worklg.h so that areas can take it as an argument.
#pragma once
#include "shared/state/worklg.h"

namespace ostrel {

inline worklg_t worklg;

}  // namespace ostrel
