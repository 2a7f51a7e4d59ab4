// The nesting term: the equations of a two-factor term eliminated in a
// fixed order before the greedy phase.  The term's equations are
// f + 1 .. f + L1 L2 with the first factor's level varying slowest.
#include <algorithm>
#include <cstdint>

#include "mme/ordering_run.h"
#include "shared/fio/write.h"
#include "shared/interrupt.h"
#include "shared/sorts.h"

namespace ostrel {

namespace {

bool open(const OrderRun& run, int32_t e) {
  const int32_t p = run.a.position(e);
  return p >= run.range.nebot && p <= run.range.netop;
}

// Eliminates e at the top of the open range, which then falls by one.
bool eliminate_at_top(OrderRun& run, int32_t e) {
  check_interrupt();
  OrderRange& r = run.range;
  r.nemid = r.netop - 1;  // the pivot's own position takes no part in the step
  int32_t gathered = 0;
  const int32_t position = run.a.position(e);
  const int32_t status = run.is_default() ? q7veabb(run.a, r, r.netop, position, 1, gathered, run.error_word())
                                          : q7veab(run.a, r, r.netop, position, 1, gathered, run.error_word());
  if (status != 0) return false;
  run.a.delay.first(e) = -1;
  --r.netop;
  r.nemid = r.netop;
  return true;
}

// Code 3: from the larger factor's last level down, and within it from the
// smaller factor's last level down.
bool eliminate_descending(OrderRun& run, const NestingTerm& t) {
  if (run.trace()) fio::write(run.channel(), "(A,3I8)", "!EQO3a", t.offset, t.l1, t.l2);
  for (int32_t big = t.larger(); big >= 1; --big) {
    for (int32_t small = t.smaller(); small >= 1; --small) {
      const int32_t e = t.equation(big, small);
      if (open(run, e) && !eliminate_at_top(run, e)) return false;
    }
  }
  if (run.trace())
    fio::write(run.channel(), "(A,3I8)", "!EQO3b", run.range.netop, run.range.nebot, run.lists().nodes_in_use());
  return true;
}

// Codes 1 and 2: the larger factor's levels in ascending order of the
// summed row lengths of their open equations, each level's equations in
// their nested order.  The sums and the level order are kept in the top
// nodes of the list space, which the steps are kept from.
bool eliminate_by_level_sums(OrderRun& run, const NestingTerm& t) {
  const int32_t levels = t.larger();
  ListSpace& s = run.lists();
  const std::span<int32_t> scratch = s.lend_top(levels);
  if (scratch.empty()) return false;
  int32_t* sums = scratch.data();
  int32_t* level_order = scratch.data() + levels;
  for (int32_t big = 1; big <= levels; ++big) {
    int64_t sum = 0;
    for (int32_t small = 1; small <= t.smaller(); ++small) {
      const int32_t e = t.equation(big, small);
      if (open(run, e)) sum += run.a.row_length(e);
    }
    sums[big - 1] = static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
  }
  sortix(levels, sums, level_order);
  bool ok = true;
  for (int32_t i = 0; i < levels && ok; ++i) {
    const int32_t big = level_order[i];
    int32_t eliminated = 0;
    for (int32_t small = 1; small <= t.smaller() && ok; ++small) {
      const int32_t e = t.equation(big, small);
      if (!open(run, e)) continue;
      ok = eliminate_at_top(run, e);
      ++eliminated;
    }
    if (run.trace()) {
      fio::write(run.channel(), "('EORnest ',10I7)", i + 1, big, sums[big - 1], eliminated, run.range.netop,
                 run.range.nebot, s.nodes_in_use() / 1000);
    }
  }
  s.give_back(levels);
  return ok;
}

// Code 4 of the variants: repeatedly the line (a column of the L1 x L2
// table when L2 >= L1, else a row) through the open equation of the
// shortest row, eliminated from its last equation backwards.
bool eliminate_by_lines(OrderRun& run, const NestingTerm& t) {
  const OrderLists& a = run.a;
  const int32_t size = t.l1 * t.l2;
  int32_t previous = a.neq;
  for (;;) {
    int32_t chosen = 0;
    for (int32_t e = t.offset + 1; e <= t.offset + size; ++e) {
      if (!open(run, e)) continue;
      if (chosen == 0 || a.row_length(e) < a.row_length(chosen)) chosen = e;
      if (a.row_length(e) <= previous) break;
    }
    if (chosen == 0) return true;
    previous = a.row_length(chosen);
    const int32_t o = chosen - (t.offset + 1);
    const bool columns = t.l2 >= t.l1;
    const int32_t last = columns ? t.offset + (t.l1 - 1) * t.l2 + 1 + o % t.l2 : t.offset + (o / t.l2) * t.l2 + t.l2;
    const int32_t stride = columns ? t.l2 : 1;
    for (int32_t i = 0; i < t.smaller(); ++i) {
      const int32_t e = last - i * stride;
      if (open(run, e) && !eliminate_at_top(run, e)) return false;
    }
  }
}

}  // namespace

NestingTerm nesting_term(const OrderRun& run) {
  const auto& w = run.args.nesting_term;
  NestingTerm t{w[1], w[2], w[3]};
  if (t.l1 < 1 || t.l2 < 1 || t.offset < 0 || static_cast<int64_t>(t.offset) + int64_t{t.l1} * t.l2 > run.a.neq)
    return {};
  return t;
}

// Step 7.  False when an elimination step failed (or the list space has no
// room for the level sums); the lists are then partly changed.
bool setnest(OrderRun& run) {
  const NestingTerm t = nesting_term(run);
  if (t.l1 < 1) return true;  // no such term in these equations
  run.range.nemid = run.range.netop;
  bool ok = true;
  if (run.digit == 3) {
    ok = eliminate_descending(run, t);
  } else if (run.digit == 1 || run.digit == 2) {
    ok = eliminate_by_level_sums(run, t);
  } else if (run.digit == 4 && !run.is_default()) {
    ok = eliminate_by_lines(run, t);
  } else if (run.digit == 5 && run.length_only()) {
    run.nestgp = true;  // the term's lines are followed in the greedy phase
  }
  run.range.nemid = run.range.netop;
  return ok;
}

}  // namespace ostrel
