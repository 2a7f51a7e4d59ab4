// Text helpers of the term readers: model terms are cut out of the job
// line as texts, and their parts are found by parentheses.
#pragma once
#include <string_view>
#include <vector>

namespace ostrel::term_text {

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Position (0-based) of the ")" that closes the "(" at `open`; npos when it
// is not closed.
inline std::size_t matching_close(std::string_view s, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < s.size(); ++i) {
    if (s[i] == '(') ++depth;
    if (s[i] == ')' && --depth == 0) return i;
  }
  return std::string_view::npos;
}

// Splits at the separator where it stands outside parentheses.
inline std::vector<std::string_view> split_outside(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '(') ++depth;
    if (s[i] == ')') --depth;
    if (s[i] == separator && depth == 0) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(s.substr(start));
  return parts;
}

// Start (0-based) of the word that ends before position `end`: the scan
// goes back to the nearest character of `stops` standing outside
// parentheses.
inline std::size_t word_start_before(std::string_view s, std::size_t end, std::string_view stops) {
  std::size_t start = end;
  int depth = 0;
  while (start > 0) {
    const char c = s[start - 1];
    if (c == ')') ++depth;
    if (c == '(') --depth;
    if (depth <= 0 && stops.find(c) != std::string_view::npos) break;
    --start;
  }
  return start;
}

}  // namespace ostrel::term_text
