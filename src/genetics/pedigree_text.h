// The text steps of a pedigree line before its fields are packed: the
// comma-separated clean-up, the field separators and the quoted names.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel {

// What the clean-up did, for the deferred notices.
struct PedigreeLineNotes {
  bool embedded_blank = false;  // a blank inside a name became "_"
  bool empty_field = false;     // ",," became ",0,"
};

// Comma-separated files: leading blanks, doubled blanks and blanks next to
// a comma are removed (a semicolon next to a blank first becomes a comma);
// another blank between two characters becomes "_"; ",," becomes ",0,".
void clean_csv_line(std::string& line, PedigreeLineNotes& notes);

// Every comma becomes a blank; in a line without commas every semicolon
// does.
void separate_fields(std::string& line);

// Names quoted with apostrophes, then with double quotes: inner blanks
// become "_" and the quote characters blanks.  An unmatched quote is left.
void unquote_names(std::string& line);

// The blank-separated fields of a line: up to `kMaxFields` (start, length)
// pairs and the number of fields found (counting past the fourth).
struct PedigreeFields {
  static constexpr int kMaxFields = 4;
  std::array<std::size_t, kMaxFields> start{};
  std::array<std::size_t, kMaxFields> length{};
  int32_t count = 0;
  std::string_view field(std::string_view line, int k) const { return line.substr(start[k], length[k]); }
};
PedigreeFields split_fields(std::string_view line);

}  // namespace ostrel
