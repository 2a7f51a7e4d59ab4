// The output buffer of command scripts: every piece of script text goes
// through it.  It breaks lines before 78 characters (a statement is
// continued with a backslash, a data item simply starts a new line) and
// writes its text out at the end of each statement group.  The number and
// quoted-text forms that the script writers share are here too.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

namespace ostrel::q7s {

// Adds one piece: `statement` for statement text (else a data item);
// `end` ends a statement group and writes the buffer to `file` (standard
// output when null).  False when that write fails.
bool q7s_add_to_buf(std::string_view text, bool statement, bool end, std::FILE* file);

// The text of a number in a script: "*" for a missing value, dates (a day
// number of the 1900 base) moved to the 1600 base first.
std::string write_out_number(bool date, double value, double missing);

// A text to put between single quotes: at most `n` characters, control
// and non-ASCII bytes as blanks, quotes, backslashes and back quotes
// written twice.
std::string translate_out_str(std::string_view source, std::size_t n);

}  // namespace ostrel::q7s
