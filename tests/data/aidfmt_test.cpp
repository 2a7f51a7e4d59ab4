// The "!FORMAT" layout reader: format texts to field layouts, its errors,
// and a record read through the layout.  Every expected layout is worked out
// by hand from the item rules (column = columns before the field).
#include "data/aidfmt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/dataline.h"
#include "data/labels.h"
#include "data/rddata.h"
#include "run/run_states.h"
#include "support/channel_capture.h"
#include "support/run_tables.h"

namespace ostrel {
namespace {

using Layout = std::vector<FixedField>;

int32_t parse(std::string& text, Layout& layout, int32_t fields) {
  return aidfmt({text.data(), text.size()}, layout, fields);
}

TEST(Aidfmt, FormatTextsGiveLayouts) {
  struct Case {
    const char* text;
    int32_t fields;
    Layout expected;  // {new lines, column, width, decimals, blank mode}
  };
  const std::vector<Case> cases = {
      // Columns 1-3, 4-6, then one skipped, 8-12 with two decimals.
      {"!FORMAT (2I3,1X,F5.2)", 3, {{0, 0, 3, 0, 0}, {0, 3, 3, 0, 0}, {0, 7, 5, 2, 0}}},
      // "/" and "n/" move to column 1 of a later line.
      {"!FORMAT (I2/I3)", 2, {{0, 0, 2, 0, 0}, {1, 0, 3, 0, 0}}},
      {"!FORMAT (I2,3X,2/A4)", 2, {{0, 0, 2, 0, 0}, {2, 0, 4, 0, 0}}},
      // Tn: the next field starts in column n+1, backwards too.
      {"!FORMAT (T10,I2,T3,I1)", 2, {{0, 10, 2, 0, 0}, {0, 3, 1, 0, 0}}},
      // Blank modes hold for the fields after them.
      {"!FORMAT (BN,I1,I1,BZ,I1,BM,I1)", 4, {{0, 0, 1, 0, 2}, {0, 1, 1, 0, 2}, {0, 2, 1, 0, 0}, {0, 3, 1, 0, 1}}},
      // A repeated group: I1 in column 1, then X and F3.1 twice (3-5, 7-9).
      {"!FORMAT (I1,2(X,F3.1),I2)", 4, {{0, 0, 1, 0, 0}, {0, 2, 3, 1, 0}, {0, 6, 3, 1, 0}, {0, 9, 2, 0, 0}}},
      // Fields beyond the description start it again on a new line.
      {"!FORMAT (I2,I3)", 5, {{0, 0, 2, 0, 0}, {0, 2, 3, 0, 0}, {1, 0, 2, 0, 0}, {0, 2, 3, 0, 0}, {1, 0, 2, 0, 0}}},
      // Lower case reads as upper case; two-digit decimals; X alone.
      {"!format (f12.10,x,3a2)", 4, {{0, 0, 12, 10, 0}, {0, 13, 2, 0, 0}, {0, 15, 2, 0, 0}, {0, 17, 2, 0, 0}}},
      // A field count reached before the description's end leaves the rest.
      {"!FORMAT (I1,I1,Q)", 2, {{0, 0, 1, 0, 0}, {0, 1, 1, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    Layout layout;
    ASSERT_EQ(parse(text, layout, c.fields), 0);
    EXPECT_EQ(layout, c.expected);
  }
}

TEST(Aidfmt, ParsedTextIsBlankedForTheQualifierReader) {
  std::string text = "!FORMAT (2I3,1X,F5.2) !CSV";
  Layout layout;
  ASSERT_EQ(parse(text, layout, 1), 0);
  // Blanked through the closing ")" although one field needs only "2I3".
  EXPECT_EQ(text, std::string(21, ' ') + " !CSV");
}

TEST(Aidfmt, PackedWords) {
  // 10 x 2 lines + blank mode 1; 10000 x 7 columns + 100 x 5 + 2.
  const FormatWords w = format_words({2, 7, 5, 2, 1});
  EXPECT_EQ(w.lines, 21);
  EXPECT_EQ(w.columns, 70502);
}

TEST(Aidfmt, TraceListsEachFieldOnTheLog) {
  testing_support::ChannelCapture log(channel::kLog);
  std::string text = "!FORMAT (D,I3,F5.2,D,I1)";
  Layout layout;
  ASSERT_EQ(parse(text, layout, 3), 0);
  // Characters 8-13 and 13-18 are the last six read at each field; the
  // words are 0 and 10000 x 0 + 100 x 3, then 0 and 10000 x 3 + 100 x 5 + 2.
  // The second "D" switches the trace off before the third field.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{" !FORMAT field   1  (D,I3         0       300",
                                                   " !FORMAT field   2 3,F5.2         0     30502"}));
}

TEST(Aidfmt, ErrorsNameTheCharacter) {
  struct Case {
    const char* text;
    int32_t fields;
    int32_t position;  // counted by hand: "(" of "!FORMAT (" is character 9
  };
  const std::vector<Case> cases = {
      {"!FORMAT I3", 1, 1},                // no "("
      {"!FORMAT (I1)", 501, 9},            // more than 500 fields
      {"!FORMAT (I3,Q2)", 2, 13},          // unknown item
      {"!FORMAT (I3, I2)", 2, 13},         // a blank
      {"!FORMAT (F5)", 1, 12},             // F without its point
      {"!FORMAT (F3.4)", 1, 13},           // decimals above the width
      {"!FORMAT (I0)", 1, 11},             // no width
      {"!FORMAT (I1,2(I1,(I1)))", 4, 18},  // a group inside a group
      {"!FORMAT (X)", 1, 11},              // a description without fields
      {"!FORMAT (T2049,I1)", 1, 14},       // a column beyond 2048
      {"!FORMAT (I3", 2, 12},              // the text ends
      {"!FORMAT (BQ,I1)", 1, 11},          // unknown blank mode
      {"!FORMAT (3,I1)", 1, 11},           // a count before ","
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testing_support::ChannelCapture report(channel::kReport);
    std::string text = c.text;
    Layout layout{{0, 0, 1, 0, 0}};
    ASSERT_EQ(parse(text, layout, c.fields), 1);
    EXPECT_TRUE(layout.empty());
    const std::string at = std::to_string(c.position);
    EXPECT_EQ(report.lines(), (std::vector<std::string>{" Error parsing !FORMAT qualifier at character" +
                                                            std::string(3 - at.size(), ' ') + at,
                                                        std::string(c.text)}));
  }
}

TEST(Aidfmt, DataLineQualifierFillsTheBlockAndTheReaderUsesIt) {
  dataline.reset();
  alpha.jobline = "data.txt !FORMAT (2I3,1X,F5.2) !CSV";
  workin.line_length = 4097;
  workin.read_field_count = 3;
  DataLineState options{
      alpha, dataline, facode, reord, smllcm, workch, workin, worklg, run_job_reader(test_run_state())};
  ASSERT_TRUE(read_format_qualifier(options).ok());
  EXPECT_EQ(dataline.format_layout, 3);
  ASSERT_EQ(dataline.format_fields.size(), 3u);
  EXPECT_EQ(std::string(alpha.jobline.trimmed()), "data.txt" + std::string(23, ' ') + "!CSV");

  // The record "  1 22 12345": columns 1-3 hold 1, 4-6 hold 22, 8-12 hold
  // 12345 which reads as 123.45 with the two implied decimals.
  facode.reset();
  reord.reset();
  LevelLabelTable table;
  RddataState state;
  state.layout = dataline.format_fields;
  bool given = false;
  DataLineReader reader = [&](std::string& line) {
    if (given) return false;
    line = "  1 22 12345";
    given = true;
    return true;
  };
  std::vector<double> record(3, -99.0);
  int32_t status = 0;
  EXPECT_EQ(rddata(options.reader, facode, reord, reader, record, 3, 1, table, state, status), 3);
  EXPECT_EQ(record, (std::vector<double>{1.0, 22.0, 123.45}));
  dataline.reset();
  workin.reset();
  alpha.reset();
}

}  // namespace
}  // namespace ostrel
