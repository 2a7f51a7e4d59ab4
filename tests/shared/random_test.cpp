// Random-number streams and normal deviates.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/block_start.h"
#include "shared/random.h"
#include "shared/blocks/q7kcrn.h"

namespace ostrel {
namespace {

std::array<int32_t, 3> states(int32_t stream) {
  const auto& s = q7kcrn.seeds[stream];
  return {s[1], s[2], s[3]};
}

TEST(JobSeeds, NextSeedOfTheChain) {
  // 32-bit figures by hand (Python with explicit wrap-around):
  //   |17 * 1000| - 1000 div 7 = 17000 - 142 = 16858;
  //   17 * 200000000 wraps to -894967296, magnitude 894967296,
  //   less 200000000 div 7 = 28571428 gives 866395868;
  //   |17 * -7| - (-7 div 7) = 119 + 1 = 120.
  EXPECT_EQ(next_job_seed(1000), 16858);
  EXPECT_EQ(next_job_seed(200000000), 866395868);
  EXPECT_EQ(next_job_seed(-7), 120);
}

class Random : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::start_first_run(); }
  void TearDown() override {
    q7kcrn.reset();
    q7vcrv.reset();
  }
};

// The generator is the one R offers as "Wichmann-Hill", which sums the
// three fractions in double precision.  Reference figures from R 4.2:
//   RNGkind("Wichmann-Hill"); set.seed(1)
//   .Random.seed[2:4] <- c(213L,159L,105L)
//   x <- runif(1000); sprintf("%.12f", x[c(1,2,3,1000)]); .Random.seed[2:4]
// The first states were also checked by hand: 171 x 213 = 36423 = 30269 + 6154.
// Our sum is taken in single precision (three divisions and two additions
// of values below 3, each rounded to 24 bits: at most about 5 units of
// 2^-23), so the values agree with R's to 1e-6, not to the last digit.
TEST_F(Random, StreamFollowsTheWichmannHillGenerator) {
  int32_t used = -1;
  q7ursi(123456, 1, used);
  EXPECT_EQ(used, 0);
  EXPECT_EQ(q7kcrn.seeded[1], 1);
  EXPECT_EQ(states(1), (std::array<int32_t, 3>{213, 159, 105}));

  std::vector<double> u(1000, -1.0);
  q7urnm(u.data(), 1, 1);
  EXPECT_EQ(states(1), (std::array<int32_t, 3>{6154, 27348, 17850}));
  EXPECT_NEAR(u[0], 0.694338179263, 1e-6);
  // The value is a single-precision number widened, not a double sum.
  EXPECT_EQ(u[0], static_cast<double>(static_cast<float>(u[0])));

  q7urnm(u.data() + 1, 999, 1);
  EXPECT_EQ(states(1), (std::array<int32_t, 3>{11711, 28436, 8915}));
  EXPECT_NEAR(u[1], 0.045532372324, 1e-6);
  EXPECT_NEAR(u[2], 0.920399373282, 1e-6);
  EXPECT_NEAR(u[999], 0.619163826324, 1e-6);
  for (double v : u) {
    ASSERT_GE(v, 0.0);
    ASSERT_LT(v, 1.0);
    ASSERT_EQ(v, static_cast<double>(static_cast<float>(v)));
  }
}

TEST_F(Random, StreamsAreIndependent) {
  int32_t used = 0;
  q7ursi(123456, 1, used);
  q7ursi(123456, 2, used);
  double a[3], b[3];
  q7urnm(a, 3, 1);
  EXPECT_EQ(states(2), (std::array<int32_t, 3>{213, 159, 105}));
  q7urnm(b, 3, 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a[i], b[i]);
}

