// Dense helpers of the relationship-matrix tests: random Gram matrices
// of a given rank and plain products, independent of the code under test.
#pragma once
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace ostrel::testing_support {

using Dense = std::vector<std::vector<double>>;

// B B' with B of n x r standard normals (rank min(n, r)), plus `ridge` I.
inline Dense gram(int n, int r, double ridge, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> z;
  Dense b(n, std::vector<double>(r));
  for (auto& row : b)
    for (double& v : row) v = z(gen);
  Dense a(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      for (int k = 0; k < r; ++k) a[i][j] += b[i][k] * b[j][k];
      if (i == j) a[i][j] += ridge;
    }
  return a;
}

inline Dense product(const Dense& a, const Dense& b) {
  const std::size_t n = a.size();
  Dense c(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < n; ++k)
      for (std::size_t j = 0; j < n; ++j) c[i][j] += a[i][k] * b[k][j];
  return c;
}

// A G = I to the tolerance.
inline void expect_inverse(const Dense& a, const Dense& g, double tol, const std::string& what) {
  const Dense i = product(a, g);
  for (std::size_t x = 0; x < a.size(); ++x)
    for (std::size_t y = 0; y < a.size(); ++y)
      EXPECT_NEAR(i[x][y], x == y ? 1.0 : 0.0, tol) << what << " " << x << "," << y;
}

}  // namespace ostrel::testing_support
