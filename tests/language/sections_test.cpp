// "!ASSIGN" strings, "$" substitutions and run sections ("!CYCLE", parts,
// "!FOR" loops, "!JOB" sections) read through the job-line reader over the
// runs of a job, played as the driver plays them.  Expected lines are
// worked out by hand from the rules stated beside each case.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/job_reader_fixture.h"
#include "language/gtline.h"
#include "language/substitute.h"
#include "support/channel_capture.h"
#include "support/run_tables.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;
using testing_support::JobReaderTest;
using Lines = std::vector<std::string>;
using RunsOfLines = std::vector<Lines>;

struct JobCase {
  const char* what;
  std::string job;
  RunsOfLines expected;  // the lines of each run
};

class SectionsTest : public JobReaderTest {
 protected:
  void check(const std::vector<JobCase>& cases) {
    for (const JobCase& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(lines_of(play(c.job)), c.expected);
    }
  }
};

class LineSubstitutions : public SectionsTest {};
class RunSections : public SectionsTest {};

TEST_F(LineSubstitutions, AssignedStringsAndOtherDollarForms) {
  alpha.argstring = "alpha beta";
  alpha.betatext = "0.75";
  facode.tp_table[2][1] = 1.5;     // "$TPb" and "$TP2" take entry 2
  facode.tp_table[3][1] = -0.125;  // "$tpc"
  const std::vector<JobCase> cases = {
      {"a longer name is found before its prefix; a redefinition takes over",
       "!ASSIGN AB one\n!ASSIGN ABC two\nv $ABC $AB\n!ASSIGN AB three\nw $AB $ABC\n",
       {{"v two one", "w three two"}}},
      {"three names sharing a prefix, defined shortest first",
       "!ASSIGN A 1\n!ASSIGN AB 2\n!ASSIGN ABC 3\nx $A $AB $ABC\n!ASSIGN AB 4\ny $AB $A\n",
       {{"x 1 2 3", "y 4 1"}}},
      {"a name is replaced wherever it stands, even inside a word",
       "!ASSIGN N 42\nfile$N.csv y$Nz\n",
       {{"file42.csv y42z"}}},
      {"an extended value spans lines up to !>",
       "!ASSIGN T !< first\n  second // third\n last !> dropped\nuse $T\n",
       {{"use first second third last"}}},
      {"an extended value closed on its own line", "!ASSIGN T !< a b !>\nuse $T\n", {{"use a b"}}},
      {"argument words; a missing word becomes 00", "x $1 $2 $3\n", {{"x alpha beta 00"}}},
      {"$0 is the first word too", "x $0\n", {{"x alpha"}}},
      {"beta text and TP values",
       "b $Beta $tau\nt $TPb $TP2 $tpc $TPz\n",
       {{"b 0.75 0.75", "t 1.5000 1.5000 -0.1250 -0.0"}}},
      {"the !ASSIGN line itself is substituted first", "!ASSIGN A x\n!ASSIGN B $A-y\nz $B\n", {{"z x-y"}}},
  };
  check(cases);
}

TEST_F(LineSubstitutions, AssignTableReportsAndLimits) {
  ChannelCapture report(channel::kReport);
  std::string job = "!ASSIGN LONGNAME12 v\nuse $LONGNAME\n";
  for (int i = 1; i <= 50; ++i) job += "!ASSIGN N" + std::to_string(100 + i) + " v\n";
  job += "!ASSIGN AB 1\n!ASSIGN N101 w\nz $N101\n";  // when full, a new name is refused, a redefinition is not
  const auto runs = play(job);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].lines, (Lines{"use v", "z w"}));
  EXPECT_EQ(reader_state.assign_count, 50);
  // N150 would be the 51st string (the long name took the first place).
  // The texts hold the first 20 characters of the line, blank-padded.
  EXPECT_EQ(held_messages(),
            (Lines{"Too many: Ignoring !ASSIGN N150 v      ...", "Too many: Ignoring !ASSIGN AB 1        ..."}));
  const Lines lines = report.lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], " Warning: !ASSIGN string names are restricted to 8 characters");
  EXPECT_EQ(lines[1], "          Use \"LONGNAME\" rather than \"LONGNAME12\"");
  EXPECT_EQ(lines[2], " !ASSIGN LONGNAME v");
}

