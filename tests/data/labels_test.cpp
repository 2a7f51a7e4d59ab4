// The level-label table: labels named in the job placed by initfll, level
// numbers in first-seen order, growth of blocks, the sorted index over 17
// labels at a time, integer-coded factors, sorting after reading, and the
// printed forms.  Expected values are worked out by hand in the comments
// (slot arithmetic of the growth rules) or, for sorted orders, by
// std::sort in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "data/fielddef.h"
#include "data/labels.h"
#include "data/levnames.h"
#include "support/channel_capture.h"
#include "support/block_start.h"
#include "support/run_tables.h"
#include "shared/fio/channels.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

class LabelTableTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::start_first_run(); }
  void TearDown() override { fio::close(kLabelsScratchChannel); }

  // A table of `capacity` slots of `width` characters and `ncodes`
  // integer positions.
  void make(int32_t capacity, int32_t width, int32_t ncodes = 0) {
    text_.assign(static_cast<std::size_t>(capacity * width), '?');
    codes_.assign(static_cast<std::size_t>(std::max(ncodes, capacity)), 0);
    index_.assign(codes_.size(), 0);
    t_ = LevelLabelTable{};
    t_.text = text_;
    t_.codes = codes_;
    t_.code_index = index_;
    t_.width = width;
    t_.capacity = capacity;
    t_.directory = &reord;
    t_.field_label_codes = facode.field_label_code;
    facode.label_capacity = capacity;
    facode.label_width = width;
  }
  // A directory entry for input field `field` (label code e, or the
  // listed-names code -(1000 + e)).
  int32_t add_block(int32_t field, int64_t start, int64_t count, bool listed = false) {
    const int32_t e = ++reord.label_block_count;
    facode.field_label_code[static_cast<std::size_t>(field)] = static_cast<int16_t>(listed ? -1000 - e : e);
    reord.label_block[static_cast<std::size_t>(e)] = {start, count, -1, field, {}};
    return e;
  }
  // Writes labels named in the job to the scratch channel, as the field
  // definitions do.
  static void named(const std::vector<std::pair<int, std::string>>& records) {
    if (!fio::is_open(kLabelsScratchChannel)) {
      fio::OpenSpec scratch;
      scratch.status = fio::Status::Scratch;
      ASSERT_EQ(fio::open(kLabelsScratchChannel, scratch), fio::kIoOk);
    }
    for (const auto& [slot, label] : records) {
      char number[16];
      std::snprintf(number, sizeof number, "%8d", slot);
      fio::write_line(kLabelsScratchChannel, number + label);
    }
  }
  std::string slot(int64_t k) const { return std::string(t_.slot(k).substr(0, len_trim(t_.slot(k)))); }

  std::vector<char> text_;
  std::vector<int32_t> codes_, index_;
  LevelLabelTable t_;
};

TEST_F(LabelTableTest, InitfllPlacesNamedLabelsAndMarkers) {
  make(20, 8);
  add_block(1, 0, 0);        // an "!A" factor: 6 slots reserved
  add_block(2, 6, 3, true);  // names listed in the job: slots 7-9, marker 10
  named({{7, "A"}, {8, "B"}, {9, "C"}, {99, "Q"}});
  fio::write_line(kLabelsScratchChannel, "xxxxxxxxZ");  // unreadable: skipped
  t_.slots_in_use = 10;
  initfll(t_, 2, kLabelsScratchChannel);
  EXPECT_FALSE(fio::is_open(kLabelsScratchChannel));
  const std::vector<std::string> expected{"",   "NA1NA1XX", "NA", "NA", "NA", "NA", "NA", "A",  "B",  "C", "NA1NA1XX",
                                          "NA", "NA",       "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA"};
  for (int k = 1; k <= 20; ++k) EXPECT_EQ(slot(k), expected[static_cast<std::size_t>(k)]) << "slot " << k;
  EXPECT_EQ(reord.label_block[3].block_start, 20);
}

