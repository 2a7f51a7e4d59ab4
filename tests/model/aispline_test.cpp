// Design support of spline-type terms, the orthonormal polynomial
// recurrence and the bisquare basis.
#include "model/aispline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/channel_capture.h"
#include "shared/blocks/q7vxer.h"
#include "shared/messages.h"
#include "shared/workspace.h"

namespace ostrel {
namespace {

using Matrix = std::vector<std::vector<double>>;

// Dense Gaussian elimination with partial pivoting: solves a x = b.
std::vector<double> solve(Matrix a, std::vector<double> b) {
  const size_t n = b.size();
  for (size_t k = 0; k < n; ++k) {
    size_t piv = k;
    for (size_t i = k + 1; i < n; ++i)
      if (std::abs(a[i][k]) > std::abs(a[piv][k])) piv = i;
    std::swap(a[k], a[piv]);
    std::swap(b[k], b[piv]);
    for (size_t i = k + 1; i < n; ++i) {
      const double f = a[i][k] / a[k][k];
      for (size_t j = k; j < n; ++j) a[i][j] -= f * a[k][j];
      b[i] -= f * b[k];
    }
  }
  std::vector<double> x(n);
  for (size_t k = n; k-- > 0;) {
    double s = b[k];
    for (size_t j = k + 1; j < n; ++j) s -= a[k][j] * x[j];
    x[k] = s / a[k][k];
  }
  return x;
}

// Natural cubic spline through knots t (textbook construction: knot values
// g, interior second derivatives gamma from R gamma = Q'g, linear beyond
// the end knots).  Row of weights that maps the knot values to the value
// at x, and the roughness matrix K = Q R^-1 Q'.
struct NaturalSpline {
  std::vector<double> t;
  Matrix q, r;  // q: nk x (nk-2), r: (nk-2) x (nk-2)
  explicit NaturalSpline(std::vector<double> knots) : t(std::move(knots)) {
    const size_t nk = t.size(), m = nk - 2;
    q.assign(nk, std::vector<double>(m, 0.0));
    r.assign(m, std::vector<double>(m, 0.0));
    for (size_t j = 0; j < m; ++j) {
      const double h0 = t[j + 1] - t[j], h1 = t[j + 2] - t[j + 1];
      q[j][j] = 1 / h0;
      q[j + 1][j] = -1 / h0 - 1 / h1;
      q[j + 2][j] = 1 / h1;
      r[j][j] = (h0 + h1) / 3;
      if (j + 1 < m) r[j][j + 1] = r[j + 1][j] = h1 / 6;
    }
  }
  // Second derivatives at all knots for knot values g.
  std::vector<double> gamma(const std::vector<double>& g) const {
    const size_t nk = t.size(), m = nk - 2;
    std::vector<double> qg(m, 0.0);
    for (size_t j = 0; j < m; ++j)
      for (size_t i = 0; i < nk; ++i) qg[j] += q[i][j] * g[i];
    const auto gi = solve(r, qg);
    std::vector<double> all(nk, 0.0);
    for (size_t j = 0; j < m; ++j) all[j + 1] = gi[j];
    return all;
  }
  double value(const std::vector<double>& g, double x) const {
    const auto gm = gamma(g);
    const size_t nk = t.size();
    if (x <= t[0]) {
      const double h = t[1] - t[0];
      const double slope = (g[1] - g[0]) / h - h * (2 * gm[0] + gm[1]) / 6;
      return g[0] + (x - t[0]) * slope;
    }
    if (x >= t[nk - 1]) {
      const double h = t[nk - 1] - t[nk - 2];
      const double slope = (g[nk - 1] - g[nk - 2]) / h + h * (gm[nk - 2] + 2 * gm[nk - 1]) / 6;
      return g[nk - 1] + (x - t[nk - 1]) * slope;
    }
    size_t i = 0;
    while (x > t[i + 1]) ++i;
    const double h = t[i + 1] - t[i];
    const double a = (t[i + 1] - x) / h, b = (x - t[i]) / h;
    return a * g[i] + b * g[i + 1] + ((a * a * a - a) * gm[i] + (b * b * b - b) * gm[i + 1]) * h * h / 6;
  }
  std::vector<double> weights(double x) const {
    std::vector<double> w(t.size());
    for (size_t k = 0; k < t.size(); ++k) {
      std::vector<double> e(t.size(), 0.0);
      e[k] = 1.0;
      w[k] = value(e, x);
    }
    return w;
  }
  Matrix roughness() const {
    const size_t nk = t.size(), m = nk - 2;
    Matrix k(nk, std::vector<double>(nk, 0.0));
    for (size_t c = 0; c < nk; ++c) {
      std::vector<double> col(m);
      for (size_t j = 0; j < m; ++j) col[j] = q[c][j];
      const auto rc = solve(r, col);
      for (size_t i = 0; i < nk; ++i)
        for (size_t j = 0; j < m; ++j) k[i][c] += q[i][j] * rc[j];
    }
    return k;
  }
};

// Penalised fit: minimises |y - N theta|^2 + lambda theta'K theta over the
// knot values theta; returns the fitted curve at the points `at`.
std::vector<double> reference_fit(const NaturalSpline& s, const std::vector<double>& x, const std::vector<double>& y,
                                  double lambda, const std::vector<double>& at) {
  const size_t nk = s.t.size();
  Matrix a = s.roughness();
  for (auto& row : a)
    for (double& v : row) v *= lambda;
  std::vector<double> rhs(nk, 0.0);
  for (size_t i = 0; i < x.size(); ++i) {
    const auto w = s.weights(x[i]);
    for (size_t p = 0; p < nk; ++p) {
      rhs[p] += w[p] * y[i];
      for (size_t q = 0; q < nk; ++q) a[p][q] += w[p] * w[q];
    }
  }
  const auto theta = solve(a, rhs);
  std::vector<double> out;
  for (double v : at) out.push_back(s.value(theta, v));
  return out;
}

// Fixed linear trend plus random spline deviations with variance ratio
// 1/lambda, solved by the mixed-model equations; returns the fitted values
// at every design point.
std::vector<double> design_fit(const SplineCall& c, const std::vector<double>& y, double lambda) {
  const int32_t np = c.point_count, nz = c.column_count;
  const auto row = [&](int32_t p) {
    std::vector<double> r{1.0, c.area[p - 1]};
    for (int32_t j = 0; j < nz; ++j) r.push_back(c.area[np + (p - 1) * nz + j]);
    return r;
  };
  const size_t ne = 2 + nz;
  Matrix a(ne, std::vector<double>(ne, 0.0));
  std::vector<double> rhs(ne, 0.0);
  for (int32_t i = 0; i < c.n; ++i) {
    const auto r = row(c.point_numbers[i]);
    for (size_t p = 0; p < ne; ++p) {
      rhs[p] += r[p] * y[i];
      for (size_t q = 0; q < ne; ++q) a[p][q] += r[p] * r[q];
    }
  }
  for (size_t p = 2; p < ne; ++p) a[p][p] += lambda;
  const auto sol = solve(a, rhs);
  std::vector<double> out;
  for (int32_t p = 1; p <= np; ++p) {
    const auto r = row(p);
    double f = 0.0;
    for (size_t k = 0; k < ne; ++k) f += r[k] * sol[k];
    out.push_back(f);
  }
  return out;
}

// A call on records whose covariates are `xs` (table column i = xs[i]).
struct Term {
  Workspace ws;
  ColumnCode code{};
  ColumnCode cov{};
  ColumnCode second{};
  std::vector<int32_t> pn, dp;
  std::vector<double> area, table;
  SplineCall call;
  Term(int32_t kind, int32_t word4, const std::vector<double>& xs, size_t area_words = 20000) {
    ws.allocate(200);
    code = {0, kind, 0, 1, word4};
    pn.assign(xs.size(), -7);
    dp.assign(xs.size() + 100, 0);
    area.assign(area_words, 0.0);
    table = xs;
    call.n = static_cast<int32_t>(xs.size());
    call.field = 1;
    call.record_length = 1;
    call.point_numbers = pn;
    call.data_points = dp;
    call.area = area;
    call.term_code = &code;
    call.covariate_code = &cov;
    call.name = "spl(x)";
  }
  // Values placed in the workspace from word `at` on; returns that word.
  int64_t put(int64_t at, const std::vector<double>& v) {
    for (size_t j = 0; j < v.size(); ++j) ws.x(at + static_cast<int64_t>(j)) = v[j];
    return at;
  }
  void pvals(const std::vector<double>& v) {
    cov = {0, 1, static_cast<int32_t>(put(100, v)), 0, static_cast<int32_t>(v.size())};
  }
  void pairs(const std::vector<double>& xs, const std::vector<double>& ys) {
    pvals(xs);
    second = {0, 1, static_cast<int32_t>(put(170, ys)), 0, static_cast<int32_t>(ys.size())};
    call.second_code = &second;
  }
  void user_knots(const std::vector<double>& v) { code[2] = static_cast<int32_t>(put(150, v) - 1); }
  int32_t run() { return spline_from_table(ws, call, table); }
  std::vector<double> points() const { return std::vector<double>(area.begin(), area.begin() + call.point_count); }
};

// ---------------------------------------------------------------------------
// Smoothing-spline design against a natural cubic smoothing spline solved
// densely in the test, for every way of choosing the knots.
// Reference: NaturalSpline/reference_fit above, the textbook penalised
// least-squares form (Green & Silverman, (I + lambda K)-type equations with
// an interpolation matrix when the knots are not the data), written
// independently of the banded Z construction; the fitted curves must agree
// at every design point (data and extra points) to 1e-10.

struct SplCase {
  const char* label;
  std::vector<double> xs;
  std::vector<double> pvals;
  std::vector<double> user_knots;
  int32_t word4;
  int32_t max_knots;
  double scale;
  std::vector<double> knots;  // expected knots in covariate units (by hand)
  double knot_scale;          // scale of the coordinates (by hand)
  double data_scale = 0.0;    // data mapped onto the knots: x data_scale + data_shift
  double data_shift = 0.0;    // (by hand; 0 scale: the knot scale)
};

std::vector<double> irregular15() {
  return {3.1, 0.0, 14.0, 7.4, 1.2, 9.9, 5.5, 12.6, 2.0, 11.1, 6.3, 8.2, 13.3, 4.4, 10.5};
}

std::vector<double> twenty() {
  std::vector<double> v;
  for (int i = 0; i < 20; ++i) v.push_back(0.5 * i + 0.07 * (i % 3));
  return v;
}

TEST(SplineDesign, ReproducesTheSmoothingSplineFit) {
  const std::vector<double> eight{4.1, 0.5, 7.2, 2.0, 8.0, 1.3, 5.9, 3.7};
  const std::vector<SplCase> cases = {
      // nk = ndp = np: the knots are the data points; scale 9/(8 - 0.5) = 1.2.
      {"data-point knots", eight, {}, {}, 0, 50, 0.0, {0.5, 1.3, 2.0, 3.7, 4.1, 5.9, 7.2, 8.0}, 1.2},
      // Prediction values outside the data add extra points that the
      // natural spline extrapolates linearly.
      {"extra points", eight, {-1.5, 10.0}, {}, 0, 50, 0.0, {0.5, 1.3, 2.0, 3.7, 4.1, 5.9, 7.2, 8.0}, 1.2},
      // Six knots asked for: equally spaced over the data range 0..14.
      {"equal spaced", irregular15(), {}, {}, 6, 50, 1.0, {0.0, 2.8, 5.6, 8.4, 11.2, 14.0}, 1.0},
      // 4 knots of 20 data points 0.5i + 0.07 (i mod 3), i = 0..19: data points
      // 1, nint(20/3) = 7, nint(40/3) = 13 and 20, i.e. i = 0, 6, 12, 19.
      {"equal ranked", twenty(), {}, {}, 0, 4, 0.5, {0.0, 3.0, 6.0, 9.57}, 0.5},
      // User knots that cover the data are used as they are.
      {"user knots", irregular15(), {}, {0.0, 4.0, 9.0, 14.0}, 4, 50, 1.0, {0.0, 4.0, 9.0, 14.0}, 1.0},
      // Non-increasing user knots fall back to four equally spaced knots.
      {"bad user knots", irregular15(), {}, {0.0, 5.0, 3.0, 14.0}, 4, 50, 1.0, {0.0, 14.0 / 3, 28.0 / 3, 14.0}, 1.0},
      // User knots 20..40 miss the data 0..14: the data are mapped onto them,
      // x' = (x - 0) 20/14 + 20.
      {"rescaled onto user knots",
       irregular15(),
       {},
       {20.0, 25.0, 30.0, 40.0},
       4,
       50,
       1.0,
       {20.0, 25.0, 30.0, 40.0},
       1.0,
       20.0 / 14,
       20.0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    testing_support::ChannelCapture report(7), residual(11), screen(6);
    Term t(kSplineKindSpl, tc.word4, tc.xs);
    if (!tc.pvals.empty()) t.pvals(tc.pvals);
    if (!tc.user_knots.empty()) t.user_knots(tc.user_knots);
    t.call.max_knots = tc.max_knots;
    t.call.scale = tc.scale;
    ASSERT_EQ(t.run(), 0);
    ASSERT_EQ(t.call.column_count, static_cast<int32_t>(tc.knots.size()) - 2);
    EXPECT_EQ(t.code[4], t.call.point_count);

    std::vector<double> y;
    for (double x : tc.xs) y.push_back(std::sin(0.7 * x) + 0.1 * x);
    std::vector<double> xs_scaled, knots_scaled, at;
    const double ds = tc.data_scale > 0.0 ? tc.data_scale : tc.knot_scale;
    for (double x : tc.xs) xs_scaled.push_back(x * ds + tc.data_shift);
    for (double k : tc.knots) knots_scaled.push_back(k * tc.knot_scale);
    for (double p : t.points()) at.push_back(p * ds + tc.data_shift);
    const double lambda = 0.3;
    const auto ref = reference_fit(NaturalSpline(knots_scaled), xs_scaled, y, lambda, at);
    const auto got = design_fit(t.call, y, lambda);
    ASSERT_EQ(got.size(), ref.size());
    for (size_t p = 0; p < ref.size(); ++p) EXPECT_NEAR(got[p], ref[p], 1e-10) << "point " << p + 1;
    if (std::string(tc.label) == "bad user knots") {
      EXPECT_EQ(t.code[2], 0);
      const auto lines = report.lines();
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines[0], " Creating spline term spl(x)");
      EXPECT_EQ(lines[1].rfind(" Ignore Invalid User Knot Points ", 0), 0u);
    }
    if (tc.data_scale > 0.0) {
      const auto lines = report.lines();
      ASSERT_EQ(lines.size(), 4u);
      EXPECT_EQ(lines[1], " Warning: User specified spline points [    20.000    40.000]");
      EXPECT_EQ(lines[3], "          They have been rescaled by     0.700");  // s/s' = 14/20
    }
  }
}

// Every record maps to the design point holding its value; extra points
// from prediction values sit in their sorted place.
TEST(SplineDesign, PointsAndRecordMap) {
  struct Case {
    const char* label;
    int32_t kind;
    std::vector<double> xs;
    std::vector<double> pvals;
    std::vector<double> points;  // expected design points (by hand)
    std::vector<int32_t> numbers;
  };
  const double m = -1e-37;
  const std::vector<Case> cases = {
      // Repeated integers merge, distinct integers never do.
      {"integers", kSplineKindDev, {2, 5, 1, 2, 3}, {}, {1, 2, 3, 5}, {2, 4, 1, 2, 3}},
      // Missing covariates get no point.
      {"missing", kSplineKindDev, {2, m, 1, 2}, {}, {1, 2}, {2, 0, 1, 2}},
      // A prediction value below the data comes first, one above comes last;
      // with prediction values left no fill grid is laid.
      {"prediction values", kSplineKindPol, {3, 1, 2}, {-4, 9}, {-4, 1, 2, 3, 9}, {4, 2, 3}},
      // The fill grid (21 points over 1..5: spacing 0.2) fills the gap 1..5.
      {"fill grid",
       kSplineKindPol,
       {1, 5},
       {},
       {1, 1.2, 1.4, 1.6, 1.8, 2, 2.2, 2.4, 2.6, 2.8, 3, 3.2, 3.4, 3.6, 3.8, 4, 4.2, 4.4, 4.6, 4.8, 5},
       {1, 21}},
      // One distinct value: a single point of value 0.
      {"one value", kSplineKindSpl, {4, 4, m, 4}, {}, {0}, {1, 1, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing_support::ChannelCapture residual(11);
    Term t(c.kind, 1, c.xs);
    if (!c.pvals.empty()) t.pvals(c.pvals);
    ASSERT_EQ(t.run(), 0);
    const auto pts = t.points();
    ASSERT_EQ(pts.size(), c.points.size());
    for (size_t p = 0; p < pts.size(); ++p) EXPECT_NEAR(pts[p], c.points[p], 1e-12) << p;
    EXPECT_EQ(std::vector<int32_t>(t.pn.begin(), t.pn.end()), c.numbers);
  }
}

// Two-coordinate dev( terms: records that share both coordinates share a
// point; prediction pairs add extra points, as a full grid of the x and y
// values or, with 31 or more of each in equal numbers, as pairs.  Expected
// points worked out by hand in (y, then x) order.
TEST(SplineDesign, TwoCoordinatePoints) {
  const std::vector<double> recs{1, 1, 2, 1, 1, 2, 1, 1};  // (x, y) of four records
  std::vector<double> many;
  for (int j = 1; j <= 31; ++j) many.push_back(10 + j);
  struct Case {
    const char* label;
    std::vector<double> px, py;
    int32_t state;
    int32_t np;
    std::vector<int32_t> numbers;
    int32_t state_after;
  };
  const std::vector<Case> cases = {
      {"no prediction pairs", {}, {}, 0, 3, {1, 2, 3, 1}, 0},
      // Grid (1.5,1) (2,1) (1.5,3) (2,3): (2,1) is a data point; the points
      // are (1,1) (1.5,1) (2,1) (1,2) (1.5,3) (2,3).
      {"grid", {1.5, 2}, {1, 3}, 0, 6, {1, 3, 4, 1}, 0},
      {"paired", many, many, 0, 34, {1, 2, 3, 1}, 1},
      {"ignored", {1.5, 2}, {1, 3}, -1, 3, {1, 2, 3, 1}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing_support::ChannelCapture report(7), residual(11);
    Term t(kSplineKindDev, 2, recs);
    t.call.n = 4;
    t.call.point_width = 2;
    t.call.kriging_state = c.state;
    if (!c.px.empty()) t.pairs(c.px, c.py);
    ASSERT_EQ(t.run(), 0);
    EXPECT_EQ(t.call.point_count, c.np);
    EXPECT_EQ(t.code[4], c.np);
    EXPECT_EQ(std::vector<int32_t>(t.pn.begin(), t.pn.begin() + 4), c.numbers);
    EXPECT_EQ(t.call.kriging_state, c.state_after);
    if (c.label == std::string("grid")) {
      const std::vector<double> want{1, 1, 1.5, 1, 2, 1, 1, 2, 1.5, 3, 2, 3};
      EXPECT_EQ(std::vector<double>(t.area.begin(), t.area.begin() + 12), want);
    }
    if (c.state == -1) {
      const auto lines = report.lines();
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines[1], " Notice: Although !PVALS was set, !GKRIGE was not set and this is not a");
    }
  }
}

TEST(SplineDesign, MergeNoticeAndFailures) {
  {
    // Values 1.0 and 1.0004 lie within the window of resolution 1000 over
    // the range 1..2 (half-width 0.0005) and merge into their mean.
    testing_support::ChannelCapture residual(11);
    Term t(kSplineKindDev, 0, {1.0, 1.0004, 2.0});
    t.call.resolution[4] = 1000.0;
    ASSERT_EQ(t.run(), 0);
    EXPECT_EQ(t.call.point_count, 2);
    EXPECT_NEAR(t.area[0], 1.0002, 1e-15);
    const auto lines = residual.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], " Notice: Ostrel will have merged any design points closer than    0.001000");
    EXPECT_EQ(lines[1], "         Use !POLPOINTS 100000 on the data file line to increase the resolution.");
  }
  {
    Term t(kSplineKindSpl, 0, {-1e-37, -1e-37});
    EXPECT_EQ(t.run(), 1);  // every record missing
  }
  {
    // The knot area of 30 points and 30 knots does not fit 300 words.
    testing_support::ChannelCapture report(7), residual(11);
    std::vector<double> xs;
    for (int i = 0; i < 30; ++i) xs.push_back(i);
    Term t(kSplineKindSpl, 0, xs, 300);
    EXPECT_EQ(t.run(), 1);
    const auto lines = report.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], " Error: Memory overflow calculating design matrix for spline");
  }
}

