// Copies of the packed matrices of formed structures.
//
// The formation keeps its matrices in the iteration's work area, which the
// next use of the area overwrites.  The report shows the fitted matrix of
// each structure after the iterations have ended, so the packed objects of
// the last formation are copied out: the values, and the per-row scale
// factors of an object scaled on both sides by a vector.  An object scaled
// by a single value is copied with that value multiplied in.
//
// Reads no global block.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "varstruct/result_entry.h"
#include "varstruct/structure_record.h"

namespace ostrel {

struct StoredMatrix {
  bool present = false;  // the object was a packed matrix within the area
  int32_t order = 0;
  std::vector<double> values;  // packed lower triangle, 1-based
  std::vector<double> scale;   // per-row factors, 1-based; empty when none
};

// The matrix (first) and inverse (second) of one structure.
struct StoredStructure {
  StoredMatrix first, second;
};

// The copy of one object of the given order; absent unless it is a packed
// matrix (storage code 9) whose values, and scale, lie within `work`
// (1-based: position p is work[p]).
StoredMatrix copy_packed_object(const FormedObject& object, std::span<const double> work, int32_t order);

// The copies of structures 1..count ([0] unused).  The order of structure
// s is its dimension divided by its level divisor ("!SIN" blocks).
std::vector<StoredStructure> copy_packed_structures(StructureTable table, int32_t count,
                                                    std::span<const ResultEntry> entries, std::span<const double> work);

}  // namespace ostrel
