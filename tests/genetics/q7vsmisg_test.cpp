// The augmented inverse of a relationship matrix: exact inverses of
// positive definite matrices, generalised inverses (A G A = A) of singular
// ones, empty rows as unit rows, and the counts of singular and negative
// pivots.  The checks are properties of the result (A G = I, A G A = A)
// computed here by dense products, and log-determinants from numpy.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "support/dense_gram.h"
#include "genetics/q7vsmisg.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

using testing_support::Dense;
using testing_support::expect_inverse;
using testing_support::gram;
using testing_support::product;

Dense unpack(const std::vector<double>& p, int n) {
  Dense d(n, std::vector<double>(n));
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) d[i - 1][j - 1] = d[j - 1][i - 1] = p[packed_index(i, j) - 1];
  return d;
}

std::vector<double> pack(const Dense& d) {
  const int n = static_cast<int>(d.size());
  std::vector<double> p(static_cast<std::size_t>(n * (2 * n + 1)), 0.0);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) p[packed_index(i, j) - 1] = d[i - 1][j - 1];
  return p;
}

// The leading n x n block of the result.
Dense leading(const std::vector<double>& p, int n) { return unpack(p, n); }

std::vector<int32_t> labels_of(const Dense& a) {
  std::vector<int32_t> l(2 * a.size(), 0);
  for (std::size_t i = 0; i < a.size(); ++i) l[i] = a[i][i] == kMissing ? 0 : static_cast<int32_t>(i + 1);
  return l;
}

TEST(Q7vsmisg, PositiveDefiniteGivesTheExactInverseAndLogDeterminant) {
  // numpy: np.linalg.slogdet([[4,2,1],[2,5,3],[1,3,6]]) -> log 67 = 4.204692619390966.
  const Dense a{{4, 2, 1}, {2, 5, 3}, {1, 3, 6}};
  std::vector<double> p = pack(a);
  std::vector<int32_t> l = labels_of(a);
  const SmisgResult r = q7vsmisg(p, 3, l, 1e-7, 0);
  EXPECT_EQ(r.order, 3);
  EXPECT_EQ(r.singular, 0);
  EXPECT_EQ(r.negative, 0);
  EXPECT_NEAR(r.logdet, 4.204692619390966, 1e-12);
  expect_inverse(a, leading(p, 3), 1e-12, "3 x 3");
}

TEST(Q7vsmisg, RandomMatricesOfFullAndLowRank) {
  struct Case {
    int n, rank;
    double ridge;
    int singular;
  };
  for (const Case c : {Case{12, 12, 0.5, 0}, Case{12, 11, 0.0, 1}, Case{15, 9, 0.0, 6}, Case{30, 30, 0.01, 0}}) {
    const Dense a = gram(c.n, c.rank, c.ridge, 17u + static_cast<unsigned>(c.n + c.rank));
    std::vector<double> p = pack(a);
    std::vector<int32_t> l = labels_of(a);
    const SmisgResult r = q7vsmisg(p, c.n, l, 1e-7, 0);
    EXPECT_EQ(r.singular, c.singular) << c.n << " " << c.rank;
    EXPECT_EQ(r.order, c.n + c.singular);
    EXPECT_EQ(r.negative, 0);
    const Dense g = leading(p, c.n);
    const Dense aga = product(product(a, g), a);
    double scale = 0.0;
    for (const auto& row : a)
      for (double v : row) scale = std::max(scale, std::fabs(v));
    for (int x = 0; x < c.n; ++x)
      for (int y = 0; y < c.n; ++y) EXPECT_NEAR(aga[x][y], a[x][y], 1e-9 * scale) << c.n << " " << c.rank;
  }
}

TEST(Q7vsmisg, EmptyRowsComeOutAsUnitRows) {
  // Rows 1 (leading) and 4 (further down) are empty.
  Dense a = gram(6, 6, 1.0, 5u);
  for (int k : {0, 3})
    for (int j = 0; j < 6; ++j) a[k][j] = a[j][k] = 0.0;
  Dense marked = a;
  marked[0][0] = marked[3][3] = kMissing;
  std::vector<double> p = pack(marked);
  std::vector<int32_t> l = labels_of(marked);
  const SmisgResult r = q7vsmisg(p, 6, l, 1e-7, 0);
  EXPECT_EQ(r.order, 6);
  EXPECT_EQ(r.singular, 0);
  EXPECT_EQ(r.empty, 2);
  EXPECT_FALSE(r.groups_from_empty);  // row 4 is not a leading row
  const Dense g = leading(p, 6);
  for (int k : {0, 3})
    for (int j = 0; j < 6; ++j) EXPECT_EQ(g[k][j], k == j ? 1.0 : 0.0);
  const Dense aga = product(product(a, g), a);
  for (int x = 0; x < 6; ++x)
    for (int y = 0; y < 6; ++y) EXPECT_NEAR(aga[x][y], a[x][y], 1e-10);

  // Only leading empty rows, nothing else: they become the group rows.
  Dense b = gram(4, 4, 1.0, 9u);
  for (int j = 0; j < 4; ++j) b[0][j] = b[j][0] = 0.0;
  b[0][0] = kMissing;
  std::vector<double> q = pack(b);
  std::vector<int32_t> lb = labels_of(b);
  EXPECT_TRUE(q7vsmisg(q, 4, lb, 1e-7, 0).groups_from_empty);
}

TEST(Q7vsmisg, IndefiniteMatrixCountsNegativePivots) {
  // Eigenvalues 3 and -1: one negative pivot; numpy: log|det| = log 3.
  const Dense a{{1, 2}, {2, 1}};
  std::vector<double> p = pack(a);
  std::vector<int32_t> l = labels_of(a);
  const SmisgResult r = q7vsmisg(p, 2, l, 1e-7, 0);
  EXPECT_EQ(r.negative, 1);
  EXPECT_EQ(r.order, 2);
  EXPECT_NEAR(r.logdet, std::log(3.0), 1e-12);
  expect_inverse(a, leading(p, 2), 1e-12, "indefinite");
}

}  // namespace
}  // namespace ostrel