// The space check counts the scratch of the Q'Q inverse: an area of exactly
// the knot words without that scratch is refused, one with it is used and
// nothing past it is written.
TEST(SplineDesign, SpaceCheckCountsInverseScratch) {
  std::vector<double> xs;
  for (int i = 0; i < 12; ++i) xs.push_back(i * i * 0.1);
  const int64_t np = 12, nk = 12;
  // Knot words by hand: U = np (knots are the points), + nk(nk-2) + packed
  // (nk-1)(nk-2)/2 + five vectors of nk-1; scratch 2(nk-2) - 1 = 19 and
  // (nk-2)^2/4 = 25 words, the larger.
  const int64_t e = np + nk * (nk - 2) + (nk - 1) * (nk - 2) / 2 + 5 * (nk - 1);
  EXPECT_EQ(spline_area_words(np, nk), e + 25);
  {
    testing_support::ChannelCapture report(7), residual(11);
    Term t(kSplineKindSpl, 0, xs, static_cast<size_t>(e));
    t.call.grid_points = 2;  // no fill points: np = 12
    EXPECT_EQ(t.run(), 1);
  }
  {
    testing_support::ChannelCapture report(7), residual(11);
    Term t(kSplineKindSpl, 0, xs, static_cast<size_t>(e + 25 + 10));
    t.call.area = std::span<double>(t.area.data(), static_cast<size_t>(e + 25));
    for (size_t k = static_cast<size_t>(e + 25); k < t.area.size(); ++k) t.area[k] = 777.0;
    t.call.grid_points = 2;
    ASSERT_EQ(t.run(), 0);
    EXPECT_EQ(t.call.point_count, 12);
    for (size_t k = static_cast<size_t>(e + 25); k < t.area.size(); ++k) EXPECT_EQ(t.area[k], 777.0);
  }
}

