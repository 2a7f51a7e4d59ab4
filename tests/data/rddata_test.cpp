// The data-record reader: blank-, comma- and semicolon-separated lines,
// quotes, missing codes, labelled and integer-coded factors, dates, fixed
// columns, and bad input.  Every expected value is worked out by hand in
// the comments: day numbers by 365 x year + (year - 1900)/4 + days before
// the month + day - 693499 (less 1 in January and February of a leap
// year), level numbers by the order in which labels first appear.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "data/identity.h"
#include "data/labels.h"
#include "data/levnames.h"
#include "data/rddata.h"
#include "run/run_states.h"
#include "support/channel_capture.h"
#include "support/block_start.h"
#include "support/label_blocks.h"
#include "support/run_tables.h"
#include "shared/blocks/q7vxer.h"
#include "shared/fio/channels.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

constexpr double M = kMissing;

struct Outcome {
  int32_t status = 0;
  std::vector<double> values;
};

class RddataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::start_first_run();
    text_.assign(static_cast<std::size_t>(kCapacity * kWidth), '?');
    codes_.assign(kCodes, 0);
    index_.assign(kCodes, 0);
    table_ = LevelLabelTable{};
    table_.text = text_;
    table_.codes = codes_;
    table_.code_index = index_;
    table_.width = kWidth;
    table_.capacity = kCapacity;
    table_.directory = &reord;
    table_.field_label_codes = facode.field_label_code;
    facode.label_capacity = kCapacity;
    facode.label_width = kWidth;
  }
  void TearDown() override { fio::close(kLabelsScratchChannel); }

  // Field `field` becomes an alphanumeric factor (slots from `start`) or
  // an integer-coded one (codes above the label capacity).
  void alpha_factor(int32_t field, int64_t start) { block(field, start); }
  void integer_factor(int32_t field) {
    block(field, kCodes - 10);
    table_.code_top = kCodes;
    table_.low_water = kCodes - 10;
    table_.lower_limit = kCapacity + 10;
  }
  void block(int32_t field, int64_t start) { testing_support::add_label_block(field, start); }
  void ready_labels() { testing_support::open_label_table(table_); }

  // Reads every record of `lines`, stopping after a failure or at the end.
  std::vector<Outcome> read_all(const std::vector<std::string>& lines, int32_t nfields) {
    std::size_t next = 0;
    DataLineReader reader = [&](std::string& line) {
      if (next >= lines.size()) return false;
      line = lines[next++];
      return true;
    };
    std::vector<Outcome> out;
    for (int32_t r = 1;; ++r) {
      std::vector<double> record(static_cast<std::size_t>(nfields), -99.0);
      int32_t status = 0;
      const int32_t result =
          rddata(run_job_reader(test_run_state()), facode, reord, reader, record, nfields, r, table_, state_, status);
      EXPECT_EQ(result, status);
      if (status == 0) break;
      out.push_back({status, record});
      if (status != nfields) break;
    }
    return out;
  }

  std::vector<std::string> deferred() const {
    std::vector<std::string> out;
    for (int i = 1; i <= q7vxer_t::kSlots; ++i)
      if (q7vxer.severity[i] != 0)
        out.push_back(std::to_string(q7vxer.severity[i]) + ":" + std::string(q7vxer.text[i].trimmed()));
    return out;
  }

  std::string slot(int64_t k) const { return std::string(table_.slot(k).substr(0, len_trim(table_.slot(k)))); }

  static constexpr int32_t kCapacity = 40;
  static constexpr int32_t kWidth = 12;
  static constexpr std::size_t kCodes = 100;
  std::vector<char> text_;
  std::vector<int32_t> codes_, index_;
  LevelLabelTable table_;
  RddataState state_;
};

using Records = std::vector<std::vector<double>>;

Records values_of(const std::vector<Outcome>& outcomes) {
  Records r;
  for (const auto& o : outcomes) r.push_back(o.values);
  return r;
}

TEST_F(RddataTest, BlankSeparatedRecordsSpanLinesAndSkipComments) {
  // Record 2 takes "4" and continues on the next line; the comment line is
  // blank and the comment after "9" is cut off.
  const auto got = read_all({"1 2.5 3", "4", "5 6", "# comment only", "7 8 9 # tail 10"}, 3);
  EXPECT_EQ(values_of(got), (Records{{1, 2.5, 3}, {4, 5, 6}, {7, 8, 9}}));
  EXPECT_EQ(state_.lines_read, 5);
}

