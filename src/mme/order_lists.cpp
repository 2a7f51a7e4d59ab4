// The ordering list space: node handling, the elimination step, the merge
// of a neighbour list, the complement form and the removal of a delayed row.
#include "mme/order_lists.h"

#include <algorithm>
#include <limits>

namespace ostrel {

ListSpace::ListSpace(WordPairs nodes, int32_t& nodes_in_use, int64_t capacity) : nodes_(nodes), in_use_(&nodes_in_use) {
  const int64_t held = std::min<int64_t>(nodes.count(), std::numeric_limits<int32_t>::max());
  capacity_ = static_cast<int32_t>(std::clamp<int64_t>(capacity, 0, held));
}

int32_t ListSpace::take() {
  if (free_head_ > 0 && next(free_head_) > 0) {
    const int32_t k = free_head_;
    free_head_ = next(k);
    return k;
  }
  return take_top();
}

int32_t ListSpace::take_top() {
  if (*in_use_ >= capacity_) return 0;
  return ++*in_use_;
}

void ListSpace::release(int32_t first, int32_t last) {
  next(last) = free_head_;
  free_head_ = first;
}

void ListSpace::release_to_end(int32_t first) {
  int32_t last = first;
  while (next(last) > 0) last = next(last);
  release(first, last);
}

std::span<int32_t> ListSpace::lend_top(int32_t n) {
  if (n < 1 || static_cast<int64_t>(*in_use_) + n > capacity_) return {};
  capacity_ -= n;
  return nodes_.words().subspan(2 * static_cast<std::size_t>(capacity_) + 1, 2 * static_cast<std::size_t>(n));
}

void OrderLists::swap_positions(int32_t p, int32_t q) const {
  if (p == q) return;
  const int32_t e = order.second(p);
  const int32_t f = order.second(q);
  order.second(p) = f;
  order.second(q) = e;
  order.first(f) = p;
  order.first(e) = q;
}

namespace {

// Calls fn(j) in ascending order of j for the dense equations 1..NDENSE and
// the equations at positions low..high, stopping when fn returns false.
// A dense-form walk only ever needs these equations, and the open range is
// mostly far smaller than NEQ, so their numbers are sorted in scratch words
// lent from the top of the list space, above any node a conversion can
// take (`reserve` nodes are left free below the scratch).  Without room for
// the scratch the walk runs over all equations and skips the others.
template <class Fn>
void for_each_in_range(const OrderLists& a, int32_t low, int32_t high, Fn fn, int32_t reserve = 0) {
  ListSpace& s = a.lists;
  const int32_t n = high >= low ? high - low + 1 : 0;
  const int32_t nodes = (n + 1) / 2;
  const bool fits = n > 0 && static_cast<int64_t>(s.nodes_in_use()) + reserve + nodes < s.capacity();
  if (n > 0 && (!fits || static_cast<int64_t>(n) * 4 > a.neq)) {
    for (int32_t j = 1; j <= a.neq; ++j) {
      const int32_t p = a.position(j);
      if ((p <= a.ndense || (p >= low && p <= high)) && !fn(j)) return;
    }
    return;
  }
  const std::span<int32_t> scratch = n > 0 ? s.lend_top(nodes) : std::span<int32_t>();
  for (int32_t i = 0; i < n; ++i) scratch[static_cast<std::size_t>(i)] = a.at(low + i);
  std::sort(scratch.begin(), scratch.begin() + n);
  bool go = true;
  for (int32_t j = 1; go && j <= a.ndense; ++j) go = fn(j);
  for (int32_t i = 0; go && i < n; ++i) go = fn(scratch[static_cast<std::size_t>(i)]);
  if (n > 0) s.give_back(nodes);
}

// Step 3 of the elimination step: the pivot's dense and live neighbours
// into iw(2, 1..g); a live neighbour's length falls by the group size.
int32_t gather(const OrderLists& a, const OrderRange& r, int32_t e, int32_t group_size) {
  int32_t g = 0;
  const auto consider = [&](int32_t j) {
    const int32_t p = a.position(j);
    if (p > r.nemid) return;
    if (p > a.ndense) {
      if (p < r.nebot) return;
      a.row_length(j) -= group_size;
    }
    a.iw.second(++g) = j;
  };
  const ListSpace& s = a.lists;
  const int32_t h = a.head(e);
  if (s.value(h) > 0) {
    for (int32_t k = h; k > 0; k = s.next(k)) consider(s.value(k));
  } else {
    // Every equation not listed among the markers is a neighbour; only the
    // dense and live ones can be gathered, so the walk runs over those.
    int32_t m = h;
    for_each_in_range(a, r.nebot, r.nemid, [&](int32_t j) {
      while (m > 0 && -s.value(m) < j) m = s.next(m);
      if (m > 0 && -s.value(m) == j) return true;
      consider(j);
      return true;
    });
  }
  return g;
}

}  // namespace

// Step 8: the pivot hint from the gathered list, then the list's words
// above the dense block are cleared.
void leave_pivot_hint(const OrderLists& a, int32_t g) {
  if (g == 0) {  // nothing gathered: no hint
    a.iw.second(1) = 1;
    return;
  }
  int32_t hint = a.iw.second(1);
  for (int32_t k = g; k >= 2; --k) {
    const int32_t j = a.iw.second(k);
    if (j < a.ndense) break;
    if (a.delay.second(j) != 0) {
      a.delay.second(j) = 0;
    } else if (a.row_length(j) <= a.row_length(hint)) {
      hint = j;
    }
  }
  for (int32_t k = a.ndense + 1; k <= g + 1 && k <= a.neq; ++k) a.iw.second(k) = 0;
  if (static_cast<int64_t>(a.row_length(hint)) > static_cast<int64_t>(g) * 3 / 2) hint = 1;
  a.iw.second(1) = hint;
}

namespace {

// Removes the node `k` of a list whose predecessor is `prev` (0 when k is
// the head): a head takes over its successor's pair; any other node is
// unlinked.  The freed node goes onto the free list.
void remove_node(ListSpace& s, int32_t prev, int32_t k) {
  if (prev == 0) {
    const int32_t n = s.next(k);
    if (n <= 0) return;  // a head without a successor stays
    s.value(k) = s.value(n);
    s.next(k) = s.next(n);
    s.release(n, n);
    return;
  }
  s.next(prev) = s.next(k);
  s.release(k, k);
}

// The merges of one elimination step walk the neighbours' rows one after
// the other, each walk a chain of dependent loads through nodes scattered
// over the list space, so a merge waits on memory at every node.  Before
// a batch of rows is merged, their chains are walked side by side (read
// only, one node of each row in turn) so that the loads overlap and the
// merges then find the nodes in cache.  The result does not change.
constexpr int32_t kWarmRows = 32;

void warm_rows(const OrderLists& a, int32_t from, int32_t to) {
  const ListSpace& s = a.lists;
  int32_t cursor[kWarmRows];
  int32_t n = 0;
  for (int32_t k = from; k <= to; ++k) {
    const int32_t j = a.iw.second(k);
    if (j > a.ndense) cursor[n++] = a.head(j);
  }
  int32_t active = n;
  while (active > 0) {
    active = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (cursor[i] <= 0) continue;
      cursor[i] = s.next(cursor[i]);
      // Keeps the walk, whose values are not used, from being optimised away.
      asm volatile("" : : "r"(cursor[i]));
      ++active;
    }
  }
}

int32_t merge_complement(const OrderLists& a, int32_t g, int32_t head, int32_t& row_length, int32_t& error_word) {
  ListSpace& s = a.lists;
  int32_t node = head;
  for (int32_t idx = 1; idx <= g; ++idx) {
    const int32_t k = a.iw.second(idx);
    while (-s.value(node) < k) {
      node = s.next(node);
      if (node <= 0) {
        error_word = kListMissingTerminator;
        return 1;
      }
    }
    if (s.value(node) != -k) continue;
    // k has become a neighbour: its marker goes.
    const int32_t n = s.next(node);
    if (n <= 0) {
      error_word = kListMissingTerminator;
      return 1;
    }
    s.value(node) = s.value(n);
    s.next(node) = s.next(n);
    s.release(n, n);
    row_length += a.group_size(k);
    if (a.added != nullptr) ++*a.added;
  }
  return 0;
}

int32_t merge_explicit(const OrderLists& a, int32_t g, int32_t head, int32_t& row_length, int32_t pivot) {
  ListSpace& s = a.lists;
  int32_t prev = 0;
  int32_t node = head;
  for (int32_t idx = 1; idx <= g; ++idx) {
    const int32_t k = a.iw.second(idx);
    bool placed = false;
    while (node > 0 && s.value(node) < k) {
      if (s.value(node) == pivot) {
        const int32_t n = s.next(node);
        if (n > 0) {  // pull the next node into the pivot's node
          s.value(node) = s.value(n);
          s.next(node) = s.next(n);
          s.release(n, n);
          continue;
        }
        s.value(node) = k;  // the pivot's node was the last: it takes k
        row_length += a.group_size(k);
        if (a.added != nullptr) ++*a.added;
        placed = true;
        break;
      }
      prev = node;
      node = s.next(node);
    }
    if (placed || (node > 0 && s.value(node) == k)) continue;
    const int32_t n = s.take();
    if (n == 0) return 1;
    if (node <= 0) {  // k goes after the last node
      s.value(n) = k;
      s.next(n) = 0;
      s.next(prev) = n;
      prev = n;
    } else if (prev == 0) {  // before the head: the head takes k and keeps its place
      s.value(n) = s.value(node);
      s.next(n) = s.next(node);
      s.value(node) = k;
      s.next(node) = n;
      prev = node;
      node = n;
    } else {
      s.value(n) = k;
      s.next(n) = node;
      s.next(prev) = n;
      prev = n;
    }
    row_length += a.group_size(k);
    if (a.added != nullptr) ++*a.added;
  }
  // The pivot's node when it lies beyond the last listed equation.
  while (node > 0 && s.value(node) < pivot) {
    prev = node;
    node = s.next(node);
  }
  if (node > 0 && s.value(node) == pivot) remove_node(s, prev, node);
  return 0;
}

}  // namespace

