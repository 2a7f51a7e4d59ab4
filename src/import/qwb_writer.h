// Writer of the workbook file ("qwb"): one book holding one sheet, named
// "Sheet1" in the book, in this machine's byte order.
#pragma once
#include <cstdio>
#include <string>

#include "import/sheet.h"

namespace ostrel::q7s {

// Writes the sheet to `path`, through a temporary file that replaces it
// only when complete.  False (with a message) for a null sheet, an empty
// path or a file that cannot be made; false, and `path` unchanged, when a
// write fails.  The column fields the format bounds are normalised in the
// sheet as they are written.
bool q7s_save_book(Sheet* sheet, const std::string& path);
// The same into an open file (flushed, not closed).
bool save_book_to_stream(Sheet* sheet, std::FILE* out);

}  // namespace ostrel::q7s
