// The dense inverse of the coefficient matrix of a test system, for the
// tests of the partial inverse and of the AI matrix.  Independent of the
// code under test: Gauss-Jordan elimination with partial pivoting of the
// full square matrix C(2..n, 2..n) with the excluded equations left out;
// their rows and columns of the result are zero.
#pragma once
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "support/mme_systems.h"

namespace ostrel::testing_support {

using Matrix = std::vector<std::vector<double>>;  // 0-based square

// The inverse of a non-singular square matrix.
inline Matrix invert(Matrix a) {
  const int m = static_cast<int>(a.size());
  Matrix x(static_cast<size_t>(m), std::vector<double>(static_cast<size_t>(m), 0.0));
  for (int i = 0; i < m; ++i) x[i][i] = 1.0;
  for (int col = 0; col < m; ++col) {
    int best = col;
    for (int i = col + 1; i < m; ++i)
      if (std::fabs(a[i][col]) > std::fabs(a[best][col])) best = i;
    std::swap(a[col], a[best]);
    std::swap(x[col], x[best]);
    const double d = a[col][col];
    for (int j = 0; j < m; ++j) {
      a[col][j] /= d;
      x[col][j] /= d;
    }
    for (int i = 0; i < m; ++i) {
      if (i == col) continue;
      const double f = a[i][col];
      for (int j = 0; j < m; ++j) {
        a[i][j] -= f * a[col][j];
        x[i][j] -= f * x[col][j];
      }
    }
  }
  return x;
}

// Z(e, f) for e, f = 1..n (row and column 1, the data column, zero).
inline Matrix dense_inverse(const System& sys, const std::set<int>& excluded = {}) {
  std::vector<int> kept;
  for (int e = 2; e <= sys.n; ++e)
    if (!excluded.count(e)) kept.push_back(e);
  const size_t m = kept.size();
  Matrix a(m, std::vector<double>(m));
  for (size_t i = 0; i < m; ++i)
    for (size_t j = 0; j < m; ++j) a[i][j] = sys.at(kept[i], kept[j]);
  const Matrix x = invert(a);
  Matrix z(static_cast<size_t>(sys.n + 1), std::vector<double>(static_cast<size_t>(sys.n + 1), 0.0));
  for (size_t i = 0; i < m; ++i)
    for (size_t j = 0; j < m; ++j) z[kept[i]][kept[j]] = x[i][j];
  return z;
}

}  // namespace ostrel::testing_support
