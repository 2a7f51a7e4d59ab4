// The pedigree inverse builders against independent dense computation: A by
// the tabular method in the test, its inverse by Gauss-Jordan elimination
// and its log-determinant by a dense Cholesky factor (pedigree_fixture.h).
#include <gtest/gtest.h>

#include <cmath>

#include "genetics/ainverse.h"
#include "pedigree_fixture.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

using testing_support::build_inverse;
using testing_support::BuiltInverse;
using testing_support::Dense;
using testing_support::generate_pedigree;
using testing_support::Pedigree;

struct GeneratedCase {
  int32_t n;
  uint32_t seed;
  bool selfing;
  bool dense_inverse;  // compare element by element with the dense inverse
};

class GeneratedPedigrees : public ::testing::TestWithParam<std::tuple<GeneratedCase, int32_t>> {};

// Every stored and every absent element agrees with the dense inverse of
// the tabular A, inbreeding with diag(A) - 1 and log |A| with the Cholesky
// factor of A.  The largest pedigree is checked through A^-1 A = I (a dense
// inverse of order 2000 is too slow for the sanitizer build).
TEST_P(GeneratedPedigrees, InverseInbreedingAndLogDeterminantMatchDenseA) {
  const auto [c, method] = GetParam();
  const Pedigree p = generate_pedigree(c.n, c.seed, c.selfing);
  const Dense a = testing_support::tabular_a(p);
  const BuiltInverse b = build_inverse(p, method);
  ASSERT_EQ(b.status, 0);
  ASSERT_EQ(b.pack_status, 0);

  double worst_f = 0.0;
  for (int32_t k = 1; k <= p.n; ++k) {
    worst_f = std::max(worst_f, std::fabs(b.one_plus_f[k] - a(k, k)));
    // The packed inbreeding is diag(A) - 1 with values below 1e-9 set to 0.
    const double f = a(k, k) - 1.0;
    EXPECT_NEAR(b.f[k], f < 1e-9 ? 0.0 : f, 1e-9) << "entry " << k;
  }
  EXPECT_LT(worst_f, 1e-9);

  if (c.dense_inverse) {
    const Dense inv = testing_support::gauss_jordan_inverse(a);
    double worst = 0.0;
    for (int32_t i = 1; i <= p.n; ++i)
      for (int32_t j = 1; j <= i; ++j) worst = std::max(worst, std::fabs(b.at(i, j) - inv(i, j)));
    EXPECT_LT(worst, 1e-9);
    Dense chol = a;
    EXPECT_NEAR(b.args.logdet, testing_support::cholesky_logdet(chol), 1e-9);
  } else {
    // Row r of A^-1 A from the packed rows: every element (i, j), i >= j, is
    // used for row i and, off the diagonal, for row j.
    Dense prod(p.n);
    for (int32_t i = 1; i <= p.n; ++i) {
      const int64_t end = i < p.n ? b.packed_index[i + 1] : static_cast<int64_t>(b.packed_values.size()) - 1;
      for (int64_t t = b.packed_index[i] + 1; t <= end; ++t) {
        const int32_t j = b.packed_index[p.n + t];
        const double v = b.packed_values[t];
        for (int32_t k = 1; k <= p.n; ++k) prod(i, k) += v * a(j, k);
        if (j != i)
          for (int32_t k = 1; k <= p.n; ++k) prod(j, k) += v * a(i, k);
      }
    }
    double worst = 0.0;
    for (int32_t i = 1; i <= p.n; ++i)
      for (int32_t k = 1; k <= p.n; ++k) worst = std::max(worst, std::fabs(prod(i, k) - (i == k ? 1.0 : 0.0)));
    EXPECT_LT(worst, 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(
    MethodsAndSizes, GeneratedPedigrees,
    ::testing::Combine(::testing::Values(GeneratedCase{30, 11u, true, true}, GeneratedCase{200, 12u, true, true},
                                         GeneratedCase{400, 13u, false, true}, GeneratedCase{2000, 14u, true, false}),
                       ::testing::Values(1, 3)));

// The log-determinant of a larger pedigree, against its dense Cholesky
// factor (one method: the others are compared with it below).
TEST(AinverseLogDeterminant, LargerPedigreeMatchesDenseCholesky) {
  const Pedigree p = generate_pedigree(1000, 15u, true);
  Dense a = testing_support::tabular_a(p);
  const BuiltInverse b = build_inverse(p, 3);
  ASSERT_EQ(b.status, 0);
  EXPECT_NEAR(b.args.logdet, testing_support::cholesky_logdet(a), 1e-8);
}

// Every method code gives the same store layout and the same values.
TEST(AinverseMethods, EveryCodeGivesTheSameInverse) {
  const Pedigree p = generate_pedigree(1500, 21u, true);
  const BuiltInverse ref = build_inverse(p, 1);
  ASSERT_EQ(ref.status, 0);
  for (int32_t method : {0, 2, 3, 4}) {
    const BuiltInverse b = build_inverse(p, method);
    ASSERT_EQ(b.status, 0) << "method " << method;
    ASSERT_EQ(b.packed_index, ref.packed_index) << "method " << method;
    ASSERT_EQ(b.packed_values.size(), ref.packed_values.size());
    double worst = 0.0;
    for (size_t t = 1; t < b.packed_values.size(); ++t)
      worst = std::max(worst, std::fabs(b.packed_values[t] - ref.packed_values[t]));
    EXPECT_LT(worst, 1e-12) << "method " << method;
    EXPECT_NEAR(b.args.logdet, ref.args.logdet, 1e-10) << "method " << method;
    for (int32_t k = 1; k <= p.n; ++k) ASSERT_NEAR(b.f[k], ref.f[k], 1e-12) << "method " << method << " entry " << k;
  }
}

// Small pedigrees worked by hand.
struct HandCase {
  const char* name;
  std::vector<std::pair<int32_t, int32_t>> parents;
  std::vector<std::tuple<int32_t, int32_t, double>> elements;  // (i, j, value of A^-1)
  std::vector<double> f;                                       // F(1..n)
  double logdet;
};

class HandPedigrees : public ::testing::TestWithParam<std::tuple<HandCase, int32_t>> {};

TEST_P(HandPedigrees, InverseAndInbreedingAsWorkedByHand) {
  const auto& [c, method] = GetParam();
  Pedigree p;
  for (auto [s, d] : c.parents) p.add(s, d);
  const BuiltInverse b = build_inverse(p, method);
  ASSERT_EQ(b.status, 0);
  ASSERT_EQ(b.pack_status, 0);
  for (auto [i, j, v] : c.elements) EXPECT_NEAR(b.at(i, j), v, 1e-12) << c.name << " (" << i << "," << j << ")";
  for (int32_t k = 1; k <= p.n; ++k) EXPECT_NEAR(b.f[k], c.f[k - 1], 1e-12) << c.name << " F(" << k << ")";
  EXPECT_NEAR(b.args.logdet, c.logdet, 1e-12) << c.name;
}

// By hand: alpha = 1/D with D = 1 for founders, 0.5 - (F(s) + F(d))/4 with
// both parents known, 0.75 - F(p)/4 with one; A^-1 adds alpha (1, -1/2,
// -1/2)' (1, -1/2, -1/2) over (i, s, d), or alpha (1, -1)'(1, -1) over
// (i, s) when s = d.
const HandCase kHandCases[] = {
    {"unrelated founders",
     {{0, 0}, {0, 0}, {0, 0}},
     {{1, 1, 1.0}, {2, 1, 0.0}, {3, 3, 1.0}, {3, 2, 0.0}},
     {0, 0, 0},
     0.0},
    // Sibs 3 and 4 of founders 1 and 2: D = 0.5, alpha = 2 each.
    {"two full sibs",
     {{0, 0}, {0, 0}, {1, 2}, {1, 2}},
     {{1, 1, 2.0},
      {2, 2, 2.0},
      {2, 1, 1.0},
      {3, 3, 2.0},
      {4, 4, 2.0},
      {3, 1, -1.0},
      {3, 2, -1.0},
      {4, 1, -1.0},
      {4, 2, -1.0},
      {4, 3, 0.0}},
     {0, 0, 0, 0},
     2.0 * std::log(0.5)},
    // 3 = (1, 2); 4 = (1, 3): F(4) = a(1, 3)/2 = 0.25.  D(3) = D(4) = 0.5.
    // A^-1(1,1) = 1 + 2/4 + 2/4 = 2; (3,3) = 2 + 2/4 = 2.5; (3,1) = -1 + 2/4;
    // (4,1) = (4,3) = -1; (2,1) = 2/4; (2,2) = 1 + 2/4; (3,2) = -1.
    {"parent mated to its offspring",
     {{0, 0}, {0, 0}, {1, 2}, {1, 3}},
     {{1, 1, 2.0},
      {2, 2, 1.5},
      {2, 1, 0.5},
      {3, 3, 2.5},
      {3, 1, -0.5},
      {3, 2, -1.0},
      {4, 4, 2.0},
      {4, 1, -1.0},
      {4, 3, -1.0},
      {4, 2, 0.0}},
     {0, 0, 0, 0.25},
     2.0 * std::log(0.5)},
    // 2 = self of 1: F(2) = 0.5, D(2) = 0.5; 3 = self of 2: F(3) = 0.75,
    // D(3) = 0.5 - 0.5/2 = 0.25.  (1,1) = 1 + 2; (2,1) = -2; (2,2) = 2 + 4;
    // (3,2) = -4; (3,3) = 4.
    {"selfing over two generations",
     {{0, 0}, {1, 1}, {2, 2}},
     {{1, 1, 3.0}, {2, 1, -2.0}, {2, 2, 6.0}, {3, 2, -4.0}, {3, 3, 4.0}, {3, 1, 0.0}},
     {0, 0.5, 0.75},
     std::log(0.5) + std::log(0.25)},
    // One parent known on either side: D = 0.75, alpha = 4/3; founder 1
    // gets 1 + 2 x (4/3)/4, the offspring -(4/3)/2 with it.
    {"one parent unknown",
     {{0, 0}, {1, 0}, {0, 1}},
     {{1, 1, 1.0 + 2.0 / 3.0},
      {2, 1, -2.0 / 3.0},
      {3, 1, -2.0 / 3.0},
      {2, 2, 4.0 / 3.0},
      {3, 3, 4.0 / 3.0},
      {3, 2, 0.0}},
     {0, 0, 0},
     2.0 * std::log(0.75)},
};

INSTANTIATE_TEST_SUITE_P(Cases, HandPedigrees,
                         ::testing::Combine(::testing::ValuesIn(kHandCases), ::testing::Values(1, 3)));

// A chain of selfings: entry t + 1 (t >= 1) has F = 1 - 2^-t and
// D = 2^-t (by hand).  Entry 18 has D = 2^-17 = 7.63e-6: the column
// expansion takes delta = 0.01 in place of any value at or below 1e-5, the
// tracing keeps D (it raises only values below 5e-6) but lowers F to 0.99999.
TEST(AinverseBounds, NearlyCompleteInbreedingByMethod) {
  Pedigree p;
  p.add(0, 0);
  for (int32_t k = 2; k <= 18; ++k) p.add(k - 1, k - 1);
  const BuiltInverse col = build_inverse(p, 1);
  ASSERT_EQ(col.status, 0);
  EXPECT_DOUBLE_EQ(col.at(18, 18), 100.0);
  // a(18,18) = a(17,17) + delta = (2 - 2^-16) + 0.01.
  EXPECT_NEAR(col.one_plus_f[18], 2.0 - std::ldexp(1.0, -16) + 0.01, 1e-12);
  const BuiltInverse traced = build_inverse(p, 3);
  ASSERT_EQ(traced.status, 0);
  EXPECT_DOUBLE_EQ(traced.at(18, 18), std::ldexp(1.0, 17));
  EXPECT_NEAR(traced.one_plus_f[18], 1.99999, 1e-15);
  // Entry 17 (F = 1 - 2^-16 < 0.99999) is not bounded by either method.
  EXPECT_NEAR(traced.one_plus_f[17], 2.0 - std::ldexp(1.0, -16), 1e-12);
  EXPECT_NEAR(col.one_plus_f[17], 2.0 - std::ldexp(1.0, -16), 1e-12);
}

// Parents that do not precede their offspring: one line per case on the
// channel, the running count rises, the tenth error ends the check, and
// nothing is formed.
TEST(AinverseOrder, ParentsAfterOffspringAreCountedAndStopTheBuild) {
  struct Case {
    std::vector<std::pair<int32_t, int32_t>> parents;
    int32_t errors_before;
    int32_t errors_after;
    size_t lines;
  };
  const Case cases[] = {
      {{{0, 0}, {3, 1}, {0, 0}}, 0, 1, 1},  // a later parent
      {{{0, 0}, {2, 0}}, 0, 1, 1},          // its own parent
      {{{0, 0}, {1, 7}}, 2, 3, 1},          // a parent beyond the pedigree
      // 12 cases in entries 1..6; the tenth ends the check.
      {{{6, 6}, {6, 6}, {6, 6}, {6, 6}, {6, 6}, {6, 6}, {6, 6}}, 0, 10, 10},
      {{{5, 5}, {5, 5}, {5, 5}}, 7, 10, 3},
  };
  for (int32_t method : {1, 3}) {
    for (const Case& c : cases) {
      Pedigree p;
      for (auto [s, d] : c.parents) p.add(s, d);
      testing_support::ChannelCapture capture(31);
      BuiltInverse b;
      b.nodes.assign(2 * ainverse_node_capacity(p.n) + 1, 0);
      b.values.assign(ainverse_node_capacity(p.n) + 1, 0.0);
      b.store = InverseRowStore{b.nodes, b.values, ainverse_node_capacity(p.n), 0};
      b.one_plus_f.assign(p.n + 1, 0.0);
      b.reals.assign(ainverse_real_words(p.n), 0.0);
      b.ints.assign(ainverse_int_words(p.n), 0);
      AinverseArgs args{p.parents, p.n, method, 31, &b.store, b.one_plus_f, b.reals, b.ints, 0.0, c.errors_before};
      EXPECT_EQ(ainverse(args), kAinvOrderError);
      EXPECT_EQ(args.errors, c.errors_after);
      EXPECT_EQ(b.store.counter, 0);
      const auto lines = capture.lines();
      ASSERT_EQ(lines.size(), c.lines);
      EXPECT_NE(lines[0].find("Pedigree ERROR"), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find(" PROGENY PRECEDES PARENT!"), std::string::npos) << lines[0];
    }
  }
}

// A store too small for the build fails with the workspace code and is
// never written past: the node areas end exactly at the capacity (the
// sanitizers catch a write beyond), and a store whose areas are larger than
// its capacity keeps the words beyond the capacity untouched.
TEST(AinverseCapacity, TooSmallStoreFailsWithWorkspaceCode) {
  const Pedigree p = generate_pedigree(300, 31u, true);
  const BuiltInverse full = build_inverse(p, 3);
  ASSERT_EQ(full.status, 0);
  const int64_t needed = full.store.counter;
  for (int32_t method : {1, 3}) {
    for (int64_t capacity : {int64_t{0}, int64_t{p.n - 1}, int64_t{p.n}, needed / 2 + p.n / 2, needed - 1}) {
      const BuiltInverse b = build_inverse(p, method, capacity);
      EXPECT_EQ(b.status, kAinvWorkspace) << "method " << method << " capacity " << capacity;
      EXPECT_LE(b.store.counter, capacity);
    }
    EXPECT_EQ(build_inverse(p, method, needed).status, 0) << "method " << method;

    // Larger areas than the capacity: the words past it stay as they were.
    std::vector<int32_t> nodes(2 * needed + 41, -7);
    std::vector<double> values(needed + 21, -7.0);
    InverseRowStore store{nodes, values, needed - 1, 0};
    std::vector<double> x(p.n + 1), reals(ainverse_real_words(p.n));
    std::vector<int32_t> ints(ainverse_int_words(p.n));
    AinverseArgs args{p.parents, p.n, method, 0, &store, x, reals, ints, 0.0, 0};
    EXPECT_EQ(ainverse(args), kAinvWorkspace);
    for (size_t w = 2 * (needed - 1) + 1; w < nodes.size(); ++w) ASSERT_EQ(nodes[w], -7) << "node word " << w;
    for (size_t w = needed; w < values.size(); ++w) ASSERT_EQ(values[w], -7.0) << "value " << w;
  }
}

// Work areas shorter than the sizes the header gives fail the same way.
TEST(AinverseCapacity, ShortWorkAreasFailWithWorkspaceCode) {
  const Pedigree p = generate_pedigree(50, 41u, false);
  for (int32_t method : {1, 3}) {
    for (int32_t which : {0, 1, 2, 3}) {
      BuiltInverse b;
      const int64_t cap = ainverse_node_capacity(p.n);
      b.nodes.assign(2 * cap + 1, 0);
      b.values.assign(cap + 1, 0.0);
      b.store = InverseRowStore{b.nodes, b.values, cap, 0};
      b.one_plus_f.assign(p.n + (which == 0 ? 0 : 1), 0.0);
      b.reals.assign(ainverse_real_words(p.n) - (which == 1 ? 1 : 0), 0.0);
      b.ints.assign(ainverse_int_words(p.n) - (which == 2 ? 1 : 0), 0);
      std::vector<int32_t> parents = p.parents;
      if (which == 3) parents.pop_back();
      AinverseArgs args{parents, p.n, method, 0, &b.store, b.one_plus_f, b.reals, b.ints, 0.0, 0};
      EXPECT_EQ(ainverse(args), kAinvWorkspace) << "method " << method << " area " << which;
    }
  }
}

TEST(AinverseMethods, UnknownMethodCodeIsRefused) {
  const Pedigree p = generate_pedigree(10, 5u, false);
  for (int32_t method : {-1, 5, 6}) EXPECT_EQ(build_inverse(p, method).status, kAinvUnknownMethod);
}

}  // namespace
}  // namespace ostrel
