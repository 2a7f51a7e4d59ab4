// The coding routines: factor levels, Helmert contrasts against R's
// contr.helmert, spline-family rows read from their tables, group and
// subset look-ups.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "model/design_fixture.h"
#include "model/design_rows.h"
#include "model/e4dsgn.h"
#include "shared/numbers.h"
#include "shared/workspace.h"

namespace ostrel {
namespace {

using Entries = std::vector<std::pair<int32_t, double>>;

class Coding : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ws.allocate(4000));
    rows = testing_support::design_lists(ws, 10, 1000);
  }
  // The entries appended since the last call.
  Entries taken() {
    Entries out;
    for (int64_t p = mark + 1; p <= rows.count; ++p) out.emplace_back(rows.equation(p), rows.value(p));
    mark = rows.count;
    return out;
  }
  Workspace ws;
  DesignRows rows;
  int64_t mark = 10;
};

// Offsets of 20 throughout: local column j is equation 20 + j.
TEST_F(Coding, FactorLevels) {
  const struct {
    int32_t k1, k2;
    int64_t level;
    int32_t size;
    double c;
    Entries expected;
  } cases[] = {
      {1, -1, 2, 3, 1.0, {{22, 1.0}}},
      {1, -1, 3, 2, 1.0, {{21, -1.0}, {22, -1.0}}},  // last level of a sum-to-zero factor
      {1, -1, 0, 3, 1.0, {}},
      {1, -1, 2, 3, 0.0, {}},
      {2, -1, 2, 3, 1.0, {}},          // k1 + k2 not 0
      {2, 3, 1, 2, 1.5, {{23, 1.5}}},  // block 2 of 2 columns
      {2, 3, 4, 2, 1.0, {{23, -1.0}, {24, -1.0}}},
      {4, 2, 2, 3, 1.0, {{22, -1.0}, {25, -1.0}}},  // column 2 of each of 2 blocks
      {4, 2, 5, 3, 1.0, {{21, 1}, {22, 1}, {23, 1}, {24, 1}, {25, 1}, {26, 1}}},
      {0, 2, 1, 3, 1.0, {}},
  };
  for (const auto& k : cases) {
    aixfac(rows, k.k1, k.k2, k.level, k.size, k.c, 20);
    EXPECT_EQ(taken(), k.expected) << k.k1 << "," << k.k2 << " level " << k.level;
  }
}

// Reference: R, contr.helmert(4) and contr.helmert(2):
//   level 1: -1 -1 -1;  2: 1 -1 -1;  3: 0 2 -1;  4: 0 0 3;  and -1, 1.
TEST_F(Coding, HelmertEqualsContrHelmert) {
  const std::vector<std::vector<double>> helmert4 = {{-1, -1, -1}, {1, -1, -1}, {0, 2, -1}, {0, 0, 3}};
  const std::vector<std::vector<double>> helmert2 = {{-1}, {1}};
  for (const auto& [table, columns] : {std::pair{helmert4, 3}, std::pair{helmert2, 1}}) {
    for (int64_t a = 1; a <= columns + 1; ++a) {
      for (const double c : {1.0, 2.0}) {
        aihelm(rows, a, columns, c, 20);
        std::vector<double> dense(static_cast<std::size_t>(columns), 0.0);
        for (const auto& [e, v] : taken()) dense.at(static_cast<std::size_t>(e - 21)) += v;
        std::vector<double> expected = table[static_cast<std::size_t>(a - 1)];
        for (double& v : expected) v *= c;
        EXPECT_EQ(dense, expected) << "level " << a << " of " << columns + 1 << ", c = " << c;
      }
    }
  }
  aihelm(rows, 0, 3, 1.0, 20);
  aihelm(rows, 2, 3, 0.0, 20);
  EXPECT_TRUE(taken().empty());
}

// Spline-family tables laid out by hand.  Per-record levels at integer
// positions 501.. (T3 = 500): record 1 level 2, record 2 level 0, record 3
// level -1 (the column value), record 4 level 1.
class SplineTables : public Coding {
 protected:
  void SetUp() override {
    Coding::SetUp();
    ws.ix(501) = 2;
    ws.ix(502) = 0;
    ws.ix(503) = -1;
    ws.ix(504) = 1;
  }
};

TEST_F(SplineTables, SplineRowsAreCopiedWhole) {
  // Rows of 4 values after T2 = 100: row 1 = 1..4, row 2 = (0.5, 0, -0.25, 0).
  const double table[] = {1, 2, 3, 4, 0.5, 0, -0.25, 0};
  for (int i = 0; i < 8; ++i) ws.x(101 + i) = table[i];
  const workin_t::DesignDeclaration entry{90, 100, 500};
  EXPECT_EQ(aixspl(rows, -3, 4, entry, 1, 0, 20), 0);
  EXPECT_EQ(taken(), (Entries{{21, 0.5}, {22, 0.0}, {23, -0.25}, {24, 0.0}}));
  EXPECT_EQ(aixspl(rows, -3, 4, entry, 2, 0, 20), 0);  // level 0: nothing
  EXPECT_TRUE(taken().empty());
  EXPECT_EQ(aixspl(rows, -5, 4, entry, 3, 3, 20), 0);  // fac(: level from the value
  EXPECT_EQ(taken(), (Entries{{23, 1.0}}));
}

