// Turning points of a table over one column.  Every expected point is
// worked by hand from the curve the rows were taken from:
//   y = 10 - (x - 2.3)^2 at x = 0..4: vertex (2.3, 10);
//   y = 10 - (x - 2.4)^2 at x = 1..3: vertex (2.4, 10);
//   y = 10 + 3x^2 - x^3 at x = 0..3: y' = 3x(2 - x), the maximum at (2, 14);
//   two bumps 9 - (x - 3)^2 (x = 1..5) and 7 - (x - 7)^2 / 2 (x = 5..9)
//   sharing the row (5, 5): vertices (3, 9) and (7, 7).
#include "predict/turning_points.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

std::vector<TurningRow> table(const std::vector<double>& x, const std::vector<double>& y, double e = 0.5) {
  std::vector<TurningRow> rows;
  for (std::size_t i = 0; i < x.size(); ++i) rows.push_back({y[i], e, x[i]});
  return rows;
}

std::vector<double> along(const std::vector<double>& x, double (*f)(double)) {
  std::vector<double> y;
  for (const double v : x) y.push_back(f(v));
  return y;
}

TEST(TurningPoints, PointsOfKnownCurves) {
  const struct {
    const char* what;
    std::vector<TurningRow> rows;
    std::vector<TurningPoint> expected;
  } cases[] = {
      {"quadratic, five-row window (cubic fit)",
       table({0, 1, 2, 3, 4}, along({0, 1, 2, 3, 4}, [](double x) { return 10 - (x - 2.3) * (x - 2.3); })),
       {{2.3, 10.0}}},
      {"quadratic, three rows ending the table",
       table({1, 2, 3}, along({1, 2, 3}, [](double x) { return 10 - (x - 2.4) * (x - 2.4); })),
       {{2.4, 10.0}}},
      {"cubic through four rows",
       table({0, 1, 2, 3}, along({0, 1, 2, 3}, [](double x) { return 10 + 3 * x * x - x * x * x; })),
       {{2.0, 14.0}}},
      {"two peaks found by the scan to the right",
       table({1, 2, 3, 4, 5, 6, 7, 8, 9}, {5, 8, 9, 8, 5, 6.5, 7, 6.5, 5}),
       {{3.0, 9.0}, {7.0, 7.0}}},
      {"rising into the last row: that row", table({1, 2, 3}, {1, 2, 3.5}), {{3.0, 3.5}}},
      {"values small against their errors: nothing", table({1, 2, 3}, {0.1, 0.3, 0.2}, 5.0), {}},
      {"a vertex below 0.2 x1 + 0.8 x2 in a window ending the table: rejected",
       table({1, 2, 3}, along({1, 2, 3}, [](double x) { return 10 - (x - 1.7) * (x - 1.7); })),
       {}},
  };
  for (const auto& c : cases) {
    const std::vector<TurningPoint> got = find_turning_points(c.rows);
    ASSERT_EQ(got.size(), c.expected.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      // The fits are exact for these curves: only rounding separates them.
      EXPECT_NEAR(got[i].x, c.expected[i].x, 1e-9) << c.what;
      EXPECT_NEAR(got[i].value, c.expected[i].value, 1e-9) << c.what;
    }
  }
}

TEST(TurningPoints, NoticeLayout) {
  EXPECT_EQ(turning_point_notice({2.3, 10.0}, "x"),
            " Notice: A turning point is at  2.3000 M; value is   10.0000 for x");
}

}  // namespace
}  // namespace ostrel
