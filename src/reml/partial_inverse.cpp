// The partial inverse of the coefficient matrix: the recursion over the
// factor's pattern by position, then the rebuild of the rows by equation.
#include "reml/partial_inverse.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "reml/partial_inverse_dense.h"
#include "shared/fio/write.h"
#include "shared/interrupt.h"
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
  const double* row(int32_t c) const { return values.data() + (packed_length(c - 1) - packed_length(ndense)); }
  bool holds(int32_t c) const { return c > ndense && c <= last; }
};

// Finished inverse rows of chosen sparse positions c, each also held as a
// vector Z(c, 1..c) indexed by column (zero outside the factor's pattern),
// so that the rows that hold column c read it without walking row c's
// block.  The values read are the same either way.  The rows chosen are
// those whose walks cost most per word held: row c is walked once for
// every later row holding column c.
struct HeldInverseRows {
  std::vector<int64_t> offset;  // offset[c]: start of row c in values, -1 when not held
  std::vector<double> values;
  int32_t count = 0;

  const double* row(int32_t c) const {
    return offset.empty() || offset[c] < 0 ? nullptr : values.data() + offset[c] - 1;
  }
};

// Chooses the rows: the walks of row c cost (rows holding column c) x
// (length of row c) steps, holding it costs c words.  Rows whose walks
// cost at least twice their words are taken, best ratio first, within
// the word limit; rows already held as dense rows (up to dense_last) are
// not.
void choose_held_rows(const RowStore& s, int32_t dense_last, int64_t word_limit, HeldInverseRows& h) {
  if (word_limit <= 0) return;
  std::vector<int64_t> walks(static_cast<size_t>(s.neq) + 1, 0);
  for (int32_t p = s.ndense + 1; p <= s.neq; ++p)
    for (int64_t k = s.istart(p); k > s.istart(p - 1) + 1; --k) {
      const int32_t c = s.column(k);
      if (c > s.ndense && c < p) ++walks[c];
    }
  std::vector<int32_t> chosen;
  for (int32_t c = std::max(s.ndense, dense_last) + 1; c <= s.neq; ++c) {
    walks[c] *= s.istart(c) - s.istart(c - 1);
    if (walks[c] >= 2 * static_cast<int64_t>(c)) chosen.push_back(c);
  }
  std::sort(chosen.begin(), chosen.end(), [&](int32_t x, int32_t y) {
    const double rx = static_cast<double>(walks[x]) / x, ry = static_cast<double>(walks[y]) / y;
    return rx != ry ? rx > ry : x < y;
  });
  h.offset.assign(static_cast<size_t>(s.neq) + 1, -1);
  int64_t words = 0;
  for (const int32_t c : chosen) {
    if (words + c > word_limit) continue;
    h.offset[c] = words;
    words += c;
    ++h.count;
  }
  h.values.assign(static_cast<size_t>(words), 0.0);
}

// Copies the finished block of position p into its held row.
void keep_held_row(const RowStore& s, int32_t p, HeldInverseRows& h) {
  if (h.offset.empty() || h.offset[p] < 0) return;
  double* row = h.values.data() + h.offset[p] - 1;  // row[col]
  for (int64_t k = s.istart(p - 1) + 1; k <= s.istart(p); ++k) {
    const int32_t c = s.column(k);
    if (c >= 1 && c <= p) row[c] = s.value(k);
  }
}

// Work vectors of the row-at-a-time recursion: row p's columns, values
// and multipliers copied out of the store, a map from column to the
// column's index in row p, and the elements Z(c, .) of one finished row c
// read at row p's columns.
struct RowWork {
  std::vector<int32_t> slot;  // slot[col] = 1 + index of col in row p; 0 elsewhere
  std::vector<int32_t> columns;
  std::vector<double> values;
  std::vector<double> mu;
  std::vector<double> z;       // z[1 + k] = Z(c, columns[k]); z[0] takes what no index wants
  std::vector<double> z_next;  // the same for the next column

  // For NEQ equations and sparse factor rows of at most `longest` nodes.
  RowWork(int32_t neq, int64_t longest)
      : slot(static_cast<size_t>(neq) + 1, 0),
        columns(static_cast<size_t>(longest)),
        values(static_cast<size_t>(longest)),
        mu(static_cast<size_t>(longest)),
        z(static_cast<size_t>(longest) + 1),
        z_next(static_cast<size_t>(longest) + 1) {}
};

