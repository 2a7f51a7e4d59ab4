// Refresh of the special log-determinants and the structures on special
// matrices.
//
// Reference figures: sums of logarithms worked by hand in the comments,
// and for the factored kinds the log-determinant of the dense matrix by
// the fixture's Gauss-Jordan elimination.
#include "varstruct/special_logdet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/formation_fixture.h"

namespace ostrel {
namespace {

using testing_support::Dense;
using testing_support::FormationTest;

class SpecialLogdetTest : public FormationTest {
 public:
  // Runs the refresh alone.
  bool refresh() {
    FormationArgs a = make_args();
    int32_t last = 0;
    const bool ok = refresh_special_logdets(a, last);
    last_order = last;
    error = a.error;
    return ok;
  }
  double stored(int32_t e) const { return special_logdets_[static_cast<std::size_t>(e)]; }
  int32_t last_order = 0;
  int32_t error = 0;
};

TEST_F(SpecialLogdetTest, PairsAndDiagonals) {
  // Kind 3: pairs (1, 3), (2, 4.5), (0.5, 0.25): |b - a^2| = 2, 0.5, 0 (left
  // out), so log det = -(log 2 + log 0.5) = 0.
  // Kind 8: diagonal (2, 0, 5): log det = -log 10.
  // Kind 6003 (coordinates) is no special matrix: 0.  Kind 10 is left alone.
  const int32_t pairs = add_special(3, 3, 0.0, {1.0, 3.0, 2.0, 4.5, 0.5, 0.25}, {}, 0);
  const int32_t diagonal = add_special(3, 8, 0.0, {2.0, 0.0, 5.0}, {}, 1);
  const int32_t coordinates = add_special(2, 6003, 0.0, {1.0, 2.0}, {}, 0);
  const int32_t sections = add_special(4, 10, 0.0, {}, {}, 0);
  const int32_t empty = add_special(0, 8, 0.0, {}, {}, 0);
  special_logdets_[static_cast<std::size_t>(coordinates)] = 9.0;
  special_logdets_[static_cast<std::size_t>(sections)] = 9.0;
  special_logdets_[static_cast<std::size_t>(empty)] = 9.0;
  iteration = 2;
  ASSERT_TRUE(refresh());
  EXPECT_NEAR(stored(pairs), 0.0, 1e-15);
  EXPECT_NEAR(stored(diagonal), -std::log(10.0), 1e-15);
  EXPECT_EQ(stored(coordinates), 0.0);
  EXPECT_EQ(stored(sections), 9.0);
  EXPECT_EQ(stored(empty), 9.0);
  EXPECT_EQ(last_order, 2);
  // The first iteration clears every stored value first.
  iteration = 1;
  ASSERT_TRUE(refresh());
  EXPECT_EQ(stored(sections), 0.0);
}

// Kind 3 with K = 3 in word 5: the tri-diagonal blocks of a cumulative
// multinomial, one per record of K rows, each as (diagonal, coupling) per
// threshold.
// Blocks: diag (2, 3, 2.5) coupling (-1, 0.5), log det 2.4849066497880004;
// diag (0.4, 0.9, 0.3) coupling (-0.2, -0.35), log det -3.0576076772720784
// (numpy.linalg.slogdet of the dense blocks); an all-zero block (weight 0)
// and one of determinant -3 (diag 1, coupling 2, 0) are left out; a
// missing record's identity block adds 0.
TEST_F(SpecialLogdetTest, ThresholdBandBlocks) {
  const int32_t band = add_special(15, 3, 0.0,                         // 15 rows: 5 records of 3
                                   {2.0, -1.0, 3.0, 0.5,   2.5, 0.0,   // record 1
                                    0.4, -0.2, 0.9, -0.35, 0.3, 0.0,   // record 2
                                    0.0, 0.0,  0.0, 0.0,   0.0, 0.0,   // record 3: weight 0
                                    1.0, 2.0,  1.0, 0.0,   1.0, 0.0,   // record 4: not positive definite
                                    1.0, 0.0,  1.0, 0.0,   1.0, 0.0},  // record 5: missing response
                                   {}, 3);
  iteration = 2;
  ASSERT_TRUE(refresh());
  EXPECT_NEAR(stored(band), -(2.4849066497880004 - 3.0576076772720784), 1e-13);
}

TEST_F(SpecialLogdetTest, DiagonalSlotValue) {
  // A slot value of -30 is a log-determinant for order 5 (above -50) but
  // not for order 2 (not above -20): that one is computed from (4, 0.5).
  const int32_t small = add_special(2, 8, -30.0, {4.0, 0.5}, {}, 0);
  const int32_t large = add_special(5, 8, -30.0, {4.0, 0.5, 1.0, 1.0, 1.0}, {}, 0);
  ASSERT_TRUE(refresh());
  EXPECT_NEAR(stored(small), -std::log(2.0), 1e-15);
  EXPECT_EQ(stored(large), -30.0);
}

TEST_F(SpecialLogdetTest, UnchangedMatrixIsNotRefreshed) {
  // From the second iteration a slot equal to the stored value marks the
  // matrix as unchanged: the stored value stays though the values differ.
  const int32_t e = add_special(2, 8, -7.0, {4.0, 0.5}, {}, 0);
  special_logdets_[static_cast<std::size_t>(e)] = -7.0;
  iteration = 2;
  ASSERT_TRUE(refresh());
  EXPECT_EQ(stored(e), -7.0);
  // On the first iteration the stored value is cleared, and -7 (above -20)
  // is taken as supplied.
  iteration = 1;
  ASSERT_TRUE(refresh());
  EXPECT_EQ(stored(e), -7.0);
}

TEST_F(SpecialLogdetTest, SuppliedValuesOfFactoredKinds) {
  // Kind 9 with an integer list (word 4 not 0) and a slot value other than
  // 0 and the marker takes the slot; kind 7 takes a slot below 5m in
  // magnitude.  The values would give other results if they were factored.
  const int32_t packed = add_special(2, 9, 12.5, {1.0, 0.0, 1.0}, {1}, 0);
  const int32_t rows = add_special(2, 7, -3.25, {1.0, 1.0}, {0, 1, 1, 2}, 0);
  ASSERT_TRUE(refresh());
  EXPECT_EQ(stored(packed), 12.5);
  EXPECT_EQ(stored(rows), -3.25);
}

TEST_F(SpecialLogdetTest, FactoredOnceThenKeptInTheSlot) {
  // Packed inverse [[4, 2], [2, 5]] (det 16) and lower rows of
  // [[2, 0, 1], [0, 3, 0], [1, 0, 4]] (det 21): with the marker in the slot
  // both are factored on the first iteration, log det G = -log det, and
  // the slot then holds it; a later iteration leaves the matrix alone even
  // though its values changed.
  const int32_t packed = add_special(2, 9, supplied_marker, {4.0, 2.0, 5.0}, {1}, 0);
  const int32_t rows = add_special(3, 7, supplied_marker, {2.0, 3.0, 1.0, 4.0}, {0, 1, 2, 1, 2, 1, 3}, 0);
  ASSERT_TRUE(refresh());
  EXPECT_NEAR(stored(packed), -std::log(16.0), 1e-14);
  EXPECT_NEAR(stored(rows), -std::log(21.0), 1e-14);
  EXPECT_EQ(special_slot(packed), stored(packed));
  EXPECT_EQ(special_slot(rows), stored(rows));
  EXPECT_TRUE(held_messages().empty());
  special_reals_[static_cast<std::size_t>(specials().entry(packed).real_position())] = 8.0;
  iteration = 2;
  ASSERT_TRUE(refresh());
  EXPECT_NEAR(stored(packed), -std::log(16.0), 1e-14);
}

TEST_F(SpecialLogdetTest, SingularPivotsBeyondTheAllowance) {
  // [[1, 1], [1, 1]] has one singular pivot: allowed by the first entry,
  // a Notice for the second; both log-determinants are -log 1 = 0.
  add_special(2, 9, 0.0, {1.0, 1.0, 1.0}, {}, 1);
  ASSERT_TRUE(refresh());
  EXPECT_TRUE(held_messages().empty());
  const int32_t e = add_special(2, 9, 0.0, {1.0, 1.0, 1.0}, {}, 0);
  ASSERT_TRUE(refresh());
  EXPECT_EQ(held_messages(), std::vector<std::string>{"GIV matrix not positive definite: Singular pivots"});
  EXPECT_NEAR(stored(e), 0.0, 1e-14);
}

TEST_F(SpecialLogdetTest, FactorisationNeedsRoomBelowTheMark) {
  // Order 3 packed: the copy and scratch need 3 + 6 + 5 = 14 positions.
  add_special(3, 9, 0.0, {2.0, 0.0, 2.0, 0.0, 0.0, 2.0}, {}, 0);
  free_mark = 13;
  EXPECT_FALSE(refresh());
  EXPECT_EQ(error, 6);
  free_mark = 14;
  EXPECT_TRUE(refresh());
  EXPECT_NEAR(stored(1), -3 * std::log(2.0), 1e-14);
}

TEST_F(SpecialLogdetTest, GivStructureWithAllowedSingularPivots) {
  // Order 100 with 2 allowed singular pivots and gamma = 2: the structure's
  // log det is 98 log 2 plus the special one; the diagonal inverse has 98
  // values 2 and two zeros, so the special log det is -98 log 2 and the
  // total 0.  Its derivative in gamma, the trace, is 98 / 2.
  std::vector<double> d(100, 2.0);
  d[10] = d[70] = 0.0;
  const int32_t e = add_special(100, 8, 0.0, d, {}, 2);
  const int32_t f = add_parameters({2.0});
  add_structure(100, -e, f, 1);
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_NEAR(stored(e), -98 * std::log(2.0), 1e-12);
  EXPECT_NEAR(logdets_[1], 0.0, 1e-12);
  EXPECT_DOUBLE_EQ(traces_[1], 49.0);
}

TEST_F(SpecialLogdetTest, SpecialStructureWithoutEntryFails) {
  add_special(2, 8, 0.0, {1.0, 1.0}, {}, 0);
  add_structure(2, -3, add_parameters({1.0}), 1);  // entry 3 does not exist
  form();
  EXPECT_EQ(args().error, 997);
}

}  // namespace
}  // namespace ostrel
