// The diagnostic plots, read back from the kit's recording.  The expected
// figures are the plots' own tables: the vertices of the oblique variogram
// against the table the variogram prints, the histogram outline against
// the text histogram; panel grids, labels and guards worked out by hand
// from the layout rules (q = whole square root of the panel count, q or
// q + 1 columns and rows).
#include "diagnostics/resplots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/plot_recording.h"
#include "diagnostics/reschk.h"
#include "diagnostics/variogram.h"
#include "shared/numbers.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

using namespace plot_testing;
using testing_support::ChannelCapture;

constexpr double kAcross = 0.8660254, kBack = 0.71414286;
constexpr double kFraction = 1.5e-4;  // the recording's four decimals and a little

class ResidualPlots : public RecordedKit {};

std::vector<double> test_field(int rows, int columns) {
  std::vector<double> y;
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= columns; ++j) y.push_back(std::sin(0.9 * i) + 0.6 * std::cos(1.7 * j) + 0.08 * i * j);
  return y;
}

bool has_point(const std::vector<Primitive>& lines, double fx, double fy, double ty) {
  for (const Primitive& p : lines)
    for (std::size_t k = 0; k + 1 < p.xy.size(); k += 2)
      if (std::fabs(p.xy[k] - fx) <= kFraction && std::fabs(p.xy[k + 1] - fy) <= ty) return true;
  return false;
}

TEST_F(ResidualPlots, VariogramVerticesAreThePrintedTable) {
  const int rows = 6, columns = 8;
  const std::vector<double> y = test_field(rows, columns);
  GridVariogram g;
  std::vector<std::string> printed;
  {
    ChannelCapture res(11);
    GridVariogramArgs a;
    a.name = "yield";
    a.y = y;
    a.rows = rows;
    a.columns = columns;
    a.unit = 11;
    g = s2dsvg(a);
    printed = res.lines();
  }
  ASSERT_TRUE(g.made);
  // The printed table: its factor, then " Lag" I3 and F5.2 per column class.
  std::size_t at = 0;
  while (at < printed.size() && printed[at].find("Variogram values (times") == std::string::npos) ++at;
  ASSERT_LT(at, printed.size());
  const double f = std::stod(printed[at].substr(printed[at].find("times") + 5));
  std::vector<std::vector<double>> table;
  for (std::size_t k = at + 1; k < printed.size() && printed[k].rfind(" Lag", 0) == 0; ++k) {
    std::vector<double> row;
    for (std::size_t p = 7; p + 5 <= printed[k].size(); p += 5) row.push_back(std::stod(printed[k].substr(p, 5)) / f);
    table.push_back(row);
  }
  ASSERT_EQ(static_cast<int>(table.size()), g.row_classes);

  bool graphics = true;
  plotvg(plots_, "Sn__1   ", "yield", grid_surface(g, columns), graphics);
  EXPECT_TRUE(graphics);
  const int j0 = g.lo, nc = g.hi, nr = g.row_classes;
  const double h = std::max(0.5 * nc, 0.7 * nr), s = h / g.vmax, width = nc - j0 + 1;
  // The box fills the page but for a right margin of 0.08 (the
  // semivariance scale and its name).
  const Units u =
      within_margins({-kBack * nr, -0.1 * h, kAcross * width, 1.0 + h + 0.5 * width + 0.7 * nr}, 0, 0, 0.08, 0);
  std::vector<Primitive> solid;
  for (const Primitive& p : of_kind("line"))
    if (p.type == 0) solid.push_back(p);
  // The box (6 solid edges), the row lines and the column lines.
  EXPECT_EQ(static_cast<int>(solid.size()), 6 + nr * (nc - j0) + (nc - j0 + 1) * (nr - 1));
  // Each printed value (to two decimals after the factor) is a vertex.
  const double ty = s * 0.005 / f / (u.y2 - u.y1) + kFraction;
  for (int r = 1; r <= nr; ++r)
    for (int j = j0; j <= nc; ++j) {
      const double gamma = table[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(j - j0)];
      const double x = kAcross * (j - j0) - kBack * (r - 1), yy = 0.5 * (j - j0) + 0.7 * (r - 1) + s * gamma;
      EXPECT_TRUE(has_point(solid, u.fx(x), u.fy(yy), ty)) << "row class " << r << " column class " << j;
    }
  const std::vector<std::string> windows = recorded("windowopenchild2");
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_NE(windows[0].find("caption=\"Variogram of yieldSn__1   \""), std::string::npos) << windows[0];
}