int32_t q7vellb(const OrderLists& a, int32_t g, int32_t head, int32_t& row_length, int32_t pivot, int32_t& error_word) {
  if (a.lists.value(head) < 0) return merge_complement(a, g, head, row_length, error_word);
  return merge_explicit(a, g, head, row_length, pivot);
}

int32_t q7veivb(const OrderLists& a, const OrderRange& range, int32_t e, int32_t top) {
  ListSpace& s = a.lists;
  const int32_t h = a.head(e);
  // The old list is read through `cursor` while markers are written: its
  // first value was the head's; the rest of its chain stays untouched
  // because new markers come from the top.
  int32_t cursor_value = s.value(h);
  int32_t cursor = h;
  const int32_t old_chain = s.next(h);
  int32_t last = 0;
  const auto write_marker = [&](int32_t v) {
    int32_t n = h;
    if (last != 0) {
      n = s.take_top();
      if (n == 0) return false;
      s.next(last) = n;
    }
    s.value(n) = v;
    s.next(n) = 0;
    last = n;
    return true;
  };
  // Markers go to the dense equations and those at NEBOT..top-1 only.
  bool room = true;
  for_each_in_range(
      a, range.nebot, top - 1,
      [&](int32_t i) {
        while (cursor > 0 && cursor_value < i) {
          cursor = cursor == h ? old_chain : s.next(cursor);
          if (cursor > 0) cursor_value = s.value(cursor);
        }
        if (cursor > 0 && cursor_value == i) return true;
        room = write_marker(-i);
        return room;
      },
      top - range.nebot + a.ndense + 2);
  if (!room || !write_marker(-(a.neq + 1))) return 1;
  if (old_chain > 0) s.release_to_end(old_chain);
  return 0;
}

