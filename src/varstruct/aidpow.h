// The distinct points of a power or distance structure whose section holds
// more records than the structure has points: the records must repeat a
// set of points, either point by point (1, 2, 1, 2) or in blocks
// (1, 1, 2, 2), each point the same number of times.
#pragma once
#include <cstdint>
#include <span>

#include "varstruct/structure_record.h"

namespace ostrel {

struct AidpowArgs {
  // One row of row_length coordinates per point, 1-based: coordinate j of
  // point i at [(i - 1) row_length + j] ([0] unused).  The distinct points
  // are moved to rows 1 .. k.
  std::span<double> coordinates;
  int32_t row_length = 1;  // 1 for one coordinate field, 2 for two
  // Word 1, the dimension m, is the expected number of distinct points.
  StructureRecord record;
  int32_t point_count = 0;  // n
  bool trace = false;       // list the distinct points on the diagnostic unit
  // Receives the repeat count of each distinct point at [1 .. m] ([0]
  // unused); all m are cleared first.
  std::span<int32_t> repeat_counts;
  int diagnostic_unit = 6;
};

// Returns 0, or 1 when the points do not form m distinct points of n/m
// repeats each (the reasons are written to the report).  Two points are
// equal when their first and their last coordinates are exactly equal.
int32_t aidpow(AidpowArgs& args);

}  // namespace ostrel