// A surface of value j + i everywhere.
VariogramSurface ramp(int first, int last, int rows, double vmax) {
  VariogramSurface v;
  v.first = first;
  v.last = last;
  v.columns = last;
  v.rows = rows;
  v.vmax = vmax;
  v.value = [](int32_t j, int32_t i) { return std::fabs(j) + i; };
  return v;
}

TEST_F(ResidualPlots, VariogramDrawsTheNegativeDisplacementsAsAsked) {
  struct Case {
    int first;
    int row_dashes, column_dashes;
  };
  // 3 row classes, displacements to 4: rows have 4 - J0 segments each,
  // columns 2 segments each (5 - J0 of them).
  const Case cases[] = {{1, 0, 0}, {0, 0, 5 * 2}, {-4, 3 * 4, 5 * 2}};
  for (const Case& c : cases) {
    platform::kit_reset();
    platform::kit_recording(true);
    platform::windowopen2(platform::kWindowHidden);
    bool graphics = true;
    plotvg(plots_, "Sn__1   ", "ramp", ramp(c.first, 4, 3, 7.0), graphics);
    int dashes = 0;
    for (const Primitive& p : of_kind("line")) dashes += p.type == 2;
    EXPECT_EQ(dashes, c.row_dashes + c.column_dashes) << "J0 " << c.first;
  }
}

TEST_F(ResidualPlots, VariogramAxisTextsAndAZeroLargestValue) {
  struct Case {
    int last, rows;
    double vmax;
    const char *outer, *inner, *top;
  };
  const Case cases[] = {
      // The box height in four significant digits, the whole number from
      // 10000 on.
      {6, 2, 12345.6, "Outer", "Inner displacement", "12346"},  // NC = 3 NR
      {2, 6, 3.5, "Outer displacement", "Inner", "3.5"},
      {4, 4, 250.0, "Outer displacement", "Inner displacement", "250"},
      {4, 4, 1.184812, "Outer displacement", "Inner displacement", "1.185"},
  };
  for (const Case& c : cases) {
    platform::kit_reset();
    platform::kit_recording(true);
    platform::windowopen2(platform::kWindowHidden);
    bool graphics = true;
    plotvg(plots_, "Sn__1   ", "ramp", ramp(1, c.last, c.rows, c.vmax), graphics);
    const std::vector<std::string> t = texts();
    EXPECT_NE(std::find(t.begin(), t.end(), c.outer), t.end()) << c.vmax;
    EXPECT_NE(std::find(t.begin(), t.end(), c.inner), t.end()) << c.vmax;
    bool top = false;
    for (const std::string& s : t) top = top || s == c.top;
    EXPECT_TRUE(top) << c.top;
  }
  // A largest value of 0: the surface lies on the floor, nothing divides by 0.
  platform::kit_reset();
  platform::kit_recording(true);
  platform::windowopen2(platform::kWindowHidden);
  VariogramSurface flat = ramp(1, 3, 3, 0.0);
  flat.value = [](int32_t, int32_t) { return 0.0; };
  bool graphics = true;
  plotvg(plots_, "Sn__1   ", "flat", flat, graphics);
  EXPECT_EQ(platform::kit_recording_text().find("nan"), std::string::npos);
  EXPECT_FALSE(of_kind("line").empty());
}

TEST_F(ResidualPlots, PlotsDrawNothingBeforeTheKitStarts) {
  facode.hardcopy_counter = -1;
  bool graphics = true;
  plotvg(plots_, "Sn__1   ", "ramp", ramp(1, 3, 3, 5.0), graphics);
  EXPECT_FALSE(graphics);
  graphics = true;
  const std::vector<double> y = test_field(3, 4);
  plotres(plots_, "Sn__1   ", "residuals   ", y, 4, 3, kMissing, graphics);
  EXPECT_FALSE(graphics);
  EXPECT_TRUE(recorded("windowopenchild2").empty());
}

