// The passes of the greedy phase: node-space test, release of delayed
// heads, the counting sort of the live candidates by key, full and short
// rows, the selection bounds and the dense stop.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "mme/pivot_select.h"
#include "shared/fio/write.h"
#include "shared/interrupt.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

// The row's length counted from its list: the head and every further
// entry that is dense or live (for a complement row: the top M).
int32_t recount(OrderRun& run, int32_t e, int32_t m) {
  const OrderLists& a = run.a;
  const ListSpace& s = run.lists();
  const int32_t old = a.row_length(e);
  if (run.graph.active()) {
    const int32_t count = run.graph.recount(a, run.range, e, m);
    if (run.to_log()) fio::write(run.channel(), "(A,I8,A,3I8)", "Length of row", e, " adjusted:", old, count, m);
    return count;
  }
  if (a.complement_form(e)) {
    if (run.to_log() && old > m + 10)
      fio::write(run.channel(), "(A,I8,A,2I8)", "Length of row", e, " adjusted:", old, m);
    return m;
  }
  int64_t count = 1;
  for (int32_t k = s.next(a.head(e)); k > 0; k = s.next(k)) {
    const int32_t j = s.value(k);
    if (j < 1 || j > a.neq) continue;
    const int32_t p = a.position(j);
    if (p <= a.ndense || (p >= run.range.nebot && p <= m)) ++count;
  }
  if (run.to_log()) fio::write(run.channel(), "(A,I8,A,3I8)", "Length of row", e, " adjusted:", old, count, m);
  return static_cast<int32_t>(std::min<int64_t>(count, m));
}

// The sort key of a live row (M = the top of the open range).  A group
// head counts its length less its members: the default orderer for every
// head, the variants only for adjacent groups; the length-only orderer
// looks at the group before the delay mark.
int32_t key_of(const OrderRun& run, int32_t e, int32_t m) {
  const OrderLists& a = run.a;
  const int32_t g = a.isz.second(e);
  if (run.length_only() && g > 0) return a.isz.first(e) >= 1 ? std::max(a.row_length(e) - g, 1) : a.row_length(e);
  if (a.delay.second(e) > 0) return m - a.delay.second(e);
  if (g > 0 && run.exact_fill()) return a.isz.first(e) > 0 ? std::max(a.row_length(e) - g, 2) : a.row_length(e);
  if (g > 0) return std::max(a.row_length(e) - g, 2);
  if (g < 0) return m - 1;
  return a.row_length(e);
}

struct KeyCounts {
  int32_t smallest = 0;  // smallest key of rows not yet eliminated, at most NEMID
  int32_t full = 0;      // rows whose key is M
  bool in_range = true;  // every key lies in 1..M
};

// Step 1.3: lengths out of range recounted, keys counted in iw word 2.
KeyCounts count_keys(OrderRun& run, int32_t m) {
  const OrderLists& a = run.a;
  const OrderRange& r = run.range;
  KeyCounts c;
  c.smallest = r.nemid;
  for (int32_t k = 1; k <= m; ++k) a.iw.second(k) = 0;
  for (int32_t p = r.nebot; p <= r.nemid; ++p) {
    const int32_t e = a.at(p);
    // An estimated length that reaches the top is counted exactly before
    // the row can be taken for full.
    if (run.graph.active() && a.row_length(e) >= m) a.row_length(e) = run.graph.exact_length(a, e);
    if (a.row_length(e) < 2 || a.row_length(e) > m) a.row_length(e) = recount(run, e, m);
    const int32_t g = a.isz.second(e);
    if (run.is_default() && g > 0 && a.isz.first(e) > 0 && a.row_length(e) < 2 * g) run.group_flag = true;
    const int32_t key = key_of(run, e, m);
    if (key < 1 || key > m) {
      c.in_range = false;
      continue;
    }
    ++a.iw.second(key);
    if (key == m) ++c.full;
    if (a.delay.first(e) == 0) c.smallest = std::min(c.smallest, key);
  }
  return c;
}

void write_bucket_counts(OrderRun& run, int32_t m) {
  std::vector<int32_t> line;
  int32_t first = 0;
  const auto flush = [&] {
    if (!line.empty()) fio::write(run.channel(), "(A,I6,A,20I6)", " Counts:", first, ":", line);
    line.clear();
  };
  for (int32_t k = 1; k <= m; ++k) {
    const int32_t n = run.a.iw.second(k);
    if (n == 0) continue;
    if (line.empty()) first = k;
    line.push_back(n);
    if (line.size() == 20) flush();
  }
  flush();
}

