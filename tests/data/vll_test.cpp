// The level-value file: round trip of label blocks, the line layout, the
// choice of a column's block by its first input field when an earlier
// column holds several fields, and files that are cut or damaged.
// Expected lines are written out by hand from the layout
// (A48,I14,I14,3I10) / (8I10) / one label of the table's width per line.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/labels.h"
#include "data/vll.h"
#include "support/block_start.h"
#include "support/run_tables.h"

namespace ostrel {
namespace {

// Columns of the fixture (record positions in brackets):
//   1 Site  [1]      alphanumeric factor, entry 1, slots 1..2
//   2 Plot  [2..4]   a variate of three fields (no labels)
//   3 Var   [5]      alphanumeric factor, entry 2, slots 3..5
//   4 Code  [6]      integer-coded factor, entry 3, codes at 31..33
class VllTest : public ::testing::Test {
 protected:
  static constexpr int32_t kCapacity = 20;
  static constexpr int32_t kWidth = 8;
  static constexpr int64_t kLength = 1000;  // workspace length at writing

  void SetUp() override {
    testing_support::start_first_run();
    char tmpl[] = "/tmp/vlltestXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    file_ = (dir_ / "job.vll").string();
    make_table(50);
    add_column("Site", 1, 1);
    add_column("Plot", 3, 0);
    add_column("Var", 1, 2);
    add_column("Code", 1, 3);
    reord.label_block_count = 3;
    reord.label_block[1] = {0, 2, -1, 1, {}};
    reord.label_block[2] = {2, 3, 4, 5, {}};
    reord.label_block[3] = {30, 3, -1, 6, {}};
    reord.label_block[4].block_start = kCapacity;
    t_.set_slot(1, "north");
    t_.set_slot(2, "south");
    t_.set_slot(3, "A17");
    t_.set_slot(4, "B2");
    t_.set_slot(5, "long_nam");
    t_.code(31) = 105;
    t_.code(32) = -7;
    t_.code(33) = 2024;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void make_table(std::size_t ncodes) {
    text_.assign(static_cast<std::size_t>(kCapacity * kWidth), ' ');
    codes_.assign(ncodes, 0);
    index_.assign(ncodes, 0);
    t_ = LevelLabelTable{};
    t_.text = text_;
    t_.codes = codes_;
    t_.code_index = index_;
    t_.width = kWidth;
    t_.capacity = kCapacity;
    for (int32_t s = 1; s <= kCapacity; ++s) t_.set_slot(s, "NA");
    facode.label_capacity = kCapacity;
    facode.label_width = kWidth;
  }
  // Appends a column of `fields` input fields whose first field carries
  // label code `code` (the others 0).
  void add_column(const char* name, int32_t fields, int16_t code) {
    const int32_t k = facode.columns.append();
    facode.columns.set_name(k, name);
    facode.columns.row(k).set_field_count(fields);
    smllcm.rlevel[static_cast<std::size_t>(k)] = reord.record_length + 1;
    facode.field_label_code[static_cast<std::size_t>(reord.record_length + 1)] = code;
    reord.record_length += fields;
  }
  // A new run's state: same field definitions, an empty table and
  // directory entries that do not yet know their blocks.
  void fresh_run(std::size_t ncodes) {
    make_table(ncodes);
    for (int e = 1; e <= 3; ++e) reord.label_block[static_cast<std::size_t>(e)] = {kCapacity, 0, -1, 0, {}};
  }
  std::vector<std::string> lines() const {
    std::ifstream in(file_);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  void write_lines(const std::vector<std::string>& ls) const {
    std::ofstream out(file_);
    for (const auto& l : ls) out << l << '\n';
  }
  // Header written independently of the program's formatter.
  static std::string header(const char* name, long long len, long long start, long long count, long long off,
                            long long rec) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "%-48s%14lld%14lld%10lld%10lld%10lld", name, len, start, count, off, rec);
    return buf;
  }
  VllResult save(int mode, int64_t length = kLength) {
    return savevll({alpha, facode, smllcm, reord}, {}, 0, length, t_, mode, file_);
  }

