// The distribution functions against R.  Every reference figure was
// printed by R 4 with options(digits=17) and sprintf("%.17g", ...); the
// call is given with each table.
#include "platform/distributions.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ostrel::platform {
namespace {

// Relative agreement with a small absolute floor for values near zero.
void expect_close(double got, double want, double rel) {
  EXPECT_NEAR(got, want, rel * std::fabs(want) + 1e-300) << "want " << want;
}

TEST(LogGamma, AgreesWithR) {
  // lgamma(x) in R.
  const double cases[][2] = {{0.5, 0.57236494292470008},   {1, 0},
                             {3.7, 1.4280723266653881},    {10, 12.801827480081469},
                             {14.999, 25.188546870546926}, {15, 25.191221182738683},
                             {123.4, 469.33609744219063},  {50000, 490984.42327157181}};
  for (const auto& c : cases) EXPECT_NEAR(log_gamma(c[0]), c[1], 1e-14 * std::max(1.0, std::fabs(c[1]))) << c[0];
  EXPECT_TRUE(std::isnan(log_gamma(0.0)));
  EXPECT_TRUE(std::isnan(log_gamma(-2.5)));
}

TEST(GammaAndBetaRatios, AgreeWithRIncludingSmallTails) {
  // pchisq(400, 300, lower.tail=FALSE), pchisq(3, 10),
  // pgamma(0.2, 0.5, lower.tail=FALSE)
  expect_close(chi_squared_upper(400, 300), 9.6786219949335727e-05, 1e-12);
  expect_close(chi_squared_lower(3, 10), 0.018575936222140679, 1e-13);
  expect_close(gamma_ratio_upper(0.5, 0.2), 0.52708925686553809, 1e-13);
  EXPECT_NEAR(gamma_ratio_lower(2.0, 3.0) + gamma_ratio_upper(2.0, 3.0), 1.0, 1e-15);
  EXPECT_EQ(gamma_ratio_lower(3.0, 0.0), 0.0);
  // pbeta(0.3, 2.5, 7), pbeta(0.9, 0.5, 0.5), pbeta(0.4999, 40000, 40000),
  // 1 - pbeta(0.51, 3e4, 3e4, lower.tail=FALSE): the last two need the
  // front factor of large shapes in its Stirling form.
  expect_close(incomplete_beta_lower(2.5, 7, 0.3), 0.64122246297172114, 1e-13);
  expect_close(incomplete_beta_lower(0.5, 0.5, 0.9), 0.79516723530086664, 1e-13);
  expect_close(incomplete_beta_lower(40000, 40000, 0.4999), 0.47744451711296354, 1e-11);
  expect_close(1.0 - incomplete_beta_lower(3e4, 3e4, 0.51), 4.8052877392867207e-07, 1e-6);
  EXPECT_EQ(incomplete_beta_lower(2, 3, 0.0), 0.0);
  EXPECT_EQ(incomplete_beta_lower(2, 3, 1.0), 1.0);
}

TEST(NormalCdf, AgreesWithRInBothTails) {
  // pnorm(x) in R.
  const double cases[][2] = {{-30, 4.9067139271481872e-198}, {-8, 6.2209605742717849e-16},
                             {-1.28, 0.10027256795444206},   {0, 0.5},
                             {0.7, 0.75803634777692697},     {2.5, 0.99379033467422384}};
  for (const auto& c : cases) expect_close(normal_cdf(c[0]), c[1], 1e-13);
}

}  // namespace
}  // namespace ostrel::platform
