// Absorption of one dense position: the swap repeated from an earlier
// iteration, the search for a usable earlier position when the pivot is
// too small, and the right-looking update of the dense triangle (or, with
// groups of rows, only of element (1, 1): absorb_dense_groups.cpp).
#include <cmath>
#include <utility>
#include <vector>

#include "mme/absorb_steps.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/write.h"
#include "shared/linalg/q7vsmi.h"

namespace ostrel::absorb {

namespace {

// In the factor row at positions top .. bottom + 1 (columns ascending
// downwards), columns k < e trade places: both present, their values
// trade; one present, it takes the other number and moves past the
// columns between them so the row stays in ascending order.
void exchange_in_factor_row(RowStore& s, int64_t top, int64_t bottom, int32_t k, int32_t e) {
  int64_t pk = 0;
  int64_t pe = 0;
  for (int64_t p = top; p > bottom && s.column(p) <= e; --p) {
    if (s.column(p) == k) pk = p;
    if (s.column(p) == e) pe = p;
  }
  if (pk != 0 && pe != 0) {
    std::swap(s.value(pk), s.value(pe));
  } else if (pk != 0) {
    const double v = s.value(pk);
    int64_t p = pk;
    for (; p - 1 > bottom && s.column(p - 1) < e; --p) {
      s.column(p) = s.column(p - 1);
      s.value(p) = s.value(p - 1);
    }
    s.column(p) = e;
    s.value(p) = v;
  } else if (pe != 0) {
    const double v = s.value(pe);
    int64_t p = pe;
    for (; p + 1 <= top && s.column(p + 1) > k; ++p) {
      s.column(p) = s.column(p + 1);
      s.value(p) = s.value(p + 1);
    }
    s.column(p) = k;
    s.value(p) = v;
  }
}

// Swaps dense positions k < e.  Rows and columns k and e trade places in
// the whole dense triangle, the eliminated rows below e included, and in
// every sparse factor row, so that each factor row names the equations by
// their positions after the swap (as the solutions pair them).  The
// pivot-array entry of e is copied to k.
void denswap(Run& r, int32_t k, int32_t e) {
  RowStore& s = r.s;
  const double old_diagonal = s.dense(e, e);
  const double coupling = s.dense(e, k);
  q7vsmp(&s.val[1], 0, k, e, s.ndense);
  int64_t bottom = s.ltop;
  for (int32_t p = s.ndense + 1; p <= s.neq; ++p) {
    const int64_t top = s.istart(p);
    exchange_in_factor_row(s, top, bottom, k, e);
    bottom = top;
  }
  r.tolerance(k) = r.tolerance(e);
  std::swap(r.dense_diagonal[k], r.dense_diagonal[e]);
  if (r.eqt.term_code(r.eqt.order(k)) != r.eqt.term_code(r.eqt.order(e))) {
    fio::write(channel::kReport, "(A,2I5,3E12.4)", " Notice: Unlikely swap of equations ", k, e, old_diagonal, coupling,
               s.dense(e, e));
  }
}

// Search for a position k (eqn - 1 down to NDENSE/2, never the data
// column) to swap with: a coupling above both TOL(k) and 0.001, a
// diagonal above tol, and an equation not excluded.  0 when none, or
// when the first found was already swapped with for this position (the
// pair would be found again after the swap back, endlessly).
int32_t swap_candidate(Run& r, int32_t eqn) {
  RowStore& s = r.s;
  const int32_t low = s.ndense / 2 > 2 ? s.ndense / 2 : 2;
  for (int32_t k = eqn - 1; k >= low; --k) {
    const double c = std::fabs(s.dense(eqn, k));
    if (!(c > r.tolerance(k)) || !(c > sp(0.001f)) || !(s.dense(k, k) > r.tol)) continue;
    if (r.eqt.term_code(r.eqt.order(k)) < 0) continue;
    return r.a.work[k] == eqn ? 0 : k;
  }
  return 0;
}

// Pivot test of position eqn with swaps; false for singular.
bool find_dense_pivot(Run& r, int32_t eqn) {
  RowStore& s = r.s;
  while (r.tolerance(eqn) >= std::fabs(s.dense(eqn, eqn))) {
    if (eqn <= s.ndense / 2) return false;
    const int32_t k = swap_candidate(r, eqn);
    if (k == 0) return false;
    denswap(r, k, eqn);
    ++r.a.swap_count;
    std::swap(r.eqt.order(k), r.eqt.order(eqn));
    r.a.work[k] = eqn;
  }
  return true;
}

// The tolerance of a pivot d at dense position eqn that is small against
// its own starting diagonal (|d| <= sqrt(tol) |a(eqn, eqn)|): tol times
// sum_k u_k^2 |a(k, k)| over the starting diagonals, u_eqn = 1 and u the
// combination of the starting rows that the elimination of the positions
// above eqn formed into row eqn (d = u' A u).  Rounding left in the dense
// rows by the absorption of the sparse equations, relative to each row's
// own size, reaches d through every row of that combination, so when
// equation eqn is aliased with rows much larger than itself (a mean
// beside the levels of a factor, the mean's diagonal the sum of theirs)
// the rounding in d is that of the large rows, not of a(eqn, eqn): d is
// then only rounding although it exceeds tol |a(eqn, eqn)|.  Without
// such a combination the sum is a(eqn, eqn) and nothing changes.
// u solves the transposed factor of the positions above: u_m = -(a(m,
// eqn) + sum_{eqn<k<m} a(m, k) u_k) / d_m, m upward from eqn + 1, the
// factor rows holding the multipliers; singular positions take no part.
// 0 when d is not that small.
double rounding_tolerance(Run& r, int32_t eqn, double d) {
  RowStore& s = r.s;
  const double own = r.dense_diagonal[eqn];
  if (!(std::fabs(d) <= std::sqrt(r.tol) * own)) return 0.0;
  std::vector<double> u(static_cast<size_t>(s.ndense) + 1, 0.0);
  double scale = own;
  for (int32_t m = eqn + 1; m <= s.ndense; ++m) {
    if (r.a.pivots[m] == 0.0) continue;
    const double* row = &s.val[packed_index(m, 1)];  // a(m, 1..m), 0-based
    double v = row[eqn - 1];
    for (int32_t k = eqn + 1; k < m; ++k) v += row[k - 1] * u[k];
    u[m] = -v * r.a.pivots[m];
    scale += u[m] * u[m] * r.dense_diagonal[m];
  }
  return std::fmax(scale * r.tol, r.tol);
}

// Pivot test of position eqn, then of the rounding its pivot can carry
// (rounding_tolerance): a pivot within that tolerance raises TOL(eqn) to
// it and is tested again, so that a swap may still be found for it.
bool find_checked_pivot(Run& r, int32_t eqn) {
  for (int32_t pass = 0; pass <= r.s.ndense; ++pass) {
    if (!find_dense_pivot(r, eqn)) return false;
    const double limit = rounding_tolerance(r, eqn, r.s.dense(eqn, eqn));
    if (!(std::fabs(r.s.dense(eqn, eqn)) <= limit)) return true;
    r.tolerance(eqn) = limit;
  }
  return false;
}

// Whether position eqn takes its diagonal as the pivot with no search:
// not a swap repeated from an earlier iteration, above TOL(eqn) and above
// the rounding it can carry.  Otherwise the search may look at and swap
// any row below.
bool pivot_without_search(Run& r, int32_t eqn) {
  const double d = r.s.dense(eqn, eqn);
  return r.eqt.order(eqn) >= eqn && r.tolerance(eqn) < std::fabs(d) && !(std::fabs(d) <= rounding_tolerance(r, eqn, d));
}

// Element (1, 1) loses a(eqn, 1)^2 / d for the good pivot d at eqn.
void reduce_data_element(RowStore& s, int32_t eqn, double d) {
  const double a1 = s.dense(eqn, 1);
  s.dense(1, 1) -= a1 * a1 / d;
}

// Right-looking update by the good pivot d at eqn: element (1, 1), and
// every row k = 2..eqn-1 whose multiplier exceeds tol loses multiplier x
// row eqn.
void eliminate_dense(RowStore& s, int32_t eqn, double d, double tol) {
  reduce_data_element(s, eqn, d);
  double* row = &s.val[packed_index(eqn, 1)];  // a(eqn, 1..eqn), 0-based
  for (int32_t k = 2; k < eqn; ++k) {
    const double f = row[k - 1] / d;
    if (!(std::fabs(f) > tol)) continue;
    double* target = &s.val[packed_index(k, 1)];
    for (int32_t m = 0; m < k; ++m) target[m] -= f * row[m];
  }
}

}  // namespace

void absorb_dense_position(Run& r, int32_t eqn) {
  RowStore& s = r.s;
  // Left-looking: the row is brought up to date first, and every row
  // below before a search or swap looks at them.
  const bool grouped = r.groups.active();
  if (grouped) catch_up_position(r, eqn);
  const int32_t o = r.eqt.order(eqn);
  bool good = false;
  if (r.eqt.term_code(o) >= 0) {
    if (grouped && !pivot_without_search(r, eqn)) catch_up_rows(r, 2, eqn - 1, eqn + 1);
    if (o < eqn) {
      // Swap made in an earlier iteration: repeat it, then test the new
      // diagonal like any other pivot.
      denswap(r, o, eqn);
      ++r.a.swap_count;
    }
    good = find_checked_pivot(r, eqn);
  }
  const double d = s.dense(eqn, eqn);
  if (good) {
    accept_pivot(r, eqn, d);
  } else {
    mark_singular(r, eqn, d, r.eqt.term_code(o) >= 0);
  }
  if (r.ddf_on && eqn == r.ddf_mark) {
    // The routine reads the rows below as the pivots above have left them.
    if (grouped) catch_up_rows(r, 2, eqn - 1, eqn + 1);
    call_ddf_hook(r);
  }
  if (!good) return;
  const double ss_before = s.dense(1, 1);
  if (grouped) {
    reduce_data_element(s, eqn, d);
  } else {
    eliminate_dense(s, eqn, d, r.tol);
  }
  const int32_t term = std::abs(r.eqt.term_code(r.eqt.order(eqn)));
  r.a.term_ss[term] += ss_before - s.dense(1, 1);
}

}  // namespace ostrel::absorb
