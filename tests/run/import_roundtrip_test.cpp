// The hand-off table of the import library read back by the program's own
// data reader: the values and labels put into a native sheet file come
// back unchanged (the reader's own rule turns blanks inside a label into
// "_"), also texts with apostrophes, quotes and bytes above 127, dates,
// missing values, and a row longer than 65,535 characters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/labels.h"
#include "data/levnames.h"
#include "data/rddata.h"
#include "import/ostrelload.h"
#include "import/qsh_builder.h"
#include "run/run_states.h"
#include "support/run_tables.h"
#include "shared/fio/channels.h"
#include "shared/numbers.h"
#include "support/block_start.h"
#include "support/label_blocks.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class ImportRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::start_first_run();
    std::string pattern = (fs::temp_directory_path() / "ostrel-roundtrip-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    text_.assign(static_cast<std::size_t>(kCapacity * kWidth), '?');
    codes_.assign(kCodes, 0);
    index_.assign(kCodes, 0);
    table_.text = text_;
    table_.codes = codes_;
    table_.code_index = index_;
    table_.width = kWidth;
    table_.capacity = kCapacity;
    table_.directory = &reord;
    table_.field_label_codes = facode.field_label_code;
    facode.label_capacity = kCapacity;
    facode.label_width = kWidth;
    state_.mode = separator_mode::kComma;
  }
  void TearDown() override {
    fio::close(kLabelsScratchChannel);
    fs::remove_all(dir_);
  }

  void labelled(int32_t field, int64_t start) { testing_support::add_label_block(field, start); }
  void ready_labels() { testing_support::open_label_table(table_); }
  std::string label(int64_t k) const { return std::string(table_.slot(k).substr(0, len_trim(table_.slot(k)))); }

  // Converts the sheet file and returns the table's lines after the heading.
  std::vector<std::string> convert(const q7s::testing::QshBuilder& file) {
    const std::string in = (dir_ / "sheet.qsh").string();
    const std::string out = (dir_ / "sheet.csv").string();
    file.save(in);
    EXPECT_EQ(OSTRELLOAD(in.c_str(), out.c_str(), "", ""), 0);
    std::ifstream table(out, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(table, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }

  std::vector<std::vector<double>> read_back(const std::vector<std::string>& lines, int32_t nfields) {
    std::size_t next = 0;
    DataLineReader reader = [&](std::string& line) {
      if (next >= lines.size()) return false;
      line = lines[next++];
      return true;
    };
    std::vector<std::vector<double>> out;
    for (int32_t r = 1;; ++r) {
      std::vector<double> record(static_cast<std::size_t>(nfields), -99.0);
      int32_t status = 0;
      rddata(run_job_reader(test_run_state()), facode, reord, reader, record, nfields, r, table_, state_, status);
      if (status != nfields) break;
      out.push_back(record);
    }
    return out;
  }

  static constexpr int32_t kCapacity = 40;
  static constexpr int32_t kWidth = 12;
  static constexpr std::size_t kCodes = 100;
  fs::path dir_;
  std::vector<char> text_;
  std::vector<int32_t> codes_, index_;
  LevelLabelTable table_;
  RddataState state_;
};

TEST_F(ImportRoundTrip, ValuesLabelsAndTextsComeBack) {
  q7s::testing::QshBuilder b(3, false);
  b.header(1, 4, 5);
  b.variate("yield", {1.5, -1e307, 12.25, -3, 0.125});
  b.factor("site", {"North field", "O'Brien", "caf\xE9"}, {1, 2, 3, -1e307, 2});
  b.text_column("note", {"it's", "caf\xE9", "say \"hi\"", "", "x,y"});
  // Dates written day/month/year (date code 2 on the spreadsheet count):
  // serial 44190 is 25 December 2020 and 36526 is 1 January 2000, the day
  // numbers the reader gives those dates (worked in the data reader's
  // tests: 365 x year + (year - 1900)/4 + days before the month + day -
  // 693499, less 1 in January of a leap year).
  b.variate("sown", {44190, 36526, 44191, -1e307, 36527}, -1, 5, 2);
  labelled(2, 0);
  labelled(3, 10);
  ready_labels();
  facode.field_label_code[4] = static_cast<int16_t>(-2);  // a day-first date field
  const auto records = read_back(convert(b), 4);
  constexpr double M = kMissing;
  // Each factor numbers its labels in the order they first appear: site
  // North_field 1, O'Brien 2, café 3; note it's 1, café 2, say_'hi' 3 (the
  // double quote became an apostrophe), x;y 4 (the reader's rule for a
  // comma inside a quoted label); the block of note holds its labels from
  // slot 11 on.
  const std::vector<std::vector<double>> expected = {
      {1.5, 1, 1, 44190}, {M, 2, 2, 36526}, {12.25, 3, 3, 44191}, {-3, M, M, M}, {0.125, 2, 4, 36527}};
  EXPECT_EQ(records, expected);
  EXPECT_EQ(label(1), "North_field");
  EXPECT_EQ(label(2), "O'Brien");
  EXPECT_EQ(label(3), "caf\xE9");
  EXPECT_EQ(label(11), "it's");
  EXPECT_EQ(label(12), "caf\xE9");
  EXPECT_EQ(label(13), "say_'hi'");
  EXPECT_EQ(label(14), "x;y");
}

TEST_F(ImportRoundTrip, ARowOver65535CharactersReadsAsOneRecord) {
  // 4000 columns of 16-character numbers: a row of 4000 x 17 - 1 = 67,999
  // characters.
  constexpr int kColumns = 4000;
  q7s::testing::QshBuilder b(3, false);
  b.header(1, kColumns, 2);
  std::vector<double> first;
  for (int i = 0; i < kColumns; ++i) {
    const double v = 1000000 + i + 0.12345678;
    first.push_back(v);
    b.variate("c" + std::to_string(i + 1), {v, double(i)}, 8, 3);
  }
  const auto lines = convert(b);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_GT(lines[0].size(), 65535u);
  const auto records = read_back(lines, kColumns);
  ASSERT_EQ(records.size(), 2u);
  for (int i = 0; i < kColumns; ++i) {
    EXPECT_DOUBLE_EQ(records[0][static_cast<std::size_t>(i)], first[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(records[1][static_cast<std::size_t>(i)], i) << i;
  }
}

}  // namespace
}  // namespace ostrel
