// The job-line reader: comments, tabs, "//" statements, over-long physical
// lines, include files, directives, the end of the input and the shell and
// DAROVADO lines.  Every expected line is worked out by hand from the
// reader's rules (stated beside each case).
#include "language/gtline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/job_reader_fixture.h"
#include "support/channel_capture.h"
#include "support/run_tables.h"
#include "support/fatal_stop.h"
#include "shared/fio/channels.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;
using testing_support::expect_fatal_stop;
using testing_support::JobReaderTest;
using Lines = std::vector<std::string>;

struct LineCase {
  const char* what;
  std::string job;
  Lines expected;  // the lines of the job's one run
};

class JobLineReader : public JobReaderTest {
 protected:
  template <std::size_t N>
  void check(const LineCase (&cases)[N]) {
    for (const LineCase& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(lines_of(play(c.job)), std::vector<Lines>{c.expected});
    }
  }
};

TEST_F(JobLineReader, PhysicalLinesBecomeLogicalLines) {
  const LineCase cases[] = {
      {"leading blanks go, blank lines and comment lines are skipped",
       "Title\n   indented\n\n   \n# a comment\n  # an indented comment\nend\n",
       {"Title", "indented", "end"}},
      {"a # starts a comment, but not between quotes of the same kind",
       "x y # note\na \"#b\" c\n'q#' d\nx \"y # z\nn'o\"#\n",
       // "x \"y # z": the double quote has no partner after the "#", so it is a comment.
       // "n'o\"#": a double quote stands before the "#" and none after it.
       {"x y", "a \"#b\" c", "'q#' d", "x \"y", "n'o\""}},
      {"tabs become blanks and the first carriage return a blank",
       "\tTabbed\tline\nabc\rdef\n",
       {"Tabbed line", "abc def"}},
      {"the statement after // comes with the next call",
       "first // second // third\nlast\n",
       {"first", "second", "third", "last"}},
      {"qualifier letters after ! are upper-cased, the rest stays",
       "data.csv !skip 1 !maxit 3 name\n",
       {"data.csv !SKIP 1 !MAXIT 3 name"}},
      {"a !DOPART qualifier is taken off its line; a line left blank is dropped",
       "x !dopart 3\n!DOPART 4\nz\n",
       {"x", "z"}},
      {"a \"! \" comment line is consumed; !TRACE lines too",
       "! note for the report\n!TRACE ON\nkept\n!TRACE OFF\n",
       {"kept"}},
      {"!STOP ends the input; nothing after it is read", "a\n!STOP now\nb\n", {"a"}},
      {"a line beginning !EN ends the input", "a\n!END\nb\n", {"a"}},
      {"the end of the file ends the input", "only\n", {"only"}},
      {"a !CALL line without a command goes on as an ordinary line", "!CALL\n", {"!CALL"}},
      {"a !CALC line is compiled and consumed", "!CALC X0 = 1\nnext\n", {"next"}},
  };
  check(cases);
}

TEST_F(JobLineReader, EndOfInputStaysTheEnd) {
  int32_t ch = start_reading("a\n!STOP\nb\n");
  EXPECT_EQ(read_run(ch), Lines{"a"});
  EXPECT_TRUE(worklg.end_of_input);
  // Every later call returns 1 with "!STOP " and reads nothing more.
  for (int i = 0; i < 2; ++i) {
    alpha.jobline = "something else";
    EXPECT_EQ(gtline(reader, ch), 1);
    EXPECT_EQ(alpha.jobline.trimmed(), "!STOP");
  }
  // At the physical end of the file the part selection is dropped too.
  gtline_reset_run(reader);
  worklg.end_of_input = false;
  workin.read_part = 2;
  workin.current_part = 2;
  EXPECT_EQ(read_run(ch), Lines{"b"});
  EXPECT_EQ(workin.read_part, 0);
}

TEST_F(JobLineReader, ReuseFlagReturnsTheSameLine) {
  int32_t ch = start_reading("one\ntwo\n");
  ASSERT_EQ(gtline(reader, ch), 0);
  worklg.reuse_line = true;
  ASSERT_EQ(gtline(reader, ch), 0);
  EXPECT_EQ(alpha.jobline.trimmed(), "one");
  EXPECT_FALSE(worklg.reuse_line);
  ASSERT_EQ(gtline(reader, ch), 0);
  EXPECT_EQ(alpha.jobline.trimmed(), "two");
}

