// Small text helpers that the binary readers share: the text of a fixed
// field (up to its first NUL) and trailing blanks removed.
#pragma once
#include <string>
#include <string_view>

namespace ostrel::q7s {

// The characters of a fixed-width field up to its first NUL, at most `keep`.
inline std::string field_text(std::string_view field, std::size_t keep = std::string_view::npos) {
  const std::size_t end = field.find('\0');
  return std::string(field.substr(0, std::min(end == std::string_view::npos ? field.size() : end, keep)));
}

inline void strip_trailing_blanks(std::string& text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
}

}  // namespace ostrel::q7s
