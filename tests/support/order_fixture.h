// Test helpers of the elimination orderer: a linked row store built from a
// pattern, the orderer's arguments over plain vectors, and an independent
// symbolic elimination that counts the fill of an order.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "mme/ordering.h"
#include "support/mme_patterns.h"
#include "support/row_store_fixture.h"

namespace ostrel::testing_support {

using mme_patterns::Pattern;

// The linked row store of a pattern, formed element by element with the
// store's own insertion.  Equations in `unstarted` keep only their head
// (next -1); those in `dropped` get head column 0.
inline std::unique_ptr<StoreBuffers> build_store(const Pattern& p, const std::set<int32_t>& unstarted = {},
                                                 const std::set<int32_t>& dropped = {}) {
  const int64_t nodes = static_cast<int64_t>(p.neq) + static_cast<int64_t>(p.entries.size());
  auto s = std::make_unique<StoreBuffers>(p.neq, p.ndense, nodes);
  for (const auto& [i, j] : p.entries) {
    if (i > p.ndense && unstarted.count(i) == 0) add_element(s->store, i, j, 1.0);
  }
  for (int32_t a : dropped) s->store.column(s->store.head(a)) = 0;
  return s;
}

// The orderer's arguments over vectors, for one pattern.
struct OrderingCase {
  explicit OrderingCase(const Pattern& pat, double room = 4.0, const std::set<int32_t>& unstarted = {},
                        const std::set<int32_t>& dropped = {})
      : pattern(pat), buffers(build_store(pat, unstarted, dropped)) {
    const std::size_t pairs = 2 * static_cast<std::size_t>(pat.neq) + 1;
    iw.assign(pairs, -7);
    isz.assign(pairs, -7);
    order.assign(pairs, -7);
    delay.assign(pairs, -7);
    capacity = static_cast<int64_t>(room * static_cast<double>(buffers->store.lx)) + pat.neq + 16;
    lists.assign(2 * static_cast<std::size_t>(capacity) + 1, -7);
    term_sizes = {0, pat.neq - 1};
    term_codes = {0, 0};
  }

  void run(int32_t code) {
    nodes_in_use = -1;
    error = 0;
    int32_t structure_count = 0;
    std::vector<int32_t> structure_words(StructureRecord::kLength + 1, 0);
    if (!structures.empty()) structure_words = structures;
    structure_count = static_cast<int32_t>(structure_words.size() / StructureRecord::kLength);
    OrderingArgs args{.store = buffers->store,
                      .list_space = WordPairs(lists),
                      .nodes_in_use = nodes_in_use,
                      .node_capacity = capacity,
                      .iw = WordPairs(iw),
                      .isz = WordPairs(isz),
                      .order = WordPairs(order),
                      .delay = WordPairs(delay),
                      .term_sizes = term_sizes,
                      .term_codes = term_codes,
                      .term_count = static_cast<int32_t>(term_sizes.size()) - 1,
                      .structures = StructureTable(structure_words, structure_count),
                      .absorb_last = absorb_last,
                      .absorb_last_count = static_cast<int32_t>(absorb_last.size()) - 1,
                      .ordering_code = code,
                      .nesting_term = nesting,
                      .trace = trace,
                      .channel = channel,
                      .error_word = error,
                      .counters = &counters};
    orderer(args);
  }

  int32_t at(int32_t p) const { return order[2 * static_cast<std::size_t>(p)]; }
  int32_t position(int32_t e) const { return order[2 * static_cast<std::size_t>(e) - 1]; }
  // The equations by position, 1-based ([0] unused).
  std::vector<int32_t> equation_at() const {
    std::vector<int32_t> v(static_cast<std::size_t>(pattern.neq) + 1, 0);
    for (int32_t p = 1; p <= pattern.neq; ++p) v[static_cast<std::size_t>(p)] = at(p);
    return v;
  }
  bool eliminated(int32_t e) const { return delay[2 * static_cast<std::size_t>(e) - 1] == -1; }