// Over-long physical records arrive in pieces of at most 1000 characters,
// cut at a separator in the second half of the piece; the whole tail after
// the cut leads the next piece.
TEST_F(JobLineReader, OverLongRecordsAreCutAtSeparators) {
  const std::string a(600, 'A'), b(700, 'B'), c(300, 'C'), q(300, 'q');
  // Piece 1: A*600, blank, B*399 -> cut at the blank (601), carry B*399.
  // Piece 2: B*399 + 601 new characters (B*301, blank, C*299) -> cut at 701.
  // Piece 3: C*299 + the last C.
  const std::string words = a + " " + b + " " + c;
  // The last quote of the first piece (position 552) follows a blank, so
  // it opens a quoted text: the cut is made before it, not at the blank
  // inside the quotes (position 853) that a plain search would take.
  const std::string quoted = std::string(550, 'A') + " \"" + q + " " + q + "\" tail";
  // A "#" in the second piece (position 502) makes the rest of the whole
  // record a comment; the next record is read normally.
  const std::string commented = a + " " + std::string(500, 'B') + " #" + std::string(1500, 'C') + " x";
  // A piece that already ends with a separator is not cut.
  const std::string ending = std::string(999, 'D') + " " + "E";
  const LineCase cases[] = {
      {"words", words + "\n", {a, b, c}},
      {"quotes", quoted + "\n", {std::string(550, 'A'), "\"" + q + " " + q + "\" tail"}},
      {"comment", commented + "\nnext\n", {a, std::string(500, 'B'), "next"}},
      {"separator at the end", ending + "\n", {std::string(999, 'D'), "E"}},
  };
  check(cases);
}

// A comma-separated record of 2500 characters: every piece is cut just
// after a comma, and no value is lost or split.
TEST_F(JobLineReader, LongCommaSeparatedRecordKeepsEveryValue) {
  std::string record;
  for (int i = 0; i < 400; ++i) record += "v" + std::to_string(1000 + i) + "x,";  // 7 characters each
  record.resize(2500 - 1);
  record += "9";
  const auto runs = play(record + "\n");
  ASSERT_EQ(runs.size(), 1u);
  const Lines& pieces = runs[0].lines;
  EXPECT_EQ(pieces.size(), 3u);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_LE(pieces[i].size(), 1000u);
    EXPECT_GE(pieces[i].size() + (i + 1 == pieces.size() ? 500 : 0), 500u) << "cut in the second half";
    if (i + 1 < pieces.size()) {
      EXPECT_EQ(pieces[i].back(), ',') << "each piece but the last ends at a comma";
    }
  }
  // Re-joined, the pieces give the record back.
  std::string all;
  for (const std::string& piece : runs[0].lines) all += piece;
  EXPECT_EQ(all, record);
}

// A long line followed by a short one: nothing of the long line's text
// beyond the short one survives in the line buffer.
TEST_F(JobLineReader, ShortLineAfterLongLineIsClean) {
  int32_t ch = start_reading(std::string(900, 'L') + "\nshort\n");
  ASSERT_EQ(gtline(reader, ch), 0);
  alpha.jobline.set(1500, 1510, "leftover!!!");  // as a reader might leave text there
  ASSERT_EQ(gtline(reader, ch), 0);
  EXPECT_EQ(alpha.jobline.trimmed(), "short");
  EXPECT_EQ(workin.line_length, 6);
}

TEST_F(JobLineReader, DataChannelLines) {
  const std::string made = (dir_ / "made").string();
  int32_t ch = start_reading("1\t2\t3\n  4 # five\n!CALL touch " + made + "\nVPR,1\n", channel::kData, "data.csv");
  ASSERT_EQ(gtline(reader, ch), 0);
  EXPECT_EQ(alpha.jobline.trimmed(), "1,2,3");  // tabs become commas on data channels
  ASSERT_EQ(gtline(reader, ch), 0);
  EXPECT_EQ(alpha.jobline.trimmed(), "  4");  // leading blanks stay; "#" whites out the rest
  EXPECT_EQ(held_messages(), (Lines{"# is honoured as a special white-out character in data file",
                                    "Use !SPECIALCHAR to treat # as normal character in data file"}));
  // A data file never runs a shell command nor starts a DAROVADO section.
  ASSERT_EQ(gtline(reader, ch), 0);
  EXPECT_EQ(alpha.jobline.trimmed(), "!CALL touch " + made);
  EXPECT_FALSE(std::filesystem::exists(made));
  ASSERT_EQ(gtline(reader, ch), 0);
  EXPECT_EQ(alpha.jobline.trimmed(), "VPR,1");
  EXPECT_EQ(gtline(reader, ch), 1);
}

