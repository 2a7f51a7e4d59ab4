// Absorption and the partial inverse with the lowest sparse positions
// held as dense rows, against the same calls on the linked rows alone and
// against the dense calculations of the test support, which share nothing
// with the code under test: reference_solve (support/mme_systems.h,
// Gaussian elimination with partial pivoting of the full coefficient
// matrix: ln|C|, y'Py, solutions) and dense_inverse (support/dense_inverse.h,
// Gauss-Jordan inverse with partial pivoting).
//
// Held dense, every element receives the same operations in the same
// order as in the linked rows, so the two paths must agree exactly: the
// pivots, the factor rows (pattern and values), the singular marks, the
// order words, the solutions and the inverse.  Against the dense
// calculations the agreement is to 1e-10 relative (small, well
// conditioned systems: the calculations differ only by rounding).
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "mme/absorb_systems.h"
#include "support/block_start.h"
#include "support/dense_inverse.h"
#include "support/partial_inverse_fixture.h"

namespace ostrel {
namespace {

using namespace testing_support;

constexpr double kRel = 1e-10;

// How the system departs from the plain crossed one.
enum class Twist {
  kNone,
  kExcludedAtEntry,  // a B level's term code is negative at entry
  kCollinear,        // equation 4 = 30 x equation 5 exactly: zero pivot
  kNearlySingular,   // as collinear, plus 1e-7 on the diagonal of 4
  kLagrange,         // a Lagrange equation (40) with zero diagonal
};

struct TailCase {
  std::string name;
  Twist twist;
  int singular;  // the equation found or taken as singular, 0 for none
};

// Mean (2) and a covariate (3) dense; z1 (4) and z2 (5) sparse
// covariates in every record; random B of 6 levels (6..11) and random A
// of 28 levels (12..39), 90 records, levels drawn from the value stream.
// In the identity order the A levels go first and fill the B block.
Case crossed_fill(Twist twist) {
  const int n = twist == Twist::kLagrange ? 40 : 39;
  Case c{"Fill", System(n), 3, std::vector<int32_t>(static_cast<size_t>(n), 0), {}};
  c.codes[1] = 1;  // mean
  c.codes[2] = 2;  // covariate
  c.codes[3] = c.codes[4] = 3;
  for (int e = 6; e <= 11; ++e) c.codes[e - 1] = 4;
  for (int e = 12; e <= 39; ++e) c.codes[e - 1] = 5;
  c.sizes = {1, 1, 2, 6, 28};
  if (twist == Twist::kLagrange) {
    c.codes[39] = 6;
    c.sizes.push_back(1);
  }
  Values v;
  for (int r = 0; r < 90; ++r) {
    const double x = v.next();
    const double z = v.next();
    const int b = static_cast<int>((v.next() + 1.0) * 3.0) % 6;
    const int a = static_cast<int>((v.next() + 1.0) * 14.0) % 28;
    const bool tied = twist == Twist::kCollinear || twist == Twist::kNearlySingular;
    const double z1 = tied ? 30.0 * z : 0.5 * z + v.next();
    c.sys.add_record(1.0 + x - 0.5 * z + 0.3 * b - 0.1 * a + v.next(),
                     {{2, 1.0}, {3, x}, {4, z1}, {5, z}, {6 + b, 1.0}, {12 + a, 1.0}});
  }
  for (int e = 6; e <= 11; ++e) c.sys.add_diagonal(e, 2.0);
  for (int e = 12; e <= 39; ++e) c.sys.add_diagonal(e, 3.0);
  if (twist == Twist::kNearlySingular) c.sys.add_diagonal(4, 1e-7);
  if (twist == Twist::kLagrange) c.sys.at(40, 8) = c.sys.at(8, 40) = 1.0;
  return c;
}

std::vector<int> identity_order(int n) {
  std::vector<int> o(static_cast<size_t>(n + 1));
  std::iota(o.begin(), o.end(), 0);
  return o;
}

// Absorbs and inverts the case, the trailing rows held dense or not.
struct Fit {
  Case c;
  Inversion inv;
  int32_t status = 0;