TEST_F(LineSubstitutions, RedefinitionIsReported) {
  ChannelCapture report(channel::kReport);
  play("!ASSIGN AB x y\n!ASSIGN AB z\n");
  const std::string name8 = "AB" + std::string(6, ' ');  // names are shown in 8 characters
  EXPECT_EQ(report.lines(),
            (Lines{" !ASSIGN " + name8 + " x y", " !ASSIGN " + name8 + " z", " NB !ASSIGN AB redefined!"}));
}

// The pool holds 4992 characters: values that do not fit are refused with
// a clear error, while redefinitions reuse the room of the values they
// replace.
TEST_F(LineSubstitutions, AssignPoolLimits) {
  const std::string big(900, 'p');
  std::string job;
  for (int i = 1; i <= 20; ++i) job += "!ASSIGN R " + big + "\n";  // 20 x 900 > 4992, always one live value
  for (char c = 'A'; c <= 'F'; ++c) job += std::string("!ASSIGN ") + c + " " + big + "\n";  // the sixth over-fills
  job += "x $R\n";
  const auto runs = play(job);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].lines, Lines{"x " + big});
  // R + A..D = 5 x 900 = 4500 fit; E would make 5400.
  EXPECT_EQ(reader_state.assign_count, 5);
  EXPECT_EQ(held_messages(), (Lines{"!ASSIGN pool full: Ignoring !ASSIGN E pppppppppp...",
                                    "!ASSIGN pool full: Ignoring !ASSIGN F pppppppppp..."}));
}

// Two strings redefined in turn: without reusing the room of replaced
// values the pool would be full at the third round (6 x 900 > 4992).
TEST_F(LineSubstitutions, RedefinitionsReuseThePool) {
  std::string job;
  for (char round = '0'; round <= '9'; ++round) {
    job += "!ASSIGN A " + std::string(899, 'a') + round + "\n";
    job += "!ASSIGN B " + std::string(899, 'b') + round + "\n";
  }
  job += "x $A\ny $B\n";
  const auto runs = play(job);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].lines, (Lines{"x " + std::string(899, 'a') + "9", "y " + std::string(899, 'b') + "9"}));
  EXPECT_TRUE(held_messages().empty());
}

TEST_F(LineSubstitutions, UnmatchedNameWarnsWithoutCycle) {
  alpha.argstring = "one two";
  const auto runs = play("x $2 $Q\n");
  ASSERT_EQ(runs.size(), 1u);
  // "$Q": no string, no cycle: the Warning, then the argument form with the
  // code of "Q" (81) modulo 16 = 1, the first word.
  EXPECT_EQ(runs[0].lines, Lines{"x two one"});
  // Each text shows the six characters from the "$".
  EXPECT_EQ(held_messages(), (Lines{"No !ASSIGN string $2 $Q ... found", "No !ASSIGN string $Q    ... found"}));
}

// Cases that looped for ever or grew without bound; each is run in a child
// process with an alarm, so that a hang fails the test instead of stopping
// the suite, and then checked in the test itself.
template <class F>
void expect_finishes(F&& f) {
  EXPECT_EXIT(
      {
        alarm(20);
        f();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LineSubstitutions, DollarInsideAValueIsNotSubstitutedAgain) {
  alpha.argstring = "$1 a$Bb";
  expect_finishes([this] { play("x $1 $2\n"); });
  if (HasFailure()) return;
  const auto runs = play("x $1 $2\n");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].lines, Lines{"x $1 a$Bb"});
}

