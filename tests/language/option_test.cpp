// Qualifier readers (option, option2a, dpoptn), the number reader inintr,
// initial values (indpv), integer records (aibnio) and the help text.
// Every expected value is worked out by hand from the job line.
#include "language/option.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "run/run_states.h"
#include "support/reader_fixture.h"
#include "support/run_tables.h"
#include "shared/fio/channels.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

using testing_support::ReaderTest;

class OptionTest : public ReaderTest {
 protected:
  JobReader reader = run_job_reader(test_run_state());  // the reader over the run's state that the tests set up
};

struct IntCase {
  const char* line;
  const char* names;
  int32_t n;
  int32_t dflt;
  int32_t expected;
  const char* left;  // the job line afterwards, trailing blanks removed
};

TEST_F(OptionTest, IntegerArgumentsTable) {
  const std::string blanks12(12, ' ');
  const std::string blanks13(13, ' ');
  const std::string twelve = "!X" + blanks12 + "5";
  const std::string thirteen = "!X" + blanks13 + "5";
  const IntCase cases[] = {
      {"!DOPART 3", "!DOP!dop", 4, 0, 3, ""},             // own letters ART skipped
      {"!dopart 3", "!DOP!dop", 4, 0, 3, ""},             // the second form
      {"X !AOD 5 Y", "!AOD!aod", 4, 1, 5, "X        Y"},  // positions 3..8 blanked
      {"!AOD -4", "!AOD!aod", 4, 1, -4, ""},
      {"!AOD !KEN 3", "!AOD!aod", 4, 1, 1, "     !KEN 3"},  // next qualifier: the default
      {"!AOD!KEN", "!AOD!aod", 4, 1, 1, "    !KEN"},
      {"!AOD ~ y", "!AOD!aod", 4, 1, 1, "     ~ y"},
      {"!KEN 2", "!AOD!aod", 4, 1, 0, "!KEN 2"},  // absent: 0, not the default
      {"!SKIP", "!S!s", 2, 1, 1, ""},             // bare: the default
      {"!X=7", "!X!x", 2, 0, 7, ""},              // "=" separates without limit
      {twelve.c_str(), "!X!x", 2, 0, 5, ""},      // 12 separators still reach the 5
      {thirteen.c_str(), "!X!x", 2, 9, 9, ""},    // the 13th makes it absent
      {"!X 3.75", "!X!x", 2, 0, 3, "    .75"},    // integer digits only
      {"!X 99999999999", "!X!x", 2, 0, std::numeric_limits<int32_t>::max(), ""},
  };
  for (const auto& c : cases) {
    load_line(c.line);
    EXPECT_EQ(option(reader, c.names, c.n, c.dflt), c.expected) << c.line;
    const std::string left = line_text();
    if (std::string(c.line) == thirteen) {
      // Only the qualifier is blanked; the far 5 stays.
      EXPECT_EQ(left, "  " + blanks13 + "5");
    } else {
      EXPECT_EQ(left, c.left) << c.line;
    }
  }
}

TEST_F(OptionTest, ArgumentReadFromAColumn) {
  // n < 1: no search, the argument is read from column -n on.
  load_line("abcd 12 !Z");
  EXPECT_EQ(option(reader, "", -5, 9), 12);
  EXPECT_EQ(line_text(), "abcd    !Z");
}

