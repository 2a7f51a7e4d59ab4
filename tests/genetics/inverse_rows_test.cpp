// The inverse row store: insertion in column order behind fixed row heads,
// the contributions of one entry, the capacity check and the packed form.
// Expected layouts and values are worked by hand in the comments.
#include <gtest/gtest.h>

#include <vector>

#include "genetics/inverse_rows.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

struct Store {
  std::vector<int32_t> nodes;
  std::vector<double> values;
  InverseRowStore view;
  Store(int32_t rows, int64_t capacity) : nodes(2 * capacity + 1, 0), values(capacity + 1, 0.0) {
    view = InverseRowStore{nodes, values, capacity, rows};
    for (int32_t r = 1; r <= rows; ++r) start_row(view, r, 0.0);
  }
  // (column, value) of row r in link order.
  std::vector<std::pair<int32_t, double>> row(int32_t r) const {
    std::vector<std::pair<int32_t, double>> out;
    for (int64_t k = r;; k = view.link(k)) {
      out.emplace_back(view.column(k), view.value(k));
      if (view.link(k) <= 0) break;
    }
    return out;
  }
};

using Row = std::vector<std::pair<int32_t, double>>;

TEST(InverseRows, AddsKeepColumnsAscendingWithTheDiagonalLastAndTheHeadInPlace) {
  Store s(5, 20);
  ASSERT_EQ(q7vaia(s.view, 5, 5, 4.0), 0);
  ASSERT_EQ(q7vaia(s.view, 5, 3, 1.0), 0);   // new node 6 behind head 5
  ASSERT_EQ(q7vaia(s.view, 1, 5, 2.0), 0);   // (1, 5) lands in row 5, column 1
  ASSERT_EQ(q7vaia(s.view, 5, 3, 0.5), 0);   // accumulates, no node
  ASSERT_EQ(q7vaia(s.view, 2, 5, -1.0), 0);  // between 1 and 3
  ASSERT_EQ(q7vaia(s.view, 2, 1, 7.0), 0);   // row 2
  EXPECT_EQ(s.row(5), (Row{{1, 2.0}, {2, -1.0}, {3, 1.5}, {5, 4.0}}));
  EXPECT_EQ(s.row(2), (Row{{1, 7.0}, {2, 0.0}}));
  EXPECT_EQ(s.row(4), (Row{{4, 0.0}}));
  EXPECT_EQ(s.view.counter, 5 + 4);  // one node per new element
}

TEST(InverseRows, NewNodeBeyondTheCapacityIsRefusedAndTheStoreKept) {
  Store s(3, 4);
  ASSERT_EQ(q7vaia(s.view, 3, 1, 1.0), 0);  // node 4, the last one allowed
  const std::vector<int32_t> nodes = s.nodes;
  const std::vector<double> values = s.values;
  EXPECT_EQ(q7vaia(s.view, 3, 2, 1.0), kAinvWorkspace);
  EXPECT_EQ(s.view.counter, 4);
  EXPECT_EQ(s.nodes, nodes);
  EXPECT_EQ(s.values, values);
  // Elements already present still accumulate when the store is full.
  EXPECT_EQ(q7vaia(s.view, 1, 3, 2.0), 0);
  EXPECT_EQ(s.row(3), (Row{{1, 3.0}, {3, 0.0}}));
}

// q7vllin with a = 2, c1 = 0.5, c2 = 0.25 for entry 4: the elements are
// a (1, -c1, -c2)' (1, -c1, -c2) over (4, s, d), as listed per case.
TEST(InverseRows, ContributionsOfOneEntryByParentCase) {
  struct Case {
    int32_t s, d, flag;
    Row row1, row2, row3, row4;
  };
  const Case cases[] = {
      {1, 3, 0, {{1, 0.5}}, {{2, 0.0}}, {{1, 0.25}, {3, 0.125}}, {{1, -1.0}, {3, -0.5}, {4, 2.0}}},
      {3, 1, 0, {{1, 0.125}}, {{2, 0.0}}, {{1, 0.25}, {3, 0.5}}, {{1, -0.5}, {3, -1.0}, {4, 2.0}}},
      {2, 0, 0, {{1, 0.0}}, {{2, 0.5}}, {{3, 0.0}}, {{2, -1.0}, {4, 2.0}}},
      {0, 2, 0, {{1, 0.0}}, {{2, 0.125}}, {{3, 0.0}}, {{2, -0.5}, {4, 2.0}}},
      {0, 0, 0, {{1, 0.0}}, {{2, 0.0}}, {{3, 0.0}}, {{4, 2.0}}},
      // s = d: flag 1 uses c1 + c2 = 0.75: 2 x 0.5625 and -1.5; others a and -a.
      {3, 3, 1, {{1, 0.0}}, {{2, 0.0}}, {{3, 1.125}}, {{3, -1.5}, {4, 2.0}}},
      {3, 3, 0, {{1, 0.0}}, {{2, 0.0}}, {{3, 2.0}}, {{3, -2.0}, {4, 2.0}}},
  };
  const double coef[2] = {0.5, 0.25};
  for (const Case& c : cases) {
    Store s(4, 16);
    ASSERT_EQ(q7vllin(s.view, 4, c.s, c.d, coef, 2.0, c.flag), 0);
    EXPECT_EQ(s.row(1), c.row1) << c.s << "," << c.d;
    EXPECT_EQ(s.row(2), c.row2) << c.s << "," << c.d;
    EXPECT_EQ(s.row(3), c.row3) << c.s << "," << c.d;
    EXPECT_EQ(s.row(4), c.row4) << c.s << "," << c.d;
  }
}

