// Spatial diagnostics of a residual field: the autocorrelations against
// R's acf, the map layouts by field shape (worked out by hand from the
// layout rules), the test values of the outlier scan and the guard for a
// variance of 0.
//
// Reference: auto2d_acf.R (Rscript): acf(y, lag.max = 9) of
// y(i) = sin(0.3 i) + 0.5 cos(1.7 i), i = 1..100.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "diagnostics/auto2d.h"
#include "run/run_states.h"
#include "support/run_tables.h"
#include "shared/fio/format.h"
#include "shared/numbers.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;

const double kAcf[] = {1.000000000000000,  0.739193345252358,  0.464690283078943,  0.550351943336504,
                       0.439005253533462,  -0.059123071815598, -0.309253549858862, -0.243383802455188,
                       -0.456787497472539, -0.826023138275289};

std::vector<double> series() {
  std::vector<double> y;
  for (int i = 1; i <= 100; ++i) y.push_back(std::sin(0.3 * i) + 0.5 * std::cos(1.7 * i));
  return y;
}

struct Output {
  std::vector<std::string> res, report;
};

Output run(const std::vector<double>& y, int32_t rows, int32_t columns, double variance, int64_t n = 0) {
  ChannelCapture res(11), report(7), screen(6);
  Auto2dArgs a;
  a.section = 1;
  a.y = y;
  a.variance = variance;
  a.rows = rows;
  a.columns = columns;
  a.observations = n > 0 ? n : int64_t{rows} * columns;
  a.name = "Residuals";
  // Graphics are off: the context is the run's, untouched.
  PlotContext plots = run_plot_context(test_run_state());
  auto2d(plots, a);
  return {res.lines(), report.lines()};
}

// The map lines (they start with "  |").
std::vector<std::string> map_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.rfind("  |", 0) == 0) out.push_back(l);
  return out;
}

TEST(SpatialDiagnostics, AutocorrelationsOfRowAndColumnFieldsEqualAcf) {
  const std::vector<double> y = series();
  const Autocorrelations across = field_autocorrelations(y, 1, 100, 12);
  ASSERT_EQ(across.row_lags, 1);
  ASSERT_EQ(across.column_lags, 10);
  for (int v = 0; v < 10; ++v) EXPECT_NEAR(across.r[static_cast<std::size_t>(v)][0], kAcf[v], 1e-12) << v;
  const Autocorrelations down = field_autocorrelations(y, 100, 1, 12);
  ASSERT_EQ(down.row_lags, 6);
  ASSERT_EQ(down.column_lags, 1);
  for (int u = 0; u < 6; ++u) {
    EXPECT_NEAR(down.r[0][static_cast<std::size_t>(5 + u)], kAcf[u], 1e-12) << u;
    EXPECT_NEAR(down.r[0][static_cast<std::size_t>(5 - u)], kAcf[u], 1e-12) << u;
  }
}

TEST(SpatialDiagnostics, MapLayoutsByFieldShape) {
  const auto field = [](int32_t r, int32_t c) {
    std::vector<double> y;
    for (int32_t k = 0; k < r * c; ++k) y.push_back(std::sin(0.7 * k) * 1.3);
    return y;
  };
  {
    // 10 x 200: one line per row showing columns 1..75.
    const std::vector<std::string> m = map_lines(run(field(10, 200), 10, 200, 1.0).res);
    ASSERT_EQ(m.size(), 10u);
    for (const std::string& l : m) EXPECT_EQ(l.size(), 3u + 75u + 1u);
  }
  {
    // 100 x 1: two lines of 50.
    const std::vector<std::string> m = map_lines(run(field(100, 1), 100, 1, 1.0).res);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].size(), 3u + 50u + 1u);
  }
  {
    // 100 x 20: blocks of one row, 3 to a line, 34 lines; line 1 holds
    // rows 1, 35 and 69.
    const std::vector<double> y = field(100, 20);
    const std::vector<std::string> m = map_lines(run(y, 100, 20, 1.0).res);
    ASSERT_EQ(m.size(), 34u);
    EXPECT_EQ(m[0].size(), 3u + 3u * 20u + 2u + 1u);
    const std::string row35 = m[0].substr(3 + 21, 20);
    std::string expected;
    for (int j = 1; j <= 20; ++j) {
      const double v = y[static_cast<std::size_t>(34 * 20 + j - 1)];
      const auto k = std::min<int64_t>(std::max<int64_t>(static_cast<int64_t>(2.0 * v + 6.5), 1), 11);
      expected += std::string("<LOo- +xXH>")[static_cast<std::size_t>(k - 1)];
    }
    EXPECT_EQ(row35, expected);
  }
  {
    // 150 x 130: a block row of 130 characters, one to a line; the line
    // is as long as the field needs.
    const std::vector<std::string> m = map_lines(run(field(150, 130), 150, 130, 1.0).res);
    ASSERT_EQ(m.size(), 150u);
    EXPECT_EQ(m[0].size(), 3u + 130u + 1u);
  }
}

