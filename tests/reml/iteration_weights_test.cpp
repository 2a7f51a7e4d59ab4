// One iteration (q7vitr) of a weighted analysis: the dyestuff data of
// tests/data/iteration with a known weight w_i per record, so that the
// residual covariance is R = s2 W^-1.  The weights reach the iteration by
// either of its two routes:
//  - a stored diagonal: the residual is a weighted identity (form class
//    -1) whose special block 1 (kind 8) holds w, R^-1 = diag(w) / s2, as
//    the run gives it for a normal response with a weight column;
//  - known variances: iteration option 8 names the workspace words that
//    hold w, and the equations and the working variates carry sqrt(w_i
//    w_j) on element (i, j) of R^-1.
// Either way the log-likelihood, the average-information matrix and the
// scores must be those of the dense calculation with V = s2 (W^-1 + g Z
// Z') (support/iteration_fixture.h: V formed whole, inverted by Gauss-
// Jordan elimination, AI_kl = 1/2 y'P dV_k P dV_l P y, U_k = -1/2 tr(P
// dV_k) + 1/2 y'P dV_k P y), which shares nothing with the sparse
// equations, the data pass or the score routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "reml/iteration_steps.h"
#include "support/iteration_fixture.h"

namespace ostrel::testing_support {
namespace {

namespace io = iteration_option;

// The weights of record i (from 0) cycle through five values, as in the
// weighted example job.
std::vector<double> weights(std::size_t n) {
  const double cycle[] = {1.0, 2.0, 0.5, 1.5, 3.0};
  std::vector<double> w(n);
  for (std::size_t i = 0; i < n; ++i) w[i] = cycle[i % 5];
  return w;
}

enum class Route { kStoredDiagonal, kKnownVariances };

struct WeightCase {
  std::string name;
  Route route;
  double ratio;  // the batch ratio g
};

class IterationWeights : public ::testing::TestWithParam<WeightCase> {
 protected:
  void SetUp() override {
    start_first_run();
    q7vxer.reset();
  }
};

// The fixture set up for the case's route.
void use_weights(IterationModelFixture& f, Route route) {
  const int32_t n = static_cast<int32_t>(f.values.size()) - 1;
  f.weights = weights(static_cast<std::size_t>(n));
  f.special_count = 1;
  SpecialMatrixEntry e = SpecialMatrixTable(f.special_words, 1).entry(1);
  e.order() = n;  // the known-variance dimension; word 5 (kind below 2) stays 0
  if (route == Route::kStoredDiagonal) {
    e.kind() = 8;
    f.special_reals.assign(1, 0.0);
    f.special_reals.insert(f.special_reals.end(), f.weights.begin(), f.weights.end());
    e.real_position() = 1;
    StructureTable(f.structure_words, f.structure_count).record(1).form_class() = form_class::kWeightedIdentity;
  } else {
    // The weights in workspace words 2 .. n + 1, below the free area.
    for (int32_t i = 1; i <= n; ++i) f.ws.x(1 + i) = f.weights[static_cast<std::size_t>(i - 1)];
    f.options[io::kKnownVariances] = 2;
    f.space_start = n + 2;
  }
}

TEST_P(IterationWeights, LoglAiAndScoresMatchTheDenseWeightedModel) {
  const WeightCase& c = GetParam();
  IterationModelFixture f(dyestuff(), {0.0, c.ratio});
  use_weights(f, c.route);
  const IterationModelFixture::DenseModel start = f.dense();
  ASSERT_EQ(f.run(1), 0) << c.name;
  const IterationResults& r = f.last->results;

  const DenseReml ref = dense_reml(start, 0.0, true);
  EXPECT_NEAR(r.sigma2, ref.sigma2, 1e-9 * ref.sigma2) << c.name;
  // ln|V| includes ln|W^-1| = -sum ln w_i.  The known-variance route with
  // one residual component leaves that constant out of its LogL (only a
  // section of several components takes the known-variance log sum).
  double constant = 0.0;
  if (c.route == Route::kKnownVariances)
    for (double w : f.weights) constant += 0.5 * std::log(w);
  EXPECT_NEAR(r.logl, ref.logl - constant, 1e-9 * std::fabs(ref.logl)) << c.name;

  const DenseDerivatives d = dense_derivatives(start, r.sigma2);
  ASSERT_EQ(r.ai_dimension, d.ai.n) << c.name;
  double scale = 0.0;
  for (double v : d.ai.a) scale = std::max(scale, std::fabs(v));
  for (int i = 1; i <= d.ai.n; ++i)
    for (int j = 1; j <= i; ++j)
      EXPECT_NEAR(f.ai[packed_index(i, j)], d.ai(i, j), 1e-8 * std::fabs(d.ai(i, j)) + 1e-12 * scale)
          << c.name << " AI(" << i << ", " << j << ")";
  // The ratio's score; the residual's is 0 at the profiled s2, where the
  // program sets it to 0.
  EXPECT_NEAR(f.scores[1], d.scores[1], 1e-8 * std::fabs(d.scores[1])) << c.name;
  EXPECT_NEAR(d.scores[2], 0.0, 1e-9 * std::fabs(d.scores[1])) << c.name;
  EXPECT_EQ(f.scores[2], 0.0) << c.name;
}

// Ratios on both sides of the weighted estimate (0.78, from a dense numpy
// maximisation of the profiled REML log-likelihood), so that the score is
// far from 0.
INSTANTIATE_TEST_SUITE_P(Routes, IterationWeights,
                         ::testing::Values(WeightCase{"StoredLow", Route::kStoredDiagonal, 0.3},
                                           WeightCase{"StoredHigh", Route::kStoredDiagonal, 1.6},
                                           WeightCase{"KnownLow", Route::kKnownVariances, 0.3},
                                           WeightCase{"KnownHigh", Route::kKnownVariances, 1.6}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ostrel::testing_support
