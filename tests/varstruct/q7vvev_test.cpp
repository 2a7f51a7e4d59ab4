// Symmetric eigen decomposition.
//
// Reference figures: matrices worked by hand (the working is beside each),
// matrices built as Q diag(lambda) Q' from a known orthogonal Q (their
// eigenvalues are lambda by construction), and a 6 x 6 matrix decomposed by
// numpy (the command is beside it).  Vectors are checked through their
// defining properties, A v = lambda v and V'V = I, to 1e-12 of the scale,
// since vectors of repeated eigenvalues are any orthonormal basis of their
// space.
#include "varstruct/q7vvev.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/channel_capture.h"
#include "support/fatal_stop.h"

namespace ostrel {
namespace {

constexpr double kGuard = -777.25;
constexpr int kGuardCells = 3;

// A lower triangle given by rows: rows[i-1][j-1] = (i, j), j <= i.
using Rows = std::vector<std::vector<double>>;

// Square matrix, 0-based row-major, used for the reference arithmetic.
struct Full {
  int n;
  std::vector<double> v;
  explicit Full(int order) : n(order), v(static_cast<std::size_t>(order) * order, 0.0) {}
  double& operator()(int i, int j) { return v[static_cast<std::size_t>(i - 1) * n + (j - 1)]; }
  double operator()(int i, int j) const { return v[static_cast<std::size_t>(i - 1) * n + (j - 1)]; }
};

Full symmetric(const Rows& rows) {
  Full f(static_cast<int>(rows.size()));
  for (int i = 1; i <= f.n; ++i)
    for (int j = 1; j <= i; ++j) f(i, j) = f(j, i) = rows[i - 1][j - 1];
  return f;
}

// Q diag(lambda) Q' with Q = I - 2 w w' / (w'w), w = (1, 2, ..., n).
Full from_spectrum(const std::vector<double>& lambda) {
  const int n = static_cast<int>(lambda.size());
  double ww = 0.0;
  for (int i = 1; i <= n; ++i) ww += i * i;
  Full q(n), a(n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) q(i, j) = (i == j ? 1.0 : 0.0) - 2.0 * i * j / ww;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      for (int k = 1; k <= n; ++k) a(i, j) += q(i, k) * lambda[static_cast<std::size_t>(k - 1)] * q(j, k);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j < i; ++j) a(j, i) = a(i, j);  // exactly symmetric
  return a;
}

// Q diag(lambda) Q' with Q a pseudo-random orthogonal matrix: entries of a
// fixed linear congruential sequence from `seed`, columns made orthonormal
// by Gram-Schmidt (two passes, so Q is orthogonal to rounding).
Full rotated(const std::vector<double>& lambda, uint64_t seed) {
  const int n = static_cast<int>(lambda.size());
  Full q(n), a(n);
  uint64_t x = seed;
  for (double& v : q.v) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    v = static_cast<double>(x >> 11) / 9007199254740992.0 * 2 - 1;
  }
  for (int j = 1; j <= n; ++j) {
    for (int pass = 0; pass < 2; ++pass)
      for (int k = 1; k < j; ++k) {
        double dot = 0.0;
        for (int i = 1; i <= n; ++i) dot += q(i, j) * q(i, k);
        for (int i = 1; i <= n; ++i) q(i, j) -= dot * q(i, k);
      }
    double length = 0.0;
    for (int i = 1; i <= n; ++i) length += q(i, j) * q(i, j);
    for (int i = 1; i <= n; ++i) q(i, j) /= std::sqrt(length);
  }
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) {
      for (int k = 1; k <= n; ++k) a(i, j) += q(i, k) * lambda[static_cast<std::size_t>(k - 1)] * q(j, k);
      a(j, i) = a(i, j);
    }
  return a;
}

// One call of q7vvev on arrays with guard cells after every array and
// marked cells in the strict upper triangle and in the rows below n.
struct EigenRun {
  int n, ld, m;
  Full input;
  std::vector<double> a, values, loadings, d, e, w1, w2;
  int32_t status = -5;

  EigenRun(const Full& matrix, int32_t m_in, int extra_rows = 0)
      : n(matrix.n), ld(matrix.n + extra_rows), m(m_in), input(matrix) {
    const int wanted = std::abs(m);
    a.assign(static_cast<std::size_t>(ld) * n + 1 + kGuardCells, kGuard);
    for (int j = 1; j <= n; ++j)
      for (int i = j; i <= n; ++i) a[idx(i, j)] = matrix(i, j);
    values.assign(n + 1 + kGuardCells, kGuard);
    loadings.assign(static_cast<std::size_t>(ld) * wanted + 1 + kGuardCells, kGuard);
    for (auto* v : {&d, &e, &w1, &w2}) v->assign(n + 1 + kGuardCells, kGuard);
    EigenArrays x{a, values, loadings, d, e, w1, w2};
    status = q7vvev(n, ld, m, x);
    check_untouched();
  }