// The most nodes a sparse factor row holds.
int64_t longest_sparse_row(const RowStore& s) {
  int64_t longest = 0;
  for (int32_t p = s.ndense + 1; p <= s.neq; ++p) longest = std::max<int64_t>(longest, s.istart(p) - s.istart(p - 1));
  return longest;
}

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
void add_row_pairs(PartialInverseArgs& a, DenseInverseRows& zrows, int64_t start, int64_t x, int32_t c, double mu_c,
                   int32_t& ierr) {
  RowStore& s = *a.store;
  if (zrows.holds(c)) {
    // The same operations in the same order on each element: node x
    // takes its contributions one after the other (the pair (c, c) twice),
    // every other node y one.
    const double* zc = zrows.row(c) - 1;  // zc[c'] = Z(c, c')
    const double* mu = a.multipliers.data();
    double* v = &s.val[s.nt];              // v[k] = value of node k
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

// Whether every column c of row p (nodes start down to diagonal + 1) is
// read directly: a dense column, a held dense row, or a sparse factor row
// that is present and ends in its diagonal (c, c).  Other rows (a damaged
// store) take the searching path, which reports them.
bool columns_read_directly(const RowStore& s, const DenseInverseRows& zrows, int64_t start, int64_t diagonal) {
  for (int64_t x = start; x > diagonal; --x) {
    const int32_t c = s.column(x);
    if (c < 2) return false;
    if (c <= s.ndense || zrows.holds(c)) continue;
    const int64_t top = s.istart(c);
    const int64_t low = s.istart(c - 1) + 1;
    if (top == 0 || low > top || s.column(low) != c) return false;
  }
  return true;
}

// z[k] := Z(c, col_k) for the first i + 1 columns of row p (col_i = c),
// z = buffer + 1,
// 0.0 where row c holds no such element: the values the search in row
// c's block finds.  Row c's block is walked once, from column 1 up, with
// the map from column to index in row p, and left as soon as the i
// columns below c have been met; its diagonal is its lowest node.  The
// walk has no branch on the map: an element outside row p is written to
// the word before z (buffer[0]), which nothing reads.
void read_finished_row(const RowStore& s, const DenseInverseRows& zrows, const HeldInverseRows& held, RowWork& w,
                       int32_t c, int32_t i, std::vector<double>& buffer) {
  double* z = buffer.data() + 1;
  const int32_t* col = w.columns.data();
  if (c <= s.ndense) {
    const double* row = &s.val[packed_length(c - 1)];  // row[j] = dense (c, j)
    for (int32_t k = 0; k <= i; ++k) z[k] = row[col[k]];
    return;
  }
  if (zrows.holds(c)) {
    const double* row = zrows.row(c) - 1;
    for (int32_t k = 0; k <= i; ++k) z[k] = row[col[k]];
    return;
  }
  if (const double* row = held.row(c)) {
    for (int32_t k = 0; k <= i; ++k) z[k] = row[col[k]];
    return;
  }
  const double* v = &s.val[s.nt];
  const int32_t* word = s.ipair.data();
  const int32_t* slot = w.slot.data();
  double* into = buffer.data();  // into[slot] = z[slot - 1]
  const int64_t diagonal = s.istart(c - 1) + 1;
  std::fill(z, z + i, 0.0);
  int32_t found = 0;
  for (int64_t y = s.istart(c); found < i && y > diagonal; --y) {
    const int32_t k = slot[word[2 * y - 1]];  // below c's diagonal: k <= i
    into[k] = v[y];
    found += k != 0 ? 1 : 0;
  }
  z[i] = v[diagonal];
}

// Row p's recursion over copies of its nodes start down to diagonal + 1
// (ascending columns).  For each column c in turn, with mu(c) its
// multiplier, Z(p, c) starts from Z(c, c) mu(c) and takes -mu(c') Z(c, c')
// for the columns c' <= c of row p (c itself twice), while each earlier
// Z(p, c') takes -Z(c, c') mu(c): the operations of the searching path in
// the same order, so the values are the same.  Returns Z(p, p) before its
// tolerance test; sp_ = s(p).
double invert_row_directly(PartialInverseArgs& a, const DenseInverseRows& zrows, const HeldInverseRows& held,
                           RowWork& w, int64_t start, int64_t diagonal, double sp_) {
  RowStore& s = *a.store;
  const int32_t m = static_cast<int32_t>(start - diagonal);
  int32_t* col = w.columns.data();
  double* v = w.values.data();
  double* mu = w.mu.data();
  const double* z = w.z.data() + 1;
  const double* zn = w.z_next.data() + 1;
  for (int32_t k = 0; k < m; ++k) {
    col[k] = s.column(start - k);
    v[k] = s.value(start - k);
    w.slot[col[k]] = k + 1;
  }
  int32_t i = 0;
  // Two columns c = col_i and n = col_(i+1) at a time: their sums are
  // independent (row n's sum takes Z(p, c)'s multiplier, not its value),
  // so they run side by side while each keeps its own order.
  for (; i + 1 < m; i += 2) {
    const int32_t c = col[i];
    const int32_t n = col[i + 1];
    const double mu_c = v[i] * sp_;
    const double mu_n = v[i + 1] * sp_;
    mu[i] = mu_c;
    mu[i + 1] = mu_n;
    read_finished_row(s, zrows, held, w, c, i, w.z);
    read_finished_row(s, zrows, held, w, n, i + 1, w.z_next);
    double zx = a.pivots[c] * mu_c;
    double zy = a.pivots[n] * mu_n;
    for (int32_t k = 0; k < i; ++k) {
      zx -= mu[k] * z[k];
      zy -= mu[k] * zn[k];
    }
    zx -= mu_c * z[i];
    zx -= z[i] * mu_c;
    zy -= mu_c * zn[i];
    zy -= mu_n * zn[i + 1];
    zy -= zn[i + 1] * mu_n;
    for (int32_t k = 0; k < i; ++k) {
      v[k] -= z[k] * mu_c;
      v[k] -= zn[k] * mu_n;
    }
    v[i] = zx - zn[i] * mu_n;
    v[i + 1] = zy;
  }
  if (i < m) {
    const int32_t c = col[i];
    const double mu_c = v[i] * sp_;
    mu[i] = mu_c;
    read_finished_row(s, zrows, held, w, c, i, w.z);
    double zx = a.pivots[c] * mu_c;
    for (int32_t k = 0; k < i; ++k) zx -= mu[k] * z[k];
    zx -= mu_c * z[i];
    zx -= z[i] * mu_c;
    v[i] = zx;
    for (int32_t k = 0; k < i; ++k) v[k] -= z[k] * mu_c;
  }
  double zpp = sp_;
  for (int32_t k = 0; k < m; ++k) {
    zpp -= v[k] * mu[k];
    s.value(start - k) = v[k];
    w.slot[col[k]] = 0;
  }
  return zpp;
}

// Sparse row p over its factor row, nodes T(p-1)+1 (diagonal) .. T(p).
void invert_sparse_row(PartialInverseArgs& a, DenseInverseRows& zrows, const HeldInverseRows& held, RowWork& w,
                       int32_t p, int32_t& ierr) {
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
  double zpp = sp_;
  if (columns_read_directly(s, zrows, start, diagonal)) {
    zpp = invert_row_directly(a, zrows, held, w, start, diagonal, sp_);
  } else {
    for (int64_t x = start; x > diagonal; --x) {
      const int32_t c = s.column(x);
      const double mu = s.value(x) * sp_;
      a.multipliers[c] = mu;
      s.value(x) = a.pivots[c] * mu;
      add_row_pairs(a, zrows, start, x, c, mu, ierr);
    }
    if (ierr >= 1) return;
    for (int64_t x = start; x > diagonal; --x) zpp -= s.value(x) * a.multipliers[s.column(x)];
  }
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
  RowWork w(s.neq, longest_sparse_row(s));
  HeldInverseRows held;
  choose_held_rows(s, zrows.last, a.held_row_words, held);
  a.rows_held_by_column = held.count;
  start_at_position_two(a);
  if (s.ndense < 2) {
    keep_dense_row(s, 2, zrows);
    keep_held_row(s, 2, held);
  }
  for (int32_t p = 3; p <= s.neq; ++p) {
    // The rows of the dense tail cost the square of their position.
    if ((p & 255) == 0) check_interrupt();
    const bool part = position_takes_part(a.table, p);
    if (p <= s.ndense) {
      if (part) {
        invert_dense_row(a, p);
      } else {
        clear_dense_position(s, p);
      }
      continue;
    }
    if (p == s.ndense + 1 && a.blocked_kernels) {
      const int32_t q = invert_full_sparse_rows(a);
      a.blocked_rows = q - s.ndense;
      for (int32_t done = p; done <= q; ++done) {
        keep_dense_row(s, done, zrows);
        keep_held_row(s, done, held);
      }
      if (q > s.ndense) {
        p = q;
        continue;
      }
    }
    if (s.istart(p) == 0) {  // no factor row: the store is damaged
      ierr = kPartialInverseNoRow;
      return;
    }
    if (!part) {
      clear_sparse_position(s, p);
      keep_dense_row(s, p, zrows);
      keep_held_row(s, p, held);
      continue;
    }
    invert_sparse_row(a, zrows, held, w, p, ierr);
    if (ierr >= 1) {
      ierr = kPartialInverseNoRow;
      return;
    }
    keep_dense_row(s, p, zrows);
    keep_held_row(s, p, held);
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