// ---------------------------------------------------------------------------
// Orthogonal polynomials.  Reference: R 4.x,
//   x <- c(1, 2, 4, 7, 11, 12.5); options(digits=17); unclass(poly(x, 4))
// (columns 1..4 below, rows the six points).
const double kRPoly[6][4] = {{-0.494151845601762341, 0.476450698950867779, -0.40410371035170406, 0.32836071203181488},
                             {-0.400027684534760064, 0.124322815000790635, 0.21496320048447093, -0.41822002818654053},
                             {-0.211779362400755289, -0.379730541939552579, 0.52720465960539287, -0.16224049290650872},
                             {0.070593120800251749, -0.635304549950540531, -0.23685331826624675, 0.51880091399575701},
                             {0.447089765068261147, -0.041791976152740135, -0.52564486148255507, -0.57279915311902208},
                             {0.588276006668764673, 0.456053554091175040, 0.42443403001064189, 0.30609804818449959}};
const std::vector<double> kPolyX{1, 2, 4, 7, 11, 12.5};

TEST(Gorpol, MatchesROrthonormalPolynomials) {
  const int32_t n = 6;
  std::vector<double> p(n), q(n + 2), r(n);
  int32_t ifail = -1;
  gorpol(0, kPolyX.data(), p.data(), q.data(), n, r.data(), ifail);
  ASSERT_EQ(ifail, 0);
  for (int32_t k = 1; k <= 4; ++k) {
    gorpol(k, kPolyX.data(), p.data(), q.data(), n, r.data(), ifail);
    ASSERT_EQ(ifail, 0);
    const double sign = p[0] * kRPoly[0][k - 1] > 0 ? 1.0 : -1.0;
    for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(p[i], sign * kRPoly[i][k - 1], 1e-12) << k << " " << i;
    EXPECT_EQ(q[n], k);
  }
}

