// The working-variable pass of a generalized model: working variates and
// weights from the start value and from solutions, the first pass's data
// tests, missing responses, offsets, the counts switch and the bounds
// report and abort.
#include "model/aiglmm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "design_fixture.h"
#include "shared/glm_codes.h"

namespace ostrel {
namespace {

namespace fc = family_code;
namespace lc = link_code;
using testing_support::ChannelCapture;
using testing_support::DesignFixture;
using testing_support::design_lists;

// Records [y, x, w, o]; rows y | eq 2: 1 (intercept) | eq 3: x.
class GlmPass : public DesignFixture {
 protected:
  void lay_out(const std::vector<std::vector<double>>& records) {
    store(records);
    rows = design_lists(ws, kDesignBase, capacity);
    rows.row_start_list = kRowStarts;
    rows.weight_base = kWeights;
    rows.equation_count = 3;
    rows.row_count = record_count;
    for (int64_t k = 1; k <= record_count; ++k) {
      rows.set_row_start(k, rows.count - rows.base);
      rows.append(1, records[static_cast<std::size_t>(k - 1)][0]);
      rows.append(2, 1.0);
      rows.append(3, records[static_cast<std::size_t>(k - 1)][1]);
    }
    weights.assign(static_cast<std::size_t>(record_count) + 1, -1.0);
    order.assign(static_cast<std::size_t>(record_count) + 1, 0);
    for (int64_t k = 1; k <= record_count; ++k) order[static_cast<std::size_t>(k)] = k;
    in.ws = &ws;
    in.rows = &rows;
    in.weights = weights;
    in.row_order = order;
    in.record_length = reord.record_length;
    in.response_field = 1;
    in.channels = FamilyChannels{6, 7};
  }
  int32_t pass(double& deviance) { return aiglmm(in, state, deviance); }
  double z(int64_t k) { return rows.row(k).response(); }

