// The dense inverse augmented by the AI matrix (q7vwvk).
#include "reml/augmented_inverse.h"

#include <algorithm>
#include <cmath>

#include "shared/numbers.h"

namespace ostrel {

namespace {

struct Packed {
  std::span<double> a;
  double& operator()(int64_t i, int64_t j) const { return a[packed_index(i, j)]; }
};

// M: the AI block, a zero data-column row, and each dense position's row
// of multipliers and reciprocal pivot (zero when its pivot is 1e-10 or
// less).
void build(const AugmentedInverseArgs& a, Packed m, int32_t big_n) {
  const RowStore& s = *a.store;
  const int32_t n = a.n;
  std::copy(a.ai.begin() + 1, a.ai.begin() + 1 + packed_length(n), a.work.begin() + 1);
  std::fill(a.work.begin() + 1 + packed_length(n), a.work.begin() + 1 + packed_length(big_n), 0.0);
  for (int32_t i = 2; i <= s.ndense; ++i) {
    const double d = s.dense(i, i);
    if (!(d > 1e-10)) continue;
    for (int32_t k = 1; k <= n; ++k) m(n + i, k) = a.dense_rows[(i - 1) * n + k] / d;
    for (int32_t j = 2; j < i; ++j) m(n + i, n + j) = s.dense(i, j) / d;
    m(n + i, n + i) = 1.0 / d;
  }
}

// The AI block factored from its last row: multipliers left of the
// diagonal, the reciprocal pivot on it; a pivot below 1e-8 of its own AI
// diagonal (or below 1e-12) is singular and its row becomes zero.
void factor_ai_block(const AugmentedInverseArgs& a, Packed m) {
  const int32_t n = a.n;
  for (int32_t r = n; r >= 2; --r) {
    const double delta = m(r, r);
    if (delta < std::max(1e-8 * a.ai[packed_index(r, r)], 1e-12)) {
      for (int32_t k = 1; k <= r; ++k) m(r, k) = 0.0;
      continue;
    }
    const double g = 1.0 / delta;
    for (int32_t q = 1; q < r; ++q) {
      const double mrq = m(r, q);
      if (mrq == 0.0) continue;
      for (int32_t k = 1; k <= q; ++k) m(q, k) -= m(r, k) * g * mrq;
    }
    for (int32_t k = 1; k < r; ++k) m(r, k) *= g;
    m(r, r) = g;
  }
  if (n >= 1) m(1, 1) = m(1, 1) > 1e-12 ? 1.0 / m(1, 1) : 0.0;
}

// In-place inverse from the factored rows, rising: row r from the rows
// 1..r-1 already inverted; t is scratch of r - 1 doubles.
void invert(Packed m, int32_t big_n, std::span<double> t) {
  for (int32_t r = 2; r <= big_n; ++r) {
    for (int32_t k = 1; k < r; ++k) {
      double sum = 0.0;
      for (int32_t q = 1; q < r; ++q) sum += m(r, q) * (q >= k ? m(q, k) : m(k, q));
      t[k] = sum;
    }
    double diagonal = m(r, r);
    for (int32_t k = 1; k < r; ++k) diagonal += m(r, k) * t[k];
    m(r, r) = diagonal;
    for (int32_t k = 1; k < r; ++k) m(r, k) = -t[k];
  }
}

}  // namespace

void q7vwvk(AugmentedInverseArgs& args) {
  if (args.request <= 0) return;
  const RowStore& s = *args.store;
  const int32_t big_n = args.n + s.ndense;
  // M and, behind it, the scratch row of the inversion.
  const int64_t size = packed_length(big_n);
  if (static_cast<int64_t>(args.work.size()) < size + big_n + 1) {
    args.request = 0;
    return;
  }
  const Packed m{args.work.subspan(0, static_cast<size_t>(size) + 1)};
  build(args, m, big_n);
  factor_ai_block(args, m);
  invert(m, big_n, args.work.subspan(static_cast<size_t>(size)));
  const Packed out{args.result};
  for (int32_t i = 1; i <= s.ndense; ++i) {
    out(i, 1) = s.dense(i, 1);
    for (int32_t j = 2; j <= i; ++j) out(i, j) = m(args.n + i, args.n + j);
  }
}

}  // namespace ostrel
