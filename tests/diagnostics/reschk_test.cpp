// Residual checks: slopes, scale, histogram classes and the listing of
// large residuals on synthetic residuals, and the text layouts.
//
// Reference figures: reschk_reference.py (/usr/bin/python3, numpy) on the
// same synthetic values: f(i, t) = t + 0.5 i, r(i, t) = f^0.75 sin(1.7 i + t),
// record 17 of trait 1 set to 60.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "diagnostics/reschk.h"
#include "run/run_states.h"
#include "support/run_tables.h"
#include "shared/fio/format.h"
#include "shared/numbers.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;

struct Synthetic {
  std::vector<double> residuals, fitted;
};

Synthetic synthetic() {
  Synthetic s;
  for (int i = 1; i <= 40; ++i)
    for (int t = 1; t <= 2; ++t) {
      const double f = t + 0.5 * i;
      s.fitted.push_back(f);
      s.residuals.push_back(i == 17 && t == 1 ? 60.0 : std::pow(f, 0.75) * std::sin(1.7 * i + t));
    }
  return s;
}

bool has(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

TEST(ResidualCheck, SlopesScaleAndClassesEqualNumpy) {
  const Synthetic s = synthetic();
  ChannelCapture res(11), report(7), screen(6);
  ResidualCheck a;
  a.section = 1;
  a.residuals = s.residuals;
  a.fitted = s.fitted;
  a.n = 40;
  a.nt = 2;
  // Graphics are off in these checks: the plot context is the run's, untouched.
  PlotContext plots = run_plot_context(test_run_state());
  const ResidualCheckResult r = reschk(plots, a);
  // numpy (reschk_reference.py).
  const double scale[] = {0, 6.383965075149037, 5.136432779370001};
  const double slope1[] = {0, 0.777373628020088, 0.6686726125746901};
  const double slope2[] = {0, 0.7639482056141252, 0.7584955897954226};
  for (int t = 1; t <= 2; ++t) {
    EXPECT_NEAR(r.scale[t], scale[t], 1e-12 * scale[t]);
    EXPECT_NEAR(r.slope1[t], slope1[t], 1e-10);
    EXPECT_NEAR(r.slope2[t], slope2[t], 1e-10);
  }
  const std::vector<std::vector<int64_t>> counts = {
      {1, 6, 6, 9, 8, 5, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
      {1, 1, 1, 1, 2, 2, 2, 1, 2, 0, 5, 2, 1, 2, 2, 1, 1, 5, 1, 0, 2, 2, 0, 2, 1}};
  const double mean[] = {1.5058429312606758, -0.0008960068301280711};
  for (int t = 1; t <= 2; ++t) {
    const ResidualClasses c = residual_classes(s.residuals, 40, 2, t);
    EXPECT_EQ(c.counts, counts[static_cast<std::size_t>(t - 1)]) << t;
    EXPECT_EQ(c.zeros, 0);
    EXPECT_NEAR(c.mean, mean[t - 1], 1e-12);
  }
  EXPECT_EQ(r.listed, 1);  // numpy: record 17 only

  const std::vector<std::string> lines = res.lines();
  EXPECT_TRUE(has(lines, " SLOPES FOR LOG(ABS(RES)) on LOG(PV) for Section   1"));
  EXPECT_TRUE(has(lines, "   0.78   0.67"));
  EXPECT_TRUE(has(lines, "   0.76   0.76"));
  // Both first slopes exceed 0.4: the notice and the first slope record in the report.
  EXPECT_TRUE(has(lines, " Notice: The second [set of] slope[s] are derived after splitting"));
  EXPECT_TRUE(has(lines, " Histogram of RvE_1_A: MaxFreq 9, Range  -9.3483      60.000    "));
  EXPECT_TRUE(has(lines, " Histogram of RvE_1_B: MaxFreq 5, Range"));
  EXPECT_TRUE(has(lines, " Min Mean Max  -9.3483      1.5058      60.000     omitting     0 zeros"));
  // Record 17: data value 60 + 9.5, scaled residuals 60 / 6.38 and r / 5.14.
  const std::string stnd =
      " STND RES     17   69.500    " + fio::format("(2F10.2)", 60.0 / scale[1], s.residuals[33] / scale[2]);
  EXPECT_TRUE(has(lines, stnd)) << stnd;
  EXPECT_TRUE(has(lines, " The preceding lines report the data record number,"));
  EXPECT_EQ(report.lines().back(), " 1  possible outliers: see .res file");
  EXPECT_EQ(screen.lines().back(), " 1  possible outliers: see .res file");
}

TEST(ResidualCheck, PlotLabels) {
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {0, "_RvE    "}, {7, "_RvE_7  "}, {12, "_RvE12  "}, {123, "RvE123  "}};
  for (const auto& [section, label] : cases) EXPECT_EQ(reschk_label(section), label) << section;
}

// The character plot: the frame, the zero line, digits and "*" by count.
TEST(ResidualCheck, CharacterPlotCellsAndZeroLine) {
  // 12 records at fitted 1 with residual -1, one at fitted 2 with residual 3.
  std::vector<double> r(12, -1.0), f(12, 1.0);
  r.push_back(3.0);
  f.push_back(2.0);
  ChannelCapture res(11), report(7), screen(6);
  ResidualCheck a;
  a.section = 0;
  a.residuals = r;
  a.fitted = f;
  a.n = 13;
  a.nt = 1;
  a.listing = false;
  PlotContext plots = run_plot_context(test_run_state());
  reschk(plots, a);
  const std::vector<std::string> lines = res.lines();
  std::size_t head = 0;
  while (head < lines.size() && lines[head].find(" Plot of Residuals [") == std::string::npos) ++head;
  ASSERT_LT(head + 25, lines.size());
  EXPECT_EQ(lines[head], " Plot of Residuals [   -1.0000    3.0000] vs Fitted values [    1.0000    2.0000] _RvE  ");
  // Top line: the frame with the record at (2, 3) in column 60.
  EXPECT_EQ(lines[head + 1], "     " + std::string(59, '-') + "1");
  // Zero line: 25 - nint(25 * 1 / 4) = 19; the bottom line holds the 12
  // records at column 1 as "*".
  EXPECT_EQ(lines[head + 1 + 19], "     " + std::string(60, '-'));
  EXPECT_EQ(lines[head + 25], "     *" + std::string(59, '-'));
  EXPECT_EQ(lines[head + 2], "     ." + std::string(58, ' ') + ".");
}

TEST(ResidualCheck, HistogramEdgeCases) {
  // Nine records: no classes; equal values: no classes; a missing value
  // and a tiny one count as zeros.
  std::vector<double> nine(9, 1.0);
  EXPECT_TRUE(residual_classes(nine, 9, 1, 1).counts.empty());
  std::vector<double> equal(12, 2.0);
  EXPECT_TRUE(residual_classes(equal, 12, 1, 1).counts.empty());
  std::vector<double> v = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, kMissing, 1e-12};
  const ResidualClasses c = residual_classes(v, 12, 1, 1);
  ASSERT_EQ(c.counts.size(), 11u);  // 12 / 2 + 5
  EXPECT_EQ(c.zeros, 2);
  EXPECT_DOUBLE_EQ(c.low, 1e-12);
  EXPECT_NEAR(c.mean, 55.0 / 10.0, 1e-9);  // the tiny value is in the sum, not the count
}

}  // namespace
}  // namespace ostrel
