// The driver's data-summary phase: the response area, the threshold and
// binomial checks, the checks of the data and of the model terms, the dense
// block and the order of the terms.
#include "run/aidata_summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/run_tables.h"
#include "support/summary_fixture.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;

class SummaryPhaseTest : public testing_support::SummaryFixture {
 protected:
  // A job of `records` records: response y (values given) and a factor A
  // of 5 levels; the model is given by the test.
  void job(const std::vector<double>& y_values) {
    const int32_t y = data_column("y", 0);
    response(y);
    accumulate(y, y_values);
    a_ = data_column("A", 5, 1, true);
    accumulate(a_, {1, 2, 3, 4, 5});
    workin.record_count = workin.stored_record_count = static_cast<int64_t>(y_values.size());
    ws.map().move_to(250);
    dataline.reorder = false;
  }
  RunEnd run_phase() { return aidata_data_summaries(test_run_state(), ws, ws.lenx(), state_, stored_records()); }
  static bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::vector<int32_t> terms() const {
    return {workin.model_term_list.begin() + 1, workin.model_term_list.begin() + 1 + workin.model_term_count};
  }

  LinePhases state_;
  int32_t a_ = 0;
};

// Response area laid out from the next free word F = 250 with n = 1 trait
// and N = 6 records (by hand): start F + 1 = 251; integer start
// 2 (nN + F + 1) = 514; integer end nN + 514 = 520; next free word
// (2 x 520 - 514) / 2 + 1 = 264.
TEST_F(SummaryPhaseTest, ResponseAreaFollowsTheNextFreeWord) {
  job({1, 2, 3, 4, 5, 6});
  const int32_t mu = derived_column("mu", 1, {-8, 0, -1, 0});
  model_terms({mu, a_});
  ChannelCapture report(7);
  ASSERT_EQ(run_phase(), RunEnd::kGoOn) << workch.error_text.trimmed();
  EXPECT_EQ(workin.response_reals.first(), 251);
  EXPECT_EQ(workin.response_kind, 1);
  EXPECT_EQ(workin.response_integers.base(), 514);
  EXPECT_EQ(workin.response_integers.end() - 1, 520);
  EXPECT_EQ(ws.map().next_free(), 264);
  EXPECT_EQ(workin.trait_field_list, (std::vector<int32_t>{0, 1}));
  // mu and A: equations 1 + 1 + 5.
  EXPECT_EQ(workin.equation_count, 7);
  EXPECT_EQ(smllcm.rlevel[1], 1);
  EXPECT_EQ(smllcm.rlevel[2], 5);
}

// A fit by quadrature grouped by A (L = 5 levels) with p = 3 nodes in d = 2
// dimensions (by hand, F = 250, n = 1, N = 6): the integer part grows by
// g = (2p + 2) L = 40, base 514 + 40 = 554, last 554 + 6 + 40 = 600, free
// word (2 x 600 - 554) / 2 + 1 = 324.  The quadrature areas follow a gap of
// 2 + (p + 1) L / 2 = 12 words: 336 (pd = 6 words), 342 (p), 345 (p), 348
// (10), the block at 358 (28) and 386 (dN = 12), free word 398.
TEST_F(SummaryPhaseTest, QuadratureAreasFollowTheResponseArea) {
  job({1, 2, 3, 4, 5, 6});
  const int32_t mu = derived_column("mu", 1, {-8, 0, -1, 0});
  model_terms({mu, a_});
  modelline.quadrature_grouping = a_;
  modelline.quadrature_nodes = 3;
  modelline.quadrature_dimension = 2;
  ChannelCapture report(7);
  ASSERT_EQ(run_phase(), RunEnd::kGoOn) << workch.error_text.trimmed();
  EXPECT_EQ(workin.response_reals.first(), 251);
  EXPECT_EQ(workin.response_integers.base(), 554);
  EXPECT_EQ(workin.response_integers.end() - 1, 600);
  std::vector<int64_t> firsts, words;
  for (int k = 1; k <= 6; ++k) {
    firsts.push_back(workin.quadrature_area[static_cast<std::size_t>(k)].first());
    words.push_back(workin.quadrature_area[static_cast<std::size_t>(k)].words());
  }
  EXPECT_EQ(firsts, (std::vector<int64_t>{336, 342, 345, 348, 358, 386}));
  EXPECT_EQ(words, (std::vector<int64_t>{6, 3, 3, 10, 28, 12}));
  EXPECT_EQ(workin.quadrature_triangle, 3);
  EXPECT_EQ(ws.map().next_free(), 398);
}

