// The partial inverse of the coefficient matrix: the recursion over the
// factor's pattern by position, then the rebuild of the rows by equation.
#include "reml/partial_inverse.h"

#include <cmath>
#include <utility>

#include "shared/fio/write.h"
#include "shared/linalg/q7vsmi.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

bool position_takes_part(const EquationTable& t, int64_t p) { return t.term_code(t.order(p)) >= 0; }

// Position 2 starts the recursion: Z(2, 2) = s(2).  When position 2 takes
// no part, its column is cleared from the later dense rows so that their
// recursion leaves it out.
void start_at_position_two(PartialInverseArgs& a) {
  RowStore& s = *a.store;
  if (s.ndense >= 2) {
    s.dense(2, 1) = 0.0;
    s.dense(2, 2) = a.pivots[2];
    if (!position_takes_part(a.table, 2))
      for (int32_t i = 3; i <= s.ndense; ++i) s.dense(i, 2) = 0.0;
    return;
  }
  // Sparse position 2: a diagonal (lowest node) and perhaps the data column.
  const int64_t top = s.istart(2);
  const int64_t diagonal = s.istart(1) + 1;
  if (s.column(top) == 1 && top != diagonal) s.value(top) = 0.0;
  s.value(diagonal) = a.pivots[2];
}

// Dense row p: each Z(p, j) from the finished rows j < p, and the
// diagonal from the multipliers.  No tolerance test on a dense diagonal.
void invert_dense_row(PartialInverseArgs& a, int32_t p) {
  RowStore& s = *a.store;
  std::span<double> mu = a.multipliers;
  const double sp_ = a.pivots[p];
  s.dense(p, 1) = 0.0;
  for (int32_t j = 2; j < p; ++j) {
    mu[j] = s.dense(p, j) * sp_;
    double z = -s.dense(j, j) * mu[j];
    for (int32_t k = 2; k < j; ++k) z -= mu[k] * s.dense(j, k);
    if (mu[j] != 0.0)
      for (int32_t k = 2; k < j; ++k) s.dense(p, k) -= s.dense(j, k) * mu[j];
    s.dense(p, j) = z;
  }
  double zpp = sp_;
  for (int32_t k = 2; k < p; ++k) zpp -= mu[k] * s.dense(p, k);
  s.dense(p, p) = zpp;
  a.pivots[p] = zpp;
}

// A dense position that takes no part: its row and column become zero.
void clear_dense_position(RowStore& s, int32_t p) {
  for (int32_t j = 1; j <= p; ++j) s.dense(p, j) = 0.0;
  for (int32_t i = p + 1; i <= s.ndense; ++i) s.dense(i, p) = 0.0;
}

// Adds the contributions of Z(c, c') for every node y of row p from
// `start` down to x (columns c' <= c rising): Z(p, c) -= mu(p, c') Z(c, c')
// into x and Z(p, c') -= Z(c, c') mu(p, c) into y.  Row c is finished.
void add_row_pairs(PartialInverseArgs& a, int64_t start, int64_t x, int32_t c, double mu_c,
                   int32_t& ierr) {
  RowStore& s = *a.store;
  int64_t k = 0;  // cursor in c's block, resumed from search to search
  if (c > s.ndense) {
    k = s.istart(c);
    if (k == 0) {
      ierr = 2666;
      return;
    }
  }
  for (int64_t y = start; y >= x; --y) {
    const int32_t cy = s.column(y);
    double z = 0.0;
    if (c > s.ndense) {
      z = q7vxij(s, k, cy, ierr);  // 0.0 outside the pattern
      if (ierr != 0) return;
    } else {
      z = s.dense(c, cy);
    }
    s.value(x) -= a.multipliers[cy] * z;
    s.value(y) -= z * mu_c;
  }
}

// Sparse row p over its factor row, nodes T(p-1)+1 (diagonal) .. T(p).
void invert_sparse_row(PartialInverseArgs& a, int32_t p, int32_t& ierr) {
  RowStore& s = *a.store;
  const int64_t top = s.istart(p);
  const int64_t diagonal = s.istart(p - 1) + 1;
  if (s.column(top) == 0) {
    // A dropped equation: the inverse diagonal is its diagonal node; its
    // other entries still hold factor values, which are no inverse
    // elements and are cleared.
    int64_t k = top > diagonal ? top - 1 : top;
    while (k > diagonal && s.column(k) < p) --k;
    a.pivots[p] = s.value(k);
    for (int64_t other = k + 1; other <= top; ++other) s.value(other) = 0.0;
    return;
  }
  int64_t start = top;
  if (s.column(top) == 1 && top != diagonal) {
    s.value(top) = 0.0;
    start = top - 1;
  }
  const double sp_ = a.pivots[p];
  for (int64_t x = start; x > diagonal; --x) {
    const int32_t c = s.column(x);
    const double mu = s.value(x) * sp_;
    a.multipliers[c] = mu;
    s.value(x) = a.pivots[c] * mu;
    add_row_pairs(a, start, x, c, mu, ierr);
  }
  if (ierr >= 1) return;
  double zpp = sp_;
  for (int64_t x = start; x > diagonal; --x) zpp -= s.value(x) * a.multipliers[s.column(x)];
  if (sp_ != 0.0 && std::fabs(zpp / sp_) < sp(1e-10f)) zpp = 0.0;
  a.pivots[p] = zpp;
  s.value(diagonal) = zpp;
}

// A sparse position that takes no part: its block is cleared, so that the
// rows eliminated before it (which may hold its column) read zeros for
// Z(p, .) instead of its factor values.  Its pivot entry (0) stays.
void clear_sparse_position(RowStore& s, int32_t p) {
  for (int64_t k = s.istart(p - 1) + 1; k <= s.istart(p); ++k) s.value(k) = 0.0;
}

// Steps 1 to 4: the recursion by position.  ierr 2099 on a missing row.
void invert_by_position(PartialInverseArgs& a, int32_t& ierr) {
  RowStore& s = *a.store;
  if (s.neq < 2) return;
  start_at_position_two(a);
  for (int32_t p = 3; p <= s.neq; ++p) {
    const bool part = position_takes_part(a.table, p);
    if (p <= s.ndense) {
      if (part) {
        invert_dense_row(a, p);
      } else {
        clear_dense_position(s, p);
      }
      continue;
    }
    if (s.istart(p) == 0) {  // no factor row: the store is damaged
      ierr = kPartialInverseNoRow;
      return;
    }
    if (!part) {
      clear_sparse_position(s, p);
      continue;
    }
    invert_sparse_row(a, p, ierr);
    if (ierr >= 1) {
      ierr = kPartialInverseNoRow;
      return;
    }
  }
}

}  // namespace

void form_partial_inverse(PartialInverseArgs& args, int32_t& ierr) {
  invert_by_position(args, ierr);
  if (ierr != 0) return;
  q7vxxi(args.pivots, args.multipliers, args.table, args.store->neq);
  q7vwvi(args, ierr);
}

}  // namespace ostrel