TEST_F(LineSubstitutions, LineThatWouldGrowTooLongKeepsItsLastDollar) {
  const std::string v(900, 'v');
  const std::string job = "!ASSIGN X " + v + "\n$X $X $X $X $X\n";
  expect_finishes([this, &job] { play(job); });
  if (HasFailure()) return;
  const auto runs = play(job);
  ASSERT_EQ(runs.size(), 1u);
  // Four values make 3603 characters (then " $X"); the fifth would make 4504 > 4095.
  EXPECT_EQ(runs[0].lines, Lines{v + " " + v + " " + v + " " + v + " $X"});
  EXPECT_EQ(held_messages(), Lines{"Line over 4095 characters after $ substitution"});
}

TEST_F(RunSections, CycleValuesMakeRuns) {
  alpha.optfirst20 = "!L";
  const auto runs = play("title $I\n!CYCLE 1 3:5 9 !H\nrun $I\n");
  std::vector<std::string> cycles;
  RunsOfLines lines;
  for (const auto& r : runs) {
    cycles.push_back(r.cycle);
    lines.push_back(r.lines);
  }
  EXPECT_EQ(cycles, (Lines{"1", "3", "4", "5", "9"}));
  // Before the !CYCLE line no cycle is in force: "$I" takes the argument form (none: 00).
  EXPECT_EQ(lines, (RunsOfLines{{"title 00", "run 1"},
                                {"title 00", "run 3"},
                                {"title 00", "run 4"},
                                {"title 00", "run 5"},
                                {"title 00", "run 9"}}));
  EXPECT_EQ(workin.run_total, 5);
  EXPECT_EQ(workin.keep_data, 1);                // "!H" without a number
  EXPECT_EQ(alpha.optfirst20.trimmed(), "!LJ");  // J written once, at the first run
}

TEST_F(RunSections, CycleForms) {
  const std::vector<JobCase> cases = {
      // Run 1 sets only $I and $J: "$K" and "$L" then take the argument form
      // (codes 75 and 76 modulo 16: words 11 and 12, missing: "00").
      {"values joined by ; give $I, $J, $K and $L",
       "!CYCLE a;b c;d;e;f\nv $I $J $K $L\n",
       {{"v a b 00 00"}, {"v c d e f"}}},
      {"the list continues after a comma at the end of the line",
       "!CYCLE 1,\n  2 ,\n 3 !J\nv $I\n",
       {{"v 1"}, {"v 2"}, {"v 3"}}},
      {"a lone value makes one run", "!CYCLE only\nv $I\n", {{"v only"}}},
      {"a range that runs backwards has no values", "!CYCLE 5:3 7\nv $I\n", {{"v 7"}}},
      {"a long value is kept whole", "!CYCLE abcdefghijklmnopq\nv $I\n", {{"v abcdefghijklmnopq"}}},
      // Ends at the 64-bit limits: the open range "a:" stops at the largest
      // integer instead of overflowing a + 10000, and a backwards range
      // between the extremes has no values (its width overflowed).
      {"an open range at the largest integer has one value",
       "!CYCLE 9223372036854775807:\nv $I\n",
       {{"v 9223372036854775807"}}},
      {"a backwards range between the extremes has no values",
       "!CYCLE 9223372036854775807:-9223372036854775808 7\nv $I\n",
       {{"v 7"}}},
  };
  check(cases);
}

TEST_F(RunSections, PartsSelectTheirLines) {
  const std::string parts = "!PART 1\np1\n!PART 2 4:6\np2456\n!PART 3\np3\n";
  const std::vector<JobCase> cases = {
      {"a cycle over the parts: a range holds its ends and the numbers between",
       "!CYCLE 1:6\n!DOPART $I\nall\n" + parts,
       {{"all", "p1"}, {"all", "p2456"}, {"all", "p3"}, {"all", "p2456"}, {"all", "p2456"}, {"all", "p2456"}}},
      {"a part qualifier on an ordinary line", "head !DOPART 3\n" + parts + "!PART 7\np7\n", {{"head", "p3"}}},
      {"without a selection the lines of the first part line are read", parts, {{"p1"}}},
      {"directive lines of a skipped part are dropped too",
       "!DOPART 2\n!PART 1\n!ASSIGN X 1\n!CYCLE 8 9\n!PART 2\nv $X\n",
       {{"v 00"}}},
  };
  check(cases);
}

