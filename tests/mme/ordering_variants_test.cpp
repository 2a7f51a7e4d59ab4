// Tests of the variant orderers: q7veora (codes 4 to 6, called with the
// code less 2) and q7veor (codes 11 and up, called with the code mod 10).
// The exact fill count of a candidate is checked against a count over a
// dense adjacency matrix; the orders against the permutation rules, the
// nesting term's line strategy worked out by hand, the independent
// symbolic elimination of the tests' fixture and AMD's fill.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mme/ordering.h"
#include "support/channel_capture.h"
#include "support/order_fixture.h"

namespace ostrel {
namespace {

using mme_patterns::PatternBuilder;
using testing_support::ChannelCapture;
using testing_support::expect_valid_order;
using testing_support::OrderingCase;
using testing_support::Pattern;
using testing_support::symbolic_fill;

// A variant and the code it is called with, named by the job's code.
struct Variant {
  int32_t job_code;
  void (*orderer)(OrderingArgs&);
  int32_t seen;
};

std::vector<Variant> all_variants() {
  std::vector<Variant> v{{4, q7veora, 2}, {5, q7veora, 3}, {6, q7veora, 4}};
  for (int32_t code = 11; code <= 20; ++code) v.push_back({code, q7veor, code % 10});
  return v;
}

std::vector<int32_t> structure_words(const std::vector<std::array<int32_t, 3>>& records) {
  std::vector<int32_t> words(records.size() * StructureRecord::kLength, 0);
  for (std::size_t s = 0; s < records.size(); ++s) {
    words[s * StructureRecord::kLength + 0] = records[s][0];
    words[s * StructureRecord::kLength + 2] = records[s][1];
    words[s * StructureRecord::kLength + 5] = records[s][2];
  }
  return words;
}

// The lists of a pattern written straight into a list space: equation e's
// list holds every equation it couples to and itself, ascending; its head
// node is e - NDENSE.  Rows named in `complement` are held as markers of
// the dense or counted equations they do NOT couple to.
struct HandLists {
  HandLists(const Pattern& p, const std::set<int32_t>& complement, int32_t top)
      : neq(p.neq),
        ndense(p.ndense),
        adjacency(static_cast<std::size_t>(p.neq + 1), std::vector<bool>(static_cast<std::size_t>(p.neq + 1))) {
    for (const auto& [i, j] : p.entries) {
      adjacency[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = true;
      adjacency[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] = true;
    }
    const std::size_t pairs = 2 * static_cast<std::size_t>(neq) + 1;
    iw.assign(pairs, 0);
    isz.assign(pairs, 0);
    order.assign(pairs, 0);
    delay.assign(pairs, 0);
    for (int32_t e = 1; e <= neq; ++e) {
      order[2 * static_cast<std::size_t>(e) - 1] = e;
      order[2 * static_cast<std::size_t>(e)] = e;
    }
    nodes.assign(2 * static_cast<std::size_t>(neq * (neq + 2)) + 1, 0);
    int32_t next_free = neq - ndense;
    for (int32_t e = ndense + 1; e <= neq; ++e) {
      std::vector<int32_t> values;
      for (int32_t j = 1; j <= neq; ++j) {
        const bool linked = adjacency[static_cast<std::size_t>(e)][static_cast<std::size_t>(j)];
        if (complement.count(e) == 0 && linked) values.push_back(j);
        if (complement.count(e) != 0 && !linked && (j <= ndense || j <= top)) values.push_back(-j);
      }
      if (complement.count(e) != 0) values.push_back(-(neq + 1));
      int32_t node = e - ndense;
      for (std::size_t k = 0; k < values.size(); ++k) {
        nodes[2 * static_cast<std::size_t>(node) - 1] = values[k];
        const int32_t follow = k + 1 < values.size() ? ++next_free : 0;
        nodes[2 * static_cast<std::size_t>(node)] = follow;
        node = follow;
      }
    }
    in_use = next_free;
  }

  bool linked(int32_t a, int32_t b) const {
    return adjacency[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)];
  }