// Growth of a block that meets the next one.  By hand: the first label of
// the empty block takes its marker's slot 1, the next five take the free
// slots 2-6; the seventh meets slot 7 ("A" of block 2), so the block grows
// by g = min((6+1)/2 + 10, 20 - 10) = 10: slots 7-10 move to 17-20, slots
// 8-16 are free, block 2 starts at 16 and 20 slots are in use.
TEST_F(LabelTableTest, BlockGrowsAndMovesLaterBlocks) {
  make(20, 8);
  add_block(1, 0, 0);
  add_block(2, 6, 3, true);
  named({{7, "A"}, {8, "B"}, {9, "C"}});
  t_.slots_in_use = 10;
  initfll(t_, 2, kLabelsScratchChannel);
  for (int i = 1; i <= 7; ++i) ASSERT_EQ(newalpha(t_, "l" + std::to_string(i), 1, false), 0);
  EXPECT_EQ(reord.label_block[1].label_count, 7);
  EXPECT_EQ(reord.label_block[2].block_start, 16);
  EXPECT_EQ(t_.slots_in_use, 20);
  for (int k = 1; k <= 7; ++k) EXPECT_EQ(slot(k), "l" + std::to_string(k));
  for (int k = 8; k <= 16; ++k) EXPECT_EQ(slot(k), "NA");
  EXPECT_EQ(slot(17), "A");
  EXPECT_EQ(slot(19), "C");
  EXPECT_EQ(slot(20), "NA1NA1XX");
  // Block 2 would now have to grow with every slot in use: refused, and
  // its count is left as it was.
  EXPECT_EQ(newalpha(t_, "D", 2, false), 1);
  EXPECT_EQ(reord.label_block[2].label_count, 3);
}

// The last block runs into free space.  By hand (capacity 10, 6 reserved):
// labels 1-6 fill slots 1-6; the 7th (slot 7 > 6 in use) raises the use to
// max(6 + 7/2, 7) = 9; the 10th to min(9 + 5, 10) = 10; the 11th is
// refused because every slot is in use.
TEST_F(LabelTableTest, LastBlockRunsIntoFreeSpaceUntilFull) {
  make(10, 4);
  add_block(1, 0, 0);
  t_.slots_in_use = 6;
  initfll(t_, 1, kLabelsScratchChannel);
  std::vector<int> in_use;
  for (int i = 1; i <= 10; ++i) {
    ASSERT_EQ(newalpha(t_, std::to_string(i), 1, false), 0) << i;
    in_use.push_back(t_.slots_in_use);
  }
  EXPECT_EQ(in_use, (std::vector<int>{6, 6, 6, 6, 6, 6, 9, 9, 9, 10}));
  EXPECT_EQ(newalpha(t_, "11", 1, false), 1);
  EXPECT_EQ(reord.label_block[1].label_count, 10);
  EXPECT_EQ(slot(10), "10");
}

TEST_F(LabelTableTest, FirstSeenLevelsAndQuotedLabels) {
  make(50, 8);
  add_block(1, 0, 0);
  t_.slots_in_use = 6;
  initfll(t_, 1, kLabelsScratchChannel);
  std::vector<int32_t> levels;
  for (const char* v : {"b", "a", "c", "a", "b", "\"ABC\"", "ABC", "'ABC'", "''", "''"})
    levels.push_back(find_alpha_level(t_, 1, v));
  EXPECT_EQ(levels, (std::vector<int32_t>{1, 2, 3, 2, 1, 4, 4, 4, 5, 5}));
  EXPECT_EQ(slot(4), "ABC");
  EXPECT_EQ(slot(5), "''");  // two characters: kept as they are
}

TEST_F(LabelTableTest, LongLabelIsTruncatedWithWarning) {
  make(20, 4);
  add_block(1, 0, 0);
  t_.slots_in_use = 6;
  initfll(t_, 1, kLabelsScratchChannel);
  testing_support::ChannelCapture report(channel::kReport);
  EXPECT_EQ(find_alpha_level(t_, 1, "ABCDEFG"), 1);
  EXPECT_EQ(find_alpha_level(t_, 1, "ABCDxyz"), 1);  // the same once cut to 4
  EXPECT_EQ(find_alpha_level(t_, 1, "AB"), 2);
  EXPECT_EQ(slot(1), "ABCD");
  EXPECT_EQ(report.lines(),
            std::vector<std::string>{" Warning: Truncating label \"ABCDEFG\". Reset label length with !LL"});
}

