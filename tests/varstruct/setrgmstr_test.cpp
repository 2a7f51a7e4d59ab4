// Constraint letters read from a job line.  Expected codes written by hand
// (P 1, Z 2, U 3, F 4; a count before a letter repeats it).
#include <gtest/gtest.h>

#include <array>

#include "shared/blocks/alpha.h"
#include "varstruct/setrgmstr.h"

namespace ostrel {
namespace {

TEST(Setrgmstr, LettersWithCountsFillTheCodesFromTheParameterOn) {
  struct Case {
    const char* line;
    int32_t parameter, count;
    std::array<int32_t, 7> codes;  // codes[0] unused
    int32_t written;
  };
  const Case cases[] = {
      {"PZUF", 1, 6, {0, 1, 2, 3, 4, 0, 0}, 4},
      {"  2P f", 2, 6, {0, 0, 1, 1, 4, 0, 0}, 3},  // blanks before the run; lower case
      {"3U !I 0.5", 4, 6, {0, 0, 0, 0, 3, 3, 3}, 3},  // the run ends at "!"
      {"4F", 5, 6, {0, 0, 0, 0, 0, 4, 4}, 2},       // nothing beyond the parameter count
      {"X", 1, 6, {0, 0, 0, 0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    alpha.jobline = c.line;
    std::array<int32_t, 7> codes{};
    int32_t position = 1;
    EXPECT_EQ(setrgmstr(codes, position, c.parameter, c.count), c.written);
    EXPECT_EQ(codes, c.codes);
  }
  // The text read is blanked; what follows stays for the other readers.
  alpha.jobline = "3U !I 0.5";
  std::array<int32_t, 7> codes{};
  int32_t position = 1;
  setrgmstr(codes, position, 4, 6);
  EXPECT_EQ(alpha.jobline.trimmed(), "   !I 0.5");
}

}  // namespace
}  // namespace ostrel
