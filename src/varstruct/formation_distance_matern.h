// The Matern model of the distance structures: its parameters taken from
// the structure's values, and its blocks formed by the Matern element.
#pragma once
#include <cstdint>

#include "varstruct/formation_distance.h"

namespace ostrel {

// Checks the Matern parameter count p for `per_point` coordinates: on one
// coordinate three or more become 2 (and so does record word 2); on two,
// more than five are taken as four.  False with the error word 1006 when
// the coordinates or the count cannot be formed.
bool matern_parameters(FormationHost& h, StructureRecord r, int32_t per_point, int32_t& p);

// Forms the `count` blocks of the Matern matrix at `matrix` with its p
// derivative matrices at matrix + m stored, from the structure's values:
// phi, then nu (0.5 when p is 1), delta (1), alpha (0) and lambda (2; a
// fifth parameter gives it and is fixed).  False with the element's error
// code in the error word.
bool matern_blocks(FormationHost& h, StructureRecord r, DistanceLayout& l, int32_t count, int64_t matrix,
                   int64_t stored, int32_t p);

}  // namespace ostrel
