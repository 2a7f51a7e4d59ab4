// The selection sweeps of the greedy phase and the choice of each pivot.
#include "mme/pivot_select.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "shared/fio/write.h"
#include "shared/interrupt.h"

namespace ostrel {

int32_t fill_count(const OrderRun& run, int32_t e) {
  const OrderLists& a = run.a;
  if (run.graph.active()) return run.graph.fill_count(a, e);
  const ListSpace& s = run.lists();
  if (a.complement_form(e)) return 0;
  int64_t sparse = 0;
  for (int32_t k = a.head(e); k > 0; k = s.next(k)) sparse += s.value(k) > a.ndense;
  const int64_t count = sparse * a.row_length(e);
  return static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
}

namespace {

bool in_sorted_part(const OrderRun& run, int32_t e) {
  const int32_t p = run.a.position(e);
  return p >= run.range.nebot && p <= run.range.nemid;
}

// The fill count kept in iw word 2, computed when not known.
int32_t cached_count(const OrderRun& run, int32_t e) {
  int32_t& c = run.a.fill_count(e);
  if (c == 0) c = fill_count(run, e);
  return c;
}

// A group member met by a walk is scored len^2 and never taken.
void score_member(const OrderLists& a, int32_t e) {
  const int64_t l = a.row_length(e);
  a.fill_count(e) = static_cast<int32_t>(std::min<int64_t>(l * l, std::numeric_limits<int32_t>::max()));
}

// The first best row of a selection: the row at NEMID, or the scan row
// when that is a group member.
int32_t first_best(const OrderRun& run, int32_t scan_row) {
  const int32_t e = run.a.at(run.range.nemid);
  return run.a.is_member(e) ? scan_row : e;
}

// The fill-count selection: the rows at the top of the sorted part, down to
// the walk mark X, by their cached counts (phase 1), then a walk of fresh
// counts below X (phase 2).  Its choice does not depend on the scan row,
// which only stands in when the row at NEMID is a group member.
class FillSelection {
 public:
  FillSelection(OrderRun& run, int32_t scan_row) : run_(run), a_(run.a), best_(first_best(run, scan_row)) {}

  int32_t choose() {
    const OrderRange& r = run_.range;
    if (run_.walk_mark >= r.nemid) {
      best_count_ = fresh(best_);
      if (best_count_ <= run_.scan_bound) return taken(best_, best_count_);
      return walk(r.nemid, 10, false);
    }
    best_count_ = cached_count(run_, best_);
    if (best_count_ <= run_.scan_bound) return taken(best_, best_count_);
    for (int32_t p = r.nemid - 1; p > run_.walk_mark && p >= r.nebot; --p) {
      const int32_t row = a_.at(p);
      if (a_.is_member(row)) continue;
      const int32_t c = cached_count(run_, row);
      if (a_.row_length(row) < a_.row_length(best_)) return taken(row, c);
      if (c < best_count_) {
        best_ = row;
        best_count_ = c;
        ties_ = (ties_ + 1) / 2;
      } else if (c == best_count_ && ++ties_ >= 10) {
        return taken(best_, best_count_);
      }
      if (c <= run_.scan_bound) return taken(row, c);
    }
    return walk(run_.walk_mark, (run_.walk_mark - r.nebot) / 20, true);
  }

 private:
  int32_t fresh(int32_t e) {
    a_.fill_count(e) = fill_count(run_, e);
    return a_.fill_count(e);
  }

  // Phase 2 from position p: fresh counts, the walk mark following.
  int32_t walk(int32_t p, int32_t patience, bool examine_first) {
    const OrderRange& r = run_.range;
    for (bool examine = examine_first;; examine = true) {
      if (examine) {
        if (p < r.nebot) break;
        run_.walk_mark = p;
        const int32_t row = a_.at(p);
        if (a_.is_member(row)) {
          score_member(a_, row);
        } else {
          const int32_t c = fresh(row);
          if (c == 0 || c <= run_.scan_bound) return taken(row, c);
          if (c < best_count_) {
            best_ = row;
            best_count_ = c;
            ties_ = (ties_ + 1) / 2;
          } else if (c == best_count_) {
            if (a_.row_length(row) < a_.row_length(best_)) best_ = row;
            if (++ties_ > 10) break;
          }
        }
      }
      --patience;
      if (patience <= 1 || p - 1 <= r.nemid / 5 + r.nebot) break;
      --p;
    }
    return taken(best_, best_count_);
  }

