// State of the XML report writer.
//
// The run's one instance of this block, used by the job driver and the
// areas not yet given their state through arguments; the type lives in
// shared/state/aixml.h so that areas can take it as an argument.
#pragma once
#include "shared/state/aixml.h"

namespace ostrel {

inline aixml_t aixml;

}  // namespace ostrel
