// Character-level helpers of the field-definition scan over alpha.jobline
// (1-based positions; positions outside the line read as blanks).
#pragma once
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "language/option.h"
#include "shared/blocks/alpha.h"
#include "shared/blocks/workin.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "shared/numbers.h"

namespace ostrel::scanline {

constexpr int32_t kLine = kJobLineLength;

inline char at(int32_t p) { return (p >= 1 && p <= kLine) ? alpha.jobline.at(static_cast<std::size_t>(p)) : ' '; }
inline void set_at(int32_t p, char c) {
  if (p >= 1 && p <= kLine) alpha.jobline.at(static_cast<std::size_t>(p)) = c;
}
inline int32_t last_nonblank() { return static_cast<int32_t>(alpha.jobline.len_trim()); }
inline bool rest_blank(int32_t p) { return p > last_nonblank(); }
inline void set_line_length() { workin.line_length = last_nonblank() + 1; }

inline bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_either(char c, char upper) { return c == upper || c == ascii_lower(upper); }

// Characters p..q of the line (empty when q < p).
inline std::string part(int32_t p, int32_t q) {
  p = std::max(p, 1);
  q = std::min(q, kLine);
  return q < p ? std::string()
               : std::string(alpha.jobline.sub(static_cast<std::size_t>(p), static_cast<std::size_t>(q)));
}

// The first blank at or after p (kLine + 1 when none); the first non-blank.
inline int32_t next_blank(int32_t p) {
  while (p <= kLine && at(p) != ' ') ++p;
  return p;
}
inline int32_t skip_blanks(int32_t p) {
  while (p <= kLine && at(p) == ' ') ++p;
  return p;
}

inline std::string trim_right(std::string s) {
  s.resize(len_trim(s));
  return s;
}

// Commas up to the line length less 2 become blanks (a final comma stays:
// it asks for a continuation line).
inline void commas_to_blanks() {
  const int32_t last = std::min(workin.line_length - 2, kLine);
  for (int32_t p = 1; p <= last; ++p)
    if (at(p) == ',') set_at(p, ' ');
}

// True when the next non-blank character from p starts a number.
inline bool number_follows(int32_t p) {
  const int32_t q = skip_blanks(p);
  const char c = at(q);
  return is_digit(c) || ((c == '+' || c == '-' || c == '.') && is_digit(at(q + 1)));
}

// Reads the number at p (blanks before it passed over) without reading
// continuation lines; p is left after it.  The integer part is returned.
inline int32_t read_integer(int32_t& p) {
  int32_t ivalue = 0;
  double value = kMissing;
  read_number(std::span<char>(alpha.jobline.data(), kLine), p, ivalue, value, kLine, false);
  return ivalue;
}

inline bool file_exists(const std::string& name) {
  std::error_code ec;
  return !name.empty() && std::filesystem::is_regular_file(name, ec);
}

inline std::string data_folder() { return std::string(alpha.data_folder.trimmed()); }

}  // namespace ostrel::scanline
