// The safeguards of the average-information update: the centring of
// oscillating parameters and the pull-back of an unstructured matrix that
// the Newton step takes out of the parameter space.  Reference values are
// worked out by hand from the rules, as each test says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "reml/update.h"
#include "support/run_tables.h"
#include "support/block_start.h"
#include "support/channel_capture.h"
#include "support/update_fixture.h"
#include "varstruct/structure_record.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

using testing_support::UpdateSystem;

class UpdateDampingTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::start_first_run(); }
};

// Three variances, AI = I, current values 1: the previous values (the
// reference) and the scores give each a swing.  Parameter 1 came down from
// 1.2 and the Newton value 1.3 goes up again further; parameter 2 came up
// from 0.8 and goes down to 0.7 (or 0.9 with the smaller score, which
// swings without growing); parameter 3 did not move and steps to 1.2.
TEST_F(UpdateDampingTest, DivergingSwingsAreCentred) {
  struct Case {
    const char* what;
    int32_t iteration;
    double previous_step;  // the step factor at the end of the previous update
    double score2;
    bool unstructured;  // a US structure in the model
    double want[4];
    double step_factor;  // after the update
  };
  const double half = std::sqrt(0.5);  // the next step factor after a halved update
  const std::vector<Case> cases = {
      // Two diverge: the update is repeated with half the step, so every
      // parameter takes half its Newton step (the centred values are not
      // kept), and the next step factor is sqrt(0.5).
      {"two diverge", 2, 1.0, -0.3, false, {0, 1.15, 0.85, 1.1}, half},
      // One diverges: it alone is centred, (1 + 1.3) / 2.
      {"one diverges", 2, 1.0, -0.1, false, {0, 1.15, 0.9, 1.2}, 1.0},
      // No damping in odd iterations, after a reduced step, or with a US
      // structure in the model: the Newton values.
      {"odd iteration", 3, 1.0, -0.3, false, {0, 1.3, 0.7, 1.2}, 1.0},
      {"reduced step before", 2, 0.5, -0.3, false, {0, 1.3, 0.7, 1.2}, 1.0},
      {"unstructured model", 2, 1.0, -0.3, true, {0, 1.3, 0.7, 1.2}, 1.0},
  };
  for (const Case& c : cases) {
    testing_support::start_first_run();
    UpdateSystem u({1.0, 1.0, 1.0}, {1, 1, 1}, {1, 1, 1}, {1.0, 0.0, 1.0, 0.0, 0.0, 1.0}, {0.3, c.score2, 0.2});
    u.reference = {0.0, 1.2, 0.8, 1.0};
    u.args.iteration = c.iteration;
    u.memory.previous_step = c.previous_step;
    // A US record of order 1 is never checked itself; it only marks the
    // model as having one.
    if (c.unstructured) u.add_structure(1, 1, form_class::kUs, 3);
    u.run();
    for (int p = 1; p <= 3; ++p) EXPECT_NEAR(u.g(p), c.want[p], 1e-14) << c.what << " parameter " << p;
    EXPECT_NEAR(u.args.step_factor, c.step_factor, 1e-15) << c.what;
  }
}

// With the screen output on the log, the centring is listed and the
// reset of the step gives the counts centred, oscillating and NA (3I5).
TEST_F(UpdateDampingTest, CentringIsListedOnTheLog) {
  testing_support::ChannelCapture log(channel::kLog);
  UpdateSystem u({1.0, 1.0, 1.0}, {1, 1, 1}, {1, 1, 1}, {1.0, 0.0, 1.0, 0.0, 0.0, 1.0}, {0.3, -0.3, 0.2});
  u.reference = {0.0, 1.2, 0.8, 1.0};
  u.args.trace_channel = channel::kLog;
  u.run();
  const std::vector<std::string> lines = log.lines();
  auto at = lines.begin();
  for (const char* w : {" Oscillating and diverging variance parameters centred", " Previous Current Next  ",
                        " Reset StepSz in AISCOR/q7vupd     2    2    3"}) {
    at = std::find(at, lines.end(), std::string(w));
    ASSERT_NE(at, lines.end()) << "missing or out of order: " << w;
  }
}