  GlmPassInput in;
  GlmPassState state;
  std::vector<double> weights, solutions;
  std::vector<int64_t> order;
};

// Poisson log, no weights: the first pass uses the start value ln(mean);
// the second the predictor b1 + b2 x.  Working variate eta + (y - mu)/mu,
// weight mu; minus the deviance, by hand.
TEST_F(GlmPass, PoissonWorkingVariatesFromStartValueThenFromSolutions) {
  lay_out({{2, 0.5, 1, 0}, {0, 1.0, 1, 0}, {5, 2.0, 1, 0}});
  in.distribution = fc::kPoisson;
  in.link = lc::kLog;
  in.response_mean = 7.0 / 3.0;
  double dev = 0.0;
  ASSERT_EQ(pass(dev), aiglmm_status::kDone);
  const double eta0 = std::log(7.0 / 3.0), mu0 = 7.0 / 3.0;
  EXPECT_NEAR(z(1), eta0 + (2 - mu0) / mu0, 1e-14);
  EXPECT_NEAR(z(2), eta0 - 1.0, 1e-14);
  EXPECT_NEAR(weights[1], mu0, 1e-14);
  const double dev0 = 2 * ((mu0 - 2 + 2 * std::log(2 / mu0)) + mu0 + (mu0 - 5 + 5 * std::log(5 / mu0)));
  EXPECT_NEAR(dev, -dev0, 1e-13);

  solutions = {0.0, 0.0, 0.2, 0.6};
  in.solutions = solutions;
  ASSERT_EQ(pass(dev), aiglmm_status::kDone);
  for (int k = 1; k <= 3; ++k) {
    const double x = k == 1 ? 0.5 : (k == 2 ? 1.0 : 2.0), y = k == 1 ? 2 : (k == 2 ? 0 : 5);
    const double eta = 0.2 + 0.6 * x, mu = std::exp(eta);
    EXPECT_NEAR(z(k), eta + (y - mu) / mu, 1e-14);
    EXPECT_NEAR(weights[static_cast<std::size_t>(k)], mu, 1e-13);
  }
}

// A missing response: weight 1 and working variate 0 for its row, no
// deviance term.  An offset enters the predictor but not the variate.
TEST_F(GlmPass, MissingResponseAndOffset) {
  lay_out({{2, 0.5, 1, 0.3}, {kMissing, 1.0, 1, 0.1}, {5, 2.0, 1, -0.2}});
  in.distribution = fc::kPoisson;
  in.link = lc::kLog;
  in.response_mean = 3.5;
  in.offset_field = 4;
  std::vector<double> offsets(4, 0.0);
  in.offsets = offsets;
  double dev = 0.0;
  ASSERT_EQ(pass(dev), aiglmm_status::kDone);
  solutions = {0.0, 0.0, 0.1, 0.5};
  in.solutions = solutions;
  ASSERT_EQ(pass(dev), aiglmm_status::kDone);
  EXPECT_EQ(weights[2], 1.0);
  EXPECT_EQ(z(2), 0.0);
  const double eta = 0.1 + 0.5 * 2.0 - 0.2, mu = std::exp(eta);
  EXPECT_NEAR(z(3), (eta + 0.2) + (5 - mu) / mu, 1e-14);
  EXPECT_EQ(offsets[3], -0.2);
}

// Invalid counts are reported with their record and the pass asks the run
// to stop; a gamma response of 0 is accepted.
TEST_F(GlmPass, InvalidDataAreCountedAndStopTheRun) {
  lay_out({{1, 0, 1, 0}, {2, 0, 1, 0}, {-1, 0, 1, 0}, {3, 0, 1, 0}});
  in.distribution = fc::kPoisson;
  in.link = lc::kLog;
  in.response_mean = 1.25;
  double dev = 0.0;
  EXPECT_EQ(pass(dev), aiglmm_status::kInvalidData);
  const std::vector<std::string> r = report_lines();
  bool found = false;
  for (const std::string& line : r)
    found = found || (line.starts_with("  Invalid Poisson count ") && line.find("-1") != std::string::npos &&
                      line.find(" in record ") != std::string::npos && line.ends_with(" 3"));
  EXPECT_TRUE(found) << ::testing::PrintToString(r);
  // Free-format lines: each item after one blank.
  EXPECT_EQ(r[r.size() - 2], " 1  INVALID data values for GLMM");
  EXPECT_EQ(r.back(), "  NB. Express binomial data as proportions.");
}

TEST_F(GlmPass, GammaZeroIsAccepted) {
  lay_out({{0, 0, 1, 0}, {2, 0, 1, 0}});
  in.distribution = fc::kGamma;
  in.link = lc::kLog;
  in.response_mean = 1.0;
  double dev = 0.0;
  EXPECT_EQ(pass(dev), aiglmm_status::kDone);
}

// Binomial counts with totals in the weight field: the first count above
// 1 (record 2) switches to counts once and restarts the pass; every y is
// then a proportion of its total.
TEST_F(GlmPass, BinomialCountsSwitchRestartsThePass) {
  lay_out({{1, 0, 4, 0}, {3, 0, 10, 0}, {0, 0, 5, 0}});
  in.distribution = fc::kBinomial;
  in.link = lc::kLogit;
  in.weight_field = 3;
  in.response_mean = 4.0 / 3.0;  // above 0.99: counts from the start value already
  in.weight_mean = 19.0 / 3.0;
  double dev = 0.0;
  ASSERT_EQ(pass(dev), aiglmm_status::kDone);
  EXPECT_TRUE(state.counts);
  const double m = (4.0 / 3.0) / (19.0 / 3.0), p = sp(0.6f) * m + sp(0.2f);
  const double eta = std::log(p / (1 - p)), d = p * (1 - p);
  EXPECT_NEAR(z(1), eta + (0.25 - p) / d, 1e-13);
  EXPECT_NEAR(z(2), eta + (0.3 - p) / d, 1e-13);
  EXPECT_NEAR(weights[2], 10 * d, 1e-13);

  // Proportions whose mean is below 0.99 switch on the first value above 1.
  GlmPassState fresh;
  state = fresh;
  in.response_mean = 0.5;
  ChannelCapture report(7);
  ASSERT_EQ(pass(dev), aiglmm_status::kDone);
  EXPECT_TRUE(state.counts);
  EXPECT_NEAR(z(1), std::log((sp(0.6f) * 0.5 + sp(0.2f)) / (1 - (sp(0.6f) * 0.5 + sp(0.2f)))) +
                        (0.25 - (sp(0.6f) * 0.5 + sp(0.2f))) /
                            ((sp(0.6f) * 0.5 + sp(0.2f)) * (1 - (sp(0.6f) * 0.5 + sp(0.2f)))),
              1e-13);
  int counts_lines = 0;
  for (const std::string& line : report.lines())
    if (line.find("Assuming binomial/multinomial data expressed as counts") != std::string::npos) ++counts_lines;
  EXPECT_EQ(counts_lines, 1);
}

// Clipped predictors are reported in every pass; after iteration 10 the
// pass aborts the fit.
TEST_F(GlmPass, BoundsAreReportedAndAbortAfterIterationTen) {
  lay_out({{1, 10, 1, 0}, {0, 1, 1, 0}});
  in.distribution = fc::kBinomial;
  in.link = lc::kProbit;
  in.response_mean = 0.5;
  double dev = 0.0;
  ASSERT_EQ(pass(dev), aiglmm_status::kDone);
  solutions = {0.0, 0.0, 0.0, 0.8};  // record 1: eta 8 beyond 5
  in.solutions = solutions;
  in.iteration = 10;
  ChannelCapture report(7);
  EXPECT_EQ(pass(dev), aiglmm_status::kDone);
  in.iteration = 11;
  EXPECT_EQ(pass(dev), aiglmm_status::kOutOfBounds);
  const std::vector<std::string> r = report.lines();
  ASSERT_EQ(r.size(), 4u) << ::testing::PrintToString(r);
  EXPECT_EQ(r[0], " Warning: GLM Bounds  10     0        0.00     1        8.00");
  EXPECT_EQ(r[2], " Aborting GLM fit because predicted values are out of bounds");
  EXPECT_EQ(r[3], " Try a more reasonable link function");
}

}  // namespace
}  // namespace ostrel
