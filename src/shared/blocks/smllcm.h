// Tables of the model: per-term integer tables and the field statistics.
//
// The run's one instance of this block, used by the job driver and the
// areas not yet given their state through arguments; the type lives in
// shared/state/smllcm.h so that areas can take it as an argument.
#pragma once
#include "shared/state/smllcm.h"

namespace ostrel {

inline smllcm_t smllcm;

}  // namespace ostrel
