// Constraint letters of variance parameters written on a job line.
#pragma once
#include <cstdint>
#include <span>

namespace ostrel {

// Reads, from 1-based `position` of alpha.jobline on, a run of constraint
// letters P, Z, U, F (codes 1 to 4; either case), each optionally preceded
// by a repeat count (blanks may separate the groups), into codes[parameter], codes[parameter + 1], ...
// (codes[k] for parameter k; nothing is written at or beyond
// codes.size() or past `parameter_count`).  The text read is blanked and
// `position` is left after it.  Returns the number of codes written.
int32_t setrgmstr(std::span<int32_t> codes, int32_t& position, int32_t parameter, int32_t parameter_count);

}  // namespace ostrel
