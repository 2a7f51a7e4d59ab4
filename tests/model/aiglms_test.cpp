// Response families and links: the mean, derivative, weight and deviance
// of one observation against R's family() functions, the clipping of the
// predictor, the bounded links, the cumulative multinomial weights and the
// start values and description lines of a family.
#include "model/aiglms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "shared/glm_codes.h"
#include "shared/numbers.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;
namespace fc = family_code;
namespace lc = link_code;

struct Evaluated {
  double eta, mean, derivative, weight, deviance;
  Glmmcm g;
};

Evaluated evaluate(int32_t d, int32_t link, double eta, double y, double n = 1.0, double kappa = 1.0,
                   double floor = 0.0) {
  Glmmcm g;
  g.observed = y;
  g.weight = n;
  g.mean_floor = floor;
  FamilyEval f;
  f.distribution = d;
  f.link = link;
  f.parameter = kappa;
  std::vector<double> w(1, -1.0);
  double dev = 0.0;
  aiglms(f, eta, w, dev, g);
  return {eta, g.mean, g.derivative, w[0], dev, g};
}

struct ReferenceRow {
  int d, link;
  double eta, y, n, kappa, mu, dmu, variance, half_deviance;
};

// Reference values: R's family() functions, produced by
// glm_family_reference.R in this folder (its output is the included table).
const ReferenceRow kReference[] = {
#include "glm_family_reference.inc"
};

TEST(Aiglms, MeanDerivativeWeightAndDevianceEqualTheFamilyFunctions) {
  for (const ReferenceRow& r : kReference) {
    SCOPED_TRACE("family " + std::to_string(r.d) + " link " + std::to_string(r.link) + " eta " + std::to_string(r.eta));
    const Evaluated e = evaluate(r.d, r.link, r.eta, r.y, r.n, r.kappa);
    // The probit derivative uses the density with its single-precision
    // constant 0.3989423: agreement to 1e-7 there, 1e-12 elsewhere.
    const double tol = r.link == lc::kProbit ? 1e-7 : 1e-12;
    const double scale = std::max(1.0, std::fabs(r.dmu));
    EXPECT_NEAR(e.mean, r.mu, 1e-12 * std::max(1.0, std::fabs(r.mu)));
    EXPECT_NEAR(e.derivative, r.dmu, tol * scale);
    const double weight = r.n * r.dmu * r.dmu / r.variance;
    EXPECT_NEAR(e.weight, weight, tol * std::max(1.0, weight) * 4);
    EXPECT_NEAR(e.deviance, r.half_deviance, 1e-12 * std::max(1.0, std::fabs(r.half_deviance)));
    EXPECT_EQ(e.g.low_clips + e.g.high_clips, 0);
  }
}

// The clip rules of the links that bound their predictor or mean.
TEST(Aiglms, ClippedPredictorsAreBoundedCountedAndStoredBackAsDocumented) {
  // Probit at -7: mean and observed value 0.0001, predictor -5 stored, one
  // low clip adding -7; the observed value equals the mean's bound.
  Evaluated e = evaluate(fc::kBinomial, lc::kProbit, -7.0, 0.0);
  EXPECT_EQ(e.mean, sp(0.0001f));
  EXPECT_EQ(e.g.observed, sp(0.0001f));
  EXPECT_EQ(e.eta, -5.0);
  EXPECT_EQ(e.g.low_clips, 1);
  EXPECT_EQ(e.g.low_clip_sum, -7.0);
  // Poisson log at 20: exp(15), predictor left, one high clip.
  e = evaluate(fc::kPoisson, lc::kLog, 20.0, 3.0);
  EXPECT_EQ(e.mean, 3269017.3724721107);
  EXPECT_EQ(e.eta, 20.0);
  EXPECT_EQ(e.g.high_clips, 1);
  // Gamma inverse at 0.00005: mean 10000, derivative -1e8, eta unchanged.
  e = evaluate(fc::kGamma, lc::kInverse, 0.00005, 1.0);
  EXPECT_EQ(e.mean, 10000.0);
  EXPECT_EQ(e.derivative, -1e8);
  EXPECT_EQ(e.eta, 0.00005);
  EXPECT_EQ(e.g.low_clips, 1);
  // Logit beyond 10 is stored back at 10 (no clip count).
  e = evaluate(fc::kBinomial, lc::kLogit, 14.0, 1.0);
  EXPECT_EQ(e.eta, 10.0);
  EXPECT_EQ(e.g.high_clips, 0);
  // Poisson identity below the mean floor: the floor, one low clip.
  e = evaluate(fc::kPoisson, lc::kIdentity, -0.5, 1.0, 1.0, 1.0, 0.2);
  EXPECT_EQ(e.mean, 0.2);
  EXPECT_EQ(e.g.low_clips, 1);
}

