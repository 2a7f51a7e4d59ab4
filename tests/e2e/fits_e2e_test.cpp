// Complete REML fits of the example jobs (examples/<name>/, run in a
// temporary copy of their folder) against reference fits of the same
// models.  The program fits variance ratios gamma = component / residual
// variance with the residual variance profiled out; the ratios are read
// from the restart file (.rsv, 8 significant digits), the residual
// variance from the last iteration line (S2, printed with 5 significant
// digits) and the log-likelihood from the XML report (7 significant
// digits).  The log-likelihood of the program omits -(nu/2) ln(2 pi), so
// it is compared with the reference's figure without that constant.
//
// Reference figures: R 4.2, lme4 1.1-31, lmer(..., REML = TRUE), as
// listed in the project's reference file, e.g. for Dyestuff
//   lmer(Yield ~ 1 + (1|Batch), Dyestuff); as.data.frame(VarCorr(fit))$vcov
//   logLik(fit) + (29/2) log(2 pi)
// and, where noted, a dense numpy maximisation of the same profiled REML
// log-likelihood (Newton steps on central differences until the gradient
// is below 1e-7).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/example_fit.h"
#include "e2e/fit_figures.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct FitCase {
  std::string folder, job;
  std::vector<std::pair<int, double>> components;  // parameter number, variance component
  double residual;
  double logl;  // without the constant
};

// The reference components of each fit; the ratios checked are
// component / residual, both from the reference.
std::vector<FitCase> fit_cases() {
  return {
      // Dyestuff: Batch 1764.05, residual 2451.25, logLik -133.177921.
      {"dyestuff", "dyestuff", {{2, 1764.05}}, 2451.25, -133.177921},
      // Penicillin: lme4 gives sample 3.7311318, plate 0.71690514, residual
      // 0.30241496; its sample / residual ratio (12.337788) lies 6e-5 short
      // of the maximum, where the REML log-likelihood is higher by 4e-9.
      // The dense numpy maximisation gives the ratios 12.33706099 and
      // 2.37060705 with S2 = 0.30241546, logL -34.0220842473: the
      // components below are those ratios times that S2.
      {"penicillin",
       "penicillin",
       {{2, 12.33706099 * 0.30241546}, {3, 2.37060705 * 0.30241546}},
       0.30241546,
       -34.022084},
      // Reaction ~ Days + (1|Subject): Subject 1378.1785, residual 960.45658.
      {"sleepstudy", "sleepstudy", {{3, 1378.1785}}, 960.45658, -729.661484},
      // Reaction ~ Days + (Days|Subject), a 2 x 2 unstructured Subject term
      // (ratios to the residual variance: intercept, covariance, slope).
      // lme4 gives 612.10016, 9.604409, 35.071714 and residual 654.94001;
      // its intercept ratio lies 2e-5 from the maximum (its REML logL is
      // lower by 7e-10).  The dense numpy maximisation gives the ratios
      // 0.9345726, 0.01466443, 0.05354934 with S2 = 654.9410266, logL
      // -708.2430771: the components below are those ratios times that S2.
      {"sleepstudy",
       "sleepstudy_us",
       {{6, 0.9345726 * 654.9410266}, {7, 0.01466443 * 654.9410266}, {8, 0.05354934 * 654.9410266}},
       654.9410266,
       -708.243077},
      // distance ~ age + Sex + (1|Subject): Subject 3.2667837, residual 2.049456.
      {"orthodont", "orthodont", {{4, 3.2667837}}, 2.049456, -122.267708},
      // The same unstructured model started at the ratios 600, 10 and 35
      // (variance-sized values, some 650 times the fit): the same fit.
      {"sleepstudy",
       "sleepstudy_us_far",
       {{6, 0.9345726 * 654.9410266}, {7, 0.01466443 * 654.9410266}, {8, 0.05354934 * 654.9410266}},
       654.9410266,
       -708.243077},
      // An animal model on a generated pedigree of 280 animals (three
      // generations, half and full sibs, inbreeding up to 0.19) with 240
      // records and sex as a fixed factor (examples/animal/make_animal.py
      // writes the files and prints the dense REML fit: A by the tabular
      // method, V = s2a Z A Z' + s2e I, Newton steps in log gamma): gamma
      // 0.5732753612, s2e 5.0035283338, logL -358.3023565.  The likelihood
      // is flat (the last default step leaves gamma 5e-4 from the maximum),
      // so the job runs "!EXT 4" iterations past convergence.
      {"animal", "animal", {{3, 0.5732753612 * 5.0035283338}}, 5.0035283338, -358.3023565},
  };
}

