// The words of the last "!IF" test (language/iftest.h): positions 1..3
// hold its two operands and its operator, or the when-word of a timed
// "!CALC".  Longer words are cut to 40 characters here; the comparison
// itself uses the whole words.
//
// The run's one instance of this block, used by the job driver and the
// areas not yet given their state through arguments; the type lives in
// shared/state/token.h so that areas can take it as an argument.
#pragma once
#include "shared/state/token.h"

namespace ostrel {

inline token_t TOKEN;

}  // namespace ostrel