TEST_F(ResidualPlots, HistogramOutlineHoldsTheTextHistogramCounts) {
  const std::vector<double> r = {-2.1, -1.3, -0.4, 0.3, 0.31, 0.9, 1.2, 1.25, 2.0, 3.1};
  std::vector<std::string> printed;
  {
    ChannelCapture res(11);
    prdist(plots_, r, 10, 1, 11, false, true, "_RvE_1  ");
    printed = res.lines();
  }
  // Ten classes: one bar each, (I3, I6, 1X, "|", ...) from the last class down.
  std::vector<int64_t> counts(10, -1);
  for (const std::string& line : printed)
    if (line.size() > 10 && line[10] == '|') counts[std::stoul(line.substr(0, 3)) - 1] = std::stol(line.substr(3, 6));
  int64_t peak = 0;
  for (int64_t c : counts) {
    ASSERT_GE(c, 0);
    peak = std::max(peak, c);
  }
  const Units u{0, -0.1 * peak, 12, 1.15 * peak};
  // The top of class i runs from i - 1 to i - 0.1 at the height of its count.
  const std::vector<Primitive> lines = of_kind("line");
  for (int i = 1; i <= 10; ++i) {
    bool found = false;
    for (const Primitive& p : lines)
      if (std::fabs(p.xy[0] - u.fx(i - 1)) <= kFraction && std::fabs(p.xy[2] - u.fx(i - 0.1)) <= kFraction &&
          std::fabs(p.xy[1] - p.xy[3]) <= kFraction)
        found = found || std::lround(u.y(p.xy[1])) == counts[static_cast<std::size_t>(i - 1)];
    EXPECT_TRUE(found) << "class " << i;
  }
  const std::vector<std::string> windows = recorded("windowopenchild2");
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_NE(windows[0].find("caption=\"Histogram of residuals: range      -2.10      3.10: RvE_1_A  \""),
            std::string::npos)
      << windows[0];
}

TEST_F(ResidualPlots, ResidualPanelsFollowTheGridOfTheTraitCount) {
  struct Case {
    int ns, columns, rows;
    const char* first_label;  // the label of panel 1 begins with
  };
  const Case cases[] = {{5, 3, 2, " 1"}, {2, 2, 1, " 1 "}, {1, 1, 1, " Residuals (Y)"}, {4, 2, 2, " 1 "}};
  const int n = 12;
  for (const Case& c : cases) {
    platform::kit_reset();
    platform::kit_recording(true);
    platform::windowopen2(platform::kWindowHidden);
    std::vector<double> res, fit;
    for (int i = 1; i <= n; ++i)
      for (int s = 1; s <= c.ns; ++s) {
        res.push_back(std::sin(i * 1.1 + s));
        fit.push_back(10.0 * s + i);
      }
    res[0] = kMissing;  // record 1 of panel 1 has no residual
    airesp(plots_, res, fit, c.ns, n, kMissing, "_RvE_1  ");
    // Separators: rows - 1 across and columns - 1 upright, full length.
    int across = 0, upright = 0;
    for (const Primitive& p : of_kind("line")) {
      if (std::fabs(p.xy[0]) < kFraction && std::fabs(p.xy[2] - 1.0) < kFraction) ++across;
      if (std::fabs(p.xy[1]) < kFraction && std::fabs(p.xy[3] - 1.0 / 1.05) < kFraction) ++upright;
    }
    EXPECT_EQ(across, c.rows - 1) << c.ns;
    EXPECT_EQ(upright, c.columns - 1) << c.ns;
    EXPECT_EQ(static_cast<int>(of_kind("circle").size()), n * c.ns - 1) << c.ns;
    const std::vector<std::string> t = texts();
    ASSERT_EQ(static_cast<int>(t.size()), 1 + c.ns);
    EXPECT_EQ(t[1].rfind(c.first_label, 0), 0u) << c.ns << " [" << t[1] << "]";
    if (c.columns >= 3) {
      EXPECT_EQ(t[c.ns], " " + std::to_string(c.ns));
    }
  }
}

