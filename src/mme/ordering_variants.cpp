// Steps of the variant orderers: the exact fill of a candidate, the
// pruning of widely shared dense columns, and the nesting term's line
// continuation.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "mme/ordering_run.h"
#include "shared/fio/write.h"

namespace ostrel {

namespace {

// Whether equation j takes part in the count: dense, or at a position in
// NEBOT..NETOP (placed and delayed rows are left out).
bool counted(const OrderLists& a, const OrderRange& r, int32_t j) {
  if (j < 1 || j > a.neq) return false;
  const int32_t p = a.position(j);
  return p <= a.ndense || (p >= r.nebot && p <= r.netop);
}

int32_t after(const ListSpace& s, int32_t node) { return s.next(node) > 0 ? s.next(node) : 0; }

// Among the entries of k's list from `first` up to (not including) node
// `stop`, those missing from u's list.  An explicit list lacks what it does
// not hold; a complement list lacks what its markers name.  Each list is
// read only to its own end.
int64_t missing_in(const OrderLists& a, const OrderRange& r, int32_t first, int32_t stop, int32_t u) {
  const ListSpace& s = a.lists;
  const int32_t hu = a.head(u);
  const bool complement = s.value(hu) < 0;
  int64_t missing = 0;
  int32_t m = hu;
  for (int32_t n = first; n > 0 && n != stop; n = after(s, n)) {
    const int32_t x = s.value(n);
    if (!counted(a, r, x)) continue;
    const auto column = [&](int32_t node) { return complement ? -s.value(node) : s.value(node); };
    while (m > 0 && column(m) < x) m = after(s, m);
    const bool listed = m > 0 && column(m) == x;
    if (listed == complement) ++missing;
  }
  return missing;
}

}  // namespace

int32_t countrow(const OrderLists& a, const OrderRange& range, int32_t k) {
  const ListSpace& s = a.lists;
  if (!a.explicit_form(k)) return 0;
  const int32_t first = after(s, a.head(k));  // the list's first entry is not a neighbour
  int64_t count = 0;
  for (int32_t n = first; n > 0; n = after(s, n)) {
    const int32_t u = s.value(n);
    if (u <= a.ndense || u == k || !counted(a, range, u)) continue;
    count += missing_in(a, range, first, n, u);
  }
  return static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
}

// Code 5 of the length-only orderer, once after the symmetric structure:
// when some dense equation is shared by more than T rows (T: the sparse
// rows less a twentieth of the equations and the rows emptied or never
// started), the leading dense entries of the started sparse rows that at
// least T rows share leave the lists.  Row lengths stay as they are.
void prune_dense_columns(OrderRun& run) {
  const OrderLists& a = run.a;
  ListSpace& s = run.lists();
  const RowStore& store = run.args.store;
  const auto started = [&](int32_t r) {
    const int64_t h = store.head(r);
    return store.column(h) != 0 && store.next(h) != -1;
  };
  int32_t idle = 0;
  for (int32_t r = a.ndense + 1; r <= a.neq; ++r) idle += started(r) ? 0 : 1;
  const int32_t t = (a.neq - a.ndense) - a.neq / 20 - idle;
  bool shared = false;
  for (int32_t d = 1; d <= a.ndense && !shared; ++d) shared = a.row_length(d) > t;
  if (!shared) return;
  for (int32_t r = a.ndense + 1; r <= a.neq; ++r) {
    if (!started(r) || !a.explicit_form(r)) continue;
    int32_t prev = a.head(r);
    for (int32_t k = after(s, prev); k > 0;) {
      const int32_t j = s.value(k);
      if (j < 1 || j > a.ndense) break;  // the leading run of dense entries ends
      const int32_t next = s.next(k);
      if (a.row_length(j) >= t) {
        s.next(prev) = next;
        s.release(k, k);
      } else {
        prev = k;
      }
      k = next > 0 ? next : 0;
    }
  }
}

bool nesting_term_live(const OrderRun& run) {
  const NestingTerm t = nesting_term(run);
  for (int32_t p = run.range.nebot; p <= run.range.netop; ++p) {
    if (t.holds(run.a.at(p))) return true;
  }
  return false;
}

int32_t nesting_line_next(OrderRun& run, int32_t e) {
  const NestingTerm t = nesting_term(run);
  if (!t.holds(e)) return 0;
  ++run.nestgp_count;
  if (run.nestgp_count == std::min(t.l1, t.l2)) return 0;
  const int32_t line = t.line(e);
  // The sorted part, from its top down.
  for (int32_t p = std::min(run.range.nemid, run.range.netop); p >= run.range.nebot; --p) {
    const int32_t j = run.a.at(p);
    if (t.holds(j) && !run.a.is_member(j) && t.line(j) == line) return j;
  }
  return 0;
}

}  // namespace ostrel

