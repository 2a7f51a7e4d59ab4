// Reader of the "!FORMAT" qualifier: the fixed-column layout of the data
// records.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "shared/state/dataline_options.h"  // FixedField

namespace ostrel {

// Bounds of a layout.
constexpr int32_t kMaxFormatFields = 500;
constexpr int32_t kMaxFormatColumn = 2048;
constexpr int32_t kMaxFormatWidth = 99;         // keeps the packed words exact
constexpr int32_t kMaxFormatNewLines = 100000;  // lines to move on before one field

// Parses the layout written from the first "(" of `text` (the data-file
// line from its "!FOR" on) for `field_count` input fields, into `layout`
// (one entry per field).  Items: "A"w, "I"w, "F"w.d fields (a count before
// them repeats the field), "X"/"n"X skips, "T"n puts the next field at
// column n+1, "/" and "n/" new lines, "BZ"/"BM"/"BN" blank modes, "D"
// switches a trace of the fields on the log, "(" / "n(" one level of
// repeated groups, ","; the outermost ")" starts the description again on
// a new line.
//
// Returns 0 with the text from its start through the outermost ")"
// blanked (so that the qualifier reader does not report it), or 1 with
// `layout` empty and " Error parsing !FORMAT qualifier at character" with
// the position, then the text's first 80 characters, on the report.
int32_t aidfmt(std::span<char> text, std::vector<FixedField>& layout, int32_t field_count);

// The two 32-bit words that describe one field in the traces:
// 10 x new lines + blank mode, and 10000 x column + 100 x width + decimals.
struct FormatWords {
  int32_t lines = 0;
  int32_t columns = 0;
};
FormatWords format_words(const FixedField& field);

}  // namespace ostrel
