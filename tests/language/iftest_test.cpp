// "!IF" lines: which statements get through, what the report says, and
// the timed "!CALC" form.
#include "language/iftest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language/calc_fixture.h"
#include "support/channel_capture.h"
#include "shared/blocks/q7vxer.h"
#include "shared/fio/channels.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;
using Lines = std::vector<std::string>;

class IfTest : public testing_support::CalcStateTest {
 protected:
  // Runs iftest on the line as the job-line reader hands it over (the "$"
  // values already substituted) and returns the report lines.
  Lines run(const std::string& line, int& result) {
    ChannelCapture report(7);
    load_line(line);
    result = iftest(jobline(), words_, calcarray_, debug_);
    return report.lines();
  }
};

const std::string kSkip = " Warning: Skipping line ";
const std::string kAdvice = "          Ensure !IF arguments are space separated.";

struct IfCase {
  const char* line;
  int result;
  const char* statement;  // jobline afterwards when the result is 0
  Lines report;
};

TEST_F(IfTest, ConditionsTable) {
  const std::string long_a = "/data/trials/2019/site_a/very_long_folder_name/x.csv";
  const std::string long_b = "/data/trials/2019/site_a/very_long_folder_name/y.csv";
  ASSERT_EQ(long_a.substr(0, 40), long_b.substr(0, 40));  // they differ only after 40 characters
  const std::string long_line = "!IF " + long_a + " == " + long_b + " yield ~ mu site";

  const std::vector<IfCase> cases = {
      // Equal words pass the statement on and say so.
      {"!IF 2 == 2 yield ~ mu variety", 0, "yield ~ mu variety", {"Using: yield ~ mu variety"}},
      // Different words drop the line silently.
      {"!IF 2 == 3 yield ~ mu variety", 1, "", {}},
      // Words are compared as texts: equal numbers written differently differ.
      {"!IF 1.5 == 1.50 yield ~ mu", 1, "", {}},
      // Case matters.
      {"!IF Site == site yield ~ mu", 1, "", {}},
      // Blanks around the words do not matter.
      {"!IF    3   ==   3     residual units  ", 0, "residual units", {"Using: residual units"}},
      // "!=" and "<>" pass the statement when the words differ, silently.
      {"!IF ar1 != id residual ar1(row)", 0, "residual ar1(row)", {}},
      {"!IF ar1 <> id !DOPART 2", 0, "!DOPART 2", {}},
      {"!IF id != id residual ar1(row)", 1, "", {}},
      {"!IF id <> id residual ar1(row)", 1, "", {}},
      // The test written as one word: nothing is left after three words.
      {"!IF 2==2 yield ~ mu", 1, "", {kSkip + "!IF 2==2 yield ~ mu", kAdvice}},
      // A test followed by nothing.
      {"!IF 2 == 2", 1, "", {kSkip + "!IF 2 == 2"}},
      {"!IF", 1, "", {kSkip + "!IF"}},
      // The test part ends at a qualifier; one word is no test.
      {"!IF 2 !DOPART 1", 1, "", {kSkip + "!IF 2 !DOPART 1"}},
      // Three words without a known operator.
      {"!IF a b c yield", 1, "", {kSkip + "!IF a b c yield"}},
      // The warning shows the first 40 characters of the line.
      {"!IF x = y the rest of this line is longer than forty characters",
       1,
       "",
       {kSkip + "!IF x = y the rest of this line is longe"}},
      // A qualifier right after the operator word ends the test early: the
      // third word is blank, so "==" compares "a" with nothing.
      {"!IF a == !DOPART 3", 1, "", {}},
  };
  for (const IfCase& c : cases) {
    SCOPED_TRACE(c.line);
    int result = -1;
    const Lines report = run(c.line, result);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(report, c.report);
    if (c.result == 0) {
      EXPECT_EQ(jobline_.trimmed(), c.statement);
      EXPECT_EQ(line_length_, static_cast<int32_t>(std::string(c.statement).size()) + 1);
    }
  }

  // Long values (file names substituted for "$" words) are compared whole,
  // not cut to the 40 characters that the test words keep.
  int result = -1;
  EXPECT_TRUE(run(long_line, result).empty());
  EXPECT_EQ(result, 1);
  EXPECT_EQ(words_[1].trimmed(), long_a.substr(0, 40));
  EXPECT_EQ(words_[3].trimmed(), long_b.substr(0, 40));
  run("!IF " + long_a + " == " + long_a + " yield ~ mu site", result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(jobline_.trimmed(), "yield ~ mu site");
}

TEST_F(IfTest, TokensHoldTheTestWords) {
  int result = -1;
  run("!IF $I == 2 residual units", result);
  EXPECT_EQ(words_[1].trimmed(), "$I");
  EXPECT_EQ(words_[2].trimmed(), "==");
  EXPECT_EQ(words_[3].trimmed(), "2");
}

TEST_F(IfTest, TimedCalcCompilesAndConsumesTheLine) {
  int result = -1;
  Lines report = run("!IF EVERY !CALC W1 = 1/(R1*R1+1)", result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(report,
            (Lines{"CALC reserved letters A-F, Gamma, Hat, LastVP, PresVP, Residual, Soln, ",
                   "         Variable, Weight. Use !DEBUG to check.", "Parsing: !IF EVERY !CALC W1 = 1/(R1*R1+1)"}));
  ASSERT_EQ(calcarray_.count, 3);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(calcarray_.record[k].when, calc_when::kEvery);
  EXPECT_EQ(words_[1].trimmed(), "EVERY");
  EXPECT_TRUE(jobline_.blank());

  // The reserved-letter reminder comes only with the first program; with
  // the debug switch each new record is echoed.
  debug_ = true;
  report = run("!IF ODD !CALC Y1 = MAX(R1, 0.5)", result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(report, (Lines{"Parsing: !IF ODD !CALC Y1 = MAX(R1, 0.5)", " !CALC ODD Y1 = MAX(R1,    0.5000)"}));
  ASSERT_EQ(calcarray_.count, 4);
  EXPECT_EQ(calcarray_.record[4].when, calc_when::kOdd);
}

TEST_F(IfTest, TimedCalcEchoShowsEveryRecord) {
  debug_ = true;
  int result = -1;
  const Lines report = run("!IF FIRST !CALC W1 = 1/(R1*R1+1); X = SQRT(H1)", result);
  EXPECT_EQ(result, 1);
  // Records as compiled: the product, the sum, the quotient into W1, then
  // the square root straight into X0.
  EXPECT_EQ(report, (Lines{"CALC reserved letters A-F, Gamma, Hat, LastVP, PresVP, Residual, Soln, ",
                           "         Variable, Weight. Use !DEBUG to check.",
                           "Parsing: !IF FIRST !CALC W1 = 1/(R1*R1+1); X = SQRT(H1)", " !CALC FIRST A0 = R1*R1",
                           " !CALC FIRST B0 = A0+    1.0000", " !CALC FIRST W1 =     1.0000/B0",
                           " !CALC FIRST X0 = SQRT(H1)"}));
}

TEST_F(IfTest, TimedCalcThatFailsIsStillConsumed) {
  int result = -1;
  const Lines report = run("!IF EVEN !CALC W1 = (R1*2", result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(calcarray_.count, 0);
  ASSERT_GE(report.size(), 4u);
  EXPECT_EQ(report[3], kSkip + "!CALC W1 = (R1*2");
  EXPECT_TRUE(jobline_.blank());
}

}  // namespace
}  // namespace ostrel