  std::size_t idx(int i, int j) const { return static_cast<std::size_t>(j - 1) * ld + i; }
  double vec(int i, int j) const { return a[idx(i, j)]; }
  double load(int i, int j) const { return loadings[idx(i, j)]; }

  void check_untouched() const {
    const int wanted = std::abs(m);
    for (int k = 1; k <= kGuardCells; ++k) {
      EXPECT_EQ(a[a.size() - k], kGuard);
      EXPECT_EQ(values[values.size() - k], kGuard);
      EXPECT_EQ(loadings[loadings.size() - k], kGuard);
      EXPECT_EQ(d[d.size() - k], kGuard);
      EXPECT_EQ(e[e.size() - k], kGuard);
    }
    // Columns without a vector: the upper triangle and the padding rows
    // are not written, the diagonal is the input diagonal again.
    for (int j = wanted + 1; j <= n; ++j) {
      for (int i = 1; i < j; ++i) EXPECT_EQ(a[idx(i, j)], kGuard) << i << "," << j;
      for (int i = n + 1; i <= ld; ++i) EXPECT_EQ(a[idx(i, j)], kGuard);
      EXPECT_EQ(a[idx(j, j)], input(j, j));
    }
  }

  // The eigenvalues, A v = lambda v, V'V = I, the loadings and the
  // orientation of the vectors.
  void check_decomposition(const std::vector<double>& expected_values) const {
    ASSERT_EQ(status, 0);
    double scale = 0.0;
    for (double v : expected_values) scale = std::max(scale, std::fabs(v));
    scale = std::max(scale, 1e-300);
    for (int j = 1; j <= n; ++j) EXPECT_NEAR(values[j], expected_values[j - 1], 1e-12 * scale) << "value " << j;
    const int wanted = std::abs(m);
    for (int j = 1; j <= wanted; ++j) {
      for (int i = 1; i <= n; ++i) {
        double av = 0.0;
        for (int k = 1; k <= n; ++k) av += input(i, k) * vec(k, j);
        EXPECT_NEAR(av, values[j] * vec(i, j), 1e-12 * scale) << "A v = lambda v, row " << i << " vector " << j;
        EXPECT_EQ(load(i, j), vec(i, j) * std::sqrt(std::fabs(values[j])));
      }
      for (int k = 1; k <= j; ++k) {
        double dot = 0.0;
        for (int i = 1; i <= n; ++i) dot += vec(i, j) * vec(i, k);
        EXPECT_NEAR(dot, j == k ? 1.0 : 0.0, 1e-12) << "V'V at " << j << "," << k;
      }
      // More than half of the components are >= 0 wherever a sign of the
      // vector allows it.
      int plus = 0, minus = 0;
      for (int i = 1; i <= n; ++i) {
        plus += vec(i, j) >= 0.0;
        minus += -vec(i, j) >= 0.0;
      }
      if (std::max(plus, minus) > n / 2) {
        EXPECT_GT(plus, n / 2) << "orientation of vector " << j;
      }
    }
  }
};

