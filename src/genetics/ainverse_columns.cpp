// q7vain: inbreeding by expanding, for each entry i, column i of the
// Cholesky factor L of A (A = L L') over the descendants of i only.
//
// Registration keeps in the still unused row heads the first and the last
// progeny of every parent; the expansion of column i then starts at i's
// first progeny and runs while the range of descendants grows.  The work
// pairs keep a(j, j) at [2j-1] and l(j) at [2j] side by side.
#include <cmath>

#include "genetics/ainverse.h"
#include "shared/numbers.h"
#include "shared/interrupt.h"

namespace ostrel {

namespace {

struct ColumnWork {
  std::span<double> pairs;
  double& diag(int32_t j) { return pairs[2 * static_cast<size_t>(j) - 1]; }
  double& l(int32_t j) { return pairs[2 * static_cast<size_t>(j)]; }
};

// Clears the heads and the work pairs and records in head p the first
// (column) and last (link) progeny of parent p.
void register_progeny(const AinverseArgs& a, ColumnWork& w) {
  InverseRowStore& store = *a.store;
  for (int32_t k = 1; k <= a.n; ++k) {
    store.column(k) = 0;
    store.link(k) = 0;
    store.value(k) = 0.0;
    w.diag(k) = 0.0;
    w.l(k) = 0.0;
    for (int32_t p : {a.parents[2 * k - 1], a.parents[2 * k]}) {
      if (p <= 0) continue;
      if (store.column(p) == 0) store.column(p) = k;
      store.link(p) = k;
    }
  }
}

// Adds the squares of column i of L to the diagonals of i's descendants,
// from its first progeny c to the last progeny e of any descendant.
void expand_column(const AinverseArgs& a, ColumnWork& w, int32_t i, int32_t c, int32_t e) {
  InverseRowStore& store = *a.store;
  for (int32_t j = i + 1; j < c; ++j) w.l(j) = 0.0;
  for (int32_t j = c; j <= e; ++j) {
    const int32_t sj = a.parents[2 * j - 1];
    const int32_t dj = a.parents[2 * j];
    double v = (sj >= i ? w.l(sj) : 0.0) + (dj >= i ? w.l(dj) : 0.0);
    if (v != 0.0 || std::isnan(v)) {
      v /= 2.0;
      w.diag(j) += v * v;
      if (store.link(j) > e) e = store.link(j);
    }
    w.l(j) = v;
  }
}

}  // namespace

int32_t q7vain(AinverseArgs& a) {
  if (int32_t status = ainverse_prepare(a); status != 0) return status;
  ColumnWork w{a.reals.subspan(0, 2 * static_cast<size_t>(a.n) + 1)};
  InverseRowStore& store = *a.store;
  register_progeny(a, w);
  store.counter = a.n;
  a.logdet = 0.0;
  for (int32_t i = 1; i <= a.n; ++i) {
    if ((i & 1023) == 0) check_interrupt();
    const int32_t s = a.parents[2 * i - 1];
    const int32_t d = a.parents[2 * i];
    const int32_t first = store.column(i);
    const int32_t last = store.link(i);
    double delta = 1.0;
    if (s + d == 0) {
      w.diag(i) += 1.0;
      w.l(i) = 1.0;
    } else {
      const double t = (s > 0 ? w.diag(s) : 0.0) + (d > 0 ? w.diag(d) : 0.0);
      delta = 1.0 - t / 4.0;
      if (delta <= sp(1e-5f)) delta = 0.01;
      w.diag(i) += delta;
      w.l(i) = std::sqrt(delta);
    }
    if (first >= 1) expand_column(a, w, i, first, last);
    a.logdet += std::log(delta);
    // Row i starts as its diagonal 1/delta; the parents' elements follow.
    if (int32_t status = q7vllin(store, i, s, d, kHalfAndHalf, 1.0 / delta, 0); status != 0) return status;
  }
  for (int32_t k = 1; k <= a.n; ++k) a.one_plus_f[k] = w.diag(k);
  return 0;
}

}  // namespace ostrel
