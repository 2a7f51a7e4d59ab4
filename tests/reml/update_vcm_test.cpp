// The VCM constraints in the average-information update against dense
// calculations.
//
// Three modelled variances (parameters 1-3, VC code -1) follow two VCM
// parameters through M = [[1,0],[0,1],[1,1]] (the third is the sum of the
// first two); parameter 4 is a free variance.  Q = M (M'M)^-1.  With T the
// 4 x 4 map [[M, 0], [0, 1]] the update solves the reduced system
// T'AT d = T's over the VCM parameters and parameter 4.
//
// Reference figures: numpy (/usr/bin/python3), with
//   A = [[4,1,.5,.2],[1,3,.4,.1],[.5,.4,5,.3],[.2,.1,.3,6]], g = (1,2,3,1.5),
//   T = zeros((4,4)); T[:3,:2] = M; T[3,3] = 1; Ar = T.T @ A @ T,
//   idx = [0,1,3]; d = solve(Ar[ix_(idx,idx)], (T.T @ s)[idx]);
//   theta = Q.T @ g[:3] = (1, 2); new modelled values M @ (theta + d[:2]);
//   G = zeros((4,4)); G[ix_(idx,idx)] = inv(Ar[ix_(idx,idx)]); T @ G @ T.T.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "reml/update.h"
#include "shared/fio/channel_numbers.h"
#include "shared/messages.h"
#include "support/block_start.h"
#include "support/channel_capture.h"
#include "support/update_fixture.h"

namespace ostrel {
namespace {

using testing_support::UpdateSystem;

const std::vector<double> kAi = {4.0, 1.0, 3.0, 0.5, 0.4, 5.0, 0.2, 0.1, 0.3, 6.0};

// The constraint model area of M = [[1,0],[0,1],[1,1]]: header 3 + 1000 x
// 2, M row by row, then Q = M (M'M)^-1 = [[2/3,-1/3],[-1/3,2/3],[1/3,1/3]].
std::vector<double> sum_area() {
  const double t = 1.0 / 3.0;
  return {0.0, 2003.0, 1, 0, 0, 1, 1, 1, 2 * t, -t, -t, 2 * t, t, t};
}

struct VcmSystem {
  UpdateSystem u;
  std::vector<double> area = sum_area();
  explicit VcmSystem(std::vector<double> scores, std::vector<int32_t> types = {1, 1, 1, 1})
      : u({1.0, 2.0, 3.0, 1.5}, {1, 1, 1, 1}, types, kAi, scores) {
    for (int p = 1; p <= 3; ++p) u.vc[static_cast<std::size_t>(p)] = -1;
  }
  void run() {
    u.args.vcm_area = area;
    u.run();
  }
};

class UpdateVcmTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::start_first_run(); }
};

// The Newton step over the VCM parameters; the modelled values, the
// generalised inverse (the covariance T G T' of the modelled parameters)
// and the codes and types come back in the modelled form.
TEST_F(UpdateVcmTest, NewtonStepOverTheVcmParameters) {
  VcmSystem v({0.8, -0.6, 0.9, 0.5});
  v.run();
  const UpdateSystem& u = v.u;
  const double want[] = {0, 1.316237049316204, 1.7828843762950684, 3.0991214256112727, 1.5714546208039784};
  for (int p = 1; p <= 4; ++p) EXPECT_NEAR(u.g(p), want[p], 1e-12) << p;
  EXPECT_NEAR(u.g(3), u.g(1) + u.g(2), 1e-14);
  const double inv[] = {0.21815167840862004,  -0.1707418151678409, 0.2476170741815168,   0.04740986324077914,
                        0.0768752590136759,   0.12428512225445504, -0.00679651885619561, -0.00227932034811438,
                        -0.00907583920430999, 0.1673849979278906};
  for (int k = 1; k <= 10; ++k) EXPECT_NEAR(u.ginverse[k], inv[k - 1], 1e-12) << k;
  // The place of the third modelled parameter was emptied (C); the types
  // lent to the VCM places are given back.
  EXPECT_EQ(u.code(1), 1);
  EXPECT_EQ(u.code(2), 1);
  EXPECT_EQ(u.code(3), 5);
  for (int p = 1; p <= 4; ++p) EXPECT_EQ(u.types[static_cast<std::size_t>(p)], 1);
  // The work scores hold the VCM increments at the end; mapped back (M d)
  // they are the changes of the modelled parameters from their entry
  // values, and the input scores take them.
  const double entry[] = {0, 1.0, 2.0, 3.0};
  for (int p = 1; p <= 3; ++p) {
    EXPECT_NEAR(u.scores[p], want[p] - entry[p], 1e-12) << p;
    EXPECT_NEAR(u.changes[static_cast<std::size_t>(p)], want[p] - entry[p], 1e-12) << p;
  }
  EXPECT_EQ(u.args.held_count, 0);
  EXPECT_EQ(q7verrlev(severity::kWarning), 0);
  EXPECT_EQ(u.args.error_word, 0);
}

