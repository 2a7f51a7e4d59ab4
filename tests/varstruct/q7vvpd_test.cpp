// Correlation check and repair of unstructured variance matrices.
//
// Reference figures are worked by hand where the bending has a closed form:
// with correlation eigenvalues of mean 1 (a correlation matrix has trace n)
// the bent eigenvalues are 1 + c (lambda - 1), c = phi / (1 - lambda_min),
// so the bent correlation matrix is (1 - c) I + c R: every correlation is
// multiplied by c and the variances stay.  For order 2, lambda = 1 +- |r|
// gives c |r| = phi.  The order-4 case is checked against numpy.
#include "varstruct/q7vvpd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "shared/numbers.h"
#include "support/channel_capture.h"
#include "support/fatal_stop.h"

namespace ostrel {
namespace {

constexpr double kGuard = 31.5;

// Packed lower triangle from rows, 1-based ([0] unused).
std::vector<double> packed(const std::vector<std::vector<double>>& rows) {
  std::vector<double> a(1, kGuard);
  for (const auto& row : rows) a.insert(a.end(), row.begin(), row.end());
  return a;
}

struct CheckRun {
  std::vector<double> a;
  int32_t status = -99;
  int32_t count = 7;
};

// Runs q7vvpd (or q7vvus when `repair_count` is set) with a work array of
// exactly the documented length and guard cells behind it.
CheckRun run(const std::vector<std::vector<double>>& rows, int32_t mode, double factor, bool repair_count = false) {
  const int32_t n = static_cast<int32_t>(rows.size());
  CheckRun r{packed(rows)};
  std::vector<double> work(static_cast<std::size_t>(q7vvpd_work_cells(n)) + 1 + 2, kGuard);
  const std::span<double> w(work.data(), work.size() - 2);
  if (repair_count) {
    r.status = 0;
    q7vvus(r.a, w, n, r.status, 0, factor, r.count);
  } else {
    q7vvpd(r.a, w, n, r.status, mode, factor);
  }
  EXPECT_EQ(work[work.size() - 1], kGuard);
  EXPECT_EQ(work[work.size() - 2], kGuard);
  EXPECT_EQ(r.a[0], kGuard);
  return r;
}

void expect_packed_near(const std::vector<double>& got, const std::vector<std::vector<double>>& want, double tol) {
  const std::vector<double> w = packed(want);
  ASSERT_EQ(got.size(), w.size());
  for (std::size_t k = 1; k < w.size(); ++k) EXPECT_NEAR(got[k], w[k], tol) << "packed element " << k;
}

TEST(Q7vvpd, SmallVariancesStopTheCheckAndLeaveTheMatrix) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::vector<std::vector<double>>> failing = {
      {{0.0}},
      {{9.99e-9}},
      {{-2.0}},
      {{nan}},
      {{4}, {1, 4}, {9, 1, 1e-9}},  // the third variance; the rest would fail too
  };
  for (const auto& rows : failing) {
    SCOPED_TRACE(rows.size());
    const CheckRun r = run(rows, 0, 0.99);
    EXPECT_EQ(r.status, -1);
    for (std::size_t k = 1; k < r.a.size(); ++k) {
      if (!std::isnan(r.a[k])) {
        EXPECT_EQ(r.a[k], packed(rows)[k]);
      }
    }
  }
  // Order 1 with a variance of at least 1e-8 passes.
  for (double v : {1e-8, 2.5}) {
    const CheckRun r = run({{v}}, 0, 0.99);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.a[1], v);
  }
}

TEST(Q7vvpd, OrderTwoFailsAtTheThresholdAndGetsTheBentCovariance) {
  // Variances 4 and 9 (sd 2 and 3), covariance 6 r.  The correlation
  // eigenvalues are 1 + |r| and 1 - |r|; the matrix fails when
  // 1 - |r| <= 1e-5 (1 + |r|) / 2, i.e. |r| >= 0.99999000005.  A repair
  // gives the covariance 0.99 sign(r) 2 x 3 and keeps both variances.
  struct Case {
    double r;
    int32_t status;
  };
  const Case cases[] = {{0.0, 0},       {0.5, 0}, {-0.99998, 0}, {0.99999, 0}, {0.999991, 1},
                        {-0.999991, 1}, {1.0, 1}, {-1.0, 1},     {1.2, 1},     {-3.0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.r);
    const CheckRun r = run({{4}, {6 * c.r, 9}}, 0, 0.99);
    EXPECT_EQ(r.status, c.status);
    const double covariance = c.status == 1 ? 0.99 * std::copysign(6.0, c.r) : 6 * c.r;
    expect_packed_near(r.a, {{4}, {covariance, 9}}, 1e-12);
  }
}

