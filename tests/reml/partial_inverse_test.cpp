// The partial inverse of the coefficient matrix against the dense inverse.
//
// The systems are those of the absorption tests (tests/mme/absorb_systems.h),
// absorbed in the identity and in a shuffled order; the reference is the
// dense inverse of C(2..n, 2..n) by Gauss-Jordan elimination with partial
// pivoting (support/dense_inverse.h), written in the test and sharing
// nothing with the recursion.  Agreement is asked to 1e-10 relative: the
// systems are small and well conditioned, so the two calculations differ
// only by rounding.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>

#include "mme/absorb_systems.h"
#include "shared/fio/channel_numbers.h"
#include "support/block_start.h"
#include "support/channel_capture.h"
#include "support/dense_inverse.h"
#include "support/partial_inverse_fixture.h"

namespace ostrel {
namespace {

using namespace testing_support;

constexpr double kRel = 1e-10;

std::vector<int> order_of(int n, int ndense, bool shuffled) {
  std::vector<int> o(static_cast<size_t>(n + 1));
  std::iota(o.begin(), o.end(), 0);
  if (shuffled) {
    std::mt19937 gen(11);
    std::shuffle(o.begin() + ndense + 1, o.end(), gen);
  }
  return o;
}

// Every element the partial inverse holds, against Z: the inverse
// diagonal by equation, the dense block in equation order (data column
// 0), and each rebuilt sparse row by equation (data column 0, diagonal
// last, every coupling of C present).
void expect_inverse(const Inversion& inv, const System& sys, const std::vector<std::vector<double>>& z) {
  const RowStore& s = inv.ab.buffers.store;
  for (int e = 2; e <= sys.n; ++e) expect_close(inv.ab.pivots[e], z[e][e], kRel, "diagonal");
  for (int i = 2; i <= s.ndense; ++i) {
    EXPECT_EQ(s.dense(i, 1), 0.0) << i;
    for (int j = 2; j <= i; ++j) expect_close(s.dense(i, j), z[i][j], kRel, "dense element");
  }
  for (int e = s.ndense + 1; e <= sys.n; ++e) {
    const Row row = inv.row(e);
    ASSERT_FALSE(row.empty()) << e;
    EXPECT_EQ(row.back().first, e) << "diagonal last in row " << e;
    std::set<int> columns;
    for (const auto& [f, v] : row) {
      columns.insert(f);
      if (f == 1) {
        EXPECT_EQ(v, 0.0) << e;
      } else {
        expect_close(v, z[e][f], kRel, "sparse element");
      }
    }
    for (int f = 2; f < e; ++f) {
      if (sys.at(e, f) == 0.0) continue;
      EXPECT_TRUE(columns.count(f)) << "(" << e << ", " << f << ")";
    }
  }
}

// Cases of a run's first iteration, by parameter.
template <class Param>
class FirstRunCases : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override { start_first_run(); }
};

using PartialInverseSystems = FirstRunCases<std::tuple<int, bool>>;

TEST_P(PartialInverseSystems, EqualsTheDenseInverseOnThePattern) {
  const auto [index, shuffled] = GetParam();
  const Case c = case_by_index(index);
  Inversion inv(c.sys, c.ndense, c.codes, c.sizes);
  ASSERT_EQ(inv.run(order_of(c.sys.n, c.ndense, shuffled)), 0);
  expect_inverse(inv, c.sys, dense_inverse(c.sys));
}

INSTANTIATE_TEST_SUITE_P(Cases, PartialInverseSystems, ::testing::Combine(::testing::Range(0, 6), ::testing::Bool()));

class PartialInverseEdges : public ::testing::Test {
 protected:
  void SetUp() override { start_first_run(); }
};

// Equations that take no part get zero rows and columns, and the
// reference leaves them out.  Found singular, their reduced rows are
// (nearly) zero; excluded before absorption (a term code already
// negative), their factor rows keep sound values, which the rows
// eliminated before them (holding their column) must not read.
TEST_F(PartialInverseEdges, EquationsThatTakeNoPartGetZeroRowsAndColumns) {
  struct NoPart {
    Case c;
    int32_t ndense;
    std::vector<int> order;
    int equation;
    bool excluded_at_entry;
  };
  const NoPart cases[] = {
      {redundant_level(), 2, order_of(9, 2, false), 2, false},           // dense mean, position 2
      {aliased_covariate(), 4, order_of(8, 4, false), 3, false},         // dense covariate, position 3
      {redundant_level(), 1, {0, 1, 6, 3, 2, 4, 5, 7, 8, 9}, 3, false},  // sparse level A1
      {crossed(), 1, order_of(9, 1, false), 4, true},                    // sparse level A2, excluded
      {dense_block(), 5, order_of(12, 5, true), 4, true},                // dense covariate, excluded
  };
  for (const NoPart& k : cases) {
    SCOPED_TRACE(k.c.name + " equation " + std::to_string(k.equation));
    Inversion inv(k.c.sys, k.ndense, k.c.codes, k.c.sizes);
    if (k.excluded_at_entry) inv.ab.table.table.term_code(k.equation) *= -1;
    ASSERT_EQ(inv.run(k.order), 0);
    ASSERT_EQ(inv.ab.args.singular_count, 1);
    ASSERT_LT(inv.ab.table.table.term_code(k.equation), 0);
    expect_inverse(inv, k.c.sys, dense_inverse(k.c.sys, {k.equation}));
  }
}

// Mean (2), x (3), z (4) and a Lagrange equation (5) holding x's
// coefficient at 0, all dense, and random A (6..8): absorption swaps
// positions 3 and 5, and the inverse must come back in equation order.
TEST_F(PartialInverseEdges, ADenseSwapIsUndoneIntoEquationOrder) {
  System sys(8);
  Values v;
  for (int r = 0; r < 12; ++r) {
    const double x = v.next(), z = v.next();
    sys.add_record(1.0 + x - z + v.next(), {{2, 1.0}, {3, x}, {4, z}, {6 + r % 3, 1.0}});
  }
  for (int e = 6; e <= 8; ++e) sys.add_diagonal(e, 2.0);
  sys.at(5, 3) = sys.at(3, 5) = 1.0;
  Inversion inv(sys, 5, {0, 1, 2, 3, 4, 5, 5, 5}, {1, 1, 1, 1, 3});
  ChannelCapture report(channel::kReport);
  ASSERT_EQ(inv.run(order_of(8, 5, false)), 0);
  ASSERT_EQ(inv.ab.order(), (std::vector<int>{0, 1, 2, 5, 4, 3, 6, 7, 8}));
  EXPECT_EQ(inv.args.swap_count, 0);  // the one swap was undone
  expect_inverse(inv, sys, dense_inverse(sys));
  for (const std::string& line : report.lines())  // a mutual pair: no back-swap notice
    EXPECT_EQ(line.find("back-swap"), std::string::npos) << line;
}

TEST_F(PartialInverseEdges, DenseSwapsThatFormACycleAreUndoneWithTheNotice) {
  // Two swaps left the dense positions holding equations (1, 3, 4, 2): the
  // back-swap must sort whole rows and columns back into equation order.
  // Z by equation is a fixed symmetric matrix; the block holds it by
  // position, Z(order(p), order(q)).
  const int order[] = {0, 1, 3, 4, 2};
  auto z = [](int e, int f) { return e == f ? 10.0 * e : 1.0 * e * f + 0.5 * (e + f); };
  StoreBuffers b(4, 4, 8);
  TableBuffer t({0, 1, 1, 1});
  for (int p = 1; p <= 4; ++p) {
    t.table.order(p) = order[p];
    for (int q = 1; q <= p; ++q) b.store.dense(p, q) = z(order[p], order[q]);
  }
  std::vector<double> pivots(5, 0.0), multipliers(5, 0.0);
  std::vector<int32_t> flags(5, 0);
  PartialInverseArgs args{&b.store, t.table, pivots, multipliers, flags, 2};
  ChannelCapture report(channel::kReport);
  int32_t ierr = 0;
  q7vwvi(args, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(args.swap_count, 0);
  for (int e = 1; e <= 4; ++e)
    for (int f = 1; f <= e; ++f) EXPECT_EQ(b.store.dense(e, f), z(e, f)) << e << "," << f;
  // Position 4's equation (2) is not at the position (3) it is swapped
  // with: the first swap is no mutual pair, the second is.
  EXPECT_EQ(report.lines(), (std::vector<std::string>{" Notice: Unlikely back-swap of equations     3    4    2"}));
}

TEST_F(PartialInverseEdges, ADroppedEquationKeepsItsDiagonalAndNoOtherEntry) {
  // One-way with A level 2 (equation 4) dropped before forming ended
  // (head column 0), its diagonal cleared: absorption solves the rest as
  // without it, and its inverse row is zero apart from the diagonal node
  // it keeps (0 here).
  const Case c = one_way();
  Inversion inv(c.sys, c.ndense, c.codes, c.sizes);
  RowStore& s = inv.ab.buffers.store;
  s.column(s.head(4)) = 0;
  s.val[q7vxii(s, 4)] = 0.0;
  ASSERT_EQ(inv.run(order_of(c.sys.n, c.ndense, false)), 0);
  ASSERT_EQ(inv.ab.table.table.term_code(4), 0);
  expect_inverse(inv, c.sys, dense_inverse(c.sys, {4}));
}

TEST_F(PartialInverseEdges, TwoEquationsGiveTheReciprocalPivot) {
  System sys(2);
  sys.at(1, 1) = 3.0;
  sys.at(2, 1) = sys.at(1, 2) = 1.5;
  sys.at(2, 2) = 4.0;
  for (int32_t ndense : {1, 2}) {
    Inversion inv(sys, ndense, {0, 1}, {1});
    ASSERT_EQ(inv.run({0, 1, 2}), 0);
    EXPECT_DOUBLE_EQ(inv.ab.pivots[2], 0.25) << ndense;
  }
}

// Mean (2, dense), random A of 6 levels (3..8) crossed with random B of
// 10 levels (9..18), 45 records.  Absorbing B first fills the A block, so
// every A row is read by many later rows: the rows that get held by
// column.
Case filled_crossed() {
  Case c{"FilledCrossed", System(18), 2, std::vector<int32_t>(18, 3), {1, 6, 10}};
  c.codes[0] = 0;
  c.codes[1] = 1;
  for (int e = 3; e <= 8; ++e) c.codes[e - 1] = 2;
  Values v;
  for (int r = 0; r < 45; ++r) {
    const int a = (r * 5 + r / 6) % 6;
    const int b = (r * 7 + r / 3) % 10;
    c.sys.add_record(1.0 + 0.4 * a - 0.2 * b + v.next(), {{2, 1.0}, {3 + a, 1.0}, {9 + b, 1.0}});
  }
  for (int e = 3; e <= 8; ++e) c.sys.add_diagonal(e, 1.5);
  for (int e = 9; e <= 18; ++e) c.sys.add_diagonal(e, 2.5);
  return c;
}

// The system absorbed in `order` and inverted, with equation `excluded`
// (when not 0) excluded at entry and the inverse's controls set by `set`.
template <class Set>
std::unique_ptr<Inversion> inverted(const Case& c, const std::vector<int>& order, int excluded, Set set) {
  auto inv = std::make_unique<Inversion>(c.sys, c.ndense, c.codes, c.sizes);
  if (excluded != 0) inv->ab.table.table.term_code(excluded) *= -1;
  set(inv->args);
  EXPECT_EQ(inv->run(order), 0);
  return inv;
}

// Rows read by many later rows are also held as vectors by column instead
// of being walked in the store.  With no words for them, a few, or plenty,
// the inverse must be the same to the bit, and equal to the dense inverse
// (Gauss-Jordan, support/dense_inverse.h) on the pattern; also when an
// equation that takes no part (excluded at entry, its row cleared) is
// among the rows held.
TEST_F(PartialInverseEdges, RowsHeldByColumnGiveTheSameInverseAsTheirWalks) {
  const Case c = filled_crossed();
  for (const bool shuffled : {false, true}) {
    for (const int excluded : {0, 4}) {
      SCOPED_TRACE(std::string(shuffled ? "shuffled" : "identity") + " excluded " + std::to_string(excluded));
      const std::vector<int> order = order_of(c.sys.n, c.ndense, shuffled);
      const auto invert = [&](int64_t words) {
        return inverted(c, order, excluded, [&](PartialInverseArgs& a) { a.held_row_words = words; });
      };
      const auto walked = invert(0);
      const auto some = invert(12);
      const auto all = invert(int64_t{1} << 20);
      EXPECT_EQ(walked->args.rows_held_by_column, 0);
      EXPECT_GT(some->args.rows_held_by_column, 0);
      EXPECT_GT(all->args.rows_held_by_column, some->args.rows_held_by_column);
      for (const Inversion* held : {some.get(), all.get()}) {
        for (int e = 2; e <= c.sys.n; ++e) {
          EXPECT_EQ(held->ab.pivots[e], walked->ab.pivots[e]) << "equation " << e;
          if (e > c.ndense) {
            EXPECT_EQ(held->row(e), walked->row(e)) << "row of equation " << e;
          }
        }
      }
      std::set<int> left_out;
      if (excluded != 0) left_out.insert(excluded);
      expect_inverse(*all, c.sys, dense_inverse(c.sys, left_out));
    }
  }
}

// The lowest sparse positions of a wide crossed system (150 A levels
// left full once B is eliminated, tests/mme/absorb_systems.h) inverted as
// one block by blocked kernels, against the row-by-row recursion on the
// same factor: the same rows, columns and values to 1e-10 relative (the
// sums run in another order).  Cases: random B (and, for it, the dense
// inverse by Gauss-Jordan, support/dense_inverse.h, on the pattern);
// fixed B with a copied level and the mean aliased (singular pivots, one
// of them in the block); an A level excluded at entry inside the block.
using BlockedInverse = FirstRunCases<std::tuple<bool, int>>;

TEST_P(BlockedInverse, GivesTheRecursionsValues) {
  const auto [aliased, excluded] = GetParam();
  const Case c = wide_crossed(aliased);
  const std::vector<int> order = order_of(c.sys.n, c.ndense, false);
  const auto invert = [&](bool blocked) {
    return inverted(c, order, excluded, [&](PartialInverseArgs& a) { a.blocked_kernels = blocked; });
  };
  const auto rows = invert(false);
  const auto block = invert(true);
  EXPECT_EQ(rows->args.blocked_rows, 0);
  EXPECT_GE(block->args.blocked_rows, 150);
  double scale = 0.0;
  for (int e = 2; e <= c.sys.n; ++e) scale = std::max(scale, std::fabs(rows->ab.pivots[e]));
  const auto same = [&](double got, double want, const std::string& what) {
    EXPECT_LE(std::fabs(got - want), kRel * std::max(std::fabs(want), 1e-3 * scale))
        << what << ": " << got << " against " << want;
  };
  int zero_diagonals = 0;
  for (int e = 2; e <= c.sys.n; ++e) {
    same(block->ab.pivots[e], rows->ab.pivots[e], "diagonal of equation " + std::to_string(e));
    zero_diagonals += rows->ab.pivots[e] == 0.0 ? 1 : 0;
    if (e <= c.ndense) continue;
    const Row want = rows->row(e);
    const Row got = block->row(e);
    ASSERT_EQ(got.size(), want.size()) << "row of equation " << e;
    for (size_t k = 0; k < got.size(); ++k) {
      ASSERT_EQ(got[k].first, want[k].first) << "row of equation " << e;
      same(got[k].second, want[k].second, "(" + std::to_string(e) + ", " + std::to_string(got[k].first) + ")");
    }
  }
  EXPECT_EQ(zero_diagonals, (aliased ? 2 : 0) + (excluded != 0 ? 1 : 0));
  if (!aliased) {
    std::set<int> left_out;
    if (excluded != 0) left_out.insert(excluded);
    expect_inverse(*block, c.sys, dense_inverse(c.sys, left_out));
  }
}

// Equation 40 is an A level, at a position inside the block.
INSTANTIATE_TEST_SUITE_P(Cases, BlockedInverse,
                         ::testing::Values(std::tuple{false, 0}, std::tuple{true, 0}, std::tuple{false, 40}));

TEST_F(PartialInverseEdges, AColumnWithoutAFactorRowFails2099) {
  const Case c = crossed();
  Inversion inv(c.sys, c.ndense, c.codes, c.sizes);
  inv.ab.set_order(order_of(c.sys.n, c.ndense, false));
  ASSERT_EQ(inv.ab.run(), 0);
  RowStore& s = inv.ab.buffers.store;
  s.istart(3) = 0;  // position 3 loses its factor row
  inv.args = {&s, inv.ab.table.table, inv.ab.pivots, inv.multipliers, inv.flags, 0};
  form_partial_inverse(inv.args, inv.ierr);
  EXPECT_EQ(inv.ierr, kPartialInverseNoRow);
}

TEST_F(PartialInverseEdges, ARebuiltDiagonalThatDisagreesFails2020) {
  // The rebuild alone over an absorbed factor: its diagonals are the
  // pivots d, not the inverse diagonals the pivot array should hold.
  const Case c = one_way();
  Inversion inv(c.sys, c.ndense, c.codes, c.sizes);
  ASSERT_EQ(inv.ab.run(), 0);
  inv.args = {&inv.ab.buffers.store, inv.ab.table.table, inv.ab.pivots, inv.multipliers, inv.flags, 0};
  q7vwvi(inv.args, inv.ierr);
  EXPECT_EQ(inv.ierr, kPartialInverseRebuild);
}

TEST_F(PartialInverseEdges, RebuiltRowsWithoutRoomBelowTheFactorFailWithCode6) {
  // The smallest node area that absorbs the system leaves too little room
  // below the factor rows for the rows rebuilt by equation.
  const Case c = dense_block();
  int64_t maxlx = 200;
  for (;; --maxlx) {
    Absorption probe(c.sys, c.ndense, c.codes, c.sizes, maxlx - 1);
    if (probe.run() != 0) break;
  }
  Inversion inv(c.sys, c.ndense, c.codes, c.sizes, maxlx);
  EXPECT_EQ(inv.run(order_of(c.sys.n, c.ndense, false)), kPartialInverseNoRoom);
  const RowStore& s = inv.ab.buffers.store;
  EXPECT_LE(s.lx, s.istart(s.ndense));  // nothing written into the factor rows
}

}  // namespace
}  // namespace ostrel
