// The fixed-effect solution table, the random-term lines and the small
// sections of the report.
#include "report/term_sections.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/block_start.h"
#include "support/channel_capture.h"
#include "support/report_fixture.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;
using testing_support::ReportModel;

constexpr int kChannel = 7;

class TermSectionTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::start_first_run(); }
};

TEST_F(TermSectionTest, FixedSolutionTableOfTheDenseFixture) {
  ReportModel m;
  const std::vector<double> v = m.dense_block();
  const std::vector<std::string> levels{"", "ctl", "trt"};
  const ReportTerm terms[] = {
      {.number = 1,
       .name = "A",
       .size = 2,
       .first_effect = 1,
       .numdf = 2,
       .level_kind = LevelKind::Text,
       .level_texts = levels},
      {.number = 2, .name = "x", .size = 1, .first_effect = 3, .numdf = 1},
      {.number = 3, .name = "u", .size = 3, .first_effect = 4, .numdf = 3},
  };
  SolutionSectionArgs args{terms, m.solutions, m.inverse_diagonal, v, 4, ReportModel::kSigma2, 0, kChannel};
  ChannelCapture report(kChannel);
  EXPECT_EQ(write_fixed_solutions(args), 0);
  write_random_terms(args);
  // numpy (/usr/bin/python3 tests/report/dense_reference.py): solutions
  // 3.41618, 4.42442, 0.880319; SE 1.44507, 1.64396, 0.449586; t 2.36,
  // 2.69, 1.96; T-prev of trt (b2 - b1)/sqrt((v22 + v33 - 2 v32) s) = 0.96.
  // Written by hand: (1X,A20) or (I21), 2G15.6, F10.2 [,F10.2].
  const std::vector<std::string> expected{
      "",
      "                     Solution       Standard Error    T-value     T-prev",
      "   1 A                             ",
      " ctl                     3.41618        1.44507          2.36",
      " trt                     4.42442        1.64396          2.69      0.96",
      "   2 x                             ",
      "                    1   0.880319       0.449586          1.96",
      "   3 u                                     3 effects fitted",
  };
  EXPECT_EQ(report.lines(), expected);
}

TEST_F(TermSectionTest, TablePrintRuleByDenseRowsAndBriefLevel) {
  struct Case {
    int64_t dense_rows;
    int32_t brief;
    bool heading;
  };
  // q = (brief + 1) * (D / 11): a table only when q < 1.
  const Case cases[] = {{10, 0, true}, {11, 0, false}, {11, -1, true}, {4, 1, false}};
  std::vector<double> v(1 + 66, 0.0);
  std::vector<double> b(12, 0.0);
  const ReportTerm terms[] = {{.number = 1, .name = "f", .size = 1, .first_effect = 1, .numdf = 1}};
  for (const Case& c : cases) {
    SolutionSectionArgs args{terms, b, b, v, c.dense_rows, 1.0, c.brief, kChannel};
    ChannelCapture report(kChannel);
    write_fixed_solutions(args);
    const auto lines = report.lines();
    EXPECT_EQ(!lines.empty(), c.heading) << c.dense_rows << " " << c.brief;
  }
}

TEST_F(TermSectionTest, SingularLevelsAndTooLargeStandardErrors) {
  // D = 4: effects 1 (singular, v22 = 0), 2 and 3 of one term.
  std::vector<double> v(1 + 10, 0.0);
  v[1] = 1.0;
  v[6] = 2000.0;  // v33
  v[9] = 4.0;     // v43
  v[10] = 9.0;    // v44
  const std::vector<double> b{0.0, 0.0, 0.01, 3.0};
  const ReportTerm terms[] = {{.number = 1, .name = "f", .size = 3, .first_effect = 1, .numdf = 2}};
  SolutionSectionArgs args{terms, b, b, v, 4, 1.0, 0, kChannel};
  ChannelCapture report(kChannel);
  EXPECT_EQ(write_fixed_solutions(args), 1);  // effect 2: v33 > 1000 and |t| < 0.001
  const auto lines = report.lines();
  ASSERT_EQ(lines.size(), 5u);
  // Effect 2 follows a singular one: no T-prev.  Effect 3: by hand
  // (3 - 0.01) / sqrt(2000 + 9 - 8) = 0.0668 -> 0.07.
  EXPECT_EQ(lines[3], "                    2   0.100000E-01    44.7214          0.00");
  EXPECT_EQ(lines[4], "                    3    3.00000        3.00000          1.00      0.07");
}

