// The iterative route of the first iteration (q7vitr with the solver
// option 4 or more) on the penicillin data of tests/data/iteration (mean
// fixed, plate and sample random, crossed):
//  - the PCG and Gauss-Seidel solutions equal the direct solution of the
//    same call with ordering and absorption (solver option 1, which stops
//    after the absorption) to 1e-6 relative to the largest solution
//    (the solver's own bound on the error left is 1e-6 of the solution's
//    size in the 2-norm);
//  - the residual variance is y'P_H y / (n - 1) of the dense calculation
//    (support/iteration_fixture.h, dense_reml with the variance profiled
//    out), the residuals are y less the fitted values of the direct
//    solution, and the call ends without an update (held = gamma);
//  - a solve that cannot converge within its round limit (a nearly
//    singular system) is replaced by the direct solution, with a notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "shared/blocks/q7vxer.h"
#include "support/iteration_fixture.h"

namespace ostrel::testing_support {
namespace {

namespace io = iteration_option;

// The solutions of one first iteration with the given solver option.
struct Solved {
  int32_t error = 0;
  std::vector<double> solutions, residuals, held, gamma;
  double sigma2 = 0.0;
  int64_t nedf = 0;
  int32_t option_after = 0;
};
Solved solve(const ModelData& d, const std::vector<double>& gammas, int32_t option, int32_t ndense) {
  IterationModelFixture f(d, gammas);
  f.ndense = ndense;
  f.options[io::kSolver] = option;
  Solved s;
  s.error = f.run(1);
  s.solutions = f.solutions;
  s.residuals = f.residuals;
  s.held = f.held;
  s.gamma = f.gamma;
  s.sigma2 = f.last->results.sigma2;
  s.nedf = f.last->results.nedf;
  s.option_after = f.options[io::kSolver];
  return s;
}

double relative_difference(const std::vector<double>& got, const std::vector<double>& want) {
  double diff = 0.0, size = 0.0;
  for (std::size_t e = 2; e < want.size(); ++e) {
    diff = std::max(diff, std::fabs(got[e] - want[e]));
    size = std::max(size, std::fabs(want[e]));
  }
  return diff / size;
}

bool holds(const std::string& text) {
  for (int i = 1; i <= q7vxer_t::kSlots; ++i)
    if (q7vxer.severity[static_cast<std::size_t>(i)] > 0 && q7vxer.text[static_cast<std::size_t>(i)].trimmed() == text)
      return true;
  return false;
}

class IterativeRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    start_first_run();
    q7vxer.reset();
  }
  void TearDown() override { q7vxer.reset(); }
};

TEST_F(IterativeRoute, CrossedModelMatchesTheDirectSolution) {
  const ModelData d = penicillin();
  const std::vector<double> gammas{0.0, 1.0, 5.0};
  // The mean sparse (only the data column dense), or dense.
  for (const int32_t ndense : {1, 2}) {
    const Solved direct = solve(d, gammas, 1, ndense);
    ASSERT_EQ(direct.error, 0);
    IterationModelFixture dense_model(d, gammas);
    const DenseReml ref = dense_reml(dense_model.dense(), 1.0, true);
    for (const int32_t option : {4, 10, 1004}) {
      SCOPED_TRACE(testing::Message() << "ndense " << ndense << " option " << option);
      q7vxer.reset();
      const Solved s = solve(d, gammas, option, ndense);
      ASSERT_EQ(s.error, 0);
      EXPECT_LT(relative_difference(s.solutions, direct.solutions), 1e-6);
      EXPECT_EQ(s.option_after, option % 10);
      EXPECT_EQ(s.nedf, static_cast<int64_t>(d.y.size()) - 1);
      EXPECT_NEAR(s.sigma2, ref.sigma2, 1e-5 * ref.sigma2);
      // Residuals: y less the fitted value of the direct solution
      // (equation 2 the mean, then 24 plates, then 6 samples).
      const ModelTerm& plate = d.terms[1];
      const ModelTerm& sample = d.terms[2];
      for (std::size_t i = 0; i < d.y.size(); ++i) {
        const double fitted = direct.solutions[2] + direct.solutions[2 + static_cast<std::size_t>(plate.level[i])] +
                              direct.solutions[26 + static_cast<std::size_t>(sample.level[i])];
        EXPECT_NEAR(s.residuals[i + 1], d.y[i] - fitted, 1e-5) << i;
      }
      // No update: the held values are the values the call used.
      EXPECT_EQ(s.held, s.gamma);
      EXPECT_EQ(s.gamma[2], gammas[1]);
      EXPECT_FALSE(holds("Iterative solution did not converge: the equations are solved directly."));
    }
  }
}

// A batch ratio of 1e6 leaves Z'Z + 1e-6 I beside the mean, whose column
// is the sum of Z's: nearly singular.  Gauss-Seidel with its smallest
// round limit (101) does not converge; the call then gives the direct
// solution and the residual variance of the dense calculation.
TEST_F(IterativeRoute, UnconvergedSolveFallsBackToTheDirectSolution) {
  const ModelData d = dyestuff();
  const std::vector<double> gammas{0.0, 1e6};
  const Solved direct = solve(d, gammas, 1, 1);
  ASSERT_EQ(direct.error, 0);
  const Solved s = solve(d, gammas, 101, 1);
  ASSERT_EQ(s.error, 0);
  EXPECT_TRUE(holds("Iterative solution did not converge: the equations are solved directly."));
  EXPECT_EQ(s.solutions, direct.solutions);
  IterationModelFixture dense_model(d, gammas);
  const DenseReml ref = dense_reml(dense_model.dense(), 1.0, true);
  EXPECT_NEAR(s.sigma2, ref.sigma2, 1e-6 * ref.sigma2);
  EXPECT_EQ(s.nedf, static_cast<int64_t>(d.y.size()) - 1);
  EXPECT_EQ(s.held, s.gamma);
}

}  // namespace
}  // namespace ostrel::testing_support
