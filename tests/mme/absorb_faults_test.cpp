// Absorption on the paths where a literal reading of the elimination
// goes wrong: a dense pivot search that would swap one pair back and
// forth for ever, a swap repeated from an earlier iteration onto a zero
// diagonal, a dense swap whose eliminated rows keep the old column
// numbers, an update that carries on after compaction found too little
// room, and a dense search that reaches the data column.
//
// Reference figures as in absorb_test.cpp: the dense calculation of
// support/mme_systems.h (Gaussian elimination with partial pivoting of
// the coefficient matrix; y'Py as the data column's Schur complement).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "mme/absorb.h"
#include "shared/fio/channel_numbers.h"
#include "support/absorb_fixture.h"
#include "support/block_start.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

using namespace testing_support;

constexpr double kRel = 1e-10;

class AbsorbFaults : public ::testing::Test {
 protected:
  void SetUp() override { start_first_run(); }
};

TEST_F(AbsorbFaults, ADensePairFoundAgainAfterItsSwapIsSingularNotEndless) {
  // tol = 1e-4 (option 40 = 5).  Position 4 starts at 9.0005 (TOL 9.0005e-4)
  // and is left at 5e-4 by the sparse equation 5; position 3 holds 5e-4
  // (TOL 1e-4) and couples 0.01 with 4.  Both diagonals lie between tol
  // and TOL(4) and the coupling exceeds both tolerances: after the swap
  // the search would find position 3 again and swap back for ever.
  System sys(5);
  sys.at(1, 1) = 1.0;
  sys.at(2, 2) = 1.0;
  sys.at(3, 3) = 5e-4;
  sys.at(4, 4) = 9.0005;
  sys.at(4, 3) = sys.at(3, 4) = 0.01;
  sys.at(5, 5) = 1.0;
  sys.at(5, 4) = sys.at(4, 5) = 3.0;
  sys.at(5, 1) = sys.at(1, 5) = 0.1;
  Absorption ab(sys, 4, {0, 1, 2, 2, 3}, {1, 2, 1});
  ab.args.tolerance_power = 5;
  ChannelCapture report(channel::kReport);
  ASSERT_EQ(ab.run(), 0);
  EXPECT_EQ(ab.args.swap_count, 1);
  EXPECT_EQ(ab.args.singular_count, 2);
  EXPECT_LT(ab.table.table.term_code(3), 0);
  EXPECT_LT(ab.table.table.term_code(4), 0);
  EXPECT_EQ(ab.table.table.order(3), 4);
  EXPECT_EQ(ab.table.table.order(4), 3);
  EXPECT_TRUE(report.lines().empty());  // a swap within one term: no notice
  for (int p = 2; p <= 5; ++p) EXPECT_TRUE(std::isfinite(ab.pivots[p])) << p;
}

TEST_F(AbsorbFaults, ASwapRepeatedOntoAZeroDiagonalIsTestedLikeAnyPivot) {
  // Equations 2 (zero diagonal, a Lagrange equation) and 3 were swapped
  // in an earlier iteration.  Repeating the swap brings the zero diagonal
  // to position 3: taken as the pivot at once it would give 1/0.
  System sys(3);
  sys.at(1, 1) = 5.0;
  sys.at(2, 1) = sys.at(1, 2) = 0.5;
  sys.at(3, 1) = sys.at(1, 3) = 1.0;
  sys.at(3, 2) = sys.at(2, 3) = 1.0;
  sys.at(3, 3) = 2.0;
  Absorption ab(sys, 3, {0, 1, 2}, {1, 1});
  ab.table.table.order(2) = 3;
  ab.table.table.order(3) = 2;
  ASSERT_EQ(ab.run(), 0);
  EXPECT_EQ(ab.order(), (std::vector<int>{0, 1, 2, 3}));  // swapped back
  EXPECT_EQ(ab.args.singular_count, 0);
  const Reference ref = reference_solve(sys);
  expect_close(ab.args.logdet, ref.logdet, kRel, "ln|C|");
  expect_close(ab.ypy(), ref.ypy, kRel, "y'Py");
  for (int e = 2; e <= 3; ++e) expect_close(ab.solutions[e], ref.solutions[e], kRel, "solution");
  const std::vector<double> d = reference_pivots(sys, {0, 1, 2, 3});
  for (int p = 2; p <= 3; ++p) expect_close(ab.pivots[p], 1.0 / d[p], kRel, "1/pivot");
}