  std::filesystem::path dir_;
  std::string file_;
  std::vector<char> text_;
  std::vector<int32_t> codes_, index_;
  LevelLabelTable t_;
};

TEST_F(VllTest, LinesFollowTheDocumentedLayout) {
  ASSERT_EQ(save(0).status, kVllOk);
  const std::string pad44(44, ' '), pad45(45, ' '), pad46(46, ' ');
  // Counted by hand: name in 48, 1000 in I14, start in I14, then 3 x I10.
  const std::vector<std::string> expected = {
      "Site" + pad44 + "          1000" + "             0" + "         2" + "        -1" + "         1",
      "north   ",
      "south   ",
      "Var" + pad45 + "          1000" + "             2" + "         3" + "         4" + "         5",
      "A17     ",
      "B2      ",
      "long_nam",
      "Code" + pad44 + "          1000" + "            30" + "         3" + "        -1" + "         6",
      "       105        -7      2024",
  };
  EXPECT_EQ(lines(), expected);
  EXPECT_FALSE(std::filesystem::exists(file_ + ".tmp"));
}

TEST_F(VllTest, NineCodesTakeTwoLinesOfEight) {
  reord.label_block[3].label_count = 9;
  for (int i = 1; i <= 9; ++i) t_.code(30 + i) = i * 11;
  ASSERT_EQ(save(0).status, kVllOk);
  const auto ls = lines();
  ASSERT_EQ(ls.size(), 10u);
  EXPECT_EQ(ls[8], "        11        22        33        44        55        66        77        88");
  EXPECT_EQ(ls[9], "        99");
}

// Round trip into a run with a workspace five words larger: the integer
// block moves from 30 to 30 - 1000 + 1005 = 35 and keeps its codes; the
// blocks of Var and Code are found through their first input fields (5 and
// 6), not through record positions 3 and 4 that lie inside Plot.
TEST_F(VllTest, RoundTripRestoresEveryBlockByItsField) {
  ASSERT_EQ(save(0).sections, 3);
  fresh_run(50);
  const VllResult r = save(1, kLength + 5);
  ASSERT_EQ(r.status, kVllOk) << r.message;
  EXPECT_EQ(r.sections, 3);
  EXPECT_EQ(reord.label_block[1].block_start, 0);
  EXPECT_EQ(reord.label_block[1].label_count, 2);
  EXPECT_EQ(reord.label_block[1].record_word, 1);
  EXPECT_EQ(reord.label_block[2].block_start, 2);
  EXPECT_EQ(reord.label_block[2].label_count, 3);
  EXPECT_EQ(reord.label_block[2].level_map_offset, 4);
  EXPECT_EQ(reord.label_block[2].record_word, 5);
  EXPECT_EQ(reord.label_block[3].block_start, 35);
  EXPECT_EQ(reord.label_block[3].record_word, 6);
  const std::vector<std::string> slots = {"north   ", "south   ", "A17     ", "B2      ", "long_nam", "NA      "};
  for (std::size_t s = 0; s < slots.size(); ++s) EXPECT_EQ(t_.slot(static_cast<int64_t>(s) + 1), slots[s]) << s;
  EXPECT_EQ(t_.code(36), 105);
  EXPECT_EQ(t_.code(37), -7);
  EXPECT_EQ(t_.code(38), 2024);
}

TEST_F(VllTest, PedigreeIdentitiesAreSkippedAndLaterBlocksStillRead) {
  // Site becomes a pedigree block of two identities.
  reord.label_block[1] = {-1, 2, -1, 1, {}};
  ASSERT_EQ(save(0).status, kVllOk);
  EXPECT_EQ(lines().size(), 9u);  // header + 2 identity lines + 4 + 2
  fresh_run(50);
  const VllResult r = save(1);
  ASSERT_EQ(r.status, kVllOk) << r.message;
  EXPECT_EQ(reord.label_block[1].block_start, -1);
  EXPECT_EQ(reord.label_block[2].block_start, 2);
  EXPECT_EQ(t_.slot(3), "A17     ");
  EXPECT_EQ(t_.code(31), 105);
}

TEST_F(VllTest, OtherFieldDefinitionsOrMissingFileLeaveTheRunAlone) {
  ASSERT_EQ(save(0).status, kVllOk);
  fresh_run(50);
  facode.columns.set_name(1, "Region");  // first labelled column renamed
  VllResult r = save(1);
  EXPECT_EQ(r.status, kVllOk);
  EXPECT_EQ(r.sections, 0);
  EXPECT_EQ(reord.label_block[1].block_start, kCapacity);
  EXPECT_EQ(t_.slot(1), "NA      ");
  std::filesystem::remove(file_);
  r = save(1);
  EXPECT_EQ(r.status, kVllOk);
  EXPECT_EQ(r.sections, 0);
}

// Damaged files: reading stops with a warning naming the line, the damaged
// section changes nothing, and sections before it stay restored.
TEST_F(VllTest, DamagedFilesGiveAClearWarningAndChangeNothing) {
  const std::string site = header("Site", 1000, 0, 2, -1, 1);
  struct Case {
    const char* what;
    std::vector<std::string> file;
    const char* message_part;
    int32_t sections;
  };
  const std::vector<Case> cases = {
      {"unreadable header", {header("Site", 1000, 0, 2, -1, 1).substr(0, 60) + "x1"}, "line 1", 0},
      {"cut inside labels", {site, "north"}, "ends inside the labels of Site", 0},
      {"labels beyond the table", {header("Site", 1000, 15, 9, -1, 1)}, "outside the label table", 0},
      {"negative count", {header("Site", 1000, 0, -3, -1, 1)}, "negative label count", 0},
      {"codes beyond the array",
       {site, "north", "south", header("Var", 1000, 2, 3, 4, 5), "A", "B", "C", header("Code", 1000, 30, 40, -1, 6)},
       "outside the code array",
       2},
      {"bad code",
       {site, "north", "south", header("Var", 1000, 2, 3, 4, 5), "A", "B", "C", header("Code", 1000, 30, 3, -1, 6),
        "       105       abc"},
       "line 9",
       2},
      {"cut inside codes",
       {site, "north", "south", header("Var", 1000, 2, 3, 4, 5), "A", "B", "C", header("Code", 1000, 30, 9, -1, 6),
        "         1         2"},
       "ends inside the codes",
       2},
      {"start below -1", {header("Site", 1000, -2, 0, -1, 1)}, "below -1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_run(50);
    write_lines(c.file);
    const VllResult r = save(1);
    EXPECT_EQ(r.status, kVllCorrupt);
    EXPECT_NE(r.message.find(c.message_part), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(file_), std::string::npos) << r.message;
    EXPECT_EQ(r.sections, c.sections);
    EXPECT_EQ(reord.label_block[3].block_start, kCapacity);  // the integer block is never half-restored
    EXPECT_EQ(t_.code(31), 0);
    if (c.sections == 0) {
      EXPECT_EQ(reord.label_block[1].block_start, kCapacity);
      EXPECT_EQ(t_.slot(1), "NA      ");
    } else {
      EXPECT_EQ(t_.slot(1), "north   ");
      EXPECT_EQ(t_.slot(3), "A       ");
    }
  }
}

TEST(VllFileName, JobExtensionIsReplaced) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"trial.os", "trial.vll"}, {"trial.os    ", "trial.vll"},    {"my.osx.os", "my.osx.vll"},
      {"trial", "trial.vll"},    {"trial.txt  ", "trial.txt.vll"},
  };
  for (const auto& [job, vll] : cases) EXPECT_EQ(vll_file_name(job), vll) << job;
}

}  // namespace
}  // namespace ostrel