// States by hand from the digits D0..D5 of the seed (truncating division):
// x = |37 D3 + 17 D0|, y = |37 D4 + 17 D1|, z = |37 D5 + 17 D2|, zeros
// replaced by 219, 874, 536 (the same rule run in Python over these seeds,
// with math.fmod and int(r / 10) for truncating division, agrees).
TEST_F(Random, SeedDigitsGiveTheStates) {
  struct Case {
    int32_t seed;
    std::array<int32_t, 3> states;
  };
  const Case cases[] = {
      {123456, {213, 159, 105}},  {5, {85, 874, 536}},  // D0 = 5, the other digits 0
      {-123456, {213, 159, 105}},                       // digits -6..-1: absolute values
      {1234567, {267, 213, 159}},                       // the seventh digit is not used
      {INT_MIN, {247, 364, 250}},                       // -2147483648: D0..D5 = -8,-4,-6,-3,-8,-4
      {1000000, {219, 874, 536}},                       // D0..D5 all 0
      {999999, {486, 486, 486}},                        // 37 x 9 + 17 x 9 = 486
  };
  for (const Case& c : cases) {
    int32_t used = -1;
    q7ursi(c.seed, 7, used);
    EXPECT_EQ(states(7), c.states) << c.seed;
    EXPECT_EQ(used, 0);
  }
}

TEST_F(Random, ZeroSeedTakesTheJobSeedOnlyForAnUnseededStream) {
  q7kcrn.job_seed = 123456;
  int32_t used = 0;
  q7ursi(0, 3, used);
  EXPECT_EQ(used, 123456);
  EXPECT_EQ(q7kcrn.seeded[3], 1);
  EXPECT_EQ(states(3), (std::array<int32_t, 3>{213, 159, 105}));

  double u;
  q7urnm(&u, 1, 3);
  used = -1;
  q7ursi(0, 3, used);  // seeded: keeps running
  EXPECT_EQ(used, 0);
  EXPECT_EQ(states(3), (std::array<int32_t, 3>{6154, 27348, 17850}));

  q7ursi(5, 3, used);  // a non-zero seed restarts it
  EXPECT_EQ(used, 0);
  EXPECT_EQ(states(3), (std::array<int32_t, 3>{85, 874, 536}));

  q7kcrn.job_seed = 0;  // a zero job seed still gives a running stream
  q7ursi(0, 4, used);
  EXPECT_EQ(used, 0);
  EXPECT_EQ(states(4), (std::array<int32_t, 3>{219, 874, 536}));
}

TEST_F(Random, UnseededStreamGivesZeroAndCountsAreRespected) {
  double u[4] = {-1.0, -1.0, -1.0, -1.0};
  q7urnm(u, 3, 5);
  EXPECT_EQ(u[0], 0.0);
  EXPECT_EQ(u[1], 0.0);
  EXPECT_EQ(u[2], 0.0);
  EXPECT_EQ(u[3], -1.0);  // only n values are written
  EXPECT_EQ(states(5), (std::array<int32_t, 3>{0, 0, 0}));
  EXPECT_EQ(q7kcrn.seeded[5], 0);

  int32_t used;
  q7ursi(123456, 5, used);
  q7urnm(u, 0, 5);
  q7urnm(u, -3, 5);
  EXPECT_EQ(states(5), (std::array<int32_t, 3>{213, 159, 105}));
  EXPECT_EQ(u[0], 0.0);
}

TEST_F(Random, StreamNumbersOutsideOneToTenAreRefused) {
  double u;
  int32_t used;
  EXPECT_THROW(q7urnm(&u, 1, 0), std::out_of_range);
  EXPECT_THROW(q7urnm(&u, 1, 11), std::out_of_range);
  EXPECT_THROW(q7ursi(1, -1, used), std::out_of_range);
  q7kcrn.normal_stream = 11;
  EXPECT_THROW(q7vnrv(1.0), std::out_of_range);
}

// Reference pair: the polar method worked here from uniforms of a second
// stream started from the same seed: accept (a, b) = (2u1 - 1, 2u2 - 1)
// with 0 < d = a^2 + b^2 < 1, g = sqrt(-2 v ln d / d), deviates a g, b g.
TEST_F(Random, NormalDeviatesComeInPairs) {
  int32_t used;
  const double v = 2.5;
  q7ursi(987654, 4, used);
  q7ursi(987654, 9, used);
  q7kcrn.normal_stream = 4;
  for (int pair = 0; pair < 20; ++pair) {
    double a, b, d;
    do {
      double u[2];
      q7urnm(u, 2, 9);
      a = 2.0 * u[0] - 1.0;
      b = 2.0 * u[1] - 1.0;
      d = a * a + b * b;
    } while (!(d < 1.0 && d > 0.0));
    const double g = std::sqrt(-2.0 * v * std::log(d) / d);

    ASSERT_EQ(q7vcrv.mode[4], 2);
    EXPECT_DOUBLE_EQ(q7vnrv(v), a * g);
    EXPECT_EQ(q7vcrv.mode[4], 0);
    EXPECT_EQ(states(4), states(9));  // the same uniforms were used
    EXPECT_DOUBLE_EQ(q7vnrv(v), b * g);
    EXPECT_EQ(q7vcrv.mode[4], 2);
    EXPECT_EQ(states(4), states(9));  // the second costs no uniforms
  }
}