TEST_F(SummaryPhaseTest, RepeatedTermsAreDroppedWithTheirPositions) {
  job({1, 2, 3, 4, 5, 6});
  const int32_t mu = derived_column("mu", 1, {-8, 0, -1, 0});
  model_terms({a_, mu, a_, a_});
  ChannelCapture report(7);
  ASSERT_EQ(run_phase(), RunEnd::kGoOn) << workch.error_text.trimmed();
  const std::vector<std::string> lines = report.lines();
  // (' Warning: Second occurrence of ',A,' is dropped from the model.[ ',I3,I4,' ]')
  EXPECT_TRUE(has(lines, " Warning: Second occurrence of A is dropped from the model.[   1   3 ]"));
  EXPECT_TRUE(has(lines, " Warning: Second occurrence of A is dropped from the model.[   1   4 ]"));
  EXPECT_EQ(terms(), (std::vector<int32_t>{a_, mu}));
}

struct ResponseCase {
  const char* what;
  std::vector<double> y;
  RunEnd::Kind end;
  const char* text;
};

TEST_F(SummaryPhaseTest, ResponseAndRecordChecks) {
  const std::vector<ResponseCase> cases = {
      {"zeros and missing values only", {0, kMissing, 0, 0}, RunEnd::kFailure, "No variation in response variable"},
      {"one constant non-zero value", {4, 4, 4}, RunEnd::kGoOn, ""},
      {"a single record", {3}, RunEnd::kFailure, "Insufficient data to analyse"},
  };
  for (const ResponseCase& k : cases) {
    SCOPED_TRACE(k.what);
    SetUp();
    next_position_ = 1;
    job(k.y);
    const int32_t mu = derived_column("mu", 1, {-8, 0, -1, 0});
    model_terms({mu});
    ChannelCapture report(7);
    const RunEnd end = run_phase();
    EXPECT_EQ(end, k.end);
    if (k.end == RunEnd::kFailure) {
      EXPECT_EQ(end.text(), k.text);
    }
  }
}

struct BinomialCase {
  const char* what;
  std::vector<double> y, totals;  // totals empty: no weight field
  RunEnd::Kind end;
  double mean;
};

// Binomial responses: counts with their totals as weights pass when the
// mean count is below the mean total (the mean becomes the proportion of
// the means, here 3 / 10 by hand); counts without totals fail.
TEST_F(SummaryPhaseTest, BinomialResponseMeanMustStayBelowOne) {
  const std::vector<BinomialCase> cases = {
      {"proportions", {0.2, 0.4, 0.6}, {}, RunEnd::kGoOn, 0.4},
      {"counts with totals", {2, 3, 4}, {10, 10, 10}, RunEnd::kGoOn, 0.3},
      {"counts without totals", {2, 3, 4}, {}, RunEnd::kFailure, 3.0},
  };
  for (const BinomialCase& k : cases) {
    SCOPED_TRACE(k.what);
    SetUp();
    next_position_ = 1;
    job(k.y);
    modelline.distribution = 2;
    if (!k.totals.empty()) {
      const int32_t n = data_column("n", 0);
      accumulate(n, k.totals);
      modelline.weight_field = 3;
    }
    const int32_t mu = derived_column("mu", 1, {-8, 0, -1, 0});
    model_terms({mu});
    ChannelCapture report(7);
    const RunEnd end = run_phase();
    EXPECT_EQ(end, k.end);
    EXPECT_NEAR(workdp.binomial_mean, k.mean, 1e-12);
    EXPECT_EQ(worklg.binomial_total, !k.totals.empty());
    if (k.end == RunEnd::kFailure) {
      EXPECT_EQ(end.text(), "Invalid Binomial Variable");
      EXPECT_EQ(workin.job_status, 9);
      // (' Error:  Alleged binomial variable has mean of',F10.2/10X,'which exceeds 1.0')
      const std::vector<std::string> lines = report.lines();
      EXPECT_TRUE(has(lines, " Error:  Alleged binomial variable has mean of      3.00"));
      EXPECT_TRUE(has(lines, "          which exceeds 1.0"));
    }
  }
}

