// The lowest sparse positions of the partial inverse as one dense block.
//
// In elimination order (position q first, NDENSE+1 last, then the dense
// positions D) the factor of the block B is C = L D L' with
// L(c, p) = mu(p, c), the multipliers of pivot p (zero for a singular
// one).  With K = L_BB^-1 and E = L_DB K:
//   Z_DB = -Z_DD E,   Z_BB = K' S K + E' Z_DD E,   S = diag(s(p)),
// which is what the row recursion forms element by element; K' S K is
// (S^1/2 K)' (S^1/2 K), a triangular Gram product.
#include "reml/partial_inverse_dense.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "platform/dense_kernels.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

// Fewer full rows than this are left to the recursion; more than the
// largest are too (their block would take too much memory).
constexpr int32_t kFewestRows = 64;
constexpr int32_t kMostRows = 8000;

bool takes_part(const PartialInverseArgs& a, int32_t p) { return a.table.term_code(a.table.order(p)) >= 0; }

// Whether sparse row p can go into the block: it holds every column
// 2..p-1 once (column 1 aside) and is not dropped; or it takes no part
// and its pivot is zero (so nothing is eliminated through it, and its
// inverse row is zero either way).
bool full_row(const PartialInverseArgs& a, int32_t p) {
  const RowStore& s = *a.store;
  const int64_t top = s.istart(p);
  const int64_t diagonal = s.istart(p - 1) + 1;
  if (top == 0 || top < diagonal || s.column(top) == 0) return false;
  if (!takes_part(a, p)) return a.pivots[p] == 0.0;
  if (s.column(diagonal) != p) return false;
  const int64_t start = s.column(top) == 1 && top != diagonal ? top - 1 : top;
  return start - diagonal == p - 2;
}

// The last position q of the run of full rows from NDENSE+1.
int32_t last_full_row(const PartialInverseArgs& a) {
  const RowStore& s = *a.store;
  int32_t q = s.ndense;
  while (q < s.neq && q - s.ndense < kMostRows && full_row(a, q + 1)) ++q;
  return q;
}

// The dense positions' inverse agrees with the pivots the recursion
// reads for them (a position that takes no part has both zero).
bool dense_diagonal_agrees(const PartialInverseArgs& a) {
  const RowStore& s = *a.store;
  for (int32_t d = 2; d <= s.ndense; ++d)
    if (s.dense(d, d) != a.pivots[d]) return false;
  return true;
}

struct Block {
  int32_t ndense = 0;
  int32_t q = 0;
  int64_t n = 0;             // sparse rows
  int64_t nd = 0;            // dense positions 2..NDENSE
  std::vector<double> k;     // n x n: L_BB, then K, then the Gram product, by elimination index
  std::vector<double> e;     // nd x n: L_DB, then E
  std::vector<double> f;     // nd x n: Z_DD E
  std::vector<double> zdd;   // nd x nd
  std::vector<double> root;  // s(p)^1/2 by elimination index

  int64_t index(int32_t p) const { return q - p; }  // elimination index of a sparse position
  double& lower(int32_t c, int32_t p) { return k[static_cast<size_t>(index(p) * n + index(c))]; }
};

// L_BB and L_DB from the factor rows; false on a negative pivot.
bool gather(const PartialInverseArgs& a, Block& b) {
  const RowStore& s = *a.store;
  for (int32_t p = b.ndense + 1; p <= b.q; ++p) {
    const double sp_ = a.pivots[p];
    if (sp_ < 0.0) return false;
    b.root[static_cast<size_t>(b.index(p))] = std::sqrt(sp_);
    const int64_t top = s.istart(p);
    const int64_t diagonal = s.istart(p - 1) + 1;
    for (int64_t x = top; x > diagonal; --x) {
      const int32_t c = s.column(x);
      if (c < 2) continue;
      const double mu = s.value(x) * sp_;
      if (c <= b.ndense) {
        b.e[static_cast<size_t>(b.index(p) * b.nd + (c - 2))] = mu;
      } else {
        b.lower(c, p) = mu;
      }
    }
  }
  for (int64_t i = 0; i < b.nd; ++i)
    for (int64_t j = 0; j < b.nd; ++j)
      b.zdd[static_cast<size_t>(j * b.nd + i)] =
          s.dense(static_cast<int32_t>(std::max(i, j) + 2), static_cast<int32_t>(std::min(i, j) + 2));
  return true;
}