TEST_F(RddataTest, SkipCountsAndLineEndMarks) {
  // Field 2 skips one token; field 3 starts on a new line.
  facode.field_skip_count[2] = 1;
  facode.field_skip_count[3] = -1;
  EXPECT_EQ(values_of(read_all({"1 x 2 ignored", "3 ignored"}, 3)), (Records{{1, 2, 3}}));

  // "!" ends the line: the field comes from the next line, or is missing
  // when it is the last field.
  facode.reset();
  state_ = RddataState{};
  EXPECT_EQ(values_of(read_all({"1 ! ignored", "2 3", "4 5 !"}, 3)), (Records{{1, 2, 3}, {4, 5, M}}));
}

TEST_F(RddataTest, SkipCountBeyondTheLineEndsAtTheEndOfTheLine) {
  // A "!CSKIP" count far larger than any line passes over the rest of each
  // line only (it used to step through every one of the 2^31 - 1 items,
  // taking minutes per line): field 2 never finds a token, and the record
  // ends at the end of input with field 1 read.
  facode.field_skip_count[2] = INT32_MAX;
  const auto got = read_all({"1 2 3", "4 5"}, 2);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, 1);
  EXPECT_EQ(got[0].values[0], 1);
}

TEST_F(RddataTest, EndOfInputInsideARecordGivesTheFieldsRead) {
  const auto got = read_all({"1 2 3", "4 5"}, 3);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].status, 2);
  EXPECT_EQ(got[1].values[0], 4);
  EXPECT_EQ(got[1].values[1], 5);
}

