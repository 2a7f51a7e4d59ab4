// Words of the model line: the response family, its link, the weights and
// the dispersion settings that the model-line phase of the driver sets and
// the iterations, reports and predictions read.
//
// The run's one instance of this block, used by the job driver and the
// areas not yet given their state through arguments; the type lives in
// shared/state/modelline.h so that areas can take it as an argument.
#pragma once
#include "shared/state/modelline.h"

namespace ostrel {

inline modelline_t modelline;

}  // namespace ostrel