  int32_t taken(int32_t row, int32_t count) {
    if (count > 0) run_.scan_bound = count;
    return row;
  }

  OrderRun& run_;
  const OrderLists& a_;
  int32_t best_ = 0;
  int32_t best_count_ = 0;
  int32_t ties_ = 1;
};

// The next-best search of the exact-fill orderer: candidates scored by
// their exact fill (countrow), cached in iw word 2.  Above the scan start
// the cached scores are used, from the top of the sorted part down; below
// it a bounded walk scores afresh, the scan start following it.  A score
// at or below the scan bound S is taken at once; S becomes the score of
// each pivot taken.  Group members are given len^2 and never taken.
class NextBest {
 public:
  NextBest(OrderRun& run, int32_t scan_row) : run_(run), a_(run.a), best_(first_best(run, scan_row)) {}

  int32_t choose() {
    const OrderRange& r = run_.range;
    const int32_t k = run_.scan_start;
    if (k < r.nemid) {
      if (a_.fill_count(best_) == 0) fresh(best_);
      int32_t cur = best_;
      for (int32_t pos = r.nemid;;) {
        if (a_.fill_count(cur) <= run_.scan_bound) return taken(cur);
        if (--pos <= k) return lower_scan(k, (k - r.nebot) / 20, true);
        cur = a_.at(pos);
        if (a_.is_member(cur)) {
          cur = best_;
          continue;
        }
        if (a_.fill_count(cur) == 0) fresh(cur);
        if (a_.fill_count(cur) < a_.fill_count(best_)) {
          best_ = cur;
          patience_ = (patience_ + 1) / 2;
        } else if (a_.fill_count(cur) == a_.fill_count(best_) && cur != best_) {
          if (a_.row_length(cur) < a_.row_length(best_)) best_ = cur;
          if (++patience_ >= 10) return taken(best_);
        }
      }
    }
    fresh(best_);
    if (a_.fill_count(best_) <= run_.scan_bound) return taken(best_);
    return lower_scan(r.nemid, 10, false);
  }

 private:
  void fresh(int32_t e) { a_.fill_count(e) = countrow(a_, run_.range, e); }

  // The walk below position q with `counter` steps; `examine_first` also
  // scores the row at q itself.
  int32_t lower_scan(int32_t q, int32_t counter, bool examine_first) {
    const OrderRange& r = run_.range;
    for (bool examine = examine_first;; examine = true) {
      if (examine) {
        if (q < r.nebot) return taken(best_);
        const int32_t e = a_.at(q);
        if (a_.is_member(e)) {
          score_member(a_, e);
        } else {
          fresh(e);
          const int32_t c = a_.fill_count(e);
          if (c == 0) {
            if (best_ != e && a_.fill_count(best_) < run_.scan_bound) run_.scan_bound = a_.fill_count(best_);
            return e;
          }
          if (c <= run_.scan_bound) return taken(e);
          if (e != best_) {
            if (c < a_.fill_count(best_)) {
              best_ = e;
              patience_ = (patience_ + 1) / 2;
            } else if (c == a_.fill_count(best_)) {
              if (a_.row_length(e) < a_.row_length(best_)) best_ = e;
              if (++patience_ > 10) return taken(best_);
            }
          }
        }
      }
      --counter;
      --q;
      run_.scan_start = q;
      if (counter <= 1 || q <= r.nebot + r.nemid / 5) return taken(best_);
    }
  }

  int32_t taken(int32_t e) {
    if (a_.fill_count(e) > 0) run_.scan_bound = a_.fill_count(e);
    return e;
  }

