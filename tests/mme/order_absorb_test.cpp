// The default orderer and absorption together: equations ordered by the
// orderer (codes 0 and 3) and absorbed give the log-determinant, y'Py and
// the solutions of an independent dense calculation, and the two codes
// agree with each other.
//
// The systems are generated here: an animal model (herds fixed, animals
// random with the inverse relationship matrix of a generated pedigree,
// Henderson's rules without inbreeding) and two crossed random factors
// with a covariate.  The reference is reference_solve (Gaussian
// elimination with partial pivoting of the full matrix, see
// support/mme_systems.h), which shares nothing with the orderer or the
// absorption.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/absorb_fixture.h"
#include "support/mme_systems.h"
#include "support/order_fixture.h"

namespace ostrel::testing_support {
namespace {

struct GeneratedCase {
  std::string name;
  System sys;
  int32_t ndense;
  std::vector<int32_t> codes;  // term code by equation (0 for the data column)
  std::vector<int32_t> sizes;  // equations per term
};

// Herds 2..1+h fixed (no mean: it would be aliased with them), animals
// after them; one record per animal from animal 11 on; sires and dams
// from earlier animals.
GeneratedCase animal_model(int herds, int animals) {
  const int first_animal = 2 + herds;
  const int n = 1 + herds + animals;
  GeneratedCase c{"AnimalModel", System(n), 2, {}, {herds, animals}};
  c.codes.push_back(0);
  for (int h = 0; h < herds; ++h) c.codes.push_back(1);
  for (int a = 0; a < animals; ++a) c.codes.push_back(2);
  Values v;
  std::vector<int> sire(static_cast<size_t>(animals + 1), 0), dam(sire);
  for (int i = 11; i <= animals; ++i) {
    // Parents: a sire among the first 10 animals or later multiples of 7,
    // a dam among the animals of the same herd born before.
    sire[i] = (i % 3 == 0) ? 1 + (i % 10) : 7 * (1 + (i / 7 - 1) % std::max(1, (i - 1) / 7));
    if (sire[i] >= i) sire[i] = 1 + i % 10;
    dam[i] = i - herds >= 1 ? i - herds : 0;
    if (dam[i] == sire[i]) dam[i] = 0;
  }
  const double alpha = 2.0;
  for (int i = 1; i <= animals; ++i) {
    const int eq = first_animal + i - 1;
    const int herd = 2 + (i - 1) % herds;
    if (i > 10) c.sys.add_record(1.0 + 0.1 * ((i - 1) % herds) + v.next(), {{herd, 1.0}, {eq, 1.0}});
    std::vector<std::pair<int, double>> e{{eq, 1.0}};
    if (sire[i] > 0) e.push_back({first_animal + sire[i] - 1, -0.5});
    if (dam[i] > 0) e.push_back({first_animal + dam[i] - 1, -0.5});
    const int known = static_cast<int>(e.size()) - 1;
    const double w = alpha * (known == 2 ? 2.0 : known == 1 ? 4.0 / 3.0 : 1.0);
    for (const auto& [p, cp] : e)
      for (const auto& [q, cq] : e) c.sys.at(p, q) += w * cp * cq;
  }
  return c;
}

// Mean (2) and a covariate (3) dense, random A (a levels) crossed with
// random B (b levels), each record meeting one A and one B level.
GeneratedCase crossed_with_covariate(int a, int b, int records) {
  const int n = 3 + a + b;
  GeneratedCase c{"CrossedCovariate", System(n), 3, {0, 1, 2}, {1, 1, a, b}};
  for (int i = 0; i < a; ++i) c.codes.push_back(3);
  for (int i = 0; i < b; ++i) c.codes.push_back(4);
  Values v;
  for (int r = 0; r < records; ++r) {
    const int la = r % a;
    const int lb = (r * 7 + r / a) % b;
    const double x = v.next();
    c.sys.add_record(0.3 * x + 0.2 * la - 0.1 * lb + v.next(), {{2, 1.0}, {3, x}, {4 + la, 1.0}, {4 + a + lb, 1.0}});
  }
  for (int i = 0; i < a; ++i) c.sys.add_diagonal(4 + i, 1.5);
  for (int i = 0; i < b; ++i) c.sys.add_diagonal(4 + a + i, 3.0);
  return c;
}

// The pattern of the system's sparse equations for the orderer.
mme_patterns::Pattern pattern_of(const GeneratedCase& c) {
  mme_patterns::Pattern p;
  p.neq = c.sys.n;
  p.ndense = c.ndense;
  for (int i = 1; i <= c.sys.n; ++i)
    for (int j = 1; j <= i; ++j)
      if (c.sys.at(i, j) != 0.0) p.entries.emplace_back(i, j);
  return p;
}

struct Result {
  double logdet = 0, ypy = 0;
  std::vector<double> solutions;
};

Result order_and_absorb(const GeneratedCase& c, int32_t code) {
  OrderingCase oc(pattern_of(c));
  oc.term_sizes = {0};
  oc.term_sizes.insert(oc.term_sizes.end(), c.sizes.begin(), c.sizes.end());
  oc.term_codes.assign(oc.term_sizes.size(), 0);
  oc.run(code);
  EXPECT_EQ(oc.error, 0) << c.name << " code " << code;
  expect_valid_order(oc);
  Absorption ab(c.sys, c.ndense, c.codes, c.sizes);
  std::vector<int> order(1, 0);
  for (int32_t p = 1; p <= c.sys.n; ++p) order.push_back(oc.at(p));
  ab.set_order(order);
  EXPECT_EQ(ab.run(), 0) << c.name << " code " << code;
  return {ab.args.logdet, ab.ypy(), ab.solutions};
}

class OrderThenAbsorb : public ::testing::TestWithParam<int> {};

TEST_P(OrderThenAbsorb, DefaultOrderAndCodeZeroAgreeWithTheDenseCalculation) {
  const GeneratedCase c = GetParam() == 0 ? animal_model(6, 240) : crossed_with_covariate(40, 25, 300);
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
