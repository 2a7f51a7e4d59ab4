// Value and level lists: numbers, ranges, steps, repeats, division,
// groups, continuation lines, force mode, level labels, secondary list
// files and malformed lists.  Every expected list is worked out by hand
// from the rules of the list syntax.
#include "language/valuelist.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "run/run_states.h"
#include "support/reader_fixture.h"
#include "support/channel_capture.h"
#include "support/run_tables.h"
#include "shared/fio/channels.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;
using testing_support::ReaderTest;

constexpr int kMessages = 46;  // the message channel of the list reader

class ValueList : public ReaderTest {
 protected:
  // Reads the list that stands on `line` from its first column.
  int32_t read(std::string_view line, int32_t capacity = 20, bool step_flag = false) {
    load_line(line);
    return read_current(capacity, step_flag);
  }
  int32_t read_current(int32_t capacity = 20, bool step_flag = false) {
    values_.assign(static_cast<std::size_t>(std::max(capacity, 1)), -99.0);
    position_ = 0;
    int32_t count = -1;
    channel_ = channel::kJob;
    const int32_t r = q7vpvc(reader, channel_, kMessages, position_, values_, capacity, count, step_flag);
    values_.resize(static_cast<std::size_t>(std::max(count, 0)));
    return r;
  }
  int32_t read_labels(std::string_view line, int32_t factor, int32_t capacity = 20) {
    load_line(line);
    values_.assign(static_cast<std::size_t>(capacity), -99.0);
    position_ = 0;
    int32_t count = -1;
    channel_ = channel::kJob;
    const int32_t r =
        q7vpvclit(reader, channel_, kMessages, position_, values_, capacity, count, false, factor, tables());
    values_.resize(static_cast<std::size_t>(std::max(count, 0)));
    return r;
  }
  std::vector<std::string> message_lines() { return messages_.lines(); }

  ChannelCapture messages_{kMessages};
  JobReader reader = run_job_reader(test_run_state());
  std::vector<double> values_;
  int32_t position_ = 0;
  int32_t channel_ = channel::kJob;
};

using Values = std::vector<double>;

TEST_F(ValueList, ListsOnOneLine) {
  struct Case {
    const char* line;
    bool step_flag;
    Values expected;
  };
  const Case cases[] = {
      {"1 2 3", false, {1, 2, 3}},
      {"-1.5 +2", false, {-1.5, 2}},
      {"1 , 2;3", false, {1, 2, 3}},  // inner commas and ";" are skipped
      {"1 . 3", false, {1, kMissing, 3}},
      {"1:5", false, {1, 2, 3, 4, 5}},
      {"1:4.5", false, {1, 2, 3, 4}},  // stops when (4.5 - 4)/1 <= 0.99
      {"1...5", false, {1, 2, 3, 4, 5}},
      {"10:1", false, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"5 : 1", false, {5, 4, 3, 2, 1}},
      {"0 0.5 : 2", false, {0, 0.5, 1, 1.5, 2}},
      // The step of 2 4 : 10 comes from the two values only with the flag.
      {"1 3 : 9", false, {1, 3, 4, 5, 6, 7, 8, 9}},
      {"1 3 : 9", true, {1, 3, 5, 7, 9}},
      {"1.0 3 : 9", false, {1, 3, 5, 7, 9}},  // a decimal point turns the flag on
      {"2*7 1", false, {7, 7, 1}},
      {"3*1.5", false, {1.5, 1.5, 1.5}},
      {"3 * 2", false, {2, 2, 2}},
      {"0*7", false, {}},
      {"1/4", false, {0.25}},
      {"{1 2 3} / 2", false, {0.5, 1, 1.5}},
      {"{1 2} * 3 4", false, {3, 6, 4}},
      {"5 {1:3}*10", false, {5, 10, 20, 30}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.line, 20, c.step_flag), 0) << c.line;
    EXPECT_EQ(values_, c.expected) << c.line << (c.step_flag ? " (step flag)" : "");
  }
}