// A synthetic history in which the AI matrix (0.4 I) understates the
// curvature of the log-likelihood (I, maximum at 5 for both parameters):
// every Newton step overshoots by 2.5, so the error is multiplied by -1.5
// each iteration.  Without damping (a US structure in the model) the
// values go 4 -> 6.5 -> 2.75 -> 8.375 (by hand); with it the second update
// is repeated at half the step: 6.5 + 0.5 x 2.5 x (-1.5) = 4.625, the
// third scales by sqrt(0.5): 4.625 + 0.7071 x 2.5 x 0.375 = 5.2879, and
// after six updates the error is still below the first one.
TEST_F(UpdateDampingTest, OvershootingHistoryIsHeldInCheck) {
  const auto history = [](bool unstructured, int iterations) {
    UpdateSystem u({4.0, 4.0}, {1, 1}, {1, 1}, {0.4, 0.0, 0.4}, {0.0, 0.0});
    if (unstructured) u.add_structure(1, 1, form_class::kUs, 1);
    std::vector<double> x;
    for (int it = 1; it <= iterations; ++it) {
      u.args.iteration = it;
      u.scores = {0.0, 5.0 - u.g(1), 5.0 - u.g(2)};
      u.args.change_status = 0;
      u.run();
      release_held_marks(u.codes, 2);
      x.push_back(u.g(1));
      EXPECT_EQ(u.g(2), u.g(1));
    }
    return x;
  };
  const std::vector<double> plain = history(true, 3);
  EXPECT_NEAR(plain[0], 6.5, 1e-14);
  EXPECT_NEAR(plain[1], 2.75, 1e-14);
  EXPECT_NEAR(plain[2], 8.375, 1e-14);
  const std::vector<double> damped = history(false, 6);
  EXPECT_NEAR(damped[0], 6.5, 1e-14);
  EXPECT_NEAR(damped[1], 4.625, 1e-14);
  EXPECT_NEAR(damped[2], 4.625 + std::sqrt(0.5) * 2.5 * 0.375, 1e-13);
  EXPECT_LT(std::fabs(damped[5] - 5.0), 1.0);
}

// A 2 x 2 US matrix of free parameters (variance, covariance, variance)
// whose Newton step (AI = 2I, s = (0, 2, 0): covariance 0.5 -> 1.5) leaves
// it indefinite (determinant -1.25) while no rule changed a step.  The
// update takes the single EM step G1 = G0 + G0 D G0 / n instead, by hand:
// D the symmetric matrix of derivatives by element (the covariance score 2
// split as 1 above and 1 below the diagonal), n = 1 (the table has no
// partner record); G0 D G0 = [[1, 1.25], [1.25, 1]], so G1 = (2, 1.75, 2),
// positive definite.  Were the EM values still indefinite, the pull-back
// towards the iteration's values would follow.
TEST_F(UpdateDampingTest, IndefiniteUsMatrixTakesTheEmStep) {
  UpdateSystem u({1.0, 0.5, 1.0}, {1, 1, 1}, {1, 4, 1}, {2.0, 0.0, 2.0, 0.0, 0.0, 2.0}, {0.0, 2.0, 0.0});
  u.add_structure(2, 3, form_class::kUs, 1);
  u.run();
  EXPECT_NEAR(u.g(1), 2.0, 1e-15);
  EXPECT_NEAR(u.g(2), 1.75, 1e-15);
  EXPECT_NEAR(u.g(3), 2.0, 1e-15);
  EXPECT_GT(u.g(1) * u.g(3) - u.g(2) * u.g(2), 0.0);
  EXPECT_EQ(u.args.em_counter, 1);
}

}  // namespace
}  // namespace ostrel