TEST(Q7vvev, SmallMatricesWorkedByHand) {
  struct Case {
    const char* what;
    Rows rows;
    std::vector<double> values;  // descending
  };
  const Case cases[] = {
      // det [[2-x, 1], [1, 2-x]] = (2-x)^2 - 1: x = 3, 1.
      {"2x2", {{2}, {1, 2}}, {3, 1}},
      {"2x2 diagonal", {{4}, {0, 1}}, {4, 1}},
      // A diagonal matrix needs no reflection at all.
      {"3x3 diagonal", {{1}, {0, 3}, {0, 0, 2}}, {3, 2, 1}},
      // First row uncorrelated with the others: 1, and the block
      // [[2, 1], [1, 2]] with 3 and 1.
      {"first row apart", {{1}, {0, 2}, {0, 1, 2}}, {3, 1, 1}},
      // a(2,1) = 0 while a(3,1) is not: rows 1 and 3 form [[2, 1], [1, 2]]
      // (3 and 1), row 2 alone gives 3.
      {"zero leading element", {{2}, {0, 3}, {1, 0, 2}}, {3, 3, 1}},
      // Tridiagonal [[2,-1,0],[-1,2,-1],[0,-1,2]]: 2 - 2 cos(k pi / 4), k = 3, 2, 1.
      {"second difference", {{2}, {-1, 2}, {0, -1, 2}}, {2 + std::sqrt(2.0), 2, 2 - std::sqrt(2.0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Full a = symmetric(c.rows);
    EigenRun(a, a.n).check_decomposition(c.values);
    EigenRun(a, a.n, 2).check_decomposition(c.values);  // leading dimension above the order
  }
}

TEST(Q7vvev, VectorsOfDistinctEigenvaluesAreTheKnownOnes) {
  // diag(1, 3, 2): values 3, 2, 1 with the unit vectors e2, e3, e1 (either
  // sign has more than one component >= 0).
  const EigenRun diagonal(symmetric({{1}, {0, 3}, {0, 0, 2}}), 3);
  const double want[3][3] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(std::fabs(diagonal.vec(i, j)), want[j - 1][i - 1], 1e-15);
  // [[2, 1], [1, 2]]: value 3 has (1, 1)/sqrt 2, both components >= 0;
  // value 1 has (1, -1)/sqrt 2 up to its sign.
  const EigenRun two(symmetric({{2}, {1, 2}}), 2);
  const double r = 1 / std::sqrt(2.0);
  EXPECT_NEAR(two.vec(1, 1), r, 1e-15);
  EXPECT_NEAR(two.vec(2, 1), r, 1e-15);
  EXPECT_NEAR(std::fabs(two.vec(1, 2)), r, 1e-15);
  EXPECT_NEAR(two.vec(1, 2), -two.vec(2, 2), 1e-15);
  EXPECT_NEAR(two.load(1, 1), r * std::sqrt(3.0), 1e-15);
}

// numpy 1.24:
//   rng = np.random.default_rng(20240611)
//   B = np.round(rng.uniform(-3, 3, (6, 6)), 2); A = np.round((B + B.T) / 2, 3)
//   np.linalg.eigh(A)[0]  (printed with '%.17g')
const Rows kRandom6 = {{-1.86},
                       {2.36, 0.12},
                       {0.79, 2.155, -1.28},
                       {1.29, -0.595, 2.175, 0.88},
                       {0.49, -1.38, 0.92, -1.78, 1.16},
                       {-1.7, -0.59, 2.31, 0.205, -2.17, -0.2}};
const std::vector<double> kRandom6Ascending = {-5.8882356829314606, -4.1451602397559046, 0.52963097970540929,
                                               0.96054966498510197, 2.8913884034790609,  4.4718268745177916};

TEST(Q7vvev, RandomMatrixAgreesWithReferenceInEveryOrderAndCount) {
  const Full a = symmetric(kRandom6);
  std::vector<double> descending(kRandom6Ascending.rbegin(), kRandom6Ascending.rend());
  struct Case {
    int32_t m;
    int extra_rows;
    const std::vector<double>* values;
  };
  const Case cases[] = {
      {6, 0, &descending},         {-6, 0, &kRandom6Ascending}, {2, 3, &descending},
      {-3, 1, &kRandom6Ascending}, {0, 0, &descending},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("m = " + std::to_string(c.m) + ", ld = 6 + " + std::to_string(c.extra_rows));
    const EigenRun run(a, c.m, c.extra_rows);
    run.check_decomposition(*c.values);
  }
}

TEST(Q7vvev, TridiagonalFormIsSimilarToTheInput) {
  // d and e hold T = H' A H: the same trace and the same sum of squares.
  const Full a = symmetric(kRandom6);
  const EigenRun run(a, 0);
  double trace = 0.0, trace_t = 0.0, squares = 0.0, squares_t = 0.0;
  for (int i = 1; i <= 6; ++i) {
    trace += a(i, i);
    trace_t += run.d[i];
    for (int j = 1; j <= 6; ++j) squares += a(i, j) * a(i, j);
    squares_t += run.d[i] * run.d[i] + 2 * run.e[i] * run.e[i];
  }
  EXPECT_EQ(run.e[1], 0.0);
  EXPECT_NEAR(trace_t, trace, 1e-13);
  EXPECT_NEAR(squares_t, squares, 1e-12);
}

TEST(Q7vvev, RepeatedAndNearlyRepeatedEigenvaluesGiveOrthonormalVectors) {
  const std::vector<std::vector<double>> spectra = {
      {5, 1, 1, 1},                      // threefold
      {7, 2 + 2e-9, 2 + 1e-9, 2},        // nearly threefold
      {3, 3, -1, -1},                    // two pairs
      {4, 4 - 1e-14, 0.5, 0.5 - 1e-13},  // pairs apart by a few rounding units
      {1, 1, 1, 1, 1},                   // the identity
      {10, 1e-6, 0, 0, -1e-6},           // a double zero next to tiny ones
      {5, 5, 2, 2, 2},                   // a double and a triple eigenvalue
      {3, 1 + 1e-12, 1 + 1e-12, 1, 1},   // 1 and 1 + 1e-12, twice each
      // A run of eigenvalues 1e-13 apart far below the largest: the shift
      // of every vector of the run lies among the others, and each vector
      // must stay clear of the rounding errors of those before it.
      {1e6, 1 + 8e-13, 1 + 7e-13, 1 + 6e-13, 1 + 5e-13, 1 + 4e-13, 1 + 3e-13, 1 + 2e-13, 1 + 1e-13, 1},
      {1 + 4e-14, 1 + 3e-14, 1 + 3e-14, 1, 1, -1e3, -2e3},
  };
  for (const auto& lambda : spectra) {
    SCOPED_TRACE("first eigenvalue " + std::to_string(lambda[0]) + ", order " + std::to_string(lambda.size()));
    const Full a = from_spectrum(lambda);
    EigenRun(a, a.n).check_decomposition(lambda);
    std::vector<double> ascending(lambda.rbegin(), lambda.rend());
    EigenRun(a, -a.n, 1).check_decomposition(ascending);
  }
  // The identity itself (no reflection at all) and a diagonal matrix with
  // a double and a triple eigenvalue.
  EigenRun(symmetric({{1}, {0, 1}, {0, 0, 1}, {0, 0, 0, 1}}), 4).check_decomposition({1, 1, 1, 1});
  EigenRun(symmetric({{2}, {0, 7}, {0, 0, 2}, {0, 0, 0, 7}, {0, 0, 0, 0, 2}}), -5).check_decomposition({2, 2, 2, 7, 7});
  // Equal eigenvalues from two identical blocks that the reduction keeps
  // apart: [[2, 1], [1, 2]] twice gives 3, 3, 1, 1.
  const Full blocks = symmetric({{2}, {1, 2}, {0, 0, 2}, {0, 0, 1, 2}});
  EigenRun(blocks, 4).check_decomposition({3, 3, 1, 1});
  // The same blocks interleaved (rows 1, 3 and rows 2, 4).
  const Full woven = symmetric({{2}, {0, 2}, {1, 0, 2}, {0, 1, 0, 2}});
  EigenRun(woven, 4).check_decomposition({3, 3, 1, 1});
}

TEST(Q7vvev, RunsOfEqualEigenvaluesUnderManyRotationsGiveOrthonormalVectors) {
  // Inverse iteration with a shift among several (nearly) equal
  // eigenvalues turns each new vector towards the ones found before; taken
  // out of it, they leave their rounding errors behind.  Some of these
  // rotations (seed 111 of the last spectrum) gave residuals and V'V
  // errors above 1e-12 when only the vectors of one run of close
  // eigenvalues were kept apart and only one step was taken.
  const std::vector<std::vector<double>> spectra = {
      {2, 2, 2, 2, 2, 1, 1, 1, 1, 1},
      {1e6, 1 + 8e-13, 1 + 7e-13, 1 + 6e-13, 1 + 5e-13, 1 + 4e-13, 1 + 3e-13, 1 + 2e-13, 1 + 1e-13, 1},
      {1 + 4e-14, 1 + 3e-14, 1 + 3e-14, 1, 1, -1e3, -2e3},
  };
  for (const auto& lambda : spectra)
    for (uint64_t seed = 1; seed <= 150; ++seed) {
      SCOPED_TRACE("order " + std::to_string(lambda.size()) + ", seed " + std::to_string(seed));
      const Full a = rotated(lambda, seed);
      EigenRun(a, a.n).check_decomposition(lambda);
      std::vector<double> ascending(lambda.rbegin(), lambda.rend());
      EigenRun(a, -a.n).check_decomposition(ascending);
    }
}

TEST(Q7vvev, OrdersZeroAndOne) {
  std::vector<double> cells(4, kGuard);
  const std::span<double> s(cells);
  EXPECT_EQ(q7vvev(0, 1, 0, EigenArrays{s, s, s, s, s, s, s}), 0);
  EXPECT_EQ(cells, std::vector<double>(4, kGuard));

  Full one(1);
  one(1, 1) = -4.0;
  const EigenRun run(one, 1);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.values[1], -4.0);
  EXPECT_EQ(run.vec(1, 1), 1.0);
  EXPECT_EQ(run.load(1, 1), 2.0);  // sqrt(|-4|)
  EXPECT_EQ(run.d[1], -4.0);
  EXPECT_EQ(run.e[1], 0.0);
}

TEST(Q7vvev, ArraysShorterThanTheOrderNeedsStopTheRun) {
  testing_support::ChannelCapture report(7);
  std::vector<double> a(10), v(4), loadings(9);  // order 3, ld 3: three vectors need 1 + 3 x 3 cells
  testing_support::expect_fatal_stop([&] { q7vvev(3, 3, 3, EigenArrays{a, v, loadings, v, v, v, v}); });
  EXPECT_EQ(report.lines(), std::vector<std::string>{" * FATAL * q7vvev: the loadings: 9 cells given, 10 needed"});
}

}  // namespace
}  // namespace ostrel
