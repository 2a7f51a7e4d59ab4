// Rows written with walk starts (RowFingers) against rows written by
// walks from the head: the store must come out node for node the same
// (columns, links, values and LX), and every row must hold the sums of a
// dense accumulation of the same additions made in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "mme/ssp_rows.h"
#include "support/row_store_fixture.h"

namespace ostrel {
namespace {

using namespace testing_support;

TEST(RowFingers, WalksFromRecordedNodesMakeTheSameStoreAsWalksFromTheHead) {
  // 3 dense equations and 60 sparse ones; 400 additions of up to 6
  // ascending columns to a row, drawn at random, so rows grow to dozens
  // of nodes in scattered order and many walk starts are recorded.
  constexpr int32_t kNeq = 63;
  constexpr int32_t kDense = 3;
  StoreBuffers plain(kNeq, kDense, 20000);
  StoreBuffers fingered(kNeq, kDense, 20000);
  RowFingers fingers(kNeq);
  std::vector<std::vector<double>> dense(kNeq + 1, std::vector<double>(kNeq + 1, 0.0));
  std::vector<std::vector<bool>> touched(kNeq + 1, std::vector<bool>(kNeq + 1, false));
  std::mt19937 gen(5);
  for (int step = 0; step < 400; ++step) {
    const auto e = static_cast<int32_t>(1 + gen() % kNeq);
    std::vector<int32_t> cols{0};  // [0] unused
    const int count = 1 + static_cast<int>(gen() % 6);
    for (int k = 0; k < count; ++k) cols.push_back(static_cast<int32_t>(1 + gen() % e));
    std::sort(cols.begin() + 1, cols.end());
    cols.erase(std::unique(cols.begin() + 1, cols.end()), cols.end());
    const auto n = static_cast<int32_t>(cols.size()) - 1;
    std::vector<double> values{0.0};
    for (int32_t k = 1; k <= n; ++k) values.push_back(static_cast<double>(gen() % 1000) / 8.0 - 60.0);
    auto value_at = [&](int32_t k) { return values[static_cast<size_t>(k)]; };
    ASSERT_EQ(add_to_row(plain.store, e, cols, n, value_at), RowAdd::kDone);
    ASSERT_EQ(add_to_row(fingered.store, e, cols, n, value_at, fingers), RowAdd::kDone);
    for (int32_t k = 1; k <= n; ++k) {
      dense[e][cols[k]] += values[k];
      touched[e][cols[k]] = true;
    }
  }
  const RowStore& a = plain.store;
  const RowStore& b = fingered.store;
  ASSERT_EQ(a.lx, b.lx);
  ASSERT_GT(a.lx, 500);  // rows long enough for walk starts to matter
  for (int64_t k = 1; k <= a.lx; ++k) {
    EXPECT_EQ(a.column(k), b.column(k)) << "node " << k;
    EXPECT_EQ(a.next(k), b.next(k)) << "node " << k;
    EXPECT_EQ(a.value(k), b.value(k)) << "node " << k;
  }
  for (int32_t e = 1; e <= kNeq; ++e) {
    if (b.is_dense(e)) {
      for (int32_t j = 1; j <= e; ++j) EXPECT_EQ(b.dense(e, j), dense[e][j]) << e << ", " << j;
      continue;
    }
    // A started row: the head (column 1), every column added, the
    // diagonal.  The values are multiples of 1/8 well inside double
    // precision, so the sums are exact in any order.
    Row want;
    for (int32_t j = 1; j <= e; ++j) {
      if (touched[e][j] || j == 1 || j == e) want.emplace_back(j, dense[e][j]);
    }
    Row got = linked_row(b, e);
    if (b.next(b.head(e)) == -1) {
      got = {};
      want = {};
    }
    EXPECT_EQ(got, want) << "row " << e;
  }
}

}  // namespace
}  // namespace ostrel