namespace {

// Steps 1 to 7 of the elimination step, shared by q7veabb and q7veab.
// `merged` tells whether the step went past the short-row end of step 2.
int32_t eliminate_in_lists(const OrderLists& a, const OrderRange& range, int32_t target, int32_t pivot_position,
                           int32_t group_size, int32_t& gathered, int32_t& error_word, bool& merged) {
  merged = false;
  ListSpace& s = a.lists;
  gathered = 0;
  a.swap_positions(pivot_position, target);
  const int32_t e = a.at(target);
  if (a.row_length(e) < 2) return 0;
  merged = true;

  const int32_t h = a.head(e);
  const bool explicit_pivot = s.value(h) > 0;
  const int32_t g = gather(a, range, e, group_size);
  gathered = g;
  if (explicit_pivot) {
    for (int32_t k = 1; k <= g; ++k) {
      const int32_t j = a.iw.second(k);
      if (j > g) a.fill_count(j) = 0;
    }
  }
  s.release_to_end(h);
  if (!s.room_for(g)) return 1;

  for (int32_t k = 1; k <= g; ++k) {
    if ((k - 1) % kWarmRows == 0) warm_rows(a, k, std::min(g, k + kWarmRows - 1));
    const int32_t j = a.iw.second(k);
    if (j <= a.ndense) continue;
    if (2 * static_cast<int64_t>(a.row_length(j)) > static_cast<int64_t>(target) + range.pending &&
        a.explicit_form(j)) {
      if (q7veivb(a, range, j, target) != 0) return 1;
    }
    if (!s.room_for(g)) return 1;
    if (q7vellb(a, g, a.head(j), a.row_length(j), e, error_word) != 0) return 1;
  }
  return 0;
}

}  // namespace

int32_t q7veabb(const OrderLists& a, const OrderRange& range, int32_t target, int32_t pivot_position,
                int32_t group_size, int32_t& gathered, int32_t& error_word) {
  bool merged = false;
  const int32_t status = eliminate_in_lists(a, range, target, pivot_position, group_size, gathered, error_word, merged);
  if (status == 0 && merged) leave_pivot_hint(a, gathered);
  return status;
}

int32_t q7veab(const OrderLists& a, const OrderRange& range, int32_t target, int32_t pivot_position, int32_t group_size,
               int32_t& gathered, int32_t& error_word) {
  bool merged = false;
  return eliminate_in_lists(a, range, target, pivot_position, group_size, gathered, error_word, merged);
}

void q7vedrb(const OrderLists& a, OrderRange& range, int32_t p, int32_t group_size) {
  a.swap_positions(p, range.nebot);
  const int32_t e = a.at(range.nebot);
  ++range.nebot;
  if (a.row_length(e) <= 1) return;
  ListSpace& s = a.lists;
  for (int32_t q = range.nebot; q <= range.nemid; ++q) {
    const int32_t j = a.at(q);
    const int32_t h = a.head(j);
    if (h < 1 || s.value(h) <= 0) continue;  // complement rows are not searched
    int32_t prev = 0;
    int32_t node = h;
    while (node > 0 && s.value(node) < e) {
      prev = node;
      node = s.next(node);
    }
    if (node > 0 && s.value(node) == e) {
      a.row_length(j) -= group_size;
      remove_node(s, prev, node);
    }
  }
}

}  // namespace ostrel
