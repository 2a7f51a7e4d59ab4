// Character-level helpers of the field-definition scan over the job line
// (1-based positions; positions outside the line read as blanks).
#pragma once
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "language/option.h"
#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "shared/numbers.h"

namespace ostrel::scanline {

constexpr int32_t kLine = kJobLineLength;

inline bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_either(char c, char upper) { return c == upper || c == ascii_lower(upper); }

inline std::string trim_right(std::string s) {
  s.resize(len_trim(s));
  return s;
}

inline bool file_exists(const std::string& name) {
  std::error_code ec;
  return !name.empty() && std::filesystem::is_regular_file(name, ec);
}

// The job line under a scan: its text (read and rewritten in place), its
// length word (the position after its last non-blank character, which
// set_line_length renews) and the folder of data and include files.
class Line {
 public:
  Line(FixedText<kLine>& text, int32_t& length, const FixedText<80>& folder)
      : text_(text), length_(length), folder_(folder) {}

  char at(int32_t p) const { return (p >= 1 && p <= kLine) ? text_.at(static_cast<std::size_t>(p)) : ' '; }
  void set_at(int32_t p, char c) {
    if (p >= 1 && p <= kLine) text_.at(static_cast<std::size_t>(p)) = c;
  }
  int32_t last_nonblank() const { return static_cast<int32_t>(text_.len_trim()); }
  bool rest_blank(int32_t p) const { return p > last_nonblank(); }
  void set_line_length() { length_ = last_nonblank() + 1; }

  // Characters p..q of the line (empty when q < p).
  std::string part(int32_t p, int32_t q) const {
    p = std::max(p, 1);
    q = std::min(q, kLine);
    return q < p ? std::string() : std::string(text_.sub(static_cast<std::size_t>(p), static_cast<std::size_t>(q)));
  }

  // The first blank at or after p (kLine + 1 when none); the first non-blank.
  int32_t next_blank(int32_t p) const {
    while (p <= kLine && at(p) != ' ') ++p;
    return p;
  }
  int32_t skip_blanks(int32_t p) const {
    while (p <= kLine && at(p) == ' ') ++p;
    return p;
  }

  // Commas up to the line length less 2 become blanks (a final comma stays:
  // it asks for a continuation line).
  void commas_to_blanks() {
    const int32_t last = std::min(length_ - 2, kLine);
    for (int32_t p = 1; p <= last; ++p)
      if (at(p) == ',') set_at(p, ' ');
  }

  // True when the next non-blank character from p starts a number.
  bool number_follows(int32_t p) const {
    const int32_t q = skip_blanks(p);
    const char c = at(q);
    return is_digit(c) || ((c == '+' || c == '-' || c == '.') && is_digit(at(q + 1)));
  }

  // Reads the number at p (blanks before it passed over) without reading
  // continuation lines; p is left after it.  The integer part is returned.
  int32_t read_integer(JobReader& reader, int32_t& p) {
    int32_t ivalue = 0;
    double value = kMissing;
    read_number(reader, std::span<char>(text_.data(), kLine), p, ivalue, value, kLine, false);
    return ivalue;
  }

  std::string data_folder() const { return std::string(folder_.trimmed()); }

 private:
  FixedText<kLine>& text_;
  int32_t& length_;
  const FixedText<80>& folder_;
};

}  // namespace ostrel::scanline