class FitsE2E : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitsE2E, VarianceComponentsAndLogLikelihoodMatchTheReference) {
  const FitCase& c = GetParam();
  const Fit f = run_example(c.folder, c.job);
  ASSERT_EQ(f.exit_status, 0) << f.report;
  EXPECT_TRUE(has(f.report, "LogL Converged")) << f.report;
  const std::vector<double> gamma = rsv_values(f.rsv);
  for (const auto& [p, component] : c.components) {
    ASSERT_LT(static_cast<std::size_t>(p), gamma.size()) << f.rsv;
    const double ratio = component / c.residual;
    EXPECT_NEAR(gamma[static_cast<std::size_t>(p)], ratio, 1e-5 * ratio) << c.job << " parameter " << p;
  }
  // S2 is printed with 5 significant digits: half a unit of the fifth.
  EXPECT_NEAR(last_s2(f.report), c.residual, 5e-5 * c.residual) << f.report;
  EXPECT_NEAR(last_logl(f.xml), c.logl, 1e-4) << f.xml;
}

INSTANTIATE_TEST_SUITE_P(Examples, FitsE2E, ::testing::ValuesIn(fit_cases()),
                         [](const auto& info) { return info.param.job; });

// Dyestuff2 has no batch variation: the batch ratio ends at the zero
// boundary, shown with the boundary letter B in the restart file, and the
// residual variance and log-likelihood are those of the model without the
// batch term (lme4: Batch 0, residual 13.80631, logLik -54.264921 without
// the constant).
TEST(FitsE2E, Dyestuff2EndsAtTheBoundary) {
  const Fit f = run_example("dyestuff2", "dyestuff2");
  ASSERT_EQ(f.exit_status, 0) << f.report;
  EXPECT_TRUE(has(f.report, "LogL Converged")) << f.report;
  const std::vector<double> gamma = rsv_values(f.rsv);
  ASSERT_GE(gamma.size(), 3u) << f.rsv;
  EXPECT_LT(std::fabs(gamma[2]), 1e-5) << f.rsv;
  EXPECT_TRUE(has(f.rsv, "   2, G, B, ")) << f.rsv;
  EXPECT_NEAR(last_s2(f.report), 13.80631, 5e-5 * 13.80631) << f.report;
  EXPECT_NEAR(last_logl(f.xml), -54.264921, 1e-4) << f.xml;
}