// The links whose mean the documented arithmetic leaves unbounded give a
// mean inside the family's range, a positive finite weight and a counted
// clip, so no division by zero or negative variance reaches the equations.
TEST(Aiglms, UnboundedLinksAreBoundedWithAClipCount) {
  struct Case {
    const char* what;
    int32_t d, link;
    double eta;
    bool low;
  };
  const Case cases[] = {
      {"binomial identity above 1", fc::kBinomial, lc::kIdentity, 1.4, false},
      {"binomial identity below 0", fc::kBinomial, lc::kIdentity, -0.2, true},
      {"INR at 0", fc::kNegativeBinomial, lc::kInr, 0.0, true},
      {"INR at 1", fc::kNegativeBinomial, lc::kInr, 1.0, false},
      {"INR above 1", fc::kNegativeBinomial, lc::kInr, 1.5, false},
      {"LNR at 0", fc::kNegativeBinomial, lc::kLnr, 0.0, false},
      {"LNR above 0", fc::kNegativeBinomial, lc::kLnr, 0.8, false},
      {"LNR far below", fc::kNegativeBinomial, lc::kLnr, -40.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Evaluated e = evaluate(c.d, c.link, c.eta, 1.0, 1.0, 2.0);
    EXPECT_GT(e.mean, 0.0);
    if (c.d == fc::kBinomial) {
      EXPECT_LT(e.mean, 1.0);
    }
    EXPECT_TRUE(std::isfinite(e.weight));
    EXPECT_GT(e.weight, 0.0);
    EXPECT_TRUE(std::isfinite(e.deviance));
    EXPECT_EQ(c.low ? e.g.low_clips : e.g.high_clips, 1);
    EXPECT_EQ(e.g.low_clip_sum + e.g.high_clip_sum, c.eta);
  }
}

// INR and LNR inside their bounds, by hand: INR mu = 1/eta - 1 with
// derivative -1/eta^2; LNR mu = e/(1-e), e = exp(eta), derivative mu/(1-e).
// Code 15 is LNR and 17 INR for the evaluation as for the start values.
TEST(Aiglms, InrAndLnrLinksFollowTheirClosedForms) {
  Evaluated e = evaluate(fc::kNegativeBinomial, lc::kInr, 0.25, 2.0, 1.0, 2.0);
  EXPECT_DOUBLE_EQ(e.mean, 3.0);
  EXPECT_DOUBLE_EQ(e.derivative, -16.0);
  EXPECT_DOUBLE_EQ(e.weight, 256.0 / (3.0 * 5.0 / 2.0));
  e = evaluate(fc::kNegativeBinomial, lc::kLnr, std::log(0.75), 2.0, 1.0, 2.0);
  EXPECT_DOUBLE_EQ(e.mean, 3.0);
  EXPECT_DOUBLE_EQ(e.derivative, 12.0);
  // Negative binomial deviance with kappa 2 at y 2, mu 3, by hand.
  EXPECT_NEAR(e.deviance, 2.0 * std::log(2.0 / 3.0) + 4.0 * std::log(5.0 / 4.0), 1e-14);
}

// Censored normal: an uncensored value has weight 1; kappa 1 gives 0.5;
// otherwise the truncated-normal weight lambda (lambda - x), by hand.
TEST(Aiglms, CensoredNormalWeights) {
  auto censored = [](double eta, double y, double kappa, double delta) {
    Glmmcm g;
    g.observed = y;
    FamilyEval f;
    f.distribution = fc::kNormal;
    f.link = lc::kCensored;
    f.parameter = kappa;
    f.censor = delta;
    std::vector<double> w(1, 0.0);
    double dev = 0.0;
    aiglms(f, eta, w, dev, g);
    return std::pair{w[0], g.mean};
  };
  EXPECT_EQ(censored(1.0, 2.0, 2.0, 0.0).first, 1.0);
  EXPECT_EQ(censored(1.0, 2.0, 1.0, 1.0).first, 0.5);
  const double z = 0.5, x = 0.5;
  const double phi = sp(0.3989423f) * std::exp(-z * z / 2);
  const double lambda = phi / (0.5 * std::erfc(x / std::sqrt(2.0)));
  const auto [w, mu] = censored(1.0, 2.0, 2.0, 1.0);
  EXPECT_NEAR(w, lambda * (lambda - x), 1e-12);
  EXPECT_NEAR(mu, 2.0 + 2.0 * (z - lambda), 1e-12);
}

// Cumulative multinomial, K = 2 logit: a second threshold below the first
// is raised to the first + 0.01; the record's tri-diagonal weights are the
// multinomial information of the cumulative logits, by hand.
// One record of K = 2 thresholds and weight N: its two rows evaluated in
// order with their predictors (stored back) and cumulative indicators.
struct TwoThresholds {
  Glmmcm g;
  std::vector<double> w = std::vector<double>(4, 0.0);
  double dev = 0.0;
};

TwoThresholds two_thresholds(int32_t link, double n, double& eta1, double y1, double& eta2, double y2) {
  TwoThresholds r;
  r.g.weight = n;
  FamilyEval f;
  f.distribution = fc::kMultinomial;
  f.link = link;
  f.rows = 2;
  f.thresholds = 2;
  f.trait = 1;
  r.g.observed = y1;
  aiglms(f, eta1, r.w, r.dev, r.g);
  f.trait = 2;
  r.g.observed = y2;
  aiglms(f, eta2, r.w, r.dev, r.g);
  return r;
}

TEST(Aiglms, CumulativeMultinomialWeightsAreTheTriDiagonalInformation) {
  double eta1 = 0.2, eta2 = 0.1;
  const auto [g, w, dev] = two_thresholds(lc::kLogit, 4.0, eta1, 0.0, eta2, 1.0);
  EXPECT_EQ(eta2, static_cast<double>(static_cast<float>(0.2) + 0.01f));
  const double p1 = 1 / (1 + std::exp(-eta1)), p2 = 1 / (1 + std::exp(-eta2));
  const double d1 = p1 * (1 - p1) * 2, d2 = p2 * (1 - p2) * 2;  // times sqrt(N)
  const double q1 = p1, q2 = p2 - p1, q3 = 1 - p2;
  EXPECT_NEAR(w[0], d1 * d1 * (q1 + q2) / (q1 * q2), 1e-12);
  EXPECT_NEAR(w[1], -d1 * d2 / q2, 1e-12);
  EXPECT_NEAR(w[2], d2 * d2 * (q2 + q3) / (q2 * q3), 1e-12);
  EXPECT_EQ(w[3], 0.0);
  // All of the record in category 2: the deviance is N ln(1 / q2).
  EXPECT_NEAR(dev, 4.0 * std::log(1.0 / q2), 1e-12);
  EXPECT_EQ(g.observed, 1.0);
}

// Cumulative multinomial with the identity link, K = 2, N = 3: P_j = eta_j
// and P'_j = 1, so the block is N times the inverse covariance of the
// cumulative indicators, by hand: diagonal (q_j + q_(j+1)) / (q_j q_(j+1)),
// coupling -1 / q_2.  Predictors outside (0, 1) are clipped, counted, and
// leave every category probability positive.
TEST(Aiglms, CumulativeMultinomialIdentityLink) {
  struct Case {
    const char* what;
    double eta1, eta2;
    int32_t low, high;
  };
  const Case cases[] = {
      {"inside", 0.3, 0.7, 0, 0}, {"both clipped", -0.2, 1.3, 1, 1}, {"both above 1", 1.2, 1.4, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double eta1 = c.eta1, eta2 = c.eta2;
    const auto [g, w, dev] = two_thresholds(lc::kIdentity, 3.0, eta1, 1.0, eta2, 0.0);
    EXPECT_EQ(g.low_clips, c.low);
    EXPECT_EQ(g.high_clips, c.high);
    const double q1 = eta1, q2 = eta2 - eta1, q3 = 1 - eta2;
    ASSERT_GT(q1, 0.0);
    ASSERT_GT(q2, 0.0);
    ASSERT_GT(q3, 0.0);
    if (c.low + c.high == 0) {
      EXPECT_EQ(eta1, 0.3);
      EXPECT_EQ(eta2, 0.7);
    }
    EXPECT_NEAR(w[0], 3 * (q1 + q2) / (q1 * q2), 1e-9 * w[0]);
    EXPECT_NEAR(w[1], -3 / q2, 1e-9 * std::fabs(w[1]));
    EXPECT_NEAR(w[2], 3 * (q2 + q3) / (q2 * q3), 1e-9 * w[2]);
    // The record is in category 1: the deviance is N ln(1 / q1).
    EXPECT_NEAR(dev, 3 * std::log(1 / q1), 1e-12);
  }
}

// Start values, substituted links and the description lines.
TEST(Initql, StartValuesAndDefaultLinks) {
  struct Case {
    const char* what;
    int32_t d, link;
    double mean, total;
    int32_t link_after;
    double start;
    bool counts;
  };
  const double p_counts = sp(0.6f) * 0.0995 + sp(0.2f);
  const Case cases[] = {
      {"binomial counts", fc::kBinomial, lc::kLogit, 0.995, 10.0, lc::kLogit, std::log(p_counts / (1 - p_counts)),
       true},
      {"Poisson small mean", fc::kPoisson, 9, 0.005, 1.0, lc::kLog, std::log(sp(0.1f)), false},
      {"normal code 6 becomes log", fc::kNormal, 6, 2.0, 1.0, lc::kLog, std::log(2.0), false},
      {"gamma default inverse", fc::kGamma, 3, 4.0, 1.0, lc::kInverse, 0.25, false},
      {"negative binomial default INR", fc::kNegativeBinomial, 2, 3.0, 1.0, lc::kInr, 0.25, false},
      {"negative binomial LNR", fc::kNegativeBinomial, lc::kLnr, 3.0, 1.0, lc::kLnr, -std::log(4.0 / 3.0), false},
      {"multinomial probit", fc::kMultinomial, lc::kProbit, 0.3, 1.0, lc::kProbit, std::log(0.3 / 0.7) / sp(3.3f),
       false},
      {"other family", 7, 4, 2.5, 1.0, 4, 2.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t link = c.link;
    double dispersion = 1.0, parameter = 0.0;
    bool counts = false;
    const double start = initql(c.d, link, c.mean, c.total, false, dispersion, parameter, 0, counts, {});
    EXPECT_EQ(link, c.link_after);
    EXPECT_NEAR(start, c.start, 1e-15);
    EXPECT_EQ(counts, c.counts);
  }
}

TEST(Initql, PrintedDescriptionAndDispersionLines) {
  ChannelCapture screen(61), report(62);
  int32_t link = lc::kLog;
  double dispersion = 0.05, parameter = 1.0;
  bool counts = false;
  initql(fc::kPoisson, link, 2.0, 1.0, true, dispersion, parameter, 20, counts, {61, 62});
  EXPECT_EQ(dispersion, sp(0.1f));
  const std::vector<std::string> r = report.lines();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0], " Distribution and link: " + std::string("Poisson; Log   Mu=exp(XB) V=Mu") + std::string(22, ' '));
  EXPECT_EQ(r[1], " Using   20 point Quadrature ");
  EXPECT_EQ(r[2], " Using Overdispersion factor of   0.1000");
  EXPECT_EQ(r[3], " Warning: The LogL value is unsuitable for comparing GLM models");
  EXPECT_EQ(screen.lines().size(), 1u);
}

}  // namespace
}  // namespace ostrel