TEST_F(RddataTest, CommaSeparatedEmptyItemsAndShortLinesAreMissing) {
  state_.mode = separator_mode::kComma;
  struct Case {
    std::string line;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {"1,,3", {1, M, 3}},   {"1, ,3", {1, M, 3}},       {"1,2,", {1, 2, M}},
      {",2,3", {M, 2, 3}},   {" 1 , 2 , 3 ", {1, 2, 3}}, {"1,2", {1, 2, M}},
      {"1,*,NA", {1, M, M}}, {"1,**,.", {1, M, M}},      {"1,2,3,4", {1, 2, 3}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    RddataState fresh;
    fresh.mode = separator_mode::kComma;
    state_ = fresh;
    const auto got = read_all({cases[i].line}, 3);
    ASSERT_EQ(got.size(), 1u) << cases[i].line;
    EXPECT_EQ(got[0].status, 3) << cases[i].line;
    EXPECT_EQ(got[0].values, cases[i].expected) << cases[i].line;
  }
  // Only the line "1,2" ended early (the others had three items).
  state_ = RddataState{};
  state_.mode = separator_mode::kComma;
  read_all({"1,2", "1,,3", "4"}, 3);
  EXPECT_EQ(state_.short_lines, 2);  // "1,2" and "4"
}

TEST_F(RddataTest, SemicolonFileIsDetectedOnItsFirstLine) {
  testing_support::ChannelCapture report(channel::kReport);
  state_.mode = separator_mode::kComma;
  const auto got = read_all({"1;2;3", "4;5,5;6"}, 3);
  EXPECT_EQ(values_of(got), (Records{{1, 2, 3}, {4, 5.5, 6}}));
  EXPECT_EQ(state_.mode, separator_mode::kSemicolon);
  EXPECT_EQ(report.lines(), (std::vector<std::string>{" Notice: CSV file appears to be delimited by ;: 1;2;3",
                                                      "          Interpreted as DSV; , treated as ."}));
}

TEST_F(RddataTest, CommaFileWithoutCommasFallsBackToBlanks) {
  testing_support::ChannelCapture report(channel::kReport);
  state_.mode = separator_mode::kComma;
  const auto got = read_all({"1 2 3", "4 5 6"}, 3);
  EXPECT_EQ(values_of(got), (Records{{1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(state_.mode, separator_mode::kBlank);
  EXPECT_EQ(report.lines(), (std::vector<std::string>{"", " *** Warning ***", " Line [1 2 3 ...]",
                                                      "      does not have CSV structure as expected."}));
}

TEST_F(RddataTest, LabelsAreNumberedInFirstSeenOrderWithQuotes) {
  alpha_factor(1, 0);
  ready_labels();
  // Levels: New_York 1, b 2, O'Brien 3, a_b 4; '' is missing.
  const auto got = read_all({"'New York' 5", "b 1", "'' 6", "O'Brien 7", "New_York 8", "\"a b\" 4", "b 9", "NA 2"}, 2);
  EXPECT_EQ(values_of(got), (Records{{1, 5}, {2, 1}, {M, 6}, {3, 7}, {1, 8}, {4, 4}, {2, 9}, {M, 2}}));
  EXPECT_EQ(slot(1), "New_York");
  EXPECT_EQ(slot(2), "b");
  EXPECT_EQ(slot(3), "O'Brien");
  EXPECT_EQ(slot(4), "a_b");
}

TEST_F(RddataTest, EmbeddedBlanksInCommaFieldsGiveOneNotice) {
  alpha_factor(1, 0);
  ready_labels();
  state_.mode = separator_mode::kComma;
  const auto got = read_all({"New York,5", "Old  Town,6", "New York,7"}, 2);
  // New_York 1, Old__Town 2 (each inner blank becomes "_").
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].values, (std::vector<double>{1, 5}));
  EXPECT_EQ(got[1].values, (std::vector<double>{2, 6}));
  EXPECT_EQ(got[2].values, (std::vector<double>{1, 7}));
  EXPECT_EQ(slot(2), "Old__Town");
  // Held once, as a Notice (severity 2 of the deferred list).
  EXPECT_EQ(deferred(), (std::vector<std::string>{"2:Embedded blanks in data fields are converted to UNDERSCORE"}));
}

TEST_F(RddataTest, IntegerCodesAreRangeCheckedIn64Bits) {
  integer_factor(1);
  ready_labels();
  // Levels by first appearance: 100 -> 1, -5 -> 2, 2147483647 -> 3,
  // -2147483648 -> 4.
  const auto got = read_all({"100 1", "-5 2", "100 3", "2147483647 4", "-2147483648 5", "* 6"}, 2);
  EXPECT_EQ(values_of(got), (Records{{1, 1}, {2, 2}, {1, 3}, {3, 4}, {4, 5}, {M, 6}}));

  // Each of these lies outside the 32-bit range or is no integer; the
  // first two passed a check of the first four characters only.
  for (const std::string bad : {"2147999999", "-2147483649", "2147483648", "12345678901", "12a", "1.5"}) {
    state_ = RddataState{};
    const auto fail = read_all({"7 8", "  " + bad + " 9"}, 2);
    ASSERT_EQ(fail.size(), 2u) << bad;
    EXPECT_EQ(fail[1].status, kRddataFailed) << bad;
    EXPECT_EQ(state_.failure.line, 2) << bad;
    EXPECT_EQ(state_.failure.field, 1) << bad;
    EXPECT_EQ(state_.failure.column, 3) << bad;
  }
}

TEST_F(RddataTest, TextFilterMarksPassingRecords) {
  alpha_factor(1, 0);
  ready_labels();
  state_.filter_field = 1;
  state_.filter_text = "b";
  for (const bool exclude : {false, true}) {
    state_.filter_exclude = exclude;
    for (const auto& [line, equal] :
         std::vector<std::pair<std::string, bool>>{{"b 1", true}, {"bb 2", false}, {"a 3", false}}) {
      ASSERT_EQ(read_all({line}, 2).size(), 1u);
      EXPECT_EQ(state_.filter_word, equal != exclude ? kFilterPassed : kFilterUnset) << line << exclude;
    }
  }
}

TEST_F(RddataTest, PedigreeIdentitiesGetTheirCodes) {
  // A closed integer-form table of the identities 101, 205, 17 (codes 1, 2,
  // 3 in the order packed).
  std::vector<int32_t> idtable(10, 0), idorder(10, 0);
  RddataPedigree ped;
  ped.idtable = idtable;
  ped.idorder = idorder;
  ped.idbase = 10;
  for (const char* id : {"101", "205", "17"}) {
    IdentityText text(id);
    int32_t code = 0, isnew = 0, errors = 0;
    ASSERT_EQ(
        aipack(text, ped.idtable, ped.idwords, ped.idform, code, ped.idbase, ped.idorder, ped.nident, isnew, errors),
        kAipackOk);
  }
  {
    IdentityText text;
    int32_t code = 0, isnew = 0, errors = -1;
    aipack(text, ped.idtable, ped.idwords, ped.idform, code, ped.idbase, ped.idorder, ped.nident, isnew, errors);
  }
  ASSERT_EQ(ped.nident, 3);
  ped.idbase = ped.nident;
  state_.pedigree = &ped;
  facode.field_label_code[1] = static_cast<int16_t>(-1);
  const auto got = read_all({"205 1", "17 2", "101 3", "999 4"}, 2);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].values, (std::vector<double>{2, 1}));
  EXPECT_EQ(got[1].values, (std::vector<double>{3, 2}));
  EXPECT_EQ(got[2].values, (std::vector<double>{1, 3}));
  EXPECT_EQ(got[3].status, kRddataFailed);
  EXPECT_EQ(ped.not_found, 1);
  EXPECT_EQ(ped.nident, 3);
  // Held as an Error (severity 4 of the deferred list).
  EXPECT_EQ(deferred(), (std::vector<std::string>{"4:999 was not present in the pedigree"}));
}

TEST_F(RddataTest, ParallelFileIsMatchedOnItsKey) {
  // Fields 1-2 from the data file, 3-4 from the parallel file; field 1
  // and field 3 are the keys.  Record 2 (key 2) has no partner: the line
  // with key 3 waits for record 3.  The parallel file ends before record 4.
  const std::vector<std::string> second = {"1 100", "3 300"};
  std::size_t next = 0;
  state_.parallel = [&](std::string& line) {
    if (next >= second.size()) return false;
    line = second[next++];
    return true;
  };
  state_.parallel_first = 3;
  state_.key_first = 1;
  state_.key_second = 3;
  const auto got = read_all({"1 10", "2 20", "3 30", "4 40"}, 4);
  EXPECT_EQ(values_of(got), (Records{{1, 10, 1, 100}, {2, 20, M, M}, {3, 30, 3, 300}, {4, 40, M, M}}));
  EXPECT_EQ(state_.parallel_lines_read, 2);
  EXPECT_EQ(state_.lines_read, 4);
}

TEST_F(RddataTest, DatesAndTimes) {
  facode.field_label_code[1] = static_cast<int16_t>(-2);
  facode.field_label_code[2] = static_cast<int16_t>(-3);
  // 25 Dec 2020: 365 x 2020 + 120/4 + 334 + 25 - 693499 = 44190.
  // 1 Jan 2000: 730000 + 25 + 0 + 1 - 693499 - 1 (leap year, January) = 36526.
  // 12:30:15: 12 x 3600 + 30 x 60 + 15 = 45015 seconds.
  // 1 Mar 2020: 737300 + 30 + 59 + 1 - 693499 = 43891; 29 Feb 2020 = 43890.
  const auto got = read_all(
      {"25/12/2020 12/25/2020", "2020-12-25 12/25/2020", "1/1/00 1/1/00", "12:30:15 2/29/2020", "25-Dec-2020 3/1/2020"},
      2);
  EXPECT_EQ(values_of(got), (Records{{44190, 44190}, {44190, 44190}, {36526, 36526}, {45015, 43890}, {44190, 43891}}));
  EXPECT_EQ(state_.invalid_dates, 0);
}

TEST_F(RddataTest, ImpossibleDatesAreMissingAndReported) {
  facode.field_label_code[1] = static_cast<int16_t>(-2);
  testing_support::ChannelCapture report(channel::kReport);
  // 31 February and 29 February 2021 do not exist; "2020" has no separator.
  const auto got = read_all({"31/02/2020 1", "29/02/2021 2", "2020 3", "28/02/2021 4"}, 2);
  // 28 Feb 2021: 365 x 2021 + 121/4 + 31 + 28 - 693499 = 44255.
  EXPECT_EQ(values_of(got), (Records{{M, 1}, {M, 2}, {M, 3}, {44255, 4}}));
  EXPECT_EQ(state_.invalid_dates, 3);
  EXPECT_EQ(report.lines(), (std::vector<std::string>{" Error parsing !DATE (!TIME) field 1 of record 1 \"31/02/2020\"",
                                                      " Error parsing !DATE (!TIME) field 1 of record 2 \"29/02/2021\"",
                                                      " Error parsing !DATE (!TIME) field 1 of record 3 \"2020\""}));
}

TEST_F(RddataTest, FixedColumns) {
  // (2I3,1X,F5.2): columns 1-3, 4-6 and 8-12, the last with two implied
  // decimals; the fourth field sits on the next line, columns 1-2.
  state_.layout = {{0, 0, 3, 0, 0}, {0, 3, 3, 0, 0}, {0, 7, 5, 2, 0}, {1, 0, 2, 0, 1}};
  const auto got = read_all({"  1 22 12345", "77", "  4  * 1.5", "  ", "        NA1", "-1", "  2 NA   ", "NA"}, 4);
  // Record 2: field 2 "  *" missing, field 3 "1.5" has its point, field 4
  // blank with blank mode 1 is missing.  Record 3: fields 1 and 2 blank in
  // blank mode 0 are 0, field 3 " NA1 " holds "NA" after a blank (missing).
  // Record 4: field 2 " NA" and field 4 "NA" are missing, field 3 of the
  // short line is blank (0).
  EXPECT_EQ(values_of(got), (Records{{1, 22, 123.45, 77}, {4, M, 1.5, M}, {0, 0, M, -1}, {2, M, 0, M}}));
}

TEST_F(RddataTest, FixedColumnTextContainingNaFails) {
  state_.layout = {{0, 0, 3, 0, 0}, {0, 3, 3, 0, 0}};
  const auto got = read_all({"  1NAN"}, 2);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, kRddataFailed);
  EXPECT_EQ(state_.failure.field, 2);
  EXPECT_EQ(state_.failure.column, 4);
}