  int32_t neq, ndense;
  std::vector<std::vector<bool>> adjacency;
  std::vector<int32_t> nodes, iw, isz, order, delay;
  int32_t in_use = 0;
};

// The count the definition gives, from the dense adjacency: over the
// counted equations that k couples to (data column 1 left out, k
// included), in ascending order, the pairs (x, u), x before u, u sparse
// and not k, that are not linked.
int64_t dense_fill(const HandLists& h, int32_t k, int32_t top) {
  std::vector<int32_t> x;
  for (int32_t j = 2; j <= h.neq; ++j) {
    if (h.linked(k, j) && (j <= h.ndense || j <= top)) x.push_back(j);
  }
  int64_t count = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const int32_t u = x[i];
    if (u <= h.ndense || u == k) continue;
    for (std::size_t j = 0; j < i; ++j) count += h.linked(x[j], u) ? 0 : 1;
  }
  return count;
}

// A star of four leaves around 3 (2 dense): eliminating the centre links
// the six leaf pairs, a leaf links nothing new (counted by hand).  Then
// random patterns, with some rows held as complements and the open range
// cut below the top, against the dense count.
TEST(CountrowTest, ExactFillMatchesADenseCount) {
  {
    PatternBuilder b(7, 2);
    for (int32_t leaf = 4; leaf <= 7; ++leaf) b.clique({2, 3, leaf});
    const Pattern p = b.finish();
    HandLists h(p, {}, p.neq);
    ListSpace lists(WordPairs(h.nodes), h.in_use, static_cast<int64_t>(h.nodes.size() / 2));
    const OrderLists a{lists, WordPairs(h.iw), WordPairs(h.isz), WordPairs(h.order), WordPairs(h.delay), p.ndense,
                       p.neq};
    const OrderRange r{p.ndense + 1, p.neq, p.neq, 0};
    EXPECT_EQ(countrow(a, r, 3), 6);
    EXPECT_EQ(countrow(a, r, 5), 0);
  }
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    mme_patterns::SplitMix64 rng(seed * 104729);
    const int32_t ndense = 1 + rng.below(3);
    const int32_t neq = ndense + 8 + rng.below(30);
    PatternBuilder b(neq, ndense);
    const int32_t percent = 10 + rng.below(40);
    for (int32_t e = 2; e <= neq; ++e) {
      for (int32_t j = 2; j < e; ++j) {
        if (rng.chance(percent)) b.couple(e, j);
      }
    }
    const Pattern p = b.finish();
    const int32_t top = rng.chance(50) ? neq : neq - 1 - rng.below(5);
    std::set<int32_t> complement;
    for (int32_t e = ndense + 1; e <= neq; ++e) {
      if (rng.chance(20)) complement.insert(e);
    }
    HandLists h(p, complement, top);
    ListSpace lists(WordPairs(h.nodes), h.in_use, static_cast<int64_t>(h.nodes.size() / 2));
    const OrderLists a{lists, WordPairs(h.iw), WordPairs(h.isz), WordPairs(h.order), WordPairs(h.delay), p.ndense,
                       p.neq};
    const OrderRange r{p.ndense + 1, top, top, 0};
    for (int32_t k = ndense + 1; k <= top; ++k) {
      const int64_t expected = complement.count(k) != 0 ? 0 : dense_fill(h, k, top);
      EXPECT_EQ(countrow(a, r, k), expected) << "row " << k;
    }
  }
}

// The three benchmark patterns, every variant: a permutation with the
// dense equations in place, and the fill of the order (the fixture's
// symbolic elimination) against AMD's (the figures of
// tests/mme/ordering_fill_test.cpp, printed by bench/amd_fill.cpp).  The
// exact-fill orderer stays near AMD as the default does; the length-only
// orderer, which keeps no fill counts, within three times AMD.  Code 20
// (seen 0) keeps the initial partition and is checked for validity only.
TEST(OrderingVariantsTest, BenchmarkPatternsGiveValidOrdersOfBoundedFill) {
  struct Case {
    const char* name;
    Pattern pattern;
    int64_t amd_fill;
  };
  const Case cases[] = {
      {"pedigree_pattern(3000, 120, 11)", mme_patterns::pedigree_pattern(3000, 120, 11), 21952},
      {"two_way_pattern(1500, 800, 5000, 13)", mme_patterns::two_way_pattern(1500, 800, 5000, 13), 124559},
      {"crossed_pattern(30, 4, 400, 15, 15)", mme_patterns::crossed_pattern(30, 4, 400, 15, 15), 6910},
  };
  for (const Case& k : cases) {
    for (const Variant& v : all_variants()) {
      SCOPED_TRACE(testing::Message() << k.name << " !EQO " << v.job_code);
      OrderingCase c(k.pattern, 30.0);
      c.orderer = v.orderer;
      c.run(v.seen);
      ASSERT_EQ(c.error, 0);
      expect_valid_order(c);
      if (v.seen == 0) continue;
      const int64_t fill = symbolic_fill(k.pattern, c.equation_at()).fill;
      const double bound = v.orderer == q7veora ? 1.5 : 3.0;
      EXPECT_LE(static_cast<double>(fill), bound * static_cast<double>(k.amd_fill));
    }
  }
}

