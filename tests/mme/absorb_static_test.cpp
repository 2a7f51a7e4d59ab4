// The absorption of the sparse positions over the static factor layout
// against the linked path, which the other absorption tests check against
// dense calculations: on every system both give the same factor rows
// (positions, columns), pivots, solutions, log-determinant, y'Py,
// per-term reductions and ranks, singular marks and dense block, the
// values to rounding; singular and excluded equations included.  Where
// the linked path does what only it can (a zero pivot it postpones) the
// static attempt must step aside and leave the store untouched, so the
// results are then identical to the last bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "mme/absorb_systems.h"
#include "mme/row_store.h"
#include "support/absorb_fixture.h"
#include "support/mme_systems.h"
#include "support/order_fixture.h"

namespace ostrel::testing_support {
namespace {

std::vector<int> identity_order(int n) {
  std::vector<int> o(static_cast<size_t>(n + 1));
  std::iota(o.begin(), o.end(), 0);
  return o;
}

// Same value to rounding: relative 1e-11, or absolutely small against
// the system's scale.
void expect_same(double got, double want, double scale, const std::string& what) {
  EXPECT_LE(std::fabs(got - want), 1e-11 * std::max(std::fabs(got), std::fabs(want)) + 1e-13 * scale)
      << what << ": " << got << " against " << want;
}

struct Pair {
  Absorption linked;
  Absorption fast;
  Pair(const Case& c, const std::vector<int>& order)
      : linked(c.sys, c.ndense, c.codes, c.sizes), fast(c.sys, c.ndense, c.codes, c.sizes) {
    linked.set_order(order);
    fast.set_order(order);
    linked.args.static_factor = false;
  }
  void run() {
    ASSERT_EQ(linked.run(), 0);
    ASSERT_EQ(fast.run(), 0);
  }
};

// Compares every result of the two paths; exactly when `exact`.
void expect_same_results(const Case& c, Pair& r, bool exact) {
  const RowStore& a = r.fast.buffers.store;
  const RowStore& b = r.linked.buffers.store;
  double scale = 1.0;
  for (int e = 1; e <= c.sys.n; ++e) scale = std::max(scale, std::fabs(c.sys.at(e, e)));
  const auto same = [&](double x, double y, const std::string& what) {
    if (exact) {
      EXPECT_EQ(x, y) << what;
    } else {
      expect_same(x, y, scale, what);
    }
  };
  EXPECT_EQ(r.fast.table.words, r.linked.table.words);  // singular marks and order
  EXPECT_EQ(r.fast.args.singular_count, r.linked.args.singular_count);
  EXPECT_EQ(r.fast.term_rank, r.linked.term_rank);
  same(r.fast.args.logdet, r.linked.args.logdet, "ln|C|");
  for (size_t t = 1; t < r.fast.term_ss.size(); ++t)
    same(r.fast.term_ss[t], r.linked.term_ss[t], "reduction of term " + std::to_string(t));
  for (int i = 1; i <= c.ndense; ++i)
    for (int j = 1; j <= i; ++j)
      same(a.dense(i, j), b.dense(i, j), "dense (" + std::to_string(i) + "," + std::to_string(j) + ")");
  for (int p = 2; p <= c.sys.n; ++p) {
    same(r.fast.pivots[p], r.linked.pivots[p], "pivot at position " + std::to_string(p));
    same(r.fast.solutions[p], r.linked.solutions[p], "solution of equation " + std::to_string(p));
  }
  ASSERT_EQ(a.ltop, b.ltop) << "factor rows of another size";
  for (int p = c.ndense + 1; p <= c.sys.n; ++p) {
    ASSERT_EQ(a.istart(p), b.istart(p)) << "row of position " << p;
    for (int64_t k = a.istart(p); k > a.istart(p - 1); --k) {
      ASSERT_EQ(a.column(k), b.column(k)) << "position " << p << " node " << k;
      same(a.value(k), b.value(k), "factor row " + std::to_string(p) + " column " + std::to_string(a.column(k)));
    }
  }
}

struct StaticCase {
  std::string name;
  Case (*make)();
  bool fill_reducing;  // the default orderer's order, else the equations' own
  bool taken;          // whether the static layout takes the sparse positions
};

void PrintTo(const StaticCase& k, std::ostream* os) { *os << k.name; }

Case redundant_sparse_mean() {
  Case c = redundant_level();
  c.ndense = 1;
  return c;
}
// Mean (2, dense), random A of 4 levels (3..6), 12 records, and a
// Lagrangian equation 7 (no diagonal) tied to level 3.
Case lagrangian() {
  Case c{"Lagrangian", System(7), 2, {0, 1, 2, 2, 2, 2, 3}, {1, 4, 1}};
  Values v;
  for (int r = 0; r < 12; ++r) c.sys.add_record(1.0 + 0.5 * (r % 4) + v.next(), {{2, 1.0}, {3 + r % 4, 1.0}});
  for (int e = 3; e <= 6; ++e) c.sys.add_diagonal(e, 2.0);
  c.sys.at(7, 3) = c.sys.at(3, 7) = 1.0;
  return c;
}
// Mean (2, dense), random A of 6 levels (3..8) of which levels 5 and 8
// have no record and no diagonal: their rows are never started (8 is
// eliminated first, 5 between the others), as a factor's unused levels
// or a main effect named only in an interaction leave them.
Case unused_levels() {
  Case c{"UnusedLevels", System(8), 2, {0, 1, 2, 2, 2, 2, 2, 2}, {1, 6}};
  Values v;
  const int used[] = {3, 4, 6, 7};
  for (int r = 0; r < 12; ++r) c.sys.add_record(1.0 + 0.5 * (r % 4) + v.next(), {{2, 1.0}, {used[r % 4], 1.0}});
  for (const int e : used) c.sys.add_diagonal(e, 2.0);
  return c;
}
// As above, with the unused level 5 coupled to level 8, now used: row 5
// has no element of its own but row 8 holds its column, so it is started
// with a zero diagonal and eliminated after 8 has filled it.
Case unused_level_reached() {
  Case c = unused_levels();
  c.sys.add_record(2.0, {{2, 1.0}, {8, 1.0}});
  c.sys.add_diagonal(8, 2.0);
  c.sys.at(8, 5) = c.sys.at(5, 8) = 0.5;
  return c;
}
Case animal() { return animal_model(6, 240); }
Case crossed_wide() { return crossed_with_covariate(40, 25, 300); }
// Enough levels crossed that eliminating one factor leaves the other a
// block wider than one panel of steps eliminated together.
Case crossed_wider() { return crossed_with_covariate(70, 120, 1200); }

class StaticAbsorption : public ::testing::TestWithParam<StaticCase> {};

TEST_P(StaticAbsorption, GivesTheLinkedPathsResults) {
  const StaticCase& k = GetParam();
  const Case c = k.make();
  Pair r(c, k.fill_reducing ? orderer_order(c, 3) : identity_order(c.sys.n));
  r.run();
  EXPECT_FALSE(r.linked.args.static_factor_used);
  EXPECT_EQ(r.fast.args.static_factor_used, k.taken);
  expect_same_results(c, r, !k.taken);
}

INSTANTIATE_TEST_SUITE_P(Systems, StaticAbsorption,
                         ::testing::Values(StaticCase{"OneWay", one_way, false, true},
                                           StaticCase{"Crossed", crossed, false, true},
                                           StaticCase{"Nested", nested, false, true},
                                           StaticCase{"Covariate", [] { return covariate(); }, false, true},
                                           StaticCase{"DenseBlock", dense_block, false, true},
                                           StaticCase{"AliasedDenseCovariate", aliased_covariate, false, true},
                                           // The dense mean aliased with a sparse factor: singular in the dense block.
                                           StaticCase{"RedundantDenseMean", redundant_level, false, true},
                                           // The mean sparse too: a singular sparse pivot.
                                           StaticCase{"RedundantSparseMean", redundant_sparse_mean, false, true},
                                           // A Lagrangian equation (zero diagonal) eliminated first: postponed.
                                           StaticCase{"Lagrangian", lagrangian, false, false},
                                           // Rows never started: singular steps with nothing copied out.
                                           StaticCase{"UnusedLevels", unused_levels, false, true},
                                           StaticCase{"UnusedLevelsOrdered", unused_levels, true, true},
                                           StaticCase{"UnusedLevelReached", unused_level_reached, false, true},
                                           StaticCase{"AnimalModelOrdered", animal, true, true},
                                           StaticCase{"AnimalModelOwnOrder", animal, false, true},
                                           StaticCase{"CrossedOrdered", crossed_wide, true, true},
                                           StaticCase{"CrossedWiderOrdered", crossed_wider, true, true},
                                           StaticCase{"CrossedWiderOwnOrder", crossed_wider, false, true}),
                         [](const auto& info) { return info.param.name; });

// The blocked products against the scalar loops over the same static
// layout: the same pivots, singular marks, factor rows, dense block and
// solutions to rounding, a singular pivot inside the wide block included.
class BlockedKernels : public ::testing::TestWithParam<StaticCase> {};

TEST_P(BlockedKernels, GiveTheScalarLoopsResults) {
  const StaticCase& k = GetParam();
  const Case c = k.make();
  Pair r(c, k.fill_reducing ? orderer_order(c, 3) : identity_order(c.sys.n));
  r.linked.args.static_factor = true;
  r.linked.args.blocked_kernels = false;
  r.run();
  ASSERT_TRUE(r.linked.args.static_factor_used);
  ASSERT_TRUE(r.fast.args.static_factor_used);
  expect_same_results(c, r, false);
  if (k.name.rfind("Aliased", 0) == 0) {
    int singular_sparse = 0;  // B's copy or the level it copies
    const EquationTable& table = r.fast.table.table;
    for (int p = c.ndense + 1; p <= c.sys.n; ++p) singular_sparse += table.term_code(table.order(p)) < 0 ? 1 : 0;
    EXPECT_EQ(singular_sparse, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Systems, BlockedKernels,
    ::testing::Values(StaticCase{"CrossedOrdered", [] { return wide_crossed(false); }, true, true},
                      StaticCase{"CrossedOwnOrder", [] { return wide_crossed(false); }, false, true},
                      StaticCase{"AliasedOrdered", [] { return wide_crossed(true); }, true, true},
                      StaticCase{"AliasedOwnOrder", [] { return wide_crossed(true); }, false, true}),
    [](const auto& info) { return info.param.name; });

// An equation excluded at entry (negative term code) keeps its mark and
// its row, and nothing is eliminated from it.
TEST(StaticAbsorptionSingular, ExcludedEquationKeepsItsRowAndUpdatesNothing) {
  Case c = crossed();
  Pair r(c, identity_order(c.sys.n));
  r.linked.table.table.term_code(7) *= -1;
  r.fast.table.table.term_code(7) *= -1;
  r.run();
  EXPECT_TRUE(r.fast.args.static_factor_used);
  EXPECT_EQ(r.fast.args.singular_count, 1);
  expect_same_results(c, r, false);
}

// A formed element held as an explicit zero: eliminating its row, the
// linked path skips the update of the zero's row (multiplier 0), so that
// row gains none of the fill the static pattern gives it.  Here position
// 8 couples with 3, 5 and, as a zero, with 7; row 7 couples with 6 only,
// so the static pattern's (7, 5) and (7, 3) are not the linked path's.
TEST(StaticAbsorptionPattern, ExplicitZeroLeavesTheLinkedPathsHoles) {
  Case c{"Holes", System(8), 2, {0, 1, 2, 2, 2, 2, 2, 2}, {1, 6}};
  Values v;
  for (int e = 2; e <= 8; ++e) {
    c.sys.at(e, e) = 4.0 + v.next();
    c.sys.at(e, 1) = c.sys.at(1, e) = v.next();
    c.sys.at(e, 2) = c.sys.at(2, e) = 0.5;
  }
  c.sys.at(1, 1) = 10.0;
  c.sys.at(2, 2) = 20.0;
  for (const auto& [i, j] : {std::pair{8, 3}, {8, 5}, {7, 6}, {4, 3}}) c.sys.at(i, j) = c.sys.at(j, i) = v.next();
  Pair r(c, identity_order(c.sys.n));
  for (Absorption* ab : {&r.linked, &r.fast}) add_element(ab->buffers.store, 8, 7, 0.0);
  r.run();
  EXPECT_TRUE(r.fast.args.static_factor_used);
  // The hole is there in the linked path's row 7.
  const RowStore& b = r.linked.buffers.store;
  for (int64_t k = b.istart(7); k > b.istart(6); --k) EXPECT_NE(b.column(k), 5);
  expect_same_results(c, r, false);
}

}  // namespace
}  // namespace ostrel::testing_support