TEST(Q7vvpd, FactorIsTakenAbsoluteAndCappedAtPoint999) {
  // Correlation 1 between sd 2 and 3: the covariance becomes phi x 6.
  const std::pair<double, double> cases[] = {{0.99, 0.99}, {-0.99, 0.99}, {-0.5, 0.5}, {1.0, 0.999},
                                             {2.5, 0.999}, {-4.0, 0.999}, {0.0, 0.0}};
  for (const auto& [factor, phi] : cases) {
    SCOPED_TRACE(factor);
    const CheckRun r = run({{4}, {6, 9}}, 0, factor);
    EXPECT_EQ(r.status, 1);
    expect_packed_near(r.a, {{4}, {6 * phi, 9}}, 1e-12);
  }
}

TEST(Q7vvpd, EqualCorrelationEigenvaluesPass) {
  // Diagonal covariance matrices: every correlation eigenvalue is 1.
  for (const auto& rows : std::vector<std::vector<std::vector<double>>>{
           {{2}, {0, 3}}, {{2}, {0, 3}, {0, 0, 0.5}}, {{1}, {0, 1}, {0, 0, 1}, {0, 0, 0, 7}}}) {
    SCOPED_TRACE(rows.size());
    const CheckRun r = run(rows, 0, 0.99);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.a, packed(rows));
  }
}

TEST(Q7vvpd, FirstTraitUncorrelatedWithTheOthersIsRepaired) {
  // sd 2, 1, 3; correlations r(1,2) = r(1,3) = 0, r(2,3) = 1.  Correlation
  // eigenvalues 2, 1, 0 (mean 1), so c = 0.99 / (1 - 0) and r(2,3) becomes
  // 0.99: covariance 0.99 x 1 x 3 = 2.97.
  const CheckRun r = run({{4}, {0, 1}, {0, 3, 9}}, 0, 0.99);
  EXPECT_EQ(r.status, 1);
  expect_packed_near(r.a, {{4}, {0, 1}, {0, 2.97, 9}}, 1e-12);
}

TEST(Q7vvpd, RepairKeepsTheMeanAndLiftsTheSmallestEigenvalue) {
  // Correlations R = [[1, .9, .8, .2], [.9, 1, .95, -.3], [.8, .95, 1, .6],
  // [.2, -.3, .6, 1]] and sd (1, 2, 0.5, 3).  numpy 1.24:
  //   w, v = np.linalg.eigh(R)            # -0.28939606 ... 2.81468485
  //   lp = 1 + 0.99 * (w - 1) / (1 - w.min())
  //   Ap = (v @ np.diag(lp) @ v.T) * np.outer(sd, sd)     (printed '%.17g')
  // The bent eigenvalues are 0.01, 0.38081953, 1.21586304, 2.39331743:
  // mean 1 as before, smallest (1 - 0.99) x 1.
  const CheckRun r = run({{1}, {1.8, 4}, {0.4, 0.95, 0.25}, {0.6, -1.8, 0.9, 9}}, 0, 0.99);
  EXPECT_EQ(r.status, 1);
  expect_packed_near(r.a,
                     {{1.0000000000000002},
                      {1.3820423756614559, 4.0000000000000009},
                      {0.30712052792476807, 0.72941125382132377, 0.25},
                      {0.46068079188715227, -1.3820423756614559, 0.69102118783072797, 9.0000000000000018}},
                     1e-12);
}

TEST(Q7vvpd, RepeatedEigenvaluesGiveARegularRepair) {
  // Two pairs of traits, (1, 3) and (2, 4), each with correlation
  // 0.999999 and uncorrelated with the other pair: eigenvalues 1.999999
  // twice and 0.000001 twice, so c = 0.99 / 0.999999 and each pair's
  // correlation becomes 0.99, the others stay 0.  With one vector given
  // twice for a repeated eigenvalue the rebuilt matrix would be singular.
  const double r = 0.999999;
  const CheckRun run4 = run({{1}, {0, 4}, {3 * r, 0, 9}, {0, 8 * r, 0, 16}}, 0, 0.99);
  EXPECT_EQ(run4.status, 1);
  expect_packed_near(run4.a, {{1}, {0, 4}, {3 * 0.99, 0, 9}, {0, 8 * 0.99, 0, 16}}, 1e-12);
}