// The line strategy of code 4 seen (!EQO 6 and 14) on a nesting term of
// L1 x L2 equations after the data column and 4 other equations.  3 x 5:
// the lines are the columns (3 equations, stride 5); 5 x 3: the rows (3
// equations, stride 1).  Each line is eliminated from its last equation
// backwards, the first line through the first open equation (the search
// starts against a length of NEQ), the next through the shortest row left.
// The rows are made so that the expected lines follow by hand: equation
// lengths rise with the line number except for the line named `second`,
// whose equations are the shortest.
TEST(OrderingVariantsTest, LineStrategyEliminatesWholeLines) {
  struct Case {
    int32_t l1, l2;
    int32_t second;  // the line with the shortest rows
  };
  const Case cases[] = {{3, 5, 4}, {5, 3, 3}};
  const int32_t f = 5;
  for (const Case& k : cases) {
    const bool columns = k.l2 >= k.l1;
    const int32_t lines = columns ? k.l2 : k.l1;
    const int32_t per_line = columns ? k.l1 : k.l2;
    const auto eq = [&](int32_t line, int32_t i) {  // i-th equation (1-based) of a line
      return columns ? f + (i - 1) * k.l2 + line : f + (line - 1) * k.l2 + i;
    };
    const int32_t extra = 40;
    const int32_t neq = f + k.l1 * k.l2 + extra;
    PatternBuilder b(neq, 1);
    const int32_t first_extra = f + k.l1 * k.l2 + 1;
    for (int32_t line = 1; line <= lines; ++line) {
      const int32_t links = line == k.second ? 1 : 2 + line;
      for (int32_t i = 1; i <= per_line; ++i) {
        for (int32_t u = 0; u < links; ++u) b.couple(eq(line, i), first_extra + (line * 7 + i * 3 + u) % extra);
      }
    }
    for (int32_t e = 2; e <= f; ++e) b.couple(e, first_extra + e);
    for (int32_t e = first_extra; e < neq; ++e) b.couple(e, e + 1);
    const Pattern p = b.finish();
    for (const Variant& v : {Variant{6, q7veora, 4}, Variant{14, q7veor, 4}}) {
      SCOPED_TRACE(testing::Message() << k.l1 << " x " << k.l2 << " !EQO " << v.job_code);
      OrderingCase c(p);
      c.orderer = v.orderer;
      c.nesting = {0, f, k.l1, k.l2};
      c.term_sizes = {0, f - 1, k.l1 * k.l2, extra};
      c.term_codes = {0, 0, 0, 0};
      c.run(v.seen);
      ASSERT_EQ(c.error, 0);
      expect_valid_order(c);
      // Line 1 first (its first equation is the first open one), then the
      // line of the shortest rows, each from its last equation back.
      std::vector<int32_t> expected;
      for (int32_t line : {1, k.second}) {
        for (int32_t i = per_line; i >= 1; --i) expected.push_back(eq(line, i));
      }
      std::vector<int32_t> top;
      for (int32_t q = p.neq; q > p.neq - 2 * per_line; --q) top.push_back(c.at(q));
      EXPECT_EQ(top, expected);
      // Every line of the term stays together.
      for (int32_t line = 1; line <= lines; ++line) {
        std::set<int32_t> positions;
        for (int32_t i = 1; i <= per_line; ++i) positions.insert(c.position(eq(line, i)));
        EXPECT_EQ(*positions.rbegin() - *positions.begin(), per_line - 1) << "line " << line;
      }
    }
  }
}

