// The Bayes B zeroing of marker weights: the threshold grows from the
// smallest weight by twice the last step, by the last step alone once
// many markers are already zeroed, and by no more than the cap
// (0.001 P)^2 / (k + 1) / s.  Expected thresholds worked by hand from
// that rule (k = 3, s = 2, five markers).
#include <gtest/gtest.h>

#include <vector>

#include "genetics/marker_reweight.h"

namespace ostrel {
namespace {

TEST(MarkerReweight, ZeroingThresholdFollowsTheLastStepAndTheCap) {
  struct Case {
    const char* what;
    std::vector<double> w;
    ZeroingState last;
    int32_t percent;
    double threshold;          // expected T
    std::vector<double> kept;  // expected weights afterwards
  };
  const std::vector<Case> cases = {
      // cap (0.05)^2 / 4 / 2 = 3.125e-4 is below 2 (T - S) = 0.04.
      {"cap", {0.5, 0.1, 0.2, 0.11, 0.3}, {0.12f, 0.1f, 0}, 50, 0.1003125, {0.5, 0.0, 0.2, 0.11, 0.3}},
      // 3 zeroed last time > 0.01 x 5 x 50 = 2.5: T = m + (T - S) = 0.12.
      {"many zeroed", {0.5, 0.1, 0.2, 0.11, 0.3}, {0.12f, 0.1f, 3}, 50, 0.12, {0.5, 0.0, 0.2, 0.0, 0.3}},
      // 2 (T - S) = 2e-4 is below the cap: T = 0.1002, 0.10025 stays.
      {"twice the step",
       {0.5, 0.1, 0.10025, 0.11, 0.3},
       {0.1001f, 0.1f, 0},
       50,
       0.1002,
       {0.5, 0.0, 0.10025, 0.11, 0.3}},
  };
  for (const Case& c : cases) {
    std::vector<double> w = c.w;
    const ZeroingState next = zero_small_weights(w, c.last, c.percent, 3.0, 2.0);
    EXPECT_NEAR(next.threshold, c.threshold, 1e-7) << c.what;
    EXPECT_FLOAT_EQ(next.scale, 0.1f) << c.what;  // S becomes the smallest weight
    int32_t zeros = 0;
    for (std::size_t j = 0; j < w.size(); ++j) {
      EXPECT_EQ(w[j], c.kept[j]) << c.what << " marker " << j + 1;
      zeros += c.kept[j] == 0.0;
    }
    EXPECT_EQ(next.zeroed, zeros) << c.what;
  }
}

}  // namespace
}  // namespace ostrel