struct ThresholdCase {
  const char* what;
  int32_t thresholds;
  std::vector<double> y;
  RunEnd::Kind end;
};

// A one-trait cumulative multinomial response with T thresholds needs its
// smallest category at most 1 and its largest above T; it then becomes T
// traits reading the same field.  Area (by hand, F = 250, N = 4): start
// F + 2 = 252; integer start 2 (252 + 2 x 3 x 4) = 552.
TEST_F(SummaryPhaseTest, ThresholdResponseIsExpandedToItsTraits) {
  const std::vector<ThresholdCase> cases = {
      {"categories 1..4, 3 thresholds", 3, {1, 2, 3, 4}, RunEnd::kGoOn},
      {"largest category not above the thresholds", 3, {1, 2, 3, 3}, RunEnd::kFailure},
      {"smallest category above 1", 3, {2, 3, 4, 4}, RunEnd::kFailure},
      {"one threshold", 1, {1, 2, 1, 2}, RunEnd::kFailure},
  };
  for (const ThresholdCase& k : cases) {
    SCOPED_TRACE(k.what);
    SetUp();
    next_position_ = 1;
    job(k.y);
    modelline.distribution = 9;
    modelline.threshold_count = k.thresholds;
    const int32_t mu = derived_column("mu", 1, {-8, 0, -1, 0});
    model_terms({mu});
    ChannelCapture report(7);
    EXPECT_EQ(run_phase(), k.end);
    if (k.end == RunEnd::kFailure) {
      EXPECT_EQ(workch.error_text.trimmed(), " Threshold model specification");
      continue;
    }
    EXPECT_EQ(facode.trait_count, 3);
    EXPECT_EQ(workin.trait_field_list, (std::vector<int32_t>{0, 1, 1, 1}));
    EXPECT_EQ(workin.response_kind, 2);
    EXPECT_EQ(workin.response_reals.first(), 252);
    EXPECT_EQ(workin.response_integers.base(), 552);
    EXPECT_EQ(ws.x(251), 0.0);
  }
}

TEST_F(SummaryPhaseTest, AndTermsAreComparedWithTheirPartner) {
  job({1, 2, 3, 4, 5, 6});
  const int32_t b = data_column("B", 5, 1, true);
  accumulate(b, {1, 5});
  const int32_t c = data_column("C", 3, 1, true);
  accumulate(c, {1, 3});
  const int32_t and_b = derived_column("and(B)", 5, {-12, b, 0, 0});
  const int32_t and_c = derived_column("and(C)", 3, {-12, b, 0, 0});  // and( of B written after C
  const int32_t mu = derived_column("mu", 1, {-8, 0, -1, 0});
  model_terms({mu, a_, and_b, c, and_c});
  ChannelCapture report(7);
  ASSERT_EQ(run_phase(), RunEnd::kGoOn) << workch.error_text.trimmed();
  const std::vector<std::string> lines = report.lines();
  EXPECT_TRUE(has(lines, " Notice: Ostrel assumes A and and(B)"));
  EXPECT_TRUE(has(lines, "           have the same levels in the same order."));
  // (2I6) of the two sizes, 3 and 5.
  EXPECT_TRUE(has(lines, " Warning: C and and(C) have different sizes [     3     5]"));
  EXPECT_TRUE(has(lines, "          They should be the same size with levels in the same order."));
}

