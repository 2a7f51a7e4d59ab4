// The grid of the last bisquare term set up: the set-up of a bis( term
// (model/aispline.h) lays it out, the design pass reads it.
//
// The run's one instance of this block, used by the job driver and the
// areas not yet given their state through arguments; the type lives in
// shared/state/bisqucom.h so that areas can take it as an argument.
#pragma once
#include "shared/state/bisqucom.h"

namespace ostrel {

inline bisqucom_t bisqucom;

}  // namespace ostrel
