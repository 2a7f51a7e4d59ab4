// The column-types side file (".VAR", input switch "/v") and the column
// list (".$V$", output switch "/p").
#pragma once
#include <istream>
#include <string>

#include "import/sheet.h"

namespace ostrel::q7s {

// `name` with the part from its last "." (in the file name) replaced by
// `ending`, or with `ending` appended.
std::string side_file_name(const std::string& name, const char* ending);

// The types the side file beside `base` gives, one per column line, into
// q7s_state.column_types (2 factor, 3 text, 4 variate, 0 none); left empty
// without the file or without any mark in it.
void q7s_read_columns_types(const std::string& base);

// Retypes, renames and drops the sheet's columns by the side file's lines.
bool rename_columns(Sheet* sheet, std::istream& in);

// Writes the column list: the count and the column names (a matrix-like
// sheet: 1 and its name).  False when it cannot be written.
bool write_columns(const Sheet* sheet, const std::string& name);

}  // namespace ostrel::q7s
