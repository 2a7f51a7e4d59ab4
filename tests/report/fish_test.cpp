// fish and alnorm against R.  The figures were printed by R 4 with
// options(digits=17) and sprintf("%.17g", ...); each table names the call.
#include "report/fish.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ostrel {
namespace {

struct FCase {
  double f, df1, df2, want;
};

// Incomplete-beta regime (both df at most 100000): pf(f, df1, df2).
// (1.02, 50000, 60000) has two large shapes (the Stirling front factor);
// (1.005, 1e5, 1e5) and (1.5, 1e5, 1e5) lie on the upper bound of the regime.
constexpr FCase kBeta[] = {{0.5, 1, 1, 0.39182655203060712},
                           {1, 2, 2, 0.5},
                           {3.2, 3, 12, 0.93772244943465033},
                           {0.01, 5, 7, 4.5443184983153793e-05},
                           {25, 1, 3, 0.98460756192669763},
                           {1.7, 4.5, 20.3, 0.81566749719517162},
                           {1e-6, 2, 9, 9.9999938888918328e-07},
                           {80, 6, 40, 1},
                           {1.02, 50000, 60000, 0.98964892686940453},
                           {1.5, 100000, 100000, 1},
                           {0.2, 2, 100000, 0.18126891943052489},
                           {4, 12.5, 11.5, 0.98742171764358178},
                           {1.005, 100000, 100000, 0.78482625864316602}};

// df2 above 100000 only: pchisq(df1 * f, df1), the df2 = infinity limit.
constexpr FCase kChiLower[] = {{2, 3, 200000, 0.88838977490528737},
                               {1, 100000, 200000, 0.50059470810479334},
                               {0.5, 7, 1e6, 0.16477451738965784},
                               {0.98, 20000, 100001, 0.022207543813969697}};

// df1 above 100000 only: pchisq(df2 / f, df2, lower.tail = FALSE).
constexpr FCase kChiUpper[] = {{1.2, 200000, 10, 0.5963126823639795},
                               {0.9, 100001, 50, 0.27346951056610763},
                               {3, 5e5, 4, 0.85569519838765329},
                               {1.001, 1e6, 90000, 0.58332976313993889}};

// Both above 100000: pnorm(z) of the cube-root transform, z formed in R as
// ((1-c2) f^(1/3) - (1-c1)) / sqrt(c1 + c2 f^(2/3)), c = 2 / (9 df).
constexpr FCase kNormal[] = {{1.01, 100001, 100001, 0.94217371984953902},
                             {0.99, 2e5, 3e5, 0.0069330226025978948},
                             {1.003, 1e6, 4e5, 0.87109347306910401}};

void check(const FCase* cases, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const FCase& c = cases[i];
    // 1e-12 relative covers the continued fractions and series; the
    // p-values printed by the report need far less.
    EXPECT_NEAR(fish(c.f, c.df1, c.df2), c.want, 1e-12 * std::max(c.want, 1e-3)) << c.f << " " << c.df1 << " " << c.df2;
  }
}

TEST(Fish, FourRegimesAgreeWithR) {
  check(kBeta, std::size(kBeta));
  check(kChiLower, std::size(kChiLower));
  check(kChiUpper, std::size(kChiUpper));
  check(kNormal, std::size(kNormal));
}

TEST(Fish, RegimeBoundsAreStrict) {
  // 100000 is not large: (f, 1e5, 2e5) is the chi-squared lower tail on
  // df1 (pchisq(1e5, 1e5) at f = 1), not the beta ratio, whose value
  // pf(1, 1e5, 2e5) = 0.50024278878741368 differs in the fourth decimal.
  EXPECT_NEAR(fish(1, 100000, 200000), 0.50059470810479334, 1e-12);
  // (1.01, 100001, 100001) takes the normal approximation (table above);
  // one df higher on one side only moves to a chi-squared tail.
  EXPECT_NEAR(fish(1.2, 200000, 10), 0.5963126823639795, 1e-12);
}

TEST(Fish, InvalidArgumentsGiveOne) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const FCase c : {FCase{0, 1, 10, 0}, FCase{-3, 1, 10, 0}, FCase{2, 0, 10, 0}, FCase{2, 3, -1, 0},
                        FCase{nan, 3, 4, 0}, FCase{2, nan, 4, 0}, FCase{2, 3, nan, 0}}) {
    EXPECT_EQ(fish(c.f, c.df1, c.df2), 1.0) << c.f << " " << c.df1 << " " << c.df2;
  }
}

TEST(Alnorm, AgreesWithRToTheAlgorithmsAccuracy) {
  // pnorm(x) and pnorm(x, lower.tail = FALSE) in R.  AS 66 with its
  // coefficients held at single precision is good to about 1e-7 absolute
  // (1.2e-8 was the largest difference from erfc over x = -7..7 in steps
  // of 0.001), and relative 1e-6 in the far upper tail.
  const double cases[][3] = {{-5, 2.8665157187919391e-07, 0.99999971334842808},
                             {-1.28, 0.10027256795444206, 0.89972743204555794},
                             {-0.3, 0.38208857781104733, 0.61791142218895267},
                             {0.7, 0.75803634777692697, 0.24196365222307298},
                             {1.28, 0.89972743204555794, 0.10027256795444206},
                             {1.3, 0.9031995154143897, 0.096800484585610344},
                             {2.5, 0.99379033467422384, 0.0062096653257761349},
                             {6.9, 0.99999999999739986, 2.6001269656381665e-12},
                             {12, 1, 1.776482112077679e-33},
                             {14.6, 1, 1.4042268669626518e-48}};
  for (const auto& c : cases) {
    EXPECT_NEAR(alnorm(c[0], false), c[1], 1e-7) << c[0];
    EXPECT_NEAR(alnorm(c[0], true), c[2], 1e-7) << c[0];
    if (c[0] > 2) {
      EXPECT_NEAR(alnorm(c[0], true), c[2], 1e-6 * c[2]) << c[0];
    }
  }
}

TEST(Alnorm, BranchEdges) {
  EXPECT_EQ(alnorm(0, false), 0.5);
  EXPECT_EQ(alnorm(0, true), 0.5);
  // z = 1.28 is not above the series bound, so both use the same series.
  EXPECT_EQ(alnorm(-1.28, false), alnorm(1.28, true));
  EXPECT_EQ(alnorm(8, false), 1.0);  // beyond 7 with the lower tail asked
  EXPECT_EQ(alnorm(-8, true), 1.0);
  EXPECT_GT(alnorm(8, true), 0.0);  // continued fraction up to 14.66
  EXPECT_NEAR(alnorm(8, true), 6.2209605742717849e-16, 1e-6 * 6.2209605742717849e-16);  // pnorm(-8)
  EXPECT_EQ(alnorm(15, true), 0.0);
  EXPECT_EQ(alnorm(-15, false), 0.0);
}

}  // namespace
}  // namespace ostrel