// 17 labels named in the job are indexed at the first lookup; 17 more from
// the data go to the tail and are merged into the index by the 17th.  The
// named labels L17, L16, ..., L01 have levels 1..17 (L(18-k) is level k);
// the data labels M01..M17 get levels 18..34.
TEST_F(LabelTableTest, SortedIndexOverNamedAndDataLabels) {
  make(200, 8);
  add_block(1, 0, 17, true);
  facode.field_label_code[1] = 1;  // an "!A" factor with names listed
  std::vector<std::pair<int, std::string>> records;
  auto lname = [](const char* p, int k) {
    char b[8];
    std::snprintf(b, sizeof b, "%s%02d", p, k);
    return std::string(b);
  };
  for (int level = 1; level <= 17; ++level) records.emplace_back(level, lname("L", 18 - level));
  named(records);
  t_.slots_in_use = 18;
  initfll(t_, 1, kLabelsScratchChannel);

  EXPECT_EQ(find_alpha_level(t_, 1, "L05"), 13);
  for (int k = 1; k <= 17; ++k) {
    EXPECT_EQ(find_alpha_level(t_, 1, lname("M", k)), 17 + k);
    EXPECT_EQ(find_alpha_level(t_, 1, lname("L", k)), 18 - k);  // found while the tail grows
  }
  EXPECT_EQ(reord.label_block[1].label_count, 34);
  // The index covers all 34 labels in sorted order.
  std::vector<std::pair<std::string, int>> expected;
  for (int k = 1; k <= 17; ++k) {
    expected.emplace_back(lname("L", k), 18 - k);
    expected.emplace_back(lname("M", k), 17 + k);
  }
  std::sort(expected.begin(), expected.end());
  for (int j = 1; j <= 34; ++j) EXPECT_EQ(codes_[static_cast<std::size_t>(j - 1)], expected[j - 1].second) << j;
  for (const auto& [label, level] : expected) EXPECT_EQ(find_alpha_level(t_, 1, label), level) << label;
}

// Labels met in scrambled order: every 17th label merges its tail into
// the index, each merge interleaving the 17 new labels among the old ones.
// 1020 labels "Knnnn" with nnnn = (37 x i) mod 1021 for i = 1..1020 (37 is
// prime to 1021, so all differ) take levels 1..1020 in that order; the
// index must list the levels in the label order that std::sort gives, and
// every label must be found again with its level.
TEST_F(LabelTableTest, ScrambledLabelsKeepTheIndexSorted) {
  make(2000, 8);
  add_block(1, 0, 0);
  t_.slots_in_use = 1;
  initfll(t_, 1, kLabelsScratchChannel);
  std::vector<std::pair<std::string, int>> expected;
  for (int i = 1; i <= 1020; ++i) {
    char b[8];
    std::snprintf(b, sizeof b, "K%04d", (37 * i) % 1021);
    ASSERT_EQ(find_alpha_level(t_, 1, b), i) << b;
    expected.emplace_back(b, i);
  }
  ASSERT_EQ(reord.label_block[1].label_count, 1020);
  std::sort(expected.begin(), expected.end());
  for (int j = 1; j <= 1020; ++j) ASSERT_EQ(codes_[static_cast<std::size_t>(j - 1)], expected[j - 1].second) << j;
  for (const auto& [label, level] : expected) EXPECT_EQ(find_alpha_level(t_, 1, label), level) << label;
  EXPECT_EQ(reord.label_block[1].label_count, 1020);  // nothing added by the lookups
}

// Integer codes carved downward: block 1 (field 1) at positions 91-95,
// block 2 (field 2) at 86-90, free room down to 60.  Block 2's 6th code
// meets block 1, so blocks at or below it move down by
// g = min(6/2 + 10, 85 - 60) = 13: block 2 starts at 72, its codes lie at
// 73-78 and the low-water position is 72.
TEST_F(LabelTableTest, IntegerCodesGrowDownward) {
  make(20, 8, 100);
  add_block(1, 90, 0);
  add_block(2, 85, 0);
  t_.code_top = 95;
  t_.low_water = 85;
  t_.lower_limit = 60;
  initfll(t_, 2, kLabelsScratchChannel);
  EXPECT_EQ(find_integer_level(t_, 1, 100), 1);
  EXPECT_EQ(find_integer_level(t_, 1, 200), 2);
  std::vector<int32_t> levels;
  for (int32_t code : {7, 3, 7, 9, 11, 13, 15, 3}) levels.push_back(find_integer_level(t_, 2, code));
  EXPECT_EQ(levels, (std::vector<int32_t>{1, 2, 1, 3, 4, 5, 6, 2}));
  EXPECT_EQ(reord.label_block[2].block_start, 72);
  EXPECT_EQ(reord.label_block[1].block_start, 90);
  EXPECT_EQ(t_.low_water, 72);
  EXPECT_EQ(std::vector<int32_t>(codes_.begin() + 72, codes_.begin() + 78),
            (std::vector<int32_t>{7, 3, 9, 11, 13, 15}));
  for (int i = 79; i <= 90; ++i) EXPECT_EQ(codes_[static_cast<std::size_t>(i - 1)], kFreeCode) << i;
  EXPECT_EQ(find_integer_level(t_, 1, 200), 2);
  EXPECT_EQ(find_integer_level(t_, 1, 300), 3);  // position 93: free
}

