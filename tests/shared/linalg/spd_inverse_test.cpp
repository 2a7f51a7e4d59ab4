// The blocked inverse of a packed positive-definite triangle: A times the
// result is the identity, and the log-determinant equals that of a plain
// Cholesky factorisation computed here, for orders below, at and across
// the block size; a matrix that is not positive definite is left as it
// was.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "shared/linalg/spd_inverse.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

std::size_t at(int64_t i, int64_t j) {
  return static_cast<std::size_t>(i >= j ? packed_index(i, j) - 1 : packed_index(j, i) - 1);
}

// A = B B' / n + I/2 with B filled from sines: positive definite, with
// off-diagonal elements of the size of the diagonal.
std::vector<double> test_matrix(int64_t n) {
  std::vector<double> b(static_cast<std::size_t>(n * n));
  for (int64_t k = 0; k < n * n; ++k)
    b[static_cast<std::size_t>(k)] = std::sin(0.37 * static_cast<double>(k) + 0.5) + 0.3;
  std::vector<double> a(static_cast<std::size_t>(packed_length(n)));
  for (int64_t i = 1; i <= n; ++i)
    for (int64_t j = 1; j <= i; ++j) {
      double s = 0.0;
      for (int64_t k = 0; k < n; ++k)
        s += b[static_cast<std::size_t>((i - 1) * n + k)] * b[static_cast<std::size_t>((j - 1) * n + k)];
      a[at(i, j)] = s / static_cast<double>(n) + (i == j ? 0.5 : 0.0);
    }
  return a;
}

// log det A from a plain (unblocked, forward) Cholesky factorisation.
double cholesky_logdet(std::vector<double> a, int64_t n) {
  double logdet = 0.0;
  for (int64_t j = 1; j <= n; ++j) {
    for (int64_t k = 1; k < j; ++k) a[at(j, j)] -= a[at(j, k)] * a[at(j, k)];
    const double d = std::sqrt(a[at(j, j)]);
    logdet += 2.0 * std::log(d);
    a[at(j, j)] = d;
    for (int64_t i = j + 1; i <= n; ++i) {
      for (int64_t k = 1; k < j; ++k) a[at(i, j)] -= a[at(i, k)] * a[at(j, k)];
      a[at(i, j)] /= d;
    }
  }
  return logdet;
}

TEST(SpdInverse, TimesTheMatrixGivesTheIdentity) {
  for (const int64_t n : {1, 3, 64, 65, 150}) {
    const std::vector<double> a = test_matrix(n);
    std::vector<double> inv = a, backup(a.size());
    double logdet = 0.0;
    ASSERT_TRUE(invert_spd_packed(inv, n, 1e-7, backup, logdet)) << n;
    EXPECT_NEAR(logdet, cholesky_logdet(a, n), 1e-9 * std::max(1.0, std::fabs(logdet))) << n;
    for (int64_t i = 1; i <= n; ++i)
      for (int64_t k = 1; k <= n; ++k) {
        double s = 0.0;
        for (int64_t j = 1; j <= n; ++j) s += a[at(i, j)] * inv[at(j, k)];
        ASSERT_NEAR(s, i == k ? 1.0 : 0.0, 1e-10) << n << ": " << i << "," << k;
      }
  }
}

TEST(SpdInverse, AMatrixThatIsNotPositiveDefiniteIsLeftAsItWas) {
  // Row 70 a copy of row 20 (singular), and a negative diagonal: each
  // meets a pivot below the floor, the first in a later block.
  for (const bool singular : {true, false}) {
    const int64_t n = 100;
    std::vector<double> a = test_matrix(n);
    if (singular) {
      for (int64_t j = 1; j <= n; ++j) a[at(70, j)] = a[at(20, j)];
      a[at(70, 70)] = a[at(20, 20)];
    } else {
      a[at(10, 10)] = -1.0;
    }
    std::vector<double> inv = a, backup(a.size());
    double logdet = 0.0;
    EXPECT_FALSE(invert_spd_packed(inv, n, 2e-7, backup, logdet)) << singular;
    EXPECT_EQ(inv, a) << singular;
  }
}

}  // namespace
}  // namespace ostrel
