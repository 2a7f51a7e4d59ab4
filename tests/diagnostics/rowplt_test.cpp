// The residual profile plot: block and trace counts by field shape, the
// marks of the extreme, zero and missing values, a trace running past the
// line, and the field without a scale.  Expected lines worked out by hand
// from the level rule level = int(8 y / M + 10.5).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/rowplt.h"
#include "shared/numbers.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;

std::vector<std::string> plot(const std::vector<double>& y, int32_t columns, int32_t rows) {
  ChannelCapture res(11);
  rowplt(y, columns, rows, 11, kMissing);
  return res.lines();
}

TEST(ResidualProfile, BlocksFollowTheFieldShape) {
  struct Case {
    int32_t rows, columns;
    std::size_t blocks;
  };
  // 10 x 20: traces are rows of 20, three to a block, four blocks;
  // 40 x 10: traces are columns of 40, one to a block.
  for (const Case& c : {Case{10, 20, 4}, Case{40, 10, 10}}) {
    SCOPED_TRACE(c.rows);
    std::vector<double> y(static_cast<std::size_t>(c.rows * c.columns), 0.5);
    const std::vector<std::string> lines = plot(y, c.columns, c.rows);
    EXPECT_EQ(lines.size(), 8 * c.blocks);
    EXPECT_EQ(lines[0], "  ");
  }
  // The first block of 10 x 20: three traces of 20 each ended by "|".
  std::vector<double> y(200, 0.5);
  const std::vector<std::string> lines = plot(y, 20, 10);
  const std::string zero = lines[4];  // line 4 of the chart (top first after the empty line)
  EXPECT_EQ(zero.substr(0, 2), " |");
  EXPECT_EQ(zero.substr(22, 1), "|");
  EXPECT_EQ(zero.substr(43, 1), "|");
  EXPECT_EQ(zero.substr(64, 1), "|");
}

TEST(ResidualProfile, MarksOfExtremeZeroAndMissingValues) {
  // One row of 4: M, -M, 0, missing.  Levels 18, 2, 10: "*" on line 7,
  // "*" on line 1, "," on line 4; the missing cell only the "-".
  const std::vector<std::string> lines = plot({2.0, -2.0, 0.0, kMissing}, 4, 1);
  ASSERT_EQ(lines.size(), 8u);
  const std::string blank(77 - 6, ' ');
  EXPECT_EQ(lines[1], " |*   |" + blank);  // line 7
  EXPECT_EQ(lines[4], " |--,-|" + blank);  // line 4
  EXPECT_EQ(lines[7], " | *  |" + blank);  // line 1
  EXPECT_EQ(lines[2], " |    |" + blank);  // line 6
}

TEST(ResidualProfile, LongTraceContinuesOnFreshLines) {
  // One column of 100 values: the first 76 fill columns 2-77 and are
  // flushed; the other 24 fill columns 1-24, "|" in column 25.
  std::vector<double> y(100, 1.0);
  const std::vector<std::string> lines = plot(y, 1, 100);
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[1], " |" + std::string(76, '*'));
  EXPECT_EQ(lines[9], " " + std::string(24, '*') + "|" + std::string(52, ' '));
}

TEST(ResidualProfile, FieldOfZerosGetsANotice) {
  EXPECT_EQ(plot(std::vector<double>(6, 0.0), 3, 2),
            std::vector<std::string>{" Notice: no residual profile is drawn: every residual is 0."});
}

}  // namespace
}  // namespace ostrel