// The line length after each cleaning step: the position after the last
// character that is not a blank, worked out by hand for each line.
TEST_F(JobLineReader, LineLengthFollowsTheCleanedLine) {
  struct LengthCase {
    const char* what;
    int32_t unit;
    std::string file;
    std::vector<std::pair<std::string, int32_t>> lines;  // text and line length
  };
  const std::string a(600, 'A'), b(700, 'B');
  const LengthCase cases[] = {
      {"a trailing tab becomes a blank", channel::kJob, "x\t\n", {{"x", 2}}},
      {"leading blanks go, trailing blanks and tabs stay out", channel::kJob, "   abc  \t  \n", {{"abc", 4}}},
      {"a comment leaves blanks before it", channel::kJob, "a b   # note\n", {{"a b", 4}}},
      {"both statements around // lose their blanks", channel::kJob, "a   //  b  \n", {{"a", 2}, {"b", 2}}},
      {"a carriage return at the end of the text", channel::kJob, "ab\r \n", {{"ab", 3}}},
      {"the pieces of an over-long record", channel::kJob, a + " " + b + "\n", {{a, 601}, {b, 701}}},
      {"tabs of a data line become commas", channel::kData, "1\t2\t\n", {{"1,2,", 5}}},
      {"a data line keeps its leading blanks", channel::kData, "  4 5  # c\n", {{"  4 5", 6}}},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.what);
    gtline_reset_job(reader);
    int32_t ch = start_reading(c.file, c.unit, c.unit == channel::kData ? "data.dat" : "job.os");
    for (const auto& [text, length] : c.lines) {
      ASSERT_EQ(gtline(reader, ch), 0);
      EXPECT_EQ(alpha.jobline.trimmed(), text);
      EXPECT_EQ(workin.line_length, length);
    }
    fio::close(c.unit);
  }
}

TEST_F(JobLineReader, LeftoverQualifierIsReported) {
  ChannelCapture report(channel::kReport);
  int32_t ch = start_reading("x !FOO 1\n!STOP !BAR\n");
  ASSERT_EQ(gtline(reader, ch), 0);  // the caller leaves "!FOO 1" on the line
  EXPECT_EQ(gtline(reader, ch), 1);  // reaches "!STOP"
  EXPECT_EQ(gtline(reader, ch), 1);  // a leftover on the "!STOP" line draws no warning
  // A leftover on a line that ended the input ends it again at once.
  alpha.jobline = "!JOB 2 !X";
  workin.line_length = 10;
  worklg.end_of_input = false;
  EXPECT_EQ(gtline(reader, ch), 1);
  EXPECT_EQ(alpha.jobline.trimmed(), "!JOB 2 !X");
  // "!" at 3; excerpt: "x !FOO 1  " + " ... " + "!FOO 1    "; line length 9.
  EXPECT_EQ(report.lines(),
            Lines{" Warning: Unrecognised qualifier at character     3 x !FOO 1   ... !FOO 1           9"});
}

