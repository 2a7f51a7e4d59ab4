// Tests of the ordering list space: the elimination step against a plain
// set-based elimination graph, the merge and complement edge cases, the
// capacity limits and the delay of a row.
#include "mme/order_lists.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "support/mme_patterns.h"

namespace ostrel {
namespace {

using Rows = std::map<int32_t, std::set<int32_t>>;  // sparse equation -> its list (itself included)

// A list space built by hand: positions equal equation numbers, the open
// range NEBOT = NDENSE + 1 .. NEMID = NETOP = NEQ.
class ListBench {
 public:
  ListBench(int32_t neq, int32_t ndense, const Rows& rows, int64_t capacity) : neq_(neq), ndense_(ndense) {
    const std::size_t pairs = 2 * static_cast<std::size_t>(neq) + 1;
    iw_.assign(pairs, 0);
    isz_.assign(pairs, 0);
    order_.assign(pairs, 0);
    delay_.assign(pairs, 0);
    nodes_.assign(2 * static_cast<std::size_t>(capacity) + 1, -5);
    for (int32_t e = 1; e <= neq; ++e) {
      order_[2 * e - 1] = e;
      order_[2 * e] = e;
    }
    in_use_ = neq - ndense;
    space_ = std::make_unique<ListSpace>(WordPairs(nodes_), in_use_, capacity);
    for (const auto& [e, list] : rows) {
      int32_t prev = 0;
      for (int32_t v : list) {
        const int32_t k = prev == 0 ? e - ndense : ++in_use_;
        space_->value(k) = v;
        space_->next(k) = 0;
        if (prev != 0) space_->next(prev) = k;
        prev = k;
      }
      iw_[2 * e - 1] = static_cast<int32_t>(list.size());
    }
    range.nebot = ndense + 1;
    range.nemid = neq;
    range.netop = neq;
  }

  OrderLists lists() {
    return OrderLists{*space_, WordPairs(iw_), WordPairs(isz_), WordPairs(order_), WordPairs(delay_), ndense_, neq_};
  }
  ListSpace& space() { return *space_; }
  int32_t& length(int32_t e) { return iw_[2 * e - 1]; }
  int32_t word2(int32_t k) const { return iw_[2 * k]; }
  int32_t at(int32_t p) const { return order_[2 * p]; }
  int32_t position(int32_t e) const { return order_[2 * e - 1]; }
  bool live_or_dense(int32_t j) const {
    const int32_t p = position(j);
    return p <= ndense_ || (p >= range.nebot && p <= range.nemid);
  }
  bool complement(int32_t e) { return space_->value(e - ndense_) < 0; }

  // The list of e as a set: the values of an explicit list, or for a
  // complement list the dense and live equations it does not mark.
  std::set<int32_t> row(int32_t e) {
    std::set<int32_t> out;
    const int32_t h = e - ndense_;
    if (space_->value(h) > 0) {
      for (int32_t k = h; k > 0; k = space_->next(k)) out.insert(space_->value(k));
      return out;
    }
    std::set<int32_t> marked;
    for (int32_t k = h; k > 0; k = space_->next(k)) marked.insert(-space_->value(k));
    for (int32_t j = 1; j <= neq_; ++j) {
      if (marked.count(j) == 0 && (live_or_dense(j) || j == e)) out.insert(j);
    }
    return out;
  }

  // The placement of the sweeps: the pivot at position p goes to NEMID,
  // NEMID falls, and the step moves it to NETOP, which then falls.
  int32_t eliminate(int32_t p, int32_t& gathered, int32_t& error) {
    const int32_t e = at(p);
    lists().swap_positions(p, range.nemid);
    const int32_t from = range.nemid--;
    const int32_t status = q7veabb(lists(), range, range.netop, from, 1, gathered, error);
    EXPECT_EQ(at(range.netop), e);
    --range.netop;
    return status;
  }

  OrderRange range;