// Dyestuff with a weight column w (examples/dyestuff_weighted): the
// residual variance of record i is s2 / w_i.  Reference: R 4.2,
//   d <- read.csv("dyestuff_weighted.csv")
//   lmer(Yield ~ 1 + (1|Batch), d, weights = w, REML = TRUE)
// (lme4's weights scale the residual variance as 1 / w) gives Batch
// 2421.71957934, residual 3104.91536111 and logLik -160.112292168, i.e.
// -133.4630747 without -(29/2) ln(2 pi); nlme::lme(Yield ~ 1, random =
// ~1|Batch, weights = varFixed(~1/w)) gives the same figures.  A dense
// numpy maximisation of the profiled REML log-likelihood with V = s2
// (W^-1 + g Z Z') gives g = 0.77996315, S2 = 3104.91536, logL
// -133.46307470.
TEST(FitsE2E, WeightedDyestuffMatchesTheWeightedReference) {
  const Fit f = run_example("dyestuff_weighted", "dyestuff_weighted");
  ASSERT_EQ(f.exit_status, 0) << f.report;
  EXPECT_TRUE(has(f.report, "LogL Converged")) << f.report;
  const std::vector<double> gamma = rsv_values(f.rsv);
  ASSERT_GE(gamma.size(), 3u) << f.rsv;
  EXPECT_NEAR(gamma[2], 0.77996315, 1e-5 * 0.77996315) << f.rsv;
  // The last iteration line shows S2 from the start of that iteration,
  // before its last (small) step: within 2e-4 of the optimum here, where
  // the unweighted fit would give 2451.
  EXPECT_NEAR(last_s2(f.report), 3104.91536, 2e-4 * 3104.91536) << f.report;
  EXPECT_NEAR(last_logl(f.xml), -133.4630747, 1e-4) << f.xml;
}

// Dyestuff in the variance parameterisation ("!SIGMA"): the section's
// scale is fixed at 1 and the batch and residual variances are parameters
// 2 and 4 themselves.  The fit is the ratio fit: lme4 (as for dyestuff
// above) gives Batch 1764.05, residual 2451.25 and logLik -133.177921
// without the constant.
TEST(FitsE2E, DyestuffInVariancesEqualsTheRatioFit) {
  const Fit f = run_example("dyestuff", "dyestuff_sigma");
  ASSERT_EQ(f.exit_status, 0) << f.report;
  EXPECT_TRUE(has(f.report, "LogL Converged")) << f.report;
  const std::vector<double> gamma = rsv_values(f.rsv);
  ASSERT_GE(gamma.size(), 5u) << f.rsv;
  EXPECT_NEAR(gamma[2], 1764.05, 1e-5 * 1764.05) << f.rsv;
  EXPECT_EQ(gamma[3], 1.0) << f.rsv;
  EXPECT_NEAR(gamma[4], 2451.25, 1e-5 * 2451.25) << f.rsv;
  EXPECT_NEAR(last_logl(f.xml), -133.177921, 1e-4) << f.xml;
}

// Penicillin with the sample (parameter 2) and plate (3) ratios tied
// equal by a constraint line: one ratio g, V = s2 (I + g (Zp Zp' + Zs
// Zs')).  Reference: a dense numpy maximisation of that profiled REML
// log-likelihood (Newton steps on central differences until the
// derivative is below 1e-9) gives g = 4.24641139, S2 = 0.30169136 and
// logL -37.5653752 without the constant; R's optimize() on the same
// function gives the same logL.
TEST(FitsE2E, TiedPenicillinRatiosFitTheTiedModel) {
  const Fit f = run_example("penicillin", "penicillin_tied");
  ASSERT_EQ(f.exit_status, 0) << f.report;
  EXPECT_TRUE(has(f.report, "LogL Converged")) << f.report;
  const std::vector<double> gamma = rsv_values(f.rsv);
  ASSERT_GE(gamma.size(), 4u) << f.rsv;
  EXPECT_NEAR(gamma[2], 4.24641139, 1e-5 * 4.24641139) << f.rsv;
  EXPECT_EQ(gamma[3], gamma[2]) << f.rsv;
  EXPECT_NEAR(last_s2(f.report), 0.30169136, 5e-5 * 0.30169136) << f.report;
  EXPECT_NEAR(last_logl(f.xml), -37.5653752, 1e-4) << f.xml;
}