TEST_F(JobLineReader, IncludeFiles) {
  write_file("inc.os", "i1\ni2\ni3\n");
  // The outer file names the inner one in full: relative names are taken
  // from the working folder.
  write_file("outer.os", "x\n!include " + (dir_ / "inner.os").string() + "\ny\n");
  write_file("inner.os", "z\n");
  const std::string inc = (dir_ / "inc.os").string();
  const std::string outer = (dir_ / "outer.os").string();
  const std::string sub = (dir_ / "sub").string();
  std::filesystem::create_directory(sub);
  std::ofstream(sub + "/infolder.os") << "f1\n";
  alpha.data_folder = sub + "/";
  const LineCase cases[] = {
      {"!S 1 skips the first line; reading goes on after the include line",
       "a\n!INCLUDE " + inc + " !SKIP 1\nb\n",
       {"a", "i2", "i3", "b"}},
      // The outer file's "!include" has its letters upper-cased before the test.
      {"an include inside an include file replaces it", "a\nINCLUDE \"" + outer + "\"\nb\n", {"a", "x", "z", "b"}},
      {"a name found in the data folder", "a\ninclude infolder.os\nb\n", {"a", "f1", "b"}},
      {"a file that cannot be opened: the line goes on",
       "a\n!INCLUDE nofile.os\nb\n",
       {"a", "!INCLUDE nofile.os", "b"}},
      {"skipping past the end counts as not opened", "a\nINCLUDE " + inc + " !S 5\nb\n", {"a", "INCLUDE " + inc, "b"}},
  };
  ChannelCapture report(channel::kReport);
  check(cases);
  const Lines lines = report.lines();
  ASSERT_FALSE(lines.empty());
  // The text shown starts with the character before the name (the blank).
  EXPECT_EQ(lines[0], " At Input line        2   Include  " + inc + " !SKIP 1");
  EXPECT_NE(std::find(lines.begin(), lines.end(), " * ERROR * Failed to open !INCLUDE file nofile.os"), lines.end());
}

TEST_F(JobLineReader, IfLinesPassOrDropTheirStatement) {
  const auto runs = play("!IF 2 == 2 yes\n!IF 2 == 3 no\n!IF a != b differ\n!IF a <> a same\nend\n");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].lines, (Lines{"yes", "differ", "end"}));
}

TEST_F(JobLineReader, CallLineRunsTheUsersCommand) {
  ChannelCapture report(channel::kReport);
  const std::string made = (dir_ / "made").string();
  const auto runs = play("!CALL touch " + made + "\n!CALL exit 3\nend\n");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].lines, Lines{"end"});
  EXPECT_TRUE(std::filesystem::exists(made));
  // A command that fails is noted, not ignored.
  EXPECT_EQ(held_messages(), Lines{"!CALL ended with status 3: exit 3"});
  EXPECT_EQ(report.lines(), (Lines{" System call: touch " + made, " System call: exit 3"}));
}

TEST_F(JobLineReader, DarovadoSectionIsCopiedToThePinFile) {
  ChannelCapture report(channel::kReport);
  const std::string pin = (dir_ / "funcs").string();
  const auto runs = play("a\n!VPREDICT " + pin + " !DEFINE\nF x 1+2\n  H y 3 4 !x\nF z 5\n\nb\n");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].lines, (Lines{"a", "b"}));
  EXPECT_EQ(alpha.pinfile.trimmed(), pin + ".pin");
  std::ifstream in(pin + ".pin");
  Lines copied;
  for (std::string l; std::getline(in, l);) copied.push_back(l);
  EXPECT_EQ(copied, (Lines{"F x 1+2", "  H y 3 4 !x", "F z 5"}));
  EXPECT_EQ(report.lines(), Lines{"Warning: Unexpected DAROVADO qualifier likely to be ignored:   H y 3 4 !x"});

  // Without a qualifier the named file must exist.
  const auto missing = play("!PIN " + (dir_ / "none.pin").string() + "\nc\n");
  EXPECT_EQ(lines_of(missing), std::vector<Lines>{Lines{"c"}});
  EXPECT_TRUE(alpha.pinfile.blank());
  play("!PIN " + pin + "\nc\n");
  EXPECT_EQ(alpha.pinfile.trimmed(), pin + ".pin");
}

// "!?" shows the field names on the screen and takes the rest of the line
// from the keyboard (standard input, unit 5).
TEST_F(JobLineReader, QuestionMarkAsksForTheRestOfTheLine) {
  facode.columns.set_count(6);
  const char* names[] = {"", "alpha", "b", "c", "d", "e", "a_long_field_name"};
  for (int i = 1; i <= 6; ++i) facode.columns.set_name(i, names[i]);
  ASSERT_TRUE(open_for_reading(5, write_file("keyboard", "1 2 !X 3\n")));
  ChannelCapture screen(channel::kScreen);
  int32_t ch = start_reading("y ~ mu !? ask\n");
  ASSERT_EQ(gtline(reader, ch), 0);
  fio::close(5);
  EXPECT_EQ(alpha.jobline.trimmed(), "y ~ mu 1 2 !X 3");
  EXPECT_EQ(workin.line_length, 16);
  // Five names of 14 characters to a line after two blanks; then the 31
  // characters from the "!?".
  const auto pad = [](std::string s) { return s + std::string(14 - s.size(), ' '); };
  EXPECT_EQ(screen.lines(), (Lines{"  " + pad("alpha") + pad("b") + pad("c") + pad("d") + pad("e"), "  a_long_field_n",
                                   "!? ask" + std::string(25, ' ')}));
  facode.columns.set_count(0);
}