TEST_F(ValueList, ListEndsBeforeAQualifierOrAWord) {
  EXPECT_EQ(read("1 2 !X"), 0);
  EXPECT_EQ(values_, (Values{1, 2}));
  EXPECT_EQ(position_, 4);  // the blank before "!"
  EXPECT_EQ(line_text(), "1 2 !X");

  EXPECT_EQ(read("1 2 abc"), 0);
  EXPECT_EQ(values_, (Values{1, 2}));
  EXPECT_EQ(position_, 4);

  // The list starts after the given position.
  load_line("!K 7 8");
  values_.assign(5, 0.0);
  position_ = 2;
  int32_t count = 0;
  EXPECT_EQ(q7vpvc(reader, channel_, kMessages, position_, values_, 5, count, false), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(values_[0], 7.0);
  EXPECT_EQ(values_[1], 8.0);
}

TEST_F(ValueList, StepNoticeAndStepWarning) {
  // Step -1: the Notice with the 11 characters ending at the end value and
  // the step in G12.4 ("  -1.000    ", F8.3 and 4 blanks).
  EXPECT_EQ(read("10:1"), 0);
  EXPECT_EQ(held_messages(), (std::vector<std::string>{"2:Expanded ... 10:1 with STEP of  -1.000"}));

  // 1 2 : 0 keeps the step 1 of the call, which points away from 0: it
  // becomes -1 with the warning (old step, start, end in F8.2).
  q7vxer.reset();
  EXPECT_EQ(read("1 2 : 0"), 0);
  EXPECT_EQ(values_, (Values{1, 2, 1, 0}));
  const auto report = report_lines();
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report[0], " Warning: List step size changed from    1.00    2.00    0.00");
  EXPECT_EQ(report[1], "          Parsing: 1 2 : 0");
}

TEST_F(ValueList, IllegalCharactersAreSkippedWithAWarning) {
  EXPECT_EQ(read("1 (2) 3"), 0);
  EXPECT_EQ(values_, (Values{1, 2, 3}));
  EXPECT_EQ(message_lines(), (std::vector<std::string>{
                                 " Warning: Illegal character '(' in predict is ignored. ",
                                 "          Context: 1 (2) 3",
                                 " Warning: Illegal character ')' in predict is ignored. ",
                                 "          Context: 1 (2) 3",
                             }));
}

TEST_F(ValueList, MalformedListsFail) {
  struct Case {
    const char* line;
    int32_t capacity;
  };
  const Case cases[] = {
      {": 5", 20},      // a range with no value before it
      {"3 : 3", 20},    // end equals start
      {"1:100", 10},    // the range passes the capacity
      {"1 2 3", 2},     // a value when the list is full
      {"3*5", 2},       // copies pass the capacity
      {"1/0", 20},      // division by zero
      {"/2", 20},       // nothing to divide
      {"} / 2", 20},    // no open group
      {"{1 2 3}", 20},  // no operator after the group
      {"{1 2}+3", 20},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.line, c.capacity), 1) << c.line;
  EXPECT_TRUE(message_lines().empty());
}

TEST_F(ValueList, MalformedListsSayWhy) {
  struct Case {
    const char* line;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"{1 2 3",
       {" Warning: Invalid syntax on predict statement weight/values list",
        "          Valid syntax example is {10 12 : 20} / 3"}},
      {"*5", {" Warning: Repeat '*' without a count before it in list", "          Context: *5"}},
      {"-2*5", {" Warning: Negative repeat count before '*' in list", "          Context: -2*5"}},
      {"3*", {" Warning: No value after '*' in list", "          Context: 3*"}},
      {"3* !X", {" Warning: No value after '*' in list", "          Context: 3* !X"}},
      {"{1 2}/0", {" Warning: Division by zero after '}' in list", "          Context: {1 2}/0"}},
  };
  for (const auto& c : cases) {
    ChannelCapture capture(kMessages);
    EXPECT_EQ(read(c.line), 1) << c.line;
    EXPECT_EQ(capture.lines(), c.messages) << c.line;
  }
  // The qualifier after a dangling "*" is left in the line.
  read("3* !X");
  EXPECT_EQ(line_text(), "3* !X");
}