TEST_F(ResidualPlots, ResidualPanelPointsSitInTheirPanel) {
  // One panel: units 0..1 across, 0..1.05 up; fitted 1..10, residuals -1..2.
  const std::vector<double> fit = {1, 4, 10}, res = {-1, 2, 0.5};
  airesp(plots_, res, fit, 1, 3, kMissing, "_RvE_1  ");
  const std::vector<Primitive> c = of_kind("circle");
  ASSERT_EQ(c.size(), 3u);
  const Units u{0, 0, 1, 1.05};
  // x = 0.05 + (f - 1) / (9 / 0.9), y = 0.05 + (r + 1) / (3 / 0.85)
  const double want[3][2] = {{0.05, 0.05}, {0.35, 0.9}, {0.95, 0.475}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(c[k].xy[0], u.fx(want[k][0]), kFraction) << k;
    EXPECT_NEAR(c[k].xy[1], u.fy(want[k][1]), kFraction) << k;
  }
  // Residuals all 0: no spread, drawn on the zero line without a division by 0.
  platform::kit_reset();
  platform::kit_recording(true);
  platform::windowopen2(platform::kWindowHidden);
  const std::vector<double> zero = {0, 0, 0};
  airesp(plots_, zero, fit, 1, 3, kMissing, "_RvE_1  ");
  EXPECT_EQ(platform::kit_recording_text().find("nan"), std::string::npos);
  EXPECT_EQ(of_kind("circle").size(), 3u);
}

// Above 10000 records the panel draws one circle per occupied cell of a
// 320 x 224 raster.  12000 records with fitted values i mod 400 and
// residuals (i mod 7) - 3 hold every pair (400 and 7 are coprime).  The
// fitted bin floor(319 x 0.9 f / 399) takes every value 0..287 (its step
// is below 1), the residual bin floor(223 x 0.85 (r + 3) / 6) seven values:
// 288 x 7 = 2016 circles, the first at the panel's corner (0.05, 0.05).
TEST_F(ResidualPlots, ManyRecordsDrawOneCirclePerOccupiedRasterCell) {
  const int n = 12000;
  std::vector<double> res, fit;
  for (int i = 1; i <= n; ++i) {
    fit.push_back(i % 400);
    res.push_back(i % 7 - 3);
  }
  airesp(plots_, res, fit, 1, n, kMissing, "_RvE_1  ");
  const std::vector<Primitive> c = of_kind("circle");
  ASSERT_EQ(c.size(), 2016u);
  const Units u{0, 0, 1, 1.05};
  EXPECT_NEAR(c[0].xy[0], u.fx(0.05), kFraction);
  EXPECT_NEAR(c[0].xy[1], u.fy(0.05), kFraction);
  // The last cell: fitted bin 287, residual bin floor(223 x 0.85) = 189.
  EXPECT_NEAR(c.back().xy[0], u.fx(0.05 + 287 / 320.0), kFraction);
  EXPECT_NEAR(c.back().xy[1], u.fy(0.05 + 189 / 224.0), kFraction);
}

TEST_F(ResidualPlots, SemivariogramLabelsItsDirections) {
  std::array<std::array<double, 13>, 8> sv{};
  for (int l = 0; l < 8; ++l)
    for (int d = 0; d < 13; ++d) sv[l][d] = 1.0 + l + 0.1 * d;
  sv[0][5] = -1;  // an empty class is passed over
  plotsvg(plots_, "Residuals in Section  1", sv, 8, 40.0f);
  const std::vector<std::string> t = texts();
  for (const char* label : {" 157", " 135", " 112", "  90", "  67", "  45", "  22", "   0"})
    EXPECT_NE(std::find(t.begin(), t.end(), label), t.end()) << label;
  EXPECT_NE(std::find(t.begin(), t.end(), " 40.00"), t.end());  // the last distance, (F7.2) from character 2
  const std::vector<std::string> windows = recorded("windowopenchild2");
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_NE(windows[0].find("Variogram of Spatial effects : Residuals in Section  1"), std::string::npos);
  // 12 segments a direction, one fewer where a class is empty, plus the two axes.
  EXPECT_EQ(static_cast<int>(of_kind("line").size()), 8 * 12 - 1 + 2);
}

