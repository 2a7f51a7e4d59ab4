// One elimination step on the quotient graph: the pivot's element, the
// gathered neighbour list, the neighbours' lists and length estimates, and
// the rows that have become equal.
#include <algorithm>
#include <cstdlib>
#include <limits>

#include "mme/quotient_graph.h"

namespace ostrel {

namespace {

// Rows whose own and elements' lists hold at most this many words get
// their length counted exactly after a step.
constexpr int64_t kExactCost = 64;

}  // namespace

// The pivot's element: its live and dense neighbours, from its variables
// and the variables of its elements (which are absorbed into it).  The
// element's variables carry the current mark.  Returns the element's
// weight, or -1 when the room does not hold it.
int64_t QuotientGraph::form_element(const OrderLists& a, const OrderRange& r, int32_t e) {
  int64_t bound = len(e);
  for (int32_t k = 0; k < elen(e); ++k) {
    const int32_t x = pool(pe(e) + k);
    if (status(x) == kElement) bound += len(x);
  }
  if (!room(bound)) return -1;
  const int32_t s = next_stamp();
  mark(e) = s;
  const int64_t start = pool_top_ + 1;
  int64_t n = 0;
  int64_t weight = 0;
  int32_t dense = 0;
  const auto take = [&](int32_t j) {
    if (mark(j) == s || !gatherable(a, r, j)) return;
    mark(j) = s;
    pool(start + n++) = j;
    weight += nv(j);
    dense += status(j) == kDense;
  };
  // The elements are absorbed into the new one.
  for_each_reached(e, take, [&](int32_t x) { status(x) = kGone; });
  status(e) = kElement;
  pe(e) = static_cast<int32_t>(start);
  len(e) = static_cast<int32_t>(n);
  elen(e) = 0;
  dense_count(e) = dense;
  pool_top_ += n;
  pool_peak_ = std::max(pool_peak_, pool_top_);
  degree(e) = static_cast<int32_t>(std::min<int64_t>(weight, std::numeric_limits<int32_t>::max()));
  return weight;
}

// The gathered list in iw word 2: the dense neighbours in ascending order,
// then the others in the element's order.
void QuotientGraph::write_gathered(const OrderLists& a, int32_t e) {
  int32_t g = 0;
  for (int32_t d = 1; d <= a.ndense; ++d) {
    if (mark(d) == stamp_) a.iw.second(++g) = d;
  }
  for (int32_t k = 0; k < len(e); ++k) {
    const int32_t j = pool(pe(e) + k);
    if (j > a.ndense) a.iw.second(++g) = j;
  }
}

// Rewrites the list of neighbour i after the elimination of e: e first
// among its elements, absorbed elements and variables now reached through
// e left out; returns false when the room does not hold the list.  The new
// length estimate goes to degree(i).
bool QuotientGraph::renew_list([[maybe_unused]] const OrderLists& a, int32_t i, int32_t e) {
  const int32_t s = mark(e);  // the mark of e's variables
  int64_t outside = 0;        // weight reached other than through e
  int64_t cost = 1;           // the words an exact count would walk
  int32_t kept_elements = 0;
  int32_t w = 0;
  const int32_t old_len = len(i);
  for (int32_t k = 0; k < old_len; ++k) {
    const int32_t x = pool(pe(i) + k);
    if (k < elen(i)) {
      if (status(x) != kElement || x == e) continue;
      const int32_t beyond = wstamp(x) == s ? wvalue(x) : degree(x);
      if (beyond <= 0) {  // every variable of x lies in e: x is absorbed
        status(x) = kGone;
        continue;
      }
      outside += beyond;
      cost += len(x);
      pool(pe(i) + w++) = x;
      ++kept_elements;
    } else {
      if ((status(x) != kVariable && status(x) != kDense) || x == i || mark(x) == s) continue;
      outside += nv(x);
      pool(pe(i) + w++) = x;
    }
  }
  if (w == old_len && !move_to_top(i, old_len + 1)) return false;
  wvalue(i) = static_cast<int32_t>(std::min<int64_t>(cost + len(e) + w, std::numeric_limits<int32_t>::max()));
  // e joins the elements: the first variable moves to the list's end.
  const int64_t base = pe(i);
  if (w > kept_elements) pool(base + w) = pool(base + kept_elements);
  pool(base + kept_elements) = e;
  len(i) = w + 1;
  elen(i) = kept_elements + 1;
  const int64_t own = nv(i);
  int64_t estimate = outside + degree(e) - own;
  estimate = std::min<int64_t>(estimate, static_cast<int64_t>(degree(i)) + degree(e) - own);
  estimate = std::min<int64_t>(estimate, static_cast<int64_t>(live_weight_) - own);
  degree(i) = static_cast<int32_t>(std::clamp<int64_t>(estimate, 0, std::numeric_limits<int32_t>::max()));
  dense_count(i) = std::max(dense_count(i), dense_count(e));
  return true;
}

// The neighbours' lists and estimates.  First the weight of every older
// element outside e (its weight less that of its variables in e), then each
// neighbour's list renewed; its cached fill count is cleared and it turns
// dense when twice its length exceeds `target` + pending members.
bool QuotientGraph::update_neighbours(const OrderLists& a, const OrderRange& r, int32_t e, int32_t target) {
  const int32_t s = mark(e);
  for (int32_t k = 0; k < len(e); ++k) {
    const int32_t i = pool(pe(e) + k);
    if (status(i) != kVariable) continue;
    for (int32_t u = 0; u < elen(i); ++u) {
      const int32_t x = pool(pe(i) + u);
      if (status(x) != kElement || x == e) continue;
      if (wstamp(x) != s) {
        wstamp(x) = s;
        wvalue(x) = degree(x);
      }
      wvalue(x) -= nv(i);
    }
  }
  for (int32_t k = 0; k < len(e); ++k) {
    const int32_t i = pool(pe(e) + k);  // read afresh: a compaction may move e's list
    if (status(i) == kVariable && !renew_list(a, i, e)) return false;
  }
  // Where the lists to walk are short, the length is counted exactly
  // instead: the estimate matters most among the short rows, and costs no
  // less there than the count.
  const int64_t dense_bound = static_cast<int64_t>(target) + r.pending;
  for (int32_t k = 0; k < len(e); ++k) {
    const int32_t i = pool(pe(e) + k);
    if (status(i) != kVariable) continue;
    flags(i) &= ~kExact;
    if (wvalue(i) <= kExactCost) {
      degree(i) = exact_external(i);
      flags(i) |= kExact;
    }
    a.row_length(i) = static_cast<int32_t>(
        std::min<int64_t>(self_weight(a, i) + static_cast<int64_t>(degree(i)), std::numeric_limits<int32_t>::max()));
    a.fill_count(i) = 0;
    if (2 * static_cast<int64_t>(a.row_length(i)) > dense_bound) flags(i) |= kDenseForm;
  }
  return true;
}

// Whether row i may take part in a merge of equal rows: a live sparse row,
// not delayed, no member and no head of a non-adjacent group.
bool QuotientGraph::may_join(const OrderLists& a, const OrderRange& r, int32_t i) const {
  if (i <= a.ndense || status(i) != kVariable || a.delay.second(i) != 0 || a.delay.first(i) != 0) return false;
  if (a.is_member(i) || (a.isz.first(i) < 0 && a.isz.second(i) > 0)) return false;
  const int32_t p = a.position(i);
  return p >= r.nebot && p <= r.nemid;
}

// Row j joins the group of `head` as an adjacent member (its own members
// with it) and is parked above NEMID; its weight moves to the head.
void QuotientGraph::join(const OrderLists& a, OrderRange& r, int32_t head, int32_t j) {
  const int32_t own_members = a.isz.second(j) > 0 ? a.isz.second(j) : 0;
  const int32_t j_last = own_members > 0 ? std::abs(a.isz.first(j)) : j;
  for (int32_t m = j_last, u = 0; u < own_members; ++u, m = std::abs(a.isz.first(m))) a.isz.second(m) = -head;
  a.isz.first(j) = a.isz.second(head) > 0 ? std::abs(a.isz.first(head)) : head;
  a.isz.second(j) = -head;
  a.isz.first(head) = j_last;
  a.isz.second(head) += own_members + 1;
  ++r.pending;
  nv(head) += nv(j);
  degree(head) = std::max(degree(head) - nv(j), 0);
  nv(j) = 0;
  status(j) = kGone;
  a.swap_positions(a.position(j), r.nemid);
  --r.nemid;
}

// Rows of the element that now couple to the same elements and variables
// are found by hashing their lists and merged.
void QuotientGraph::merge_equal_rows(const OrderLists& a, OrderRange& r, int32_t e) {
  const auto hash_of = [&](int32_t i) {
    uint64_t h = 0;
    for (int32_t k = 0; k < len(i); ++k) h += static_cast<uint64_t>(pool(pe(i) + k));
    return static_cast<int32_t>(h % static_cast<uint64_t>(neq_)) + 1;
  };
  for (int32_t k = 0; k < len(e); ++k) {
    const int32_t i = pool(pe(e) + k);
    if (!may_join(a, r, i)) continue;
    const int32_t h = hash_of(i);
    wvalue(i) = h;
    chain(i) = bucket(h);
    bucket(h) = i;
  }
  for (int32_t k = 0; k < len(e); ++k) {
    const int32_t i = pool(pe(e) + k);
    if (status(i) != kVariable || i <= a.ndense) continue;
    const int32_t h = wvalue(i);
    if (h < 1 || h > neq_ || bucket(h) == 0) continue;
    for (int32_t x = bucket(h); x != 0; x = chain(x)) {
      if (status(x) != kVariable || !may_join(a, r, x)) continue;
      const int32_t s = next_stamp();
      for (int32_t u = 0; u < len(x); ++u) mark(pool(pe(x) + u)) = s;
      for (int32_t prev = x, y = chain(x); y != 0; y = chain(prev)) {
        bool equal = status(y) == kVariable && len(y) == len(x) && elen(y) == elen(x) && may_join(a, r, y);
        for (int32_t u = 0; equal && u < len(y); ++u) equal = mark(pool(pe(y) + u)) == s;
        if (equal) {
          join(a, r, x, y);
          chain(prev) = chain(y);
        } else {
          prev = y;
        }
      }
    }
    bucket(h) = 0;
  }
}

int32_t QuotientGraph::eliminate(const OrderLists& a, OrderRange& r, int32_t target, int32_t pivot_position,
                                 int32_t& gathered) {
  gathered = 0;
  a.swap_positions(pivot_position, target);
  const int32_t e = a.at(target);
  if (e <= a.ndense || status(e) != kVariable) return 0;  // a member: its head's step served it
  if (a.row_length(e) < 2) {
    retire(a, e);
    return 0;
  }
  const int32_t weight = nv(e);
  live_weight_ -= weight;
  const int64_t element = form_element(a, r, e);
  if (element < 0) return 1;
  const int64_t dense = dense_count(e);
  consumed_ +=
      static_cast<int64_t>(weight) * (2 * (element - dense) + dense) + static_cast<int64_t>(weight) * (weight - 1);
  write_gathered(a, e);
  gathered = len(e);
  if (!update_neighbours(a, r, e, target)) return 1;
  merge_equal_rows(a, r, e);
  leave_pivot_hint(a, gathered);
  return 0;
}

}  // namespace ostrel