// The multi-environment trial of examples/met_fa (data written by its
// make_data.py): 4 environments x 36 varieties, 176 plots; yield ~ env with
// the environment-variety cells ev random, their covariance G (x) I over
// varieties, G a ratio to the residual variance.  Parameter 4 is the
// residual, the G parameters start at 5.  Reference: the dense numpy REML
// maximisation of tests/e2e/refs/met_reml.py (its output is kept in
// tests/e2e/refs/met_reml.txt): exact gradient below 1e-9; the
// log-likelihoods there omit -(nu/2) ln(2 pi), nu = 172, as the program's do.
namespace met {

// The one-factor fit: loadings 2.378503828088, 1.351896669751,
// 2.436996930334, 1.36849278472, specific variances 1.718162260743,
// 0.420144382802, 2.077893716993, 0.837275923289 (one sign of the loadings;
// the other gives the same G), S2 1.23950770033, logL -208.025733361.
const std::vector<double> kLoadings = {2.378503828088, 1.351896669751, 2.436996930334, 1.36849278472};
const std::vector<double> kSpecific = {1.718162260743, 0.420144382802, 2.077893716993, 0.837275923289};
// The unstructured fit, packed lower triangle: S2 1.26476046777, logL
// -205.47941163.
const std::vector<double> kUs = {7.162401252492, 3.052294661716, 2.22396262455,  5.379026255424, 3.693660545817,
                                 7.880990335348, 3.609526531185, 1.556530274787, 3.061765079622, 2.587051230462};
constexpr double kUsS2 = 1.26476046777;
constexpr double kUsLogl = -205.47941163;
constexpr int kFirst = 5;  // first G parameter
constexpr int kOrder = 4;

double& at(std::vector<double>& a, int i, int j) { return a[static_cast<std::size_t>(i * kOrder + j)]; }
double at(const std::vector<double>& a, int i, int j) { return a[static_cast<std::size_t>(i * kOrder + j)]; }

// A square matrix of the packed factor pair from parameter kFirst: its
// unit lower triangle, or its diagonal.
std::vector<double> factor(const std::vector<double>& gamma, bool diagonal_part) {
  std::vector<double> m(kOrder * kOrder, 0.0);
  int k = kFirst;
  for (int i = 0; i < kOrder; ++i)
    for (int j = 0; j <= i; ++j, ++k) {
      if (i == j) at(m, i, i) = diagonal_part ? gamma[static_cast<std::size_t>(k)] : 1.0;
      else if (!diagonal_part) at(m, i, j) = gamma[static_cast<std::size_t>(k)];
    }
  return m;
}

std::vector<double> product(const std::vector<double>& a, const std::vector<double>& b, bool transpose_b) {
  std::vector<double> c(kOrder * kOrder, 0.0);
  for (int i = 0; i < kOrder; ++i)
    for (int j = 0; j < kOrder; ++j)
      for (int q = 0; q < kOrder; ++q) at(c, i, j) += at(a, i, q) * (transpose_b ? at(b, j, q) : at(b, q, j));
  return c;
}

// Gauss-Jordan inverse of a positive definite matrix.
std::vector<double> inverse(std::vector<double> a) {
  std::vector<double> r(kOrder * kOrder, 0.0);
  for (int i = 0; i < kOrder; ++i) at(r, i, i) = 1.0;
  for (int c = 0; c < kOrder; ++c) {
    const double d = at(a, c, c);
    for (int j = 0; j < kOrder; ++j) {
      at(a, c, j) /= d;
      at(r, c, j) /= d;
    }
    for (int i = 0; i < kOrder; ++i) {
      if (i == c) continue;
      const double f = at(a, i, c);
      for (int j = 0; j < kOrder; ++j) {
        at(a, i, j) -= f * at(a, c, j);
        at(r, i, j) -= f * at(r, c, j);
      }
    }
  }
  return r;
}

// Each packed element of the square matrix m against the US reference.
void expect_us_optimum(const std::vector<double>& m, const Fit& f) {
  int k = 0;
  for (int i = 0; i < kOrder; ++i)
    for (int j = 0; j <= i; ++j, ++k)
      EXPECT_NEAR(at(m, i, j), kUs[static_cast<std::size_t>(k)], 1e-5 * std::fabs(kUs[static_cast<std::size_t>(k)]))
          << i + 1 << "," << j + 1 << "\n"
          << f.rsv;
  EXPECT_NEAR(last_s2(f.report), kUsS2, 5e-5 * kUsS2) << f.report;
  EXPECT_NEAR(last_logl(f.xml), kUsLogl, 1e-4) << f.xml;
}

// The fit of one job with its G parameters kFirst .. kFirst + count - 1.
Fit fitted(const std::string& job, int count) {
  Fit f = run_example("met_fa", job);
  EXPECT_EQ(f.exit_status, 0) << f.report;
  EXPECT_TRUE(has(f.report, "LogL Converged")) << f.report;
  EXPECT_EQ(rsv_values(f.rsv).size(), static_cast<std::size_t>(kFirst + count)) << f.rsv;
  return f;
}

}  // namespace met

