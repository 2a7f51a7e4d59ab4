// Sub-section pairs: for each record of a structure's run, the nesting
// field's value and the index of the first record of its run of equal
// values.  Expected pairs are read off the field values by hand.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "support/record_store_fixture.h"
#include "varstruct/nestr.h"

namespace ostrel {
namespace {

class Nestr : public testing_support::RecordStoreTest {
 protected:
  void SetUp() override {
    start_records(2);
    // Field 2 holds the nesting values 1 1 2 2 2 1 of records 1 .. 6.
    store({{10, 1}, {11, 1}, {12, 2}, {13, 2}, {14, 2}, {15, 1}});
    table_words_.assign(2 * 5 + 1, 0);
    record_words_.assign(StructureRecord::kLength, 0);
  }
  // Entry 2 of the table: field 2, the given offset.
  SpecialMatrixTable table() { return SpecialMatrixTable(table_words_, 2); }
  NestrResult run(int32_t dimension, int32_t offset, int32_t coordinate_field, int64_t& next, int64_t last = 1000) {
    StructureRecord r(record_words_);
    r.dimension() = dimension;
    r.coordinate_field() = coordinate_field;
    SpecialMatrixEntry e = table().entry(2);
    e.kind() = special_kind::kSubSection;
    e.real_position() = 2;
    e.integer_position() = offset;
    e.fifth_word() = 77;
    NestrArgs a{r, table(), 2, next, last, stored_, ws_, records_, buffer_};
    return nestr(a);
  }
  std::vector<std::pair<int32_t, int32_t>> pairs(int64_t first, int32_t n) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (int32_t i = 0; i < n; ++i) out.emplace_back(ws_.ix(first + 2 * i), ws_.ix(first + 2 * i + 1));
    return out;
  }
  std::vector<int32_t> table_words_, record_words_;
};

TEST_F(Nestr, PairsOfEveryRunStartWhereTheValueChanges) {
  struct Case {
    int32_t dimension, offset, coordinate_field;
    std::vector<std::pair<int32_t, int32_t>> expected;
    int32_t coordinate_position;  // entry word 3 with p = 100
    int64_t next_after;
  };
  const std::vector<Case> cases = {
      {6, 0, 0, {{1, 1}, {1, 1}, {2, 3}, {2, 3}, {2, 3}, {1, 6}}, 0, 106},
      // A coordinate field takes n more words for the coordinates after the pairs.
      {6, 0, 1, {{1, 1}, {1, 1}, {2, 3}, {2, 3}, {2, 3}, {1, 6}}, 106, 112},
      // Records 3 .. 6: values 2 2 2 1.
      {4, 2, 0, {{2, 1}, {2, 1}, {2, 1}, {1, 4}}, 0, 104},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset * 10 + c.coordinate_field);
    int64_t next = 100;
    const NestrResult placed = run(c.dimension, c.offset, c.coordinate_field, next);
    ASSERT_EQ(placed.code, kNestrOk);
    ASSERT_TRUE(placed.status.ok()) << placed.status.text();
    EXPECT_EQ(pairs(199, c.dimension), c.expected);
    EXPECT_EQ(table().entry(2).integer_position(), 199);  // 2p - 1
    EXPECT_EQ(table().entry(2).real_position(), c.coordinate_position);
    EXPECT_EQ(table().entry(2).fifth_word(), 77);
    EXPECT_EQ(next, c.next_after);
  }
}

TEST_F(Nestr, FailuresLeaveTheEntryAndTheFreeWord) {
  struct Case {
    int32_t dimension, offset;
    int64_t last;
    int32_t status;
    const char* text;
  };
  const std::vector<Case> cases = {
      {5, 2, 1000, kNestrFailed, "Sub-section records 3 to 7 not in data"},
      {6, 0, 104, kNestrNoRoom, "Insufficient workspace."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t next = 100;
    const NestrResult placed = run(c.dimension, c.offset, 0, next, c.last);
    EXPECT_EQ(placed.code, c.status);
    EXPECT_TRUE(placed.status.failed());
    EXPECT_EQ(placed.status.text(), c.text);
    EXPECT_EQ(next, 100);
    EXPECT_EQ(table().entry(2).real_position(), 2);
    EXPECT_EQ(table().entry(2).integer_position(), c.offset);
  }
}

}  // namespace
}  // namespace ostrel
