// Tests of the default orderer's steps: the initial partition of code 0,
// the equations absorbed last, the degenerate models, the symbolic
// elimination checked against an independent one, groups, the nesting term,
// the capacity failures and the trace switch.
#include "mme/ordering.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/channel_capture.h"
#include "support/order_fixture.h"

namespace ostrel {
namespace {

using mme_patterns::PatternBuilder;
using testing_support::ChannelCapture;
using testing_support::expect_valid_order;
using testing_support::OrderingCase;
using testing_support::Pattern;

// Ten equations, two dense; 3..10 coupled in a ring through 1 and 2.
Pattern small_pattern() {
  PatternBuilder b(10, 2);
  for (int32_t e = 3; e <= 10; ++e) b.clique({2, e, e == 10 ? 3 : e + 1});
  return b.finish();
}

std::vector<int32_t> order_of(const OrderingCase& c) {
  std::vector<int32_t> v;
  for (int32_t p = 1; p <= c.pattern.neq; ++p) v.push_back(c.at(p));
  return v;
}

// Code 0 keeps the initial partition: dense equations first, the rows in
// equation order with the listed ones moved to the bottom, the rows never
// started at the top from NEQ down.  Worked out by hand from the rules:
// rows 3 4 6 7 9 10 take positions 3..8, 5 and 8 take 10 and 9.
TEST(OrderingTest, CodeZeroKeepsTheInitialPartition) {
  struct Case {
    std::vector<int32_t> absorb_last;
    std::vector<int32_t> order;
    const char* why;
  };
  const Case cases[] = {
      {{}, {1, 2, 3, 4, 6, 7, 9, 10, 8, 5}, "no list"},
      {{9, 4}, {1, 2, 9, 4, 6, 7, 3, 10, 8, 5}, "9 swapped to the bottom, 4 already at the cursor"},
      {{9, 9, 7}, {1, 2, 9, 4, 7, 6, 3, 10, 8, 5}, "a repeated equation still advances the cursor"},
      {{10, 7}, {1, 2, 7, 4, 6, 3, 9, 10, 8, 5}, "the highest non-empty row stays and takes no place"},
      {{5, 1, 7}, {1, 2, 7, 4, 6, 3, 9, 10, 8, 5}, "a row never started and a dense equation take no place"},
  };
  for (const Case& k : cases) {
    OrderingCase c(small_pattern(), 4.0, {5, 8});
    c.absorb_last = {0};
    c.absorb_last.insert(c.absorb_last.end(), k.absorb_last.begin(), k.absorb_last.end());
    c.run(0);
    EXPECT_EQ(c.error, 0) << k.why;
    EXPECT_EQ(order_of(c), k.order) << k.why;
  }
}

TEST(OrderingTest, AllDenseModelKeepsTheIdentity) {
  PatternBuilder b(5, 5);
  b.clique({1, 2, 3, 4, 5});
  for (int32_t code : {0, 1, 2, 3}) {
    OrderingCase c(b.finish());
    c.run(code);
    EXPECT_EQ(c.error, 0);
    EXPECT_EQ(order_of(c), (std::vector<int32_t>{1, 2, 3, 4, 5})) << "code " << code;
  }
}

// Rows never started take the top positions: from NEQ down in equation
// order for code 0, reversed (equation order upwards) for the other codes,
// and no pivot is chosen.
TEST(OrderingTest, AllSparseRowsEmpty) {
  PatternBuilder b(7, 2);
  const std::set<int32_t> all{3, 4, 5, 6, 7};
  for (int32_t code : {0, 3}) {
    OrderingCase c(b.finish(), 4.0, all);
    c.run(code);
    EXPECT_EQ(c.error, 0);
    const std::vector<int32_t> want =
        code == 0 ? std::vector<int32_t>{1, 2, 7, 6, 5, 4, 3} : std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(order_of(c), want) << "code " << code;
    EXPECT_EQ(c.counters[OrderingCounters::kFillEntries], 0);
    for (int32_t e : all) EXPECT_FALSE(c.eliminated(e));
  }
}

// The neighbours of a sparse row as the lists hold them, counting only
// equations in `keep` (the dense and remaining rows): explicit lists by
// value, complement lists by the equations they do not mark.
std::set<int32_t> list_of(const OrderingCase& c, int32_t e, const std::set<int32_t>& keep) {
  const auto value = [&](int32_t k) { return c.lists[2 * static_cast<std::size_t>(k) - 1]; };
  const auto next = [&](int32_t k) { return c.lists[2 * static_cast<std::size_t>(k)]; };
  const int32_t h = e - c.pattern.ndense;
  std::set<int32_t> out;
  if (value(h) > 0) {
    for (int32_t k = h; k > 0; k = next(k)) {
      if (keep.count(value(k)) != 0) out.insert(value(k));
    }
    return out;
  }
  std::set<int32_t> marked;
  for (int32_t k = h; k > 0; k = next(k)) marked.insert(-value(k));
  for (int32_t j : keep) {
    if (marked.count(j) == 0) out.insert(j);
  }
  return out;
}

// The symbolic elimination of the orderer, checked against an independent
// one: the rows it eliminated (and the rows it placed because they couple
// to nothing) are eliminated in the same order on a plain adjacency-set
// graph that includes the dense equations.  The entries the orderer's
// merges added must equal the new edges counted on that graph (twice for
// two sparse rows, once for a sparse row and a dense one), and the lists
// of the rows left must equal their neighbourhoods in the reduced graph.
// Code 1 forms no automatic groups; the patterns drop no row.
TEST(OrderingTest, SymbolicEliminationMatchesAnIndependentOne) {
  struct Case {
    int32_t neq;
    int32_t ndense;
    int32_t percent;
    uint64_t seed;
  };
  const Case cases[] = {{60, 1, 6, 21}, {80, 3, 4, 22}, {120, 2, 2, 23}, {70, 2, 8, 24}, {200, 2, 2, 26}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << k.seed);
    mme_patterns::SplitMix64 rng(k.seed);
    PatternBuilder b(k.neq, k.ndense);
    for (int32_t e = k.ndense + 1; e <= k.neq; ++e) {
      for (int32_t j = 2; j < e; ++j) {
        if (rng.chance(j <= k.ndense ? 40 : k.percent)) b.couple(e, j);
      }
    }
    OrderingCase c(b.finish());
    c.run(1);
    ASSERT_EQ(c.error, 0);
    expect_valid_order(c);
    ASSERT_EQ(c.counters[OrderingCounters::kDroppedRows], 0) << "the comparison assumes no dropped row";
    ASSERT_GT(c.counters[OrderingCounters::kFillEntries], 0) << "the case should create fill";

    std::vector<std::set<int32_t>> adj(static_cast<std::size_t>(k.neq) + 1);
    for (const auto& [i, j] : c.pattern.entries) {
      if (i == j) continue;
      adj[static_cast<std::size_t>(i)].insert(j);
      adj[static_cast<std::size_t>(j)].insert(i);
    }
    const auto sparse_degree = [&](int32_t e) {
      int32_t d = 0;
      for (int32_t j : adj[static_cast<std::size_t>(e)]) d += j > k.ndense;
      return d;
    };
    int64_t added = 0;
    int32_t p = k.neq;
    for (; p > k.ndense; --p) {
      const int32_t e = c.at(p);
      if (!c.eliminated(e) && sparse_degree(e) != 0) break;
      const std::set<int32_t> nb = adj[static_cast<std::size_t>(e)];
      for (int32_t u : nb) {
        adj[static_cast<std::size_t>(u)].erase(e);
        for (int32_t v : nb) {
          if (u == v || adj[static_cast<std::size_t>(u)].count(v) != 0) continue;
          if (u > k.ndense) ++added;  // v joins u's list; (v, u) is met in turn
          adj[static_cast<std::size_t>(u)].insert(v);
        }
      }
      adj[static_cast<std::size_t>(e)].clear();
    }
    EXPECT_EQ(c.counters[OrderingCounters::kFillEntries], added);
    ASSERT_GT(p, k.ndense + 9) << "at least ten rows are left as they stand";

    std::set<int32_t> keep;
    for (int32_t d = 1; d <= k.ndense; ++d) keep.insert(d);
    for (int32_t q = k.ndense + 1; q <= p; ++q) keep.insert(c.at(q));
    for (int32_t q = k.ndense + 1; q <= p; ++q) {
      const int32_t e = c.at(q);
      std::set<int32_t> want = adj[static_cast<std::size_t>(e)];
      want.insert(e);
      EXPECT_EQ(list_of(c, e, keep), want) << "row " << e;
    }
  }
}

// A structure table of records (dimension, form class, sub-kind), word 1
// of record s at [16 (s - 1)].
std::vector<int32_t> structure_words(const std::vector<std::array<int32_t, 3>>& records) {
  std::vector<int32_t> words(records.size() * StructureRecord::kLength, 0);
  for (std::size_t s = 0; s < records.size(); ++s) {
    words[s * StructureRecord::kLength + 0] = records[s][0];
    words[s * StructureRecord::kLength + 2] = records[s][1];
    words[s * StructureRecord::kLength + 5] = records[s][2];
  }
  return words;
}

// A term whose variance is an identity of order 3 times an XFA structure
// of order 4 with 2 factors (the XFA levels vary fastest): in each block
// of 4 equations the last two are the factors.  Their first one heads a
// group with the second, is delayed, and when eliminated takes its member
// right below it.  With code 3 the equal-row grouping runs as well.
TEST(OrderingTest, XfaFactorsAreEliminatedTogether) {
  const int32_t ndense = 1;
  const int32_t f = 1;  // the term's equations are 2..13
  const int32_t others = 300;
  PatternBuilder b(13 + others, ndense);
  mme_patterns::SplitMix64 rng(31);
  // Each factor pair is coupled to its block's first levels and to a
  // few further equations, which also couple among themselves.
  for (int32_t blk = 0; blk < 3; ++blk) {
    const int32_t base = f + 4 * blk;
    for (int32_t u = 1; u <= 4; ++u) {
      for (int32_t v = 1; v < u; ++v) b.couple(base + u, base + v);
    }
    for (int32_t r = 0; r < 4; ++r) b.clique({base + 3, base + 4, 14 + rng.below(others)});
  }
  for (int32_t r = 0; r < 2 * others; ++r) b.couple(14 + rng.below(others), 14 + rng.below(others));
  for (int32_t code : {1, 3}) {
    OrderingCase c(b.finish());
    c.term_sizes = {0, 12, others};
    c.term_codes = {0, 20001, 0};  // structures 1 and 2
    c.structures = structure_words({{3, form_class::kIdentity, 0}, {4, form_class::kXfa, 2}});
    c.run(code);
    ASSERT_EQ(c.error, 0) << "code " << code;
    expect_valid_order(c);
    for (int32_t blk = 0; blk < 3; ++blk) {
      const int32_t head = f + 4 * blk + 3;
      EXPECT_EQ(c.position(head + 1), c.position(head) - 1) << "code " << code << " block " << blk;
    }
  }
}

// Equal rows form groups under code 3: twins that couple to each other and
// to the same equations (adjacent), and siblings that couple to the same
// parents but not to each other (non-adjacent).  Each group's rows take
// consecutive positions.
TEST(OrderingTest, EqualRowsAreEliminatedInConsecutivePositions) {
  const int32_t ndense = 2;
  PatternBuilder b(ndense + 60, ndense);
  mme_patterns::SplitMix64 rng(41);
  for (int32_t r = 0; r < 120; ++r) b.couple(3 + rng.below(40), 3 + rng.below(40));
  // Twins 43/44 .. 49/50 couple to each other and to two of the first 40.
  std::vector<std::pair<int32_t, int32_t>> pairs;
  for (int32_t t = 43; t <= 49; t += 2) {
    const int32_t s = 3 + rng.below(40), d = 3 + rng.below(40);
    b.clique({t, t + 1, s, d});
    pairs.push_back({t, t + 1});
  }
  // Siblings 51/52 .. 59/60 couple to the same parents only.
  for (int32_t t = 51; t <= 59; t += 2) {
    const int32_t s = 3 + rng.below(40);
    const int32_t d = s == 42 ? 3 : s + 1;
    b.clique({t, s, d});
    b.clique({t + 1, s, d});
    pairs.push_back({t, t + 1});
  }
  OrderingCase c(b.finish());
  c.run(3);
  ASSERT_EQ(c.error, 0);
  expect_valid_order(c);
  for (const auto& [x, y] : pairs) {
    EXPECT_EQ(std::abs(c.position(x) - c.position(y)), 1) << x << " and " << y;
  }
}

// The nesting term: equations f + 1 .. f + L1 L2 (first factor slowest),
// here L1 = 3, L2 = 2 after the data column and four equations of another
// term.  Code 3 eliminates them first, from the larger factor's last level
// down and within it from the smaller factor's last level down; codes 1
// and 2 take the larger factor's levels in ascending order of their
// equations' summed row lengths, each level's equations in nested order.
TEST(OrderingTest, NestingTermIsEliminatedFirst) {
  const int32_t f = 5;
  const auto eq = [&](int32_t i1, int32_t i2) { return f + (i1 - 1) * 2 + i2; };
  PatternBuilder b(f + 6 + 20, 1);
  // Level 2 of the first factor couples least, level 3 most.
  for (int32_t i2 = 1; i2 <= 2; ++i2) {
    b.clique({eq(1, i2), 12, 13, 14});
    b.clique({eq(2, i2), 15});
    b.clique({eq(3, i2), 16, 17, 18, 19, 20});
  }
  for (int32_t e = 2; e <= 5; ++e) b.clique({e, 21 + e});
  for (int32_t e = 12; e < 31; ++e) b.couple(e, e + 1);
  struct Case {
    int32_t code;
    std::vector<int32_t> top;  // the equations at the top positions, from NEQ down
  };
  const Case cases[] = {
      {3, {eq(3, 2), eq(3, 1), eq(2, 2), eq(2, 1), eq(1, 2), eq(1, 1)}},
      {1, {eq(2, 1), eq(2, 2), eq(1, 1), eq(1, 2), eq(3, 1), eq(3, 2)}},
  };
  for (const Case& k : cases) {
    OrderingCase c(b.finish());
    c.nesting = {0, f, 3, 2};
    c.run(k.code);
    ASSERT_EQ(c.error, 0);
    expect_valid_order(c);
    std::vector<int32_t> top;
    for (int32_t p = c.pattern.neq; p > c.pattern.neq - 6; --p) top.push_back(c.at(p));
    EXPECT_EQ(top, k.top) << "code " << k.code;
  }
}

// The two-way pattern needs list space for its fill.  Too little room for
// the symmetric structure fails at once with the shortage shown; room for
// it but not for the first pass ends the ordering early without failing;
// room for the first pass but not for the fill fails in the greedy phase.
// Every outcome leaves a permutation.
TEST(OrderingTest, ListSpaceShortages) {
  const Pattern p = mme_patterns::two_way_pattern(150, 80, 500, 51);
  OrderingCase probe(p);
  // The symmetric structure takes the store's nodes and one node for each
  // entry between two sparse equations.
  int64_t mirrored = probe.buffers->store.lx;
  for (const auto& [i, j] : p.entries) mirrored += j > p.ndense && j < i;
  probe.run(3);
  ASSERT_EQ(probe.error, 0);
  ASSERT_GT(probe.nodes_in_use, mirrored + p.neq + 5) << "the ordering should need room for fill";
  struct Case {
    int64_t capacity;
    int32_t error;
    bool shortage_shown;
    const char* why;
  };
  const Case cases[] = {
      {mirrored - 1, kOrderingFailed, true, "no room for the symmetric structure"},
      {mirrored, 0, false, "no room for a pass: the order reached so far"},
      {mirrored + 10, 0, false, "no room for a pass: the order reached so far"},
      {mirrored + p.neq + 5, kOrderingFailed, false, "the fill outgrows the lists"},
  };
  for (const Case& k : cases) {
    OrderingCase c(p);
    c.capacity = k.capacity;
    c.run(3);
    EXPECT_EQ(c.error, k.error) << k.why;
    EXPECT_EQ(c.nodes_in_use == k.capacity + 1, k.shortage_shown) << k.why;
    EXPECT_LE(c.nodes_in_use, k.capacity + 1) << k.why;
    expect_valid_order(c);
  }
}

// Random small models with every option at once (rows never started or
// dropped, equations absorbed last, an XFA term, a nesting term, tight list
// space, every code): the ordering either succeeds or fails with code 7,
// and always leaves a permutation with the dense equations in place.
TEST(OrderingTest, RandomModelsAlwaysLeaveAPermutation) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    mme_patterns::SplitMix64 rng(seed * 7919);
    const int32_t ndense = 1 + rng.below(3);
    const int32_t neq = ndense + 20 + rng.below(120);
    PatternBuilder b(neq, ndense);
    const int32_t percent = 1 + rng.below(12);
    for (int32_t e = ndense + 1; e <= neq; ++e) {
      for (int32_t j = 2; j < e; ++j) {
        if (rng.chance(j <= ndense ? 50 : percent)) b.couple(e, j);
      }
    }
    std::set<int32_t> unstarted, dropped;
    for (int32_t e = ndense + 1; e <= neq; ++e) {
      if (rng.chance(5)) unstarted.insert(e);
      else if (rng.chance(3)) dropped.insert(e);
    }
    const double room = rng.chance(30) ? 1.0 + rng.below(3) : 8.0;
    OrderingCase c(b.finish(), room, unstarted, dropped);
    for (int32_t i = rng.below(4); i > 0; --i) c.absorb_last.push_back(1 + rng.below(neq));
    // Terms: the first 12 sparse equations as identity(3) x XFA(4, k = 2)
    // (or XFA first), the rest without structure.
    const int32_t first = ndense;  // equations before the structured term
    c.term_sizes = {0, first - 1, 12, neq - first - 12};
    const bool xfa_first = rng.chance(50);
    c.term_codes = {0, 0, 20001, 0};
    c.structures = xfa_first ? structure_words({{4, form_class::kXfa, 2}, {3, form_class::kIdentity, 0}})
                             : structure_words({{3, form_class::kIdentity, 0}, {4, form_class::kXfa, 2}});
    if (rng.chance(30)) c.nesting = {0, ndense + 12, 2 + rng.below(3), 2 + rng.below(4)};
    c.run(rng.below(4));
    EXPECT_TRUE(c.error == 0 || c.error == kOrderingFailed) << c.error;
    EXPECT_LE(c.nodes_in_use, c.capacity + 1);
    expect_valid_order(c);
  }
}

TEST(OrderingTest, TraceLinesOnlyWhenAsked) {
  for (bool trace : {false, true}) {
    ChannelCapture screen(6);
    OrderingCase c(small_pattern());
    c.trace = trace;
    c.channel = 6;
    c.run(3);
    const std::vector<std::string> lines = screen.lines();
    if (!trace) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], " Notice: 0 sparse equations explicitly absorbed LAST");
    EXPECT_EQ(lines[1], "0 short rows absorbed");
  }
}

}  // namespace
}  // namespace ostrel
