// The default orderer and absorption together: equations ordered by the
// orderer (codes 0 and 3) and absorbed give the log-determinant, y'Py and
// the solutions of an independent dense calculation, and the two codes
// agree with each other.
//
// The systems are generated (absorb_systems.h): an animal model (herds
// fixed, animals random with the inverse relationship matrix of a
// generated pedigree, Henderson's rules without inbreeding) and two
// crossed random factors with a covariate.  The reference is reference_solve (Gaussian
// elimination with partial pivoting of the full matrix, see
// support/mme_systems.h), which shares nothing with the orderer or the
// absorption.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mme/absorb_systems.h"
#include "support/absorb_fixture.h"
#include "support/mme_systems.h"
#include "support/order_fixture.h"

namespace ostrel::testing_support {
namespace {

struct Result {
  double logdet = 0, ypy = 0;
  std::vector<double> solutions;
};

Result order_and_absorb(const Case& c, int32_t code) {
  Absorption ab(c.sys, c.ndense, c.codes, c.sizes);
  ab.set_order(orderer_order(c, code));
  EXPECT_EQ(ab.run(), 0) << c.name << " code " << code;
  return {ab.args.logdet, ab.ypy(), ab.solutions};
}

class OrderThenAbsorb : public ::testing::TestWithParam<int> {};

TEST_P(OrderThenAbsorb, DefaultOrderAndCodeZeroAgreeWithTheDenseCalculation) {
  const Case c = GetParam() == 0 ? animal_model(6, 240) : crossed_with_covariate(40, 25, 300);
  const Reference ref = reference_solve(c.sys);
  const Result def = order_and_absorb(c, 3);
  const Result zero = order_and_absorb(c, 0);
  constexpr double kRel = 1e-10;
  for (const Result* r : {&def, &zero}) {
    expect_close(r->logdet, ref.logdet, kRel, "ln|C|");
    expect_close(r->ypy, ref.ypy, kRel, "y'Py");
    for (int e = 2; e <= c.sys.n; ++e) expect_close(r->solutions[e], ref.solutions[e], kRel, "solution");
  }
  expect_close(def.logdet, zero.logdet, kRel, "ln|C| of the two codes");
  expect_close(def.ypy, zero.ypy, kRel, "y'Py of the two codes");
}

INSTANTIATE_TEST_SUITE_P(Systems, OrderThenAbsorb, ::testing::Values(0, 1));

}  // namespace
}  // namespace ostrel::testing_support
