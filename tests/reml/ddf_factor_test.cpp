// The sparse factor of the random block: A x = b is checked by multiplying
// back with the dense matrix built from the same entries (the residual of
// the solve, computed here without the factor), on patterns that exercise
// the ordering and the elimination tree: no off-diagonal element at all
// (the ordering's list is then empty), a chain, an arrow whose dense row
// would fill everything if eliminated first, and a scattered pattern with
// repeated entries that must be summed.  A matrix that is not positive
// definite is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "reml/ddf_factor.h"

namespace ostrel {
namespace {

struct FactorCase {
  std::string label;
  SymmetricEntries a;
};

SymmetricEntries diagonal(int32_t n) {
  SymmetricEntries a;
  a.n = n;
  for (int32_t i = 0; i < n; ++i) a.add(i, i, 1.0 + i);
  return a;
}

SymmetricEntries chain(int32_t n) {
  SymmetricEntries a;
  a.n = n;
  for (int32_t i = 0; i < n; ++i) {
    a.add(i, i, 2.5);
    if (i > 0) a.add(i, i - 1, -1.0);
  }
  return a;
}

SymmetricEntries arrow(int32_t n) {
  SymmetricEntries a;
  a.n = n;
  for (int32_t i = 0; i < n; ++i) a.add(i, i, i == 0 ? 2.0 * n : 3.0);
  for (int32_t i = 1; i < n; ++i) a.add(i, 0, 1.0);
  return a;
}

SymmetricEntries scattered(int32_t n, unsigned seed) {
  std::mt19937 rng(seed);
  SymmetricEntries a;
  a.n = n;
  std::vector<double> row_sum(static_cast<std::size_t>(n), 0.0);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < i; ++j)
      if (rng() % 7 == 0) {
        const double v = (static_cast<double>(rng() % 1000) / 500.0) - 1.0;
        // Given as two halves, the second time with row and column swapped.
        a.add(i, j, 0.5 * v);
        a.add(j, i, 0.5 * v);
        row_sum[static_cast<std::size_t>(i)] += std::abs(v);
        row_sum[static_cast<std::size_t>(j)] += std::abs(v);
      }
  for (int32_t i = 0; i < n; ++i) a.add(i, i, 1.0 + row_sum[static_cast<std::size_t>(i)]);
  return a;
}

TEST(DdfFactor, SolvesMatchTheDenseMatrixOfTheEntries) {
  const std::vector<FactorCase> cases = {
      {"diagonal", diagonal(9)}, {"chain", chain(40)}, {"arrow", arrow(30)}, {"scattered", scattered(60, 5)}};
  for (const FactorCase& c : cases) {
    SCOPED_TRACE(c.label);
    const auto n = static_cast<std::size_t>(c.a.n);
    std::vector<double> dense(n * n, 0.0);
    for (std::size_t e = 0; e < c.a.val.size(); ++e) {
      const auto i = static_cast<std::size_t>(c.a.row[e]), j = static_cast<std::size_t>(c.a.col[e]);
      dense[i * n + j] += c.a.val[e];
      if (i != j) dense[j * n + i] += c.a.val[e];
    }
    SparseCholesky f;
    ASSERT_TRUE(f.factorise(c.a));
    std::vector<double> b(n), x(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = x[i] = std::sin(1.0 + static_cast<double>(i));
    f.solve(x);
    for (std::size_t i = 0; i < n; ++i) {
      double ax = 0.0;
      for (std::size_t j = 0; j < n; ++j) ax += dense[i * n + j] * x[j];
      EXPECT_NEAR(ax, b[i], 1e-12 * (1.0 + std::abs(b[i]))) << "row " << i;
    }
  }
}

TEST(DdfFactor, MatrixThatIsNotPositiveDefiniteIsRefused) {
  SymmetricEntries a = chain(5);
  a.add(3, 2, -2.0);  // (3, 2) becomes -3 against diagonals of 2.5
  SparseCholesky f;
  EXPECT_FALSE(f.factorise(a));
}

}  // namespace
}  // namespace ostrel
