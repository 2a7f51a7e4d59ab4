// The fill of the default orderer on generated mixed-model patterns of a
// few thousand equations, against the fill of an independent
// minimum-degree ordering (AMD), and the test's own symbolic count.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mme/ordering.h"
#include "support/order_fixture.h"

namespace ostrel {
namespace {

using testing_support::expect_valid_order;
using testing_support::FillCount;
using testing_support::OrderingCase;
using testing_support::Pattern;
using testing_support::symbolic_fill;

// Positions holding equations in the given order of elimination (the
// first listed is eliminated first, so it takes the highest position).
std::vector<int32_t> eliminated_first(const Pattern& p, const std::vector<int32_t>& first_to_last) {
  std::vector<int32_t> at(static_cast<std::size_t>(p.neq) + 1, 0);
  for (int32_t d = 1; d <= p.ndense; ++d) at[static_cast<std::size_t>(d)] = d;
  int32_t pos = p.neq;
  for (int32_t e : first_to_last) at[static_cast<std::size_t>(pos--)] = e;
  return at;
}

// The reference count on cases counted by hand: a star of four leaves
// around equation 2 (data column only dense) fills the six leaf pairs
// when its centre goes first and nothing when it goes last; a path
// 2-3-4-5 started in its middle (3) fills the edge 2-4 only.
TEST(OrderingFillTest, ReferenceCountOnHandCountedCases) {
  mme_patterns::PatternBuilder star(6, 1);
  for (int32_t leaf = 3; leaf <= 6; ++leaf) star.couple(2, leaf);
  const Pattern s = star.finish();
  EXPECT_EQ(symbolic_fill(s, eliminated_first(s, {2, 3, 4, 5, 6})).fill, 6);
  EXPECT_EQ(symbolic_fill(s, eliminated_first(s, {2, 3, 4, 5, 6})).factor, 10);
  EXPECT_EQ(symbolic_fill(s, eliminated_first(s, {3, 4, 5, 6, 2})).fill, 0);

  mme_patterns::PatternBuilder path(5, 1);
  for (int32_t e = 2; e < 5; ++e) path.couple(e, e + 1);
  const Pattern q = path.finish();
  EXPECT_EQ(symbolic_fill(q, eliminated_first(q, {3, 2, 4, 5})).fill, 1);
  EXPECT_EQ(symbolic_fill(q, eliminated_first(q, {2, 3, 4, 5})).fill, 0);
}

// Fill-in (factor entries not in the pattern) among the sparse equations,
// the dense equations being absorbed last by both.  The AMD figures were
// printed by the tool in bench/, which builds the same patterns from the
// same header and runs CHOLMOD's analysis with AMD on the sparse part:
//   g++ -O2 -I/usr/include/suitesparse -I tests bench/amd_fill.cpp -lamd -lcholmod -o amd_fill && ./amd_fill
// The same tool prints the fill of the equations' own order (CHOLMOD's
// analysis of the given order, highest equation first), which the test's
// own symbolic count must reproduce exactly before it counts the fill of
// the orderer's order.  The orderer is given list space for 30 times the
// store's nodes, so that no pass stops for want of room.
TEST(OrderingFillTest, FillStaysWithinOneAndAHalfTimesAmd) {
  struct Case {
    const char* name;
    Pattern pattern;
    int64_t amd_fill;
    int64_t own_order_fill;
  };
  const Case cases[] = {
      {"pedigree_pattern(3000, 120, 11)", mme_patterns::pedigree_pattern(3000, 120, 11), 21952, 356490},
      {"two_way_pattern(1500, 800, 5000, 13)", mme_patterns::two_way_pattern(1500, 800, 5000, 13), 124559, 777107},
      // The trial's cells come last in the model, so its own order is
      // already good; the case has 31 dense equations.
      {"crossed_pattern(30, 4, 400, 15, 15)", mme_patterns::crossed_pattern(30, 4, 400, 15, 15), 6910, 7116},
  };
  for (const Case& k : cases) {
    std::vector<int32_t> identity(static_cast<std::size_t>(k.pattern.neq) + 1);
    for (int32_t p = 0; p <= k.pattern.neq; ++p) identity[static_cast<std::size_t>(p)] = p;
    EXPECT_EQ(symbolic_fill(k.pattern, identity).fill, k.own_order_fill) << k.name;
    for (int32_t code : {1, 2, 3}) {
      OrderingCase c(k.pattern, 30.0);
      c.run(code);
      ASSERT_EQ(c.error, 0) << k.name << " code " << code;
      expect_valid_order(c);
      const FillCount fill = symbolic_fill(k.pattern, c.equation_at());
      EXPECT_LE(static_cast<double>(fill.fill), 1.5 * static_cast<double>(k.amd_fill)) << k.name << " code " << code;
    }
  }
}

}  // namespace
}  // namespace ostrel
