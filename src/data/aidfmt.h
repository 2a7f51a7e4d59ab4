// Reader of the "!FORMAT" qualifier: the fixed-column layout of the data
// records.
#pragma once
#include <cstdint>
#include <span>

namespace ostrel {

// `text` is the data-file line from its "!FOR" on.  Parses the layout and
// sets `layout` (the count of fields described; 0 free format) and
// `field_count` (the fields read from each record).  Returns 0, or 1 after
// " Error parsing !FORMAT qualifier at character" with the position on the
// report.
//
// For now fixed-column records cannot be read: every layout is refused at
// its first character, so that a job that asks for one stops with the
// error instead of reading its records wrongly.
int32_t aidfmt(std::span<char> text, int32_t& layout, int32_t& field_count);

}  // namespace ostrel