TEST_F(JobLineReader, UpcaseTurnsOnlyQualifierLettersUp) {
  std::string text = "!abc d!eF1g !x-y e";
  upcase(text.data(), static_cast<int>(text.size()));
  EXPECT_EQ(text, "!ABC d!EF1g !X-y e");
  std::string limited = "ab !cd";
  upcase(limited.data(), 4);  // only the first four characters are looked at
  EXPECT_EQ(limited, "ab !cd");
}

// Include files that name themselves, or each other, or the job file,
// would be read in turn without end (the report growing all the while):
// the reader ends the job's input at the include line that names a file
// being read already (the job file, or an include file on the way to the
// line), with the failure text that the run ends with.
TEST_F(JobLineReader, IncludeFilesThatIncludeEachOtherEndTheInput) {
  const std::string a = (dir_ / "a.os").string();
  const std::string b = (dir_ / "b.os").string();
  const std::string self = (dir_ / "self.os").string();
  const std::string job = (dir_ / "job.os").string();
  write_file("a.os", "! a comment\nINCLUDE " + b + "\n");
  write_file("b.os", "INCLUDE " + a + "\n");
  write_file("self.os", "INCLUDE " + self + "\n");
  struct Case {
    std::string first;  // the include line of the job names it
    std::string named;  // the include line met again
  };
  for (const Case& c : {Case{a, a}, Case{self, self}, Case{job, job}}) {
    SCOPED_TRACE(c.first);
    gtline_reset_job(reader);
    const std::string path = write_file("job.os", "x\nINCLUDE " + c.first + "\ny\n");
    open_for_reading(channel::kJob, path);
    int32_t ch = channel::kJob;
    ASSERT_EQ(gtline(reader, ch), 0);
    EXPECT_EQ(alpha.jobline.trimmed(), "x");
    EXPECT_EQ(gtline(reader, ch), 1);
    EXPECT_EQ(alpha.jobline.trimmed(), "!STOP");
    EXPECT_EQ(reader.state.input_failure, "!INCLUDE " + c.named + " includes itself");
    EXPECT_EQ(ch, channel::kJob);
    EXPECT_FALSE(fio::is_open(channel::kInclude));
    EXPECT_EQ(gtline(reader, ch), 1);  // the end stays the end
    fio::close(channel::kJob);
    worklg.end_of_input = false;
  }
}

// A reader that keeps its own copy of the job channel (25) while an include
// file is open gets the include file's lines: they stand in for the job
// file's wherever the include line stands.
TEST_F(JobLineReader, ReadersOfTheJobChannelReadTheOpenIncludeFile) {
  write_file("inc.os", "second\nthird\n");
  const std::string path = write_file("job.os", "first\nINCLUDE " + (dir_ / "inc.os").string() + "\nfourth\n");
  open_for_reading(channel::kJob, path);
  int32_t ch = channel::kJob;
  ASSERT_EQ(gtline(reader, ch), 0);
  EXPECT_EQ(alpha.jobline.trimmed(), "first");
  ASSERT_EQ(gtline(reader, ch), 0);
  EXPECT_EQ(alpha.jobline.trimmed(), "second");
  EXPECT_EQ(ch, channel::kInclude);
  int32_t own_copy = channel::kJob;
  ASSERT_EQ(gtline(reader, own_copy), 0);
  EXPECT_EQ(alpha.jobline.trimmed(), "third");
  ASSERT_EQ(gtline(reader, ch), 0);
  EXPECT_EQ(alpha.jobline.trimmed(), "fourth");
  EXPECT_EQ(ch, channel::kJob);
}

TEST_F(JobLineReader, OverLongSecondStatementStopsTheProgram) {
  const std::string job = "first // " + std::string(199, 'x') + "\n";
  const std::string path = write_file("job.os", job);
  expect_fatal_stop([&] {
    open_for_reading(channel::kJob, path);
    int32_t ch = channel::kJob;
    gtline(reader, ch);
  });
}

}  // namespace
}  // namespace ostrel