  Pattern pattern;
  std::unique_ptr<StoreBuffers> buffers;
  std::vector<int32_t> lists, iw, isz, order, delay;
  std::vector<int32_t> term_sizes, term_codes;
  std::vector<int32_t> absorb_last{0};
  std::vector<int32_t> nesting{0, 0, 0, 0};
  std::vector<int32_t> structures;  // 16 words per record, from word [0]
  int64_t capacity = 0;
  int32_t nodes_in_use = 0;
  int32_t error = 0;
  bool trace = false;
  int32_t channel = 6;
  OrderingCounters counters;
  // The orderer run: q7veorb, or a variant given the code it sees.
  void (*orderer)(OrderingArgs&) = q7veorb;
};

// Checks that the order is a permutation that keeps the dense equations in
// place and whose two words agree.
inline void expect_valid_order(const OrderingCase& c) {
  const int32_t n = c.pattern.neq;
  std::vector<int> seen(static_cast<std::size_t>(n) + 1, 0);
  for (int32_t p = 1; p <= n; ++p) {
    const int32_t e = c.at(p);
    ASSERT_GE(e, 1) << "position " << p;
    ASSERT_LE(e, n) << "position " << p;
    EXPECT_EQ(seen[static_cast<std::size_t>(e)]++, 0) << "equation " << e << " placed twice";
    EXPECT_EQ(c.position(e), p) << "equation " << e;
    if (p <= c.pattern.ndense) {
      EXPECT_EQ(e, p) << "dense position " << p;
    }
  }
}

// The factor of the sparse equations eliminated from the highest position
// down, counted by symbolic elimination (elimination tree with merged
// column structures): off-diagonal entries of the factor, and the fill-in
// (those not in the pattern).  Dense equations, eliminated last, take no
// part.
struct FillCount {
  int64_t factor = 0;
  int64_t fill = 0;
};

inline FillCount symbolic_fill(const Pattern& p, const std::vector<int32_t>& equation_at) {
  const int32_t n = p.neq;
  std::vector<int32_t> rank(static_cast<std::size_t>(n) + 1, 0);  // elimination step, 1 first
  for (int32_t pos = n; pos > p.ndense; --pos)
    rank[static_cast<std::size_t>(equation_at[static_cast<std::size_t>(pos)])] = n + 1 - pos;
  const auto adj = mme_patterns::sparse_neighbours(p);
  const int32_t steps = n - p.ndense;
  std::vector<std::vector<int32_t>> structure(static_cast<std::size_t>(steps) + 1);
  std::vector<std::vector<int32_t>> children(static_cast<std::size_t>(steps) + 1);
  FillCount out;
  int64_t original = 0;
  for (int32_t s = 1; s <= steps; ++s) {
    const int32_t e = equation_at[static_cast<std::size_t>(n + 1 - s)];
    std::vector<int32_t> cols;
    for (int32_t u : adj[static_cast<std::size_t>(e)]) {
      if (rank[static_cast<std::size_t>(u)] > s) cols.push_back(rank[static_cast<std::size_t>(u)]);
    }
    original += static_cast<int64_t>(cols.size());
    for (int32_t c : children[static_cast<std::size_t>(s)]) {
      for (int32_t r : structure[static_cast<std::size_t>(c)]) {
        if (r != s) cols.push_back(r);
      }
      std::vector<int32_t>().swap(structure[static_cast<std::size_t>(c)]);
    }
    std::sort(cols.begin(), cols.end());
    cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
    out.factor += static_cast<int64_t>(cols.size());
    if (!cols.empty()) children[static_cast<std::size_t>(cols.front())].push_back(s);
    structure[static_cast<std::size_t>(s)] = std::move(cols);
  }
  out.fill = out.factor - original;
  return out;
}

}  // namespace ostrel::testing_support