TEST(Gorpol, Failures) {
  struct Case {
    const char* label;
    std::vector<double> x;
    std::vector<int32_t> calls;  // degrees in call order; the last one fails
    int32_t ifail;
  };
  const std::vector<Case> cases = {
      {"repeated point", {1, 2, 2, 5}, {0}, 2},
      {"degree n on n points", {1, 2, 4}, {0, 1, 2, 3}, 3},
      {"skipped degree", {1, 2, 4, 8}, {0, 1, 3}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const int32_t n = static_cast<int32_t>(c.x.size());
    std::vector<double> p(n), q(n + 2), r(n);
    int32_t ifail = -1;
    for (size_t j = 0; j < c.calls.size(); ++j) {
      gorpol(c.calls[j], c.x.data(), p.data(), q.data(), n, r.data(), ifail);
      if (j + 1 < c.calls.size()) {
        ASSERT_EQ(ifail, 0);
      }
    }
    EXPECT_EQ(ifail, c.ifail);
  }
}

// pol( columns over the design points: the constant, then R's poly columns
// each divided by the magnitude of its first value; with a negative degree
// the constant is dropped.  Columns are mutually orthogonal over the points.
TEST(PolynomialDesign, PolColumnsEqualRPolyUpToScale) {
  for (int32_t degree : {3, -3}) {
    SCOPED_TRACE(degree);
    Term t(kSplineKindPol, degree, {12.5, 1, 7, 2, 11, 4});
    t.call.grid_points = 2;  // a grid as wide as the data: no extra points
    ASSERT_EQ(t.run(), 0);
    ASSERT_EQ(t.call.point_count, 6);
    const int32_t shift = degree < 0 ? 1 : 0;
    ASSERT_EQ(t.call.column_count, 4 - shift);
    const auto col = [&](int32_t j, int32_t p) { return t.area[6 + (j - 1) * 6 + p]; };
    if (shift == 0) {
      for (int32_t p = 0; p < 6; ++p) EXPECT_EQ(col(1, p), 1.0);
    }
    for (int32_t deg = 1; deg <= 3; ++deg) {
      const int32_t j = deg + 1 - shift;
      const double first = std::abs(kRPoly[0][deg - 1]);
      const double sign = col(j, 0) * kRPoly[0][deg - 1] > 0 ? 1.0 : -1.0;
      for (int32_t p = 0; p < 6; ++p)
        EXPECT_NEAR(col(j, p), sign * kRPoly[p][deg - 1] / first, 1e-12) << deg << " " << p;
    }
    for (int32_t a = 1; a <= t.call.column_count; ++a)
      for (int32_t b = a + 1; b <= t.call.column_count; ++b) {
        double dot = 0.0;
        for (int32_t p = 0; p < 6; ++p) dot += col(a, p) * col(b, p);
        EXPECT_NEAR(dot, 0.0, 1e-12);
      }
  }
}

// leg( columns: Legendre polynomials of u = 2(x - x1)/(xn - x1) - 1 times
// sqrt(j + 1/2).  Reference: the closed forms P0 = 1, P1 = u,
// P2 = (3u^2 - 1)/2, P3 = (5u^3 - 3u)/2; the factor is taken in single
// precision, hence the 1e-7 relative tolerance.
TEST(PolynomialDesign, LegColumnsEqualClosedForms) {
  const auto legendre = [](int j, double u) {
    switch (j) {
      case 0: return 1.0;
      case 1: return u;
      case 2: return (3 * u * u - 1) / 2;
      default: return (5 * u * u * u - 3 * u) / 2;
    }
  };
  const std::vector<double> xs{4, 0, 1, 3};  // u = -1, -0.5, 0.5, 1 in point order
  for (int32_t degree : {3, -3}) {
    SCOPED_TRACE(degree);
    Term t(kSplineKindLeg, degree, xs);
    t.call.grid_points = 2;
    ASSERT_EQ(t.run(), 0);
    ASSERT_EQ(t.call.point_count, 4);
    const int32_t s = degree < 0 ? 1 : 0;
    ASSERT_EQ(t.call.column_count, 4 - s);
    const double u[4] = {-1, -0.5, 0.5, 1};
    for (int32_t j = s; j <= 3; ++j)
      for (int32_t p = 0; p < 4; ++p) {
        const double want = legendre(j, u[p]) * std::sqrt(j + 0.5);
        EXPECT_NEAR(t.area[4 + (j - s) * 4 + p], want, 1e-7 * (1 + std::abs(want))) << j << " " << p;
      }
  }
}

// ---------------------------------------------------------------------------
// Bisquare basis.

// Summary of two positions: X at position 1, Y at position 2.
std::vector<double> summary(double xmin, double xmean, double xmax, double ymin, double ymean, double ymax) {
  return {xmin, xmean, xmax, 0.0, ymin, ymean, ymax, 0.0};
}

TEST(Bisquare, GridDivisorFromTheArgument) {
  // X and Y both span 0..10, so the spacing is 20 / D.
  struct Case {
    int32_t g;
    double spacing;  // by hand: D = 15 below 5, else g scaled down below 100
  };
  const Case cases[] = {{0, 20.0 / 15}, {3, 20.0 / 15}, {20, 1.0}, {250, 0.8}, {1000, 0.2}};
  const auto sm = summary(0, 5, 10, 0, 5, 10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.g);
    testing_support::ChannelCapture residual(11);
    int32_t count = -1;
    bisqucom_t grid;
    ASSERT_TRUE(bisquare(count, ColumnCode{0, -31, c.g, 0, 2}, sm, grid).ok());
    EXPECT_DOUBLE_EQ(grid.spacing, c.spacing);
    EXPECT_EQ(count, grid.total);
  }
}

