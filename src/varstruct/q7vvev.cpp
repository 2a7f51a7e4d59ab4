// Symmetric eigen decomposition: Householder reduction, Sturm bisection,
// inverse iteration.
#include "varstruct/q7vvev.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <utility>

#include "varstruct/work_check.h"

namespace ostrel {
namespace {

// Bisection stops when the bracket is within 4 rounding units of its
// larger end (or of 1e-3 for eigenvalues near zero), i.e. at full double
// precision on the scaled matrix.
constexpr double kBisectionTolerance = 4.0 * DBL_EPSILON;
constexpr double kBisectionFloor = 1e-3;
// The Sturm recurrence keeps its last two terms within these bounds; the
// common factor does not change their signs.
constexpr double kSturmSmall = 1e-15;
constexpr double kSturmLarge = 1e150;
// A pivot of the shifted scaled matrix smaller than this is replaced by it
// (with the pivot's sign): an exact eigenvalue makes the last pivot vanish.
constexpr double kPivotFloor = DBL_EPSILON;
// Back substitution rescales the partial solution above this magnitude.
constexpr double kSolutionLarge = 1e100;
// A vector that keeps less than this fraction of its length when made
// orthogonal to the vectors before it is formed again from another start,
// at most max_attempts(n) times.
constexpr double kKeptFraction = 1e-2;
constexpr int32_t max_attempts(int32_t n) { return 2 * n + 4; }
// The second step of inverse iteration is kept unless it leaves less than
// this share of what the first step left.
constexpr double kSecondStepShare = 0.5;

// 1-based column-order view: (i, j) at [(j - 1) ld + i].
struct Square {
  std::span<double> s;
  int32_t ld;
  double& operator()(int32_t i, int32_t j) const { return s[static_cast<std::size_t>(j - 1) * ld + i]; }
  // Column j as a 1-based vector ([0] belongs to the column before).
  std::span<double> column(int32_t j, int32_t n) const {
    return s.subspan(static_cast<std::size_t>(j - 1) * ld, static_cast<std::size_t>(n) + 1);
  }
};

void check_arrays(int32_t n, int32_t ld, int32_t m, const EigenArrays& x) {
  constexpr std::string_view kName = "q7vvev";
  const int64_t wanted = std::abs(static_cast<int64_t>(m));
  require_cells(kName, "the leading dimension", static_cast<std::size_t>(std::max(ld, 0)), n);
  require_cells(kName, "the order (eigenvectors wanted)", static_cast<std::size_t>(std::max(n, 0)), wanted);
  require_cells(kName, "the matrix", x.a.size(), static_cast<int64_t>(n - 1) * ld + n + 1);
  const std::pair<const char*, std::span<double>> vectors[] = {
      {"the eigenvalues", x.values}, {"d", x.d}, {"e", x.e}, {"w1", x.w1}, {"w2", x.w2}};
  for (const auto& [name, v] : vectors) require_cells(kName, name, v.size(), static_cast<int64_t>(n) + 1);
  if (wanted > 0) require_cells(kName, "the loadings", x.loadings.size(), (wanted - 1) * ld + n + 1);
}

// Householder reduction of the lower triangle of `a` to the tridiagonal
// (d, e).  Column k keeps its reflection vector u (u'u = 2, the reflection
// is I - u u') below the diagonal; a column already zero below the
// diagonal needs no reflection and keeps its zeros (u = 0).  On return the
// diagonal of `a` holds the input diagonal again.  `p` is work.
void reduce(int32_t n, const Square& a, std::span<double> d, std::span<double> e, std::span<double> p) {
  for (int32_t i = 1; i <= n; ++i) d[i] = a(i, i);
  e[1] = 0.0;
  if (n == 2) e[2] = a(2, 1);
  if (n <= 2) return;
  for (int32_t k = 1; k <= n - 2; ++k) {
    double s2 = 0.0;
    for (int32_t i = k + 1; i <= n; ++i) s2 += a(i, k) * a(i, k);
    if (s2 == 0.0) {
      e[k + 1] = 0.0;
      continue;
    }
    const double s = std::sqrt(s2);
    const double lead = a(k + 1, k);
    const double sigma = lead >= 0.0 ? 1.0 : -1.0;
    e[k + 1] = -sigma * s;
    const double u1 = std::sqrt(1.0 + std::fabs(lead) / s);
    a(k + 1, k) = u1;
    for (int32_t i = k + 2; i <= n; ++i) a(i, k) = sigma * a(i, k) / (s * u1);
    // p = B u over the trailing block B, read from its lower triangle.
    double up = 0.0;
    for (int32_t i = k + 1; i <= n; ++i) {
      double sum = 0.0;
      for (int32_t j = k + 1; j <= n; ++j) sum += (i >= j ? a(i, j) : a(j, i)) * a(j, k);
      p[i] = sum;
      up += a(i, k) * sum;
    }
    // B := (I - u u') B (I - u u') = B + u w' + w u' with w = (u'p/2) u - p.
    const double half = up / 2.0;
    for (int32_t i = k + 1; i <= n; ++i) p[i] = half * a(i, k) - p[i];
    for (int32_t j = k + 1; j <= n; ++j)
      for (int32_t i = j; i <= n; ++i) a(i, j) += a(i, k) * p[j] + p[i] * a(j, k);
  }
  for (int32_t i = 1; i <= n; ++i) std::swap(d[i], a(i, i));
  e[n] = a(n, n - 1);
}

// A power of two at least the largest Gershgorin bound of (d, e), so that
// dividing by it and multiplying back again are exact; 1 for a zero matrix.
double scale_of(int32_t n, std::span<const double> d, std::span<const double> e) {
  double bound = 0.0;
  for (int32_t i = 1; i <= n; ++i)
    bound = std::max(bound, std::fabs(d[i]) + std::fabs(e[i]) + (i < n ? std::fabs(e[i + 1]) : 0.0));
  if (!(bound > 0.0) || !std::isfinite(bound)) return 1.0;
  int exponent = 0;
  std::frexp(bound, &exponent);
  return std::ldexp(1.0, exponent);
}

// Number of eigenvalues of the tridiagonal (d, e) below x: the sign changes
// of the leading minors of T - x I.  A zero off-diagonal splits T; the
// recurrence then restarts from the sign of the minor before.
int32_t count_below(int32_t n, std::span<const double> d, std::span<const double> e, double x) {
  double q1 = 1.0, q2 = 1.0;  // minors j - 1 and j - 2
  double s1 = 1.0, s2 = 1.0;  // their signs
  int32_t agree = 0;
  for (int32_t j = 1; j <= n; ++j) {
    double q;
    if (e[j] == 0.0) {
      q = (d[j] - x) * s1;
    } else if (e[j - 1] == 0.0) {
      q = (d[j] - x) * q1 - s2 * e[j] * e[j];
    } else {
      const double size = std::fabs(q1) + std::fabs(q2);
      if (size < kSturmSmall) {
        q1 /= kSturmSmall;
        q2 /= kSturmSmall;
      } else if (size > kSturmLarge) {
        q1 /= kSturmLarge;
        q2 /= kSturmLarge;
      }
      q = (d[j] - x) * q1 - q2 * e[j] * e[j];
    }
    const double s = q < 0.0 ? -1.0 : (q > 0.0 ? 1.0 : s1);
    if (s == s1) ++agree;
    q2 = q1;
    q1 = q;
    s2 = s1;
    s1 = s;
  }
  return n - agree;
}

// Every eigenvalue of the scaled (d, e), which lie in [-1, 1], ascending
// into found[1..n].  Each eigenvalue's bracket is hi(i) (in `hi`) and lo(i)
// (in `lo`); a count at a midpoint narrows the brackets of every
// eigenvalue it separates.
void bisect(int32_t n, std::span<const double> d, std::span<const double> e, std::span<double> lo, std::span<double> hi,
            std::span<double> found) {
  for (int32_t i = 1; i <= n; ++i) {
    lo[i] = -1.0;
    hi[i] = 1.0;
  }
  for (int32_t i = 1; i <= n; ++i) {
    while (hi[i] - lo[i] > kBisectionTolerance * std::max({std::fabs(hi[i]), std::fabs(lo[i]), kBisectionFloor})) {
      const double mid = (hi[i] + lo[i]) / 2.0;
      if (!(mid > lo[i] && mid < hi[i])) break;  // no double left between the ends
      const int32_t below = count_below(n, d, e, mid);
      for (int32_t j = i; j <= below; ++j) hi[j] = mid;
      for (int32_t j = std::max(below + 1, i); j <= n && lo[j] < mid; ++j) lo[j] = mid;
    }
    found[i] = (hi[i] + lo[i]) / 2.0;
  }
}

// Start vector k of inverse-iteration attempt `attempt`: all ones first,
// then a fixed pseudo-random pattern in [-1, 1] per attempt.
double start_value(int32_t attempt, int32_t k) {
  if (attempt == 0) return 1.0;
  uint32_t h = static_cast<uint32_t>(k) * 2654435761u ^ static_cast<uint32_t>(attempt) * 2246822519u;
  h ^= h >> 15;
  h *= 2246822519u;
  h ^= h >> 13;
  return static_cast<double>(h % 20001u) / 10000.0 - 1.0;
}

double floor_pivot(double u) { return std::fabs(u) < kPivotFloor ? (u < 0.0 ? -kPivotFloor : kPivotFloor) : u; }

// Divides v[1..n] by its Euclidean length (computed without overflow);
// returns the length before.
double normalise(int32_t n, std::span<double> v) {
  double big = 0.0;
  for (int32_t i = 1; i <= n; ++i) big = std::max(big, std::fabs(v[i]));
  if (big == 0.0) return 0.0;
  double sum = 0.0;
  for (int32_t i = 1; i <= n; ++i) sum += (v[i] / big) * (v[i] / big);
  const double length = big * std::sqrt(sum);
  for (int32_t i = 1; i <= n; ++i) v[i] /= length;
  return length;
}

// The upper factor U of the scaled T - lambda I by elimination with row
// interchanges, with the same elimination applied to out[1..n] when
// `apply_to_rhs` (else out is left as it is).  Row k of U is stored as its
// diagonal in diag[k] and first super-diagonal in sup1[k] when rows k and
// k + 1 were not interchanged (its second super-diagonal is then 0); an
// interchanged row is (e(k+1), d(k+1) - lambda, e(k+2)) and is marked by
// diag[k] = 0, which no kept pivot is, since pivots are floored.
void eliminate(int32_t n, std::span<const double> d, std::span<const double> e, double lambda, bool apply_to_rhs,
               std::span<double> diag, std::span<double> sup1, std::span<double> out) {
  auto off = [&](int32_t i) { return i <= n ? e[i] : 0.0; };
  double u = floor_pivot(d[1] - lambda);
  double g = off(2);
  for (int32_t k = 1; k <= n - 1; ++k) {
    const double b = e[k + 1], r = d[k + 1] - lambda, f = off(k + 2);
    if (std::fabs(u) < std::fabs(b)) {
      const double t = u / b;
      diag[k] = 0.0;
      sup1[k] = 0.0;
      if (apply_to_rhs) {
        const double y = out[k];
        out[k] = out[k + 1];
        out[k + 1] = y - t * out[k];
      }
      u = g - t * r;
      g = -t * f;
    } else {
      const double t = b / u;
      diag[k] = u;
      sup1[k] = g;
      if (apply_to_rhs) out[k + 1] -= t * out[k];
      u = r - t * g;
      g = f;
    }
    u = floor_pivot(u);
  }
  diag[n] = u;
}

// Solves U v = out by back substitution (U from `eliminate`) and leaves v,
// normalised, in out[1..n].  A partial solution that grows past the bound
// is scaled down with the right-hand side still to be used.
void back_substitute(int32_t n, std::span<const double> d, std::span<const double> e, double lambda,
                     std::span<const double> diag, std::span<const double> sup1, std::span<double> out) {
  double rhs_scale = 1.0;
  for (int32_t k = n; k >= 1; --k) {
    const bool swapped = k < n && diag[k] == 0.0;
    const double pivot = swapped ? e[k + 1] : diag[k];
    double sum = rhs_scale * out[k];
    if (k < n) sum -= (swapped ? d[k + 1] - lambda : sup1[k]) * out[k + 1];
    if (swapped && k + 2 <= n) sum -= e[k + 2] * out[k + 2];
    out[k] = sum / pivot;
    if (std::fabs(out[k]) > kSolutionLarge) {
      for (int32_t i = k; i <= n; ++i) out[i] /= kSolutionLarge;
      rhs_scale /= kSolutionLarge;
    }
  }
  normalise(n, out);
}

// Makes v orthogonal to the unit vectors in columns 1..last (two passes of
// Gram-Schmidt) and normalises it; returns the length that remained before
// the normalisation.
double orthogonalise(int32_t n, const Square& columns, int32_t last, std::span<double> v) {
  for (int pass = 0; pass < 2; ++pass)
    for (int32_t c = 1; c <= last; ++c) {
      const std::span<double> w = columns.column(c, n);
      double dot = 0.0;
      for (int32_t i = 1; i <= n; ++i) dot += w[i] * v[i];
      for (int32_t i = 1; i <= n; ++i) v[i] -= dot * w[i];
    }
  return normalise(n, v);
}

// One step of inverse iteration on the scaled T - lambda I into out[1..n]:
// from start vector `attempt` the elimination's multipliers are left out
// (which makes the start fit U); from the vector already in `out`
// (attempt < 0) the step solves (T - lambda I) v = out properly.  The
// result is made orthogonal to the loading columns 1..last.  Returns the
// share of the vector that the orthogonalisation left.
double inverse_step(int32_t n, std::span<const double> d, std::span<const double> e, double lambda, int32_t attempt,
                    const Square& loadings, int32_t last, std::span<double> diag, std::span<double> sup1,
                    std::span<double> out) {
  if (attempt >= 0)
    for (int32_t i = 1; i <= n; ++i) out[i] = start_value(attempt, i);
  eliminate(n, d, e, lambda, attempt < 0, diag, sup1, out);
  back_substitute(n, d, e, lambda, diag, sup1, out);
  return last >= 1 ? orthogonalise(n, loadings, last, out) : 1.0;
}

// Unit eigenvectors of the scaled T for values(1..count) into the loading
// columns, each orthogonal to the ones before.  A vector takes two steps of
// inverse iteration: the second squares the share of the eigenvectors of
// other eigenvalues.  When little of it is left after the first step
// (equal eigenvalues give the same vector from the same start) it is
// formed again from another start.  When the second step leaves much less
// than the first (a shift among nearly equal eigenvalues turns the vector
// towards those found already, and taking out what is left would carry
// over their rounding errors), the first step's vector is taken.
void tridiagonal_vectors(int32_t n, int32_t count, std::span<const double> d, std::span<const double> e,
                         std::span<const double> values, double scale, const Square& loadings, std::span<double> w1,
                         std::span<double> w2) {
  for (int32_t j = 1; j <= count; ++j) {
    const std::span<double> v = loadings.column(j, n);
    const double lambda = values[j] / scale;
    for (int32_t attempt = 0; attempt < max_attempts(n); ++attempt) {
      const double kept = inverse_step(n, d, e, lambda, attempt, loadings, j - 1, w1, w2, v);
      if (kept < kKeptFraction) continue;
      if (inverse_step(n, d, e, lambda, -1, loadings, j - 1, w1, w2, v) < kSecondStepShare * kept)
        inverse_step(n, d, e, lambda, attempt, loadings, j - 1, w1, w2, v);
      break;
    }
  }
}

// v := H_1 H_2 ... H_(n-2) v with the reflections kept in the columns of a.
void back_transform(int32_t n, const Square& a, std::span<double> v) {
  for (int32_t k = n - 2; k >= 1; --k) {
    double dot = 0.0;
    for (int32_t i = k + 1; i <= n; ++i) dot += a(i, k) * v[i];
    for (int32_t i = k + 1; i <= n; ++i) v[i] -= a(i, k) * dot;
  }
}

// Negates v unless more than floor(n/2) of its components are >= 0.
void orient(int32_t n, std::span<double> v) {
  int32_t nonnegative = 0;
  for (int32_t i = 1; i <= n; ++i)
    if (v[i] >= 0.0) ++nonnegative;
  if (nonnegative <= n / 2)
    for (int32_t i = 1; i <= n; ++i) v[i] = -v[i];
}

void order_values(int32_t n, int32_t m, std::span<const double> ascending, std::span<double> values) {
  for (int32_t i = 1; i <= n; ++i) values[i] = ascending[i];
  const auto first = values.begin() + 1, last = values.begin() + 1 + n;
  std::sort(first, last, std::greater<>());
  if (m < 0) std::reverse(first, last);
}

}  // namespace

int32_t q7vvev(int32_t n, int32_t ld, int32_t m, const EigenArrays& x) {
  if (n < 1) return 0;
  check_arrays(n, ld, m, x);
  const Square a{x.a, ld};
  const Square loadings{x.loadings, ld};
  const int32_t wanted = std::abs(m);
  if (n == 1) {
    x.values[1] = x.d[1] = a(1, 1);
    x.e[1] = 0.0;
    if (wanted == 1) {
      loadings(1, 1) = std::sqrt(std::fabs(a(1, 1)));
      a(1, 1) = 1.0;
    }
    return 0;
  }
  reduce(n, a, x.d, x.e, x.w1);
  const double scale = scale_of(n, x.d, x.e);
  for (int32_t i = 1; i <= n; ++i) {
    x.d[i] /= scale;
    x.e[i] /= scale;
  }
  // The lower brackets lie in `values` and the upper in w2 while the
  // eigenvalues are sought; the eigenvalues gather in w1.
  bisect(n, x.d, x.e, x.values, x.w2, x.w1);
  for (int32_t i = 1; i <= n; ++i) x.w1[i] *= scale;
  order_values(n, m, x.w1, x.values);
  tridiagonal_vectors(n, wanted, x.d, x.e, x.values, scale, loadings, x.w1, x.w2);
  for (int32_t i = 1; i <= n; ++i) {
    x.d[i] *= scale;
    x.e[i] *= scale;
  }
  // Every vector is carried back while the reflections are still in a;
  // only then do the vectors take the place of the reflections.
  for (int32_t j = 1; j <= wanted; ++j) {
    back_transform(n, a, loadings.column(j, n));
    orient(n, loadings.column(j, n));
  }
  for (int32_t j = 1; j <= wanted; ++j) {
    const double root = std::sqrt(std::fabs(x.values[j]));
    for (int32_t i = 1; i <= n; ++i) {
      a(i, j) = loadings(i, j);
      loadings(i, j) *= root;
    }
  }
  return 0;
}

EigenArrays eigen_arrays_over(std::span<double> work, int32_t n, int32_t m) {
  std::size_t p = 0;
  const auto next = [&](int64_t cells) {
    std::span<double> s = work.subspan(p, static_cast<std::size_t>(cells) + 1);
    p += static_cast<std::size_t>(cells);
    return s;
  };
  EigenArrays a;
  a.a = next(static_cast<int64_t>(n) * n);
  a.values = next(n);
  a.loadings = next(static_cast<int64_t>(n) * m);
  a.d = next(n);
  a.e = next(n);
  a.w1 = next(n);
  a.w2 = next(n);
  return a;
}

}  // namespace ostrel
