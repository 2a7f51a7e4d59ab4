// Products and traces of packed symmetric matrices: q7vvtr, q7vvab,
// q7vvaa, q7vvas, q7vvast.
#include "shared/linalg/packed_products.h"

#include <cmath>

#include "shared/linalg/span_check.h"
#include "shared/numbers.h"
#include "shared/span1.h"

namespace ostrel {
namespace {

// Elements of the scanned packed matrix below these magnitudes are passed
// over: the single-precision threshold of the product pass and the double
// one of the sandwich pass.
const double kProductSkip = sp(1e-12f);
constexpr double kSandwichSkip = 1e-12;

// Column-order square matrix of order n over a 1-based span.
template <typename T>
struct Square {
  Span1<T> w;
  int64_t n;
  T& operator()(int64_t r, int64_t c) const { return w[r + (c - 1) * n]; }
};

void require_packed(const char* routine, const char* array, std::size_t size, int32_t n) {
  require_span_cells(routine, array, size, packed_length(n));
}

void require_square(const char* routine, const char* array, std::size_t size, int32_t n) {
  require_span_cells(routine, array, size, static_cast<int64_t>(n) * n);
}

// The lower triangle of P gains f M S, walking the stored elements of S
// (diagonals halved, each element applied to its row and its column).
void accumulate_ms(Span1<double> p, double f, Span1<const double> s, Square<const double> m, int32_t n) {
  for (int64_t i = 1; i <= n; ++i) {
    for (int64_t j = 1; j <= i; ++j) {
      const double sij = s[packed_index(i, j)];
      if (std::fabs(sij) < kSandwichSkip) continue;
      double g = f * sij;
      if (i == j) g = 0.5 * g;
      for (int64_t r = j; r <= n; ++r) p[packed_index(r, j)] += g * m(r, i);
      for (int64_t r = i; r <= n; ++r) p[packed_index(r, i)] += g * m(r, j);
    }
  }
}

}  // namespace

double q7vvtr(Span1<const double> a, Span1<const double> b, int32_t n) {
  if (n <= 0) return 0.0;
  require_packed("q7vvtr", "A", a.size(), n);
  require_packed("q7vvtr", "B", b.size(), n);
  // Half the diagonal products plus the off-diagonal ones, doubled.
  double t = 0.0;
  int64_t k = 0;
  for (int64_t i = 1; i <= n; ++i) {
    for (int64_t j = 1; j <= i; ++j) {
      ++k;
      t += a[k] * b[k];
    }
    t -= 0.5 * a[k] * b[k];
  }
  return 2.0 * t;
}

void q7vvab(std::span<double> w, Span1<const double> a, Span1<const double> b, int32_t n) {
  if (n <= 0) return;
  require_square("q7vvab", "W", w.size(), n);
  require_packed("q7vvab", "A", a.size(), n);
  require_packed("q7vvab", "B", b.size(), n);
  const Square<double> x{w, n};
  // Row j of W is cleared just before row j of A is applied; the element
  // A(j, l) then updates rows j and l (l <= j), both already cleared.
  for (int64_t j = 1; j <= n; ++j) {
    for (int64_t c = 1; c <= n; ++c) x(j, c) = 0.0;
    for (int64_t l = 1; l <= j; ++l) {
      double g = a[packed_index(j, l)];
      if (std::fabs(g) < kProductSkip) continue;
      if (l == j) g = 0.5 * g;
      for (int64_t m = 1; m <= n; ++m) {
        x(j, m) += g * b[packed_index(l, m)];
        x(l, m) += g * b[packed_index(j, m)];
      }
    }
  }
}

void q7vvaa(Span1<double> p, std::span<const double> a, std::span<const double> b, std::span<double> w, int32_t n) {
  if (n <= 0) return;
  require_packed("q7vvaa", "P", p.size(), n);
  q7vvab(w, a, b, n);
  for (int64_t k = 1; k <= packed_length(n); ++k) p[k] = 0.0;
  accumulate_ms(p, 1.0, a, Square<const double>{w, n}, n);
}

void q7vvas(Span1<double> p, double f, Span1<const double> s, std::span<const double> m, int32_t n) {
  if (n <= 0) return;
  require_packed("q7vvas", "P", p.size(), n);
  require_packed("q7vvas", "S", s.size(), n);
  require_square("q7vvas", "M", m.size(), n);
  const Square<const double> x{m, n};
  for (int64_t i = 1; i <= n; ++i) {
    for (int64_t k = 1; k <= i; ++k) {
      double sum = 0.0;
      for (int64_t l = 1; l <= n; ++l) sum += s[packed_index(i, l)] * x(k, l) + s[packed_index(k, l)] * x(i, l);
      p[packed_index(i, k)] += f * sum;
    }
  }
}

void q7vvast(std::span<double> p, double f, Span1<const double> s, std::span<const double> m, int32_t n) {
  if (n <= 0) return;
  require_packed("q7vvast", "P", p.size(), n);
  require_packed("q7vvast", "S", s.size(), n);
  require_square("q7vvast", "M", m.size(), n);
  accumulate_ms(p, f, s, Square<const double>{m, n}, n);
}

}  // namespace ostrel
