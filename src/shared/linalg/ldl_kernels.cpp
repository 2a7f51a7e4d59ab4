// L D L' factor kernels (q7vldl, q7vldi, q7vudu) and the tridiagonal
// Toeplitz inverse (q7vvma).
#include "shared/linalg/ldl_kernels.h"

#include <algorithm>
#include <cmath>

#include "shared/linalg/span_check.h"
#include "shared/numbers.h"
#include "shared/span1.h"

namespace ostrel {
namespace {

// Pivots of this magnitude or less are not inverted by q7vldi (the
// single-precision 1e-20, as the program's fractional constants are).
const double kSmallestPivot = sp(1e-20f);

// The closed-form recurrence of q7vvma grows like |lambda|^n, lambda the
// larger root of z^2 + (p/q) z + 1; it is used while that stays below
// e^600 (about 4e260), so neither it nor the scaled row (down to about
// 1e-261) leaves the range of doubles.
constexpr double kRecurrenceLogRange = 600.0;

// A packed lower triangle over a 1-based span.
struct Packed {
  Span1<double> a;
  double& operator()(int64_t i, int64_t j) const { return a[packed_index(i, j)]; }
};

Packed packed_matrix(const char* routine, std::span<double> a, int32_t n) {
  require_span_cells(routine, "the matrix", a.size(), packed_length(n));
  return Packed{a};
}

// Orders 1 and 2 of q7vvma in closed form.
void small_tridiagonal_inverse(double p, double q, const Packed& x, int32_t n) {
  if (n == 1) {
    x(1, 1) = 1.0 / p;
    return;
  }
  const double e = (p + q) * (p - q);
  x(1, 1) = p / e;
  x(2, 2) = p / e;
  x(2, 1) = -q / e;
}

bool recurrence_in_range(double p, double q, int32_t n) {
  const double a = std::fabs(p / q);
  if (!(a > 2.0)) return true;  // roots on the unit circle: no exponential growth
  if (!std::isfinite(a)) return false;
  const double lambda = 0.5 * a * (1.0 + std::sqrt(1.0 - 4.0 / (a * a)));
  return n * std::log(lambda) <= kRecurrenceLogRange;
}

// The inverse by its recurrence (order 3 and above): the last row solves
// T x = e(n) from the top and is scaled by row n; persymmetry gives the
// first column, and each row of the upper half is extended along its
// columns to the diagonal, each new element also written to its
// persymmetric position.  x(i, 0) reads as 0.
void recurrence_inverse(double p, double q, const Packed& x, int32_t n) {
  const double r = p / q;
  x(n, 1) = 1.0;
  x(n, 2) = -r;
  for (int64_t j = 2; j <= n - 1; ++j) x(n, j + 1) = -(r * x(n, j) + x(n, j - 1));
  const double s = 1.0 / (p * x(n, n) + q * x(n, n - 1));
  for (int64_t j = 1; j <= n; ++j) x(n, j) = s * x(n, j);
  for (int64_t j = 1; j <= n; ++j) x(n + 1 - j, 1) = x(n, j);
  // Row i knows columns 1 .. n - i (the first column and the mirrors of
  // the rows below it); rows n - 1 down to n/2 complete the triangle.
  for (int64_t i = n - 1; i >= n / 2; --i) {
    for (int64_t c = std::max<int64_t>(2, n - i + 1); c <= i; ++c) {
      const double before = c >= 3 ? x(i, c - 2) : 0.0;
      x(i, c) = -(r * x(i, c - 1) + before);
      x(n + 1 - c, n + 1 - i) = x(i, c);
    }
  }
}

// The inverse from the forward pivots d(k) of T = L D L' (d(1) = p,
// d(k) = p - q^2 / d(k - 1)), for a strongly dominant diagonal: every
// factor applied is below 1 in magnitude, so nothing overflows and small
// elements fade to 0 gracefully.  The backward pivots are the forward
// ones reversed (T is persymmetric), the diagonal of the inverse is
// 1 / (d(i) + d(n + 1 - i) - p), and along row i, leftwards from the
// diagonal, X(i, j) = X(i, j + 1) (-q / d(j)).  The pivots are kept on the
// diagonal until their rows are formed, from the last row up; the upper
// rows take their diagonals from the lower ones by persymmetry.
void pivot_inverse(double p, double q, const Packed& x, int32_t n) {
  x(1, 1) = p;
  for (int64_t k = 2; k <= n; ++k) x(k, k) = p - q * (q / x(k - 1, k - 1));
  for (int64_t i = n; i >= 1; --i) {
    const int64_t mirror = n + 1 - i;
    x(i, i) = mirror <= i ? 1.0 / (x(i, i) + x(mirror, mirror) - p) : x(mirror, mirror);
    for (int64_t j = i - 1; j >= 1; --j) x(i, j) = x(i, j + 1) * (-q / x(j, j));
  }
}

}  // namespace

void q7vldl(std::span<double> a, int32_t n) {
  if (n < 2) return;
  const Packed m = packed_matrix("q7vldl", a, n);
  // Columns from the last but one backwards: column k is read before the
  // updates of the columns to its left reach the trailing block.
  for (int64_t k = n - 1; k >= 1; --k) {
    const double d = m(k, k);
    for (int64_t c = k + 1; c <= n; ++c) {
      const double lc = m(c, k);
      for (int64_t r = c; r <= n; ++r) m(r, c) += m(r, k) * d * lc;
      m(c, k) = d * lc;
    }
  }
}

void q7vldi(std::span<double> a, double& logdet, int32_t n) {
  double sum = 0.0;
  if (n > 0) {
    const Packed m = packed_matrix("q7vldi", a, n);
    for (int64_t i = 1; i <= n; ++i) {
      const double d = m(i, i);
      if (std::fabs(d) > kSmallestPivot) {
        sum += std::log(std::fabs(d));
        m(i, i) = 1.0 / d;
      }
      // Column i of L^-1; the columns to its right still hold L.
      for (int64_t k = i + 1; k <= n; ++k) {
        double s = 0.0;
        for (int64_t c = i + 1; c < k; ++c) s += m(k, c) * m(c, i);
        m(k, i) = -m(k, i) - s;
      }
    }
  }
  logdet = sum;
}

void q7vudu(std::span<double> a, int32_t n) {
  if (n <= 1) return;
  const Packed m = packed_matrix("q7vudu", a, n);
  // Column i: p(k) = X(k, i) E(k) replaces X(k, i); the columns to the
  // right still hold X and E when it is formed.
  for (int64_t i = 1; i < n; ++i) {
    for (int64_t k = i + 1; k <= n; ++k) {
      const double x = m(k, i);
      const double pk = x * m(k, k);
      m(i, i) += pk * x;
      m(k, i) = pk;
    }
    for (int64_t k = i + 1; k < n; ++k) {
      double s = 0.0;
      for (int64_t c = k + 1; c <= n; ++c) s += m(c, k) * m(c, i);
      m(k, i) += s;
    }
  }
}

void q7vvma(double p, double q, std::span<double> x, int32_t n) {
  if (n <= 0) return;
  const Packed m = packed_matrix("q7vvma", x, n);
  if (q == 0.0) {
    // Diagonal T: the recurrence would divide by q.
    for (int64_t i = 1; i <= n; ++i) {
      for (int64_t j = 1; j < i; ++j) m(i, j) = 0.0;
      m(i, i) = 1.0 / p;
    }
  } else if (n <= 2) {
    small_tridiagonal_inverse(p, q, m, n);
  } else if (recurrence_in_range(p, q, n)) {
    recurrence_inverse(p, q, m, n);
  } else {
    pivot_inverse(p, q, m, n);
  }
}

}  // namespace ostrel