TEST_F(RddataTest, BadInputNamesLineFieldAndColumn) {
  testing_support::ChannelCapture report(channel::kReport);
  const auto got = read_all({"1 2 3", "4 abc 6"}, 3);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].status, kRddataFailed);
  EXPECT_EQ(report.lines(),
            (std::vector<std::string>{" Notice: Maybe you want !A !L qualifiers for this factor: abc",
                                      " Error reading record 2 at line 2 field 2 column 3: \"abc\" is not a number"}));

  // A number that does not read, and a token far along the line: column
  // 601 and field 1 are told apart exactly (no packing into one word).
  for (const auto& [line, field, column] : std::vector<std::tuple<std::string, int, int>>{
           {"1 1.2.3 3", 2, 3}, {std::string(600, ' ') + "-x", 1, 601}, {"1 2 3e", 3, 5}}) {
    state_ = RddataState{};
    const auto bad = read_all({line}, 3);
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].status, kRddataFailed) << line;
    EXPECT_EQ(state_.failure.field, field) << line;
    EXPECT_EQ(state_.failure.column, column) << line;
  }

  // A first line "1;2,5;3" holds a comma, so the file stays comma-separated
  // and "1;2" is no number.
  state_ = RddataState{};
  state_.mode = separator_mode::kComma;
  EXPECT_EQ(read_all({"1;2,5;3"}, 3)[0].status, kRddataFailed);
  EXPECT_EQ(state_.mode, separator_mode::kComma);
  EXPECT_EQ(state_.failure.field, 1);
}

TEST_F(RddataTest, MoreFieldsThanTheRecordHoldsFails) {
  testing_support::ChannelCapture report(channel::kReport);
  std::vector<double> record(2, 0.0);
  int32_t status = 0;
  DataLineReader never = [](std::string&) -> bool {
    ADD_FAILURE() << "no line should be read";
    return false;
  };
  EXPECT_EQ(rddata(run_job_reader(test_run_state()), facode, reord, never, record, 3, 1, table_, state_, status),
            kRddataFailed);
  EXPECT_EQ(state_.failure.field, 3);
  EXPECT_EQ(report.lines(),
            (std::vector<std::string>{
                " Error reading record 1 at line 1 field 3 column 0: too many fields: the record holds 2"}));
}

}  // namespace
}  // namespace ostrel
