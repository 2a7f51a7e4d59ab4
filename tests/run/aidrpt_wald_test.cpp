// The statistics of the Wald step put into the rows of the table.
//
// Reference figures: the unbalanced two-factor trial of
// tests/e2e/wald_e2e_test.cpp (A x B in six random blocks, plots 3, 20
// and 29 left out), R 4.2 with lme4 1.1-31: sequential GLS F at lme4's
// components (mu 114.36987371, A 17.3823558233, B 6.16970975617, A:B
// 4.24649649369), A's marginal F given B 18.1487148284, NEDF = 27, and
// pf(F, df, 27, lower.tail = FALSE) printed with sprintf("%.12g").
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>
#include <vector>

#include "report/wald_tests.h"
#include "run/aidrpt.h"
#include "support/run_tables.h"
#include "shared/numbers.h"
#include "support/block_start.h"
#include "support/wald_fixture.h"

namespace ostrel {
namespace {

class AidrptWald : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::start_first_run();
    // Storage order: A.B, B, A, mu (the dense terms last-first).
    const int32_t numdf[] = {2, 2, 1, 1};
    const int64_t size[] = {6, 3, 2, 1};
    int64_t first = 1;
    for (int k = 0; k < 4; ++k) {
      WaldTerm w;
      w.term.numdf = numdf[k];
      w.term.size = size[k];
      w.term.first_effect = first;
      first += size[k];
      w.incremental = 99.0;  // the mean square the table had before the step
      rows_.push_back(w);
    }
    wald_.tested = 4;
    wald_.statistics = {0,           4.24649649369, 6.16970975617, 18.1487148284,
                        kMissing,    4.24649649369, 6.16970975617, 17.3823558233,
                        114.36987371};
    wald_.model_codes = {0, 3, 2, 2, 1};
  }
  std::vector<WaldTerm> rows_;
  RunWald wald_;
};

// Denominator df asked for but not formed: every row takes NEDF, and the
// probabilities at that df are R's pf to 1e-6.
TEST_F(AidrptWald, ProbabilitiesAtTheResidualDf) {
  wald_.outcome = WaldOutcome::kDenDfNotComputed;
  apply_wald_results(test_run_state(), wald_, {}, 13, 27, rows_);
  const double p_inc[] = {0.0249164061779, 0.00621202977207, 0.000282465146749, 3.29899997694e-11};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(rows_[k].dendf, 27.0) << k;
    EXPECT_EQ(rows_[k].incremental, wald_.statistics[5 + k]) << k;
    EXPECT_NEAR(wald_p_value(rows_[k].incremental, rows_[k].term.numdf, rows_[k].dendf), p_inc[k], 1e-6) << k;
  }
}

// The step ran without denominator df: F-inc and codes are taken, the
// denominator df stay unset (the table then prints no probability).
// When the step did not run, the rows keep their mean squares.
TEST_F(AidrptWald, DenominatorDfOnlyWhenAskedFor) {
  wald_.outcome = WaldOutcome::kDone;
  apply_wald_results(test_run_state(), wald_, {}, 13, 27, rows_);
  EXPECT_EQ(rows_[2].incremental, 17.3823558233);
  EXPECT_EQ(rows_[2].margin_code, 2);
  EXPECT_EQ(rows_[2].dendf, 0.0);
  std::vector<WaldTerm> untouched = rows_;
  untouched[2].incremental = 99.0;
  wald_.outcome = WaldOutcome::kNothing;
  apply_wald_results(test_run_state(), wald_, {}, 13, 27, untouched);
  EXPECT_EQ(untouched[2].incremental, 99.0);
}

// A conditional-test setting that covers every tested term takes F-con
// from the step (none where it is missing) with the p-value of A's
// marginal F at 27 df.
TEST_F(AidrptWald, ConditionalStatisticsFromTheStep) {
  workin.wald_test_kind = 9;
  wald_.outcome = WaldOutcome::kDenDfNotComputed;
  apply_wald_results(test_run_state(), wald_, {}, 13, 27, rows_);
  EXPECT_EQ(rows_[0].conditional, 4.24649649369);
  EXPECT_EQ(rows_[2].conditional, 18.1487148284);
  EXPECT_EQ(rows_[3].conditional, 0.0);
  EXPECT_NEAR(wald_p_value(rows_[2].conditional, 1, rows_[2].dendf), 0.000221688293131, 1e-6);
}

