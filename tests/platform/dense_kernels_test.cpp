// The blocked dense kernels against plain loops written here: products
// summed one term at a time, and the triangular inverse and Gram product
// checked through their definitions (K L = I, G' G).  Sizes straddle the
// tile of the lower-triangle product and are not multiples of it.  The
// parts a kernel must leave alone hold a marker that must survive.
#include "platform/dense_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace ostrel::platform {
namespace {

constexpr double kMarker = 12345.0;

std::vector<double> random_values(int64_t count, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(static_cast<size_t>(count));
  for (double& x : v) x = u(gen);
  return v;
}

// Row-major: c(i, j) -= sum_k a(i, k) b(j, k), lower triangle only
// (j <= i) when `lower`.
TEST(DenseKernels, ProductsMatchTheLoopAndKeepOffTheUpperTriangle) {
  for (const int64_t n : {1, 5, 130, 300}) {
    const int64_t depth = 7, lda = depth + 2, ldc = n + 3;
    const std::vector<double> a = random_values(n * lda, 1);
    const std::vector<double> b = random_values(n * lda, 2);
    std::vector<double> c = random_values(n * ldc, 3);
    std::vector<double> want = c;
    std::vector<double> lower = c;
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = i + 1; j < n; ++j) lower[i * ldc + j] = kMarker;
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < n; ++j) {
        double sum = 0.0;
        for (int64_t k = 0; k < depth; ++k) sum += a[i * lda + k] * b[j * lda + k];
        want[i * ldc + j] -= sum;
      }
    subtract_product_transposed(n, n, depth, a.data(), lda, b.data(), lda, c.data(), ldc);
    std::vector<double> scratch(128 * 128);
    subtract_product_transposed_lower(n, depth, a.data(), lda, b.data(), lda, lower.data(), ldc, scratch.data(), 128);
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < n; ++j) {
        EXPECT_NEAR(c[i * ldc + j], want[i * ldc + j], 1e-13) << n << ": (" << i << ", " << j << ")";
        if (j <= i) {
          EXPECT_NEAR(lower[i * ldc + j], want[i * ldc + j], 1e-13) << n << ": (" << i << ", " << j << ")";
        } else {
          EXPECT_EQ(lower[i * ldc + j], kMarker) << n << ": (" << i << ", " << j << ")";
        }
      }
  }
}

// Column-major: the unit lower inverse K of L gives K L = I; the Gram
// product of a lower triangle G gives G' G; both leave the upper part.
TEST(DenseKernels, TriangularInverseAndGramProductMeetTheirDefinitions) {
  for (const int64_t n : {1, 4, 200}) {
    std::vector<double> l = random_values(n * n, 4);
    for (double& x : l) x *= 0.2;  // a well-conditioned unit triangle
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i <= j; ++i) l[j * n + i] = i == j ? 0.5 : kMarker;  // diagonal not read
    std::vector<double> k = l;
    invert_unit_lower(n, k.data());
    const auto unit_lower = [n](const std::vector<double>& m, int64_t i, int64_t j) {
      return i == j ? 1.0 : i > j ? m[j * n + i] : 0.0;
    };
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < n; ++j) {
        double sum = 0.0;
        for (int64_t t = 0; t < n; ++t) sum += unit_lower(k, i, t) * unit_lower(l, t, j);
        EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-12) << n << ": (" << i << ", " << j << ")";
        if (i < j) {
          EXPECT_EQ(k[j * n + i], kMarker);
        }
      }
    std::vector<double> g = random_values(n * n, 5);
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < j; ++i) g[j * n + i] = kMarker;
    std::vector<double> gram = g;
    lower_gram(n, gram.data());
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j <= i; ++j) {
        double sum = 0.0;
        for (int64_t t = i; t < n; ++t) sum += g[i * n + t] * g[j * n + t];  // G(t, i) G(t, j), t >= i >= j
        EXPECT_NEAR(gram[j * n + i], sum, 1e-12) << n << ": (" << i << ", " << j << ")";
      }
    for (int64_t j = 0; j < n; ++j)
      for (int64_t i = 0; i < j; ++i) EXPECT_EQ(gram[j * n + i], kMarker);
  }
}

// Column-major: b := b L (unit lower L) and c := alpha a' b + beta c.
TEST(DenseKernels, TriangularAndTransposedProductsMatchTheLoop) {
  const int64_t m = 3, n = 70, depth = 3;
  std::vector<double> l = random_values(n * n, 6);
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i <= j; ++i) l[j * n + i] = kMarker;
  const std::vector<double> b0 = random_values(m * n, 7);
  std::vector<double> b = b0;
  multiply_by_unit_lower(m, n, l.data(), b.data());
  for (int64_t r = 0; r < m; ++r)
    for (int64_t j = 0; j < n; ++j) {
      double sum = b0[j * m + r];
      for (int64_t t = j + 1; t < n; ++t) sum += b0[t * m + r] * l[j * n + t];
      EXPECT_NEAR(b[j * m + r], sum, 1e-12) << "(" << r << ", " << j << ")";
    }
  const std::vector<double> a = random_values(depth * n, 8);
  const std::vector<double> c0 = random_values(n * m, 9);
  std::vector<double> c = c0;
  product_transposed_left(n, m, depth, -2.0, a.data(), b0.data(), 0.5, c.data());
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < m; ++j) {
      double sum = 0.0;
      for (int64_t t = 0; t < depth; ++t) sum += a[i * depth + t] * b0[j * depth + t];
      EXPECT_NEAR(c[j * n + i], -2.0 * sum + 0.5 * c0[j * n + i], 1e-12) << "(" << i << ", " << j << ")";
    }
}

}  // namespace
}  // namespace ostrel::platform
