// The end-of-run Wald tests on the balanced two-factor fixture
// (support/wald_fixture.h).  Sums of squares and F values from R:
//   y <- c(4.1,5.3,6.0,7.2,3.3,4.8,8.9,9.4,5.1,6.6,7.7,5.5)
//   A <- factor(rep(1:2, each=6)); B <- factor(rep(rep(1:3, each=2), 2))
//   anova(lm(y ~ A*B))  (sequential SS: A 13.02083333333333,
//   B 5.14666666666667, A:B 13.84666666666665) and sum(y)^2/12 for mu;
//   F = SS / df / 1.7: mu 267.70637254901965, A 7.6593137254901897,
//   B 1.5137254901960822, A.B 4.0725490196078402.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/wald_tests.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "support/block_start.h"
#include "support/channel_capture.h"
#include "support/wald_fixture.h"

namespace ostrel {
namespace {

using namespace wald_fixture;

std::string padded(std::string name) {
  name.resize(20, ' ');
  return name;
}

class WaldAov : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::start_first_run();
    fit_ = fit(balanced());
    // Solutions and scale come back through the first column the driver
    // writes: take them out of the fixture's matrix and clear them there.
    for (int i = 1; i <= kEq; ++i) solutions_[i] = fit_.augmented[packed_index(i + 1, 1)];
    for (int i = 1; i <= kOrder; ++i) fit_.augmented[packed_index(i, 1)] = 0.0;
    stats_.assign(4 * kTerms + 1, 0.0);
    run_.terms = conditional(fit_, fcon_, codes_, fown_, 0);
    run_.sums_of_squares = ss_;
    run_.solutions = solutions_;
    run_.augmented = fit_.augmented;
    run_.statistics = stats_;
    run_.table_expected = true;
    run_.residual_variance = kScale;
    run_.parameter_count = kTerms + 1;
    run_.dendf_components = 1;
    run_.available_work = 1000000;
  }
  Fit fit_;
  std::array<double, kEq + 1> solutions_{};
  std::array<double, kTerms + 1> ss_ = {0, 13.84666666666665, 5.14666666666667, 13.02083333333333, 455.10083333333336};
  std::vector<double> fcon_, stats_;
  std::vector<int32_t> codes_, fown_;
  WaldRun run_;
};

TEST_F(WaldAov, IncrementalAndConditionalStatistics) {
  const double finc[] = {0, 4.0725490196078402, 1.5137254901960822, 7.6593137254901897, 267.70637254901965};
  run_.conditional_setting = 1;
  EXPECT_EQ(q7vaovcalc(run_), WaldOutcome::kDone);
  EXPECT_EQ(fit_.augmented[1], kScale);
  for (int k = 1; k <= kTerms; ++k) {
    EXPECT_NEAR(stats_[kTerms + k], finc[k], 1e-9 * finc[k]) << k;
    // Balanced: every conditional statistic equals its sequential one.
    EXPECT_NEAR(stats_[k], finc[k], 1e-9 * finc[k]) << k;
  }
  EXPECT_EQ(codes_[1], 2);
}

TEST_F(WaldAov, WithoutConditionalTestsFconIsMissing) {
  EXPECT_EQ(q7vaovcalc(run_), WaldOutcome::kDone);
  for (int k = 1; k <= kTerms; ++k) EXPECT_EQ(stats_[k], kMissing);
}

TEST_F(WaldAov, NumDfTableSection) {
  testing_support::ChannelCapture cap(33);
  run_.terms.details_channel = 33;
  q7vaovcalc(run_);
  const std::vector<std::string> want = {
      " This file reports details concerning the calculation and testing of the",
      "           Wald F-statistics reported in the .osr file.",
      "",
      " Table showing the reduction in the numerator degrees of freedom",
      "                    for each term as higher terms are absorbed.",
      "  Source                   4  3  2  1",
      // I3, 1X, the name in 20 columns, 1X, then the entries in I3.
      "  1 " + padded("mu") + "   6  3  2  1",
      "  2 " + padded("A") + "   5  2  1",
      "  3 " + padded("B") + "   4  2",
      "  4 " + padded("A.B") + "   2",
  };
  const auto lines = cap.lines();
  ASSERT_EQ(lines.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i], want[i]) << i;
}

TEST_F(WaldAov, UnrecordedTableOrNoDfFormsNothing) {
  fit_.table[1] = -113;
  EXPECT_EQ(q7vaovcalc(run_), WaldOutcome::kNothing);
  EXPECT_EQ(stats_[kTerms + 1], 0.0);
}

TEST_F(WaldAov, DenDfChecksTurnTheCodeOff) {
  struct Case {
    int32_t code, components, pass;
    int64_t work;
    const char* notice;
  };
  // Packed size of the dense block: 13 x 14 / 2 = 91; nc = min(2, components).
  const Case cases[] = {
      {6, 1, 0, 3 * 91 - 1, " Notice: Increase workspace to calculate denominator degrees of freedom."},
      {6, 1, -1, 1000000, " Notice: Insufficient workspace to calculate Denominator DF"},
      {1, 101, 0, 1000000, " Notice: Too many components to calculate Denominator DF"},
  };
  for (const Case& c : cases) {
    SetUp();
    testing_support::ChannelCapture report(7);
    run_.terms.dendf_code = c.code;
    run_.dendf_components = c.components;
    run_.algebraic_pass = c.pass;
    run_.available_work = c.work;
    EXPECT_EQ(q7vaovcalc(run_), WaldOutcome::kDone);
    EXPECT_EQ(run_.terms.dendf_code, 0);
    const auto lines = report.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.notice), lines.end()) << c.notice;
    EXPECT_NEAR(stats_[kTerms + 1], 4.0725490196078402, 1e-9 * 4.07);  // statistics still formed
  }
  SetUp();
  run_.terms.dendf_code = 6;
  EXPECT_EQ(q7vaovcalc(run_), WaldOutcome::kDenDfNotComputed);
}

// An adjusted block twice the variance block: wherever F-inc is formed on
// it, each statistic is half its sequential value (the fixture's balanced
// design makes the incremental Wald statistics the sequential ones).  The
// iterations' augmented block is used with every DenDF code; the
// Kenward-Roger matrix only while the algebraic route (code 6) stands.
TEST_F(WaldAov, IncrementalStatisticsOnTheAdjustedBlock) {
  const double finc[] = {0, 4.0725490196078402, 1.5137254901960822, 7.6593137254901897, 267.70637254901965};
  struct Case {
    bool kenward_roger;
    int32_t code;
    double factor;
  };
  const Case cases[] = {{false, 1, 0.5}, {false, 0, 0.5}, {true, 6, 0.5}, {true, 1, 1.0}};
  for (const Case& c : cases) {
    SetUp();
    std::vector<double> block(packed_index(kEq, kEq) + 1, 0.0);
    for (int i = 1; i <= kEq; ++i)
      for (int j = 1; j <= i; ++j) block[packed_index(i, j)] = 2.0 * fit_.augmented[packed_index(i + 1, j + 1)];
    run_.adjusted_block = block;
    run_.kenward_roger_block = c.kenward_roger;
    run_.terms.dendf_code = c.code;
    q7vaovcalc(run_);
    for (int k = 1; k <= kTerms; ++k)
      EXPECT_NEAR(stats_[kTerms + k], c.factor * finc[k], 1e-9 * finc[k])
          << c.kenward_roger << " " << c.code << " " << k;
  }
}

}  // namespace
}  // namespace ostrel
