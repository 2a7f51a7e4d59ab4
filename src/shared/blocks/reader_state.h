// State of the job-line reader (language/gtline.h) that lives across its
// calls.  Only the reader and the run sections touch it.
//
// The run's one instance of this block, used by the job driver and the
// areas not yet given their state through arguments; the type lives in
// shared/state/reader_state.h so that areas can take it as an argument.
#pragma once
#include "shared/state/reader_state.h"

namespace ostrel {

inline reader_state_t reader_state;

}  // namespace ostrel