 private:
  int32_t neq_;
  int32_t ndense_;
  std::vector<int32_t> iw_, isz_, order_, delay_, nodes_;
  int32_t in_use_ = 0;
  std::unique_ptr<ListSpace> space_;
};

// Random symmetric graph: every sparse equation couples to the data
// column, to dense equation 2 at random, and to random sparse equations.
Rows random_rows(int32_t neq, int32_t ndense, int32_t percent, uint64_t seed) {
  mme_patterns::SplitMix64 rng(seed);
  Rows rows;
  for (int32_t e = ndense + 1; e <= neq; ++e) rows[e] = {1, e};
  for (int32_t e = ndense + 1; e <= neq; ++e) {
    for (int32_t d = 2; d <= ndense; ++d) {
      if (rng.chance(50)) rows[e].insert(d);
    }
    for (int32_t j = ndense + 1; j < e; ++j) {
      if (!rng.chance(percent)) continue;
      rows[e].insert(j);
      rows[j].insert(e);
    }
  }
  return rows;
}

// The elimination graph by sets: the pivot's dense and live neighbours
// become neighbours of each other, and the pivot leaves every row.
void eliminate_by_sets(Rows& ref, int32_t e, const std::set<int32_t>& live, int32_t ndense) {
  std::set<int32_t> nb;
  for (int32_t j : ref[e]) {
    if (j != e && (j <= ndense || live.count(j) != 0)) nb.insert(j);
  }
  for (int32_t j : nb) {
    if (j <= ndense) continue;
    ref[j].insert(nb.begin(), nb.end());
    ref[j].erase(e);
  }
  ref.erase(e);
}

// A whole elimination in random pivot order, compared after every step
// with the set-based elimination graph: each live row's list (explicit or
// complement) and its length.  Dense graphs make rows switch to the
// complement form on the way.
TEST(OrderListsTest, EliminationStepsFollowTheEliminationGraph) {
  struct Case {
    int32_t neq;
    int32_t ndense;
    int32_t percent;
    uint64_t seed;
  };
  const Case cases[] = {{30, 1, 10, 1}, {30, 2, 25, 2}, {40, 3, 8, 3}, {25, 2, 50, 4}, {60, 1, 5, 5}};
  int32_t complement_rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed);
    Rows ref = random_rows(c.neq, c.ndense, c.percent, c.seed);
    ListBench bench(c.neq, c.ndense, ref, 40 * c.neq * c.neq);
    mme_patterns::SplitMix64 rng(c.seed + 100);
    std::set<int32_t> live;
    for (int32_t e = c.ndense + 1; e <= c.neq; ++e) live.insert(e);
    while (bench.range.nemid > bench.range.nebot) {
      const int32_t p = bench.range.nebot + rng.below(bench.range.nemid - bench.range.nebot + 1);
      const int32_t e = bench.at(p);
      const int32_t length = bench.length(e);
      const std::set<int32_t> before = bench.row(e);
      int32_t gathered = 0;
      int32_t error = 0;
      ASSERT_EQ(bench.eliminate(p, gathered, error), 0);
      EXPECT_EQ(error, 0);
      live.erase(e);
      eliminate_by_sets(ref, e, live, c.ndense);
      // Everything the pivot couples to was gathered (not itself).
      if (length >= 2) {
        EXPECT_EQ(gathered, static_cast<int32_t>(before.size()) - 1) << "pivot " << e;
      }
      for (int32_t j : live) {
        ASSERT_EQ(bench.row(j), ref[j]) << "row " << j << " after pivot " << e;
        EXPECT_EQ(bench.length(j), static_cast<int32_t>(ref[j].size())) << "row " << j;
      }
    }
    for (int32_t j : live) complement_rows += bench.complement(j);
  }
  EXPECT_GT(complement_rows, 0) << "no case reached the complement form";
}

// Rows: 3 = {1, 3, 4}, 4 = {1, 3, 4, 5}, 5 = {1, 4, 5}; NDENSE 2.
Rows chain_rows() { return {{3, {1, 3, 4}}, {4, {1, 3, 4, 5}}, {5, {1, 4, 5}}}; }

TEST(OrderListsTest, PivotOfLengthBelowTwoOnlyMoves) {
  ListBench bench(5, 2, {{3, {3}}, {4, {1, 4, 5}}, {5, {1, 4, 5}}}, 64);
  bench.length(3) = 1;
  const std::set<int32_t> row4 = bench.row(4);
  int32_t g = -1;
  int32_t error = 0;
  EXPECT_EQ(q7veabb(bench.lists(), bench.range, 5, 3, 1, g, error), 0);
  EXPECT_EQ(g, 0);
  EXPECT_EQ(bench.at(5), 3);
  EXPECT_EQ(bench.at(3), 5);
  EXPECT_EQ(bench.position(5), 3);
  EXPECT_EQ(bench.row(4), row4);
  EXPECT_EQ(bench.space().free_head(), 0) << "nothing released";
}

