// The approximate stratum variance decomposition, on the balanced oats
// split plot (support/kr_designs.h) at pbkrtest's variance components,
// from the expected information of the dense derivative routine.  A
// balanced design gives the classical strata by hand: the block stratum
// (expected mean square 12 s_b + 4 s_bv + s_e, 5 df), the whole plots
// (4 s_bv + s_e, 10 df) and the subplots (s_e, 45 df).
#include <gtest/gtest.h>

#include "report/kenward_roger_strata.h"
#include "support/kr_fixture.h"

namespace ostrel {
namespace {

TEST(KenwardRogerStrata, BalancedSplitPlotGivesTheClassicalStrata) {
  const testing_support::KrReference ref = testing_support::kr_references()[0];
  std::vector<double> data;
  const DdfDerivatives d = testing_support::kr_derivatives(ref, data);
  ASSERT_EQ(d.status, 0);
  // The design's components come block.variety, block, residual; the
  // strata are read with the outermost term first: block, block.variety,
  // residual.
  const int32_t order[] = {0, 2, 1, 3};
  std::vector<double> information(7, 0.0);
  for (int32_t i = 1; i <= 3; ++i)
    for (int32_t j = 1; j <= i; ++j) {
      const int32_t a = order[i], b = order[j];
      information[packed_index(i, j)] = d.information[a >= b ? packed_index(a, b) : packed_index(b, a)];
    }
  const double sb = ref.components[1], sbv = ref.components[0], se = ref.components[2];
  const std::vector<double> theta{0.0, sb, sbv, se};
  const std::vector<std::string> names{"", "block", "block.variety", ""};
  const std::vector<Stratum> s = kr_strata(information, theta, names);
  ASSERT_EQ(s.size(), 3u);
  struct Want {
    const char* name;
    double df, variance, c1, c2, c3;
  };
  const Want want[] = {{"block", 5.0, 12 * sb + 4 * sbv + se, 12, 4, 1},
                       {"block.variety", 10.0, 4 * sbv + se, 0, 4, 1},
                       {"Residual Variance", 45.0, se, 0, 0, 1}};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(want[k].name);
    EXPECT_EQ(s[k].name, want[k].name);
    EXPECT_NEAR(s[k].df, want[k].df, 1e-8 * want[k].df);
    EXPECT_NEAR(s[k].variance, want[k].variance, 1e-9 * want[k].variance);
    EXPECT_NEAR(s[k].coefficients[1], want[k].c1, 1e-9);
    EXPECT_NEAR(s[k].coefficients[2], want[k].c2, 1e-9);
    EXPECT_NEAR(s[k].coefficients[3], want[k].c3, 1e-9);
  }
}

// A singular information (a component the data say nothing about) gives
// that stratum no df rather than a division by zero.
TEST(KenwardRogerStrata, SingularPivotGivesNoDf) {
  const std::vector<double> information{0.0, 2.0, 0.0, 0.0, 0.0, 0.0, 0.5};
  const std::vector<double> theta{0.0, 1.0, 3.0, 2.0};
  const std::vector<Stratum> s = kr_strata(information, theta, {"", "a", "b", ""});
  ASSERT_EQ(s.size(), 3u);
  // By hand: diagonal information, each stratum its own component:
  // df = 2 theta^2 I_ii: 4, 0 (singular), 4.
  EXPECT_NEAR(s[0].df, 4.0, 1e-12);
  EXPECT_EQ(s[1].df, 0.0);
  EXPECT_NEAR(s[2].df, 4.0, 1e-12);
}

}  // namespace
}  // namespace ostrel