// The ordering value of a code: the integer of the data for a level of an
// integer block met first-come (codes 10, 6, 7 are levels 1, 2, 3), the
// code itself for a block with a level map (its codes are sorted ranks),
// for an alphanumeric block, for a field without labels and for a code
// beyond the block's levels.
TEST_F(LabelTableTest, IntegerLevelValueGivesTheDataInteger) {
  make(20, 8, 100);
  add_block(1, 90, 0);
  add_block(2, 3, 0);  // alphanumeric: block start within the slots
  t_.code_top = 95;
  t_.low_water = 90;
  t_.lower_limit = 60;
  t_.slots_in_use = 9;
  initfll(t_, 2, kLabelsScratchChannel);
  for (int32_t value : {10, 6, 7}) find_integer_level(t_, 1, value);
  ASSERT_EQ(find_alpha_level(t_, 2, "B"), 1);
  struct Case {
    int32_t field, code;
    double expected;
  };
  for (const Case& c : {Case{1, 1, 10.0}, Case{1, 2, 6.0}, Case{1, 3, 7.0}, Case{1, 4, 4.0}, Case{2, 1, 1.0},
                        Case{3, 2, 2.0}, Case{1, 0, 0.0}})
    EXPECT_EQ(integer_level_value(t_, c.field, c.code), c.expected) << c.field << " " << c.code;
  reord.label_block[1].level_map_offset = 5;
  EXPECT_EQ(integer_level_value(t_, 1, 2), 2.0);
}

TEST_F(LabelTableTest, IntegerCodesFullWhenNoRoomBelow) {
  make(20, 8, 100);
  add_block(1, 98, 0);  // room for two codes, nothing below
  t_.code_top = 100;
  t_.low_water = 98;
  t_.lower_limit = 98;
  initfll(t_, 1, kLabelsScratchChannel);
  EXPECT_EQ(find_integer_level(t_, 1, 5), 1);
  EXPECT_EQ(find_integer_level(t_, 1, 6), 2);
  EXPECT_EQ(newintegr(t_, 7, 1), 1);
  EXPECT_EQ(find_integer_level(t_, 1, 7), 0);
  EXPECT_EQ(reord.label_block[1].label_count, 2);
}

// 17 integer codes 170, 160, ..., 10 (levels 1..17): the 17th merges the
// tail into the index, which then lists the levels from the smallest code:
// 17, 16, ..., 1.
TEST_F(LabelTableTest, IntegerIndex) {
  make(20, 8, 100);
  add_block(1, 40, 0);
  t_.code_top = 100;
  t_.low_water = 40;
  t_.lower_limit = 21;
  initfll(t_, 1, kLabelsScratchChannel);
  for (int k = 1; k <= 17; ++k) ASSERT_EQ(find_integer_level(t_, 1, 180 - 10 * k), k);
  for (int j = 1; j <= 17; ++j) EXPECT_EQ(index_[static_cast<std::size_t>(40 + j - 1)], 18 - j) << j;
  for (int k = 1; k <= 17; ++k) EXPECT_EQ(find_integer_level(t_, 1, 180 - 10 * k), k);
}

