// Placement and elimination of a chosen pivot: the pivot goes to the top
// of the open range, the members of its group right below it, and a short
// neighbour may follow it at once.
#include <algorithm>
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
  if (!run.is_default()) {
    const int32_t status =
        q7veab(run.a, run.range, run.range.netop, position, group_size, run.last_gathered, run.error_word());
    run.neighbour_words = std::max(run.neighbour_words, run.last_gathered);
    return status == 0;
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
    // The default step has cleared the list's words above the dense block;
    // the variants' step leaves the whole list.
    if (j <= a.ndense && run.is_default()) break;
    if (j <= a.ndense) continue;
    if (j > a.neq || a.is_member(j)) continue;
    const int32_t p = a.position(j);
    if (p < run.range.nebot || p > run.range.nemid) continue;
    if (a.row_length(j) < length) return j;
    if (a.row_length(j) == length && a.delay.second(j) == 0) equal = j;
  }
  return equal;
}

// The variants' step leaves its neighbour list in iw word 2, where the
// words of the sparse equations are their cached fill counts: those words
// are cleared once the list has been read.
void clear_neighbour_list(OrderRun& run) {
  const OrderLists& a = run.a;
  for (int32_t k = a.ndense + 1; k <= run.neighbour_words + 1 && k <= a.neq; ++k) a.iw.second(k) = 0;
  run.neighbour_words = 0;
}

// Places the pivot e and eliminates it: e moves to NEMID, which falls by
// one; `eliminate(from)` runs the elimination steps from e's position; the
// room is checked, NETOP falls for e and the members of its group take the
// positions below it.  kFailed (error word 7), kFinished when the sorted
// part is used up, else kContinue.
template <class Eliminate>
PhaseEnd place_and_eliminate(OrderRun& run, int32_t e, Eliminate eliminate) {
  const OrderLists& a = run.a;
  OrderRange& r = run.range;
  const ListSpace& s = run.lists();
  if (a.position(e) < r.nemid) a.swap_positions(a.position(e), r.nemid);
  const int32_t from = r.nemid--;
  a.delay.first(e) = -1;
  if (!eliminate(from) || static_cast<int64_t>(s.nodes_in_use()) + r.netop > s.capacity()) {
    run.fail(e);
    return PhaseEnd::kFailed;
  }
  --r.netop;
  if (a.isz.second(e) > 0) place_members(run, e);
  // Placed members leave no room above the sorted part.
  if (r.nemid > r.netop) r.nemid = r.netop;
  return r.nemid <= r.nebot + 1 ? PhaseEnd::kFinished : PhaseEnd::kContinue;
}

// The length-only orderer: one step for the head of any group, whose
// members then take the positions below it without steps; with code 5 an
// equation of the nesting term is followed by another of its line.
PhaseEnd eliminate_by_length(OrderRun& run, int32_t e) {
  for (;;) {
    const int32_t size = run.a.isz.second(e) + 1;
    const PhaseEnd end = place_and_eliminate(run, e, [&](int32_t from) { return step(run, from, size); });
    clear_neighbour_list(run);
    if (end != PhaseEnd::kContinue || !run.nestgp) return end;
    const int32_t next = nesting_line_next(run, e);
    if (next == 0) return PhaseEnd::kContinue;
    e = next;
  }
}

}  // namespace

PhaseEnd eliminate_pivot(OrderRun& run, int32_t e) {
  if (run.length_only()) return eliminate_by_length(run, e);
  const OrderLists& a = run.a;
  for (;;) {
    const int32_t length = a.row_length(e);
    const bool grouped = a.isz.second(e) != 0;
    const PhaseEnd end = place_and_eliminate(run, e, [&](int32_t from) {
      if (a.isz.first(e) < 1) return step(run, from, 1) && eliminate_members(run, e);
      return step(run, from, a.isz.second(e) + 1);
    });
    const bool chain = end == PhaseEnd::kContinue && !grouped && run.range.pending == 0 && length >= 4;
    const int32_t next = chain ? chained_neighbour(run, length) : 0;
    if (!run.is_default()) clear_neighbour_list(run);
    if (end != PhaseEnd::kContinue || next == 0) return end;
    ++run.counters[OrderingCounters::kChainedPivots];
    e = next;
  }
}

}  // namespace ostrel
