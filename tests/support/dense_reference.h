// Dense reference calculations for the tests of the packed kernels: a plain
// n x n matrix with 1-based (i, j), conversion to and from the 1-based
// packed and column-order spans the kernels take, products, and the inverse
// and log|det| by Gauss-Jordan elimination with partial (row) pivoting,
// which shares nothing with the symmetric factorisations under test.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "shared/numbers.h"

namespace ostrel::testing_support {

class DenseMatrix {
 public:
  explicit DenseMatrix(int n) : n_(n), v_(static_cast<std::size_t>(n) * n, 0.0) {}

  int order() const { return n_; }
  double& operator()(int i, int j) { return v_[index(i, j)]; }
  double operator()(int i, int j) const { return v_[index(i, j)]; }

  static DenseMatrix identity(int n) {
    DenseMatrix m(n);
    for (int i = 1; i <= n; ++i) m(i, i) = 1.0;
    return m;
  }
  // From a 1-based packed lower triangle ([0] unused), read symmetrically.
  static DenseMatrix from_packed(std::span<const double> p, int n) {
    DenseMatrix m(n);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) m(i, j) = p[static_cast<std::size_t>(packed_index(i, j))];
    return m;
  }
  // From a 1-based square span by columns: (r, c) at [r + (c - 1) n].
  static DenseMatrix from_columns(std::span<const double> w, int n) {
    DenseMatrix m(n);
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c) m(r, c) = w[static_cast<std::size_t>(r + (c - 1) * n)];
    return m;
  }
  // The 1-based packed lower triangle ([0] holds 0).
  std::vector<double> packed() const {
    std::vector<double> p(static_cast<std::size_t>(packed_length(n_)) + 1, 0.0);
    for (int i = 1; i <= n_; ++i)
      for (int j = 1; j <= i; ++j) p[static_cast<std::size_t>(packed_index(i, j))] = (*this)(i, j);
    return p;
  }
  // The 1-based square span by columns ([0] holds 0).
  std::vector<double> columns() const {
    std::vector<double> w(static_cast<std::size_t>(n_) * n_ + 1, 0.0);
    for (int r = 1; r <= n_; ++r)
      for (int c = 1; c <= n_; ++c) w[static_cast<std::size_t>(r + (c - 1) * n_)] = (*this)(r, c);
    return w;
  }
  DenseMatrix transposed() const {
    DenseMatrix t(n_);
    for (int i = 1; i <= n_; ++i)
      for (int j = 1; j <= n_; ++j) t(j, i) = (*this)(i, j);
    return t;
  }

 private:
  std::size_t index(int i, int j) const { return static_cast<std::size_t>(i - 1) * n_ + (j - 1); }
  int n_;
  std::vector<double> v_;
};

inline DenseMatrix operator*(const DenseMatrix& x, const DenseMatrix& y) {
  const int n = x.order();
  DenseMatrix z(n);
  for (int i = 1; i <= n; ++i)
    for (int k = 1; k <= n; ++k)
      for (int j = 1; j <= n; ++j) z(i, j) += x(i, k) * y(k, j);
  return z;
}

inline DenseMatrix operator+(const DenseMatrix& x, const DenseMatrix& y) {
  DenseMatrix z = x;
  for (int i = 1; i <= x.order(); ++i)
    for (int j = 1; j <= x.order(); ++j) z(i, j) += y(i, j);
  return z;
}

inline DenseMatrix scaled(const DenseMatrix& x, double f) {
  DenseMatrix z = x;
  for (int i = 1; i <= x.order(); ++i)
    for (int j = 1; j <= x.order(); ++j) z(i, j) *= f;
  return z;
}

inline double trace(const DenseMatrix& x) {
  double t = 0.0;
  for (int i = 1; i <= x.order(); ++i) t += x(i, i);
  return t;
}

// Largest |x(i, j) - y(i, j)| over the lower triangle and diagonal
// (all elements when `full`).
inline double max_difference(const DenseMatrix& x, const DenseMatrix& y, bool full = true) {
  double d = 0.0;
  for (int i = 1; i <= x.order(); ++i)
    for (int j = 1; j <= (full ? x.order() : i); ++j) d = std::max(d, std::fabs(x(i, j) - y(i, j)));
  return d;
}

inline double max_magnitude(const DenseMatrix& x) {
  double d = 0.0;
  for (int i = 1; i <= x.order(); ++i)
    for (int j = 1; j <= x.order(); ++j) d = std::max(d, std::fabs(x(i, j)));
  return d;
}

// Inverse and log|det| by Gauss-Jordan elimination with partial pivoting.
// Returns false when a pivot falls below 1e-12 of the largest element.
inline bool dense_inverse(DenseMatrix m, DenseMatrix& inv, double& logabsdet) {
  const int n = m.order();
  inv = DenseMatrix::identity(n);
  const double scale = max_magnitude(m);
  logabsdet = 0.0;
  for (int c = 1; c <= n; ++c) {
    int piv = c;
    for (int i = c + 1; i <= n; ++i)
      if (std::fabs(m(i, c)) > std::fabs(m(piv, c))) piv = i;
    const double p = m(piv, c);
    if (!(std::fabs(p) > 1e-12 * scale)) return false;
    for (int j = 1; j <= n; ++j) {
      std::swap(m(c, j), m(piv, j));
      std::swap(inv(c, j), inv(piv, j));
    }
    logabsdet += std::log(std::fabs(p));
    for (int j = 1; j <= n; ++j) {
      m(c, j) /= p;
      inv(c, j) /= p;
    }
    for (int i = 1; i <= n; ++i) {
      if (i == c) continue;
      const double f = m(i, c);
      for (int j = 1; j <= n; ++j) {
        m(i, j) -= f * m(c, j);
        inv(i, j) -= f * inv(c, j);
      }
    }
  }
  return true;
}

// Symmetric with elements uniform in [-1, 1].
inline DenseMatrix random_symmetric(std::mt19937& rng, int n) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  DenseMatrix m(n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) m(i, j) = m(j, i) = u(rng);
  return m;
}

// Square (not symmetric) with elements uniform in [-1, 1].
inline DenseMatrix random_square(std::mt19937& rng, int n) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  DenseMatrix m(n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) m(i, j) = u(rng);
  return m;
}

// B B' + I with B uniform in [-1, 1]: positive definite.
inline DenseMatrix random_positive_definite(std::mt19937& rng, int n) {
  const DenseMatrix b = random_square(rng, n);
  return b * b.transposed() + DenseMatrix::identity(n);
}

}  // namespace ostrel::testing_support
