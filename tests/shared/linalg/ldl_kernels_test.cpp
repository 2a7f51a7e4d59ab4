// L D L' factor kernels and the tridiagonal Toeplitz inverse.
//
// Reference figures: dense products L D L' and the Gauss-Jordan inverse
// and log|det| of support/dense_reference.h, written in the test; the
// small cases are worked by hand (working in the comments).  Long
// tridiagonal series are checked by the residual T X - I, formed densely
// from the definition of T.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "shared/linalg/ldl_kernels.h"
#include "support/dense_reference.h"
#include "support/fatal_stop.h"

namespace ostrel {
namespace {

using testing_support::DenseMatrix;

// A factor pair: unit lower L (strict lower part uniform in [-1, 1]) and
// diagonal d with magnitudes in [0.5, 2] and the given signs.
struct FactorPair {
  DenseMatrix l, d;
  std::vector<double> packed;  // d on the diagonal, L below it
};

FactorPair random_factors(std::mt19937& rng, int n, bool with_negative) {
  std::uniform_real_distribution<double> u(-1.0, 1.0), mag(0.5, 2.0);
  FactorPair f{DenseMatrix::identity(n), DenseMatrix(n), {}};
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j < i; ++j) f.l(i, j) = u(rng);
    f.d(i, i) = mag(rng) * (with_negative && i % 3 == 2 ? -1.0 : 1.0);
  }
  f.packed.assign(packed_length(n) + 1, 0.0);
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j < i; ++j) f.packed[packed_index(i, j)] = f.l(i, j);
    f.packed[packed_index(i, i)] = f.d(i, i);
  }
  return f;
}

TEST(LdlKernels, FactorsMultiplyOutAndInvertAsTheirDenseProduct) {
  std::mt19937 rng(4711);
  for (int n : {1, 2, 3, 4, 7, 12}) {
    for (bool with_negative : {false, true}) {
      const FactorPair f = random_factors(rng, n, with_negative);
      const DenseMatrix v = f.l * f.d * f.l.transposed();
      std::vector<double> a = f.packed;
      q7vldl(a, n);
      EXPECT_LT(max_difference(DenseMatrix::from_packed(a, n), v), 1e-13 * max_magnitude(v)) << n;

      DenseMatrix vinv(n);
      double want_logdet = 0.0;
      ASSERT_TRUE(testing_support::dense_inverse(v, vinv, want_logdet));
      std::vector<double> b = f.packed;
      double logdet = -99.0;
      q7vldi(b, logdet, n);
      q7vudu(b, n);
      EXPECT_NEAR(logdet, want_logdet, 1e-12 * (1.0 + std::fabs(want_logdet))) << n;
      EXPECT_LT(max_difference(DenseMatrix::from_packed(b, n), vinv), 1e-10 * max_magnitude(vinv)) << n;
    }
  }
}

TEST(LdlKernels, WorkedPairOfOrderTwo) {
  // d = (2, 3), L(2, 1) = 0.5: L D L' = [[2, 1], [1, 0.25 * 2 + 3]] = (2), (1, 3.5);
  // its determinant 2 * 3.5 - 1 = 6 and inverse (3.5, -1; -1, 2) / 6.
  std::vector<double> a{0.0, 2.0, 0.5, 3.0};
  q7vldl(a, 2);
  EXPECT_EQ(a, (std::vector<double>{0.0, 2.0, 1.0, 3.5}));
  std::vector<double> b{0.0, 2.0, 0.5, 3.0};
  double logdet = 0.0;
  q7vldi(b, logdet, 2);
  q7vudu(b, 2);
  EXPECT_DOUBLE_EQ(logdet, std::log(6.0));
  EXPECT_DOUBLE_EQ(b[1], 3.5 / 6.0);
  EXPECT_DOUBLE_EQ(b[2], -1.0 / 6.0);
  EXPECT_DOUBLE_EQ(b[3], 2.0 / 6.0);
}

TEST(LdlKernels, TinyPivotIsLeftAndCountsNothing) {
  // d = (4, 1e-21, 0.5), L(2,1) = 1, L(3,1) = 2, L(3,2) = 3.
  // L^-1 by hand: (2,1) = -1, (3,2) = -3, (3,1) = -2 - 3 * (-1) = 1.
  std::vector<double> a{0.0, 4.0, 1.0, 1e-21, 2.0, 3.0, 0.5};
  double logdet = 0.0;
  q7vldi(a, logdet, 3);
  EXPECT_DOUBLE_EQ(logdet, std::log(4.0) + std::log(0.5));
  EXPECT_EQ(a, (std::vector<double>{0.0, 0.25, -1.0, 1e-21, 1.0, -3.0, 2.0}));
}

TEST(LdlKernels, EmptyOrdersAreLeftAlone) {
  std::vector<double> a{0.0, 5.0};
  double logdet = 3.0;
  q7vldl(a, 1);
  q7vudu(a, 1);
  q7vldi(a, logdet, 0);
  EXPECT_EQ(a[1], 5.0);
  EXPECT_EQ(logdet, 0.0);
  q7vvma(2.0, 1.0, a, 0);
  EXPECT_EQ(a[1], 5.0);
}