TEST_F(ValueList, ContinuationLines) {
  // A line ending in a comma goes on.
  load_line("1 2,");
  follow_with({"3"});
  EXPECT_EQ(read_current(), 0);
  EXPECT_EQ(values_, (Values{1, 2, 3}));
  EXPECT_EQ(line_text(), "3");
  TearDown();
  SetUp();

  // Without the comma the list ends with its line.
  load_line("1 2");
  follow_with({"3"});
  EXPECT_EQ(read_current(), 0);
  EXPECT_EQ(values_, (Values{1, 2}));
  EXPECT_EQ(line_text(), "1 2");
  TearDown();
  SetUp();

  // End of input where a continuation is needed.
  load_line("1 2,");
  follow_with({});
  EXPECT_EQ(read_current(), 1);
}

TEST_F(ValueList, ForceModeFillsTheCapacity) {
  // "FORCE" written just after the text: the list goes on while the count
  // is below the capacity.
  for (const int32_t capacity : {3, 2}) {
    SetUp();
    load_line("1 2");
    alpha.jobline.set(4, 8, "FORCE");
    follow_with({"3"});
    EXPECT_EQ(read_current(capacity), 0);
    EXPECT_EQ(values_, capacity == 3 ? (Values{1, 2, 3}) : (Values{1, 2}));
    EXPECT_EQ(line_text(), capacity == 3 ? "3" : "1 2");  // FORCE is blanked
    TearDown();
  }
  // Nothing left on the line: the next line is read at once.
  SetUp();
  load_line("");
  alpha.jobline.set(1, 5, "FORCE");
  follow_with({"4...6"});
  EXPECT_EQ(read_current(3), 0);
  EXPECT_EQ(values_, (Values{4, 5, 6}));
}

TEST_F(ValueList, LevelLabels) {
  define_columns();
  struct Case {
    const char* line;
    int32_t factor;
    Values expected;
  };
  const Case cases[] = {
      {"2 'blue' 'red'", 1, {2, 3, 1}},
      {"1 : 'blue'", 1, {1, 2, 3}},  // a label ends a range
      {"2*'green'", 1, {2, 2}},
      {"1 '20' \"30\"", 4, {1, 2, 3}},  // integer codes 10, 20, 30
      {"1 2", 0, {1, 2}},               // no factor: a plain list
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_labels(c.line, c.factor), 0) << c.line;
    EXPECT_EQ(values_, c.expected) << c.line;
  }

  // A quoted label first is taken for a file name.
  q7vxer.reset();
  EXPECT_EQ(read_labels("'blue' 'red'", 1), 0);
  EXPECT_EQ(values_, (Values{1}));
  EXPECT_EQ(held_messages(), (std::vector<std::string>{"3:Failed to open blue"}));
}

TEST_F(ValueList, SortedLevelsGiveTheirRank) {
  define_columns();
  // Labels met red, green, blue; sorted order blue, green, red: the kept
  // order names the level met at each rank (3, 2, 1), so red is level 3.
  reord.label_block[1].level_map_offset = 10;
  reord.label_block[1].met_order = {3, 2, 1};
  reord.label_map_state = 100;
  EXPECT_EQ(read_labels("1 'red' 'blue' 'green'", 1), 0);
  EXPECT_EQ(values_, (Values{1, 3, 1, 2}));
}