// Sorting after reading.  Block 1 labels pear, apple, fig (levels 1-3)
// sort as apple(2), fig(3), pear(1): map words (2,3), (3,1), (1,2).  Block
// 2 is not sorted.  Block 3 codes 30, 10, 20 give the same words.  Free
// length 100: block 1 takes words 98-100 (offset 97), block 3 words 95-97
// (offset 94).
TEST_F(LabelTableTest, ReorddBuildsLevelMaps) {
  make(30, 8, 100);
  add_block(1, 0, 0);
  add_block(2, 10, 0);
  add_block(3, 60, 0);
  t_.slots_in_use = 20;
  t_.code_top = 65;
  t_.low_water = 60;
  t_.lower_limit = 40;
  initfll(t_, 3, kLabelsScratchChannel);
  reord.label_block[1].level_map_offset = 0;
  reord.label_block[3].level_map_offset = 0;
  for (const char* v : {"pear", "apple", "fig"}) find_alpha_level(t_, 1, v);
  for (const char* v : {"x", "a"}) find_alpha_level(t_, 2, v);
  for (int32_t c : {30, 10, 20}) find_integer_level(t_, 3, c);
  std::vector<int32_t> map(200, 0);
  EXPECT_EQ(reordd(map, 100, t_), 94);
  EXPECT_EQ(reord.label_map_state, 94);
  EXPECT_EQ(reord.label_block[1].level_map_offset, 97);
  EXPECT_EQ(reord.label_block[2].level_map_offset, -1);
  EXPECT_EQ(reord.label_block[3].level_map_offset, 94);
  EXPECT_EQ(std::vector<int32_t>(map.begin() + 194, map.begin() + 200), (std::vector<int32_t>{2, 3, 3, 1, 1, 2}));
  EXPECT_EQ(std::vector<int32_t>(map.begin() + 188, map.begin() + 194), (std::vector<int32_t>{2, 3, 3, 1, 1, 2}));
  // The directory keeps each sorted block's order (the level met at each
  // rank) for the labels and for runs that reuse the records.
  EXPECT_EQ(reord.label_block[1].met_order, (std::vector<int32_t>{2, 3, 1}));
  EXPECT_TRUE(reord.label_block[2].met_order.empty());
  EXPECT_EQ(reord.label_block[3].met_order, (std::vector<int32_t>{2, 3, 1}));
  EXPECT_EQ(reord.met_level(1, 1), 2);
  EXPECT_EQ(reord.fitted_level(1, 1), 3);
  EXPECT_EQ(reord.met_level(2, 1), 1);
  // Too little room: 5 words for 3 labels leave offset 2 < 3.
  reord.label_block[1].level_map_offset = 0;
  reord.label_block[3].level_map_offset = -1;
  EXPECT_EQ(reordd(map, 5, t_), -1);
  EXPECT_EQ(reord.label_map_state, -1);
}

TEST_F(LabelTableTest, PrintedForms) {
  make(30, 16, 100);
  add_block(2, 0, 0);         // field 2: alphanumeric
  add_block(3, 60, 0);        // field 3: integer codes
  add_block(4, 10, 2, true);  // field 4: names listed, numeric levels
  named({{11, "low"}, {12, "high"}});
  t_.slots_in_use = 13;
  t_.code_top = 65;
  t_.low_water = 60;
  t_.lower_limit = 40;
  initfll(t_, 3, kLabelsScratchChannel);
  for (const char* v : {"pear", "apple", "fig"}) find_alpha_level(t_, 2, v);
  find_integer_level(t_, 3, 1234567);
  facode.field_label_code[5] = -1;  // a pedigree identity
  const std::vector<double> record{2.5, 2.0, 1.0, 2.0, 3.0, 3.0, kMissing, 0.0, 1e10, -0.125};
  const std::vector<int32_t> identities{0, 0, 0, 0, 0, 77};
  RecordPrintIdentities ids;
  ids.mode = 1;
  ids.offset = 3;
  ids.numeric = identities;
  EXPECT_EQ(aidprt_line(1, 10, record, t_, kMissing, ids), "2.5,apple,1234567,high,77,3,*,0,1.00000000E+10,-0.125");
  // dispfll: (A20, 2I8, 1X, A16, 1X, A16); the first label is written
  // without its trailing blanks, so A16 right-aligns it.
  EXPECT_EQ(dispfll_line("variety", 1, t_, 2),
            "variety                    3       2             pear fig             ");
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// Plain numbers in a printed record: gfortran's list-directed text of the
// single-precision value, without leading blanks, trailing zeros and a
// trailing point.  The raw texts were produced by gfortran 12
// (print *, v for REAL v): "   2.50000000", "   9.99999978E-03",
// "  0.100000001", "   123456792.", "   1.00000000E+09", "  -7.25000000",
// "   9.99990031E-02", "   100000000.", "  0.333333343", "   1.00000000E-30",
// "  -0.125000000"; an exponent keeps its zeros.
TEST_F(LabelTableTest, PlainNumbersAsGfortranWritesThem) {
  make(10, 16);
  const std::vector<double> values{2.5,      0.01,       0.1,       123456789.0, 1e9,   -7.25,
                                   0.099999, 99999999.0, 1.0 / 3.0, 1e-30,       -0.125};
  const std::vector<std::string> expected{"2.5",   "9.99999978E-03", "0.100000001", "123456792",   "1.00000000E+09",
                                          "-7.25", "9.99990031E-02", "100000000",   "0.333333343", "1.00000000E-30",
                                          "-0.125"};
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::vector<double> record{values[i]};
    EXPECT_EQ(aidprt_line(1, 1, record, t_, kMissing, {}), expected[i]) << values[i];
  }
}

}  // namespace
}  // namespace ostrel
