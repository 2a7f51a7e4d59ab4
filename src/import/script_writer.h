// Writer of command scripts ("qrb"): a script of the statistics system
// whose files the library shares that deletes, declares and reads the
// sheet's structures, so that running it rebuilds the sheet there.
#pragma once
#include <cstdio>
#include <string>

#include "import/sheet.h"

namespace ostrel::q7s {

// Writes the script of the sheet to `path` ("-": standard output), through
// a temporary file that replaces `path` when every write succeeded.
// Returns the result of the sheet kind's writer (true: the sheet was
// written whole); false for a null sheet or a file that cannot be made.
// The writers change the sheet where names must be made (default names,
// valid names of larger tables, empty labels of long factors).
bool write_sheet(Sheet* sheet, const std::string& path, int flag = 0);
// The same into an open file (null: standard output); `path` is the name
// the script is written under.  False also when a write fails.
bool write_script_to_stream(Sheet* sheet, std::FILE* out, const std::string& path);

}  // namespace ostrel::q7s