// The "!FOWN" list names terms by column; the conditional tests know them
// by model-term number (tested terms in model order, later list entries by
// their list index).  Terms by list index: 1 A.B (column 3), 2 B (2),
// 3 A (1), 4 mu (4) tested, 5 Block (5); column 9 is no model term.
TEST(AidrptFown, ListMembersBecomeModelTermNumbers) {
  testing_support::start_first_run();
  facode.columns.set_count(9);
  facode.columns.set_name(9, "Site");
  std::vector<RunTerm> terms(1);
  for (const int32_t column : {3, 2, 1, 4, 5}) terms.push_back(RunTerm{column, "", 0, 1, 0});
  std::vector<std::string> names = {"", "mu", "A", "B", "A.B", "Block"};
  // Two statements: B tested with mu as background; then Block and Site
  // tested.  Entry 1 is the last entry used.
  const std::vector<int32_t> list = {0, 7, 2, 2, -4, 2, 5, 9};
  const std::vector<int32_t> got = fown_by_term_number(test_run_state(), list, terms, 4, names);
  EXPECT_EQ(got, (std::vector<int32_t>{0, 7, 2, 3, -1, 2, 5, 6}));
  ASSERT_EQ(names.size(), 7u);
  EXPECT_EQ(names[6], "Site");
}

// "!KADJ": an adjusted dense block replaces the inverse coefficient block
// of the conditional tests.  Each statistic is b' N^-1 b / df over the
// block N, so a block twice the fixture's (its dense least-squares fit of
// mu + A + B + A.B) halves every conditional statistic; without the block
// the statistics are those of the fit.
TEST(AidrptKadj, AdjustedBlockIsTheBlockOfTheConditionalTests) {
  namespace fs = std::filesystem;
  testing_support::start_first_run();
  const fs::path start = fs::current_path();
  const fs::path folder = fs::temp_directory_path() / ("aidrpt-kadj-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  fs::current_path(folder);  // the details file ".aov" is written here
  alpha.outname = "kadj";
  workin.wald_test_kind = 9;
  const wald_fixture::Fit fit = wald_fixture::fit(wald_fixture::unbalanced());
  constexpr int kOrder = wald_fixture::kOrder;
  RunIteration it;
  it.dense_order = kOrder;
  it.dense_inverse = fit.augmented;
  it.solutions.assign(kOrder + 1, 0.0);
  for (int i = 2; i <= kOrder; ++i) it.solutions[i] = fit.augmented[packed_index(i, 1)];
  it.numdf.table = fit.table;
  it.term_rank.assign(fit.numdf.begin(), fit.numdf.end());
  it.term_ss.assign(wald_fixture::kTerms + 1, 0.0);
  AiworkState s;
  s.last.sigma2 = wald_fixture::kScale;
  s.last.ai_dimension = 1;
  s.settings.workspace_words = 1000000;
  std::vector<int32_t> words(StructureRecord::kLength, 0), sections{0, 0, 0, 0}, none{0};
  int32_t count = 0, total = 0;
  std::vector<double> gamma{0.0};
  std::vector<int32_t> codes{0};
  StructureAreas areas{StructureTable(words, count),
                       sections,
                       none,
                       none,
                       ParameterVectors{gamma, codes, codes, codes, &total, 0},
                       {},
                       nullptr,
                       0,
                       nullptr};
  AidrptRun run{&s, &areas, &it, nullptr, nullptr, {}, {}, {}};
  std::vector<RunTerm> terms(1);
  for (int k = 1; k <= wald_fixture::kTerms; ++k) terms.push_back(RunTerm{0, "", 0, wald_fixture::kSizes[k], 0});

  std::vector<double> dense = run_dense_block(it, s.last.sigma2);
  const RunWald plain = run_wald_tests(test_run_state(), run, terms, dense);
  EXPECT_FALSE(plain.adjusted);
  run.adjusted_block.assign(packed_index(kOrder - 1, kOrder - 1) + 1, 0.0);
  for (int i = 2; i <= kOrder; ++i)
    for (int j = 2; j <= i; ++j)
      run.adjusted_block[packed_index(i - 1, j - 1)] = 2.0 * fit.augmented[packed_index(i, j)];
  // The conditional tests leave their pattern over the NumDF table.
  it.numdf.table = fit.table;
  dense = run_dense_block(it, s.last.sigma2);
  const RunWald adjusted = run_wald_tests(test_run_state(), run, terms, dense);
  EXPECT_TRUE(adjusted.adjusted);
  fs::current_path(start);
  fs::remove_all(folder);

  ASSERT_EQ(plain.tested, wald_fixture::kTerms);
  int formed = 0;
  for (int k = 1; k <= plain.tested; ++k) {
    const double f = plain.statistics[k];
    if (f == kMissing || f <= 0.0) continue;
    ++formed;
    EXPECT_NEAR(adjusted.statistics[k], f / 2.0, 1e-12 * f) << k;
  }
  EXPECT_GE(formed, 3);
}

}  // namespace
}  // namespace ostrel