// The scores drive the second modelled variance below zero (Newton
// values 2.5938, -0.2399, 2.3540 by numpy as above with s = (.2,-9,.3,.1)):
// it is restrained to half its old value, 1.0, and the VCM parameters are
// formed again from (2.5938, 1.0, 2.3540): M Q' g = (2.18056085,
// 0.58671087, 2.76727172) by numpy.
TEST_F(UpdateVcmTest, NegativeModelledVarianceIsRestrained) {
  VcmSystem v({0.2, -9.0, 0.3, 0.1});
  v.run();
  const UpdateSystem& u = v.u;
  EXPECT_NEAR(u.g(1), 2.1805608509462635, 1e-12);
  EXPECT_NEAR(u.g(2), 0.58671087166735725, 1e-12);
  EXPECT_NEAR(u.g(3), 2.7672717226136205, 1e-12);
  EXPECT_NEAR(u.g(4), 1.5331703273932864, 1e-12);
  EXPECT_EQ(u.args.held_count, 1);
  EXPECT_EQ(q7verrlev(severity::kWarning), 1);  // the restraint; the set is not fixed
  EXPECT_EQ(u.code(1), 1);
}

// With the screen output on the log the restraint is listed: position,
// parameter, old => new => restrained (A,2I5,F10.4,A,F10.4,A,F10.4, by
// hand from the figures of the test above).
TEST_F(UpdateVcmTest, RestraintIsListedOnTheLog) {
  testing_support::ChannelCapture log(channel::kLog);
  VcmSystem v({0.2, -9.0, 0.3, 0.1});
  v.u.args.trace_channel = channel::kLog;
  v.run();
  const std::vector<std::string> lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), " VCMupd    2    2    2.0000=>   -0.2399=>    1.0000"), lines.end());
}

// Modelled correlations (0.495, 0.5, 0.995), AI = I, s = (.0075, .0075, 0,
// 0): the VCM increments are (.0025, .0025) (T'T = [[2,1],[1,2]]), so the
// third correlation reaches 1.0 and is restrained to (0.995 + 2) / 3.  The
// refit M Q' g (numpy) moves the set by a mean relative change of 0.0039,
// below 0.005: the modelled parameters are fixed (B) with six warnings
// besides the restraint's.
TEST_F(UpdateVcmTest, RestraintThatBarelyMovesFixesTheSet) {
  UpdateSystem u({0.495, 0.5, 0.995, 1.5}, {1, 1, 1, 1}, {3, 3, 3, 1},
                 {1.0, 0.0, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0}, {0.0075, 0.0075, 0.0, 0.0});
  std::vector<double> area = sum_area();
  for (int p = 1; p <= 3; ++p) u.vc[static_cast<std::size_t>(p)] = -1;
  u.args.vcm_area = area;
  u.run();
  EXPECT_NEAR(u.g(1), 0.49694444444444447, 1e-12);
  EXPECT_NEAR(u.g(2), 0.50194444444444442, 1e-12);
  EXPECT_NEAR(u.g(3), 0.99888888888888894, 1e-12);
  for (int p = 1; p <= 3; ++p) EXPECT_EQ(u.code(p), 7) << p;
  EXPECT_EQ(u.code(4), 1);
  EXPECT_EQ(q7verrlev(severity::kWarning), 7);
  EXPECT_EQ(u.args.held_count, 1);
}

// A VCM column that links a variance with a correlation (type 3) warns in
// iteration 1 only; an area whose header does not fit its length, or
// that has more rows than modelled parameters, stops the update with the
// workspace failure code and an Error.
TEST_F(UpdateVcmTest, TypeMismatchAndBadAreas) {
  {
    VcmSystem v({0.0, 0.0, 0.0, 0.0}, {1, 1, 3, 1});
    v.u.gamma = {0.0, 0.1, 0.2, 0.3, 1.5};
    v.u.args.iteration = 1;
    v.run();
    EXPECT_EQ(q7verrlev(severity::kWarning), 1);
  }
  testing_support::start_first_run();
  {
    VcmSystem v({0.0, 0.0, 0.0, 0.0}, {1, 1, 3, 1});
    v.u.gamma = {0.0, 0.1, 0.2, 0.3, 1.5};
    v.run();
    EXPECT_EQ(q7verrlev(severity::kWarning), 0);
  }
  struct Bad {
    const char* what;
    std::vector<double> area;
    std::vector<int32_t> vc;
  };
  const std::vector<Bad> bad = {
      {"area shorter than its header", {0.0, 2003.0, 1, 0, 0, 1}, {0, -1, -1, -1, 0}},
      {"more rows than modelled parameters", sum_area(), {0, -1, -1, 0, 0}},
  };
  for (const Bad& c : bad) {
    testing_support::start_first_run();
    VcmSystem v({0.8, -0.6, 0.9, 0.5});
    v.area = c.area;
    v.u.vc = c.vc;
    v.run();
    EXPECT_EQ(v.u.args.error_word, 6) << c.what;
    EXPECT_EQ(q7verrlev(severity::kError), 1) << c.what;
  }
}

}  // namespace
}  // namespace ostrel
