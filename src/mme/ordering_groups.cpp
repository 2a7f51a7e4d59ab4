// Groups of the default orderer: the factor groups of XFA terms with their
// delayed heads, and the delay of a row together with its group.
#include <cstdint>
#include <cstdlib>

#include "mme/ordering_run.h"
#include "shared/fio/write.h"

namespace ostrel {

namespace {

// Makes the n equations k, k + step, .., k + (n-1) step one adjacent group
// with head k.
void grpfac(const OrderLists& a, int32_t k, int32_t n, int32_t step) {
  a.isz.first(k) = k + (n - 1) * step;
  a.isz.second(k) = n - 1;
  for (int32_t u = 1; u < n; ++u) {
    const int32_t j = k + u * step;
    a.isz.first(j) = k + (u - 1) * step;
    a.isz.second(j) = -k;
  }
}

// Marks head e delayed when its row has 4 or more entries and groups its
// k factor equations; returns the members made.
int32_t delay_head(const OrderLists& a, int32_t e, int32_t k, int32_t step) {
  const int64_t last = static_cast<int64_t>(e) + static_cast<int64_t>(k - 1) * step;
  if (e <= a.ndense || last > a.neq || a.row_length(e) < 4) return 0;
  a.delay.second(e) = 1;
  if (k <= 1) return 0;
  grpfac(a, e, k, step);
  return k - 1;
}

int32_t count_delayed(const OrderLists& a) {
  int32_t n = 0;
  for (int32_t e = 1; e <= a.neq; ++e) n += a.delay.second(e) != 0;
  return n;
}

// One combination of the levels of the other structures of an XFA term:
// its k factor equations head, head + stride, .., and its equations at the
// XFA structure's first L - k levels, first, first + stride, ...
struct FactorGroup {
  int64_t head = 0;
  int32_t stride = 1;
  int64_t first = 0;
  int32_t levels = 0;
};

// Calls fn for every combination of an entry: XFA first, the equations
// form L blocks of R (v = 1..R); XFA last, R blocks of L (from the last
// block down).
template <class Fn>
void for_each_factor_group(const NestedFactorEntry& t, Fn fn) {
  const int32_t levels = t.xfa_order - t.factors;
  if (t.factors < 1 || levels < 0) return;
  for (int32_t c = 0; c < t.other; ++c) {
    if (t.first_xfa) {
      fn(FactorGroup{t.offset + static_cast<int64_t>(levels) * t.other + c + 1, t.other, t.offset + c + 1, levels});
    } else {
      const int64_t block = t.offset + static_cast<int64_t>(t.other - 1 - c) * t.xfa_order;
      fn(FactorGroup{block + levels + 1, 1, block + 1, levels});
    }
  }
}

}  // namespace

// Step 9: per combination of the other structures' levels, the k factor
// equations of an XFA structure form one group whose head is delayed.
void make_xfa_groups(OrderRun& run) {
  const OrderLists& a = run.a;
  int32_t members = 0;
  for (int32_t i = 0; i < run.nested.count; ++i) {
    const NestedFactorEntry& t = run.nested.entry[static_cast<std::size_t>(i)];
    for_each_factor_group(t, [&](const FactorGroup& g) {
      if (g.head <= a.neq) members += delay_head(a, static_cast<int32_t>(g.head), t.factors, g.stride);
    });
  }
  run.range.pending = members;
  if (run.trace() && run.nested.count > 0) fio::write(run.channel(), "(I0,A)", count_delayed(a), " delayed");
}

namespace {

bool is_open(const OrderRun& run, int32_t e) {
  const int32_t p = run.a.position(e);
  return p > run.range.nebot && p <= run.range.netop;
}

// Whether every equation of the terms of the table's 5th and later entries
// is delayed or no longer below the top of the open range.
bool late_terms_settled(const OrderRun& run) {
  const OrderLists& a = run.a;
  for (int32_t i = 4; i < run.nested.count; ++i) {
    const NestedFactorEntry& t = run.nested.entry[static_cast<std::size_t>(i)];
    const int64_t size = static_cast<int64_t>(t.xfa_order) * t.other;
    for (int64_t e = t.offset + 1; e <= t.offset + size && e <= a.neq; ++e) {
      if (a.delay.second(e) != 1 && a.position(e) < run.range.netop) return false;
    }
  }
  return true;
}

// Counts the open equations among n equations from `first` by `step`.
int32_t open_count(const OrderRun& run, int64_t first, int32_t n, int32_t step) {
  int32_t open = 0;
  for (int32_t u = 0; u < n; ++u) {
    const int64_t e = first + static_cast<int64_t>(u) * step;
    if (e >= 1 && e <= run.a.neq && is_open(run, static_cast<int32_t>(e))) ++open;
  }
  return open;
}

}  // namespace

// Pass step 1.1: a delayed XFA head is released once fewer than two of the
// equations at the structure's other levels remain open (the delay marks
// of its members go too when the XFA structure is the term's last).
void release_delayed_heads(OrderRun& run) {
  const OrderLists& a = run.a;
  if (run.nested.count > 4 && !late_terms_settled(run)) return;
  for (int32_t i = 0; i < run.nested.count; ++i) {
    const NestedFactorEntry& t = run.nested.entry[static_cast<std::size_t>(i)];
    for_each_factor_group(t, [&](const FactorGroup& g) {
      const int64_t last = g.head + static_cast<int64_t>(t.factors - 1) * g.stride;
      if (last > a.neq || a.delay.second(static_cast<int32_t>(g.head)) != 1) return;
      if (open_count(run, g.first, g.levels, g.stride) >= 2) return;
      const int32_t cleared = t.first_xfa ? 1 : t.factors;
      for (int32_t u = 0; u < cleared; ++u) a.delay.second(static_cast<int32_t>(g.head) + u) = 0;
    });
  }
  if (run.trace() && run.nested.count > 0) {
    fio::write(run.channel(), "(I0,A)", count_delayed(a), " delayed");
  }
}

// Delays the equation at position p: it and then each member of its group
// go to NEBOT.  A member standing among the parked rows changes places
// with the row at NEBOT by way of the lowest parked position, which joins
// the sorted part.
void drop(OrderRun& run, int32_t p) {
  const OrderLists& a = run.a;
  OrderRange& r = run.range;
  const int32_t e = a.at(p);
  const int32_t members = a.isz.second(e) > 0 ? a.isz.second(e) : 0;
  if (run.graph.active()) {
    run.graph.drop(a, r, p, a.group_size(e));
  } else {
    q7vedrb(a, r, p, a.group_size(e));
  }
  ++run.counters[OrderingCounters::kDroppedRows];
  int32_t m = e;
  for (int32_t u = 0; u < members; ++u) {
    m = std::abs(a.isz.first(m));
    if (m < 1 || m > a.neq) break;
    const int32_t pm = a.position(m);
    if (pm > r.nemid && r.nemid + 1 <= r.netop) {
      // m -> NEBOT, the row at NEBOT -> NEMID + 1, the row there -> pm.
      a.swap_positions(r.nemid + 1, pm);
      a.swap_positions(r.nemid + 1, r.nebot);
      ++r.nemid;
    } else {
      a.swap_positions(pm, r.nebot);
    }
    ++r.nebot;
    --a.isz.second(e);
    --r.pending;
  }
}

}  // namespace ostrel