// Cholesky factor of a packed matrix: true when every pivot is positive;
// `logdet` gets the log-determinant.
bool positive_definite(const std::vector<double>& a, int n, double& logdet) {
  std::vector<double> l(a);
  logdet = 0.0;
  for (int j = 1; j <= n; ++j) {
    double pivot = l[packed_index(j, j)];
    for (int k = 1; k < j; ++k) pivot -= l[packed_index(j, k)] * l[packed_index(j, k)];
    if (!(pivot > 0.0)) return false;
    logdet += std::log(pivot);
    const double root = std::sqrt(pivot);
    l[packed_index(j, j)] = root;
    for (int i = j + 1; i <= n; ++i) {
      double x = l[packed_index(i, j)];
      for (int k = 1; k < j; ++k) x -= l[packed_index(i, k)] * l[packed_index(j, k)];
      l[packed_index(i, j)] = x / root;
    }
  }
  return true;
}

TEST(Q7vvpd, PerfectlyCorrelatedTraitsGetAPositiveDefiniteRepair) {
  // Every correlation 1: the correlation matrix is J, eigenvalues n and 0
  // (n - 1 times), mean 1.  Bent with phi = 0.99 (c = 0.99 / (1 - 0)) it
  // becomes 0.01 I + 0.99 J: every correlation 0.99, the variances stay,
  // eigenvalues 0.01 + 0.99 n and 0.01 (n - 1 times), so
  // log det = sum log var + log(0.01 + 0.99 n) + (n - 1) log 0.01.  With
  // one vector given twice for the repeated zero the rebuilt matrix would
  // be singular.
  for (int n : {3, 5}) {
    SCOPED_TRACE(n);
    std::vector<std::vector<double>> rows, bent;
    double log_variances = 0.0;
    for (int i = 1; i <= n; ++i) {
      rows.emplace_back();
      bent.emplace_back();
      for (int k = 1; k <= i; ++k) {
        rows.back().push_back(std::sqrt(static_cast<double>(i * k)));  // variance i, correlation 1
        bent.back().push_back((k == i ? 1.0 : 0.99) * std::sqrt(static_cast<double>(i * k)));
      }
      log_variances += std::log(static_cast<double>(i));
    }
    const CheckRun r = run(rows, 0, 0.99);
    EXPECT_EQ(r.status, 1);
    expect_packed_near(r.a, bent, 1e-12);
    double logdet = 0.0;
    ASSERT_TRUE(positive_definite(r.a, n, logdet));
    EXPECT_NEAR(logdet, log_variances + std::log(0.01 + 0.99 * n) + (n - 1) * std::log(0.01), 1e-9);
  }
}

TEST(Q7vvpd, ModeAboveOneChecksWithoutRepairing) {
  const std::vector<std::vector<double>> failing = {{4}, {6, 9}};
  const std::vector<std::vector<double>> passing = {{4}, {3, 9}};
  struct Case {
    int32_t mode;
    const std::vector<std::vector<double>>* rows;
    int32_t status;
    bool unchanged;
  };
  const Case cases[] = {{2, &failing, 2, true},  {5, &failing, 5, true},  {2, &passing, 0, true},
                        {1, &failing, 1, false}, {0, &failing, 1, false}, {-3, &failing, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const CheckRun r = run(*c.rows, c.mode, 0.99);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.a == packed(*c.rows), c.unchanged);
  }
}

TEST(Q7vvus, CountsEveryRepair) {
  struct Case {
    std::vector<std::vector<double>> rows;
    int32_t status, count;
  };
  const Case cases[] = {
      {{{4}, {6, 9}}, 1, 8},  // repaired: the count 7 grows
      {{{4}, {3, 9}}, 0, 7},
      {{{0}, {0, 9}}, -1, 7},
  };
  for (const Case& c : cases) {
    const CheckRun r = run(c.rows, 0, 0.99, true);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.count, c.count);
  }
  const CheckRun r = run({{4}, {6, 9}}, 0, 0.99, true);
  expect_packed_near(r.a, {{4}, {5.94, 9}}, 1e-12);
}

TEST(Q7vvpd, WorkArrayShorterThanTheOrderNeedsStopsTheRun) {
  testing_support::ChannelCapture report(7);
  std::vector<double> a = packed({{4}, {1, 9}, {1, 1, 1}});
  std::vector<double> work(static_cast<std::size_t>(q7vvpd_work_cells(3)));  // one short: [0] is not counted
  int32_t status = 0;
  testing_support::expect_fatal_stop([&] { q7vvpd(a, work, 3, status, 0, 0.99); });
  EXPECT_EQ(report.lines(), std::vector<std::string>{" * FATAL * q7vvpd: the work array: 38 cells given, 39 needed"});
}

}  // namespace
}  // namespace ostrel
