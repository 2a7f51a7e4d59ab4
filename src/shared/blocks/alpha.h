// Texts of the run: the job line, the command line, names and stamps.
//
// The run's one instance of this block, used by the job driver and the
// areas not yet given their state through arguments; the type lives in
// shared/state/alpha.h so that areas can take it as an argument.
#pragma once
#include "shared/state/alpha.h"

namespace ostrel {

inline alpha_t alpha;

}  // namespace ostrel