TEST_F(ValueList, BadLabelsFail) {
  define_columns();
  EXPECT_EQ(read_labels("1 'pink'", 1), 1);
  const auto report = report_lines();
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report[0], "Error in list: pink is not recognised as a level of site");
  EXPECT_EQ(report[1], " 1 'pink      ...");  // columns 1..12 (closing quote blanked)

  // A label when the list is already full.
  ChannelCapture capture(kMessages);
  EXPECT_EQ(read_labels("1 2 'red'", 1, 2), 1);
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{" Warning: Too many values in list; no room for level label",
                                                       "          Context: 1 2 'red'"}));
}

TEST_F(ValueList, LevelLookup) {
  define_columns();
  // A number after a blank is a level number.
  FixedText<4096> text(" 2");
  int32_t position = 1;
  EXPECT_EQ(levnum(reader, text, position, 1, tables()), 2);
  EXPECT_EQ(position, 2);

  // A ")" after the label: the label is blanked and the ")" stays.
  text = "'red')";
  position = 1;
  EXPECT_EQ(levnum(reader, text, position, 1, tables()), 1);
  EXPECT_EQ(text.trimmed(), "     )");
  EXPECT_EQ(position, 5);

  text = "green) x";
  position = 1;
  EXPECT_EQ(levnum(reader, text, position, 1, tables()), 2);
  EXPECT_EQ(text.trimmed(), "     ) x");

  // Labels of the Trait column (kind -8) or of no factor are refused.
  text = "x";
  position = 1;
  EXPECT_EQ(levnum(reader, text, position, 0, tables()), -1);
  facode.columns.row(2).code()[1] = -8;
  position = 1;
  EXPECT_EQ(levnum(reader, text, position, 2, tables()), -1);
  const auto report = report_lines();
  ASSERT_EQ(report.size(), 4u);
  EXPECT_EQ(report[0], "Error in list at position   1 (Only numbers are allowed!)");
  EXPECT_EQ(report[1], " x     ...");

  // Only blanks left.
  text = "";
  position = 1;
  EXPECT_EQ(levnum(reader, text, position, 1, tables()), -1);
}

// The label-block directory comes with the level tables: without it a
// label is no level (and nothing is looked up through it), while level
// numbers still read.
TEST_F(ValueList, LevelTablesWithoutTheBlockDirectoryFindNoLabel) {
  define_columns();
  LevelTables no_blocks = tables();
  no_blocks.blocks = nullptr;
  FixedText<4096> text("'red'");
  int32_t position = 1;
  EXPECT_EQ(levnum(reader, text, position, 1, no_blocks), -1);
  text = " 3";
  position = 1;
  EXPECT_EQ(levnum(reader, text, position, 1, no_blocks), 3);
  // The same label with the directory is level 1.
  text = "'red'";
  position = 1;
  EXPECT_EQ(levnum(reader, text, position, 1, tables()), 1);
  const auto report = report_lines();
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report[0], "Error in list: red is not recognised as a level of site");
}

TEST_F(ValueList, DotsBecomeRanges) {
  load_line("1...3 x...");
  int32_t position = 7;
  dots(reader, position);
  EXPECT_EQ(line_text(), "1  :3 x  :");
  EXPECT_EQ(position, 0);
}

class ListFile : public ValueList {
 protected:
  // Reads the list that names the file (written with the lines) in quotes,
  // followed by `after`.
  int32_t read_file(const std::vector<std::string>& lines, const std::string& after = "", int32_t capacity = 20,
                    int32_t factor = 0) {
    path_ = folder_.write("list.txt", lines);
    const std::string line = "'" + path_ + "'" + after;
    return factor > 0 ? read_labels(line, factor, capacity) : read(line, capacity);
  }
  std::string where() const { return ("in secondary input file: '" + path_ + "'").substr(0, 72); }
  std::string path_;
};

TEST_F(ListFile, AllWords) {
  EXPECT_EQ(read_file({"1, 2 # comment 7", "", "3\t4"}), 0);
  EXPECT_EQ(values_, (Values{1, 2, 3, 4}));
  EXPECT_EQ(line_text(), "");                                    // the name is blanked
  EXPECT_EQ(position_, static_cast<int32_t>(path_.size()) + 2);  // on the closing quote
  EXPECT_TRUE(held_messages().empty());
  EXPECT_FALSE(fio::is_open(channel::kListFile));
}

