// Completion of structure-line parameters: unstructured starting values
// from the trait covariance area, code widening, the positive-definiteness
// check, ANTE and XFA defaults, equate groups and the parameter limit.
// Expected values by hand from the rules; where single-precision
// constants (0.2, 0.4, 0.05, 0.001, 0.1) enter, the tolerance 1e-7 covers
// their difference from the decimals (relative 3e-8).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/getstr_fixture.h"
#include "varstruct/getstr.h"

namespace ostrel {
namespace {

using testing_support::GetstrTest;

void expect_near(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-7) << what << " [" << i << "]";
}

TEST_F(GetstrTest, DefaultUsMatrixAndItsReuse) {
  // v = 4 with the sentinel at position 2: diagonal 0.2 v = 0.8, off 0.2;
  // x 0.4: 0.32 and 0.08; the area is then halved to 0.16 and 0.04.
  ASSERT_EQ(run("3 0 US *"), 0);
  expect_near(values(1, 6), {0.32, 0.08, 0.32, 0.08, 0.08, 0.32}, "first");
  expect_near(std::vector<double>(trait_.begin() + 1, trait_.begin() + 7), {0.16, 0.04, 0.16, 0.04, 0.04, 0.16},
              "area");
  EXPECT_EQ(trait_[7], kTraitCovarianceSentinel);
  EXPECT_EQ(record().model_parameter_count(), 0);
  // A second line of the same order starts from the stored matrix: 0.4 x 0.16.
  ASSERT_EQ(run("3 0 US *"), 0);
  expect_near(values(7, 6), {0.064, 0.016, 0.064, 0.016, 0.016, 0.064}, "second");
  // A row whose diagonal is given keeps the line's values.
  ASSERT_EQ(run("2 0 US 2 0.5 3"), 0);
  EXPECT_EQ(values(13, 3), (std::vector<double>{2, 0.5, 3}));
  EXPECT_TRUE(report_lines().empty());  // every start is positive definite
}

TEST_F(GetstrTest, DefaultMatrixNeedsRoomInTheArea) {
  trait_.assign(5, 0.0);  // [1..4]: no room for 6 values and the sentinel
  trait_[1] = 4.0;
  trait_[2] = kTraitCovarianceSentinel;
  total_ = 1;
  EXPECT_EQ(run("3 0 US *"), 1);
  EXPECT_EQ(total_, 1);
  EXPECT_EQ(
      report_lines(),
      (std::vector<std::string>{" Error: US structure of order    3 needs      7 cells of the trait covariance area"}));
}

TEST_F(GetstrTest, UsCodesWidenFromTheDiagonal) {
  // F, P, P on the diagonals: each element takes the larger code.
  ASSERT_EQ(run("3 0 US * !GFPP"), 0);
  EXPECT_EQ(constraints(1, 6), (std::vector<int32_t>{4, 4, 1, 4, 1, 1}));
}

TEST_F(GetstrTest, UsCheckWarnings) {
  // Correlation 2: not positive definite.  A fixed diagonal forbids the
  // repair (status = the code 4), as does the default code U (3); all P
  // (1) lets the check repair it.  A negative variance skips the check.
  struct Case {
    const char* line;
    const char* warning;
    bool changed;
  };
  const Case cases[] = {
      {"2 0 US 1 2 1 !GFP", " Warning: This US structure is not positive definite", false},
      {"2 0 US 1 2 1", " Warning: This US structure is not positive definite", false},
      {"2 0 US 1 2 1 !GP", " Warning: US matrix was not positive definite: MODIFIED", true},
      {"2 0 US -1 0.5 1", " Warning: Eigen analysis check of US matrix skipped", false},
  };
  for (const auto& c : cases) {
    restart();
    ASSERT_EQ(run(c.line), 0) << c.line;
    EXPECT_EQ(report_lines(), std::vector<std::string>{c.warning}) << c.line;
    EXPECT_EQ(values(1, 3) != (std::vector<double>{1, 2, 1}) && values(1, 3) != (std::vector<double>{-1, 0.5, 1}),
              c.changed)
        << c.line;
  }
}

TEST_F(GetstrTest, AnteWithFactorFlagFixesZeros) {
  // ANTE1 on 3 levels: sub-kind 2.  Zeros (2,1) and (3,2) lie inside the
  // band (i - j = 1 < 2): 0.001 and F with a warning; (3,1) is only fixed.
  ASSERT_EQ(run("3 0 ANTE1 0.5 0 0.5 0 0 0.5 !A"), 0);
  expect_near(values(1, 6), {0.5, 0.001, 0.5, 0.0, 0.001, 0.5}, "ante");
  EXPECT_EQ(constraints(1, 6), (std::vector<int32_t>{3, 4, 3, 4, 4, 3}));
  // 0.1 v = 0.4 in G12.4: F8.4 and four blanks.
  const std::string second = "          to 0.001 and fixed.  The variance of the data is around   0.4000    ";
  EXPECT_EQ(report_lines(),
            (std::vector<std::string>{
                "", " Warning: Invalid initial value for ANTE       parameter  2 has been changed", second, "",
                " Warning: Invalid initial value for ANTE       parameter  5 has been changed", second}));
}

TEST_F(GetstrTest, XfaDefaultsWhenValuesSumToZero) {
  // v = 0.2: sqrt(0.05 x 0.2) = sqrt(0.01) = 0.1 for all (4 - 1)(1 + 1) = 6.
  trait_[1] = 0.2;
  ASSERT_EQ(run("4 0 XFA1 0.5 -0.5 1 -1 2 -2"), 0);
  expect_near(values(1, 6), std::vector<double>(6, 0.1), "sum zero");
  ASSERT_EQ(run("4 0 XFA1 0.5 -0.5 1 -1 2 -1"), 0);
  EXPECT_EQ(values(7, 6), (std::vector<double>{0.5, -0.5, 1, -1, 2, -1}));
}

TEST_F(GetstrTest, EquateGroupsOfTheNewParameters) {
  // Base 5, the largest group of the two earlier parameters: 1122 ... gives
  // 6, 6, 7; parameters the string does not reach are ungrouped.
  total_ = 2;
  equate_[1] = 5;
  equate_[2] = 2;
  equate_[6] = 9;  // stale
  ASSERT_EQ(run("12 0 AR3V 0.1 0.2 0.3 1 !=112"), 0);
  EXPECT_EQ(std::vector<int32_t>(equate_.begin() + 3, equate_.begin() + 7), (std::vector<int32_t>{6, 6, 7, 0}));
}

TEST_F(GetstrTest, ParameterLimit) {
  total_ = 2498;
  ASSERT_EQ(run("12 0 AR1V 0.3 5"), 0);  // parameters 2499 and 2500
  EXPECT_EQ(total_, 2500);
  const std::string message = " The number of variance parameters [2502 ] exceeds the space available [2500 ].";
  struct Case {
    const char* line;
    int32_t total;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"12 0 AR3V *", 2498, {message}},          // 4 parameters
      {"3 0 1 0.3 0.2 1 2 3", 2497, {message}},  // n + 2 = 5 values on the line
      {"3 0 9 *", 2496, {message, "     6 variance parameters required for structure", "3 0 9 *"}},
  };
  for (const auto& c : cases) {
    restart();
    total_ = c.total;
    EXPECT_EQ(run(c.line), 1) << c.line;
    EXPECT_EQ(total_, c.total) << c.line;
    EXPECT_EQ(value_[2499], -9.0) << c.line;  // nothing stored
    EXPECT_EQ(value_[2500], -9.0) << c.line;
    EXPECT_EQ(screen_lines(), c.lines) << c.line;
    EXPECT_EQ(report_lines(), c.lines) << c.line;
  }
}

}  // namespace
}  // namespace ostrel
