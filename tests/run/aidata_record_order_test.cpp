// The design rows, their weights and the generalized area's responses put
// in the order of the record map before the iterations, and by-row values
// mapped back to the user's record order.
#include "run/aidata_record_order.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/run_tables.h"
#include "support/block_start.h"

namespace ostrel {
namespace {

// Four rows of one entry each (response 10 r, then equation 2 with
// coefficient r), weights 0.5 r, generalized-area responses 10 r, and the
// record map at integer word 2 x 400.
class RecordOrderTest : public ::testing::Test {
 protected:
  static constexpr int64_t kRows = 4;

  void SetUp() override {
    testing_support::start_first_run();
    ASSERT_TRUE(ws_.allocate(2000));
    rows_.ws = &ws_;
    rows_.row_start_list = 100;
    rows_.weight_base = 200;
    rows_.base = 300;
    rows_.count = rows_.base;
    rows_.capacity = 400;
    rows_.equation_origin = 2 * ws_.half();
    rows_.equation_count = 2;
    for (int64_t r = 1; r <= kRows; ++r) {
      rows_.set_row_start(r, rows_.count - rows_.base);
      rows_.append(1, 10.0 * static_cast<double>(r));
      rows_.append(2, static_cast<double>(r));
      rows_.weight(r) = 0.5 * static_cast<double>(r);
      ws_.x(kGeneralized + r) = 10.0 * static_cast<double>(r);
    }
    rows_.row_count = kRows;
    workin.design_record_count = kRows;
    workin.record_map = IntArea("record map", 801, kRows);
    workin.generalized_area = RealArea("generalized-model records", kGeneralized + 1, kRows);
    set_map({1, 2, 3, 4});
  }

  void set_map(const std::vector<int32_t>& map) {
    for (std::size_t k = 0; k < map.size(); ++k) workin.record_map.at(ws_, 1 + static_cast<int64_t>(k)) = map[k];
  }

  static constexpr int64_t kGeneralized = 500;
  Workspace ws_;
  DesignRows rows_;
};

TEST_F(RecordOrderTest, RowsWeightsAndResponsesFollowTheMap) {
  // The sort put data records 3, 1, 4, 2 first to last.
  set_map({3, 1, 4, 2});
  EXPECT_TRUE(records_sorted(test_run_state(), ws_));
  ASSERT_TRUE(order_design_records(test_run_state(), ws_, rows_).ok());
  const int64_t data_record[] = {0, 3, 1, 4, 2};
  for (int64_t k = 1; k <= kRows; ++k) {
    SCOPED_TRACE(k);
    const double r = static_cast<double>(data_record[k]);
    DesignRow row = rows_.row(k);
    EXPECT_EQ(row.response(), 10.0 * r);
    ASSERT_EQ(row.size(), 1);
    EXPECT_EQ((*row.begin()).value, r);
    EXPECT_EQ(rows_.weight(k), 0.5 * r);
    EXPECT_EQ(ws_.x(kGeneralized + k), 10.0 * r);
  }
  EXPECT_EQ(run_record_order(test_run_state(), ws_, kRows), (std::vector<int64_t>{0, 3, 1, 4, 2}));
}

TEST_F(RecordOrderTest, TheIdentityMovesNothing) {
  EXPECT_FALSE(records_sorted(test_run_state(), ws_));
  ASSERT_TRUE(order_design_records(test_run_state(), ws_, rows_).ok());
  for (int64_t k = 1; k <= kRows; ++k) EXPECT_EQ(rows_.row(k).response(), 10.0 * static_cast<double>(k));
  EXPECT_EQ(run_record_order(test_run_state(), ws_, kRows), (std::vector<int64_t>{0, 1, 2, 3, 4}));
}

// A map that repeats a record is no order of the rows: refused, with the
// rows left as they were.
TEST_F(RecordOrderTest, AMapThatIsNoPermutationIsRefused) {
  set_map({2, 2, 3, 4});
  const Status ordered = order_design_records(test_run_state(), ws_, rows_);
  EXPECT_TRUE(ordered.failed());
  EXPECT_EQ(ordered.text(), "Sorted record map does not match the analysis records");
  for (int64_t k = 1; k <= kRows; ++k) EXPECT_EQ(rows_.row(k).response(), 10.0 * static_cast<double>(k));
  EXPECT_EQ(run_record_order(test_run_state(), ws_, kRows), (std::vector<int64_t>{0, 1, 2, 3, 4}));
}

// Values by sorted position go back to the data record each came from.
TEST(RecordOrder, ValuesGoBackToDataOrder) {
  const std::vector<int64_t> map{0, 3, 1, 4, 2};
  EXPECT_EQ(in_data_order(std::vector<double>{0, 30, 10, 40, 20}, map), (std::vector<double>{0, 10, 20, 30, 40}));
  EXPECT_TRUE(in_data_order(std::vector<double>{0, 30, 10}, map).empty());
  EXPECT_TRUE(in_data_order(std::vector<double>{0, 1, 2, 3, 4}, std::vector<int64_t>{0, 1, 1, 3, 4}).empty());
}

}  // namespace
}  // namespace ostrel