TEST_F(OptionTest, FieldNamesAndCombinedFields) {
  define_columns();
  load_line("!X variety");
  EXPECT_EQ(option(reader, "!X!x", 2, 0), 2);
  EXPECT_TRUE(facode.named_argument_flag);
  EXPECT_EQ(line_text(), "");

  // site.variety: a new column 5 of 3 x 10 levels, codes (1, 2, 3, 10).
  load_line("!X site.variety !Y");
  EXPECT_EQ(option(reader, "!X!x", 2, 0), 5);
  EXPECT_EQ(facode.columns.count(), 5);
  EXPECT_EQ(facode.columns.row(5).size(), 30);
  EXPECT_EQ(facode.columns.row(5).field_count(), 0);
  EXPECT_EQ(facode.columns.row(5).code()[1], 1);
  EXPECT_EQ(facode.columns.row(5).code()[2], 2);
  EXPECT_EQ(facode.columns.row(5).code()[3], 3);
  EXPECT_EQ(facode.columns.row(5).code()[4], 10);
  EXPECT_EQ(facode.columns.name(5).trimmed(), "site.variety");
  EXPECT_EQ(line_text(), "                !Y");

  // An unknown second name ends the combination: the first column stands.
  load_line("!X site.soil");
  EXPECT_EQ(option(reader, "!X!x", 2, 0), 1);
  EXPECT_EQ(facode.columns.count(), 5);

  // The flag is cleared by the next call.
  load_line("!X 4");
  EXPECT_EQ(option(reader, "!X!x", 2, 0), 4);
  EXPECT_FALSE(facode.named_argument_flag);
}

// A "~" ends a field argument like a blank: the name written against it is
// read, and the "~" stays on the line for the model-line reader.
TEST_F(OptionTest, TildeEndsAFieldArgument) {
  define_columns();
  const IntCase cases[] = {
      {"y !X variety~ a b", "!X!x", 2, 0, 2, "y           ~ a b"},
      {"y !X site.variety~a", "!X!x", 2, 0, 5, "y                ~a"},  // combined column 5
      {"y !X soil~ a", "!X!x", 2, 7, 0, "y        ~ a"},                // unknown: column 0
  };
  for (const auto& c : cases) {
    load_line(c.line);
    EXPECT_EQ(option(reader, c.names, c.n, c.dflt), c.expected) << c.line;
    EXPECT_EQ(line_text(), c.left) << c.line;
  }
}

// A qualifier that takes no word: a word after it is handed back with the
// qualifier as written, not read as its argument; numbers and the absent
// cases read as before.
TEST_F(OptionTest, QualifierThatTakesNoWord) {
  define_columns();
  struct Case {
    const char* line;
    int32_t expected;
    const char* qualifier;  // handed back ("" when no word came)
    const char* word;
    const char* left;
  };
  const Case cases[] = {
      {"y !BINOMIAL variety~ a", 2, "!BINOMIAL", "variety", "y           variety~ a"},
      {"y !BINOMIAL foo ~ a", 2, "!BINOMIAL", "foo", "y           foo ~ a"},
      {"y !BIN \xff\xfe~ a", 2, "!BIN", "\xff\xfe", "y      \xff\xfe~ a"},
      {"y !BIN 3 ~ a", 3, "", "", "y        ~ a"},
      {"y !BIN ~ a", 2, "", "", "y      ~ a"},
      {"y !BINOMIAL !WT w ~ a", 2, "", "", "y           !WT w ~ a"},
  };
  for (const auto& c : cases) {
    load_line(c.line);
    OptionExtras::StrayWord stray{"old", "old"};
    OptionExtras ex;
    ex.stray = &stray;
    EXPECT_EQ(option(reader, "!BIN!bin", 4, 2, ex), c.expected) << c.line;
    EXPECT_EQ(stray.qualifier, c.qualifier) << c.line;
    EXPECT_EQ(stray.word, c.word) << c.line;
    EXPECT_EQ(line_text(), c.left) << c.line;
  }
}

TEST_F(OptionTest, UnknownFieldNameWarnsOnlyWithZeroDefault) {
  define_columns();
  load_line("!X soil");
  EXPECT_EQ(option(reader, "!X!x", 2, 0), 0);
  load_line("!Y soil");
  EXPECT_EQ(option(reader, "!Y!y", 2, 4), 0);  // the column it names: none
  const auto lines = report_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], " Warning: Failed to recognise factor soil");
}

