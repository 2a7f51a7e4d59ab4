// The words of the last "!IF" test (language/iftest.h): positions 1..3
// hold its two operands and its operator, or the when-word of a timed
// "!CALC".  Longer words are cut to 40 characters here; the comparison
// itself uses the whole words.
#pragma once
#include <array>
#include <cstddef>

#include "shared/fixed_text.h"

namespace ostrel {

struct token_t {
  std::array<FixedText<40>, 4> word{};  // [1..3]; index 0 unused

  FixedText<40>& operator[](std::size_t i) { return word[i]; }
  const FixedText<40>& operator[](std::size_t i) const { return word[i]; }

  void reset() { *this = token_t{}; }

  // Every test starts with blank words; a run starts with them too.
  void reset_job() {}
  void reset_run() { reset(); }
};

}  // namespace ostrel
