// Absorption steps 1 and 2: the sparse rows are renumbered into the
// elimination order and repaired into ascending column order, and the
// pivot tolerances of all positions are set.
#include <cmath>

#include "mme/absorb_steps.h"

namespace ostrel::absorb {

namespace {

// Links node k (its column already set) into row `row` after the last
// node whose column is below k's; an element of that column already there
// takes k's value and k is freed.  Never before the head.
void link_in_order(RowStore& s, int64_t row_head, int64_t k) {
  const int32_t col = s.column(k);
  int64_t q = row_head;
  while (s.next(q) > 0 && s.column(s.next(q)) < col) q = s.next(q);
  const int32_t after = s.next(q);
  if (after > 0 && s.column(after) == col) {
    s.value(after) += s.value(k);
    s.column(k) = 0;
    return;
  }
  s.next(k) = after > 0 ? after : 0;
  s.next(q) = static_cast<int32_t>(k);
}

// Starts row c (never started) with a zero diagonal, so that every row
// named by a column ends with its diagonal.  False when no node is left.
bool start_if_needed(Run& r, int32_t c) {
  RowStore& s = r.s;
  if (c <= s.ndense || s.next(s.head(c)) != -1) return true;
  if (s.lx + 1 >= s.ltop) {
    r.ierr += 495;
    return false;
  }
  q7vlld(s, s.head(c), c, 0.0);
  return true;
}

// Value of the last node of a started row (its diagonal), 0 otherwise.
double row_diagonal(const RowStore& s, int32_t a) {
  int64_t k = s.head(a);
  if (s.next(k) == -1) return 0.0;
  while (s.next(k) > 0) k = s.next(k);
  return s.value(k);
}

// Repairs row a: elements out of order are re-linked in order, elements
// above the diagonal go to the row of their column as element (c, a).
bool repair_row(Run& r, int32_t a) {
  RowStore& s = r.s;
  const int64_t h = s.head(a);
  if (s.next(h) == -1) return true;
  int64_t prev = h;
  int64_t k = s.next(h);
  while (k > 0) {
    const int64_t following = s.next(k);
    const int32_t c = s.column(k);
    if (c > a) {
      s.next(prev) = static_cast<int32_t>(following);
      if (!start_if_needed(r, c)) return false;
      s.column(k) = a;
      link_in_order(s, s.head(c), k);
    } else if (c < s.column(prev)) {
      s.next(prev) = static_cast<int32_t>(following);
      link_in_order(s, h, k);
      if (!start_if_needed(r, c)) return false;
    } else {
      if (c < a && !start_if_needed(r, c)) return false;
      prev = k;
    }
    k = following;
  }
  return true;
}

}  // namespace

bool renumber_rows(Run& r) {
  RowStore& s = r.s;
  const EquationTable& t = r.eqt;
  // The pivot array holds the new position of each sparse equation and
  // the work vector a mark of the equations met, until step 2 replaces
  // them.
  std::span<double> position = r.a.pivots;
  std::span<double> seen = r.a.work;
  for (int32_t p = s.ndense + 1; p <= s.neq; ++p) seen[p] = 0.0;
  for (int32_t p = s.ndense + 1; p <= s.neq; ++p) {
    const int32_t o = t.order(p);
    if (o <= s.ndense || o > s.neq || seen[o] != 0.0) {
      r.ierr = 489;
      return false;
    }
    seen[o] = 1.0;
    position[o] = p;
  }
  // Head slot p receives the head of equation order(p), cycle by cycle;
  // `seen` now marks the positions done.
  for (int32_t p = s.ndense + 1; p <= s.neq; ++p) {
    if (seen[p] == 0.0) continue;
    const int64_t first = s.head(p);
    const int32_t keep_col = s.column(first);
    const int32_t keep_next = s.next(first);
    const double keep_value = s.value(first);
    int32_t q = p;
    for (;;) {
      seen[q] = 0.0;
      const int32_t from = t.order(q);
      if (from == p) {
        s.column(s.head(q)) = keep_col;
        s.next(s.head(q)) = keep_next;
        s.value(s.head(q)) = keep_value;
        break;
      }
      s.column(s.head(q)) = s.column(s.head(from));
      s.next(s.head(q)) = s.next(s.head(from));
      s.value(s.head(q)) = s.value(s.head(from));
      q = from;
    }
  }
  for (int64_t k = 1; k <= s.lx; ++k) {
    const int32_t c = s.column(k);
    if (c > s.ndense) s.column(k) = static_cast<int32_t>(position[c]);
  }
  return true;
}

bool repair_rows(Run& r) {
  RowStore& s = r.s;
  for (int32_t a = s.neq; a > s.ndense; --a) {
    if (!repair_row(r, a)) return false;
  }
  for (int32_t a = s.neq; a > s.ndense; --a) {
    r.tolerance(a) = std::fmax(std::fabs(row_diagonal(s, a)) * r.tol, r.tol);
  }
  r.dense_diagonal.assign(static_cast<size_t>(s.ndense) + 1, 0.0);
  for (int32_t a = 2; a <= s.ndense; ++a) {
    r.dense_diagonal[a] = std::fabs(s.dense(a, a));
    r.tolerance(a) = std::fmax(r.dense_diagonal[a] * r.tol, r.tol);
  }
  return true;
}

}  // namespace ostrel::absorb
