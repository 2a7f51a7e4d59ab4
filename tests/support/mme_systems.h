// Small mixed-model systems for the tests of the equations, built from
// records in the test, put into a linked row store, and solved by an
// independent dense calculation.
//
// A system is the full symmetric matrix C of order n: equation 1 is the
// data column (C(1, 1) = y'y, C(1, e) = sum y x_e), equations 2..n the
// coefficient matrix X'X plus the random terms' diagonal additions.
//
// The dense reference shares nothing with the code under test:
//  - reference_solve: Gaussian elimination with partial (row) pivoting on
//    the full square coefficient matrix of the kept equations, giving the
//    solutions C22^-1 c21, ln|det C22| as the sum of the logs of the
//    pivot magnitudes, and y'Py = C(1, 1) - c12' C22^-1 c21, the Schur
//    complement of the data column;
//  - reference_pivots: plain Gaussian elimination of the full matrix
//    permuted into a given position order, from the last position down to
//    position 2, without pivoting; the pivot of each position is its
//    diagonal when it is reached.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "support/row_store_fixture.h"

namespace ostrel::testing_support {

struct System {
  int n = 0;
  std::vector<double> c;  // row-major n x n, 1-based through at()

  explicit System(int order) : n(order), c(static_cast<size_t>(order * order), 0.0) {}
  double& at(int i, int j) { return c[static_cast<size_t>((i - 1) * n + (j - 1))]; }
  double at(int i, int j) const { return c[static_cast<size_t>((i - 1) * n + (j - 1))]; }

  // Adds one record: response y and design entries (equation, x).
  void add_record(double y, const std::vector<std::pair<int, double>>& x) {
    std::vector<std::pair<int, double>> w = {{1, y}};
    w.insert(w.end(), x.begin(), x.end());
    for (const auto& [e, xe] : w)
      for (const auto& [f, xf] : w) at(e, f) += xe * xf;
  }
  void add_diagonal(int e, double v) { at(e, e) += v; }
};

// A deterministic stream of values in (-1, 1) for responses and
// covariates (a linear congruential generator; only its values matter).
struct Values {
  uint64_t state = 12345;
  double next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0;
  }
};

// Puts C into the store: the dense triangle for equations 1..NDENSE and
// the non-zero lower-triangle elements of every later equation as linked
// rows (a row with none is never started), added from the highest column
// down so that most additions insert before existing nodes.
inline void put_into_store(const System& sys, RowStore& s) {
  for (int a = 1; a <= sys.n; ++a) {
    for (int j = a; j >= 1; --j) {
      const double v = sys.at(a, j);
      if (v != 0.0) add_element(s, a, j, v);
    }
  }
}

struct Reference {
  double logdet = 0.0;
  double ypy = 0.0;
  std::vector<double> solutions;  // by equation, 0 for excluded ones
};

inline Reference reference_solve(const System& sys, const std::set<int>& excluded = {}) {
  std::vector<int> kept;
  for (int e = 2; e <= sys.n; ++e)
    if (!excluded.count(e)) kept.push_back(e);
  const int m = static_cast<int>(kept.size());
  std::vector<std::vector<double>> a(static_cast<size_t>(m), std::vector<double>(m + 1));
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < m; ++j) a[i][j] = sys.at(kept[i], kept[j]);
    a[i][m] = sys.at(kept[i], 1);
  }
  Reference ref;
  for (int col = 0; col < m; ++col) {
    int best = col;
    for (int i = col + 1; i < m; ++i)
      if (std::fabs(a[i][col]) > std::fabs(a[best][col])) best = i;
    std::swap(a[col], a[best]);
    ref.logdet += std::log(std::fabs(a[col][col]));
    for (int i = col + 1; i < m; ++i) {
      const double f = a[i][col] / a[col][col];
      for (int j = col; j <= m; ++j) a[i][j] -= f * a[col][j];
    }
  }
  std::vector<double> x(static_cast<size_t>(m));
  for (int i = m - 1; i >= 0; --i) {
    double r = a[i][m];
    for (int j = i + 1; j < m; ++j) r -= a[i][j] * x[j];
    x[i] = r / a[i][i];
  }
  ref.solutions.assign(static_cast<size_t>(sys.n + 1), 0.0);
  ref.ypy = sys.at(1, 1);
  for (int i = 0; i < m; ++i) {
    ref.solutions[kept[i]] = x[i];
    ref.ypy -= sys.at(1, kept[i]) * x[i];
  }
  return ref;
}

// Pivots d by position for the order `order` (order[p] = equation at
// position p, 1-based, order[1] = 1); positions in `skipped` are left
// out of the elimination (pivot 0).
inline std::vector<double> reference_pivots(const System& sys, const std::vector<int>& order,
                                            const std::set<int>& skipped = {}) {
  const int n = sys.n;
  std::vector<std::vector<double>> a(static_cast<size_t>(n + 1), std::vector<double>(n + 1));
  for (int p = 1; p <= n; ++p)
    for (int q = 1; q <= n; ++q) a[p][q] = sys.at(order[p], order[q]);
  std::vector<double> d(static_cast<size_t>(n + 1), 0.0);
  for (int p = n; p >= 2; --p) {
    if (skipped.count(p)) continue;
    d[p] = a[p][p];
    for (int i = 1; i < p; ++i) {
      const double f = a[i][p] / d[p];
      for (int j = 1; j < p; ++j) a[i][j] -= f * a[p][j];
    }
  }
  return d;
}

inline void expect_close(double got, double want, double rel, const char* what) {
  EXPECT_NEAR(got, want, rel * std::fmax(1.0, std::fabs(want))) << what;
}

}  // namespace ostrel::testing_support
