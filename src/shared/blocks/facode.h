// Column table, transformation program, response list, variance-parameter
// vectors and the run scalars.
//
// The run's one instance of this block, used by the job driver and the
// areas not yet given their state through arguments; the type lives in
// shared/state/facode.h so that areas can take it as an argument.
#pragma once
#include "shared/state/facode.h"

namespace ostrel {

inline facode_t facode;
inline bool valid_column(int32_t c) { return facode.valid_column(c); }

}  // namespace ostrel
