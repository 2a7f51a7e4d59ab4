// The greedy phase of the default orderer on its quotient graph: rows that
// the elimination makes equal are merged into groups that are eliminated
// together, and the orderer keeps its fill on a larger animal model with
// list space the explicit lists could not work in.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "mme/ordering.h"
#include "support/order_fixture.h"

namespace ostrel {
namespace {

using mme_patterns::PatternBuilder;
using testing_support::expect_valid_order;
using testing_support::OrderingCase;
using testing_support::Pattern;
using testing_support::symbolic_fill;

// Families: a hub coupled to three rows that couple to the same six of
// the other equations (and not to each other).  The hub is short and goes
// first; its elimination makes the three rows equal.  Code 1 forms no
// groups of its own, so every group the result holds was made by the graph
// from rows the elimination made equal.
Pattern family_pattern(uint64_t seed) {
  const int32_t families = 40;
  const int32_t others = 60;
  const int32_t ndense = 2;
  PatternBuilder b(ndense + others + 4 * families, ndense);
  mme_patterns::SplitMix64 rng(seed);
  for (int32_t r = 0; r < 2 * others; ++r) b.couple(3 + rng.below(others), 3 + rng.below(others));
  for (int32_t f = 0; f < families; ++f) {
    const int32_t hub = ndense + others + 4 * f + 1;
    std::vector<int32_t> shared;
    for (int32_t k = 0; k < 6; ++k) shared.push_back(3 + rng.below(others));
    for (int32_t k = 1; k <= 3; ++k) {
      b.couple(hub, hub + k);
      b.couple(hub + k, 2);
      for (int32_t s : shared) b.couple(hub + k, s);
    }
  }
  return b.finish();
}

// Every member of a group is eliminated right below its head, and at the
// head's elimination both couple to the same equations: checked on an
// independent elimination of plain adjacency sets in the orderer's order.
TEST(QuotientGraphTest, RowsMadeEqualAreEliminatedAsOneGroup) {
  for (uint64_t seed : {71u, 72u, 73u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    OrderingCase c(family_pattern(seed));
    c.run(1);
    ASSERT_EQ(c.error, 0);
    expect_valid_order(c);
    const int32_t n = c.pattern.neq;
    const auto isz2 = [&](int32_t e) { return c.isz[2 * static_cast<std::size_t>(e)]; };
    std::vector<std::set<int32_t>> adj(static_cast<std::size_t>(n) + 1);
    for (const auto& [i, j] : c.pattern.entries) {
      if (i == j) continue;
      adj[static_cast<std::size_t>(i)].insert(j);
      adj[static_cast<std::size_t>(j)].insert(i);
    }
    int32_t members = 0;
    for (int32_t p = n; p > c.pattern.ndense && c.eliminated(c.at(p)); --p) {
      const int32_t e = c.at(p);
      if (isz2(e) < 0) {
        const int32_t head = -isz2(e);
        ++members;
        // The members stand in a block right below their head.
        EXPECT_LT(c.position(e), c.position(head));
        EXPECT_GE(c.position(e), c.position(head) - 3) << "member " << e << " of " << head;
      }
      std::set<int32_t>& nb = adj[static_cast<std::size_t>(e)];
      for (int32_t u = p - 1; u > c.pattern.ndense && isz2(c.at(u)) == -e; --u) {
        // A member: the same equations as its head, apart from the two.
        const int32_t m = c.at(u);
        std::set<int32_t> head_side = nb, member_side = adj[static_cast<std::size_t>(m)];
        head_side.insert(e);
        member_side.insert(m);
        EXPECT_EQ(head_side, member_side) << "head " << e << " member " << m;
      }
      for (int32_t x : nb) {
        adj[static_cast<std::size_t>(x)].erase(e);
        for (int32_t y : nb) {
          if (x != y) adj[static_cast<std::size_t>(x)].insert(y);
        }
      }
      nb.clear();
    }
    EXPECT_GT(members, 20) << "the rows of a family should become equal";
  }
}

// An animal model of 10000 animals: fill within 1.15 times AMD's, with a
// list space of 4 times the store's nodes.  The AMD figure was printed by
// the bench tool (CHOLMOD's analysis with AMD on the same pattern):
//   g++ -O2 -I/usr/include/suitesparse -I tests bench/amd_fill.cpp -lamd -lcholmod -o amd_fill && ./amd_fill scale
TEST(QuotientGraphTest, LargerAnimalModelKeepsItsFill) {
  const Pattern p = mme_patterns::pedigree_pattern(10000, 400, 11);
  const int64_t amd_fill = 237522;
  OrderingCase c(p, 4.0);
  c.run(3);
  ASSERT_EQ(c.error, 0);
  expect_valid_order(c);
  const int64_t fill = symbolic_fill(p, c.equation_at()).fill;
  EXPECT_LE(static_cast<double>(fill), 1.15 * static_cast<double>(amd_fill));
  EXPECT_LE(c.nodes_in_use, c.capacity);
}

}  // namespace
}  // namespace ostrel
