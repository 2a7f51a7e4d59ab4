// Rows of the factor-element objects: the derivatives of CHOL and ANTE
// structures with respect to one element of their factors, and of FA,
// FACV and XFA structures with respect to one loading or specific
// variance.  First objects are dR/dtheta, second objects
// R^-1 (dR/dtheta) R^-1 = -dR^-1/dtheta; each is formed from the stores
// the class keeps (factors, inverted factors, matrices, parameter copies).
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "varstruct/q7vvrw_rows.h"

namespace ostrel::row_reader {

namespace {

constexpr int64_t kChol = 6000;
constexpr int64_t kAnte = 7000;
constexpr int64_t kFa = 10000;
constexpr int64_t kFacv = 13000;
constexpr int64_t kXfa = 15000;
constexpr int64_t kLastXfa = 17500;

// CHOL, V = L D L': the factor pair (d on the diagonal, L below) at the
// first object's position; the inverted pair (1/d, L^-1) at the second's,
// with V^-1 packed right above it.
void chol_row(const RowWork& w, int64_t i, int64_t j) {
  const int64_t n = w.n, r = w.r, b = w.base;
  const auto f = [&](int64_t a, int64_t c) { return w.packed(b, a, c); };
  if (w.object.position > 0) {
    if (i == j) {  // d(i): l l', l column i of L
      if (r < i) return;
      const auto l = [&](int64_t t) { return t == i ? 1.0 : f(t, i); };
      for (int64_t t = i; t <= n; ++t) w.put(static_cast<int32_t>(t), l(r) * l(t));
      return;
    }
    const double dj = f(j, j);  // L(i, j): e_i (D L')_j + its transpose
    const auto l = [&](int64_t t) { return t == j ? 1.0 : f(t, j); };
    if (r == i) {
      for (int64_t t = j; t <= n; ++t) w.put(static_cast<int32_t>(t), (t == i ? 2.0 : 1.0) * dj * l(t));
    } else if (r >= j) {
      w.put(static_cast<int32_t>(i), dj * l(r));
    }
    return;
  }
  const int64_t vinv = b + packed_length(n);
  if (i == j) {  // m m' / d(i)^2, m row i of L^-1
    if (r > i) return;
    const double s = f(i, i) * f(i, i);
    const auto m = [&](int64_t t) { return t == i ? 1.0 : f(i, t); };
    for (int64_t t = 1; t <= i; ++t) w.put(static_cast<int32_t>(t), m(r) * m(t) * s);
    return;
  }
  const auto m = [&](int64_t t) { return t > j ? 0.0 : (t == j ? 1.0 : f(j, t)); };  // row j of L^-1
  const int64_t last = r > j ? j : n;
  for (int64_t t = 1; t <= last; ++t)
    w.put(static_cast<int32_t>(t), w.packed(vinv, r, i) * m(t) + m(r) * w.packed(vinv, i, t));
}

// ANTE, V^-1 = U' E U: the factors of V (U^-1 below the diagonal, 1/e on
// it) at the first object's position; the parameters (e, U) at the
// second's.
void ante_row(const RowWork& w, int64_t i, int64_t j) {
  const int64_t n = w.n, r = w.r, b = w.base;
  const auto f = [&](int64_t a, int64_t c) { return w.packed(b, a, c); };
  if (w.object.position > 0) {
    const auto c = [&](int64_t t) { return t < i ? 0.0 : (t == i ? 1.0 : f(t, i)); };  // column i of U^-1
    if (i == j) {                                                                      // -c c' / e(i)^2
      if (r < i) return;
      const double s = f(i, i) * f(i, i);
      for (int64_t t = i; t <= n; ++t) w.put(static_cast<int32_t>(t), -c(r) * c(t) * s);
      return;
    }
    // U(i, j): -(V(:, j) c' + c V(j, :)), V = U^-1 diag(1/e) U^-T.
    const auto u_inv = [&](int64_t a, int64_t q) { return q > a ? 0.0 : (q == a ? 1.0 : f(a, q)); };
    const auto v = [&](int64_t a, int64_t s) {
      double sum = 0.0;
      for (int64_t q = 1; q <= std::min(a, s); ++q) sum += u_inv(a, q) * f(q, q) * u_inv(s, q);
      return sum;
    };
    const double vrj = v(r, j);
    for (int64_t t = 1; t <= n; ++t) w.put(static_cast<int32_t>(t), -(vrj * c(t) + c(r) * v(j, t)));
    return;
  }
  const auto u = [&](int64_t t) { return t > i ? 0.0 : (t == i ? 1.0 : f(i, t)); };  // row i of U
  if (i == j) {                                                                      // -u u'
    if (r > i) return;
    for (int64_t t = 1; t <= i; ++t) w.put(static_cast<int32_t>(t), -u(r) * u(t));
    return;
  }
  // U(i, j): -e(i) (e_j u' + u e_j').
  const double e = f(i, i);
  if (r == j) {
    for (int64_t t = 1; t <= i; ++t) w.put(static_cast<int32_t>(t), -e * u(t) * (t == j ? 2.0 : 1.0));
  } else if (r <= i) {
    w.put(static_cast<int32_t>(j), -e * u(r));
  }
}

// Row r of M (e_i l' + l e_i' + extra) M for a symmetric M packed at the
// base, where `extra` is -2 l(i) e_i e_i' (FA, whose correlation diagonal
// is fixed) or the unit pair (i, q) (an XFA loading's link to its factor,
// q > 0).
void loading_sandwich(const RowWork& w, int64_t i, const std::vector<double>& l, bool fixed_diagonal, int64_t q) {
  const int64_t n = w.n, r = w.r;
  std::vector<double> ml(static_cast<std::size_t>(n) + 1, 0.0);  // M l
  for (int64_t a = 1; a <= n; ++a)
    for (int64_t c = 1; c <= n; ++c) ml[at(a)] += w.m(a, c) * l[at(c)];
  for (int64_t s = 1; s <= n; ++s) {
    double e = w.m(r, i) * ml[at(s)] + ml[at(r)] * w.m(i, s);
    if (fixed_diagonal) e -= 2.0 * l[at(i)] * w.m(r, i) * w.m(i, s);
    if (q > 0) e += w.m(r, i) * w.m(q, s) + w.m(r, q) * w.m(i, s);
    w.put(static_cast<int32_t>(s), e);
  }
}

// FA (correlation scale) and FACV loading (i, m), parameter p = (m - 1)n + i:
// the loadings lie T above the matrix, or n(n + 1) above the inverse.
void fa_row(const RowWork& w, int64_t p, bool fa) {
  const int64_t n = w.n, r = w.r;
  const int64_t m = (p - 1) / n + 1, i = (p - 1) % n + 1;
  const int64_t copy = w.base + (w.object.position > 0 ? packed_length(n) : n * (n + 1)) + (m - 1) * n;
  std::vector<double> l(static_cast<std::size_t>(n) + 1, 0.0);
  for (int64_t t = 1; t <= n; ++t) l[at(t)] = w.x(copy + t - 1);
  if (w.object.position < 0) {
    loading_sandwich(w, i, l, fa, 0);
    return;
  }
  if (r == i) {
    for (int64_t t = 1; t <= n; ++t) w.put(static_cast<int32_t>(t), t == i ? (fa ? 0.0 : 2.0 * l[at(i)]) : l[at(t)]);
  } else {
    w.put(static_cast<int32_t>(i), l[at(r)]);
  }
}

// XFA parameter m of G = [L L' + Psi, L; L', I] (p traits): the trait
// count p is the extra word, negative when the loading's trait has a zero
// specific variance (its link to the factor is then left out).  G lies at
// the first object's position, its generalised inverse H at the second's
// with G right above it.
void xfa_row(const RowWork& w, int64_t m, int64_t p, bool linked) {
  const int64_t n = w.n, r = w.r;
  if (m <= p) {  // specific variance m
    if (w.object.position > 0) {
      w.put(w.r, r == m ? 1.0 : 0.0);
      return;
    }
    for (int64_t s = 1; s <= n; ++s) w.put(static_cast<int32_t>(s), w.m(r, m) * w.m(m, s));
    return;
  }
  const int64_t i = (m - 1) % p + 1, f = (m - 1) / p;
  const int64_t g = w.object.position > 0 ? w.base : w.base + packed_length(n);
  std::vector<double> l(static_cast<std::size_t>(n) + 1, 0.0);
  for (int64_t t = 1; t <= p; ++t) l[at(t)] = w.packed(g, p + f, t);
  if (w.object.position < 0) {
    loading_sandwich(w, i, l, false, linked ? p + f : 0);
    return;
  }
  if (r == i) {
    for (int64_t t = 1; t <= p; ++t) w.put(static_cast<int32_t>(t), (t == i ? 2.0 : 1.0) * l[at(t)]);
    if (linked) w.put(static_cast<int32_t>(p + f), 1.0);
  } else if (r <= p) {
    w.put(static_cast<int32_t>(i), l[at(r)]);
  } else if (r == p + f && linked) {
    w.put(static_cast<int32_t>(i), 1.0);
  }
}

}  // namespace

int32_t factor_row(const RowWork& w, int64_t code) {
  if (code > kChol && code <= kFa) {
    if (w.base == 0) return 0;  // a fixed factor element
    int64_t i = 0, j = 0;
    unpack(code - (code > kAnte ? kAnte : kChol), i, j);
    if (i > w.n) return w.fail(row_error::kUndefined);
    if (code > kAnte) ante_row(w, i, j);
    else chol_row(w, i, j);
    return 0;
  }
  if (code > kFa && code <= kXfa) {
    const bool fa = code <= kFacv;
    const int64_t p = code - (fa ? kFa : kFacv);
    if (p > static_cast<int64_t>(w.n) * w.n) return w.fail(row_error::kUndefined);
    fa_row(w, p, fa);
    return 0;
  }
  if (code > kXfa && code <= kLastXfa) {
    const int64_t p = std::abs(w.object.extra);
    const int64_t m = code - kXfa;
    if (p < 1 || p >= w.n || m > p * (w.n - p + 1)) return w.fail(row_error::kUndefined);
    xfa_row(w, m, p, w.object.extra > 0);
    return 0;
  }
  // Codes beyond: no class forms them.
  return w.fail(row_error::kUndefined);
}

}  // namespace ostrel::row_reader
