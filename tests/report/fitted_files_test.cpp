// The fitted-value file and the response-scale conversion of aidrst.
#include "report/fitted_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "report/solution_files.h"
#include "shared/numbers.h"
#include "support/block_start.h"
#include "support/channel_capture.h"
#include "support/report_fixture.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;
using testing_support::ReportModel;

// Checks what aidrst returns, overwrites and writes. Each test fills response and residual vectors
// whose entry 0 is padding, has layout() wrap them in a FittedArgs, sets the fields under study
// and calls aidrst. The call works in place: afterwards the response vector holds fitted values
// and the residual vector the converted residuals, so a test needs fresh vectors for each call.
// Lines written to the two channels are read back through ChannelCapture objects created before
// the call. inverse_link is also tested by itself, since the conversion rests on it.
class FittedFileTest : public ::testing::Test {
 protected:
  // The arguments refer to y, r and the fixture's map and hat rather than holding copies, so these
  // must stay alive and keep their size until aidrst has run.
  void SetUp() override { testing_support::start_first_run(); }

  // A layout of n records in order, unit leverage 0.5, no file.
  FittedArgs layout(std::vector<double>& y, std::vector<double>& r) {
    map.assign(y.size(), 0);
    for (std::size_t p = 1; p < y.size(); ++p) map[p] = static_cast<int64_t>(p);
    hat.assign(y.size(), 0.5);
    FittedArgs a;
    a.record_map = map;
    a.records = static_cast<int64_t>(y.size()) - 1;
    a.residuals = r;
    a.response = y;
    a.leverages = hat;
    a.style = -1;
    return a;
  }
  std::vector<int64_t> map;
  std::vector<double> hat;
  int32_t counter = 0;
};

TEST_F(FittedFileTest, NormalModelLinesFollowTheDenseSolve) {
  ReportModel m;
  // numpy (/usr/bin/python3 tests/report/dense_reference.py): W @ b, y - W @ b,
  // the leverages diag(W inv(C) W') and their sum 4.103879849812264.
  const double fit[] = {0,
                        4.428598247809759,
                        5.0153003754693355,
                        6.086545682102628,
                        7.069555694618272,
                        5.583385481852314,
                        6.654630788485606,
                        7.63764080100125,
                        8.224342928660827};
  const double hat_ref[] = {0,
                            0.5832290362953692,
                            0.4502503128911137,
                            0.4831038798498121,
                            0.5353566958698373,
                            0.535356695869837,
                            0.4831038798498122,
                            0.4502503128911139,
                            0.5832290362953689};
  for (int i = 1; i <= ReportModel::kRecords; ++i) {
    ASSERT_NEAR(m.fitted[i], fit[i], 1e-12);
    ASSERT_NEAR(m.leverages[i], hat_ref[i], 1e-12);
  }
  // Copies, because aidrst overwrites its input and m.residuals is still needed for the comparison
  // at the end.
  std::vector<double> y = m.y;
  std::vector<double> r = m.residuals;
  FittedArgs a = layout(y, r);
  // Assigned after layout() yet still seen by aidrst; the length stays 9, so the storage that
  // a.record_map refers to does not move. The swap is its own inverse, so the test does not tell a
  // position-to-record map from its opposite.
  map = {0, 2, 1, 3, 4, 5, 6, 7, 8};  // positions 1 and 2 hold records 2 and 1
  a.leverages = m.leverages;
  a.sigma_root = std::sqrt(ReportModel::kSigma2);
  a.style = 0;
  ChannelCapture res(kResidualStatsChannel);
  ChannelCapture yht(kSideTableChannel);
  const double trace = aidrst(a, counter);
  EXPECT_NEAR(trace, 4.103879849812264, 1e-12);
  // By hand: I8, 4X, G12.5, G12.4, G12.4 of the numpy figures, trimmed.
  const std::vector<std::string> expected{
      "  Record        Yhat    Residual         Hat", "       1      5.0153      0.2847      0.4503",
      "       2      4.4286     -0.3286      0.5832", "       3      6.0865     -0.8655E-01  0.4831",
      "       4      7.0696      0.1304      0.5354", "       5      5.5834     -0.8339E-01  0.5354",
      "       6      6.6546      0.1454      0.4831", "       7      7.6376      0.4624      0.4503",
      "       8      8.2243     -0.5243      0.5832",
  };
  EXPECT_EQ(yht.lines(), expected);
  EXPECT_FALSE(fio::is_open(kSideTableChannel));
  EXPECT_EQ(res.lines(), (std::vector<std::string>{"          Trace of W(W'R^W+G^)^W'  4.1038798    "}));
  // The map reorders only the written lines: y and r stay in position order, and the residuals of
  // this normal model come back bit for bit.
  for (int i = 1; i <= ReportModel::kRecords; ++i) {
    EXPECT_NEAR(y[i], fit[i], 1e-12);
    EXPECT_EQ(r[i], m.residuals[i]);
  }
}

