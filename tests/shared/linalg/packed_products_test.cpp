// Products and traces of packed symmetric matrices.
//
// Reference figures are dense calculations written in the test
// (support/dense_reference.h): the full n x n matrices are multiplied out
// and traced element by element, sharing nothing with the packed walks of
// the kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "shared/linalg/packed_products.h"
#include "support/dense_reference.h"
#include "support/fatal_stop.h"

namespace ostrel {
namespace {

using testing_support::DenseMatrix;

constexpr double kTol = 1e-13;  // relative to the largest product element; orders <= 9, elements <= 1

// Several orders, including the degenerate 1 and 2, each with its own
// random symmetric A, B, S and square M.
struct Operands {
  int n;
  DenseMatrix a, b, s, m;
};

std::vector<Operands> operand_table() {
  std::mt19937 rng(20261214);
  std::vector<Operands> t;
  for (int n : {1, 2, 3, 5, 9}) {
    t.push_back({n, testing_support::random_symmetric(rng, n), testing_support::random_symmetric(rng, n),
                 testing_support::random_symmetric(rng, n), testing_support::random_square(rng, n)});
  }
  return t;
}

TEST(PackedProducts, TraceOfAProductMatchesTheDenseTrace) {
  for (const Operands& op : operand_table()) {
    const std::vector<double> a = op.a.packed(), b = op.b.packed();
    EXPECT_NEAR(q7vvtr(a, b, op.n), testing_support::trace(op.a * op.b), kTol * op.n) << "n=" << op.n;
    // tr(A A) is the sum of squares of all n x n elements.
    double squares = 0.0;
    for (int i = 1; i <= op.n; ++i)
      for (int j = 1; j <= op.n; ++j) squares += op.a(i, j) * op.a(i, j);
    EXPECT_NEAR(q7vvtr(a, a, op.n), squares, kTol * op.n) << "n=" << op.n;
  }
  const std::vector<double> id = DenseMatrix::identity(6).packed();
  EXPECT_EQ(q7vvtr(id, id, 6), 6.0);
}

TEST(PackedProducts, SquareProductAndSandwichMatchDenseProducts) {
  for (const Operands& op : operand_table()) {
    const int n = op.n;
    const std::vector<double> a = op.a.packed(), b = op.b.packed();
    std::vector<double> w(n * n + 1, 99.0);
    q7vvab(w, a, b, n);
    EXPECT_LT(max_difference(DenseMatrix::from_columns(w, n), op.a * op.b), kTol * n) << "AB n=" << n;

    std::vector<double> p(a.size(), 99.0);
    std::fill(w.begin(), w.end(), 99.0);
    q7vvaa(p, a, b, w, n);
    EXPECT_LT(max_difference(DenseMatrix::from_columns(w, n), op.a * op.b), kTol * n) << "W n=" << n;
    EXPECT_LT(max_difference(DenseMatrix::from_packed(p, n), op.a * op.b * op.a), kTol * n * n) << "ABA n=" << n;
  }
}

TEST(PackedProducts, SandwichMayReplaceItsMiddleMatrix) {
  std::mt19937 rng(7);
  const int n = 6;
  const DenseMatrix a = testing_support::random_symmetric(rng, n), b = testing_support::random_symmetric(rng, n);
  std::vector<double> ap = a.packed(), bp = b.packed(), w(n * n + 1);
  q7vvaa(bp, ap, bp, w, n);
  EXPECT_LT(max_difference(DenseMatrix::from_packed(bp, n), a * b * a), kTol * n * n);
}

TEST(PackedProducts, IdentityOperandsGiveTheOtherMatrixOrItsSquare) {
  std::mt19937 rng(11);
  const int n = 4;
  const DenseMatrix a = testing_support::random_symmetric(rng, n);
  const std::vector<double> ap = a.packed(), id = DenseMatrix::identity(n).packed();
  std::vector<double> p(ap.size()), w(n * n + 1);
  q7vvaa(p, id, ap, w, n);  // I A I = A
  EXPECT_LT(max_difference(DenseMatrix::from_packed(p, n), a), 1e-15);
  q7vvaa(p, ap, id, w, n);  // A I A = A^2
  EXPECT_LT(max_difference(DenseMatrix::from_packed(p, n), a * a), kTol * n);
}

TEST(PackedProducts, ElementsBelowTheSkipThresholdAreNotApplied) {
  const int n = 3;
  DenseMatrix a(n);
  a(1, 1) = 5e-13;
  a(3, 2) = a(2, 3) = -9e-13;
  const std::vector<double> ap = a.packed(), bp = DenseMatrix::identity(n).packed();
  std::vector<double> w(n * n + 1, 99.0), p(ap.size(), 99.0);
  q7vvab(w, ap, bp, n);
  for (int k = 1; k <= n * n; ++k) EXPECT_EQ(w[k], 0.0) << k;
  q7vvaa(p, ap, bp, w, n);
  for (std::size_t k = 1; k < p.size(); ++k) EXPECT_EQ(p[k], 0.0) << k;
  // The trace skips nothing.
  EXPECT_EQ(q7vvtr(ap, bp, n), 5e-13);
}

TEST(PackedProducts, AccumulatedSymmetrisedAndOneSidedProducts) {
  for (const Operands& op : operand_table()) {
    const int n = op.n;
    const double f = -0.75;
    const std::vector<double> s = op.s.packed(), m = op.m.columns();
    // Start from B so that the kernels are seen to add, not overwrite.
    std::vector<double> p = op.b.packed();
    q7vvas(p, f, s, m, n);
    const DenseMatrix ms = op.m * op.s;
    const DenseMatrix want_as = op.b + scaled(ms + ms.transposed(), f);
    EXPECT_LT(max_difference(DenseMatrix::from_packed(p, n), want_as), kTol * n) << "as n=" << n;

    p = op.b.packed();
    q7vvast(p, f, s, m, n);
    const DenseMatrix want_ast = op.b + scaled(ms, f);
    EXPECT_LT(max_difference(DenseMatrix::from_packed(p, n), want_ast, /*full=*/false), kTol * n) << "ast n=" << n;
  }
}

TEST(PackedProducts, SymmetrisedProductWithTheIdentityAddsTwiceTheMatrix) {
  std::mt19937 rng(3);
  const int n = 5;
  const DenseMatrix s = testing_support::random_symmetric(rng, n);
  std::vector<double> p(packed_length(n) + 1, 0.0);
  q7vvas(p, 0.5, s.packed(), DenseMatrix::identity(n).columns(), n);
  EXPECT_LT(max_difference(DenseMatrix::from_packed(p, n), s), 1e-15);
}

TEST(PackedProducts, EmptyOrderDoesNothing) {
  std::vector<double> one{0.0, 3.0}, p{0.0, 7.0};
  EXPECT_EQ(q7vvtr(one, one, 0), 0.0);
  q7vvab(p, one, one, 0);
  q7vvaa(p, one, one, p, -1);
  q7vvas(p, 1.0, one, one, 0);
  q7vvast(p, 1.0, one, one, 0);
  EXPECT_EQ(p[1], 7.0);
}

TEST(PackedProducts, ShortArrayIsAFaultOfTheCaller) {
  std::vector<double> a(6, 1.0), w(9, 0.0);  // order 3 needs 7 packed cells and 10 square cells
  testing_support::expect_fatal_stop([&] { (void)q7vvtr(a, a, 3); });
  std::vector<double> a3(7, 1.0);
  testing_support::expect_fatal_stop([&] { q7vvab(w, a3, a3, 3); });
}

}  // namespace
}  // namespace ostrel