TEST_F(OptionTest, TextArguments) {
  std::string text;
  int32_t length = -1;
  OptionExtras ex;
  ex.text = &text;
  ex.text_length = &length;

  // Only the first word of a quoted text, without the opening quote.
  load_line("!NAME 'my file' rest");
  EXPECT_EQ(option(reader, "!NAM!nam", 4, 5, ex), 0);
  EXPECT_EQ(text, "my");
  EXPECT_EQ(length, 2);
  EXPECT_EQ(line_text(), "          file' rest");

  load_line("!OUT \"abc\"");
  EXPECT_EQ(option(reader, "!OUT!out", 4, 5, ex), 0);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(length, 3);

  // At most 24 characters.
  load_line("!OUT 'abcdefghijklmnopqrstuvwxyz0123'");
  option(reader, "!OUT!out", 4, 5, ex);
  EXPECT_EQ(text, "abcdefghijklmnopqrstuvwx");
  EXPECT_EQ(length, 24);

  // A word after "!MAN" is a text; the result is the default.
  load_line("!MANAGE fred");
  EXPECT_EQ(option(reader, "!MAN!man", 4, 7, ex), 7);
  EXPECT_EQ(text, "fred");
  EXPECT_EQ(line_text(), "");

  // Without a text area a word after "!NOC" is left alone: the default,
  // and nothing beyond the form is blanked.
  load_line("!NOCHECK word");
  EXPECT_EQ(option(reader, "!NOC!noc", 4, 1), 1);
  EXPECT_EQ(line_text(), "    HECK word");
}

TEST_F(OptionTest, UnexpectedQuoteIsReported) {
  load_line("!X 'a'");
  EXPECT_EQ(option(reader, "!X!x", 2, 6), 6);
  const auto lines = report_lines();
  ASSERT_EQ(lines.size(), 1u);
  // From the qualifier to 12 characters past the quote (column 4): 1..16.
  EXPECT_EQ(lines[0], " Error parsing ...!X 'a'          ...: unexpected quote");
}

TEST_F(OptionTest, QuotedLevelLabelOfAFactor) {
  define_columns();
  OptionExtras ex;
  ex.factor = 1;
  ex.levels = tables();
  load_line("!LEV 'blue' !Z");
  EXPECT_EQ(option(reader, "!LEV!lev", 4, 0, ex), 3);
  EXPECT_EQ(line_text(), "            !Z");
}

TEST_F(OptionTest, TwoArguments) {
  define_columns();
  struct Case {
    const char* line;
    int32_t expected;
    int32_t second;
    const char* left;
  };
  const Case cases[] = {
      {"!TOL 3 4", 3, 4, ""},
      {"!TOL 3", 3, 0, ""},
      {"!TOL", 0, 0, ""},  // absent arguments are 0, not the default
      {"!TOL 3 !X", 3, 0, "       !X"},
      {"x !TOL -1, 6", -1, 6, "x"},
      {"!TOL site variety", 1, 2, ""},
      // A term that cannot be read: back at once, the arguments stay.
      {"!TOL 5 abc(", 5, 0, "     5 abc("},
  };
  for (const auto& c : cases) {
    load_line(c.line);
    int32_t second = -99;
    EXPECT_EQ(option2a(reader, "!TOL!tol", 4, 2, second), c.expected) << c.line;
    EXPECT_EQ(second, c.second) << c.line;
    EXPECT_EQ(line_text(), c.left) << c.line;
  }
  load_line("!KEN 1 2");
  int32_t second = -99;
  EXPECT_EQ(option2a(reader, "!TOL!tol", 4, 2, second), 0);
  EXPECT_EQ(line_text(), "!KEN 1 2");
}

