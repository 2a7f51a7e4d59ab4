// The text histogram: horizontal bars up to 10 classes, upright columns
// from 11 on (several classes to a column from 100 on), the count listing
// above 1000, nothing for empty counts.  The expected texts are worked out
// by hand from the rules: bar length (count + u/2) / u with u = (max +
// 69) / 70; column rows at levels v * rows ... 0 with v = (max + 15) / 16.
#include "shared/prhist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/channel_capture.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;
constexpr int kUnit = 71;

std::vector<std::string> histogram(const std::vector<int64_t>& counts) {
  ChannelCapture out(kUnit);
  EXPECT_EQ(prhist("Yield   ", counts, kUnit, 1.5, 9.0), 0);
  return out.lines();
}

TEST(Prhist, NothingForEmptyCounts) { EXPECT_TRUE(histogram({0, 0, 0}).empty()); }

TEST(Prhist, FewClassesGiveBarsLastClassFirst) {
  const std::vector<std::string> expected = {"",
                                             " Histogram of Yield: MaxFreq 3, Range   1.5000      9.0000    ",
                                             "  3     3 |***",
                                             "  2     0 |",
                                             "  1     1 |*",
                                             "  "};
  EXPECT_EQ(histogram({1, 0, 3}), expected);
}

TEST(Prhist, BarUnitGrowsAboveSeventy) {
  // max 71: u = 2, so 71 gives (71 + 1) / 2 = 36 marks and 70 gives 35.
  const std::vector<std::string> lines = histogram({70, 71});
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "  2    71 |" + std::string(36, '*'));
  EXPECT_EQ(lines[3], "  1    70 |" + std::string(35, '*'));
}

TEST(Prhist, ManyClassesGiveColumns) {
  // 12 classes, max 2: v = 1, rows = 2: levels 2, 1, 0; class i in column i + 1.
  std::vector<int64_t> counts(12, 0);
  counts[0] = 1;
  counts[4] = 2;
  counts[11] = 1;
  const std::vector<std::string> lines = histogram(counts);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], std::string(13, ' '));
  EXPECT_EQ(lines[3], "     *       ");
  EXPECT_EQ(lines[4], " *   *      *");
  EXPECT_EQ(lines[5], "  ");
}

TEST(Prhist, HundredFiftyClassesShareColumnsAndLargeCountsAreListed) {
  // e = 2: classes 2 and 3 share column 2; max 1001 adds the count lines.
  std::vector<int64_t> counts(150, 0);
  counts[2] = 1001;
  const std::vector<std::string> lines = histogram(counts);
  EXPECT_EQ(lines[2].size(), 76u);
  EXPECT_EQ(lines[2].find('*'), 1u);
  const std::string first_counts = " Counts:       0      0   1001      0      0      0      0      0      0      0";
  EXPECT_EQ(lines[lines.size() - 15], first_counts);
}

}  // namespace
}  // namespace ostrel