// FACV1: Lambda Lambda' + Psi and the log-likelihood of the dense fit; the
// loadings up to their common sign.
TEST(FitsE2E, OneFactorCovarianceMatchesTheDenseFit) {
  const Fit f = met::fitted("metfa_facv", 8);
  const std::vector<double> gamma = rsv_values(f.rsv);
  ASSERT_EQ(gamma.size(), 13u) << f.rsv;
  const double sign = gamma[met::kFirst] < 0.0 ? -1.0 : 1.0;
  for (std::size_t i = 0; i < 4; ++i) {
    const double l = met::kLoadings[i], psi = met::kSpecific[i];
    EXPECT_NEAR(sign * gamma[met::kFirst + i], l, 1e-5 * l) << f.rsv;
    EXPECT_NEAR(gamma[met::kFirst + 4 + i], psi, 1e-5 * psi) << f.rsv;
    for (std::size_t j = 0; j <= i; ++j) {
      const double g = gamma[met::kFirst + i] * gamma[met::kFirst + j] + (i == j ? gamma[met::kFirst + 4 + i] : 0.0);
      const double want = l * met::kLoadings[j] + (i == j ? psi : 0.0);
      EXPECT_NEAR(g, want, 1e-5 * want) << i + 1 << "," << j + 1;
    }
  }
  EXPECT_NEAR(last_s2(f.report), 1.23950770033, 5e-5 * 1.23950770033) << f.report;
  EXPECT_NEAR(last_logl(f.xml), -208.025733361, 1e-4) << f.xml;
}

// US, full-rank CHOL (V = L D L') and full-order ANTE (V = (U' E U)^-1)
// reach the same optimum: the matrix and the log-likelihood of the dense
// unstructured fit.
TEST(FitsE2E, UnstructuredCholeskyAndAntedependenceReachOneOptimum) {
  {
    SCOPED_TRACE("US");
    const Fit f = met::fitted("metfa_us", 10);
    const std::vector<double> gamma = rsv_values(f.rsv);
    std::vector<double> v(16, 0.0);
    int k = met::kFirst;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j <= i; ++j, ++k) met::at(v, i, j) = gamma[static_cast<std::size_t>(k)];
    met::expect_us_optimum(v, f);
  }
  {
    SCOPED_TRACE("CHOL");
    const Fit f = met::fitted("metfa_chol", 10);
    const std::vector<double> gamma = rsv_values(f.rsv);
    const std::vector<double> l = met::factor(gamma, false), d = met::factor(gamma, true);
    met::expect_us_optimum(met::product(met::product(l, d, false), l, true), f);
  }
  {
    SCOPED_TRACE("ANTE");
    const Fit f = met::fitted("metfa_ante", 10);
    const std::vector<double> gamma = rsv_values(f.rsv);
    const std::vector<double> u = met::factor(gamma, false), e = met::factor(gamma, true);
    std::vector<double> ut(16, 0.0);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) met::at(ut, i, j) = met::at(u, j, i);
    met::expect_us_optimum(met::inverse(met::product(met::product(ut, e, false), u, false)), f);
  }
}

}  // namespace
}  // namespace ostrel::e2e
