// A value taken from the user's files as a message shows it.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel {

// Whole up to 200 characters; a longer value is cut to its first 60 and
// its length is said, so that one damaged field does not fill the screen.
inline std::string shown_value(std::string_view text) {
  constexpr std::size_t kWhole = 200, kShown = 60;
  if (text.size() <= kWhole) return std::string(text);
  return std::string(text.substr(0, kShown)) + "... (" + std::to_string(text.size()) + " characters)";
}

}  // namespace ostrel
