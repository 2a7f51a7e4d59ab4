// The variance partition of an XFA term.  Bars and shares worked out by
// hand: position p = int(50 w / T + 1.5) of each factor's cumulative
// share w of the total T.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/aixfad.h"
#include "shared/fio/format.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;

std::string bar_with(std::vector<std::pair<int, char>> marks) {
  std::string bar = "|" + std::string(49, ' ') + "|";
  for (const auto& [p, c] : marks) bar[static_cast<std::size_t>(p - 1)] = c;
  return bar;
}

TEST(XfaPartition, LevelLinesBarsAndAverages) {
  // Three levels, two factors: psi (0, 1, 2); loadings (1, 1, 0.5) and
  // (1, 0.5, 0.001), column by column.
  const std::vector<double> p = {0, 1, 2, 1, 1, 0.5, 1, 0.5, 0.001};
  ChannelCapture res(11);
  aixfad(p, 5, 2, 11, "Variety.Site");
  const std::vector<std::string> lines = res.lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1], " DISPLAY of variance partitioning for XFA structure in Variety.Site");
  EXPECT_EQ(lines[2], " Lvl  |----+----+----+----+----+----+----+----+----+----|  TotalVar %expl    PsiVar  Loadings");
  const char* layout = "(I4,1X,A52,F10.4,F6.1,11F10.4)";
  // Level 1: T = 2, shares 1 and 2 at 26 and 51 (the closing bar), 100 %.
  EXPECT_EQ(lines[3], fio::format(layout, 1, " " + bar_with({{26, '1'}, {51, '2'}}), 2.0, 100.0, 0.0, 1.0, 1.0));
  // Level 2: T = 2.25, shares 1 and 1.25 at 23 and 29.
  EXPECT_EQ(lines[4],
            fio::format(layout, 2, " " + bar_with({{23, '1'}, {29, '2'}}), 2.25, 100.0 * 1.25 / 2.25, 1.0, 1.0, 0.5));
  // Level 3: both shares fall on position 7; the first factor's mark stays.
  const double t3 = 2.0 + 0.25 + 0.000001;
  EXPECT_EQ(lines[5], fio::format(layout, 3, " " + bar_with({{7, '1'}}), t3, 100.0 * 0.250001 / t3, 2.0, 0.5, 0.001));
  const double f = (1.0 + 1.25 / 2.25 + 0.250001 / t3) / 3.0;
  EXPECT_EQ(lines[6], fio::format(layout, 0, " |----+----+----+----+----+----+----+----+-- Average",
                                  (2.0 + 2.25 + t3) / 3.0, 100.0 * f, 1.0, 2.5 / 3.0, 1.501 / 3.0));
}

TEST(XfaPartition, DecimalsFollowTheTotal) {
  for (const auto& [psi, decimals] :
       {std::pair{100.0, std::string("100.0000")}, std::pair{100.5, std::string("100.5")}}) {
    const std::vector<double> p = {psi, 0.0};
    ChannelCapture res(11);
    aixfad(p, 2, 1, 11, "Site");
    const std::vector<std::string> lines = res.lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3].substr(57, 10), std::string(10 - decimals.size(), ' ') + decimals);
  }
}

}  // namespace
}  // namespace ostrel
