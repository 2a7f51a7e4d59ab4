// Sample variograms of a grid and of scattered points.
//
// References: the grid surface against a brute-force pairing of every two
// cells written here from the lag ranges of the class table (not from the
// recurrence); the scattered-point classes against R's gstat::variogram
// with the same distance boundaries and each direction sector given as its
// centre and half-width (variogram_gstat.R); layouts and edge cases worked
// out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "diagnostics/variogram.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;

// Lag ranges of the classes: class k holds lags kFirstLag[k - 1] ..
// kFirstLag[k] - 1; lags from 164 on are class 21.
const int kFirstLag[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 14, 20, 28, 38, 50, 64, 80, 98, 118, 140, 164};

int class_of_lag(int d) {
  for (int k = 20; k >= 1; --k)
    if (d >= kFirstLag[k - 1]) return d >= 164 ? 21 : k;
  return 1;
}

TEST(Variogram, LagClassesFollowTheirRanges) {
  const std::vector<int32_t> c = variogram_lag_classes(400);
  for (int d = 0; d < 400; ++d) EXPECT_EQ(c[static_cast<std::size_t>(d)], class_of_lag(d)) << "lag " << d;
}

std::vector<double> field(int rows, int columns, double missing) {
  std::vector<double> y;
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= columns; ++j) y.push_back(std::sin(0.7 * i) + 0.4 * std::cos(1.3 * j) + 0.05 * i * j);
  y[3] = y[17] = y[40] = missing;
  return y;
}

// Every cell (i, j) with every cell (k, l) of an earlier or the same row:
// same-row pairs twice, the self-pairs left out.
struct Brute {
  std::map<std::pair<int, int>, double> sums;
  std::map<std::pair<int, int>, int64_t> counts;
};
Brute brute_force(const std::vector<double>& y, int rows, int columns, double missing, bool two_sided) {
  Brute b;
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= columns; ++j)
      for (int k = 1; k <= i; ++k)
        for (int l = 1; l <= columns; ++l) {
          const double p = y[static_cast<std::size_t>((i - 1) * columns + j - 1)];
          const double q = y[static_cast<std::size_t>((k - 1) * columns + l - 1)];
          if (p == missing || q == missing || (i == k && j == l)) continue;
          const int d = j - l;
          const int width = class_of_lag(std::abs(d));
          const int cc = two_sided ? (d > 0 ? width - 1 : d < 0 ? 1 - width : 0) : width;
          const std::pair<int, int> key{class_of_lag(i - k), cc};
          b.sums[key] += (p - q) * (p - q);
          b.counts[key] += 1;
        }
  return b;
}

TEST(Variogram, GridSurfaceEqualsBruteForcePairing) {
  const double missing = -1e-37, scale = 1.7;
  for (bool two_sided : {false, true}) {
    const std::vector<double> y = field(23, 17, missing);
    ChannelCapture res(11);
    GridVariogramArgs a;
    a.name = "field";
    a.y = y;
    a.rows = 23;
    a.columns = 17;
    a.scale = scale;
    a.missing = missing;
    a.two_sided = two_sided;
    const GridVariogram g = s2dsvg(a);
    ASSERT_TRUE(g.made);
    // 23 rows: class(23) = 12, shown 1..11; 17 columns: class(17) = 11, shown 1..10.
    EXPECT_EQ(g.row_classes, 11);
    EXPECT_EQ(g.lo, two_sided ? -9 : 1);
    EXPECT_EQ(g.hi, two_sided ? 9 : 10);
    const Brute b = brute_force(y, 23, 17, missing, two_sided);
    for (int r = 1; r <= g.row_classes; ++r)
      for (int c = g.lo; c <= g.hi; ++c) {
        const auto key = std::make_pair(r, c);
        const int64_t n = b.counts.count(key) ? b.counts.at(key) : 0;
        const std::size_t ri = static_cast<std::size_t>(r - 1), ci = static_cast<std::size_t>(c - g.lo);
        EXPECT_EQ(g.count[ri][ci], n) << r << "," << c;
        if (n > 0) {
          EXPECT_NEAR(g.gamma[ri][ci], b.sums.at(key) * 0.5 / (scale * scale) / n, 1e-12) << r << "," << c;
        }
      }
  }
}