TEST(SpatialDiagnostics, AutocorrelationTableBesideOrApart) {
  const std::vector<double> y = series();
  {
    // 1 x 10: the map line carries 1 and r(0, 0) = 1.000.
    const std::vector<double> ten(y.begin(), y.begin() + 10);
    const std::vector<std::string> m = map_lines(run(ten, 1, 10, 1.0).res);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].substr(3 + 10), "|   1  1.000");
  }
  {
    // 1 x 100: the map shows 75 columns; the table is one record of
    // 1 and r(0, 0..9) in F6.2.
    const std::vector<std::string> res = run(y, 1, 100, 1.0).res;
    std::string expected = fio::format("(I4)", 1);
    for (const double r : kAcf) expected += fio::format("(F6.2)", r);
    bool found = false;
    for (const std::string& l : res) found = found || l == expected;
    EXPECT_TRUE(found) << expected;
  }
  {
    // 2 x 20: L1 = 2, L2 = 6; the two map lines carry table rows 1 and 2.
    std::vector<double> two(y.begin(), y.begin() + 40);
    const std::vector<std::string> m = map_lines(run(two, 2, 20, 1.0).res);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].size(), 3u + 20u + 1u + 4u + 3u * 7u);
    EXPECT_EQ(m[1].substr(24, 4), "   2");
  }
}

TEST(SpatialDiagnostics, TestValuesOfTheOutlierScan) {
  // sigma = 1: nine non-zero residuals of absolute sum 18 among 12 cells
  // give T = 3.3 x 18 / 9; two cells of 7 lie beyond it.
  std::vector<double> y = {7, -7, 0.5, -0.5, 0.5, -0.5, 0.5, -0.5, 1.0, 0, 0, 0};
  const Output o = run(y, 3, 4, 1.0);
  const double t = sp(3.3f) * 18.0 / 9.0;
  EXPECT_EQ(o.report, std::vector<std::string>{"         2 possible outliers: in section   1 (see .res file)"});
  std::string value = fio::format("(G20.12)", t);
  value.erase(0, value.find_first_not_of(' '));
  value.erase(value.find_last_not_of(' ') + 1);
  EXPECT_EQ(o.res.back(), "2 possible outliers in section 1: test value " + value);

  // 40 x 10: each column against 4.125 x its mean absolute residual; one
  // cell of 50 in column 3 among values of 1.
  std::vector<double> z(400, 1.0);
  z[static_cast<std::size_t>(10 * 10 + 2)] = 50.0;  // row 11, column 3
  const Output p = run(z, 40, 10, 4.0);
  const double tc = 4.125 * (39.0 + 50.0) / 40.0;
  const std::string line =
      fio::format("(' Residual [section',I3,', column ',I0,' (of ',I0,'), row ',I0,' (of ',I0,')] is',F6.2,' SD')", 1,
                  3, 10, 11, 40, sp(3.3f) * 50.0 / tc);
  EXPECT_EQ(p.report, std::vector<std::string>{line});
}

TEST(SpatialDiagnostics, VarianceOfZeroIsGuarded) {
  const Output o = run(series(), 10, 10, 0.0);
  ASSERT_EQ(o.res.size(), 3u);
  EXPECT_EQ(o.res[1], " Spatial diagnostic statistics of Residuals                  10   10");
  EXPECT_EQ(o.res[2], " Notice: the residual variance is not positive: no spatial diagnostics are formed.");
}

}  // namespace
}  // namespace ostrel