TEST_F(FittedFileTest, InverseLinks) {
  // The normal distribution function at 0.3, written with erfc.
  const double phi = 0.5 * std::erfc(-0.3 / std::sqrt(2.0));
  struct Case {
    int32_t link;
    double eta, mu, derivative;
  };
  const double logit = 1.0 / (1.0 + std::exp(-0.4));
  // Links 2, 4 and 5 include arguments beyond their limits: logit holds mu within 3e-7 and
  // 0.9999997 and takes the derivative from the held mu, link 4 cuts eta 5 to 2.5, and link 5 cuts
  // eta 20 to 15. Link 8 shares mu with link 3 but has derivative 1.
  const Case cases[] = {
      {1, 0.7, 0.7, 1.0},
      {2, 0.4, logit, logit * (1.0 - logit)},
      {2, 20.0, 0.9999997, 0.9999997 * (1.0 - 0.9999997)},
      {2, -20.0, 3e-7, 3e-7 * (1.0 - 3e-7)},
      {3, 0.3, phi, 0.3989422917366028 * std::exp(-0.045)},
      {4, 5.0, 1.0 - std::exp(-std::exp(2.5)), std::exp(2.5) * std::exp(-std::exp(2.5))},
      {5, 20.0, std::exp(15.0), std::exp(15.0)},
      {6, 1.5, 2.25, 3.0},
      {7, 4.0, 0.25, -0.0625},
      {8, 0.3, phi, 1.0},
  };
  for (const Case& c : cases) {
    const LinkValue v = inverse_link(c.link, c.eta);
    // The tolerance turns relative above 1: exp(15) is about 3.3e6, which allows about 3.3e-9.
    EXPECT_NEAR(v.mu, c.mu, 1e-15 * std::max(1.0, c.mu)) << c.link << " " << c.eta;
    EXPECT_NEAR(v.derivative, c.derivative, 1e-15 * std::max(1.0, std::fabs(c.derivative))) << c.link;
  }
}

// The linear predictor is recovered as y - r, so 0.6 - 0.1 gives eta = 0.5 and 1.2 - 0.2 gives eta
// = 1. Residual kind 0 keeps the working residual, 1 is deviance, 2 Pearson and 3 the response
// scale, r times dmu/deta.
TEST_F(FittedFileTest, GeneralizedResiduals) {
  const double e = std::exp(1.0);
  const double mu = 1.0 / (1.0 + std::exp(-0.5));
  // For the logit link dmu/deta equals the binomial variance mu(1 - mu), so the Pearson residual
  // reduces to sqrt(b) * 0.1, about 0.0485.
  const double b = mu * (1.0 - mu);
  struct Case {
    const char* what;
    int32_t dist, link, kind, fitted_kind;
    double y, r, fitted, residual;
  };
  // Poisson, log link, deviance: eta = 1, mu = e, data-scale mu' = 1.2e,
  // d = e - 1.2e + 1.2e ln 1.2, residual sqrt(2d) (sigma 1).
  const double d_poisson = e - 1.2 * e + 1.2 * e * std::log(1.2);
  const Case cases[] = {
      {"binomial logit, working residual", distribution::kBinomial, 2, 0, 0, 0.6, 0.1, mu, 0.1},
      {"binomial logit, Pearson", distribution::kBinomial, 2, 2, 0, 0.6, 0.1, mu, b * 0.1 / std::sqrt(mu * (1 - mu))},
      {"Poisson log, deviance", distribution::kPoisson, 5, 1, 0, 1.2, 0.2, e, std::sqrt(2.0 * d_poisson)},
      {"Poisson log, Pearson", distribution::kPoisson, 5, 2, 0, 1.2, 0.2, e, e * 0.2 / std::sqrt(e)},
      {"Poisson log, response scale", distribution::kPoisson, 5, 3, 0, 1.2, 0.2, e, e * 0.2},
      {"linear predictor written", distribution::kPoisson, 5, 3, 4, 1.2, 0.2, 1.0, e * 0.2},
      {"normal, deviance asked", distribution::kNormal, 1, 1, 0, 1.2, 0.2, 1.0, 0.2},
  };
  for (const Case& c : cases) {
    std::vector<double> y{0.0, c.y};
    std::vector<double> r{0.0, c.r};
    FittedArgs a = layout(y, r);
    a.distribution = c.dist;
    a.link = c.link;
    a.residual_kind = c.kind;
    a.fitted_kind = c.fitted_kind;
    aidrst(a, counter);
    EXPECT_NEAR(y[1], c.fitted, 1e-14) << c.what;
    EXPECT_NEAR(r[1], c.residual, 1e-14) << c.what;
  }
}

TEST_F(FittedFileTest, OnlyTheFirstTraitOfEachGroupIsTransformed) {
  std::vector<double> y{0.0, 1.0, 1.0, 2.0, 2.0};
  std::vector<double> r{0.0, 0.5, 0.5, 0.5, 0.5};
  FittedArgs a = layout(y, r);
  a.traits = 2;
  a.distribution = distribution::kPoisson;
  a.link = 5;
  aidrst(a, counter);
  EXPECT_DOUBLE_EQ(y[1], std::exp(0.5));
  EXPECT_DOUBLE_EQ(y[2], 0.5);
  EXPECT_DOUBLE_EQ(y[3], std::exp(1.5));
  EXPECT_DOUBLE_EQ(y[4], 1.5);
}