std::vector<std::string> grid_lines(int rows, int columns, bool two_sided, const std::string& name) {
  std::vector<double> y;
  for (int i = 1; i <= rows; ++i)
    for (int j = 1; j <= columns; ++j) y.push_back(std::sin(1.1 * i * j) + 0.02 * i);
  ChannelCapture res(11);
  GridVariogramArgs a;
  a.name = name;
  a.y = y;
  a.rows = rows;
  a.columns = columns;
  a.two_sided = two_sided;
  s2dsvg(a);
  return res.lines();
}

TEST(Variogram, GridPrintLayoutOfATenByTenField) {
  // 10 x 10: eight row classes (lags 0..7) and eight column classes; the
  // zero displacement has no pairs and shows "*".
  const std::vector<std::string> one = grid_lines(10, 10, false, "row.col");
  ASSERT_GE(one.size(), 2u);
  EXPECT_EQ(one[0], " Abbreviated Variogram of row.col; rows relate to row.");
  EXPECT_EQ(one[1].substr(0, 6), " range");
  // Eight character rows (labels 0..7) of eight characters, the zero
  // displacement first; then the legend and eight rows of values.
  for (int r = 0; r < 8; ++r) {
    const std::string& l = one[static_cast<std::size_t>(2 + r)];
    EXPECT_EQ(l.substr(0, 8), " Lag" + std::string(r < 10 ? "  " : " ") + std::to_string(r) + " ") << l;
    EXPECT_EQ(l[16], ' ') << l;
    EXPECT_EQ(l.size(), 17u + 8 * 4) << l;
  }
  EXPECT_EQ(one[2][8], '*');
  EXPECT_EQ(one[2].substr(17, 4), "   0");
  EXPECT_EQ(one[10].substr(0, 17), " Legend: The char");
  EXPECT_EQ(one[12].substr(0, 26), " Variogram values (times  ");
  EXPECT_EQ(one.size(), 13u + 8);
  EXPECT_EQ(one.back().size(), 7u + 8 * 5);
  const std::vector<std::string> two = grid_lines(10, 10, true, "plain");
  EXPECT_EQ(two[0], " Abbreviated Variogram of plain;");
  // Two-sided: column classes -7..7, the zero displacement in the middle.
  EXPECT_EQ(two[2][8 + 7], '*');
  EXPECT_EQ(two[2][8 + 15], ' ');
  EXPECT_EQ(two.back().size(), 7u + 15 * 5);
}

TEST(Variogram, GridWithTooFewPairsPrintsNothing) {
  ChannelCapture res(11);
  const std::vector<double> y = {1, 2, 3, 4};
  GridVariogramArgs a;
  a.y = y;
  a.rows = 2;
  a.columns = 2;
  EXPECT_FALSE(s2dsvg(a).made);
  EXPECT_TRUE(res.lines().empty());
}

const std::vector<double> kX = {2.7725, 0.0052, 5.1061, 0.1405, 0.6469, 9.5485, 0.8650, 2.8998, 8.8070, 1.2322,
                                1.7511, 4.4075, 9.0718, 8.5104, 7.3399, 5.7369, 4.8177, 3.3061, 1.5766, 4.8013,
                                2.0371, 6.8037, 3.6379, 3.5035, 0.6199, 4.8302, 3.9914, 0.1621, 1.2508, 3.9815,
                                5.0492, 3.2768, 4.1178, 2.0241, 8.1267, 6.4203, 2.7687, 1.0356, 2.5600, 0.5786,
                                2.4746, 2.1501, 4.9367, 6.5345, 3.2903, 8.6389, 6.3779, 0.1378, 5.2916, 8.3436,
                                5.0286, 5.9776, 4.2560, 3.1220, 2.2193, 4.4343, 4.1252, 8.1570, 1.6266, 5.9698};