TEST_F(RunSections, ForLoopsExpandTheirTemplate) {
  const std::vector<JobCase> cases = {
      {"a range", "!FOR 1:3 !DO v$S\nend\n", {{"v1", "v2", "v3", "end"}}},
      {"words, a range of words and a number", "!for a b:c 7 !do x $S $S\n", {{"x a a", "x b b", "x 7 7"}}},
      {"a list taken from an !ASSIGN string", "!ASSIGN L 2:4 9\n!FOR $L !DO y$S\n", {{"y2", "y3", "y4", "y9"}}},
      {"a range past 9 and one written with a leading zero",
       "!FOR 9:11 08:10 !DO $S\n",
       {{"9", "10", "11", "08", "9", "10"}}},
      {"generated lines go through the substitutions", "!ASSIGN N n\n!FOR 1 2 !DO a$S$N\n", {{"a1n", "a2n"}}},
      {"a !FOR line without !DO is an ordinary line", "!FOR 1 2\n", {{"!FOR 1 2"}}},
  };
  check(cases);
}

// A range whose end is below its start, or whose end is not a number, has
// no further values: the loop ends instead of counting for ever.
TEST_F(RunSections, ForRangesThatNeverReachTheirEndStop) {
  const std::string job = "!FOR 5:3 1:x 2:+3 !DO z$S\nend\n";
  expect_finishes([this, &job] { play(job); });
  if (HasFailure()) return;
  EXPECT_EQ(lines_of(play(job)), (RunsOfLines{{"z1", "z2", "z3", "end"}}));
}

TEST_F(RunSections, JobSectionsRunOneAfterAnother) {
  alpha.optfirst20 = "!E";
  const auto runs = play("first\n!JOB # the second section\nsecond\n!JOB 3 -LR name3 # a comment\nthird\n!JOB 4\n");
  // The fourth section holds no line: its run ends at the end of the file.
  EXPECT_EQ(lines_of(runs), (RunsOfLines{{"first"}, {"second"}, {"third"}, {}}));
  EXPECT_EQ(workin.job_number, 0);
}

TEST_F(RunSections, JobSectionNamesAndOptions) {
  struct NameCase {
    const char* line;
    const char* options;
    const char* name;
  };
  const NameCase cases[] = {
      {"!JOB 2 -LR name2 # comment", "LR", "name2"},
      {"!JOB 2", "!E", "job_2"},  // the job file's name without folder and extension, "_" and the number
      {"!JOB", "!E", "job_2"},    // no number: the job number looked for
      {"!JOB 2 other", "!E", "other"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.line);
    alpha.optfirst20 = "!E";
    alpha.jobfile = (dir_ / "job.os").string();
    alpha.jobline = c.line;
    workin.job_number = 1;
    EXPECT_TRUE(find_job_section(reader, channel::kJob));
    EXPECT_EQ(workin.job_number, 2);
    EXPECT_EQ(alpha.optstring.trimmed(), c.options);
    EXPECT_EQ(alpha.jobname.trimmed(), c.name);
  }
  // The search goes on in the file past sections of other numbers, and
  // stops at its end.
  const std::string path = write_file("more.os", "x\n!JOB 5\n!job 3 -A\n");
  ASSERT_TRUE(open_for_reading(channel::kJob, path));
  alpha.jobline = "!STOP";
  workin.job_number = 2;
  EXPECT_TRUE(find_job_section(reader, channel::kJob));
  EXPECT_EQ(alpha.optstring.trimmed(), "A");
  EXPECT_FALSE(find_job_section(reader, channel::kJob));
  EXPECT_EQ(workin.job_number, 4);
}

}  // namespace
}  // namespace ostrel