  OrderRun& run_;
  const OrderLists& a_;
  int32_t best_ = 0;
  int32_t patience_ = 1;
};

// Whether row d, five places below the scan row e, is the better pivot.
bool lower_row_better(const OrderLists& a, int32_t d, int32_t e) {
  const int32_t ld = a.row_length(d);
  const int32_t le = a.row_length(e);
  const int32_t gd = a.isz.second(d);
  const int32_t ge = a.isz.second(e);
  if (ge == 0 && gd == 0) return ld < le || (ld == le && d < e);
  if (ge == 0) return a.isz.first(d) > 0 ? ld - gd < le : ld < le;
  if (gd == 0) return a.isz.first(e) > 0 ? ld < le - ge : ld < le;
  if (a.isz.first(e) > 0) return ld - gd < le - ge;
  return ld < le || (ld == le && gd > ge);
}

// The better of the scan row e and the row five places down.
int32_t compared_pivot(OrderRun& run, int32_t e, int32_t q) {
  const OrderLists& a = run.a;
  ++run.counters[OrderingCounters::kComparedPivots];
  const int32_t dp = std::max(q - 5, run.range.nebot);
  if (dp == q) return e;
  const int32_t d = a.at(dp);
  return !a.is_member(d) && lower_row_better(a, d, e) ? d : e;
}

// Step 2.5: the pivot for a scan row e within the length bound.  The
// exact-fill orderer takes a row shorter than the bound at once and
// scores by exact fill where the default estimates; the length-only
// orderer always compares with the row five places down.
int32_t choose_within_bound(OrderRun& run, int32_t e, int32_t q) {
  const OrderLists& a = run.a;
  const bool at_once = run.exact_fill() ? a.row_length(e) < run.length_bound : a.row_length(e) < 4;
  if (run.digit == 2 || (!run.length_only() && at_once)) {
    ++run.counters[OrderingCounters::kShortPivots];
    return e;
  }
  if (run.length_only()) return compared_pivot(run, e, q);
  const int32_t t = std::min({a.ndense + 10, 40, run.row_bound});
  if (a.row_length(e) > t) return compared_pivot(run, e, q);
  ++run.counters[OrderingCounters::kFillPivots];
  if (run.exact_fill()) return NextBest(run, e).choose();
  return FillSelection(run, e).choose();
}

// Counters of one sweep.
struct SweepCounts {
  int64_t long_rows = 0;  // K
  int64_t length_sum = 0;
  int32_t patience = 12;
  int32_t smallest_long = 0;
};

enum class ScanEnd { kEndOfSweep, kRestart, kNewPass, kFinished, kFailed };

// Whether row e's length reaches the top of the open range (it is then
// dropped); an estimate that does is replaced by the exact length first.
bool reaches_top(OrderRun& run, int32_t e) {
  int32_t& length = run.a.row_length(e);
  if (length >= run.range.netop && run.graph.active()) length = run.graph.exact_length(run.a, e);
  return length >= run.range.netop;
}

// The hint of the last elimination step, when it may be the pivot.
int32_t usable_hint(OrderRun& run) {
  const OrderLists& a = run.a;
  if (!run.is_default()) return 0;  // the variants' elimination step leaves no hint
  const int32_t h = a.iw.second(1);
  if (h <= a.ndense || h > a.neq) return 0;
  const int32_t length = a.row_length(h) - (a.isz.first(h) > 0 ? a.isz.second(h) : 0);
  if (!run.group_flag && in_sorted_part(run, h) && !a.is_member(h) && length <= run.length_bound) return h;
  a.iw.second(1) = 1;
  return 0;
}

// Step 2: scans the sorted part from position q down.  `restart_at`
// receives the start of the next sweep after a drop.
ScanEnd scan(OrderRun& run, int32_t q, SweepCounts& c, int32_t& restart_at) {
  const OrderLists& a = run.a;
  OrderRange& r = run.range;
  for (;;) {
    check_interrupt();
    q = std::min(q, r.nemid);
    if (q < r.nebot) {
      if (!run.group_flag) return ScanEnd::kEndOfSweep;
      run.group_flag = false;
      q = r.nemid;
      continue;
    }
    const int32_t e = a.at(q);
    if (a.is_member(e)) {
      if (run.to_log())
        fio::write(run.channel(), "(A,5I10)", "EQN ORDER", q, e, a.isz.first(e), a.isz.second(e), a.row_length(e));
      --q;
      continue;
    }
    int32_t pivot = usable_hint(run);
    if (pivot != 0) {
      ++run.counters[OrderingCounters::kHintPivots];
    } else if (run.group_flag) {
      if (a.isz.first(e) < 0 || 2 * a.isz.second(e) < a.row_length(e)) {
        --q;
        continue;
      }
      ++run.counters[OrderingCounters::kGroupPivots];
      pivot = e;
    } else if (reaches_top(run, e)) {
      drop(run, q);
      restart_at = std::min(q, r.nemid);
      return ScanEnd::kRestart;
    } else if (a.row_length(e) > run.length_bound || (run.length_only() && a.delay.first(e) >= run.length_bound / 2)) {
      ++c.long_rows;
      c.length_sum += a.row_length(e);
      c.smallest_long = std::min(c.smallest_long, a.row_length(e));
      if (c.long_rows > c.patience) return ScanEnd::kEndOfSweep;
      if (c.long_rows >= 100 && run.length_bound < run.row_bound) return ScanEnd::kEndOfSweep;
      if (c.long_rows > 150) return ScanEnd::kNewPass;
      --q;
      continue;
    } else {
      c.patience = static_cast<int32_t>(std::min<int64_t>(c.long_rows + 12, std::numeric_limits<int32_t>::max()));
      c.smallest_long = run.row_bound + 1;
      pivot = choose_within_bound(run, e, q);
    }
    const PhaseEnd end = eliminate_pivot(run, pivot);
    if (end == PhaseEnd::kFailed) return ScanEnd::kFailed;
    if (end == PhaseEnd::kFinished) return ScanEnd::kFinished;
    run.sweep_top = std::min(q, r.nemid);
    --q;
  }
}

void write_counters(OrderRun& run) {
  if (!run.to_log()) return;
  const auto& w = run.counters.word;
  fio::write(run.channel(), "('CNTS',6I7,4I9)", w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10]);
}

}  // namespace