TEST_F(OptionTest, RealArgumentsTable) {
  struct Case {
    const char* line;
    double expected;
    const char* left;
  };
  const Case cases[] = {
      {"!ARL 0.5", 0.5, ""},        {"!ARL", 0.75, ""},  // bare: the default
      {"!ARL 0", 0.75, ""},                              // zero leaves the default
      {"!ARL NA", 0.75, ""},                             // so does a missing code
      {"!ARL !X", 0.75, "     !X"}, {"!ARL 1.5D2", 150.0, ""}, {"!ARLX -2.5e-1 y", -0.25, "              y"},
      {"!KEN 3", 0.0, "!KEN 3"},  // absent: 0 whatever the default
  };
  for (const auto& c : cases) {
    load_line(c.line);
    EXPECT_DOUBLE_EQ(dpoptn(reader, "!ARL!arl", 4, 0.75), c.expected) << c.line;
    EXPECT_EQ(line_text(), c.left) << c.line;
  }
  EXPECT_TRUE(held_messages().empty());
}

TEST_F(OptionTest, RealArgumentThatCannotBeRead) {
  load_line("!ARL abc");
  EXPECT_DOUBLE_EQ(dpoptn(reader, "!ARL!arl", 4, 0.75), 0.75);
  ASSERT_EQ(held_messages().size(), 1u);
  EXPECT_EQ(held_messages()[0], "4:Unable to parse value at abc");
}

TEST_F(OptionTest, RealArgumentOnAContinuationLine) {
  load_line("!ARL ,");
  follow_with({"0.25 rest"});
  EXPECT_DOUBLE_EQ(dpoptn(reader, "!ARL!arl", 4, 0.75), 0.25);
  EXPECT_EQ(line_text(), "     rest");
}

struct NumberCase {
  const char* text;
  int32_t start;
  double value;  // kMissing for a missing value
  int32_t ivalue;
  int32_t position;
};

TEST_F(OptionTest, NumberReaderTable) {
  const NumberCase cases[] = {
      {"NA,3", 1, kMissing, 0, 4},  // on the 3
      {"na 4", 1, kMissing, 0, 4},   {"* 2", 1, kMissing, 0, 3},
      {". 2", 0, kMissing, 0, 3},  // position 0 counts as 1
      {"-0", 1, kMissing, 0, 3},     {"-0.0,", 1, kMissing, 0, 5},
      {"1.5D2", 1, 150.0, 150, 6},   {"2.5e-1", 1, 0.25, 0, 7},
      {"-3.7", 1, -3.7, -3, 5},      {"+12", 1, 12.0, 12, 4},
      {" 7", 0, 7.0, 7, 3},          {", 8", 1, 8.0, 8, 4},  // a comma at the position is stepped over
      {"12:15", 1, 12.0, 12, 2},                             // left on the last digit before ":"
      {"3*1.5", 1, 3.0, 3, 1},       {"3E", 1, 3.0, 3, 1},   // no exponent digits: the E is not read
      {",,5", 1, kMissing, 0, 2},                            // an empty field
      {"1,NA,3", 2, kMissing, 0, 5},                         // moves by 3, onto the comma
      {"1,*,3", 2, kMissing, 0, 4},  {"1,.,3", 2, kMissing, 0, 4},
      {"1,,3", 2, kMissing, 0, 3},   {"1,3", 2, 3.0, 3, 4},
      {"     ", 1, kMissing, 0, 1},  // blank rest
  };
  for (const auto& c : cases) {
    load_line(c.text);
    int32_t position = c.start;
    int32_t ivalue = -99;
    double value = -99.0;
    inintr(reader, alpha.jobline, position, ivalue, value, 4096);
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(ivalue, c.ivalue) << c.text;
    EXPECT_EQ(position, c.position) << c.text;
  }
  EXPECT_TRUE(held_messages().empty());
}

TEST_F(OptionTest, NumberReaderOnOtherTexts) {
  // A tab after the number becomes a blank.
  FixedText<20> text("5\t6");
  int32_t position = 1;
  int32_t ivalue = 0;
  double value = 0.0;
  inintr(reader, text, position, ivalue, value);
  EXPECT_EQ(value, 5.0);
  EXPECT_EQ(text.at(2), ' ');
  EXPECT_EQ(position, 2);
  // Only text_length characters are looked at.
  FixedText<20> cut("12345");
  position = 1;
  inintr(reader, cut, position, ivalue, value, 3);
  EXPECT_EQ(value, 123.0);
}