namespace ostrel {

// Length-only orderer, in place of the XFA groups: the equations at the
// last k levels of each XFA structure are delayed, for every combination
// of the other structures' levels; no group is built.  Code 4 marks none.
void mark_xfa_levels(OrderRun& run) {
  const OrderLists& a = run.a;
  run.range.pending = 0;
  if (run.digit == 4) return;
  for (int32_t i = 0; i < run.nested.count; ++i) {
    const NestedFactorEntry& t = run.nested.entry[static_cast<std::size_t>(i)];
    for_each_factor_group(t, [&](const FactorGroup& g) {
      for (int32_t u = 0; u < t.factors; ++u) {
        const int64_t e = g.head + static_cast<int64_t>(u) * g.stride;
        if (e > a.ndense && e <= a.neq) a.delay.second(static_cast<int32_t>(e)) = 1;
      }
    });
  }
  if (run.trace() && run.nested.count > 0) fio::write(run.channel(), "(I0,A)", count_delayed(a), " delayed");
}

// Length-only orderer, at every pass start: a line's delayed equations are
// released once every other equation of the line has been placed.
void release_xfa_marks(OrderRun& run) {
  const OrderLists& a = run.a;
  for (int32_t i = 0; i < run.nested.count; ++i) {
    const NestedFactorEntry& t = run.nested.entry[static_cast<std::size_t>(i)];
    for_each_factor_group(t, [&](const FactorGroup& g) {
      const int64_t marked = t.first_xfa ? g.head : g.head + static_cast<int64_t>(t.factors - 1) * g.stride;
      if (marked > a.neq || a.delay.second(static_cast<int32_t>(marked)) != 1) return;
      for (int32_t u = 0; u < g.levels; ++u) {
        const int64_t e = g.first + static_cast<int64_t>(u) * g.stride;
        if (e >= 1 && e <= a.neq && a.position(static_cast<int32_t>(e)) <= run.range.netop) return;
      }
      for (int32_t u = 0; u < t.factors; ++u) {
        const int64_t e = g.head + static_cast<int64_t>(u) * g.stride;
        if (e <= a.neq) a.delay.second(static_cast<int32_t>(e)) = 0;
      }
    });
  }
}

}  // namespace ostrel
