// The Wald F table of the report: row selection and order, the column
// texts and the notices.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "report/term_sections.h"
#include "support/block_start.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;

class WaldTableTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::start_first_run(); }
};

// Terms in list order: 1 mu (1 effect), 2 A (2 effects, NumDF 1), 3 u
// (random), 4 an empty term, 5 x (1 effect).  D = 5: effects 1..4 are in
// the dense block, u's effects (5, 6) are not.
std::vector<WaldTerm> model_terms() {
  std::vector<WaldTerm> t(5);
  t[0].term = {.number = 1, .name = "mu", .size = 1, .first_effect = 1, .numdf = 1};
  t[1].term = {.number = 2, .name = "A", .size = 2, .first_effect = 2, .numdf = 1};
  t[2].term = {.number = 3, .name = "u", .size = 2, .first_effect = 5, .numdf = 2};
  t[2].structure_code = 1;
  t[3].term = {.number = 4, .name = "none", .size = 0, .first_effect = 7, .numdf = 0};
  t[4].term = {.number = 5, .name = "x", .size = 1, .first_effect = 4, .numdf = 1};
  t[0].incremental = 123456.7;
  t[1].incremental = 10.0;
  t[4].incremental = 12.5;
  return t;
}

std::string row(int n, const char* name, int numdf, std::string rest) {
  std::string s = std::to_string(n);
  return std::string(4 - s.size(), ' ') + s + " " + (name + std::string(30 - std::string(name).size(), ' ')) + "    " +
         std::to_string(numdf) + rest;
}

TEST_F(WaldTableTest, RowsFromLastTermWithoutDenominatorDf) {
  const auto terms = model_terms();
  std::vector<double> finc(6, 0.0);
  WaldTableArgs a{.terms = terms, .f_incremental = finc, .dense_rows = 5, .report_channel = 7, .screen_channel = 7};
  ChannelCapture report(7);
  write_wald_table(a);
  // Hand layout: I4,1X,A30,I5,A10,A9,A10,A1,A6; F9.2, and E9.2 above 99999.
  const std::vector<std::string> expected{
      "",
      std::string(35, ' ') + "Wald F statistics",
      "     Source of Variation           NumDF              F-inc  ",
      row(5, "x", 1, std::string(10, ' ') + "    12.50" + std::string(17, ' ')),
      "",
      row(2, "A", 1, std::string(10, ' ') + "    10.00" + std::string(17, ' ')),
      row(1, "mu", 1, std::string(10, ' ') + " 0.12E+06" + std::string(17, ' ')),
  };
  EXPECT_EQ(report.lines(), expected);
  EXPECT_EQ(finc[5], 12.5);
  EXPECT_EQ(finc[1], 123456.7);
}

// An F value that is not a finite number, in F-inc or in a printed F-con,
// stops the table: no heading, no row, an Error line naming the term and
// the value, and false for the caller (which ends the run in failure).
// An F-con that is not printed (NaN is not above 0, so it shows "NA")
// does not stop it.
TEST_F(WaldTableTest, StatisticThatIsNotFiniteStopsTheTable) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double finc_x, fcon_x;
    bool conditional;
    const char* line;  // expected Error line; empty: the table is written
  };
  const Case cases[] = {
      {nan, 0.0, false,
       " Error: The Wald F statistic of x is not a finite number (NaN); the Wald F table is not formed."},
      {inf, 0.0, false,
       " Error: The Wald F statistic of x is not a finite number (Infinity); the Wald F table is not formed."},
      {-inf, 0.0, false,
       " Error: The Wald F statistic of x is not a finite number (-Infinity); the Wald F table is not formed."},
      {12.5, inf, true,
       " Error: The Wald F statistic of x is not a finite number (Infinity); the Wald F table is not formed."},
      {12.5, nan, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto terms = model_terms();
    terms[4].incremental = c.finc_x;
    terms[4].conditional = c.fcon_x;
    std::vector<double> finc(6, 0.0);
    WaldTableArgs a{.terms = terms,
                    .f_incremental = finc,
                    .dense_rows = 5,
                    .conditional_tests = c.conditional,
                    .report_channel = 7,
                    .screen_channel = 7};
    ChannelCapture report(7);
    const bool written = write_wald_table(a);
    const auto lines = report.lines();
    if (std::string(c.line).empty()) {
      EXPECT_TRUE(written);
      ASSERT_EQ(lines.size(), 7u);
      EXPECT_EQ(lines[3], row(5, "x", 1, std::string(10, ' ') + "    12.50     NA   .      "));
    } else {
      EXPECT_FALSE(written);
      EXPECT_EQ(lines, std::vector<std::string>{c.line});
      EXPECT_EQ(finc[5], 0.0);
    }
  }
}

TEST_F(WaldTableTest, DenominatorDfProbabilitiesAndConditionalTests) {
  auto terms = model_terms();
  terms[1].dendf = 7.6;  // A: d* = 7.6, integer df min(8, NEDF)
  terms[1].lambda = 0.9;
  terms[4].dendf = 20.0;  // x: d* = NEDF = 10
  terms[4].conditional = 2.0;
  terms[4].margin_code = 2;
  terms[1].conditional = 0.0;  // A: no conditional statistic
  std::vector<int32_t> df_seen;
  WaldTableArgs a{.terms = terms,
                  .dense_rows = 5,
                  .conditional_tests = true,
                  .dendf_code = 1,
                  .nedf = 10,
                  .sigma2 = 2.0,
                  .scale = 2.0,
                  .report_channel = 7,
                  .screen_channel = 7};
  // A stand-in distribution function: the test fixes the p-value it gives.
  a.f_distribution = [&](double, int32_t, int32_t n2) {
    df_seen.push_back(n2);
    return 0.99990;
  };
  ChannelCapture report(7);
  write_wald_table(a);
  const auto lines = report.lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[2], "     Source of Variation           NumDF    DenDF_con F-inc    F-con M P-con");
  // x: F-con = w * lambda * sigma^2 / s = 2, letter B, p = 1 - 0.9999 < 0.001.
  EXPECT_EQ(lines[3], row(5, "x", 1, "      10.0    12.50     2.00 B <.001"));
  // A: no conditional statistic: F-con "NA", margin ".", p "NA"; F-inc = 0.9 * 10.
  EXPECT_EQ(lines[5], row(2, "A", 1, "       7.6     9.00     NA   .    NA"));
  // mu: no denominator df: "NA" texts and lambda 1.
  EXPECT_EQ(lines[6], row(1, "mu", 1, "      NA   0.12E+06     NA   .    NA"));
  EXPECT_EQ(df_seen, (std::vector<int32_t>{10}));
}

TEST_F(WaldTableTest, Notices) {
  ChannelCapture report(7);
  write_wald_notices(1, false, 0, 1, 1, 7);
  write_wald_notices(6, true, 1, 2, 2, 7);
  const std::vector<std::string> expected{
      " Notice: The DenDF values are calculated ignoring fixed/boundary/singular",
      "             variance parameters using numerical derivatives.",
      " Notice: The DenDF values are calculated ignoring fixed/boundary/singular",
      "             variance parameters using algebraic derivatives.",
      "         F_con is not adjusted for following dependent terms.",
      "         F-values are adjusted to account for uncertainty in variance parameters",
      "",
      " Warning: These Wald F statistics are based on the working variable and are not",
      "          equivalent to an Analysis of Deviance. Standard errors are scaled by",
      "          the residual variance of the working variable, not the residual deviance.",
  };
  EXPECT_EQ(report.lines(), expected);
}

}  // namespace
}  // namespace ostrel
