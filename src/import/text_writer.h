// The hand-off text writer: a sheet as a comma-separated, tab-separated or
// aligned plain-text table, one line per row, lines ended by CR LF.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

#include "import/sheet.h"

namespace ostrel::q7s {

// Writes the sheet to `path` ("-": standard output).  Returns true when
// every line was written and the file closed.
bool write_sheet_as_text(Sheet* sheet, const std::string& path, bool tab_separated);
// The same to a stream that the caller opened and closes; `path` is the
// name the title line is made from.
bool write_sheet_to_stream(Sheet* sheet, std::FILE* out, const std::string& path, bool tab_separated);

}  // namespace ostrel::q7s