TEST_F(Random, ZeroVarianceGivesZeroAndStillAlternates) {
  int32_t used;
  q7ursi(31415, 2, used);
  q7kcrn.normal_stream = 2;
  const auto before = states(2);
  EXPECT_EQ(q7vnrv(0.0), 0.0);
  EXPECT_EQ(q7vcrv.mode[2], 0);
  EXPECT_NE(states(2), before);
  const auto after = states(2);
  EXPECT_EQ(q7vnrv(0.0), 0.0);
  EXPECT_EQ(q7vcrv.mode[2], 2);
  EXPECT_EQ(states(2), after);
}

// A stream never seeded gives only zeros, so no pair could be accepted:
// it is seeded from the job seed instead of looping for ever.
TEST_F(Random, NormalDeviateFromAnUnseededStreamSeedsIt) {
  q7kcrn.job_seed = 123456;
  q7kcrn.normal_stream = 6;
  const double z = q7vnrv(1.0);
  EXPECT_TRUE(std::isfinite(z));
  EXPECT_NE(states(6), (std::array<int32_t, 3>{0, 0, 0}));
  EXPECT_EQ(q7kcrn.seeded[6], 1);
}

// A draw from a named stream is the deviate q7vnrv(1) gives on that
// stream (the reference: a second stream started from the same seed and
// drawn through q7vnrv), pairs included, and leaves the stream q7vnrv
// draws from where it was, also when the stream number is refused.
TEST_F(Random, NormalDeviateOfANamedStreamLeavesTheDefaultStream) {
  int32_t used;
  q7ursi(271828, 3, used);
  q7ursi(271828, 7, used);
  q7ursi(161803, 5, used);
  q7kcrn.normal_stream = 5;
  const auto untouched = states(5);
  for (int draw = 0; draw < 6; ++draw) {
    const double z = normal_deviate(3);
    EXPECT_EQ(q7kcrn.normal_stream, 5);
    q7kcrn.normal_stream = 7;
    EXPECT_EQ(z, q7vnrv(1.0)) << "draw " << draw;
    q7kcrn.normal_stream = 5;
    EXPECT_EQ(states(3), states(7));
    EXPECT_EQ(q7vcrv.mode[3], q7vcrv.mode[7]);
  }
  EXPECT_EQ(states(5), untouched);
  EXPECT_THROW(normal_deviate(11), std::out_of_range);
  EXPECT_EQ(q7kcrn.normal_stream, 5);
}

// Kolmogorov-Smirnov test of 10^5 deviates against the normal distribution
// of variance v: D = max |F_n(x) - Phi(x / sqrt v)| with
// Phi(x) = erfc(-x / sqrt 2) / 2, below 1.63 / sqrt(n), the asymptotic 1%
// critical value.  The seed is fixed, so the outcome is reproducible.
TEST_F(Random, NormalDeviatesPassKolmogorovSmirnov) {
  constexpr int n = 100000;
  int32_t used;
  q7ursi(271828, 8, used);
  q7kcrn.normal_stream = 8;
  for (double v : {1.0, 2.25}) {
    std::vector<double> z(n);
    for (double& x : z) x = q7vnrv(v);
    std::sort(z.begin(), z.end());
    double dmax = 0.0;
    for (int i = 0; i < n; ++i) {
      const double f = 0.5 * std::erfc(-z[i] / std::sqrt(v) / std::sqrt(2.0));
      dmax = std::max({dmax, f - static_cast<double>(i) / n, static_cast<double>(i + 1) / n - f});
    }
    EXPECT_LT(dmax, 1.63 / std::sqrt(static_cast<double>(n))) << "variance " << v;
  }
}

}  // namespace
}  // namespace ostrel
