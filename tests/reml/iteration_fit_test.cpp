// The scores and the parameter update of one iteration (q7vitr with its
// own score and update routines), on the dyestuff and penicillin data of
// tests/data/iteration (mean fixed, scaled-identity random terms, the
// residual variance profiled out):
//  - the scores equal central differences of the log-likelihood that
//    q7vitr itself returns at perturbed variance ratios (the profiled
//    log-likelihood, whose derivative in a ratio is the score at the
//    profiled residual variance);
//  - the new ratios equal one dense Newton-type step g + AI^-1 U, AI and U
//    formed densely from V in the test (support/iteration_fixture.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "shared/blocks/q7vxer.h"
#include "support/iteration_fixture.h"

namespace ostrel::testing_support {
namespace {

struct FitCase {
  std::string name;
  ModelData (*data)();
  std::vector<double> gammas;  // by term: 0 for the mean, the ratio of each random term
};

// Points away from the estimates (dyestuff 0.72; penicillin 2.37, 12.3),
// on both sides, so that every score is far from zero.
std::vector<FitCase> fit_cases() {
  return {
      {"DyestuffLowRatio", dyestuff, {0.0, 0.3}},
      {"DyestuffHighRatio", dyestuff, {0.0, 1.2}},
      {"PenicillinLow", penicillin, {0.0, 1.0, 5.0}},
      {"PenicillinMixed", penicillin, {0.0, 4.0, 8.0}},
  };
}

class IterationFit : public ::testing::TestWithParam<FitCase> {
 protected:
  void SetUp() override {
    start_first_run();
    q7vxer.reset();
  }
};

// The log-likelihood of one first iteration at the given ratios.
double logl_at(const FitCase& c, const std::vector<double>& gammas) {
  IterationModelFixture f(c.data(), gammas);
  EXPECT_EQ(f.run(1), 0) << c.name;
  return f.last->results.logl;
}

TEST_P(IterationFit, ScoresAreDerivativesOfTheLogLikelihood) {
  const FitCase& c = GetParam();
  IterationModelFixture f(c.data(), c.gammas);
  ASSERT_EQ(f.run(1), 0) << c.name;
  // Live positions: the random terms' ratios in term order, then the
  // residual (whose score the scale treatment sets to 0).
  int32_t position = 0;
  for (std::size_t t = 1; t < c.gammas.size(); ++t) {
    ++position;
    const double g = c.gammas[t];
    const double h = 1e-4 * g;
    std::vector<double> up = c.gammas, down = c.gammas;
    up[t] += h;
    down[t] -= h;
    const double difference = (logl_at(c, up) - logl_at(c, down)) / (2.0 * h);
    // Truncation error of the central difference is about h^2 |L'''| / 6,
    // below 1e-8 of the score here; rounding of logL (~1e-13) / h adds less.
    EXPECT_NEAR(f.scores[position], difference, 1e-6 * std::fabs(difference)) << c.name << " term " << t;
  }
  EXPECT_EQ(f.scores[position + 1], 0.0) << c.name;
}

TEST_P(IterationFit, OneStepIsTheDenseNewtonStep) {
  const FitCase& c = GetParam();
  IterationModelFixture f(c.data(), c.gammas);
  const IterationModelFixture::DenseModel start = f.dense();
  ASSERT_EQ(f.run(1), 0) << c.name;
  const double s2 = f.last->results.sigma2;
  const DenseDerivatives d = dense_derivatives(start, s2);
  // The residual's score is 0 at the profiled s2, so its step only
  // couples through AI; the update leaves the profiled residual at 1.
  EXPECT_NEAR(d.scores.back(), 0.0, 1e-9 * std::fabs(d.scores[1]));
  const Mat ai_inverse = inverse(d.ai);
  const int q = d.ai.n;
  for (int k = 1; k < q; ++k) {
    double step = 0.0;
    for (int l = 1; l <= q; ++l) step += ai_inverse(k, l) * d.scores[l];
    const double want = c.gammas[static_cast<std::size_t>(k)] + step;
    EXPECT_NEAR(f.gamma[k + 1], want, 1e-7 * std::fabs(want)) << c.name << " ratio " << k;
  }
  EXPECT_EQ(f.gamma[f.ngam], 1.0) << c.name;
  // A full step that moved the ratios: the change status is a large
  // percentage, no parameter was held.
  EXPECT_GT(f.options[iteration_option::kUpdateStatusA], 1) << c.name;
  EXPECT_EQ(f.options[iteration_option::kUpdateStatusB], 0) << c.name;
  EXPECT_EQ(f.kept.update_words.step_permille, 1000) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Data, IterationFit, ::testing::ValuesIn(fit_cases()),
                         [](const auto& info) { return info.param.name; });

// The held vector comes back holding the values the iteration used (the
// next iteration's structure forming steps back towards them), whatever
// it held before, while gamma takes the update.
TEST(IterationHeld, HeldVectorKeepsTheValuesTheIterationUsed) {
  start_first_run();
  q7vxer.reset();
  IterationModelFixture f(dyestuff(), {0.0, 0.3});
  std::fill(f.held.begin(), f.held.end(), 9.0);
  ASSERT_EQ(f.run(1), 0);
  for (int32_t p = 1; p <= f.ngam; ++p)
    EXPECT_EQ(f.held[static_cast<std::size_t>(p)], f.used[static_cast<std::size_t>(p)]) << p;
  EXPECT_NE(f.gamma[2], f.used[2]);
}

}  // namespace
}  // namespace ostrel::testing_support