// The 0..10 square with g = 0: A = 4/3; x: k = nint(-5/A - 2) = -6,
// x0 = 5 - 8 = -3, moved to -5/3 since 0 - A > -3 + A; nx = int(11.67/A + 2)
// = 10, cut to 9 because x0 + 9A > 10 (likewise y).  Phase 8 - 8/2 = 4:
// level-2 centres at i = 2, 5, 8, the level-3 centre at i = 5.  Counts
// 81 + 9 + 1 = 91.  At the centre (x0 + 5A, y0 + 5A) = (5, 5) (all by hand):
// level 1: 1 at (5,5), (1 - 1/2.25)^2 = 25/81 at the four neighbours at A,
// (1 - 2/2.25)^2 = 1/81 at the four diagonals; level 2 (R = 4.5A): 1 at
// (5,5), 25/81 at distance 3A, 1/81 at the diagonals (3A, 3A); level 3: 1.
TEST(Bisquare, GridAndBasisAtACentre) {
  testing_support::ChannelCapture residual(11);
  int32_t count = 0;
  bisqucom_t grid;
  ASSERT_TRUE(bisquare(count, ColumnCode{0, -31, 0, 0, 2}, summary(0, 5, 10, 0, 5, 10), grid).ok());
  EXPECT_EQ(grid.nx, 9);
  EXPECT_EQ(grid.ny, 9);
  EXPECT_NEAR(grid.x0, -5.0 / 3, 1e-14);
  EXPECT_EQ(count, 91);
  std::vector<double> b(91, -1.0);
  bisqubasisfun(grid, 5.0, 5.0, b);
  std::vector<double> want(91, 0.0);
  const auto l1 = [](int i, int j) { return (i - 1) * 9 + j - 1; };
  want[l1(5, 5)] = 1;
  for (auto [i, j] : {std::pair{4, 5}, {6, 5}, {5, 4}, {5, 6}}) want[l1(i, j)] = 25.0 / 81;
  for (auto [i, j] : {std::pair{4, 4}, {6, 6}, {4, 6}, {6, 4}}) want[l1(i, j)] = 1.0 / 81;
  const auto l2 = [](int i3, int j3) { return 81 + (i3 - 1) * 3 + j3 - 1; };  // 3x3 level-2 grid
  want[l2(2, 2)] = 1;
  for (auto [i, j] : {std::pair{1, 2}, {3, 2}, {2, 1}, {2, 3}}) want[l2(i, j)] = 25.0 / 81;
  for (auto [i, j] : {std::pair{1, 1}, {3, 3}, {1, 3}, {3, 1}}) want[l2(i, j)] = 1.0 / 81;
  want[90] = 1;
  for (size_t k = 0; k < 91; ++k) EXPECT_NEAR(b[k], want[k], 1e-14) << k;
  // Beyond 13.5 A (18) of every centre nothing is left.
  bisqubasisfun(grid, 60.0, 60.0, b);
  for (double v : b) EXPECT_EQ(v, 0.0);
}

