// Primitives of the linked row store.  Expected rows are written out by
// hand from the elements added; the compaction and take-back tests compare
// with the same elements read before the operation (relabelled in the test
// for the take-back).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <vector>

#include "mme/row_store.h"
#include "support/row_store_fixture.h"

namespace ostrel {
namespace {

using testing_support::add_element;
using testing_support::factor_row;
using testing_support::linked_row;
using testing_support::Row;
using testing_support::StoreBuffers;
using testing_support::TableBuffer;

TEST(RowStoreInsert, ElementsStayInColumnOrderAndTheHeadNeverMoves) {
  StoreBuffers b(6, 2, 40);  // heads 1..4 for equations 3..6
  RowStore& s = b.store;
  EXPECT_EQ(s.lx, 4);
  EXPECT_EQ(linked_row(s, 5), (Row{{1, 0.0}}));  // never started: its head only

  add_element(s, 5, 5, 2.0);  // starts the row: diagonal node 5
  EXPECT_EQ(s.lx, 5);
  add_element(s, 5, 4, 1.5);  // before the diagonal: node 5 rewritten in place
  EXPECT_EQ(s.column(5), 4);
  EXPECT_EQ(s.column(6), 5);
  EXPECT_EQ(s.next(5), 6);
  add_element(s, 5, 2, 0.5);  // below every column but the head's
  add_element(s, 5, 1, 3.0);  // column 1 accumulates into the head
  add_element(s, 5, 4, 0.25);
  add_element(s, 5, 3, -1.0);
  EXPECT_EQ(s.column(s.head(5)), 1);
  EXPECT_EQ(s.value(s.head(5)), 3.0);
  EXPECT_EQ(linked_row(s, 5), (Row{{1, 3.0}, {2, 0.5}, {3, -1.0}, {4, 1.75}, {5, 2.0}}));
  EXPECT_EQ(s.lx, 4 + 4);  // four elements besides the head, one node each
}

TEST(RowStoreInsert, AWholeRowInColumnOrderWalksOnceAndStopsAtTheRowEnd) {
  StoreBuffers b(6, 1, 40);
  RowStore& s = b.store;
  add_element(s, 6, 6, 1.0);
  add_element(s, 6, 3, 1.0);
  // Add columns 1, 2, 3, 5, 6 walking from the head, k carried along.
  int64_t k = s.head(6);
  for (int32_t c : {1, 2, 3, 5, 6}) EXPECT_EQ(q7vlli(s, k, c, 10.0), 0) << c;
  EXPECT_EQ(k, 0);  // past the diagonal
  EXPECT_EQ(linked_row(s, 6), (Row{{1, 10.0}, {2, 10.0}, {3, 11.0}, {5, 10.0}, {6, 11.0}}));
  // A column beyond the diagonal passes the row's end: status 1, k := 0.
  k = s.head(6);
  const int64_t lx = s.lx;
  EXPECT_EQ(q7vlli(s, k, 7, 1.0), 1);
  EXPECT_EQ(k, 0);
  EXPECT_EQ(s.lx, lx);
  EXPECT_EQ(q7vlli(s, k, 2, 1.0), 1);  // k <= 0 on entry
}

TEST(RowStoreDiagonal, PositionOfTheDiagonalInVal) {
  StoreBuffers b(5, 3, 20);
  RowStore& s = b.store;
  add_element(s, 5, 5, 7.0);
  add_element(s, 5, 4, 1.0);
  EXPECT_EQ(q7vxii(s, 2), 3);  // dense: a(a+1)/2 whatever the nodes hold
  EXPECT_EQ(q7vxii(s, 3), 6);
  EXPECT_EQ(q7vxii(s, 4), 0);  // never started
  const int64_t p = q7vxii(s, 5);
  ASSERT_GT(p, s.nt);
  EXPECT_EQ(b.val[p], 7.0);
}

TEST(RowStoreCopyOut, TheRowLandsAtTheTopDiagonalLowestAndItsNodesAreFreed) {
  StoreBuffers b(4, 1, 30);
  RowStore& s = b.store;
  add_element(s, 3, 3, 4.0);  // node 4
  add_element(s, 4, 4, 9.0);
  add_element(s, 4, 2, -2.0);
  add_element(s, 4, 1, 5.0);  // row 4 on nodes 5 and 6
  ASSERT_EQ(s.lx, 6);
  int64_t start = 0;
  int32_t ierr = 0;
  EXPECT_EQ(q7vxil(s, start, 4, {}, ierr), 9.0);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(start, 30);
  EXPECT_EQ(s.ltop, 27);
  EXPECT_EQ(factor_row(s, 30, 27), (Row{{1, 5.0}, {2, -2.0}, {4, 9.0}}));
  EXPECT_EQ(s.column(s.head(4)), 1);  // the head keeps its words
  EXPECT_EQ(linked_row(s, 3), (Row{{1, 0.0}, {3, 4.0}}));
  EXPECT_EQ(s.lx, 4);  // the freed nodes at the top were given back

  // A row never started copies nothing.
  StoreBuffers e(4, 1, 30);
  EXPECT_EQ(q7vxil(e.store, start, 3, {}, ierr), 0.0);
  EXPECT_EQ(start, 30);
  EXPECT_EQ(e.store.ltop, 30);
}

TEST(RowStoreCopyOut, OverlapAndNoRoomFailWithoutCopying) {
  StoreBuffers b(4, 1, 12);
  RowStore& s = b.store;
  add_element(s, 4, 4, 1.0);
  add_element(s, 4, 3, 1.0);
  add_element(s, 4, 2, 1.0);
  add_element(s, 3, 3, 1.0);
  add_element(s, 3, 2, 1.0);
  add_element(s, 2, 2, 1.0);  // LX = 3 heads + 6 nodes = 9
  int64_t start = 0;
  int32_t ierr = 0;
  s.ltop = 8;  // below LX: the areas overlap
  q7vxil(s, start, 4, {}, ierr);
  EXPECT_EQ(ierr, 666);
  s.ltop = 12;  // row 4 needs 4 positions above LX = 9, no free node to gain
  ierr = 0;
  q7vxil(s, start, 4, {}, ierr);
  EXPECT_EQ(ierr, 667);
  EXPECT_EQ(s.ltop, 12);
  EXPECT_EQ(linked_row(s, 4), (Row{{1, 0.0}, {2, 1.0}, {3, 1.0}, {4, 1.0}}));
}

TEST(RowStoreFactorRead, ColumnsSearchedDownwardsFromAPosition) {
  // Factor row of equation 9 with columns 1, 5, 9 at positions 3, 2, 1.
  StoreBuffers b(9, 1, 10);
  RowStore& s = b.store;
  const int32_t cols[] = {9, 5, 1};
  for (int64_t p = 1; p <= 3; ++p) {
    s.column(p) = cols[p - 1];
    s.value(p) = 10.0 * static_cast<double>(p);
  }
  int32_t ierr = 0;
  int64_t k = 3;
  EXPECT_EQ(q7vxij(s, k, 5, ierr), 20.0);
  EXPECT_EQ(k, 1);  // the position of column 9
  EXPECT_EQ(q7vxij(s, k, 7, ierr), 0.0);
  EXPECT_EQ(k, 1);
  EXPECT_EQ(ierr, 0);
  k = 3;
  EXPECT_EQ(q7vxij(s, k, 10, ierr), 0.0);  // above the diagonal: runs to position 0
  EXPECT_EQ(ierr, 2666);
  ierr = 0;
  k = 0;
  q7vxij(s, k, 1, ierr);
  EXPECT_EQ(ierr, 2666);
}

// Rows 2..n of a store as (column, value) lists.
std::map<int32_t, Row> all_rows(const RowStore& s, int32_t from, int32_t to) {
  std::map<int32_t, Row> rows;
  for (int32_t a = from; a <= to; ++a) rows[a] = linked_row(s, a);
  return rows;
}

// A store whose rows 2..8 are full lower triangles, built column by
// column so that the nodes of each row are scattered over the area.
void fill_triangles(RowStore& s) {
  for (int32_t j = 1; j <= 8; ++j) {
    for (int32_t a = std::max(j, 2); a <= 8; ++a) add_element(s, a, j, 100.0 * a + j);
  }
}

TEST(RowStoreCompaction, EveryRowKeepsItsElementsAndTheTopComesDown) {
  StoreBuffers b(8, 1, 400);
  RowStore& s = b.store;
  fill_triangles(s);
  // Free rows 3 and 5 by copying them out; their nodes leave holes below
  // the top of the linked area.
  int64_t start = 0;
  int32_t ierr = 0;
  q7vxil(s, start, 8, {}, ierr);
  q7vxil(s, start, 5, {}, ierr);
  q7vxil(s, start, 3, {}, ierr);
  ASSERT_EQ(ierr, 0);
  // Rows copied out keep stale heads; the live rows are 2, 4, 6 and 7.
  const std::vector<int32_t> live = {2, 4, 6, 7};
  std::map<int32_t, Row> before;
  int64_t used = s.head_count();
  for (int32_t a : live) {
    before[a] = linked_row(s, a);
    used += static_cast<int64_t>(before[a].size()) - 1;
  }
  const auto live_rows = [&] {
    std::map<int32_t, Row> rows;
    for (int32_t a : live) rows[a] = linked_row(s, a);
    return rows;
  };
  const int64_t lx = s.lx;
  // A far limit: the top comes within 100 nodes of the packed part and
  // the compaction stops.
  EXPECT_EQ(q7vllp(s, 1000, {}), 0);
  EXPECT_EQ(live_rows(), before);
  EXPECT_LT(s.lx, lx);
  EXPECT_GT(s.lx, used);
  // A limit just above the live nodes: packed until the top is below it.
  EXPECT_EQ(q7vllp(s, used + 1, {}), 0);
  EXPECT_EQ(live_rows(), before);
  EXPECT_EQ(s.lx, used);
  for (int64_t k = s.head_count() + 1; k <= s.lx; ++k) EXPECT_NE(s.column(k), 0) << k;
}

TEST(RowStoreCompaction, NoFreeSlotBelowTheTopIsNoRoomOnlyAtTheLimit) {
  StoreBuffers b(8, 1, 400);
  RowStore& s = b.store;
  fill_triangles(s);
  EXPECT_EQ(q7vllp(s, s.lx, {}), 1);
  EXPECT_EQ(q7vllp(s, s.lx + 1, {}), 0);
}

TEST(RowStoreCompaction, CopyOutCompactsWhenTheRowWouldMeetTheLinkedNodes) {
  // 7 heads + 28 further nodes: LX = 35.  Rows 2, 3 and 4 fit above the
  // linked nodes and free 6 nodes; row 8 then needs LX <= 38 - 8 = 30,
  // which only compaction reaches.
  StoreBuffers b(8, 1, 47);
  RowStore& s = b.store;
  fill_triangles(s);
  ASSERT_EQ(s.lx, 35);
  int64_t start = 0;
  int32_t ierr = 0;
  for (int32_t a : {2, 3, 4}) q7vxil(s, start, a, {}, ierr);
  ASSERT_EQ(ierr, 0);
  ASSERT_EQ(s.ltop, 38);
  const auto before = all_rows(s, 5, 8);
  q7vxil(s, start, 8, {}, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(factor_row(s, start, s.ltop), before.at(8));
  EXPECT_EQ(all_rows(s, 5, 7), (std::map<int32_t, Row>{before.begin(), std::prev(before.end())}));
  EXPECT_LE(s.lx, s.ltop);  // LTOP is the next free position: no overlap
}

TEST(RowStoreTakeBack, APostponedRowIsRelabelledEverywhere) {
  // Equations 2..7 sparse; a few couplings.  Row 7 is copied out first (an
  // eliminated row), then row 6 (the row to postpone to position 3).
  StoreBuffers b(7, 1, 200);
  RowStore& s = b.store;
  const std::vector<std::array<double, 3>> elements = {
      {2, 1, 1.0}, {2, 2, 2.0},  {3, 1, 3.0},  {3, 2, 4.0},  {3, 3, 5.0},  {4, 3, 6.0},  {4, 4, 7.0},
      {5, 1, 8.0}, {5, 4, 9.0},  {5, 5, 10.0}, {6, 1, 11.0}, {6, 2, 12.0}, {6, 3, 13.0}, {6, 5, 14.0},
      {6, 6, 0.0}, {7, 1, 15.0}, {7, 3, 16.0}, {7, 4, 17.0}, {7, 6, 18.0}, {7, 7, 19.0}};
  for (const auto& e : elements) add_element(s, static_cast<int32_t>(e[0]), static_cast<int32_t>(e[1]), e[2]);
  TableBuffer t({0, 1, 1, 2, 2, 3, 3});
  for (int32_t p = 1; p <= 7; ++p) t.table.order(p) = 10 + p;  // distinguishable words
  std::vector<double> piv = {0, 1, 2, 3, 4, 5, 6, 7};
  int64_t start = 0;
  int32_t ierr = 0;
  q7vxil(s, start, 7, {}, ierr);
  const int64_t top7 = start;
  q7vxil(s, start, 6, {}, ierr);
  ASSERT_EQ(ierr, 0);
  const int64_t bottom7 = start;

  q7vxmp(s, start, 6, 3, t.table, piv);
  s.ltop = start;

  // Relabelling: 6 -> 3, 3 -> 4, 4 -> 5, 5 -> 6; others keep their numbers.
  std::map<int, int> to = {{1, 1}, {2, 2}, {3, 4}, {4, 5}, {5, 6}, {6, 3}, {7, 7}};
  std::map<int32_t, Row> expected;
  for (int32_t a = 2; a <= 7; ++a) expected[a] = {{1, 0.0}};
  for (const auto& e : elements) {
    int32_t i = to[static_cast<int>(e[0])], j = to[static_cast<int>(e[1])];
    if (i < j) std::swap(i, j);
    if (j == 1) {
      expected[i][0].second = e[2];
    } else {
      expected[i].emplace_back(j, e[2]);
    }
  }
  for (auto& [a, row] : expected) std::sort(row.begin() + 1, row.end());
  EXPECT_EQ(factor_row(s, top7, bottom7), expected[7]);
  EXPECT_EQ(all_rows(s, 2, 6), (std::map<int32_t, Row>{expected.begin(), std::prev(expected.end())}));
  EXPECT_LT(s.lx, s.ltop);
  EXPECT_EQ(t.words[2 * 3], 16);  // order word of position 6 moved to 3
  std::vector<int32_t> order;
  for (int32_t p = 1; p <= 7; ++p) order.push_back(t.table.order(p));
  EXPECT_EQ(order, (std::vector<int32_t>{11, 12, 16, 13, 14, 15, 17}));
  EXPECT_EQ(piv, (std::vector<double>{0, 1, 2, 6, 3, 4, 5, 7}));
}

TEST(RowStorePermute, SolutionsGoBackToEquationOrder) {
  TableBuffer t({0, 1, 1, 1});
  t.table.order(2) = 4;
  t.table.order(3) = 2;
  t.table.order(4) = 3;
  std::vector<double> v = {0, 9, 20, 30, 40};
  std::vector<double> w(5, 0.0);
  q7vxxi(v, w, t.table, 4);
  EXPECT_EQ(v, (std::vector<double>{0, 9, 30, 40, 20}));  // v(order(i)) = old v(i)
  std::vector<double> one = {0, 5};
  q7vxxi(one, w, t.table, 1);
  EXPECT_EQ(one, (std::vector<double>{0, 5}));
}

}  // namespace
}  // namespace ostrel