// Step 1.5: counting sort in place, key 1 at NEMID.  The target position
// of each row is held in its order word 1 until the rows are moved.
bool sort_by_key(OrderRun& run, int32_t m) {
  const OrderLists& a = run.a;
  const OrderRange& r = run.range;
  int32_t top = r.nemid;
  for (int32_t k = 1; k <= m; ++k) {
    const int32_t n = a.iw.second(k);
    a.iw.second(k) = top;
    top -= n;
  }
  if (top != r.nebot - 1) {
    if (run.trace()) fio::write(run.channel(), "(A,3I10)", "Q7VEOR ERROR AT 77 ,KK,NEBOT,NETOP", top, r.nebot, r.netop);
    run.lists().nodes_in_use() = run.lists().capacity() + 1;
    run.fail(0);
    return false;
  }
  for (int32_t p = r.nebot; p <= r.nemid; ++p) {
    const int32_t e = a.at(p);
    a.order.first(e) = a.iw.second(key_of(run, e, m))--;
  }
  for (int32_t p = r.nebot; p <= r.nemid; ++p) {
    for (int32_t e = a.at(p); a.order.first(e) != p; e = a.at(p)) {
      const int32_t t = a.order.first(e);
      a.order.second(p) = a.at(t);
      a.order.second(t) = e;
    }
  }
  return true;
}

// Step 1.7: rows that couple to nothing are placed at once (the
// length-only orderer: rows that couple to nothing at all).
void place_short_rows(OrderRun& run) {
  const OrderLists& a = run.a;
  OrderRange& r = run.range;
  const int32_t longest = run.length_only() ? 1 : 2;
  while (r.nemid > r.nebot) {
    const int32_t e = a.at(r.nemid);
    if (a.row_length(e) > longest || a.isz.second(e) != 0) break;
    if (run.graph.active()) run.graph.retire(a, e);
    a.swap_positions(r.nemid, r.netop);
    --r.netop;
    --r.nemid;
  }
}

// The variants' bounds: B from the row at NEMID, Q from the previous Q
// plus 5 and the row at the window's floor (a window of a twentieth of the
// live rows for the length-only orderer, a tenth otherwise).
void set_variant_bounds(OrderRun& run, int32_t smallest_key) {
  const OrderLists& a = run.a;
  const OrderRange& r = run.range;
  const int32_t live = r.nemid - r.nebot + 1;
  const int32_t share = run.length_only() ? live / 20 : live / 10;
  const int32_t w = std::min(std::max(share, 200), live / 2);
  run.length_bound = a.row_length(a.at(r.nemid)) + 1;
  const float root = std::sqrt(0.9f * static_cast<float>(smallest_key));
  const int32_t from_key = smallest_key + 1 + static_cast<int32_t>(nint(root));
  run.row_bound = std::max({run.row_bound + 5, a.row_length(a.at(r.nemid - w)), from_key});
}

// Step 1.9: the bounds from the window at the top of the sorted part.
void set_bounds(OrderRun& run, int32_t smallest_key) {
  if (!run.is_default()) return set_variant_bounds(run, smallest_key);
  const OrderLists& a = run.a;
  const OrderRange& r = run.range;
  const int32_t live = r.nemid - r.nebot + 1;
  const int32_t w = std::min(std::max(live / 10, 200), live / 2);
  const int32_t floor = r.nemid - w;
  const int32_t middle = std::max((r.nemid + floor) / 2, r.nemid - 25);
  const int32_t middle_length = a.row_length(a.at(middle));
  run.length_bound = middle_length + 1;
  const float root = std::sqrt(0.9f * static_cast<float>(smallest_key));
  const int32_t from_key = smallest_key + 1 + static_cast<int32_t>(nint(root));
  run.row_bound = std::max({middle_length + 3, run.row_bound + 1, a.row_length(a.at(floor)), from_key});
}

