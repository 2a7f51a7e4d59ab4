// Primitives of the linked row store: append, factor-row reads, the
// diagonal position, copying a row out to the factor area, compaction of
// the linked nodes, taking a factor row back, and the position-to-equation
// permutation of a solution vector.
#include "mme/row_store.h"

#include "shared/fio/write.h"
#include "shared/span1.h"

namespace ostrel {

namespace {

// Lowers LX past free nodes, but never into the heads: a head with column
// 0 is a dropped equation, not a free node.
void lower_past_free(RowStore& s) {
  const int64_t first_node = s.head_count() + 1;
  while (s.lx > first_node && s.column(s.lx) == 0) --s.lx;
}

// Successor of node x in the cyclic walk of its row: the next node, or
// after the row's last node (its diagonal, which names its own row) the
// row's head.
int64_t cyclic_next(const RowStore& s, int64_t x) {
  const int32_t nxt = s.next(x);
  return nxt > 0 ? nxt : s.head(s.column(x));
}

// One round of compaction: moves the row holding the top node t = LX
// into the free slots from `first` upwards, walking the row cyclically
// from t so that each moved node's predecessor is known.  Returns the
// slot that received t, or 0 when no slot below t is free.
int64_t compact_top_row(RowStore& s, int64_t first) {
  const int64_t t = s.lx;
  int64_t prev = t;
  int64_t cur = cyclic_next(s, t);
  for (int64_t i = first; i < t; ++i) {
    if (s.column(i) != 0) continue;
    while (cur < i) {
      prev = cur;
      cur = cyclic_next(s, cur);
    }
    s.column(i) = s.column(cur);
    s.next(i) = s.next(cur);
    s.value(i) = s.value(cur);
    s.next(prev) = static_cast<int32_t>(i);
    s.column(cur) = 0;
    if (cur == t) return i;
    prev = i;
    cur = cyclic_next(s, i);
  }
  return 0;
}

}  // namespace

void q7vlld(RowStore& s, int64_t prev, int32_t col, double v) {
  const int64_t k = ++s.lx;
  s.next(prev) = static_cast<int32_t>(k);
  s.column(k) = col;
  s.next(k) = 0;
  s.value(k) = v;
}

double q7vxij(const RowStore& s, int64_t& k, int32_t col, int32_t& ierr) {
  for (int64_t p = k; p >= 1; --p) {
    const int32_t c = s.column(p);
    if (c == col) {
      k = p - 1;
      return s.value(p);
    }
    if (c > col) return 0.0;
  }
  ierr = 2666;
  return 0.0;
}

int64_t q7vxii(const RowStore& s, int32_t a) {
  if (s.is_dense(a)) return packed_length(a);
  int64_t k = s.head(a);
  if (s.next(k) < 0) return 0;
  while (s.column(k) < a && s.next(k) > 0) k = s.next(k);
  return s.nt + k;
}

int32_t q7vllp(RowStore& s, int64_t limit, const StoreTrace& trace) {
  const int64_t heads = s.head_count();
  lower_past_free(s);
  int64_t first = heads + 1;
  int64_t slot = 0;
  int64_t moved = 0;
  for (;;) {
    const int64_t t = s.lx;
    if (t <= heads || s.column(t) == 0) break;  // only heads are left
    slot = compact_top_row(s, first);
    moved = t;
    if (slot == 0) {
      const int32_t status = t >= limit ? 1 : 0;
      if (status != 0 && trace.on) fio::write_free(trace.channel, "Q7VLLP", s.lx, limit);
      return status;
    }
    first = slot + 1;
    lower_past_free(s);
    // The top within 100 nodes of the packed part is close enough, unless
    // the caller's limit has not been reached yet.
    if (s.lx <= first + 100 && s.lx < limit) break;
  }
  if (trace.on) {
    const int32_t last_next = slot > 0 ? s.next(slot) : 0;
    fio::write_free(trace.channel, "Exit Q7VLLP", slot, moved, last_next, s.lx, limit);
  }
  return 0;
}

double q7vxil(RowStore& s, int64_t& start, int32_t a, const StoreTrace& trace, int32_t& ierr) {
  start = s.ltop;
  const int64_t h = s.head(a);
  if (s.next(h) == -1) return 0.0;
  if (s.ltop < s.lx) {
    if (trace.on) fio::write_free(trace.channel, "Q7VXILI overlap", s.lx, a, s.ltop);
    ierr = 666;
    return 0.0;
  }
  // The row has at most a elements: positions LTOP .. LTOP - a + 1 must
  // lie above every linked node.
  if (s.lx > s.ltop - a) {
    q7vllp(s, s.ltop - a + 1, trace);
    if (s.lx > s.ltop - a) {
      ierr = 667;
      return 0.0;
    }
  }
  int64_t k = h;
  double last = 0.0;
  for (;;) {
    const int32_t nxt = s.next(k);
    const int64_t p = s.ltop--;
    s.column(p) = s.column(k);
    last = s.value(p) = s.value(k);
    if (k != h) s.column(k) = 0;
    if (nxt <= 0) break;
    k = nxt;
  }
  if (s.column(s.lx) == 0) lower_past_free(s);
  return last;
}

namespace {

// Step 1 of q7vxmp: in the factor rows (LTOP + 1 .. MAXLX, scanned from
// the diagonals towards column 1) column a becomes b and columns b..a-1
// become b+1..a, each row kept in ascending column order.
void relabel_factor_rows(RowStore& s, int32_t a, int32_t b) {
  bool holding = false;
  double held = 0.0;
  for (int64_t p = s.ltop + 1; p <= s.maxlx; ++p) {
    const int32_t c = s.column(p);
    if (c == a) {
      holding = true;
      held = s.value(p);
    } else if (c >= b && c < a) {
      if (holding) {
        s.column(p - 1) = c + 1;
        s.value(p - 1) = s.value(p);
      } else {
        s.column(p) = c + 1;
      }
    } else if (holding && c < b) {
      s.column(p - 1) = b;
      s.value(p - 1) = held;
      holding = false;
    }
  }
}

// Step 4 of q7vxmp: the taken row (positions start down to LTOP + 1, now
// relabelled) becomes linked row b; its elements of columns above b
// become elements (j, b) of rows j.  The row is read from its diagonal
// end, so the new nodes (from LX + 1 up) never reach a position not yet
// read.  Every row j named by a column above b is started.
void relink_taken_row(RowStore& s, int64_t start, int32_t b) {
  int32_t chain = 0;  // first node of row b's chain built so far
  for (int64_t p = s.ltop + 1; p < start; ++p) {
    const int32_t c = s.column(p);
    const double v = s.value(p);
    const int64_t k = ++s.lx;
    s.value(k) = v;
    if (c <= b) {
      s.column(k) = c;
      s.next(k) = chain;
      chain = static_cast<int32_t>(k);
    } else {
      s.column(k) = b;
      int64_t q = s.head(c);
      while (s.next(q) > 0 && s.column(s.next(q)) < b) q = s.next(q);
      s.next(k) = s.next(q);
      s.next(q) = static_cast<int32_t>(k);
    }
  }
  const int64_t hb = s.head(b);
  s.column(hb) = s.column(start);
  s.value(hb) = s.value(start);
  s.next(hb) = chain;
}

}  // namespace

void q7vxmp(RowStore& s, int64_t start, int32_t a, int32_t b, const EquationTable& eqt, Span1<double> pivots) {
  relabel_factor_rows(s, a, b);
  for (int64_t k = 1; k <= s.lx; ++k) {
    if (s.column(k) >= b) ++s.column(k);
  }
  for (int32_t r = a; r > b; --r) {
    const int64_t to = s.head(r);
    const int64_t from = s.head(r - 1);
    s.column(to) = s.column(from);
    s.next(to) = s.next(from);
    s.value(to) = s.value(from);
  }
  relink_taken_row(s, start, b);

  const int32_t moved_order = eqt.order(a);
  const double moved_pivot = pivots[a];
  for (int32_t p = a; p > b; --p) {
    eqt.order(p) = eqt.order(p - 1);
    pivots[p] = pivots[p - 1];
  }
  eqt.order(b) = moved_order;
  pivots[b] = moved_pivot;
}

void q7vxxi(std::span<double> v, Span1<double> w, const EquationTable& eqt, int32_t n) {
  if (n < 2) return;
  for (int32_t i = 2; i <= n; ++i) w[i] = v[i];
  for (int32_t i = 2; i <= n; ++i) v[eqt.order(i)] = w[i];
}

}  // namespace ostrel
