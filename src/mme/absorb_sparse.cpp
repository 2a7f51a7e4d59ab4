// Absorption of one sparse position: the row is copied out to the factor
// area, its pivot tested, an equation with a zero pivot postponed, and a
// good pivot's row eliminated from the rows of its columns.
#include <cmath>

#include "mme/absorb_steps.h"
#include "shared/messages.h"

namespace ostrel::absorb {

namespace {

// The diagonal of linked row k: the value of its last node (0.0 when the
// row was never started).
double linked_diagonal(const RowStore& s, int32_t k) {
  const int64_t p = q7vxii(s, k);
  return p == 0 ? 0.0 : s.val[p];
}

// Fallback target of a postponement: the first linked row k whose
// diagonal exceeds 100 tol, trying k0, k0 - 1, .., NDENSE + 1 and then
// k0 + 1, .., eqn - 1 with k0 = (NDENSE + 2 eqn) / 3.  0 when none.
int32_t fallback_target(const Run& r, int32_t eqn) {
  const RowStore& s = r.s;
  const double big = 100.0 * r.tol;
  const int32_t k0 = (s.ndense + 2 * eqn) / 3;
  for (int32_t k = k0; k > s.ndense; --k) {
    if (std::fabs(linked_diagonal(s, k)) > big) return k;
  }
  for (int32_t k = k0 + 1; k < eqn; ++k) {
    if (std::fabs(linked_diagonal(s, k)) > big) return k;
  }
  return 0;
}

// The position a zero pivot at eqn is postponed to, 0 for singular.  The
// factor row (start down to LTOP + 1) is scanned from the diagonal
// towards column 1 for elements above 100 tol: a dense column makes the
// equation singular, a linked row with a diagonal of at least tol takes
// it.  Some large element but no such row: the fallback rows.
int32_t postponement_target(Run& r, int32_t eqn, int64_t start) {
  RowStore& s = r.s;
  const double big = 100.0 * r.tol;
  bool large = false;
  for (int64_t p = s.ltop + 1; p <= start; ++p) {
    if (!(std::fabs(s.value(p)) > big)) continue;
    large = true;
    const int32_t j = s.column(p);
    if (s.is_dense(j)) return 0;
    if (j < eqn && std::fabs(linked_diagonal(s, j)) >= r.tol) return j;
  }
  if (!large) return 0;
  const int32_t k = fallback_target(r, eqn);
  if (k == 0) q7verror(" Lagrangian/Group equation error absorbing SSP", 2);
  return k;
}

// Subtracts f x (elements start .. p of the pivot row) from linked row j,
// walking it once; the rest of the update is dropped if the walk passes
// the row's end.
void update_linked_row(RowStore& s, int64_t start, int64_t p, int32_t j, double f) {
  int64_t k = s.head(j);
  for (int64_t q = start; q >= p; --q) {
    if (q7vlli(s, k, s.column(q), -f * s.value(q)) != 0) return;
  }
}

// Eliminates the good pivot d of the factor row start .. LTOP + 1.
bool eliminate_row(Run& r, int32_t eqn, int64_t start, double d) {
  RowStore& s = r.s;
  const bool room = for_each_multiplier(s, start, d, [&](int64_t p, int32_t j, double f) {
    if (s.is_dense(j)) {
      update_dense_row(s, start, p, j, f);
      return true;
    }
    if (j <= r.tail.last) {
      update_tail_row(r, start, p, j, f);
      return true;
    }
    // Row j can gain at most one node per element before column j.
    const int64_t before = start - p;
    if (s.lx + before >= s.ltop) {
      q7vllp(s, s.ltop - before, r.trace);
      if (s.lx + before >= s.ltop) {
        r.ierr += 495;
        return false;
      }
    }
    update_linked_row(s, start, p, j, f);
    return true;
  });
  if (!room) return false;
  if (s.lx >= s.maxlx) {
    r.ierr = 100000 + eqn;
    return false;
  }
  return true;
}

}  // namespace

void update_dense_row(RowStore& s, int64_t start, int64_t p, int32_t j, double f) {
  for (int64_t q = start; q >= p; --q) s.dense(j, s.column(q)) -= f * s.value(q);
}

bool absorb_sparse_position(Run& r, int32_t eqn) {
  RowStore& s = r.s;
  for (;;) {
    const int32_t o = r.eqt.order(eqn);
    int64_t start = 0;
    int32_t fail = 0;
    const double d = q7vxil(s, start, eqn, r.trace, fail);
    if (fail != 0) {
      r.ierr += fail + 497;
      return false;
    }
    s.istart(eqn) = static_cast<int32_t>(start);
    const int64_t elements = start - s.ltop;
    if (r.eqt.term_code(o) < 0) {
      mark_singular(r, eqn, d, false);
      return true;
    }
    if (elements > 0 && s.column(start) == 0) {
      // Dropped equation (folded into others while forming): no pivot.
      r.eqt.term_code(o) = 0;
      r.tolerance(eqn) = 0.0;
      r.a.solutions[eqn] = 0.0;
      return true;
    }
    if (std::fabs(d) < r.tol && elements > 1) {
      // The search and the move read and rewrite linked rows only.
      if (r.tail.active() && !release_rows(r, eqn)) return false;
      const int32_t j = postponement_target(r, eqn, start);
      if (j == 0) {
        mark_singular(r, eqn, d, true);
        return true;
      }
      q7vxmp(s, start, eqn, j, r.eqt, r.a.pivots);
      s.ltop = start;
      continue;  // the equation now at eqn is the one that stood above j
    }
    if (std::fabs(d) <= r.tolerance(eqn)) {
      mark_singular(r, eqn, d, true);
      return true;
    }
    const double ss_before = s.dense(1, 1);
    accept_pivot(r, eqn, d);
    if (!eliminate_row(r, eqn, start, d)) return false;
    const int32_t term = std::abs(r.eqt.term_code(o));
    r.a.term_ss[term] += ss_before - s.dense(1, 1);
    return true;
  }
}

}  // namespace ostrel::absorb