TEST_F(ResidualPlots, FieldPlotGuardsAndTheGlyphOfAnEmptyTrace) {
  // All equal: no range, no window.
  const std::vector<double> flat(12, 0.5);
  bool graphics = true;
  plotres(plots_, "Sn__1   ", "residuals   ", flat, 4, 3, kMissing, graphics);
  EXPECT_TRUE(recorded("windowopenchild2").empty());

  // 4 x 3: the traces are the 3 columns of the second index; trace 2 has no
  // values.  Trace frame units 0.5..6.5 across, 0..5.5 up; glyph at xb = 5.
  std::vector<double> y = {1, -1, 2, 0.5, kMissing, kMissing, kMissing, kMissing, -2, 1, 0, 1};
  plotres(plots_, "Sn__1   ", "residuals   ", y, 4, 3, kMissing, graphics);
  ASSERT_EQ(recorded("windowopenchild2").size(), 1u);
  // The traces fill the page less margins for the titles above and the
  // scales left and below.
  const Units u = within_margins({0.5, 0, 6.5, 5.5}, 0.07, 0.1, 0.01, 0.13);
  // From (5, 2.4) down to (5, 1.6), to (4, 2) (largest -1), to (5, 2.4), to
  // (6, 2) (smallest 1), to (5, 1.6).
  const double path[][2] = {{5, 2.4}, {5, 1.6}, {4, 2}, {5, 2.4}, {6, 2}, {5, 1.6}};
  const std::vector<Primitive> lines = of_kind("line");
  for (int k = 0; k + 1 < 6; ++k) {
    bool found = false;
    for (const Primitive& p : lines)
      found = found ||
              (std::fabs(p.xy[0] - u.fx(path[k][0])) < kFraction && std::fabs(p.xy[1] - u.fy(path[k][1])) < kFraction &&
               std::fabs(p.xy[2] - u.fx(path[k + 1][0])) < kFraction &&
               std::fabs(p.xy[3] - u.fy(path[k + 1][1])) < kFraction);
    EXPECT_TRUE(found) << "glyph segment " << k;
  }
}

TEST_F(ResidualPlots, RowsAndColumnsOfAFieldOfZerosDrawWithoutDividingByZero) {
  const std::vector<double> zero(6, 0.0), v1(3, 0.0), v2(2, 0.0);
  bool graphics = true;
  plotrc(plots_, "Sn__1   ", v1, v2, zero, kMissing, graphics);
  EXPECT_EQ(platform::kit_recording_text().find("nan"), std::string::npos);
  EXPECT_EQ(of_kind("circle").size(), 12u);  // two circles per cell
}

TEST_F(ResidualPlots, EachPlotTestsItsBitOfTheSelectionWord) {
  dataline.plot_device = 9;  // the default: variograms and the field plot
  bool graphics = true;
  const std::vector<double> y = test_field(3, 4), v1(4, 0.1), v2(3, 0.2);
  const std::vector<int64_t> counts = {1, 3, 2};
  plotrc(plots_, "Sn__1   ", v1, v2, y, kMissing, graphics);
  plothist(plots_, "RvE_1_A  ", counts, 3, -1.0, 1.0);
  EXPECT_TRUE(recorded("windowopenchild2").empty());
  plotvg(plots_, "Sn__1   ", "ramp", ramp(1, 3, 3, 5.0), graphics);
  plotres(plots_, "Sn__1   ", "residuals   ", y, 4, 3, kMissing, graphics);
  EXPECT_EQ(recorded("windowopenchild2").size(), 2u);
  dataline.plot_device = 6;  // histogram and rows/columns only
  plotvg(plots_, "Sn__1   ", "ramp", ramp(1, 3, 3, 5.0), graphics);
  plotres(plots_, "Sn__1   ", "residuals   ", y, 4, 3, kMissing, graphics);
  plothist(plots_, "RvE_1_A  ", counts, 3, -1.0, 1.0);
  plotrc(plots_, "Sn__1   ", v1, v2, y, kMissing, graphics);
  EXPECT_EQ(recorded("windowopenchild2").size(), 4u);
}

}  // namespace
}  // namespace ostrel