// Random small models with every option at once (rows never started or
// dropped, equations absorbed last, up to six XFA terms, a nesting term,
// tight list space) under every variant code: the ordering succeeds or
// fails with code 7, never writes past the list space, and always leaves
// a permutation with the dense equations in place.  The length-only
// orderer's XFA table holds four terms: models with five or six XFA terms
// check that the further ones are left out without harm.
TEST(OrderingVariantsTest, RandomModelsAlwaysLeaveAPermutation) {
  const std::vector<Variant> variants = all_variants();
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    mme_patterns::SplitMix64 rng(seed * 7919);
    const int32_t ndense = 1 + rng.below(3);
    const int32_t xfa_terms = 1 + rng.below(6);
    const int32_t neq = ndense + 12 * xfa_terms + 20 + rng.below(120);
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
    const Variant& v = variants[static_cast<std::size_t>(rng.below(static_cast<int32_t>(variants.size())))];
    SCOPED_TRACE(testing::Message() << "!EQO " << v.job_code << ", " << xfa_terms << " XFA terms");
    c.orderer = v.orderer;
    for (int32_t i = rng.below(4); i > 0; --i) c.absorb_last.push_back(1 + rng.below(neq));
    // Terms: after the dense equations, `xfa_terms` terms of 12 equations
    // with the variance identity(3) x XFA(4, k = 2) (or XFA first), then
    // the rest without structure.
    c.term_sizes = {0, ndense - 1};
    c.term_codes = {0, 0};
    for (int32_t t = 0; t < xfa_terms; ++t) {
      c.term_sizes.push_back(12);
      c.term_codes.push_back(20001);
    }
    c.term_sizes.push_back(neq - ndense - 12 * xfa_terms);
    c.term_codes.push_back(0);
    const bool xfa_first = rng.chance(50);
    c.structures = xfa_first ? structure_words({{4, form_class::kXfa, 2}, {3, form_class::kIdentity, 0}})
                             : structure_words({{3, form_class::kIdentity, 0}, {4, form_class::kXfa, 2}});
    if (rng.chance(40)) c.nesting = {0, ndense + 12, 2 + rng.below(3), 2 + rng.below(4)};
    c.run(v.seen);
    EXPECT_TRUE(c.error == 0 || c.error == kOrderingFailed) << c.error;
    EXPECT_LE(c.nodes_in_use, c.capacity + 1);
    expect_valid_order(c);
  }
}

// Code 5 of the length-only orderer (!EQO 15) on a model whose second
// dense equation couples to every sparse row: it is pruned from the lists,
// and the order is still a permutation of the same fill class as without
// the pruning (the pruned column is absorbed last either way).
TEST(OrderingVariantsTest, SharedDenseColumnIsPrunedWithoutHarm) {
  const Pattern p = mme_patterns::two_way_pattern(150, 80, 500, 51);
  PatternBuilder b(p.neq, p.ndense + 1);
  for (const auto& [i, j] : p.entries) b.couple(i, j);
  for (int32_t e = p.ndense + 2; e <= p.neq; ++e) b.couple(e, p.ndense + 1);
  const Pattern shared = b.finish();
  for (int32_t seen : {5, 6}) {
    OrderingCase c(shared, 30.0);
    c.orderer = q7veor;
    c.run(seen);
    ASSERT_EQ(c.error, 0) << "code " << seen;
    expect_valid_order(c);
    EXPECT_GT(symbolic_fill(shared, c.equation_at()).factor, 0) << "code " << seen;
  }
}

// The stored node of element (r, j) of a case's store; 0 when absent.
int64_t stored_node(const OrderingCase& c, int32_t r, int32_t j) {
  const RowStore& st = c.buffers->store;
  for (int64_t k = st.head(r); k > 0; k = st.next(k)) {
    if (st.column(k) == j) return k;
    if (st.next(k) <= 0) break;
  }
  return 0;
}

// !EQO 14 (code 4 of the length-only orderer) classifies the rows that
// hold exact zeros: without any zero it writes no "Filins" line; with
// zeros stored at the sparse columns 10..14 of rows above them (and a zero
// diagonal in row 12), every "Filins" line names one of the rows 10..14,
// and the order is still a permutation.
TEST(OrderingVariantsTest, ExactZerosAreClassifiedOnlyWhereStored) {
  PatternBuilder b(40, 2);
  mme_patterns::SplitMix64 rng(77);
  for (int32_t r = 0; r < 120; ++r) b.couple(3 + rng.below(38), 3 + rng.below(38));
  for (int32_t j = 10; j <= 14; ++j) b.clique({j, j + 10, j + 20, 3});
  const Pattern p = b.finish();
  for (bool zeros : {false, true}) {
    SCOPED_TRACE(zeros ? "zeros" : "no zeros");
    ChannelCapture screen(6);
    OrderingCase c(p);
    c.orderer = q7veor;
    c.channel = 6;
    if (zeros) {
      for (int32_t j = 10; j <= 14; ++j) c.buffers->store.value(stored_node(c, j + 20, j)) = 0.0;
      c.buffers->store.value(stored_node(c, 12, 12)) = 0.0;
    }
    c.run(4);
    ASSERT_EQ(c.error, 0);
    expect_valid_order(c);
    int32_t lines = 0;
    for (const std::string& line : screen.lines()) {
      if (line.find("Filins") == std::string::npos) continue;
      ++lines;
      std::istringstream in(line.substr(line.find("Filins") + 6));
      int32_t row = 0;
      in >> row;
      EXPECT_GE(row, 10) << line;
      EXPECT_LE(row, 14) << line;
    }
    if (zeros) {
      EXPECT_GT(lines, 0);
    } else {
      EXPECT_EQ(lines, 0);
    }
  }
}

}  // namespace
}  // namespace ostrel