const std::vector<double> kY = {0.9431, 5.2665, 1.2186, 4.0588, 5.2592, 1.2796, 0.4014, 3.4894, 1.3452, 4.3381,
                                4.8023, 2.9788, 2.9834, 1.4316, 6.5723, 3.7501, 1.8933, 2.3264, 2.5481, 1.5421,
                                0.3561, 3.4741, 3.5569, 1.6515, 5.6961, 2.9337, 1.3398, 4.5423, 5.6930, 1.5785,
                                2.5583, 5.3523, 0.1007, 3.3345, 5.6741, 1.6752, 5.3580, 1.3512, 4.1090, 1.5615,
                                5.4964, 4.7402, 2.8633, 2.8620, 1.4457, 1.8479, 4.8396, 5.1828, 3.9427, 1.0015,
                                4.9441, 0.6297, 3.0643, 5.7545, 4.6872, 2.1194, 6.5213, 3.1402, 3.6679, 1.7165};
const std::vector<double> kZ = {0.2192, 2.7550,  -0.6185, 0.3826,  2.4498,  1.1072,  0.4860,  0.7486, 0.6788, 2.6219,
                                2.6512, -0.1220, 0.8592,  1.3358,  3.4022,  0.6838,  -0.7709, 0.7606, 1.2306, -0.3326,
                                0.9677, 1.6973,  0.2880,  -0.3124, 3.4206,  -0.4146, -0.9981, 1.7773, 2.2305, -1.0240,
                                0.4248, 0.9570,  -0.3290, 1.6278,  2.9218,  0.4630,  2.6350,  0.6955, 2.4886, 0.7142,
                                2.0467, 2.3807,  0.1824,  1.0473,  -0.7493, 1.5546,  1.7911,  1.1889, 0.9807, 1.7449,
                                0.9541, 0.6984,  0.2455,  0.5965,  2.1636,  -0.5873, 0.9151,  2.0489, 2.0831, 0.2592};

struct Sector {
  std::vector<double> gamma;
  std::vector<int64_t> count;
};
// gstat::variogram per direction class (135, 90, 45, 0 degrees) and
// distance class; -1 where a class is empty.
const Sector kGstat[] = {
    {{0.218686324, 0.40770106328125, 0.821999443125, 1.4870190887013, 2.4338167675, 2.15214071088608, 2.92041905818182,
      2.63740229375, 1.3425470465, 0.872277277291666, 0.5973833825, 1.02597348846154, 1.91083346},
     {20, 32, 56, 77, 84, 79, 88, 36, 40, 24, 10, 13, 3}},
    {{0.312866833461538, 0.306842067439025, 0.525314728529412, 0.915567811538462, 1.5316119646875, 1.79529070297619,
      1.6886620828125, 1.42407618083333, 0.3876378925, -1, -1, -1, -1},
     {13, 41, 51, 39, 48, 42, 32, 6, 2, 0, 0, 0, 0}},
    {{0.615042629545454, 0.366201929387755, 0.745315563272727, 1.06742796390909, 1.22896141022727, 2.18723982487805,
      2.41051657711538, 3.10127514021739, 2.58013554791667, 4.48558331333333, 2.84389795, 3.60933602, -1},
     {11, 49, 55, 55, 44, 41, 26, 23, 12, 3, 6, 2, 0}},
    {{0.290545225, 0.379444722894737, 0.593961701328125, 0.907089547391304, 1.15816389606742, 1.16731361556962,
      0.955905485986842, 0.491008684519231, 0.381465693, 0.647406105588235, 0.663179470217392, 0.65731363625,
      0.4619998625},
     {18, 38, 64, 69, 89, 79, 76, 52, 45, 34, 23, 16, 4}},
};