TEST(OrderListsTest, PivotWithOnlyDenseNeighboursReleasesItsRow) {
  ListBench bench(5, 2, {{3, {1, 2, 3}}, {4, {1, 4, 5}}, {5, {1, 4, 5}}}, 64);
  const int32_t in_use = bench.space().nodes_in_use();
  int32_t g = 0;
  int32_t error = 0;
  bench.range.nemid = 4;  // the pivot's own position takes no part
  EXPECT_EQ(q7veabb(bench.lists(), bench.range, 5, 3, 1, g, error), 0);
  EXPECT_EQ(g, 2);  // equations 1 and 2
  EXPECT_EQ(bench.row(4), (std::set<int32_t>{1, 4, 5}));
  EXPECT_EQ(bench.row(5), (std::set<int32_t>{1, 4, 5}));
  EXPECT_EQ(bench.space().free_head(), 1) << "the pivot's head starts the free list";
  EXPECT_EQ(bench.space().nodes_in_use(), in_use);
}

TEST(OrderListsTest, NeighbourHoldingEveryEquationOnlyLosesThePivot) {
  ListBench bench(5, 2, chain_rows(), 64);
  bench.range.nemid = 4;
  bench.lists().swap_positions(4, 5);  // pivot 4 at the top; 5 at position 4
  int32_t g = 0;
  int32_t error = 0;
  // Row 3 = {1, 3, 4} and the gathered list {1, 3, 5}: 3 gains 5.
  EXPECT_EQ(q7veabb(bench.lists(), bench.range, 5, 5, 1, g, error), 0);
  EXPECT_EQ(g, 3);
  EXPECT_EQ(bench.row(3), (std::set<int32_t>{1, 3, 5}));
  EXPECT_EQ(bench.length(3), 3);
  EXPECT_EQ(bench.row(5), (std::set<int32_t>{1, 3, 5}));
  EXPECT_EQ(bench.length(5), 3);

  // Now 3 already holds all of 5's neighbours: eliminating 5 removes it
  // from 3, whose length falls by the pivot's group size 2.
  ListBench again(5, 2, {{3, {1, 3, 5}}, {5, {1, 3, 5}}}, 64);
  again.length(3) = 4;
  again.range.nemid = 4;
  EXPECT_EQ(q7veabb(again.lists(), again.range, 5, 5, 2, g, error), 0);
  EXPECT_EQ(again.row(3), (std::set<int32_t>{1, 3}));
  EXPECT_EQ(again.length(3), 2);
}

TEST(OrderListsTest, InsertionBeforeTheHeadKeepsTheHead) {
  // Row 5 starts at column 3 (no data column): merging {1, 2, 5} puts 1
  // and 2 ahead while the head stays node 5 - NDENSE.
  ListBench bench(6, 2, {{5, {3, 5, 6}}, {6, {1, 2, 5, 6}}}, 64);
  bench.range.nemid = 5;
  int32_t g = 0;
  int32_t error = 0;
  EXPECT_EQ(q7veabb(bench.lists(), bench.range, 6, 6, 1, g, error), 0);
  EXPECT_EQ(bench.space().value(3), 1);
  EXPECT_EQ(bench.row(5), (std::set<int32_t>{1, 2, 3, 5}));
}

// Row 3 in complement form, merged with the neighbours {1, 3, 5} of pivot
// 4: gaining 5, its last missing neighbour, leaves the terminator as its
// only marker; a list without its terminator fails the merge.
TEST(OrderListsTest, MergeIntoComplementRows) {
  struct Case {
    std::vector<int32_t> markers;  // written as -j, the first into the head
    int32_t status;
    int32_t error;
    std::vector<int32_t> after;
  };
  const Case cases[] = {
      {{5, 6}, 0, 0, {6}},  // 6 = NEQ + 1, the terminator
      {{2}, 1, kListMissingTerminator, {2}},
  };
  for (const Case& c : cases) {
    ListBench bench(5, 2, {{4, {1, 3, 4, 5}}, {5, {1, 4, 5}}}, 64);
    ListSpace& s = bench.space();
    int32_t prev = 0;
    for (int32_t j : c.markers) {
      const int32_t k = prev == 0 ? 1 : ++s.nodes_in_use();
      s.value(k) = -j;
      s.next(k) = 0;
      if (prev != 0) s.next(prev) = k;
      prev = k;
    }
    bench.length(3) = 3;
    bench.lists().swap_positions(4, 5);
    bench.range.nemid = 4;
    int32_t g = 0;
    int32_t error = 0;
    EXPECT_EQ(q7veabb(bench.lists(), bench.range, 5, 5, 1, g, error), c.status);
    EXPECT_EQ(error, c.error);
    std::vector<int32_t> after;
    for (int32_t k = 1; k > 0; k = s.next(k)) after.push_back(-s.value(k));
    EXPECT_EQ(after, c.after);
    if (c.status == 0) {
      EXPECT_EQ(bench.length(3), 3);  // lost the pivot, gained 5
      EXPECT_EQ(bench.row(5), (std::set<int32_t>{1, 3, 5}));
    }
  }
}