TEST_F(TermSectionTest, RandomTermLines) {
  const std::vector<double> b{0.0, 1.0, 0.0, 0.0, 0.0, 2.0};
  const std::vector<double> se{0.0, 0.5, 0.5, 0.0, 0.5, 0.5};
  const ReportTerm terms[] = {
      {.number = 4, .name = "g", .size = 2, .first_effect = 1, .numdf = 2},
      {.number = 5, .name = "h", .size = 2, .first_effect = 3, .numdf = 1},
      {.number = 6, .name = "k", .size = 1, .first_effect = 5, .numdf = 1},
  };
  SolutionSectionArgs args{terms, b, se, {}, 1, 1.0, 0, kChannel};
  ChannelCapture report(kChannel);
  write_random_terms(args);
  const std::vector<std::string> expected{
      "   4 g                                     2 effects fitted (       1 are zero)",
      "   5 h                                     1 effects fitted (+       1 singular)",
      "   6 k                                     1 effects fitted",
  };
  EXPECT_EQ(report.lines(), expected);
}

TEST_F(TermSectionTest, WarningsNoticesAndBeta) {
  ChannelCapture report(kChannel);
  write_large_se_warning(10, kChannel, kChannel);  // 10 is not enough
  write_large_se_warning(11, kChannel, 99);        // screen channel not open: report only
  write_outlier_notices(2, 1, kChannel);
  const std::vector<ReportTerm> terms{{.number = 3, .size = 2, .first_effect = 1},
                                      {.number = 8, .size = 1, .first_effect = 3}};
  const std::vector<double> b{0.0, 1.0, 2.0, 123.4567, 0.0};
  FixedText<16> beta("old");
  int64_t setting = -9;
  set_beta(setting, "z", terms, b, 5, beta, kChannel);
  EXPECT_EQ(setting, -9);
  setting = -8;
  set_beta(setting, "x", terms, b, 5, beta, kChannel);
  EXPECT_EQ(setting, 3);
  EXPECT_EQ(beta.trimmed(), "     123.457");
  setting = 2;
  set_beta(setting, "x", terms, b, 5, beta, kChannel);
  EXPECT_EQ(beta.trimmed(), "   2.0000000");
  const std::vector<std::string> expected{
      "",
      " Warning: Standard Errors of fixed effects appear too large.  It is",
      "          possible that Ostrel has failed to detect a singularity.",
      "          Use the !TOLERANCE qualifier to modify this.",
      " The Alternative Outlier Method identified 2 possibly oversize ",
      "          random effects which are listed in the .res file.",
      " The Alternative Outlier Method identified 1 possible outliers",
      "          which are listed in the .res file.",
      "Notice: z is not in model; $Beta coefficient not reset. old             ",
  };
  EXPECT_EQ(report.lines(), expected);
}

TEST_F(TermSectionTest, StrendLayoutsAndPlot) {
  ChannelCapture report(kChannel);
  strend(std::vector<double>{0.0, 1e-5, -2e-5}, kChannel, 0);
  strend(std::vector<double>{0.0, 123456.0, 1.0}, kChannel, 0);
  // A rising line 0..15: w = 1 + 0.001, rows step by 2w from t = 15 - w/2.
  std::vector<double> x{0.0};
  for (int i = 0; i <= 15; ++i) x.push_back(i);
  strend(x, kChannel, 1);
  const auto lines = report.lines();
  ASSERT_EQ(lines.size(), 2u + 8u);
  EXPECT_EQ(lines[0], "  0.10E-04 -0.20E-04");
  EXPECT_EQ(lines[1], "   123456.        1.");
  // Each row marks the values in (t, t + w] with an apostrophe and those
  // in (t - w, t] with a comma; higher values blank their column, lower
  // ones keep the row above's character (blank here).  Top row: 15 and 14;
  // bottom row (t = 14.4995 - 7 * 2.002 = 0.4855): 1 and 0.
  EXPECT_EQ(lines[2], std::string(15, ' ') + ",'   14.50");
  EXPECT_EQ(lines[9], " ,'" + std::string(14, ' ') + "    0.49");
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// Score-test lines, by hand: a US structure (3 parameters) whose factor
// column 2 precedes its term column 5 is named by the column; one whose
// factor column follows is numbered; statistics of 1 or less and other
// classes write nothing.
TEST(ScoreTestLine, LayoutAndConditions) {
  std::vector<int32_t> words(16, 0);
  StructureRecord rec(words);
  rec.form_class() = form_class::kUs;
  rec.parameter_count() = 3;
  rec.structure_column() = 2;
  rec.term_column() = 5;
  ChannelCapture report(kChannel);
  write_score_test(kChannel, 4, rec, 12.34, "Trait   ");
  rec.structure_column() = 6;
  write_score_test(kChannel, 4, rec, 2.0, "Trait");
  write_score_test(kChannel, 4, rec, 1.0, "Trait");
  rec.form_class() = form_class::kDiag;
  write_score_test(kChannel, 4, rec, 9.0, "Trait");
  EXPECT_EQ(report.lines(),
            (std::vector<std::string>{" Score Test Trait     12.3   3 df", "", " Score Test   4     2.0   3 df", ""}));
}

}  // namespace
}  // namespace ostrel