TEST(Variogram, ScatteredPointClassesEqualGstat) {
  std::vector<double> coords;
  for (std::size_t p = 0; p < kX.size(); ++p) {
    coords.push_back(kX[p]);
    coords.push_back(kY[p]);
  }
  ChannelCapture res(11);
  PointVariogramArgs a;
  a.section = 1;
  a.coords = coords;
  a.points = static_cast<int32_t>(kX.size());
  a.per_point = 2;
  a.values = kZ;
  const PointVariogram p = spatvg(a);
  ASSERT_EQ(p.directions, 4);
  for (int k = 0; k < 4; ++k)
    for (int e = 0; e < 13; ++e) {
      const std::size_t ki = static_cast<std::size_t>(k), ei = static_cast<std::size_t>(e);
      EXPECT_EQ(p.count[ki][ei], kGstat[k].count[ei]) << k << "," << e;
      EXPECT_NEAR(p.gamma[ki][ei], kGstat[k].gamma[ei], 1e-9) << k << "," << e;
    }
  const std::vector<std::string> lines = res.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], " Spatial variogram for section   1");
  EXPECT_EQ(lines[2].substr(0, 4), " 135");
  EXPECT_EQ(lines.back(), " Angles: 135  90  45  0");
  EXPECT_EQ(p.plot[0], "Residuals in Section  1");
}

struct PointRun {
  PointVariogram p;
  std::vector<std::string> lines;
};
PointRun run_points(const std::vector<double>& coords, const std::vector<double>& values, int per_point, int vgs = 0,
                    const std::string& name = "") {
  ChannelCapture res(11);
  PointVariogramArgs a;
  a.name = name;
  a.coords = coords;
  a.points = static_cast<int32_t>(values.size());
  a.per_point = per_point;
  a.values = values;
  a.vgs = vgs;
  PointRun r{spatvg(a), {}};
  r.lines = res.lines();
  return r;
}

TEST(Variogram, ScatteredPointEdgeCases) {
  // Direction classes by "!VGS".
  for (const auto& [vgs, d] : std::vector<std::pair<int, int>>{{0, 4}, {5, 4}, {6, 6}, {7, 6}, {9, 8}})
    EXPECT_EQ(run_points({0, 0, 1, 1}, {1, 2}, 2, vgs).p.directions, d) << "vgs " << vgs;
  {
    // Two points 10 apart on one axis: one pair in the twelfth class.
    const PointRun r = run_points({3, 13}, {1.0, 4.0}, 1, 0, "plot");
    EXPECT_EQ(r.p.directions, 1);
    EXPECT_EQ(r.p.count[0][11], 1);
    EXPECT_DOUBLE_EQ(r.p.gamma[0][11], 4.5);
    EXPECT_EQ(r.lines.back(), " Angles: 157  135  112  90  68  45  22  0");
    EXPECT_EQ(r.p.plot[0], "plot predictors");
  }
  {
    // Equal first coordinates: the 90-degree class, at the full range in
    // the last distance class; with 8 classes the angle labels run 154 .. 0.
    const PointRun r = run_points({2, 0, 2, 5}, {0.0, 1.0}, 2, 8);
    EXPECT_EQ(r.p.count[3][12], 1);
    EXPECT_EQ(r.lines[2].substr(0, 4), " 154");
    EXPECT_EQ(r.lines[16].substr(0, 4), "   0");
  }
  {
    // All points at one place: a notice, every pair in the first class.
    const PointRun r = run_points({1, 1, 1, 1, 1, 1}, {1.0, 2.0, 4.0}, 2);
    int64_t pairs = 0;
    for (const auto& row : r.p.count) pairs += row[0];
    EXPECT_EQ(pairs, 3);
    EXPECT_EQ(r.p.last_distance, 0.0);
    EXPECT_NE(r.lines[2].find("do not spread"), std::string::npos);
  }
}

}  // namespace
}  // namespace ostrel
