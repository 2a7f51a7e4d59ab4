// Packed symmetric kernels of the parameter update: q7vems, q7vemp,
// q7vemm, q7vemb, q7vsct.
#include "reml/update_kernels.h"

#include "shared/linalg/span_check.h"
#include "shared/numbers.h"
#include "shared/span1.h"

namespace ostrel {
namespace {

// Pivots at or below this size eliminate nothing in q7vemb.
constexpr double kSolvePivot = 1e-8;

void require_packed(const char* routine, const char* array, std::size_t size, int32_t n) {
  require_span_cells(routine, array, size, packed_length(n));
}

void require_vector(const char* routine, const char* array, std::size_t size, int32_t n) {
  require_span_cells(routine, array, size, n);
}

// y := A x where x(r) is given by `x_of(r)`: each row's diagonal is
// counted by both accumulations, so it is subtracted once first.
template <typename X>
void symmetric_product(Span1<const double> a, X x_of, Span1<double> y, int32_t n) {
  for (int64_t i = 1; i <= n; ++i) {
    const double xi = x_of(i);
    const int64_t row = packed_index(i, 1) - 1;
    y[i] = -a[row + i] * xi;
    double sum = 0.0;
    for (int64_t j = 1; j <= i; ++j) {
      const double aij = a[row + j];
      y[j] += aij * xi;
      sum += aij * x_of(j);
    }
    y[i] += sum;
  }
}

}  // namespace

void q7vems(std::span<const double> a, Span1<const double> x, Span1<double> y, int32_t n) {
  if (n <= 0) return;
  require_packed("q7vems", "A", a.size(), n);
  require_vector("q7vems", "x", x.size(), n);
  require_vector("q7vems", "y", y.size(), n);
  symmetric_product(
      a, [&](int64_t r) { return x[r]; }, y, n);
}

void q7vemp(Span1<double> p, Span1<const double> b, Span1<const double> m, Span1<double> w, int32_t n) {
  if (n <= 0) return;
  require_packed("q7vemp", "P", p.size(), n);
  require_packed("q7vemp", "B", b.size(), n);
  require_packed("q7vemp", "M", m.size(), n);
  require_vector("q7vemp", "w", w.size(), n);
  for (int64_t i = 1; i <= n; ++i) {
    // w = M (row i of B) = row i of B M, M and B symmetric.
    symmetric_product(
        m, [&](int64_t r) { return b[packed_index(i, r)]; }, w, n);
    for (int64_t j = 1; j <= i; ++j) {
      double s = 0.0;
      for (int64_t k = 1; k <= n; ++k) s += w[k] * b[packed_index(k, j)];
      p[packed_index(i, j)] = s;
    }
  }
}

void q7vemm(Span1<const double> f, Span1<double> b, Span1<double> w, Span1<double> t, int32_t n) {
  if (n <= 0) return;
  require_span_cells("q7vemm", "F", f.size(), static_cast<int64_t>(n) * n);
  require_packed("q7vemm", "B", b.size(), n);
  require_vector("q7vemm", "w", w.size(), n);
  require_packed("q7vemm", "T", t.size(), n);
  const auto fe = [&](int64_t r, int64_t c) { return f[r + (c - 1) * n]; };
  for (int64_t k = 1; k <= packed_length(n); ++k) t[k] = 0.0;
  for (int64_t i = 1; i <= n; ++i) {
    // w = F (column i of B); then T gains (column i of F) w'.
    for (int64_t l = 1; l <= n; ++l) {
      double s = 0.0;
      for (int64_t m = 1; m <= n; ++m) s += fe(l, m) * b[packed_index(m, i)];
      w[l] = s;
    }
    for (int64_t l = 1; l <= n; ++l) {
      const double fli = fe(l, i);
      for (int64_t k = 1; k <= l; ++k) t[packed_index(l, k)] += fli * w[k];
    }
  }
  for (int64_t k = 1; k <= packed_length(n); ++k) b[k] = t[k];
}

void q7vemb(Span1<double> x, Span1<double> p, int32_t n) {
  if (n <= 0) return;
  require_vector("q7vemb", "x", x.size(), n);
  require_packed("q7vemb", "P", p.size(), n);
  for (int64_t e = n; e >= 2; --e) {
    const double h = p[packed_index(e, e)];
    if (!(h > kSolvePivot)) continue;
    for (int64_t u = 1; u < e; ++u) {
      const double f = p[packed_index(e, u)] / h;
      if (f == 0.0) continue;
      for (int64_t c = 1; c <= u; ++c) p[packed_index(u, c)] -= f * p[packed_index(e, c)];
      x[u] -= f * x[e];
    }
  }
  // Substitution from the first row down; an element whose pivot did not
  // pass is 0 rather than a division by a vanishing pivot.
  for (int64_t i = 1; i <= n; ++i) {
    const double h = p[packed_index(i, i)];
    if (!(h > kSolvePivot)) {
      x[i] = 0.0;
      continue;
    }
    double s = x[i];
    for (int64_t j = 1; j < i; ++j) s -= p[packed_index(i, j)] * x[j];
    x[i] = s / h;
  }
}

void q7vsct(double& s, Span1<const double> x, Span1<const double> a, int32_t k, int32_t m) {
  s = 0.0;
  if (m < k || m <= 0) return;
  require_vector("q7vsct", "x", x.size(), m);
  require_packed("q7vsct", "A", a.size(), m);
  for (int64_t i = k; i <= m; ++i) {
    double row = 0.5 * x[i] * a[packed_index(i, i)];
    for (int64_t j = k; j < i; ++j) row += a[packed_index(i, j)] * x[j];
    s += x[i] * row;
  }
}

}  // namespace ostrel