// A term whose grid cannot be laid out gets no columns and fails with its
// reason as the failure text.  The coordinates must be positions of the
// summary (two here): a Y written as a number beyond the record, or an X
// that is no data field (word 3 + 1 below 1, a term on the trait index),
// would otherwise be read from outside the summary.
TEST(Bisquare, ErrorsLeaveNoColumns) {
  struct Case {
    const char* label;
    ColumnCode code;
    std::vector<double> sm;
    const char* text;
  };
  const char* const need = "Need X and Y coords for BISQUARE function";
  const std::vector<Case> cases = {
      {"no Y", ColumnCode{0, -31, 0, 0, 0}, summary(0, 5, 10, 0, 5, 10), need},
      {"Y beyond the record", ColumnCode{0, -31, 0, 0, 3}, summary(0, 5, 10, 0, 5, 10), need},
      {"X no data field", ColumnCode{0, -31, 0, -2, 2}, summary(0, 5, 10, 0, 5, 10), need},
      {"zero range", ColumnCode{0, -31, 0, 0, 2}, summary(3, 3, 3, 7, 7, 7),
       "Zero coordinate range for BISQUARE function"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    q7vxer.reset();
    bisqucom_t grid;
    int32_t count = -1;
    const Status laid = bisquare(count, c.code, c.sm, grid);
    EXPECT_TRUE(laid.failed());
    EXPECT_EQ(count, 0);
    EXPECT_GE(q7verrlev(3), 1);
    EXPECT_EQ(laid.text(), c.text);
  }
}

}  // namespace
}  // namespace ostrel