// Mean (2), covariate x (3), a Lagrange equation holding x's coefficient
// at 0 (4: zero diagonal, coupling 1 with 3 only), covariate z (5), all
// dense, and random A of 3 levels (6..8).  Position 4 is swapped with 3;
// the eliminated dense row 5 and the sparse factor rows 6..8 hold column
// 3 but not 4.
System swap_system() {
  System sys(8);
  Values v;
  for (int r = 0; r < 12; ++r) {
    const double x = v.next(), z = v.next();
    sys.add_record(1.0 + x - z + v.next(), {{2, 1.0}, {3, x}, {5, z}, {6 + r % 3, 1.0}});
  }
  for (int e = 6; e <= 8; ++e) sys.add_diagonal(e, 2.0);
  sys.at(4, 3) = sys.at(3, 4) = 1.0;
  return sys;
}

TEST_F(AbsorbFaults, ADenseSwapRenumbersTheEliminatedRowsToo) {
  const System sys = swap_system();
  const std::vector<int32_t> codes = {0, 1, 2, 3, 4, 5, 5, 5};
  const std::vector<int32_t> sizes = {1, 1, 1, 1, 3};
  const Reference ref = reference_solve(sys);
  const std::vector<int> swapped = {0, 1, 2, 4, 3, 5, 6, 7, 8};
  std::vector<int> kept_order;
  {
    Absorption ab(sys, 5, codes, sizes);
    ChannelCapture report(channel::kReport);
    ASSERT_EQ(ab.run(), 0);
    EXPECT_EQ(ab.args.swap_count, 1);
    EXPECT_EQ(ab.order(), swapped);
    expect_close(ab.args.logdet, ref.logdet, kRel, "ln|C|");
    expect_close(ab.ypy(), ref.ypy, kRel, "y'Py");
    for (int e = 2; e <= 8; ++e) expect_close(ab.solutions[e], ref.solutions[e], kRel, "solution");
    const std::vector<double> d = reference_pivots(sys, swapped);
    for (int p = 2; p <= 8; ++p) expect_close(ab.pivots[p], 1.0 / d[p], kRel, "1/pivot");
    // Equations of two terms traded places: the notice on the report.
    const auto lines = report.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(" Notice: Unlikely swap of equations     3    4", 0), 0u) << lines[0];
    kept_order = ab.order();
  }
  // The next iteration starts from the order kept and repeats the swap.
  Absorption next(sys, 5, codes, sizes);
  next.set_order(kept_order);
  next.args.iteration = 2;
  ASSERT_EQ(next.run(), 0);
  EXPECT_EQ(next.args.swap_count, 1);
  EXPECT_EQ(next.order(), swapped);
  expect_close(next.args.logdet, ref.logdet, kRel, "ln|C|");
  for (int e = 2; e <= 8; ++e) expect_close(next.solutions[e], ref.solutions[e], kRel, "solution");
}

// Equation 11 has only a diagonal and its node lies low (built first);
// rows 2..9 hold their diagonals; row 10 couples with every equation.
// Eliminating 11 leaves one free node low in the linked area; eliminating
// 10 fills rows 3..9 with 1, 2, .., 7 new nodes.
void put_fill_system(const System& sys, RowStore& s) {
  add_element(s, 11, 11, sys.at(11, 11));
  add_element(s, 11, 1, sys.at(11, 1));
  for (int a = 2; a <= 10; ++a)
    for (int j = a; j >= 1; --j)
      if (sys.at(a, j) != 0.0) add_element(s, a, j, sys.at(a, j));
  s.dense(1, 1) = sys.at(1, 1);
}

