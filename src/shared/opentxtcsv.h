// Side tables: naming and opening a table file in one of the table styles,
// and joining the words of a line with the style's separator.
//
// Table styles: negative = no file; 0 plain; 1 tab-separated (.txt);
// 2 and 4 or more comma-separated (.csv); 3 LaTeX table (.tex).
// The separator text has 4 characters: character 1 separates the columns,
// characters 3-4 end the line (two blanks, or the LaTeX row end "\\").
// Four blanks mark the plain style.
#pragma once
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "shared/fixed_text.h"

namespace ostrel {

// The name of the table file of the base name and the 3-character
// extension in a style of 0 or more: base + "." + extension (plain), else
// base + "_" + extension + ".txt", ".csv" or ".tex".  A base name that
// already ends in "." and the extension loses that ending.  Writers and
// the readers of their files take the name from here.
std::string txtcsv_name(std::string_view base, std::string_view extension, int style);

// Opens the channel on the table file of the base name and the
// 3-character extension for the style (status unknown, the position mode
// "ASIS", "APPEND" or "REWIND") and sets the separator.  A base name that
// already ends in "." and the extension loses that ending.  A negative
// style opens nothing and leaves the separator as it was.  Returns the
// result of the open (0 also when nothing is opened); callers may ignore a
// failure.
int opentxtcsv(int channel, std::string_view base, std::string_view extension, int style, FixedText<4>& separator,
               std::string_view position);

template <std::size_t N>
int opentxtcsv(int channel, const FixedText<N>& base, std::string_view extension, int style, FixedText<4>& separator,
               std::string_view position) {
  return opentxtcsv(channel, base.view(), extension, style, separator, position);
}

// Rewrites positions 1..n of the text: its words (runs of non-blank
// characters) from position 1 on, each followed by the separator's first
// character, the last of those replaced by the end marker (separator
// characters 3-4), the rest blank.  Whatever would pass position n is cut.
void gpack(char* text, std::size_t n, const FixedText<4>& separator);

// n below 1 leaves the text as it is; n beyond its length stops at its end.
inline void gpack(std::string& text, int n, const FixedText<4>& separator) {
  if (n > 0) gpack(text.data(), std::min(static_cast<std::size_t>(n), text.size()), separator);
}

template <std::size_t N>
void gpack(FixedText<N>& text, int n, const FixedText<4>& separator) {
  if (n > 0) gpack(text.data(), std::min(static_cast<std::size_t>(n), N), separator);
}

}  // namespace ostrel
