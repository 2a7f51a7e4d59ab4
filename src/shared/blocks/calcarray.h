// The compiled "!CALC" program: a table of three-address records that the
// job-line reader appends to while the job file is read and the iterations
// run over every data record once per iteration.
//
// The run's one instance of this block, used by the job driver and the
// areas not yet given their state through arguments; the type lives in
// shared/state/calcarray.h so that areas can take it as an argument.
#pragma once
#include "shared/state/calcarray.h"

namespace ostrel {

inline calcarray_t calcarray;

}  // namespace ostrel
