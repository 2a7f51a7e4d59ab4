// The end of the quotient graph: the rows left are written back into the
// list space as lists, and the count of entries the elimination added.
#include <algorithm>
#include <cstdlib>

#include "mme/quotient_graph.h"
#include "shared/span1.h"

namespace ostrel {

// Marks with `stamp` every equation e couples to in the elimination
// graph, itself and its group's members included (a group's rows couple to
// each other); returns the count.
int32_t QuotientGraph::neighbours(const OrderLists& a, int32_t e, int32_t stamp) {
  int32_t n = 0;
  const auto put = [&](int32_t j) {
    if (mark(j) == stamp || (status(j) != kVariable && status(j) != kDense)) return;
    mark(j) = stamp;
    ++n;
    if (j <= a.ndense) return;
    int32_t m = j;
    for (int32_t u = a.isz.second(j); u > 0; --u) {
      m = std::abs(a.isz.first(m));
      if (m <= a.ndense || m > neq_ || m == j) break;
      mark(m) = stamp;
      ++n;
    }
  };
  put(e);
  for_each_reached(e, put);
  return n;
}

// Writes the list of row e and of its group's members (they share it):
// explicit when that is the shorter form, else the complement among the
// equations at positions 1..NETOP (`open_rows`, ascending), closed by
// -(NEQ + 1).  `kept` grows by the entries between rows still in the open
// range.
bool QuotientGraph::write_row(const OrderLists& a, const OrderRange& r, int32_t e, std::span<const int32_t> open_rows,
                              int64_t& kept) {
  ListSpace& s = a.lists;
  const int32_t stamp = next_stamp();
  const int32_t n = neighbours(a, e, stamp);
  const auto open = [&](int32_t j) {
    const int32_t p = a.position(j);
    return p <= a.ndense || (p >= r.nebot && p <= r.netop);
  };
  const bool complement = r.netop - n + 1 < n;
  int32_t x = e;
  for (int32_t u = 0; u <= a.isz.second(e); ++u, x = std::abs(a.isz.first(x))) {
    if (x <= a.ndense || x > neq_ || (u > 0 && x == e)) break;
    // The values of x's list, written from its head node on.
    int32_t last = 0;
    const auto write = [&](int32_t v) {
      int32_t node = a.head(x);
      if (last != 0) {
        node = s.take();
        if (node == 0) return false;
        s.next(last) = node;
      }
      s.value(node) = v;
      s.next(node) = 0;
      last = node;
      return true;
    };
    const bool counted = open(x);
    for (const int32_t j : open_rows) {
      const bool neighbour = mark(j) == stamp;
      if (neighbour == !complement && !write(complement ? -j : j)) return false;
      if (counted && neighbour && j != x && open(j)) ++kept;
    }
    if (complement && !write(-(a.neq + 1))) return false;
  }
  return true;
}

bool QuotientGraph::finish(const OrderLists& a, const OrderRange& r) {
  ListSpace& s = a.lists;
  const int64_t scratch_words = static_cast<int64_t>(neq_) + 1;
  if (!room(scratch_words)) return false;
  const Span1<int32_t> open_rows =
      words_.subspan(static_cast<std::size_t>(pool_base_ + pool_top_ + 1), static_cast<std::size_t>(r.netop));
  pool_peak_ = std::max(pool_peak_, pool_top_ + scratch_words);
  // The graph's words count as used from here on: new list nodes lie above.
  const int64_t used_nodes = (pool_base_ + pool_peak_ + 1) / 2;
  if (used_nodes > s.nodes_in_use()) s.nodes_in_use() = static_cast<int32_t>(used_nodes);

  // The rows' old lists (of the rows that were in the graph) are released.
  for (int32_t e = a.ndense + 1; e <= neq_; ++e) {
    if (a.position(e) > netop_at_build_) continue;
    const int32_t h = a.head(e);
    if (s.next(h) > 0) s.release_to_end(s.next(h));
    if (s.next(h) >= 0) s.next(h) = 0;
  }
  for (int32_t p = 1; p <= r.netop; ++p) open_rows[p - 1] = a.at(p);
  std::sort(open_rows.begin(), open_rows.end());

  int64_t kept = 0;
  for (int32_t e = a.ndense + 1; e <= neq_; ++e) {
    if (status(e) == kVariable && !write_row(a, r, e, open_rows, kept)) return false;
  }
  if (a.added != nullptr) *a.added += consumed_ + kept - initial_;
  active_ = false;
  return true;
}

}  // namespace ostrel