TEST_F(OptionTest, NumberThatCannotBeRead) {
  struct Case {
    const char* text;
    const char* message;
    int32_t position;
  };
  const Case cases[] = {
      {"abc", "4:Unable to parse value at abc", 1},  // left on the blanked a
      {"1e999", "4:Unable to parse value at 1e999", 1},
      {"- 4", "4:Unable to parse value at - 4", 2},
  };
  for (const auto& c : cases) {
    q7vxer.reset();
    load_line(c.text);
    int32_t position = 1;
    int32_t ivalue = -1;
    double value = 0.0;
    inintr(reader, alpha.jobline, position, ivalue, value, 4096);
    EXPECT_EQ(value, kMissing) << c.text;
    EXPECT_EQ(ivalue, 0) << c.text;
    EXPECT_EQ(position, c.position) << c.text;
    EXPECT_EQ(alpha.jobline.at(1), ' ') << c.text;  // the character is blanked
    ASSERT_EQ(held_messages().size(), 1u) << c.text;
    EXPECT_EQ(held_messages()[0], c.message);
  }
}

TEST_F(OptionTest, NumbersGoOnOnTheNextLine) {
  // Read one after another, across a line that ends in a comma.
  load_line("1, 2,");
  follow_with({"3 4"});
  std::vector<double> got;
  int32_t position = 0;
  for (int k = 0; k < 3; ++k) {
    int32_t ivalue = 0;
    double value = 0.0;
    inintr(reader, alpha.jobline, position, ivalue, value, 4096);
    got.push_back(value);
  }
  EXPECT_EQ(got, (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_EQ(line_text(), "3 4");
  EXPECT_EQ(position, 2);
}

TEST_F(OptionTest, NumbersEndOfInputOnAContinuation) {
  load_line("5 ,");
  follow_with({});
  int32_t position = 2;
  int32_t ivalue = 0;
  double value = 0.0;
  inintr(reader, alpha.jobline, position, ivalue, value, 4096);
  EXPECT_EQ(value, kMissing);
  EXPECT_EQ(position, 1);
  EXPECT_EQ(line_text(), "!STOP Unexpected End of File");
  EXPECT_EQ(held_messages(), (std::vector<std::string>{"4:Failed to read continuation line"}));
}

TEST_F(OptionTest, InitialValuesTable) {
  struct Case {
    std::vector<std::string> lines;
    int32_t count;
    std::vector<double> expected;
    bool reuse;        // the line after the values is left for the next read
    const char* left;  // jobline afterwards
  };
  const Case cases[] = {
      {{"3*0.1 0.5"}, 4, {0.1, 0.1, 0.1, 0.5}, false, ""},
      {{"1 2", "3 9"}, 3, {1, 2, 3}, false, ""},
      {{"1,.", "2E3"}, 3, {1, kMissing, 2000}, false, ""},
      {{"2*7", "*", "5"}, 4, {7, 7, 0, 0}, false, "*"},                  // "*" ends the values
      {{"1 2", "residual ar1"}, 4, {1, 2, 0, 0}, true, "residual ar1"},  // not a values line
      {{"1", "E3"}, 2, {1, 0}, true, "E3"},                              // exponent letter in column 1
      {{"1"}, 2, {1, 0}, true, "!STOP"},                                 // end of input
      {{"5*1"}, 3, {1, 1, 1}, false, ""},                                // repeat cut at the slots left
  };
  for (const auto& c : cases) {
    SetUp();
    load_line("");
    follow_with(c.lines);
    std::vector<double> values(static_cast<std::size_t>(c.count), -99.0);
    int32_t channel = channel::kJob;
    EXPECT_EQ(indpv(reader, values, c.count, channel), 0);
    EXPECT_EQ(values, c.expected) << c.lines[0];
    EXPECT_EQ(worklg.reuse_line, c.reuse) << c.lines[0];
    if (c.reuse) {
      EXPECT_EQ(line_text(), c.left) << c.lines[0];
    }
    TearDown();
  }
}

TEST_F(OptionTest, InitialValuesIgnoreQualifiers) {
  load_line("");
  follow_with({"1 2 !GU"});
  std::vector<double> values(2, -99.0);
  int32_t channel = channel::kJob;
  indpv(reader, values, 2, channel);
  EXPECT_EQ(values, (std::vector<double>{1, 2}));
  // 21 characters from the "!": "!GU" and 18 blanks.
  EXPECT_EQ(held_messages(), (std::vector<std::string>{
                                 "2:Structure qualifiers must appear on initial structure line.",
                                 "2:Ignoring: !GU" + std::string(18, ' ') + " ...",
                             }));
}

class BinaryRecords : public ReaderTest {
 protected:
  static constexpr int kUnit = 44;
  std::string path_ =
      (std::filesystem::temp_directory_path() / ("ostrel_aibnio_" + std::to_string(::getpid()))).string();
  void TearDown() override {
    if (fio::is_open(kUnit)) fio::close(kUnit);
    std::remove(path_.c_str());
    ReaderTest::TearDown();
  }
  void open_unit(fio::Status status) {
    fio::OpenSpec request;
    request.name = path_;
    request.status = status;
    request.form = fio::Form::Unformatted;
    ASSERT_EQ(fio::open(kUnit, request), 0);
  }
};

TEST_F(BinaryRecords, WritesRecordsOf2040AndReadsThemBack) {
  // (count, file size): records of 2040 integers plus 8 bytes of markers
  // each; 5000 = 2040 + 2040 + 920; 4080 = 2040 + 2040 + an empty record.
  const std::pair<int32_t, std::uintmax_t> cases[] = {{5000, 3 * 8 + 5000 * 4}, {4080, 3 * 8 + 4080 * 4}, {7, 8 + 28}};
  for (const auto& [count, size] : cases) {
    std::vector<int32_t> out(static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = i * 7 - 3;
    open_unit(fio::Status::Replace);
    EXPECT_EQ(aibnio(kUnit, out, count), 0);
    fio::close(kUnit);
    EXPECT_EQ(std::filesystem::file_size(path_), size) << count;

    open_unit(fio::Status::Old);
    std::vector<int32_t> in(static_cast<std::size_t>(count), 0);
    EXPECT_EQ(aibnio(-kUnit, in, count), 0);
    EXPECT_EQ(in, out);
    fio::close(kUnit);
  }
}

TEST_F(BinaryRecords, ShortFileFails) {
  std::vector<int32_t> out(4080, 1);
  open_unit(fio::Status::Replace);
  ASSERT_EQ(aibnio(kUnit, out, 4080), 0);
  fio::close(kUnit);
  open_unit(fio::Status::Old);
  std::vector<int32_t> in(5000, 0);
  EXPECT_EQ(aibnio(-kUnit, in, 5000), 1);  // the third record holds none of the 920
  // A count beyond the array is refused.
  EXPECT_EQ(aibnio(kUnit, out, 4081), 1);
}

TEST_F(OptionTest, HelpText) {
  constexpr int kUnit = 45;
  testing_support::ChannelCapture capture(kUnit);
  aihelp(kUnit);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 29u);
  EXPECT_EQ(lines[0], "  Usage    Ostrel   [-<options>] <basename> <arguments>");
  EXPECT_EQ(lines[4], "               Gg    Select graphics type [22=EPS]");
  EXPECT_EQ(lines[12], "");
  EXPECT_EQ(lines[13], "     P<basename2>     Invokes PIN file subprogram");
  EXPECT_EQ(lines[17], "               Refer to the manual for coding the <basename>.os file.");
  EXPECT_EQ(lines[28], "          <Order> <Source> <Model> <Initial Vals> for each");
}

}  // namespace
}  // namespace ostrel
