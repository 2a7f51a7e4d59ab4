// Named structures: a record that defines a name stores it, a record that
// uses a name takes words 1-9 of the named record.  Expected words are
// written by hand from the records the tests build.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "shared/state/workch.h"
#include "shared/state/workin.h"
#include "support/block_start.h"
#include "varstruct/strstr.h"

namespace ostrel {
namespace {

constexpr int32_t kRecords = 12;

class NamedStructureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::start_first_run();
    // Record s holds 100 s + w in word w, so every copied word shows where it came from.
    for (int32_t s = 1; s <= kRecords; ++s)
      for (int32_t w = 1; w <= StructureRecord::kLength; ++w)
        words_[static_cast<std::size_t>((s - 1) * StructureRecord::kLength + w - 1)] = 100 * s + w;
    named_.names = names_;
    named_.records = records_;
    named_.count = &count_;
    count_ = 0;
  }
  // Marks record s as defining a name (word 11 = its name number) or using one (-1).
  void defines(int32_t s) { table_.record(s).name_link() = s; }
  void uses(int32_t s) { table_.record(s).name_link() = -1; }
  std::vector<int32_t> record_words(int32_t s) const {
    const auto all = table_.record(s).all();
    return {all.begin(), all.end()};
  }
  static std::vector<int32_t> expected_copy(int32_t target, int32_t source) {
    std::vector<int32_t> w;
    for (int32_t k = 1; k <= 16; ++k) w.push_back(k <= 9 ? 100 * source + k : 100 * target + k);
    w[10] = -1;  // word 11: the record uses a name
    return w;
  }

  std::array<int32_t, kRecords * StructureRecord::kLength> words_{};
  int32_t record_count_ = kRecords;
  StructureTable table_{words_, record_count_};
  std::array<FixedText<8>, 11> names_{};
  std::array<int32_t, 11> records_{};
  int32_t count_ = 0;
  NamedStructures named_;
};

TEST_F(NamedStructureTest, UseTakesWordsOneToNineOfTheFirstRecordWithTheName) {
  defines(2);
  ASSERT_EQ(strstr(table_, 2, "plotstructure", named_), 0);
  defines(3);
  ASSERT_EQ(strstr(table_, 3, "site", named_), 0);
  defines(4);
  ASSERT_EQ(strstr(table_, 4, "plotstru", named_), 0);  // the same first 8 characters again
  EXPECT_EQ(count_, 3);
  EXPECT_EQ(names_[1], "plotstru");
  EXPECT_EQ(names_[2], "site");
  EXPECT_EQ(records_[1], 2);
  EXPECT_EQ(records_[2], 3);
  EXPECT_EQ(records_[3], 4);

  struct Case {
    const char* name;
    int32_t source;  // 0: no stored name matches
  };
  const Case cases[] = {
      {"plotstructures", 2},  // longer names agreeing in 8 characters: the first stored
      {"plotstru", 2},       {"site", 3}, {"sit", 0}, {"plot", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    defines(2);
    defines(3);
    ASSERT_EQ(strstr(table_, 2, "plotstructure", named_), 0);
    ASSERT_EQ(strstr(table_, 3, "site", named_), 0);
    uses(7);
    const std::vector<int32_t> before = record_words(7);
    EXPECT_EQ(strstr(table_, 7, c.name, named_), c.source > 0 ? 0 : 1);
    EXPECT_EQ(record_words(7), c.source > 0 ? expected_copy(7, c.source) : before);
    EXPECT_EQ(count_, 2);  // a use stores nothing
  }
}

TEST_F(NamedStructureTest, AnEleventhNameFails) {
  for (int32_t s = 1; s <= 10; ++s) {
    defines(s);
    ASSERT_EQ(strstr(table_, s, "n" + std::to_string(s), named_), 0);
  }
  defines(11);
  EXPECT_EQ(strstr(table_, 11, "n11", named_), 1);
  EXPECT_EQ(count_, 10);
  EXPECT_EQ(records_[10], 10);
  // A structure number outside the table fails too.
  EXPECT_EQ(strstr(table_, kRecords + 1, "x", named_), 1);
}

TEST_F(NamedStructureTest, TheRunTableLivesInTheBlocks) {
  workch_t workch;
  workin_t workin;
  NamedStructures run = run_named_structures(workch, workin);
  EXPECT_EQ(run.capacity(), 10);
  defines(5);
  ASSERT_EQ(strstr(table_, 5, "residual", run), 0);
  EXPECT_EQ(workin.named_structure_count, 1);
  EXPECT_EQ(workin.named_structure_record[1], 5);
  EXPECT_EQ(workch.structure_name[1], "residual");
}

}  // namespace
}  // namespace ostrel