  Fit(const TailCase& k, bool held) : c(crossed_fill(k.twist)), inv(c.sys, c.ndense, c.codes, c.sizes) {
    if (k.twist == Twist::kExcludedAtEntry) inv.ab.table.table.term_code(k.singular) *= -1;
    inv.ab.args.dense_tail_min = held ? 1 : INT_MAX;
    inv.ab.args.static_factor = false;  // the trailing rows of the linked path
    inv.args.dense_rows_min = held ? 1 : INT_MAX;
    status = inv.run(identity_order(c.sys.n));
  }
};

void PrintTo(const TailCase& k, std::ostream* os) { *os << k.name; }

class DenseTail : public ::testing::TestWithParam<TailCase> {
 protected:
  void SetUp() override { start_first_run(); }
};

TEST_P(DenseTail, AbsorptionEqualsTheLinkedPathAndTheDenseCalculation) {
  const TailCase& k = GetParam();
  Case c = crossed_fill(k.twist);
  Absorption held(c.sys, c.ndense, c.codes, c.sizes);
  Absorption linked(c.sys, c.ndense, c.codes, c.sizes);
  if (k.twist == Twist::kExcludedAtEntry) {
    held.table.table.term_code(k.singular) *= -1;
    linked.table.table.term_code(k.singular) *= -1;
  }
  held.args.dense_tail_min = 1;
  linked.args.dense_tail_min = INT_MAX;
  held.args.static_factor = linked.args.static_factor = false;  // both on the linked rows
  ASSERT_EQ(held.run(), 0);
  ASSERT_EQ(linked.run(), 0);
  EXPECT_GT(held.args.dense_tail_rows, 0);
  EXPECT_EQ(linked.args.dense_tail_rows, 0);

  EXPECT_EQ(held.args.logdet, linked.args.logdet);
  EXPECT_EQ(held.ypy(), linked.ypy());
  EXPECT_EQ(held.args.singular_count, linked.args.singular_count);
  EXPECT_EQ(held.order(), linked.order());
  EXPECT_EQ(held.term_ss, linked.term_ss);
  EXPECT_EQ(held.term_rank, linked.term_rank);
  EXPECT_EQ(held.table.words, linked.table.words);  // term codes (singular marks) and order
  const RowStore& hs = held.buffers.store;
  const RowStore& ls = linked.buffers.store;
  for (int p = 2; p <= c.sys.n; ++p) {
    EXPECT_EQ(held.pivots[p], linked.pivots[p]) << "position " << p;
    EXPECT_EQ(held.solutions[p], linked.solutions[p]) << "equation " << p;
    if (p > c.ndense) {
      EXPECT_EQ(factor_row(hs, hs.istart(p), hs.istart(p - 1)), factor_row(ls, ls.istart(p), ls.istart(p - 1)))
          << "factor row of position " << p;
    }
  }

  std::set<int> excluded;
  if (k.singular != 0) excluded.insert(k.singular);
  EXPECT_EQ(held.args.singular_count, k.singular != 0 ? 1 : 0);
  if (k.singular != 0) {
    EXPECT_LT(held.table.table.term_code(k.singular), 0);
  }
  const Reference ref = reference_solve(c.sys, excluded);
  expect_close(held.args.logdet, ref.logdet, kRel, "ln|C|");
  expect_close(held.ypy(), ref.ypy, kRel, "y'Py");
  for (int e = 2; e <= c.sys.n; ++e) expect_close(held.solutions[e], ref.solutions[e], kRel, "solution");
}

TEST_P(DenseTail, PartialInverseEqualsTheLinkedPathAndTheDenseInverse) {
  const TailCase& k = GetParam();
  Fit held(k, true);
  Fit linked(k, false);
  ASSERT_EQ(held.status, 0);
  ASSERT_EQ(linked.status, 0);
  EXPECT_GT(held.inv.args.dense_rows_held, 0);
  EXPECT_EQ(linked.inv.args.dense_rows_held, 0);

  std::set<int> excluded;
  if (k.singular != 0) excluded.insert(k.singular);
  const auto z = dense_inverse(held.c.sys, excluded);
  const RowStore& s = held.inv.ab.buffers.store;
  for (int e = 2; e <= held.c.sys.n; ++e) {
    EXPECT_EQ(held.inv.ab.pivots[e], linked.inv.ab.pivots[e]) << "equation " << e;
    expect_close(held.inv.ab.pivots[e], z[e][e], kRel, "inverse diagonal");
  }
  for (int i = 2; i <= s.ndense; ++i)
    for (int j = 2; j <= i; ++j) expect_close(s.dense(i, j), z[i][j], kRel, "dense element");
  for (int e = s.ndense + 1; e <= held.c.sys.n; ++e) {
    const Row row = held.inv.row(e);
    EXPECT_EQ(row, linked.inv.row(e)) << "row of equation " << e;
    for (const auto& [f, v] : row) {
      if (f == 1) {
        EXPECT_EQ(v, 0.0) << e;
      } else {
        expect_close(v, z[e][f], kRel, "sparse element");
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DenseTail,
                         ::testing::Values(TailCase{"Plain", Twist::kNone, 0},
                                           TailCase{"ExcludedAtEntry", Twist::kExcludedAtEntry, 8},
                                           TailCase{"Collinear", Twist::kCollinear, 4},
                                           TailCase{"NearlySingular", Twist::kNearlySingular, 4},
                                           TailCase{"Lagrange", Twist::kLagrange, 0}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ostrel