TEST(OrderListsTest, LongNeighbourTurnsIntoComplementForm) {
  // Row 4 couples to every equation but 6 and 7; after pivot 9 its length
  // 7 is more than half of the target 9: it is stored by its non-neighbours.
  Rows rows = {{4, {1, 2, 3, 4, 5, 9}}, {9, {1, 4, 9}}};
  for (int32_t e : {3, 5, 6, 7, 8}) rows[e] = {1, e};
  rows[3].insert(4);
  rows[5].insert(4);
  ListBench bench(9, 2, rows, 64);
  bench.length(4) = 8;  // lengths are estimates; this one forces the switch
  bench.range.nemid = 8;
  int32_t g = 0;
  int32_t error = 0;
  EXPECT_EQ(q7veabb(bench.lists(), bench.range, 9, 9, 1, g, error), 0);
  ASSERT_TRUE(bench.complement(4));
  std::vector<int32_t> markers;
  for (int32_t k = 2; k > 0; k = bench.space().next(k)) markers.push_back(-bench.space().value(k));
  EXPECT_EQ(markers, (std::vector<int32_t>{6, 7, 8, 10}));
}

TEST(OrderListsTest, CapacityReachedFailsBeforeAnyMerge) {
  ListBench bench(5, 2, chain_rows(), 64);
  const int32_t in_use = bench.space().nodes_in_use();
  // Room for exactly g + nodes in use = capacity: the step needs one more.
  ListBench tight(5, 2, chain_rows(), in_use + 3);
  tight.lists().swap_positions(4, 5);
  tight.range.nemid = 4;
  int32_t g = 0;
  int32_t error = 0;
  EXPECT_EQ(q7veabb(tight.lists(), tight.range, 5, 5, 1, g, error), 1);
  EXPECT_EQ(g, 3);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(tight.row(3), (std::set<int32_t>{1, 3, 4}));
  EXPECT_EQ(tight.row(5), (std::set<int32_t>{1, 4, 5}));

  ListBench roomy(5, 2, chain_rows(), in_use + 4);
  roomy.lists().swap_positions(4, 5);
  roomy.range.nemid = 4;
  EXPECT_EQ(q7veabb(roomy.lists(), roomy.range, 5, 5, 1, g, error), 0);
}

TEST(OrderListsTest, TakeNeverPassesTheCapacity) {
  std::vector<int32_t> words(2 * 4 + 1, 0);
  int32_t in_use = 2;
  ListSpace s(WordPairs(words), in_use, 100);  // the span holds 4 nodes
  EXPECT_EQ(s.capacity(), 4);
  EXPECT_EQ(s.take(), 3);
  EXPECT_EQ(s.take(), 4);
  EXPECT_EQ(s.take(), 0);
  EXPECT_EQ(in_use, 4);
  // Released nodes come back while the free list's head has a successor.
  s.next(3) = 4;
  s.next(4) = 0;
  s.release(3, 4);
  EXPECT_EQ(s.take(), 3);
  EXPECT_EQ(s.take(), 0) << "the free list's last node stays as its end";
}

TEST(OrderListsTest, DelayedRowLeavesTheExplicitLiveLists) {
  Rows rows = {{3, {1, 3, 5}}, {4, {1, 4, 5}}, {5, {1, 3, 4, 5, 6}}, {6, {1, 5, 6}}};
  ListBench bench(6, 2, rows, 64);
  ListSpace& s = bench.space();
  // Row 6 in complement form marking only 3 and 4: it is not searched.
  s.value(4) = -3;
  s.next(4) = 30;
  s.value(30) = -4;
  s.next(30) = 31;
  s.value(31) = -7;
  s.next(31) = 0;
  s.nodes_in_use() = 31;
  bench.length(6) = 3;
  bench.lists().swap_positions(5, 6);  // row 5 at position 6
  bench.range.nemid = 6;
  OrderRange& r = bench.range;
  q7vedrb(bench.lists(), r, 6, 2);
  EXPECT_EQ(r.nebot, 4);
  EXPECT_EQ(bench.at(3), 5);
  EXPECT_EQ(bench.position(5), 3);
  EXPECT_EQ(bench.row(3), (std::set<int32_t>{1, 3}));
  EXPECT_EQ(bench.length(3), 1);
  EXPECT_EQ(bench.row(4), (std::set<int32_t>{1, 4}));
  EXPECT_EQ(bench.length(4), 1);
  EXPECT_EQ(bench.length(6), 3);
  EXPECT_EQ(s.value(4), -3);
}

}  // namespace
}  // namespace ostrel
