// Placement and elimination of a chosen pivot: the pivot goes to the top
// of the open range, the members of its group right below it, and a short
// neighbour may follow it at once.
#include <cstdint>
#include <cstdlib>

#include "mme/pivot_select.h"

namespace ostrel {

namespace {

// The next member along a group's chain (links by absolute value).
int32_t next_member(const OrderLists& a, int32_t m) { return std::abs(a.isz.first(m)); }

bool step(OrderRun& run, int32_t position, int32_t group_size) {
  if (run.graph.active()) {
    return run.graph.eliminate(run.a, run.range, run.range.netop, position, run.last_gathered) == 0;
  }
  return q7veabb(run.a, run.range, run.range.netop, position, group_size, run.last_gathered, run.error_word()) == 0;
}

// Walks the members of the group headed by `head` along its chain, calls
// place(p) with the position p of each one standing in the open range, and
// counts each one placed: its elimination mark, one pending member and one
// group member fewer.  False when place fails.
template <class Place>
bool place_group(OrderRun& run, int32_t head, Place place) {
  const OrderLists& a = run.a;
  int32_t m = head;
  for (int32_t u = a.isz.second(head); u > 0; --u) {
    m = next_member(a, m);
    if (m < 1 || m > a.neq) break;
    const int32_t pm = a.position(m);
    // A member already placed or delayed stays where it is.
    if (pm >= run.range.nebot && pm <= run.range.netop && !place(pm)) return false;
    a.delay.first(m) = -1;
    --run.range.pending;
    --a.isz.second(head);
  }
  return true;
}

// A non-adjacent group: every member is eliminated in its own step at the
// next position below.
bool eliminate_members(OrderRun& run, int32_t head) {
  return place_group(run, head, [&](int32_t pm) {
    if (pm == run.range.netop) return true;  // the head's own place: never a member's
    --run.range.netop;
    return step(run, pm, 1);
  });
}

// An adjacent group: the members take the positions below the head
// without steps of their own.
void place_members(OrderRun& run, int32_t head) {
  place_group(run, head, [&](int32_t pm) {
    run.a.swap_positions(pm, run.range.netop--);
    return true;
  });
}

// The neighbour to eliminate right after a pivot of length `length`: from
// the step's neighbour list, read from its end down to the first word in
// the dense range, the first shorter neighbour, else the last one of equal
// length without a delay mark; 0 when none.
int32_t chained_neighbour(const OrderRun& run, int32_t length) {
  const OrderLists& a = run.a;
  int32_t equal = 0;
  for (int32_t k = run.last_gathered; k >= 2; --k) {
    const int32_t j = a.iw.second(k);
    if (j <= a.ndense) break;
    if (j > a.neq || a.is_member(j)) continue;
    const int32_t p = a.position(j);
    if (p < run.range.nebot || p > run.range.nemid) continue;
    if (a.row_length(j) < length) return j;
    if (a.row_length(j) == length && a.delay.second(j) == 0) equal = j;
  }
  return equal;
}

}  // namespace

PhaseEnd eliminate_pivot(OrderRun& run, int32_t e) {
  const OrderLists& a = run.a;
  OrderRange& r = run.range;
  ListSpace& s = run.lists();
  for (;;) {
    if (a.position(e) < r.nemid) a.swap_positions(a.position(e), r.nemid);
    const int32_t from = r.nemid--;
    a.delay.first(e) = -1;
    const int32_t length = a.row_length(e);
    const bool grouped = a.isz.second(e) != 0;
    bool ok = true;
    if (a.isz.first(e) < 1) {
      ok = step(run, from, 1) && eliminate_members(run, e);
    } else {
      ok = step(run, from, a.isz.second(e) + 1);
    }
    if (!ok || static_cast<int64_t>(s.nodes_in_use()) + r.netop > s.capacity()) {
      run.fail(e);
      return PhaseEnd::kFailed;
    }
    --r.netop;
    if (a.isz.second(e) > 0) place_members(run, e);
    // Placed members leave no room above the sorted part.
    if (r.nemid > r.netop) r.nemid = r.netop;
    if (r.nemid <= r.nebot + 1) return PhaseEnd::kFinished;
    if (grouped || r.pending != 0 || length < 4) return PhaseEnd::kContinue;
    const int32_t next = chained_neighbour(run, length);
    if (next == 0) return PhaseEnd::kContinue;
    ++run.counters[OrderingCounters::kChainedPivots];
    e = next;
  }
}

}  // namespace ostrel
