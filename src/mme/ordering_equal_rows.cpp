// Automatic grouping of equal rows (ordering code 3): rows with the same
// structure are eliminated together.  Neighbours with identical lists form
// an adjacent group (eliminating the head alone is enough); rows that are
// not neighbours but couple to the same equations form a non-adjacent
// group (each member is eliminated in its own step, right after the head).
#include <cstdint>

#include "mme/ordering_run.h"
#include "shared/fio/write.h"
#include "shared/interrupt.h"
#include "shared/q7vtme.h"

namespace ostrel {

namespace {

// The same equations node by node; success as soon as either list ends
// after a matching pair.
bool identical_lists(const OrderLists& a, int32_t x, int32_t y) {
  const ListSpace& s = a.lists;
  for (int32_t u = a.head(x), v = a.head(y);;) {
    if (s.value(u) != s.value(v)) return false;
    u = s.next(u);
    v = s.next(v);
    if (u <= 0 || v <= 0) return true;
  }
}

// The same equations apart from each row's own; success when both lists
// end together or either ends after a matching pair.
bool same_but_own(const OrderLists& a, int32_t x, int32_t y) {
  const ListSpace& s = a.lists;
  bool matched = false;
  for (int32_t u = a.head(x), v = a.head(y);;) {
    while (u > 0 && s.value(u) == x) u = s.next(u);
    while (v > 0 && s.value(v) == y) v = s.next(v);
    if (u <= 0 && v <= 0) return true;
    if (u <= 0 || v <= 0) return matched;
    if (s.value(u) != s.value(v)) return false;
    matched = true;
    u = s.next(u);
    v = s.next(v);
  }
}

bool live(const OrderRun& run, int32_t e) {
  const int32_t p = run.a.position(e);
  return p >= run.range.nebot && p <= run.range.netop;
}

// A row that may join a group: live, explicit, in no group, not delayed.
bool free_row(const OrderRun& run, int32_t j) {
  const OrderLists& a = run.a;
  return j > a.ndense && live(run, j) && a.isz.second(j) == 0 && a.delay.second(j) == 0 && a.explicit_form(j);
}

void join(const OrderLists& a, int32_t head, int32_t member, bool adjacent) {
  const int32_t old_link = a.isz.first(head);
  a.isz.first(head) = adjacent ? member : -member;
  a.isz.second(member) = -head;
  a.isz.first(member) = old_link;
  ++a.isz.second(head);
}

struct GroupCounts {
  int32_t adjacent = 0;
  int32_t non_adjacent = 0;
  int32_t members = 0;
};

// Adjacent members among e's neighbours; returns the shortest sparse
// neighbour (0 when none).
int32_t find_adjacent(OrderRun& run, int32_t e, GroupCounts& counts) {
  const OrderLists& a = run.a;
  ListSpace& s = run.lists();
  int32_t shortest = 0;
  for (int32_t k = a.head(e); k > 0; k = s.next(k)) {
    const int32_t j = s.value(k);
    if (j <= a.ndense || j == e || j > a.neq) continue;
    if (free_row(run, j) && a.row_length(j) == a.row_length(e) && identical_lists(a, e, j)) {
      join(a, e, j, true);
      const int32_t hj = a.head(j);
      if (s.next(hj) > 0) s.release_to_end(s.next(hj));
      s.next(hj) = 0;
      ++counts.members;
      continue;
    }
    if (shortest == 0 || a.row_length(j) < a.row_length(shortest)) shortest = j;
  }
  return shortest;
}

// Non-adjacent members: rows in the shortest neighbour m's list with e's
// structure apart from their own equation.
void find_non_adjacent(OrderRun& run, int32_t e, int32_t m, GroupCounts& counts) {
  const OrderLists& a = run.a;
  const ListSpace& s = run.lists();
  for (int32_t k = a.head(m); k > 0; k = s.next(k)) {
    const int32_t j = s.value(k);
    if (j <= a.ndense || j == e || j > a.neq) continue;
    if (free_row(run, j) && a.row_length(j) == a.row_length(e) && same_but_own(a, e, j)) {
      join(a, e, j, false);
      ++counts.members;
    }
  }
}

// Moves every live member into the top block of the open range and sets
// NEMID below it, so that passes and sweeps see heads and ungrouped rows.
void park_members(OrderRun& run) {
  const OrderLists& a = run.a;
  OrderRange& r = run.range;
  int32_t q = r.netop;
  for (int32_t p = r.netop; p >= r.nebot; --p) {
    if (a.is_member(a.at(p))) a.swap_positions(p, q--);
  }
  const int32_t parked = r.netop - q;
  if (parked != r.pending && run.to_log()) {
    fio::write(run.channel(), "(A,3I10)", "Reset NEMID", r.pending, parked, q);
  }
  r.nemid = q;
}

// A head's entry stands for its whole group: the members' entries leave
// the lists of the rows that are neither members nor non-adjacent heads.
void remove_member_entries(OrderRun& run) {
  const OrderLists& a = run.a;
  ListSpace& s = run.lists();
  for (int32_t p = run.range.netop; p >= run.range.nebot; --p) {
    const int32_t x = a.at(p);
    if (a.isz.first(x) < 0 || a.isz.second(x) < 0 || !a.explicit_form(x)) continue;
    int32_t prev = a.head(x);
    for (int32_t k = s.next(prev); k > 0;) {
      const int32_t v = s.value(k);
      const int32_t after = s.next(k);
      if (v > a.ndense && v <= a.neq && a.is_member(v)) {
        s.next(prev) = after;
        s.release(k, k);
      } else {
        prev = k;
      }
      k = after;
    }
  }
}

// A row that may head a group: the default orderers take explicit rows
// longer than 2 that are in no group and not delayed; the length-only
// orderer passes over only rows already grouped and rows delayed with
// mark 1, whatever their length.
bool candidate(const OrderRun& run, int32_t e) {
  const OrderLists& a = run.a;
  if (!a.explicit_form(e)) return false;
  if (run.length_only()) return a.isz.second(e) == 0 && a.delay.second(e) != 1;
  return a.isz.second(e) == 0 && a.delay.second(e) == 0 && a.row_length(e) > 2;
}

}  // namespace

// Step 10: runs once, at the start of the first pass.
void group_equal_rows(OrderRun& run) {
  const OrderLists& a = run.a;
  OrderRange& r = run.range;
  GroupCounts counts;
  for (int32_t p = r.netop; p >= r.nebot; --p) {
    if ((p & 1023) == 0) check_interrupt();
    const int32_t e = a.at(p);
    if (!candidate(run, e)) continue;
    a.isz.first(e) = e;
    const int32_t shortest = find_adjacent(run, e, counts);
    if (a.isz.second(e) == 0 && shortest != 0 && a.position(shortest) <= p && 2 * a.row_length(shortest) <= r.netop &&
        !a.is_member(shortest)) {
      find_non_adjacent(run, e, shortest, counts);
    }
    if (a.isz.second(e) > 0) ++(a.isz.first(e) > 0 ? counts.adjacent : counts.non_adjacent);
  }
  r.pending += counts.members;
  if (r.pending > 0) park_members(run);
  remove_member_entries(run);
  if (run.trace()) {
    fio::write(run.channel(), "(2I8,A)", counts.adjacent, counts.non_adjacent, " groups");
    if (a.neq > 20000) q7vtme(run.channel(), " EOR Groups done");
  }
}

}  // namespace ostrel