PhaseEnd run_sweeps(OrderRun& run) {
  const OrderLists& a = run.a;
  OrderRange& r = run.range;
  int32_t start = r.nemid;
  for (;;) {
    check_interrupt();
    ++run.counters[OrderingCounters::kSweeps];
    while (r.nebot <= r.nemid && reaches_top(run, a.at(r.nebot))) {
      drop(run, r.nebot);
      if (r.nebot >= r.netop) return PhaseEnd::kFinished;
    }
    run.walk_mark = start;
    run.scan_start = start;
    run.nestgp_count = 0;
    r.nemid = std::min(r.nemid, r.netop);
    a.iw.second(1) = 1;
    SweepCounts c;
    if (run.group_flag) c.long_rows = r.netop;
    c.smallest_long = run.row_bound + 1;
    run.sweep_top = start;
    int32_t restart_at = 0;
    const ScanEnd end = scan(run, start, c, restart_at);
    write_counters(run);
    if (end == ScanEnd::kFailed) return PhaseEnd::kFailed;
    if (end == ScanEnd::kFinished) return PhaseEnd::kFinished;
    if (end == ScanEnd::kNewPass) return PhaseEnd::kNewPass;
    if (end == ScanEnd::kRestart) {
      start = restart_at;
      continue;
    }
    // Step 3: the end of a sweep.
    if (run.digit == 2 && run.sweep_top == r.nemid) {
      run.digit = 1;  // the rest of the run follows the rules of code 1
      if (run.trace()) fio::write(run.channel(), "(A)", "EOR SKIP ");
      start = r.nemid;
      continue;
    }
    const int64_t average = c.long_rows > 1 ? c.length_sum / c.long_rows : c.length_sum;
    if (run.length_only()) {
      if (run.row_bound <= run.length_bound || c.long_rows < 11)
        return r.netop <= r.nebot + 10 ? PhaseEnd::kFinished : PhaseEnd::kNewPass;
      run.length_bound = static_cast<int32_t>(std::max<int64_t>({average, run.length_bound + 2, c.smallest_long}));
      start = r.nemid;
      continue;
    }
    if (run.row_bound < c.smallest_long) return PhaseEnd::kNewPass;
    if (run.length_bound < run.row_bound && c.long_rows > 10) {
      const int64_t b = std::max<int64_t>(2 * average - c.smallest_long, run.length_bound + 2 + run.length_bound / 20);
      run.length_bound = static_cast<int32_t>(std::max<int64_t>(b, c.smallest_long));
      start = r.nemid;
      continue;
    }
    return r.nemid > r.nebot + 10 ? PhaseEnd::kNewPass : PhaseEnd::kFinished;
  }
}

}  // namespace ostrel