TEST_F(ListFile, OneColumn) {
  EXPECT_EQ(read_file({"a 10 x", "b 20", "c", "d NA"}, ",2"), 0);
  EXPECT_EQ(values_, (Values{10, 20, kMissing}));  // "c" has no second word
  EXPECT_EQ(line_text(), "");
  EXPECT_EQ(read_file({"5 6"}, ",*"), 0);
  EXPECT_EQ(values_, (Values{5, 6}));
}

TEST_F(ListFile, WordsThatAreNotNumbers) {
  // The rest of a line is skipped after a word that is not a number.
  EXPECT_EQ(read_file({"1 2 x 4", "5 NA"}), 0);
  EXPECT_EQ(values_, (Values{1, 2, 5, kMissing}));  // a missing code last on its line is kept
  EXPECT_EQ(held_messages(), (std::vector<std::string>{"4:Unable to parse value at x 4",
                                                       "3:Ignoring non-numeric value: x 4", "3:" + where()}));

  // A missing code inside a line ends it too.
  q7vxer.reset();
  EXPECT_EQ(read_file({"1 NA 3"}), 0);
  EXPECT_EQ(values_, (Values{1}));
  EXPECT_EQ(held_messages(), (std::vector<std::string>{"3:Ignoring non-numeric value: NA 3", "3:" + where()}));

  // Letters glued to a number: the number, then the rest is skipped
  // (the reader does not read the same digit again and again).
  q7vxer.reset();
  EXPECT_EQ(read_file({"12abc 3", "4"}), 0);
  EXPECT_EQ(values_, (Values{12, 4}));
}

TEST_F(ListFile, FullListKeepsWhatWasRead) {
  EXPECT_EQ(read_file({"1 2", "3 4 5"}, "", 3), 0);
  EXPECT_EQ(values_, (Values{1, 2, 3}));
  const std::string line = "'" + path_ + "'";
  EXPECT_EQ(held_messages(), (std::vector<std::string>{"3:Exhaused space for levels list:" + line.substr(0, 50)}));
}

TEST_F(ListFile, MissingFileAndListGoesOn) {
  EXPECT_EQ(read("'nofile.txt' 4 5"), 0);
  EXPECT_EQ(values_, (Values{4, 5}));
  EXPECT_EQ(held_messages(), (std::vector<std::string>{"3:Failed to open nofile.txt"}));
}

TEST_F(ListFile, LabelsFromAFile) {
  define_columns();
  EXPECT_EQ(read_file({"'blue' 'red'", "'green' 2"}, "", 20, 1), 0);
  EXPECT_EQ(values_, (Values{3, 1, 2, 2}));
  // An unknown label is stored as -1 after its message.
  EXPECT_EQ(read_file({"'red' 'pink'"}, "", 20, 1), 0);
  EXPECT_EQ(values_, (Values{1, -1}));
}

TEST_F(ListFile, StatementHolderChannelIsLeftAlone) {
  // The statement holder stays open on its channel while a list file is read.
  ChannelCapture holder(channel::kSideTable);
  const std::string holder_name = fio::name_of(channel::kSideTable);
  EXPECT_EQ(read_file({"1 2"}), 0);
  EXPECT_EQ(values_, (Values{1, 2}));
  EXPECT_TRUE(fio::is_open(channel::kSideTable));
  EXPECT_EQ(fio::name_of(channel::kSideTable), holder_name);
  EXPECT_EQ(fio::write_line(channel::kSideTable, "PREDICT site"), 0);
  EXPECT_EQ(holder.lines(), (std::vector<std::string>{"PREDICT site"}));
}

}  // namespace
}  // namespace ostrel
