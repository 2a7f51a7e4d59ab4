// Writer of the native sheet file ("qsh"), versions 1 to 3 ("/v=" of the
// output name), in this machine's byte order.
#pragma once
#include <cstdio>
#include <string>

#include "import/sheet.h"

namespace ostrel::q7s {

// Writes the sheet to `path`, through a temporary file that replaces it
// only when complete.  False, and no file, when the sheet is null or has
// nothing to write; false, and `path` unchanged, when a write fails.
bool save_sheet(Sheet* sheet, const std::string& path);
// The same into an open file (flushed, not closed).
bool save_sheet_to_stream(Sheet* sheet, std::FILE* out);

// The version 3 trailing sections: the description lines, and the
// min/max section (its entry count first).
bool q7s_save_spread_description(const Sheet* sheet, std::FILE* out);
int64_t q7s_count_minmax(const Sheet* sheet);
bool q7s_save_minmax(const Sheet* sheet, int64_t count, std::FILE* out);

}  // namespace ostrel::q7s