namespace ostrel {

namespace {

// The value of the stored element (r, column) of row r; 0 when the row
// does not hold it.
double stored_value(const RowStore& store, int32_t r, int32_t column) {
  for (int64_t k = store.head(r); k > 0; k = store.next(k)) {
    if (store.column(k) == column) return store.value(k);
    if (store.next(k) <= 0) break;
  }
  return 0.0;
}

// Whether eliminating r would fill: a listed equation with a shorter row
// gives the difference of lengths; else a sparse neighbour below r that
// lacks one of r's equations up to r gives 1; else 0.
int32_t fill_test(const OrderLists& a, int32_t r) {
  const ListSpace& s = a.lists;
  const auto after = [&](int32_t node) { return s.next(node) > 0 ? s.next(node) : 0; };
  for (int32_t k = after(a.head(r)); k > 0; k = after(k)) {
    const int32_t u = s.value(k);
    if (u >= 1 && u <= a.neq && a.row_length(u) < a.row_length(r)) return a.row_length(r) - a.row_length(u);
  }
  for (int32_t k = after(a.head(r)); k > 0; k = after(k)) {
    const int32_t u = s.value(k);
    if (u <= a.ndense || u >= r || u > a.neq || !a.explicit_form(u)) continue;
    int32_t m = a.head(u);
    for (int32_t x = a.head(r); x > 0 && s.value(x) <= r; x = after(x)) {
      while (m > 0 && s.value(m) < s.value(x)) m = after(m);
      if (m == 0 || s.value(m) != s.value(x)) return 1;
    }
  }
  return 0;
}

}  // namespace

void classify_zero_rows(OrderRun& run) {
  const OrderLists& a = run.a;
  const RowStore& store = run.args.store;
  const ListSpace& s = run.lists();
  for (int32_t e = 1; e <= a.ndense; ++e) a.delay.first(e) = a.delay.second(e) = 0;
  for (int32_t r = a.ndense + 1; r <= a.neq; ++r) {
    int32_t& length = a.delay.first(r);
    int32_t& mark = a.delay.second(r);
    const int32_t zeros = length;
    mark = 0;
    length = 0;
    if (store.next(store.head(r)) == -1) {
      length = -1;  // never started
      continue;
    }
    if (zeros < 1 || a.row_length(r) < 4) continue;
    const int32_t d = fill_test(a, r);
    if (d == 0) continue;
    fio::write_free(run.channel(), "Filins", r, a.row_length(r), d);
    const double v = stored_value(store, r, r);
    const int32_t first = s.next(a.head(r)) > 0 ? s.value(s.next(a.head(r))) : 0;
    if (v < 0.0) continue;
    length = a.row_length(r);
    mark = v == 0.0 && first != r ? 1 : 3;
    if (mark == 1) run.ddelay = true;
  }
}

void release_zero_rows(OrderRun& run) {
  const OrderLists& a = run.a;
  const RowStore& store = run.args.store;
  const OrderRange& range = run.range;
  bool all_released = true;
  for (int32_t p = range.nebot; p <= range.netop; ++p) {
    const int32_t e = a.at(p);
    if (a.delay.second(e) != 1 || a.row_length(e) == a.delay.first(e)) {
      if (a.delay.second(e) == 1) all_released = false;
      continue;
    }
    // The stored row (its lower triangle) in ascending columns up to e.
    bool release = true;
    for (int64_t k = store.head(e); k > 0; k = store.next(k)) {
      const int32_t j = store.column(k);
      if (j > a.ndense && j < e) {
        release = a.position(j) > range.netop;
        if (release) break;
      }
      if (j >= e || store.next(k) <= 0) break;
    }
    if (release) {
      a.delay.first(e) = 0;
      a.delay.second(e) = 0;
    } else {
      all_released = false;
    }
  }
  if (all_released) run.ddelay = false;
}

}  // namespace ostrel