TEST(InverseRows, ContributionsStopAtTheCapacity) {
  const double coef[2] = {0.5, 0.5};
  for (int64_t capacity : {4, 5, 6}) {  // (d, s), (i, s), (i, d) need three new nodes
    Store s(4, capacity);
    EXPECT_EQ(q7vllin(s.view, 4, 1, 3, coef, 2.0, 0), kAinvWorkspace) << capacity;
    EXPECT_EQ(s.view.counter, capacity);
  }
  Store s(4, 7);
  EXPECT_EQ(q7vllin(s.view, 4, 1, 3, coef, 2.0, 0), 0);
}

// Rows 1: (1); 2: (1, 2); 3: (2, 3): packed values row by row, the index
// holds 0, 1, 3 (values before each row) and then the columns.
TEST(InverseRowsPacking, RowsPackInOrderAndInbreedingIsCleaned) {
  Store s(3, 10);
  s.view.value(1) = 1.5;
  s.view.value(2) = 2.5;
  s.view.value(3) = 3.5;
  ASSERT_EQ(q7vaia(s.view, 2, 1, -0.5), 0);
  ASSERT_EQ(q7vaia(s.view, 3, 2, -0.25), 0);
  std::vector<double> pv(6, -9.0), x{0.0, 1.25, 1.0 - 1e-12, 1.0 + 5e-10}, f(4, -9.0);
  std::vector<int32_t> pi(3 + 5 + 1, -9);
  PackArgs args;
  args.n = 3;
  args.packed_values = pv;
  args.packed_index = pi;
  args.x = x;
  args.f = f;
  args.c = 1.0;
  ASSERT_EQ(q7vaip(s.view, args), 0);
  EXPECT_EQ(pv, (std::vector<double>{-9.0, 1.5, -0.5, 2.5, -0.25, 3.5}));
  EXPECT_EQ(pi, (std::vector<int32_t>{-9, 0, 1, 3, 1, 1, 2, 2, 3}));
  // x - c below 1e-9 (round-off on either side of 0) becomes exactly 0.
  EXPECT_EQ(f, (std::vector<double>{-9.0, 0.25, 0.0, 0.0}));

  // Mode 1 writes only the values, mode 2 only the index.
  std::vector<double> pv1(6, -9.0);
  std::vector<int32_t> pi1(9, -9);
  args.packed_values = pv1;
  args.packed_index = pi1;
  args.mode = 1;
  ASSERT_EQ(q7vaip(s.view, args), 0);
  EXPECT_EQ(pv1, pv);
  EXPECT_EQ(pi1, std::vector<int32_t>(9, -9));
  args.mode = 2;
  std::fill(pv1.begin(), pv1.end(), -9.0);
  ASSERT_EQ(q7vaip(s.view, args), 0);
  EXPECT_EQ(pv1, std::vector<double>(6, -9.0));
  EXPECT_EQ(pi1, pi);

  // Output areas one short fail before anything is written.
  std::vector<double> short_v(5, -9.0);
  args.mode = 3;
  args.packed_values = short_v;
  EXPECT_EQ(q7vaip(s.view, args), kAinvWorkspace);
  EXPECT_EQ(short_v, std::vector<double>(5, -9.0));
}

TEST(InverseRowsPacking, RowWhoseDiagonalIsNotLastIsReportedAndPacked) {
  Store s(2, 4);
  // Row 2 made by hand as (2) -> (1): its last column is 1, not 2.
  s.view.counter = 3;
  s.view.column(2) = 2;
  s.view.link(2) = 3;
  s.view.column(3) = 1;
  s.view.link(3) = 0;
  s.view.value(3) = 4.0;
  std::vector<double> pv(4);
  std::vector<int32_t> pi(6);
  PackArgs args;
  args.n = 2;
  args.packed_values = pv;
  args.packed_index = pi;
  args.screen = 32;
  testing_support::ChannelCapture capture(32);
  ASSERT_EQ(q7vaip(s.view, args), 0);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], " AINVOR 2 3 0 1");
  EXPECT_EQ(pi, (std::vector<int32_t>{0, 0, 1, 1, 2, 1}));
  EXPECT_EQ(pv[3], 4.0);
}

TEST(InverseRowsPacking, BrokenLinkIsRefused) {
  Store s(2, 4);
  s.view.link(2) = 4;  // past the nodes in use
  std::vector<double> pv(10);
  std::vector<int32_t> pi(12);
  PackArgs args;
  args.n = 2;
  args.packed_values = pv;
  args.packed_index = pi;
  EXPECT_EQ(q7vaip(s.view, args), kAinvWorkspace);
}

}  // namespace
}  // namespace ostrel