// Step 1.11: the rest is nearly dense.  kNewPass when delay marks were
// cleared, kFinished when the rest keeps its order, else kContinue.
PhaseEnd dense_stop(OrderRun& run) {
  const OrderRange& r = run.range;
  const int32_t b = run.length_bound;
  if (run.length_only()) return b <= r.nemid / 3 ? PhaseEnd::kContinue : PhaseEnd::kFinished;
  if (!(static_cast<float>(b) > static_cast<float>(r.nemid) / 3.5f || b > 1000)) return PhaseEnd::kContinue;
  bool cleared = false;
  for (int32_t p = r.nebot; p <= r.nemid; ++p) {
    int32_t& mark = run.a.delay.second(run.a.at(p));
    if (mark != 0) cleared = true;
    mark = 0;
  }
  if (cleared) return PhaseEnd::kNewPass;
  if (run.exact_fill()) return b <= r.nemid / 3 ? PhaseEnd::kContinue : PhaseEnd::kFinished;
  if (!run.group_flag && b > r.netop / 3) return PhaseEnd::kFinished;
  return PhaseEnd::kContinue;
}

}  // namespace

PhaseEnd start_pass(OrderRun& run, bool release_heads) {
  const OrderLists& a = run.a;
  OrderRange& r = run.range;
  ListSpace& s = run.lists();
  if (static_cast<int64_t>(s.capacity()) - s.nodes_in_use() < r.netop) return PhaseEnd::kFinished;
  if (run.length_only()) {
    if (run.nestgp && !nesting_term_live(run)) run.nestgp = false;
    if (run.ddelay) release_zero_rows(run);
    release_xfa_marks(run);
  } else if (release_heads) {
    release_delayed_heads(run);
  }
  if (run.grouping_due && !run.nestgp) {
    group_equal_rows(run);
    run.grouping_due = false;
  }
  ++run.counters[OrderingCounters::kPasses];
  const int32_t m = r.netop;
  const KeyCounts counts = count_keys(run, m);
  if (!counts.in_range) {
    s.nodes_in_use() = s.capacity() + 1;
    run.fail(0);
    return PhaseEnd::kFailed;
  }
  if (counts.full == r.nemid - r.nebot + 1) return PhaseEnd::kFinished;
  if (run.to_log()) write_bucket_counts(run, m);
  if (!sort_by_key(run, m)) return PhaseEnd::kFailed;
  for (int32_t i = 0; i < counts.full; ++i) drop(run, r.nebot);
  place_short_rows(run);
  if (run.exact_fill() ? (r.nemid == r.netop && r.netop < run.final_threshold) || r.nemid < r.nebot
                       : r.netop < r.nebot + 10)
    return PhaseEnd::kFinished;
  set_bounds(run, counts.smallest);
  for (int32_t p = r.nebot; p <= r.netop; ++p) {
    const int32_t e = a.at(p);
    a.fill_count(e) = 0;
    a.order.first(e) = p;
  }
  const PhaseEnd end = dense_stop(run);
  // Before the first sweep the elimination moves to the quotient graph;
  // where the list space cannot hold the graph it stays on the lists.
  if (end == PhaseEnd::kContinue && run.is_default() && !run.graph.active() && !run.graph.tried()) {
    run.graph.build(a, r, run.args.list_space.words());
  }
  return end;
}

// Step 4: the order reached, listed on the log channel for small models.
void list_final_order(OrderRun& run) {
  const OrderLists& a = run.a;
  if (!run.to_log() || a.neq >= 241 || run.length_only()) return;
  std::vector<int32_t> words;
  for (int32_t p = a.ndense + 1; p <= a.neq; ++p) {
    words.push_back(a.row_length(a.at(p)));
    words.push_back(a.at(p));
  }
  if (!words.empty()) fio::write(run.channel(), "(16I5)", words);
}

// Passes until the open range is used up.  A guard ends the phase when
// passes stop making any progress; the rows left keep their positions.
bool choose_pivots(OrderRun& run) {
  constexpr int kStallLimit = 50;
  OrderRange& r = run.range;
  run.scan_bound = 1;
  run.row_bound = run.grouping_due ? 0 : 1;
  bool release = true;
  int stalled = 0;
  for (;;) {
    check_interrupt();
    const OrderRange before = r;
    PhaseEnd end = start_pass(run, release);
    // A pass repeated from the dense stop does not release delayed heads.
    release = end != PhaseEnd::kNewPass;
    if (end == PhaseEnd::kContinue) end = run_sweeps(run);
    if (end == PhaseEnd::kFailed) return false;
    if (end == PhaseEnd::kFinished) break;
    const bool moved = r.netop != before.netop || r.nebot != before.nebot || r.nemid != before.nemid;
    stalled = moved ? 0 : stalled + 1;
    if (stalled >= kStallLimit) break;
  }
  if (run.graph.active() && !run.graph.finish(run.a, r)) {
    run.fail(0);
    return false;
  }
  list_final_order(run);
  return true;
}

}  // namespace ostrel
