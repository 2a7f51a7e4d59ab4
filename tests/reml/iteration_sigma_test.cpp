// One iteration (q7vitr) in the variance parameterisation: the section's
// scale is fixed at 1 and the residual is an identity with a parameter of
// its own, the residual variance s, beside the batch variance g of the
// dyestuff data (tests/data/iteration), so that V = g Z Z' + s I.  The log-
// likelihood, the average-information matrix and the scores of the live
// parameters (g, the fixed scale, s) must equal the dense calculation.
//
// Reference figures: numpy (/usr/bin/python3) on the same data at g =
// 1500, s = 2000: V formed whole, P = V^-1 - V^-1 X (X'V^-1 X)^-1 X'V^-1,
// logL = -1/2 (ln|V| + ln|X'V^-1 X| + y'Py) without -(29/2) ln(2 pi);
// with dV = (Z Z', V, I) for (g, scale, s): AI_kl = 1/2 y'P dV_k P dV_l P y
// and U_k = -1/2 tr(P dV_k) + 1/2 y'P dV_k P y.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "reml/iteration_steps.h"
#include "support/iteration_fixture.h"

namespace ostrel::testing_support {
namespace {

class IterationSigma : public ::testing::Test {
 protected:
  void SetUp() override {
    start_first_run();
    q7vxer.reset();
  }
};

TEST_F(IterationSigma, ResidualVarianceScoreHasItsTracePart) {
  IterationModelFixture f(dyestuff(), {0.0, 1500.0});
  // Parameter 4: the residual identity's own variance.
  f.residual_variance_parameter(2000.0);
  ASSERT_EQ(f.run(1), 0);
  const IterationResults& res = f.last->results;
  EXPECT_NEAR(res.logl, -133.4827301098316, 1e-9 * 133.48);
  ASSERT_EQ(res.ai_dimension, 3);
  const double ai[3][3] = {{8.216576760460717e-07, 1.561149584487536e-03, 1.643315352092145e-07},
                           {1.561149584487537e-03, 1.767368421052633e+01, 7.665979916897511e-03},
                           {1.643315352092145e-07, 7.665979916897512e-03, 3.709741307041845e-06}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= i; ++j)
      EXPECT_NEAR(f.ai[packed_index(i, j)], ai[i - 1][j - 1], 1e-8 * std::fabs(ai[i - 1][j - 1]))
          << "AI(" << i << ", " << j << ")";
  // The fixed scale is not scored; without the trace part the residual's
  // score would be its quadratic part alone, 7.666e-3.
  EXPECT_NEAR(f.scores[1], 0.00024536011080332617, 1e-8 * 0.000245);
  EXPECT_EQ(f.scores[2], 0.0);
  EXPECT_NEAR(f.scores[3], 0.0014028220221606689, 1e-8 * 0.0014);
}

}  // namespace
}  // namespace ostrel::testing_support