TEST_F(FittedFileTest, BinomialAtProbabilityOneStaysFinite) {
  // Censored-normal link at eta = 9: Phi(9) is 1 in double precision and
  // dmu/deta = 1, so the data-scale value 1 - 0.5 lies well inside (0, 1)
  // while Y = 1; unguarded, both residual kinds divide by 1 - Y = 0.
  ASSERT_EQ(inverse_link(8, 9.0).mu, 1.0);
  // The bound that replaces a fitted probability of 1 where 1 - Y is a divisor.
  const double yb = 1.0 - 1e-5;
  const double d = 0.5 * std::log(0.5 / 1.0) + 0.5 * std::log(0.5 / (1.0 - yb));
  struct Case {
    int32_t kind;
    double residual;
  };
  // The residual takes the sign of r: d is about 5.063, giving about -3.182 for deviance, and
  // Pearson gives about -158.1.
  const Case cases[] = {{1, -std::sqrt(2.0 * d)}, {2, -0.5 / std::sqrt(yb * (1.0 - yb))}};
  for (const Case& c : cases) {
    std::vector<double> y{0.0, 8.5};
    std::vector<double> r{0.0, -0.5};
    FittedArgs a = layout(y, r);
    a.distribution = distribution::kBinomial;
    a.link = 8;
    a.residual_kind = c.kind;
    aidrst(a, counter);
    EXPECT_TRUE(std::isfinite(r[1])) << c.kind;
    EXPECT_NEAR(r[1], c.residual, 1e-9) << c.kind;
    // The bound serves the residual only; the fitted value handed back is still exactly 1.
    EXPECT_EQ(y[1], 1.0);
  }
}

TEST_F(FittedFileTest, MissingAndEmptyRecordsAndSeparatedLines) {
  std::vector<double> y{0.0, kMissing, 0.0, 2.5};
  // Record 1 is missing by its response, record 2 is empty because response and residual are both
  // zero, and record 3 is ordinary with fitted value 2.5 - 0.5 = 2.
  std::vector<double> r{0.0, 0.3, 0.0, 0.5};
  FittedArgs a = layout(y, r);
  a.style = 2;
  // The trailing blanks must not reach the file: the expected lines have a bare comma between
  // fields.
  a.separator = ",   ";
  ChannelCapture res(kResidualStatsChannel);
  ChannelCapture yht(kSideTableChannel);
  const double trace = aidrst(a, counter);
  EXPECT_EQ(trace, 0.5);  // the missing and the empty record do not count
  const std::vector<std::string> expected{
      "Record,Yhat,Residual,Hat",
      "1,-0.10000E-36,-0.1000E-36,0.5000",
      "2,-0.10000E-36,-0.1000E-36,0.5000",
      "3,2.0000,0.5000,0.5000",
  };
  EXPECT_EQ(yht.lines(), expected);
  EXPECT_EQ(y[1], kMissing);
  // An empty record comes back marked missing instead of keeping a zero that would look like a
  // perfect fit.
  EXPECT_EQ(r[2], kMissing);
}

TEST_F(FittedFileTest, OutlierColumnsAndCopiedLines) {
  std::vector<double> y{0.0, 2.0, 3.0};
  std::vector<double> r{0.0, 0.5, 0.25};
  const std::vector<double> rinv{0.0, 4.0, 1.0};
  // The zero variance of record 2 must give an AOMstat of 0.000, not a division by zero; record 1
  // gives 4.000 from 4 and variance 1.
  const std::vector<double> var{0.0, 1.0, 0.0};
  FittedArgs a = layout(y, r);
  a.style = 0;
  a.residual_outlier = 3;
  a.rinv_residuals = rinv;
  a.rinv_variances = var;
  ChannelCapture res(kResidualStatsChannel);
  ChannelCapture yht(kSideTableChannel);
  aidrst(a, counter);
  // Only record 1 is counted as an outlier, and its table line is the one copied unchanged to the
  // residual statistics channel.
  EXPECT_EQ(counter, 1);
  const std::vector<std::string> expected{
      "  Record        Yhat    Residual         Hat     RinvRes     AOMstat",
      "       1      1.5000      0.5000      0.5000       4.000       4.000",
      "       2      2.7500      0.2500      0.5000       1.000       0.000",
  };
  EXPECT_EQ(yht.lines(), expected);
  const auto copied = res.lines();
  // Stops the test before the indexing below could run past the end.
  ASSERT_EQ(copied.size(), 5u);
  EXPECT_EQ(copied[1], " The following lines copied from the .yht file have large");
  EXPECT_EQ(copied[2], " residuals according to the Alternative Outlier Method");
  EXPECT_EQ(copied[3], expected[1]);
}

}  // namespace
}  // namespace ostrel
