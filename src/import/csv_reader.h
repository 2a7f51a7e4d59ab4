// The delimited-text reader: comma-, semicolon-, TAB- or blank-separated
// text into a new sheet.
#pragma once
#include <string>

#include "import/sheet.h"

namespace ostrel::q7s {

// Reads the file into a new sheet (then lastsheet); true when one was built.
bool read_csv_into_sheet(const std::string& path);
// The same over the file's content; `path` gives the name's ending.
bool read_csv_from_bytes(const std::string& content, const std::string& path);
// Builds a sheet from the kept text (lines ended by line feeds); null
// when the text has no rows or no columns.
Sheet* q7s_new_from_text(const std::string& text, bool tab_delimited, bool blank_delimited);
// A decimal number at the start of `text` (after blanks); false when none
// or out of range (then `out_of_range`, when given, is set and `used`
// counts the characters of the number).  Infinities, NaN and hexadecimal
// forms are no numbers.
bool read_decimal(std::string_view text, double& value, std::size_t& used, bool* out_of_range = nullptr);

}  // namespace ostrel::q7s