DenseMatrix tridiagonal(double p, double q, int n) {
  DenseMatrix t(n);
  for (int i = 1; i <= n; ++i) {
    t(i, i) = p;
    if (i > 1) t(i, i - 1) = t(i - 1, i) = q;
  }
  return t;
}

std::vector<double> vvma(double p, double q, int n) {
  std::vector<double> x(packed_length(n) + 1, 777.0);
  q7vvma(p, q, x, n);
  return x;
}

TEST(LdlKernels, TridiagonalInverseWorkedByHand) {
  // T = tridiag(-1, 2, -1) of order 3: det 4, adjugate rows (3), (2, 4), (1, 2, 3).
  EXPECT_EQ(vvma(2.0, -1.0, 3), (std::vector<double>{777.0, 0.75, 0.5, 1.0, 0.25, 0.5, 0.75}));
  // Order 2: (p, q; q, p)^-1 = (p, -q; -q, p) / (p^2 - q^2); p = 2, q = 1 gives (2, -1; -1, 2) / 3.
  const std::vector<double> x2 = vvma(2.0, 1.0, 2);
  EXPECT_DOUBLE_EQ(x2[1], 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(x2[2], -1.0 / 3.0);
  EXPECT_DOUBLE_EQ(x2[3], 2.0 / 3.0);
  EXPECT_EQ(vvma(4.0, 3.0, 1)[1], 0.25);
}

// Moving-average correlations (diagonal 1, off-diagonal -theta / (1 + theta^2)),
// covariances (1 + theta^2, -theta) and indefinite Toeplitz matrices, against
// the dense Gauss-Jordan inverse.
TEST(LdlKernels, TridiagonalInverseMatchesTheDenseInverse) {
  struct Case {
    double p, q;
  };
  std::vector<Case> cases;
  for (double theta : {0.5, -0.3, 0.995, -0.995, 1e-3, -1e-6, 1e-9}) {
    cases.push_back({1.0, -theta / (1.0 + theta * theta)});
    cases.push_back({1.0 + theta * theta, -theta});
  }
  cases.push_back({0.5, 1.0});   // |p/q| < 2: the recurrence oscillates
  cases.push_back({-3.0, 1.0});  // negative definite
  for (const Case& c : cases) {
    for (int n : {1, 2, 3, 4, 5, 6, 9, 30}) {
      DenseMatrix want(n);
      double logdet = 0.0;
      if (!testing_support::dense_inverse(tridiagonal(c.p, c.q, n), want, logdet)) continue;  // singular T
      const DenseMatrix got = DenseMatrix::from_packed(vvma(c.p, c.q, n), n);
      EXPECT_LT(max_difference(got, want), 1e-10 * max_magnitude(want)) << "p=" << c.p << " q=" << c.q << " n=" << n;
    }
  }
}

TEST(LdlKernels, TridiagonalInverseWithoutOffDiagonalIsTheScaledIdentity) {
  for (int n : {1, 2, 3, 6}) {
    const std::vector<double> x = vvma(1.25, 0.0, n);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= i; ++j) EXPECT_EQ(x[packed_index(i, j)], i == j ? 0.8 : 0.0) << n;
  }
}

// Long series with a moving-average parameter near 0: the unscaled
// recurrence would grow past the range of doubles (1000^149 for
// theta = 1e-3 and n = 150).  Checked by T X = I, elementwise.
TEST(LdlKernels, TridiagonalInverseOfLongSeriesStaysFinite) {
  for (double theta : {1e-3, 0.01, 0.2, 1e-9}) {
    for (int n : {150, 400}) {
      const double p = 1.0, q = -theta / (1.0 + theta * theta);
      const DenseMatrix x = DenseMatrix::from_packed(vvma(p, q, n), n);
      double worst = 0.0;  // largest |(T X - I)(i, j)|, T applied by its definition
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
          double tx = p * x(i, j) - (i == j ? 1.0 : 0.0);
          if (i > 1) tx += q * x(i - 1, j);
          if (i < n) tx += q * x(i + 1, j);
          worst = std::max(worst, std::fabs(tx));
        }
      EXPECT_LT(worst, 1e-13) << theta << " " << n;
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) ASSERT_TRUE(std::isfinite(x(i, j))) << theta << " " << n;
    }
  }
}

TEST(LdlKernels, ShortArrayIsAFaultOfTheCaller) {
  std::vector<double> a(6, 1.0);  // order 3 needs 7 cells
  double logdet = 0.0;
  testing_support::expect_fatal_stop([&] { q7vldi(a, logdet, 3); });
  testing_support::expect_fatal_stop([&] { q7vvma(2.0, 1.0, a, 3); });
}

}  // namespace
}  // namespace ostrel