// K, E, Z_DD E and the block's inverse Z_BB in b.k (lower triangle).
void invert(Block& b) {
  platform::invert_unit_lower(b.n, b.k.data());
  platform::multiply_by_unit_lower(b.nd, b.n, b.k.data(), b.e.data());
  // F = Z_DD E (nd x n): (Z_DD)' = Z_DD.
  if (b.nd > 0) platform::product_transposed_left(b.nd, b.n, b.nd, 1.0, b.zdd.data(), b.e.data(), 0.0, b.f.data());
  for (int64_t j = 0; j < b.n; ++j) {
    const double rj = b.root[static_cast<size_t>(j)];
    b.k[static_cast<size_t>(j * b.n + j)] = rj;
    for (int64_t i = j + 1; i < b.n; ++i) b.k[static_cast<size_t>(j * b.n + i)] *= b.root[static_cast<size_t>(i)];
  }
  platform::lower_gram(b.n, b.k.data());
  // + E' Z_DD E into the whole array (the upper part is not read).
  if (b.nd > 0) platform::product_transposed_left(b.n, b.n, b.nd, 1.0, b.e.data(), b.f.data(), 1.0, b.k.data());
}

// Whether the recursion would keep every diagonal: it sets Z(p, p) to
// zero where |Z(p, p) / s(p)| falls below 1e-10.
bool diagonals_kept(const PartialInverseArgs& a, Block& b) {
  for (int32_t p = b.ndense + 1; p <= b.q; ++p) {
    const double sp_ = a.pivots[p];
    if (sp_ != 0.0 && std::fabs(b.lower(p, p) / sp_) < sp(1e-10f)) return false;
  }
  return true;
}

void write_back(PartialInverseArgs& a, Block& b) {
  RowStore& s = *a.store;
  for (int32_t p = b.ndense + 1; p <= b.q; ++p) {
    const int64_t top = s.istart(p);
    const int64_t diagonal = s.istart(p - 1) + 1;
    if (!takes_part(a, p)) {
      for (int64_t x = diagonal; x <= top; ++x) s.value(x) = 0.0;
      continue;
    }
    for (int64_t x = top; x > diagonal; --x) {
      const int32_t c = s.column(x);
      if (c < 2) {
        s.value(x) = 0.0;
      } else if (c <= b.ndense) {
        s.value(x) = -b.f[static_cast<size_t>(b.index(p) * b.nd + (c - 2))];
      } else {
        s.value(x) = b.lower(c, p);
      }
    }
    const double zpp = b.lower(p, p);
    s.value(diagonal) = zpp;
    a.pivots[p] = zpp;
  }
}

}  // namespace

int32_t invert_full_sparse_rows(PartialInverseArgs& a) {
  const RowStore& s = *a.store;
  if (s.ndense < 2 || !dense_diagonal_agrees(a)) return s.ndense;
  Block b;
  b.ndense = s.ndense;
  b.q = last_full_row(a);
  b.n = b.q - s.ndense;
  b.nd = s.ndense - 1;
  if (b.n < kFewestRows) return s.ndense;
  try {
    b.k.assign(static_cast<size_t>(b.n * b.n), 0.0);
    b.e.assign(static_cast<size_t>(b.nd * b.n), 0.0);
    b.f.assign(static_cast<size_t>(b.nd * b.n), 0.0);
    b.zdd.assign(static_cast<size_t>(b.nd * b.nd), 0.0);
    b.root.assign(static_cast<size_t>(b.n), 0.0);
  } catch (const std::bad_alloc&) {
    return s.ndense;
  }
  if (!gather(a, b)) return s.ndense;
  invert(b);
  if (!diagonals_kept(a, b)) return s.ndense;
  write_back(a, b);
  return b.q;
}

}  // namespace ostrel