struct DenseCase {
  int32_t dense;
  int32_t limit;
};

TEST_F(SummaryPhaseTest, DenseLimitFromTheDenseSetting) {
  const std::vector<DenseCase> cases = {{0, 801}, {-5, 801}, {300, 301}, {20000, 8001}};
  for (const DenseCase& k : cases) {
    SCOPED_TRACE(k.dense);
    SetUp();
    next_position_ = 1;
    job({1, 2, 3});
    const int32_t mu = derived_column("mu", 1, {-8, 0, -1, 0});
    model_terms({mu, a_});
    dataline.den = k.dense;
    ChannelCapture report(7);
    ASSERT_EQ(run_phase(), RunEnd::kGoOn);
    EXPECT_EQ(workin.dense_limit, k.limit);
  }
}

// Ordering with the reorder flag (by hand): mu stays in the dense block;
// the random terms R1 (10 levels), R2 (3), R3 (5) are ordered by size with
// their initial values; equations 1 + 1 + 3 + 5 + 10 = 20; the dense
// block is mu alone (dense limit word 2: D = 11 less R1's 10, plus 1).
TEST_F(SummaryPhaseTest, RandomTermsAreOrderedBySize) {
  job({1, 2, 3, 4, 5, 6});
  const int32_t r1 = data_column("R1", 10, 1, true);
  accumulate(r1, {1, 10});
  const int32_t r2 = data_column("R2", 3, 1, true);
  accumulate(r2, {1, 3});
  const int32_t r3 = data_column("R3", 5, 1, true);
  accumulate(r3, {1, 5});
  const int32_t mu = derived_column("mu", 1, {-8, 0, -1, 0});
  model_terms({mu, r1, r2, r3});
  facode.parameters.set_value(2, 0.1);
  facode.parameters.set_value(3, 0.2);
  facode.parameters.set_value(4, 0.3);
  dataline.reorder = true;
  ChannelCapture report(7);
  ASSERT_EQ(run_phase(), RunEnd::kGoOn) << workch.error_text.trimmed();
  EXPECT_EQ(terms(), (std::vector<int32_t>{mu, r2, r3, r1}));
  EXPECT_EQ(facode.parameters.value(2), 0.2);
  EXPECT_EQ(facode.parameters.value(3), 0.3);
  EXPECT_EQ(facode.parameters.value(4), 0.1);
  EXPECT_EQ(workin.equation_count, 20);
  EXPECT_EQ(workin.first_random_term, 2);
  EXPECT_EQ(workin.dense_limit, 2);
  EXPECT_EQ(workin.dense_size, 2);
}

TEST_F(SummaryPhaseTest, IdentityTermWithoutItsGInverseFileEndsTheRun) {
  job({1, 2, 3});
  const int32_t g = derived_column("giv(A)", 5, {-2, 0, 1, 2}, 1);
  model_terms({g});
  facode.parameters.set_value(1, 0.1);
  ChannelCapture report(7);
  const RunEnd end = run_phase();
  EXPECT_EQ(end, RunEnd::kFailure);
  EXPECT_EQ(end.text(), "No .giv file for giv(A)");
}

// The response area of 3000 records reaches word 6252 (by hand: integer
// start 2 (3000 + 251) = 6502, end 9502, next free word 6252), beyond the
// 4000 words of the workspace: the run asks for a larger workspace rather
// than writing past its end.
TEST_F(SummaryPhaseTest, ResponseAreaBeyondTheWorkspaceAsksForMore) {
  std::vector<double> y(3000);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<double>(i % 7 + 1);
  job(y);
  const int32_t mu = derived_column("mu", 1, {-8, 0, -1, 0});
  model_terms({mu});
  ChannelCapture report(7);
  EXPECT_EQ(run_phase(), RunEnd::kRerun);
  EXPECT_EQ(ws.map().next_free(), 6252);
  EXPECT_EQ(facode.workspace_status, 1);
}

}  // namespace
}  // namespace ostrel
