// Absorption of small symmetric systems built straight into the store.
//
// Reference figures come from the dense calculation of
// support/mme_systems.h, written in the test and sharing nothing with the
// code under test: ln|C| and the solutions by Gaussian elimination with
// partial pivoting of the coefficient matrix, y'Py as the Schur complement
// of the data column, and the pivots by plain dense elimination of the
// full matrix permuted into the elimination order.  Agreement is asked to
// 1e-10 relative (the systems are small and well conditioned; the two
// calculations differ only by rounding).
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "mme/absorb_systems.h"
#include "mme/absorb.h"
#include "shared/blocks/q7vxer.h"
#include "shared/messages.h"
#include "support/absorb_fixture.h"
#include "support/block_start.h"

namespace ostrel {
namespace {

using namespace testing_support;

constexpr double kRel = 1e-10;

std::vector<int> identity_order(int n) {
  std::vector<int> o(static_cast<size_t>(n + 1));
  std::iota(o.begin(), o.end(), 0);
  return o;
}

// The sparse positions shuffled (fixed seed); dense ones keep theirs.
std::vector<int> shuffled_order(int n, int ndense) {
  std::vector<int> o = identity_order(n);
  std::mt19937 gen(7);
  std::shuffle(o.begin() + ndense + 1, o.end(), gen);
  return o;
}

// Every figure of a non-singular absorption against the reference.
void expect_matches_reference(Absorption& ab, const Case& c, const std::vector<int>& order) {
  const Reference ref = reference_solve(c.sys);
  const std::vector<double> d = reference_pivots(c.sys, order);
  expect_close(ab.args.logdet, ref.logdet, kRel, "ln|C|");
  expect_close(ab.ypy(), ref.ypy, kRel, "y'Py");
  for (int e = 2; e <= c.sys.n; ++e) expect_close(ab.solutions[e], ref.solutions[e], kRel, "solution");
  for (int p = 2; p <= c.sys.n; ++p) expect_close(ab.pivots[p], 1.0 / d[p], kRel, "1/pivot");
}

class AbsorbSystems : public ::testing::TestWithParam<std::tuple<int, bool>> {
 protected:
  void SetUp() override { start_first_run(); }
};

TEST_P(AbsorbSystems, AgreeWithTheDenseCalculationInAnyOrder) {
  const auto [index, permuted] = GetParam();
  const Case c = case_by_index(index);
  const std::vector<int> order = permuted ? shuffled_order(c.sys.n, c.ndense) : identity_order(c.sys.n);
  Absorption ab(c.sys, c.ndense, c.codes, c.sizes);
  ab.set_order(order);
  ASSERT_EQ(ab.run(), 0);
  expect_matches_reference(ab, c, order);
  EXPECT_EQ(ab.order(), order);
  EXPECT_EQ(ab.args.singular_count, 0);
  EXPECT_EQ(ab.args.swap_count, 0);
  // Every term keeps its full rank, and the terms' reductions of (1, 1)
  // add up to y'y - y'Py.
  for (size_t t = 1; t < ab.sizes.size(); ++t) EXPECT_EQ(ab.term_rank[t], ab.sizes[t]) << t;
  const double reduced = std::accumulate(ab.term_ss.begin(), ab.term_ss.end(), 0.0);
  expect_close(reduced, c.sys.at(1, 1) - ab.ypy(), kRel, "sum of term reductions");
  // Linked nodes stayed below the factor rows, and the start table
  // closes at the final cursor.
  EXPECT_LE(ab.buffers.store.lx, ab.buffers.store.ltop);
  EXPECT_EQ(ab.buffers.store.istart(c.ndense), ab.buffers.store.ltop);
}

INSTANTIATE_TEST_SUITE_P(Cases, AbsorbSystems, ::testing::Combine(::testing::Range(0, 6), ::testing::Bool()),
                         [](const auto& info) {
                           return case_by_index(std::get<0>(info.param)).name +
                                  (std::get<1>(info.param) ? "Permuted" : "Identity");
                         });

// Singular fixed equations: the equation found singular is marked, gets
// solution 0, and the other figures are those of the system without it.
struct SingularCase {
  Case (*make)();
  int singular;  // the equation found singular
};

class AbsorbSingular : public ::testing::TestWithParam<SingularCase> {
 protected:
  void SetUp() override { start_first_run(); }
};

TEST_P(AbsorbSingular, MarksTheEquationAndSolvesTheRest) {
  const Case c = GetParam().make();
  const int e = GetParam().singular;
  for (bool permuted : {false, true}) {
    SCOPED_TRACE(permuted ? "permuted" : "identity");
    const std::vector<int> order = permuted ? shuffled_order(c.sys.n, c.ndense) : identity_order(c.sys.n);
    Absorption ab(c.sys, c.ndense, c.codes, c.sizes);
    ab.set_order(order);
    ASSERT_EQ(ab.run(), 0);
    const Reference ref = reference_solve(c.sys, {e});
    expect_close(ab.args.logdet, ref.logdet, kRel, "ln|C| of the kept equations");
    expect_close(ab.ypy(), ref.ypy, kRel, "y'Py");
    for (int f = 2; f <= c.sys.n; ++f) expect_close(ab.solutions[f], ref.solutions[f], kRel, "solution");
    EXPECT_EQ(ab.solutions[e], 0.0);
    EXPECT_EQ(ab.table.table.term_code(e), -c.codes[e - 1]);
    EXPECT_EQ(ab.args.singular_count, 1);
    EXPECT_EQ(ab.term_rank[c.codes[e - 1]], ab.sizes[c.codes[e - 1]] - 1);
    EXPECT_EQ(q7verrlev(1), 0);  // first iteration: no warning
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AbsorbSingular,
                         ::testing::Values(SingularCase{redundant_level, 2}, SingularCase{aliased_covariate, 3}));

class AbsorbEdges : public ::testing::Test {
 protected:
  void SetUp() override { start_first_run(); }
};

TEST_F(AbsorbEdges, NewSingularitiesAreWarnedFromTheSecondIterationOnOnce) {
  const Case c = aliased_covariate();
  Absorption first(c.sys, c.ndense, c.codes, c.sizes);
  first.args.iteration = 2;
  ASSERT_EQ(first.run(), 0);
  EXPECT_EQ(q7verrlev(severity::kWarning), 1);
  EXPECT_EQ(q7vxer.text[1].trimmed(), " Unexpected new singularity in model");
  q7verror("", 0);  // clear the list

  // The suppress flag keeps it quiet.
  Absorption quiet(c.sys, c.ndense, c.codes, c.sizes);
  quiet.args.iteration = 2;
  quiet.args.suppress_new_singularity = true;
  ASSERT_EQ(quiet.run(), 0);
  EXPECT_EQ(q7verrlev(1), 0);

  // A code already negative is singular without a pivot test or warning.
  std::vector<int32_t> codes = c.codes;
  codes[2] = -codes[2];
  Absorption again(c.sys, c.ndense, codes, c.sizes);
  again.args.iteration = 3;
  ASSERT_EQ(again.run(), 0);
  EXPECT_EQ(q7verrlev(1), 0);
  EXPECT_EQ(again.args.singular_count, 1);
  EXPECT_EQ(again.table.table.term_code(3), codes[2]);
}

TEST_F(AbsorbEdges, ARowNeverStartedIsSingularAndADroppedOneIsSkipped) {
  // One-way with a fourth A level that has no records and no random-term
  // entry (equation 7): its row is never started.
  Case c = one_way();
  System sys(7);
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) sys.at(i, j) = c.sys.at(i, j);
  Absorption ab(sys, 2, {0, 1, 2, 2, 2, 2, 2}, {1, 5});
  ASSERT_EQ(ab.run(), 0);
  EXPECT_EQ(ab.args.singular_count, 1);
  EXPECT_EQ(ab.table.table.term_code(7), -2);
  EXPECT_EQ(ab.solutions[7], 0.0);
  const Reference ref = reference_solve(c.sys);
  for (int e = 2; e <= 6; ++e) expect_close(ab.solutions[e], ref.solutions[e], kRel, "solution");

  // Equation 4 dropped (head column 0): term code 0, not singular (its
  // diagonal, cleared here, is not tested), no pivot, and the rest solved
  // as without it.
  Absorption dropped(c.sys, 2, c.codes, c.sizes);
  RowStore& ds = dropped.buffers.store;
  ds.column(ds.head(4)) = 0;
  ds.val[q7vxii(ds, 4)] = 0.0;
  ASSERT_EQ(dropped.run(), 0);
  EXPECT_EQ(dropped.args.singular_count, 0);
  EXPECT_EQ(dropped.table.table.term_code(4), 0);
  EXPECT_EQ(dropped.pivots[4], 0.0);
  const Reference without = reference_solve(c.sys, {4});
  expect_close(dropped.args.logdet, without.logdet, kRel, "ln|C|");
  for (int e = 2; e <= 6; ++e) expect_close(dropped.solutions[e], without.solutions[e], kRel, "solution");
}

// A mean aliased with the levels of a factor whose levels differ widely
// in size: herds 2..5 (herd 2 one record of weight 1, the others 133 or
// 134 records of weight 10^4, x = 100), the mean 6 eliminated first, 400
// animals (one record each, diagonal addition 2.3) absorbed before the
// dense block.  In exact arithmetic the pivot of herd 2, eliminated last,
// is 0; computed, it is the rounding that the absorption left in the
// heavy rows: 2.4e-8 (seen with the tolerance exponent at -10), 24 times
// tol times herd 2's own diagonal (1e-9 x 1), so a test against that
// diagonal alone keeps it as a pivot.  Herd 3's pivot, 0.695, is a true
// one (herd 2's record) and must stay.  The rest must be the system
// without herd 2: the reference excludes equation 2 (dense elimination
// with partial pivoting, support/mme_systems.h).  ln|C| and y'Py to 1e-8
// relative; the solutions to 1e-6, since the heavy rows (4e6) against
// herd 3's pivot make the split between the mean and the herds sensitive
// to rounding at that level, and the estimable sums mean + herd to 1e-9.
TEST_F(AbsorbEdges, AnAliasedPivotOfRoundingFromLargerRowsIsSingular) {
  const int herds = 4;
  const int animals = 400;
  const int mean = herds + 2;
  const int n = mean + animals;
  Case c{"AliasedLightLevel", System(n), mean, {}, {herds, 1, animals}};
  c.codes.assign(static_cast<size_t>(n), 3);
  c.codes[0] = 0;
  for (int e = 2; e <= herds + 1; ++e) c.codes[static_cast<size_t>(e - 1)] = 1;
  c.codes[static_cast<size_t>(mean - 1)] = 2;
  Values v;
  for (int a = 0; a < animals; ++a) {
    const int herd = a == 0 ? 2 : 3 + a % (herds - 1);
    const double x = a == 0 ? 1.0 : 100.0;  // the square root of the record's weight
    c.sys.add_record(x * (3.0 + v.next()), {{herd, x}, {mean, x}, {mean + 1 + a, x}});
    c.sys.add_diagonal(mean + 1 + a, 2.3);
  }
  Absorption ab(c.sys, c.ndense, c.codes, c.sizes);
  ab.set_order(identity_order(n));
  ASSERT_EQ(ab.run(), 0);
  EXPECT_EQ(ab.args.singular_count, 1);
  EXPECT_EQ(ab.table.table.term_code(2), -1);
  EXPECT_EQ(ab.pivots[2], 0.0);
  EXPECT_EQ(ab.solutions[2], 0.0);
  EXPECT_EQ(ab.term_rank[1], herds - 1);
  EXPECT_EQ(ab.term_rank[2], 1);
  const Reference ref = reference_solve(c.sys, {2});
  expect_close(ab.args.logdet, ref.logdet, 1e-8, "ln|C| without herd 2");
  expect_close(ab.ypy(), ref.ypy, 1e-8, "y'Py");
  for (int e = 3; e <= mean; ++e) expect_close(ab.solutions[e], ref.solutions[e], 1e-6, "solution");
  for (int e = 3; e <= herds + 1; ++e) {
    expect_close(ab.solutions[mean] + ab.solutions[e], ref.solutions[mean] + ref.solutions[e], 1e-9, "mean + herd");
  }
}

// The other side of the same test: a covariate far from zero (x = 1000
// + a value in (-1, 1)) beside the mean loses six digits of its diagonal
// to the mean, yet its pivot is a true one (the values' spread), far
// above the rounding of rows of that size, and must be kept.  Same
// layout: the covariate 2 eliminated last, the mean 3, 200 animals.
// Reference as above without exclusions; 1e-6 relative, as the
// cancellation of 10^6 in the covariate's pivot allows.
TEST_F(AbsorbEdges, ACovariateFarFromZeroKeepsItsPivot) {
  const int animals = 200;
  const int n = 3 + animals;
  Case c{"DistantCovariate", System(n), 3, {}, {1, 1, animals}};
  c.codes.assign(static_cast<size_t>(n), 3);
  c.codes[0] = 0;
  c.codes[1] = 1;
  c.codes[2] = 2;
  Values v;
  for (int a = 0; a < animals; ++a) {
    const double x = 1000.0 + v.next();
    c.sys.add_record(2.0 + v.next(), {{2, x}, {3, 1.0}, {4 + a, 1.0}});
    c.sys.add_diagonal(4 + a, 2.3);
  }
  Absorption ab(c.sys, c.ndense, c.codes, c.sizes);
  ab.set_order(identity_order(n));
  ASSERT_EQ(ab.run(), 0);
  EXPECT_EQ(ab.args.singular_count, 0);
  EXPECT_EQ(ab.table.table.term_code(2), 1);
  const Reference ref = reference_solve(c.sys);
  expect_close(ab.args.logdet, ref.logdet, 1e-6, "ln|C|");
  for (int e = 2; e <= 3; ++e) expect_close(ab.solutions[e], ref.solutions[e], 1e-6, "solution");
}

TEST_F(AbsorbEdges, ALagrangeEquationIsPostponedBehindTheEquationItConstrains) {
  // One-way plus a Lagrange multiplier (7) holding the effect of the
  // first A level (3) at 0: zero diagonal, coupling 1 with equation 3.
  Case c = one_way();
  System sys(7);
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) sys.at(i, j) = c.sys.at(i, j);
  sys.at(7, 3) = sys.at(3, 7) = 1.0;
  Absorption ab(sys, 2, {0, 1, 2, 2, 2, 2, 3}, {1, 4, 1});
  ASSERT_EQ(ab.run(), 0);
  // Postponed to position 3, right after (below) equation 3.
  const std::vector<int> order = {0, 1, 2, 7, 3, 4, 5, 6};
  EXPECT_EQ(ab.order(), order);
  EXPECT_EQ(ab.args.singular_count, 0);
  const Reference ref = reference_solve(sys);
  const std::vector<double> d = reference_pivots(sys, order);
  expect_close(ab.args.logdet, ref.logdet, kRel, "ln|C|");
  expect_close(ab.ypy(), ref.ypy, kRel, "y'Py");
  for (int e = 2; e <= 7; ++e) expect_close(ab.solutions[e], ref.solutions[e], kRel, "solution");
  for (int p = 2; p <= 7; ++p) expect_close(ab.pivots[p], 1.0 / d[p], kRel, "1/pivot");
  EXPECT_LT(ab.pivots[3], 0.0);  // the fill from equation 3 is its pivot
  EXPECT_NEAR(ab.solutions[3], 0.0, 1e-12);
}

TEST_F(AbsorbEdges, OrderWordsThatAreNoPermutationFail489) {
  const Case c = crossed();
  Absorption ab(c.sys, c.ndense, c.codes, c.sizes);
  ab.table.table.order(4) = 5;  // 5 twice, 4 missing
  EXPECT_EQ(ab.run(), 489);
}

// Records the calls of the denominator-df routine and moves the mark back
// over one term per call.
struct DdfCalls {
  std::vector<int32_t> marks;
  std::vector<int32_t> terms;
};

void record_ddf(void* context, RowStore&, std::span<int32_t>, int32_t& mark, int32_t& term,
                std::span<const int32_t> sizes, std::span<const double>) {
  auto* calls = static_cast<DdfCalls*>(context);
  calls->marks.push_back(mark);
  calls->terms.push_back(term);
  mark -= sizes[term];
  --term;
}

TEST_F(AbsorbEdges, TheDenominatorDfRoutineIsCalledAtTheMarks) {
  // Dense block of 5 with terms of sizes 1, 1, 1, 1, 4, 3 (NEQ 12): the
  // first mark is 12 - 3 - 4 = 5 (term 4, ending at equation 5); the
  // routine then moves it to 4, 3, 2 and 1, which is called once more
  // after the loop.
  const Case c = dense_block();
  Absorption ab(c.sys, c.ndense, c.codes, c.sizes);
  std::vector<int32_t> work(40, 99);
  work[1] = -113;
  DdfCalls calls;
  ab.args.ddf = DdfHook{record_ddf, &calls, work};
  ASSERT_EQ(ab.run(), 0);
  EXPECT_EQ(calls.marks, (std::vector<int32_t>{5, 4, 3, 2, 1}));
  EXPECT_EQ(calls.terms, (std::vector<int32_t>{4, 3, 2, 1, 0}));
  EXPECT_EQ(work[1], 0);
  EXPECT_EQ(work[2], 4);
  EXPECT_EQ(work[16], 0);
  EXPECT_EQ(work[17], 99);  // 4^2 words cleared
  // Without the -113 word nothing is called.
  Absorption plain(c.sys, c.ndense, c.codes, c.sizes);
  DdfCalls none;
  std::vector<int32_t> idle(40, 0);
  plain.args.ddf = DdfHook{record_ddf, &none, idle};
  ASSERT_EQ(plain.run(), 0);
  EXPECT_TRUE(none.marks.empty());
}

double half(int32_t) { return 0.5; }

TEST_F(AbsorbEdges, ImputationDrawsFollowTheSolutionRecursion) {
  // Every equation in the range (1, NEQ], identity order, the draw fixed
  // at 0.5: the second vector is, position by position from 2 up,
  // -sum c(p, m) S2(m) / d(p) + 0.5 / sqrt(d(p)), with the reduced
  // couplings c and pivots d of a dense elimination written here.
  const Case c = crossed();
  Absorption ab(c.sys, c.ndense, c.codes, c.sizes);
  ab.args.imputed = ab.imputed;
  ab.args.impute_lower = 1;
  ab.args.impute_upper = c.sys.n;
  ab.args.draw = half;
  ASSERT_EQ(ab.run(), 0);
  // Reference: eliminate the full matrix from the last position down,
  // keeping each position's reduced row, then run the recursion.
  const int n = c.sys.n;
  std::vector<std::vector<double>> a(n + 1, std::vector<double>(n + 1));
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) a[i][j] = c.sys.at(i, j);
  for (int p = n; p >= 2; --p)
    for (int i = 1; i < p; ++i) {
      const double f = a[i][p] / a[p][p];
      for (int j = 1; j < p; ++j) a[i][j] -= f * a[p][j];
    }
  std::vector<double> s2(n + 1, 0.0);
  for (int p = 2; p <= n; ++p) {
    double r2 = 0.0;
    for (int m = 2; m < p; ++m) r2 -= a[p][m] * s2[m];
    s2[p] = r2 / a[p][p] + 0.5 / std::sqrt(a[p][p]);
  }
  for (int e = 2; e <= n; ++e) expect_close(ab.imputed[e], s2[e], kRel, "imputed");
}

}  // namespace
}  // namespace ostrel