System fill_system() {
  System sys(11);
  sys.at(1, 1) = 20.0;
  for (int e = 2; e <= 9; ++e) {
    sys.at(e, e) = 2.0;
    sys.at(e, 1) = sys.at(1, e) = 0.1 * e;
  }
  for (int j = 2; j <= 9; ++j) sys.at(10, j) = sys.at(j, 10) = 0.5;
  sys.at(10, 10) = 10.0;
  sys.at(10, 1) = sys.at(1, 10) = 1.0;
  sys.at(11, 11) = 1.0;
  sys.at(11, 1) = sys.at(1, 11) = 0.3;
  return sys;
}

TEST_F(AbsorbFaults, AnUpdateWithoutRoomAfterCompactionStopsBeforeTheFactorRows) {
  // MAXLX 39: row 10 is copied to positions 37..28 (after compaction
  // fills the free node); its update into row 6 needs 4 new nodes with
  // LX at 25 and only that one free node to regain: going on would write
  // node 28, the diagonal of row 10's factor row.
  const System sys = fill_system();
  struct Size {
    int64_t maxlx;
    int32_t ierr;
  };
  for (const Size& size : {Size{38, 1164}, Size{39, 495}, Size{200, 0}}) {
    SCOPED_TRACE(size.maxlx);
    std::vector<int32_t> codes(11, 1);
    codes[0] = 0;
    Absorption ab(System(11), 1, codes, {10}, size.maxlx);
    put_fill_system(sys, ab.buffers.store);
    EXPECT_EQ(ab.run(), size.ierr);
    RowStore& s = ab.buffers.store;
    if (size.ierr == 495) {
      // Row 10's factor row is whole: columns 1..10 from position 37 down.
      EXPECT_EQ(s.istart(10), 37);
      for (int32_t j = 1; j <= 10; ++j) {
        EXPECT_EQ(s.column(38 - j), j);
        EXPECT_EQ(s.value(38 - j), sys.at(10, j));
      }
      EXPECT_LE(s.lx, s.ltop);
    }
    if (size.ierr == 0) {
      const Reference ref = reference_solve(sys);
      expect_close(ab.args.logdet, ref.logdet, kRel, "ln|C|");
      expect_close(ab.ypy(), ref.ypy, kRel, "y'Py");
      for (int e = 2; e <= 11; ++e) expect_close(ab.solutions[e], ref.solutions[e], kRel, "solution");
    }
  }
}

TEST_F(AbsorbFaults, TheDenseSearchNeverTakesTheDataColumn) {
  // Equation 3 (dense, NDENSE 3) has a zero diagonal, no coupling with 2
  // and a right-hand side of 5: with NDENSE/2 = 1 the search would reach
  // position 1, the data column.  It is singular instead.
  System sys(3);
  sys.at(1, 1) = 30.0;
  sys.at(2, 2) = 4.0;
  sys.at(2, 1) = sys.at(1, 2) = 2.0;
  sys.at(3, 1) = sys.at(1, 3) = 5.0;
  Absorption ab(sys, 3, {0, 1, 2}, {1, 1});
  ASSERT_EQ(ab.run(), 0);
  EXPECT_EQ(ab.args.swap_count, 0);
  EXPECT_EQ(ab.args.singular_count, 1);
  EXPECT_EQ(ab.solutions[3], 0.0);
  EXPECT_DOUBLE_EQ(ab.solutions[2], 0.5);  // 2 / 4 by hand
  EXPECT_DOUBLE_EQ(ab.ypy(), 29.0);        // 30 - 2 x 2 / 4 by hand
}

}  // namespace
}  // namespace ostrel
