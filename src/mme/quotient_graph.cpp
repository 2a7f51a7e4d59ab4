// The quotient graph of the greedy phase: its layout in the list space,
// its building from the lists, the room for new lists, and the changes
// other than an elimination step (a row dropped or placed, a recount, the
// fill estimate).
#include "mme/quotient_graph.h"

#include <algorithm>
#include <limits>

namespace ostrel {

namespace {

constexpr int kArrays = 13;  // per-equation arrays of the graph

}  // namespace

int32_t QuotientGraph::next_stamp() {
  if (stamp_ == std::numeric_limits<int32_t>::max()) {
    for (int32_t i = 1; i <= neq_; ++i) {
      mark(i) = 0;
      wstamp(i) = 0;
    }
    stamp_ = 0;
  }
  return ++stamp_;
}

bool QuotientGraph::gatherable(const OrderLists& a, const OrderRange& r, int32_t j) const {
  if (status(j) != kVariable && status(j) != kDense) return false;
  const int32_t p = a.position(j);
  return p <= r.nemid && (p <= a.ndense || p >= r.nebot);
}

// A row counts itself with its group's weight, except the head of a
// non-adjacent group, whose members are no neighbours of it.
int32_t QuotientGraph::self_weight(const OrderLists& a, int32_t i) const {
  return a.isz.first(i) < 0 && a.isz.second(i) > 0 ? 1 : nv(i);
}

// Compacts the live lists to the bottom of the pool.  Each live list's
// first word is replaced by the negative owner (list entries are positive
// equations), so one upward scan finds and moves the lists in place.
void QuotientGraph::collect_garbage() {
  for (int32_t o = 1; o <= neq_; ++o) {
    if ((status(o) == kVariable || status(o) == kElement) && len(o) > 0) {
      chain(o) = pool(pe(o));
      pool(pe(o)) = -o;
    }
  }
  int64_t dst = 0;
  for (int64_t k = 1; k <= pool_top_;) {
    if (pool(k) >= 0) {
      ++k;
      continue;
    }
    const int32_t o = -pool(k);
    const int32_t n = len(o);
    pe(o) = static_cast<int32_t>(dst + 1);
    pool(++dst) = chain(o);
    for (int32_t u = 1; u < n; ++u) pool(++dst) = pool(k + u);
    k += n;
  }
  pool_top_ = dst;
}

bool QuotientGraph::room(int64_t n) {
  if (pool_top_ + n <= pool_size_) return true;
  collect_garbage();
  return pool_top_ + n <= pool_size_;
}

// Moves owner's list to the top of the pool with room for `length` words
// in all.
bool QuotientGraph::move_to_top(int32_t owner, int32_t length) {
  if (!room(length)) return false;  // a compaction may move the list
  const int64_t from = pe(owner);
  const int64_t to = pool_top_ + 1;
  for (int32_t u = 0; u < len(owner); ++u) pool(to + u) = pool(from + u);
  pe(owner) = static_cast<int32_t>(to);
  pool_top_ += length;
  pool_peak_ = std::max(pool_peak_, pool_top_);
  return true;
}

namespace {

// Calls fn(j) for every equation of e's list in the list space: the values
// of an explicit list, the equations not marked in a complement list whose
// position is at most `top`.
template <class Fn>
void for_each_listed(const OrderLists& a, int32_t e, int32_t top, Fn fn) {
  const ListSpace& s = a.lists;
  const int32_t h = a.head(e);
  if (s.value(h) > 0) {
    for (int32_t k = h; k > 0; k = s.next(k)) fn(s.value(k));
    return;
  }
  int32_t m = h;
  for (int32_t j = 1; j <= a.neq; ++j) {
    while (m > 0 && -s.value(m) < j) m = s.next(m);
    if ((m > 0 && -s.value(m) == j) || a.position(j) > top) continue;
    fn(j);
  }
}

}  // namespace

bool QuotientGraph::build(const OrderLists& a, const OrderRange& r, std::span<int32_t> words) {
  tried_ = true;
  words_ = words;
  neq_ = a.neq;
  const int64_t base = 2 * static_cast<int64_t>(a.lists.nodes_in_use());
  const int64_t end = 2 * static_cast<int64_t>(a.lists.capacity());
  const int64_t stride = static_cast<int64_t>(neq_) + 1;
  int64_t* arrays[kArrays] = {&pe_,         &len_,  &elen_,   &nv_,     &status_, &degree_, &dense_count_,
                              &dense_form_, &mark_, &wstamp_, &wvalue_, &bucket_, &chain_};
  for (int u = 0; u < kArrays; ++u) *arrays[u] = base + u * stride;
  pool_base_ = base + kArrays * stride;
  pool_size_ = end - pool_base_;
  pool_top_ = pool_peak_ = 0;
  if (pool_size_ < stride) return false;

  live_weight_ = 0;
  for (int32_t i = 1; i <= neq_; ++i) {
    pe(i) = len(i) = elen(i) = degree(i) = dense_count(i) = flags(i) = 0;
    mark(i) = wstamp(i) = wvalue(i) = bucket(i) = chain(i) = 0;
    const int32_t p = a.position(i);
    if (i <= a.ndense) {
      status(i) = kDense;
      nv(i) = 1;
    } else if (p > r.netop || a.is_member(i)) {
      status(i) = kGone;
      nv(i) = 0;
    } else {
      status(i) = kVariable;
      nv(i) = a.group_size(i);
    }
    live_weight_ += nv(i);
  }
  stamp_ = 0;
  netop_at_build_ = r.netop;
  initial_ = consumed_ = 0;
  const auto eligible = [&](int32_t j) {
    const int32_t p = a.position(j);
    return status(j) == kDense || (status(j) == kVariable && p >= r.nebot && p <= r.netop);
  };
  for (int32_t i = a.ndense + 1; i <= neq_; ++i) {
    if (status(i) != kVariable) continue;
    const int32_t s = next_stamp();
    mark(i) = s;
    pe(i) = static_cast<int32_t>(pool_top_ + 1);
    int32_t n = 0;
    bool full = false;
    const auto add = [&](int32_t j) {
      if (j < 1 || j > neq_) return;
      if (j > a.ndense && a.is_member(j)) j = -a.isz.second(j);  // a member stands for its head
      if (j < 1 || j > neq_ || mark(j) == s || (status(j) != kVariable && status(j) != kDense)) return;
      if (pool_top_ + n + 1 > pool_size_) {
        full = true;
        return;
      }
      mark(j) = s;
      pool(pool_top_ + ++n) = j;
      degree(i) += nv(j);
      dense_count(i) += status(j) == kDense;
    };
    for_each_listed(a, i, r.netop, add);
    // A head's own list stands for its members' lists as well.
    int32_t m = i;
    for (int32_t u = a.isz.second(i); u > 0 && !full; --u) {
      m = std::abs(a.isz.first(m));
      if (m <= a.ndense || m > neq_ || m == i) break;
      for_each_listed(a, m, r.netop, add);
    }
    if (full) return false;
    len(i) = n;
    pool_top_ += n;
    if (eligible(i)) {
      for (int32_t k = 0; k < n; ++k) initial_ += eligible(pool(pe(i) + k));
    }
  }
  pool_peak_ = pool_top_;
  active_ = true;
  return true;
}

void QuotientGraph::drop(const OrderLists& a, OrderRange& r, int32_t p, int32_t group_size) {
  a.swap_positions(p, r.nebot);
  const int32_t e = a.at(r.nebot);
  ++r.nebot;
  if (e <= a.ndense || status(e) != kVariable) return;
  const int32_t weight = nv(e);
  status(e) = kGone;
  live_weight_ -= weight;
  if (a.row_length(e) <= 1) return;
  const int32_t s = next_stamp();
  mark(e) = s;
  const auto lose = [&](int32_t j) {
    if (mark(j) == s || status(j) != kVariable) return;
    mark(j) = s;
    degree(j) = std::max(degree(j) - weight, 0);
    const int32_t q = a.position(j);
    // Rows that have become dense are not searched, as in the lists.
    if (q >= r.nebot && q <= r.nemid && (flags(j) & kDenseForm) == 0) {
      a.row_length(j) -= group_size;
    } else {
      flags(j) &= ~kExact;  // the length kept is no longer a count
    }
  };
  for_each_reached(e, lose, [&](int32_t x) { degree(x) -= weight; });
}

void QuotientGraph::retire(const OrderLists& a, int32_t e) {
  if (e <= a.ndense || status(e) != kVariable) return;
  const int32_t s = next_stamp();
  mark(e) = s;
  int64_t sparse = 0;
  int64_t dense = 0;
  const auto meet = [&](int32_t j) {
    if (mark(j) == s || (status(j) != kVariable && status(j) != kDense)) return;
    mark(j) = s;
    (status(j) == kDense ? dense : sparse) += nv(j);
  };
  for_each_reached(e, meet, [&](int32_t x) { degree(x) -= nv(e); });
  consumed_ += static_cast<int64_t>(nv(e)) * (2 * sparse + dense);
  live_weight_ -= nv(e);
  status(e) = kGone;
}

int32_t QuotientGraph::fill_count(const OrderLists& a, int32_t e) const {
  if (e > a.ndense && (flags(e) & kDenseForm) != 0) return 0;
  const int64_t length = a.row_length(e);
  const int64_t sparse = std::max<int64_t>(length - dense_count(e), 1);
  return static_cast<int32_t>(std::min<int64_t>(sparse * length, std::numeric_limits<int32_t>::max()));
}

int32_t QuotientGraph::exact_length(const OrderLists& a, int32_t e) {
  if (e <= a.ndense || status(e) != kVariable || (flags(e) & kExact) != 0) return a.row_length(e);
  degree(e) = exact_external(e);
  flags(e) |= kExact;
  return static_cast<int32_t>(
      std::min<int64_t>(self_weight(a, e) + static_cast<int64_t>(degree(e)), std::numeric_limits<int32_t>::max()));
}

int32_t QuotientGraph::exact_external(int32_t e) {
  const int32_t s = next_stamp();
  mark(e) = s;
  int64_t length = 0;
  const auto meet = [&](int32_t j) {
    if (mark(j) == s || (status(j) != kVariable && status(j) != kDense)) return;
    mark(j) = s;
    length += nv(j);
  };
  for_each_reached(e, meet);
  return static_cast<int32_t>(std::min<int64_t>(length, std::numeric_limits<int32_t>::max()));
}

int32_t QuotientGraph::recount(const OrderLists& a, const OrderRange& r, int32_t e, int32_t m) {
  if ((flags(e) & kDenseForm) != 0 || status(e) != kVariable) return m;
  const int32_t s = next_stamp();
  int64_t count = 1;  // the data column
  mark(1) = s;
  const auto meet = [&](int32_t j) {
    if (mark(j) == s || (status(j) != kVariable && status(j) != kDense)) return;
    mark(j) = s;
    const int32_t p = a.position(j);
    if (p <= a.ndense || (p >= r.nebot && p <= m)) ++count;
  };
  meet(e);
  for_each_reached(e, meet);
  return static_cast<int32_t>(std::min<int64_t>(count, m));
}

}  // namespace ostrel
