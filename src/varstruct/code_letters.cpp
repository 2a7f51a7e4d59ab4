#include "varstruct/code_letters.h"

#include <algorithm>
#include <string_view>

#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

constexpr int32_t kLine = kJobLineLength;

// Repeat counts are kept below this bound: a longer count fills every
// parameter up to the end of any span anyway, and the bound keeps
// 10 r + digit from overflowing.
constexpr int32_t kCountBound = 100000000;

void blank(FixedText<kJobLineLength>& line, int32_t first, int32_t last) {
  for (int32_t i = std::max(first, 1); i <= std::min(last, kLine); ++i) line.at(static_cast<std::size_t>(i)) = ' ';
}

// Code of a letter in a table of upper/lower case pairs ("VvGg..."): its
// 1-based place + 1, halved; 0 when the letter is not in the table.
int32_t letter_code(std::string_view table, char c) {
  const std::size_t k = table.find(c);
  return k == std::string_view::npos ? 0 : static_cast<int32_t>(k + 2) / 2;
}

// The code-letter string of "!T" and "!G" from position + 2 on.  Counts
// take the digits 0-9 only: ":" ";" and the other characters between "9"
// and "A" are passed over like any other punctuation, so a slip such as
// "3;U" reads as 3U instead of a count of 41.
void read_code_letters(FixedText<kJobLineLength>& line, std::string_view letters, std::span<int32_t> codes,
                       int32_t position, int32_t& next, int32_t& last_code) {
  if (position < 1 || position > kLine) return;
  const auto end = static_cast<int64_t>(codes.size());  // codes are written below this index
  int32_t r = 0;
  for (int32_t i = position + 2; i <= kLine; ++i) {
    const char ch = line.at(static_cast<std::size_t>(i));
    if (ch == '!') {  // the next qualifier ends the string and stays
      blank(line, position, i - 1);
      return;
    }
    if (const int32_t code = letter_code(letters, ch); code > 0) {
      const int32_t n = r < 2 ? 1 : r;
      for (int32_t k = 0; k < n; ++k, ++next) {
        if (next >= end) {  // no room for this parameter: reading stops after the letter
          last_code = code;
          blank(line, position, i);
          return;
        }
        if (next >= 1) codes[static_cast<std::size_t>(next)] = code;
      }
      last_code = code;
      r = 0;
    } else if (is_digit(ch)) {
      r = std::min(10 * r + (ch - '0'), kCountBound);
    } else if (static_cast<unsigned char>(ch) <= static_cast<unsigned char>(' ')) {
      blank(line, position, i);  // a blank or control character ends the string with it
      return;
    }
  }
  blank(line, position, kLine);  // the string ran to the end of the line
}

// The base of relative equate groups: the largest group of parameters
// 1 .. count, or 0 when there are none (so relative groups start at 1).
int32_t equate_base(std::span<const int32_t> equate, int32_t count) {
  const int32_t last = std::min<int64_t>(count, static_cast<int64_t>(equate.size()) - 1);
  int32_t base = 0;
  for (int32_t k = 1; k <= last; ++k) base = std::max(base, equate[static_cast<std::size_t>(k)]);
  return base;
}

// The list form: one character per parameter, group base + (ch - "0")
// ("0" and "!" .. "/" leave the parameter ungrouped); ch after ":" first
// continues the previous group in steps of 1 up to base + (ch - "1").
// Returns where the string ended.
int32_t read_list_form(FixedText<kJobLineLength>& line, std::span<int32_t> equate, int32_t start, int32_t base,
                       int32_t& j) {
  const auto end = static_cast<int64_t>(equate.size());
  for (int32_t i = start; i <= kLine; ++i) {
    bool range = false;
    if (line.at(static_cast<std::size_t>(i)) == ':') {
      line.at(static_cast<std::size_t>(i)) = ' ';
      range = true;
      if (++i > kLine) break;
    }
    const auto ch = static_cast<unsigned char>(line.at(static_cast<std::size_t>(i)));
    if (ch % 128 < static_cast<unsigned char>('!')) {
      if (ch != ' ') blank(line, i, i + 1);  // a control character goes with the character after it
      return i;
    }
    if (j + 1 >= end) return i;  // no room for this parameter: the character stays
    line.at(static_cast<std::size_t>(i)) = ' ';
    if (range && j >= 1) {  // a range continues the group of the parameter before it
      while (equate[static_cast<std::size_t>(j)] < base + (ch - '1') && j + 1 < end) {
        ++j;
        equate[static_cast<std::size_t>(j)] = equate[static_cast<std::size_t>(j - 1)] + 1;
      }
      if (j + 1 >= end) return i;
    }
    ++j;
    if (ch > '0') equate[static_cast<std::size_t>(j)] = base + (ch - '0');
  }
  return kLine;
}

