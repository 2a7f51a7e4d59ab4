// The Matern model of the distance structures: its parameters taken from
// the structure's values, and its blocks formed by the Matern element.
#pragma once
#include <cstdint>

#include "varstruct/formation_distance.h"

namespace ostrel {

// Checks the Matern parameter count p for `per_point` coordinates (p and
// record word 2 become 2 on one coordinate with three or more).  False
// with the error word set when the model cannot be formed.
bool matern_parameters(FormationHost& h, StructureRecord r, int32_t per_point, int32_t& p);

// Forms every block of the Matern matrix at `matrix` with its p
// derivative matrices at matrix + m stored.  False with the error word set.
bool matern_blocks(FormationHost& h, StructureRecord r, DistanceLayout& l, int64_t matrix, int64_t stored, int32_t p);

}  // namespace ostrel
