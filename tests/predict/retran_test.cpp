// Back-transformation of predicted values: each link's closed form, its
// limits and the guards of the inverse link.
//
// The reference figures are the closed forms evaluated in numpy/scipy
// (scipy.stats.norm.cdf for the probit), printed by
// tests/predict/retran_reference.py (/usr/bin/python3 retran_reference.py).
#include "predict/retran.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ostrel {
namespace {

struct Case {
  const char* name;
  int32_t link;
  double eta, s, p, off;
  double mu, d;
};

TEST(Retran, ClosedFormsOfEveryLink) {
  const Case cases[] = {
      {"logit at 0", kLinkLogit, 0.0, 0.5, 0, 0, 0.5, -0.12245933120185459},
      {"logit", kLinkLogit, 1.3, 0.4, 0, 0, 0.78583498304255861, -0.074885480417554717},
      {"logit at exactly -15 uses the formula", kLinkLogit, -15.0, 0.2, 0, 0, 3.0590222692562472e-07,
       -5.5450652418869459e-08},
      {"probit", kLinkProbit, 0.7, 0.3, 0, 0, 0.75803634777692697, 0.092961502229109372},
      {"probit below 0", kLinkProbit, -1.2, 0.25, 0, 0, 0.11506967022170822, 0.048763433349416734},
      {"cloglog", kLinkCompLogLog, -0.4, 0.3, 0, 0, 0.48845516631095831, 0.10199882807013727},
      {"cloglog above 2.5 is computed at 2.5", kLinkCompLogLog, 5.0, 0.3, 0, 0, 0.99999488070570131,
       6.0144519799427871e-05},
      {"cloglog below -11 is computed at -11", kLinkCompLogLog, -20.0, 0.3, 0, 0, 1.6701561317611358e-05,
       5.085918030278691e-06},
      {"log", kLinkLog, 2.1, 0.15, 0, 0, 8.1661699125676517, 1.2295241278846158},
      {"square root", kLinkSquareRoot, 3.2, 0.4, 0, 0, 10.24, 2.56},
      {"inverse", kLinkInverse, 0.8, 0.1, 0, 0, 1.25, -0.15873015873015861},
      {"power p=2 off=1", kLinkPower, 9.0, 1.0, 2.0, 1.0, 2.0, 0.16692526771109462},
      {"power p=0.5 off=0.25", kLinkPower, 2.0, 0.5, 0.5, 0.25, 3.75, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BackTransformed r = retran(c.eta, c.s, c.link, c.p, c.off);
    // The normal distribution function is accurate to about 1e-15; the
    // rest are the same expressions in double precision.
    EXPECT_NEAR(r.mu, c.mu, 1e-12 * std::max(1.0, std::fabs(c.mu)));
    EXPECT_NEAR(r.d, c.d, 1e-12 * std::max(1.0, std::fabs(c.d)));
  }
}

TEST(Retran, LimitsAndGuardedValues) {
  // Values held at the limits, by hand from the rules of each link.
  const Case cases[] = {
      {"logit below -15", kLinkLogit, -20.0, 0.5, 0, 0, 3e-7, 0.0},
      {"logit above 15", kLinkLogit, 20.0, 0.5, 0, 0, 0.9999997, 0.0},
      {"log at 38", kLinkLog, 38.0, 0.1, 0, 0, 0.0, 0.0},
      {"log at -38", kLinkLog, -38.0, 0.1, 0, 0, 0.0, 0.0},
      {"square root at or below 0", kLinkSquareRoot, -1.0, 0.3, 0, 0, 0.0, 0.09},
      {"power at or below 0: s^(1/p)", kLinkPower, -2.0, 0.25, 0.5, 1.0, 0.0, 0.0625},
      {"power p=0 above 38", kLinkPower, 38.5, 0.1, 0.0, 2.0, 0.0, 0.0},
      {"inverse at 0 has no value", kLinkInverse, 0.0, 0.2, 0, 0, 0.0, 0.0},
      // eta = s: 1/(eta - s) would be infinite; the first-order form
      // -s/eta^2 = -0.5/0.25 stands in.
      {"inverse at eta = s", kLinkInverse, 0.5, 0.5, 0, 0, 2.0, -2.0},
      {"inverse at eta = -s", kLinkInverse, -0.5, 0.5, 0, 0, -2.0, -2.0},
      {"no back-transformation", 1, 3.0, 0.5, 0, 0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BackTransformed r = retran(c.eta, c.s, c.link, c.p, c.off);
    EXPECT_DOUBLE_EQ(r.mu, c.mu);
    EXPECT_DOUBLE_EQ(r.d, c.d);
    EXPECT_TRUE(std::isfinite(r.mu) && std::isfinite(r.d));
  }
  // Power with p = 0 at exactly 38 is still computed: exp(38) - off.
  const BackTransformed at38 = retran(38.0, 0.0, kLinkPower, 0.0, 2.0);
  EXPECT_DOUBLE_EQ(at38.mu, std::exp(38.0) - 2.0);
}

TEST(Retran, OnlyTheListedCodesBackTransform) {
  for (int32_t link = 0; link <= 25; ++link) {
    const bool expected = link == 2 || link == 3 || link == 4 || link == 5 || link == 6 || link == 7 || link == 11;
    EXPECT_EQ(has_back_transformation(link), expected) << link;
  }
}

}  // namespace
}  // namespace ostrel