// The repeat form: items with counts; "." and characters above "Z" that
// are not letters leave their parameters ungrouped, a letter gives group
// base + 1 .. base + 26 (either case).  A count ends the string when it
// reaches 1000.  Counts take the digits 0-9 only: ":" up to "@" end the
// string like the other punctuation, and the character that ends the
// string stays on the line (it may start the next qualifier).  Returns
// where the string ended.
int32_t read_repeat_form(FixedText<kJobLineLength>& line, std::span<int32_t> equate, int32_t start, int32_t base,
                         int32_t& j) {
  const auto end = static_cast<int64_t>(equate.size());
  int32_t r = 0;
  for (int32_t i = start; i <= kLine; ++i) {
    const auto ch = static_cast<unsigned char>(line.at(static_cast<std::size_t>(i)));
    if (is_digit(static_cast<char>(ch))) {
      line.at(static_cast<std::size_t>(i)) = ' ';
      r = 10 * r + (ch - '0');
      if (r >= 1000) return i;
      continue;
    }
    int32_t group = 0;
    if (ch >= 'A' && ch <= 'Z') {
      group = ch - 'A' + 1;
    } else if (ch >= 'a' && ch <= 'z') {
      group = ch - 'a' + 1;
    } else if (ch != '.' && ch <= 64) {
      return i;
    }
    line.at(static_cast<std::size_t>(i)) = ' ';
    for (int32_t k = 0; k < std::max(r, 1); ++k) {
      if (j + 1 >= end) return i;  // no room for further parameters
      ++j;
      if (group >= 1) equate[static_cast<std::size_t>(j)] = base + group;
    }
    r = 0;
  }
  return kLine;
}

}  // namespace

void settgamma(FixedText<kJobLineLength>& line, std::span<int32_t> type_codes, int32_t position, int32_t& next,
               int32_t& last_code) {
  read_code_letters(line, kTypeInputLetters, type_codes, position, next, last_code);
}

void setrgmstr(FixedText<kJobLineLength>& line, std::span<int32_t> constraint_codes, int32_t position, int32_t& next,
               int32_t& last_code) {
  if (position >= 1 && position + 2 <= kLine && line.at(static_cast<std::size_t>(position + 2)) != ' ')
    last_code = constraint_code::kPositive;
  read_code_letters(line, kConstraintInputLetters, constraint_codes, position, next, last_code);
}

void seteqgam(FixedText<kJobLineLength>& line, std::span<int32_t> equate, int32_t& position, int32_t& last_equated,
              int32_t count) {
  if (position <= 0 || position > kLine) return;
  blank(line, position, position + 1);
  int32_t i = position + 2;
  int32_t base = 0;
  if (i <= kLine && line.at(static_cast<std::size_t>(i)) == '%') {
    line.at(static_cast<std::size_t>(i++)) = ' ';  // absolute group numbers
  } else {
    base = equate_base(equate, count);
  }
  int32_t j = last_equated;
  if (i > kLine) {
    position = kLine;
  } else if (line.at(static_cast<std::size_t>(i)) == '*') {
    line.at(static_cast<std::size_t>(i)) = ' ';
    position = i + 1 <= kLine ? read_repeat_form(line, equate, i + 1, base, j) : kLine;
  } else {
    position = read_list_form(line, equate, i, base, j);
  }
  last_equated = j;
}

}  // namespace ostrel