TEST_F(SplineTables, PolynomialValuesSkipZerosAndCountMissing) {
  // T1 = 97, T2 = 100: 3 levels per polynomial.  Polynomial 1 at 101..103,
  // polynomial 2 at 104..106, polynomial 3 at 107..109.
  const double table[] = {1.0, 1.0, 1.0, -0.7, 0.0, 0.7, kMissing, 0.4, 0.4};
  for (int i = 0; i < 9; ++i) ws.x(101 + i) = table[i];
  const workin_t::DesignDeclaration entry{97, 100, 500};
  // Record 1, level 2: (1.0, 0.0, 0.4): no entry for the zero.
  EXPECT_EQ(aixspl(rows, -7, 3, entry, 1, 0, 20), 0);
  EXPECT_EQ(taken(), (Entries{{21, 1.0}, {23, 0.4}}));
  // Record 4, level 1: (1.0, -0.7, missing): one missing.
  EXPECT_EQ(aixspl(rows, -13, 3, entry, 4, 0, 20), 1);
  EXPECT_EQ(taken(), (Entries{{21, 1.0}, {22, -0.7}}));
  // Level 0: the first two values of polynomial 1 are equal: (21, 1.0).
  EXPECT_EQ(aixspl(rows, -7, 3, entry, 2, 0, 20), 0);
  EXPECT_EQ(taken(), (Entries{{21, 1.0}}));
  // A table that reaches outside the workspace is refused.
  const workin_t::DesignDeclaration outside{0, 7990, 500};
  EXPECT_EQ(aixspl(rows, -7, 3, outside, 1, 0, 20), -1);
  EXPECT_TRUE(taken().empty());
}

TEST_F(SplineTables, SparseRows) {
  // T1 = 200, T2 = 300, R(301) = 50: p0 = 2 x 200 + 50 = 450.  Row index
  // I(451..453) = 3, 5, 6: level 1 holds p = 4..5, level 2 p = 6.
  // Columns I(454..456) = 2, 7, 1; values R(204..206) = 1.5, missing, -2.
  ws.x(301) = 50.0;
  ws.ix(451) = 3;
  ws.ix(452) = 5;
  ws.ix(453) = 6;
  ws.ix(454) = 2;
  ws.ix(455) = 7;
  ws.ix(456) = 1;
  ws.x(204) = 1.5;
  ws.x(205) = kMissing;
  ws.x(206) = -2.0;
  const workin_t::DesignDeclaration entry{200, 300, 500};
  EXPECT_EQ(aixspl(rows, -34, 7, entry, 4, 0, 20), 1);  // level 1
  EXPECT_EQ(taken(), (Entries{{22, 1.5}, {27, kMissing}}));
  EXPECT_EQ(aixspl(rows, -34, 7, entry, 1, 0, 20), 0);  // level 2
  EXPECT_EQ(taken(), (Entries{{21, -2.0}}));
}

TEST(GroupAndSubset, GroupOfAValue) {
  const std::vector<double> map = {1.0, 2.5, -2.5, 4.49};
  const struct {
    double x;
    int32_t expected;
  } cases[] = {{2.9, 3}, {3.0, -3}, {1.0, 1}, {4.7, 4}, {0.5, 0}, {5.0, 0}, {-1.0, 0}};
  for (const auto& k : cases) EXPECT_EQ(groupfac(k.x, map, 4), k.expected) << k.x;
}

TEST(GroupAndSubset, PositionInAShortList) {
  const std::vector<double> v = {1, 2, 5};
  EXPECT_EQ(subsetfac(5.00000005, v, 3), 3);
  EXPECT_EQ(subsetfac(4.0, v, 3), 0);
  EXPECT_EQ(subsetfac(2.0, v, -3), 2);
  EXPECT_EQ(subsetfac(1.0000002, v, 3), 0);  // beyond the tolerance of 1e-7
}

// 20 ascending values 1.5, 3, 4.5, ..., 30 (1.5 i): found by halving.
TEST(GroupAndSubset, PositionInALongList) {
  std::vector<double> v;
  for (int i = 1; i <= 20; ++i) v.push_back(1.5 * i);
  for (int i = 1; i <= 20; ++i) EXPECT_EQ(subsetfac(1.5 * i + 5e-8, v, 20), i) << i;
  EXPECT_EQ(subsetfac(19.5, v, 20), 13);
  EXPECT_EQ(subsetfac(20.0, v, 20), 0);  // between V(13) and V(14)
  EXPECT_EQ(subsetfac(1.0, v, 20), 0);
  EXPECT_EQ(subsetfac(31.0, v, 20), 0);
}

}  // namespace
}  // namespace ostrel
