// The partial inverse of the coefficient matrix: the recursion over the
// factor's pattern by position, then the rebuild of the rows by equation.
#include "reml/partial_inverse.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "shared/fio/write.h"
#include "shared/linalg/q7vsmi.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

// The largest block of sparse positions whose inverse rows are also kept
// as dense rows (about 8 x last^2 / 2 bytes).
constexpr int32_t kLargestDenseRows = 12000;

// The finished inverse rows of the sparse positions NDENSE+1..last held
// as dense rows (columns 1..c, zero outside the factor's pattern), so that
// the recursion reads Z(c, c') directly instead of searching row c's
// block.  The values read are the same either way.
struct DenseInverseRows {
  int32_t ndense = 0;
  int32_t last = 0;  // 0 when no rows are held
  std::vector<double> values;

  double* row(int32_t c) { return values.data() + (packed_length(c - 1) - packed_length(ndense)); }
  bool holds(int32_t c) const { return c > ndense && c <= last; }
};

// The last position of the dense rows: the largest p (within the size
// limit, at least the args' least number of rows above NDENSE) whose
// factor row is at least half full and whose factor rows NDENSE+1..p hold
// at least a quarter of their triangle; 0 when there is none.
int32_t dense_rows_end(const PartialInverseArgs& a) {
  const RowStore& s = *a.store;
  const int32_t top = std::min(s.neq, kLargestDenseRows);
  int64_t held = 0;
  int32_t best = 0;
  for (int32_t p = s.ndense + 1; p <= top; ++p) {
    const int64_t length = s.istart(p) - s.istart(p - 1);
    held += length;
    const int64_t room = packed_length(p) - packed_length(s.ndense);
    if (p - s.ndense >= a.dense_rows_min && 2 * length >= p && 4 * held >= room) best = p;
  }
  return best;
}

void start_dense_rows(PartialInverseArgs& a, DenseInverseRows& z) {
  const RowStore& s = *a.store;
  z.ndense = s.ndense;
  z.last = dense_rows_end(a);
  a.dense_rows_held = z.last > 0 ? z.last - s.ndense : 0;
  if (z.last > 0) {
    z.values.assign(static_cast<size_t>(packed_length(z.last) - packed_length(s.ndense)), 0.0);
  }
}

// Copies the finished block of position p into its dense row.
void keep_dense_row(const RowStore& s, int32_t p, DenseInverseRows& z) {
  if (!z.holds(p)) return;
  double* row = z.row(p);
  for (int64_t k = s.istart(p - 1) + 1; k <= s.istart(p); ++k) {
    const int32_t c = s.column(k);
    if (c >= 1) row[c - 1] = s.value(k);
  }
}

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
void add_row_pairs(PartialInverseArgs& a, DenseInverseRows& zrows, int64_t start, int64_t x,
                   int32_t c, double mu_c, int32_t& ierr) {
  RowStore& s = *a.store;
  if (zrows.holds(c)) {
    // The same operations in the same order on each element: node x
    // takes its contributions one after the other (the pair (c, c) twice),
    // every other node y one.
    const double* zc = zrows.row(c) - 1;  // zc[c'] = Z(c, c')
    const double* mu = a.multipliers.data();
    double* v = &s.val[s.nt];             // v[k] = value of node k
    const int32_t* word = s.ipair.data();  // word[2k - 1] = column of node k
    double zx = v[x];
    for (int64_t y = start; y > x; --y) {
      const int32_t cy = word[2 * y - 1];
      zx -= mu[cy] * zc[cy];
    }
    zx -= mu[c] * zc[c];
    zx -= zc[c] * mu_c;
    v[x] = zx;
    for (int64_t y = start; y > x; --y) v[y] -= zc[word[2 * y - 1]] * mu_c;
    return;
  }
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
void invert_sparse_row(PartialInverseArgs& a, DenseInverseRows& zrows, int32_t p,
                       int32_t& ierr) {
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
    if (a.dropped != nullptr) {
      const int32_t e = a.table.order(p);
      a.dropped->push_back({e, e, s.value(k)});
      for (int64_t other = k + 1; other < top; ++other)
        if (s.column(other) > 1 && s.value(other) != 0.0)
          a.dropped->push_back({e, a.table.order(s.column(other)), s.value(other)});
    }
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
    add_row_pairs(a, zrows, start, x, c, mu, ierr);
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
  DenseInverseRows zrows;
  start_dense_rows(a, zrows);
  start_at_position_two(a);
  if (s.ndense < 2) keep_dense_row(s, 2, zrows);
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
      keep_dense_row(s, p, zrows);
      continue;
    }
    invert_sparse_row(a, zrows, p, ierr);
    if (ierr >= 1) {
      ierr = kPartialInverseNoRow;
      return;
    }
    keep_dense_row(s, p, zrows);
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
