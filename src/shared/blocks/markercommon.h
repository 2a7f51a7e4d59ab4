// The marker store: what the marker-file line of a job set up, and the
// marker settings of the rest of the run (the relationship matrix from the
// markers, the marker effects, their weights and their report).
//
// Positions: integer-view positions (4-byte words) for the packed store
// and the identity codes, real-view positions (8-byte words) for the
// per-marker arrays; all 64-bit.
//
// The run's one instance of this block, used by the job driver and the
// areas not yet given their state through arguments; the type lives in
// shared/state/markercommon.h so that areas can take it as an argument.
#pragma once
#include "shared/state/markercommon.h"

namespace ostrel {

inline markercommon_t markercommon;

}  // namespace ostrel
