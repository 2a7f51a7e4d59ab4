// Initial values written on a structure line.
#pragma once
#include <cstdint>
#include <span>

#include "language/job_reader.h"

namespace ostrel {

// Reads up to `count` numbers from `text` (the 2048 characters of a
// structure line) from `position` on into values[1..count] (1-based,
// [0] unused).  The text is first blanked from its first "!" to its end,
// so that no qualifier is read as a value.  Reading stops when the rest of
// the text is blank.  Each number is read by `inintr`: "*", ".", "NA" and
// "na" give kMissing, which counts as non-zero.  `position` is left past
// the last number read; `last_nonzero` receives the number of the last
// value that is not exactly 0 (0 when there is none).  Values after the
// last one read are left as they were.  False when a value cannot be read
// as a finite number (the reader has held the error naming it): the
// structure line cannot be used.
bool invals(JobReader& reader, std::span<char> text, int32_t& position, std::span<double> values, int32_t& last_nonzero,
            int32_t count);

}  // namespace ostrel
