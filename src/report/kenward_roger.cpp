// Kenward-Roger scale factor, denominator df and adjusted variance matrix.
#include "report/kenward_roger.h"

#include <cmath>
#include <cstddef>

#include "shared/linalg/packed_products.h"
#include "shared/interrupt.h"
#include "shared/linalg/q7vsmi.h"
#include "shared/numbers.h"
#include "shared/span1.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

constexpr double kTiny = 1e-10;        // every test of the closing formulas on an absolute value
constexpr double kScaleFloor = 1e-20;  // a single-equation variance below this is a scale problem

// Theta: the inverse of the term's block (order s) in place; false when
// more pivots are singular than the s - l that aliasing allows.
bool invert_block(std::vector<double>& block, int32_t s, int32_t l) {
  const int64_t packed = packed_length(s);
  std::vector<double> a(at(packed + 2 * s + static_cast<int64_t>(s) * s), 0.0);
  for (int64_t k = 1; k <= packed; ++k) a[at(k - 1)] = block[at(k)];
  std::vector<int32_t> order(at(s)), list(at(s));
  double logdet = 0.0;
  int32_t mode = kVsmiInputOrder, n = s, nneg = 0;
  q7vsmi(a.data(), 0, packed, logdet, order.data(), list.data(), mode, n, nneg);
  if (mode > s - l) return false;
  for (int64_t k = 1; k <= packed; ++k) block[at(k)] = a[at(k - 1)];
  return true;
}

// tr(A B) of two square matrices of order s held by columns, 1-based.
double trace_of_product(const std::vector<double>& a, const std::vector<double>& b, int32_t s) {
  double t = 0.0;
  for (int32_t i = 1; i <= s; ++i)
    for (int32_t k = 1; k <= s; ++k) t += a[at(i + (k - 1) * s)] * b[at(k + (i - 1) * s)];
  return t;
}

}  // namespace

void kenext(Span1<const double> source, int32_t t, int32_t s, Span1<double> target) {
  for (int32_t i = 1; i <= s; ++i)
    for (int32_t j = 1; j <= i; ++j) target[packed_index(i, j)] = source[packed_index(t + i, t + j)];
}

std::vector<double> kr_derivative_block(std::span<const double> phi, std::span<const double> p, int32_t n) {
  std::vector<double> d(p.begin(), p.begin() + 1 + packed_length(n));
  std::vector<double> square(at(static_cast<int64_t>(n) * n) + 1, 0.0);
  q7vvaa(d, phi, d, square, n);
  return d;
}

KrTermResult kr_formulas(double a1, double a2, int32_t l, double nu, double default_dendf) {
  KrTermResult r;
  r.a1 = a1;
  r.a2 = a2;
  r.dendf = default_dendf;
  const auto breakdown = [&r]() {
    r.lambda = 1.0;
    r.breakdown = true;
    return r;
  };
  if (std::abs(a2) <= kTiny) return breakdown();
  const double dl = l;
  const double g = ((dl + 1.0) * a1 - (dl + 4.0) * a2) / ((dl + 2.0) * a2);
  const double den = 3.0 * dl + 2.0 * (1.0 - g);
  if (std::abs(den) <= kTiny) return breakdown();
  const double c1 = g / den, c2 = (dl - g) / den, c3 = (dl + 2.0 - g) / den;
  const double b = (a1 + 6.0 * a2) / (2.0 * dl);
  const double e = 1.0 - a2 / dl;
  double m = 4.0, t = 1.0;
  const double u = 1.0 - c2 * b;
  if (std::abs(1.0 - c3 * b) <= kTiny || std::abs(u) <= kTiny) {
    m = 4.0;
    t = 1.0;
  } else {
    // rho reads e / |u| when |u| and e agree to the tolerance: the same
    // value, formed without the square of a near-cancelling ratio.
    const double ratio = std::abs(std::abs(u) - e) <= kTiny ? 1.0 : (e * e) / (u * u);
    const double rho = ratio * (1.0 + c1 * b) / (dl * (1.0 - c3 * b));
    t = 1.0 - dl * rho;
    m = 4.0 + (dl + 2.0) / (dl * rho - 1.0);
  }
  if (m > nu) {
    r.uncut_m = m;
    m = nu;
  }
  r.dendf = m;
  if (std::abs(t) <= kTiny) return breakdown();
  r.lambda = m - 2.0 > kTiny ? e * m / (m - 2.0) : 1.0;
  return r;
}

KrTermResult kr_term(const KrInputs& in, int32_t t, int32_t s, int32_t l) {
  KrTermResult fail;
  fail.dendf = in.default_dendf;
  fail.breakdown = true;
  std::vector<double> theta(at(packed_length(s)) + 1, 0.0);
  kenext(in.phi, t, s, theta);
  if (s == 1) {
    const double phi = theta[1];
    if (!(phi > 0.0)) return fail;
    fail.scale_problem = phi < kScaleFloor;
    theta[1] = 1.0 / phi;
  } else if (!invert_block(theta, s, l)) {
    return fail;
  }
  const auto r = static_cast<int32_t>(in.derivatives.size()) - 1;
  std::vector<std::vector<double>> m(at(r) + 1);
  std::vector<double> tra(at(r) + 1, 0.0);
  std::vector<double> block(at(packed_length(s)) + 1, 0.0);
  for (int32_t i = 1; i <= r; ++i) {
    kenext(in.derivatives[at(i)], t, s, block);
    m[at(i)].assign(at(static_cast<int64_t>(s) * s) + 1, 0.0);
    q7vvab(m[at(i)], theta, block, s);
    for (int32_t a = 1; a <= s; ++a) tra[at(i)] += m[at(i)][at(a + (a - 1) * s)];
  }
  double a1 = 0.0, a2 = 0.0;
  for (int32_t i = 1; i <= r; ++i)
    for (int32_t j = 1; j <= i; ++j) {
      const double c = (j < i ? 2.0 : 1.0) * in.w[packed_index(i, j)];
      a1 += c * tra[at(i)] * tra[at(j)];
      a2 += c * trace_of_product(m[at(i)], m[at(j)], s);
    }
  KrTermResult res = kr_formulas(a1, a2, l, in.nu, in.default_dendf);
  res.scale_problem = fail.scale_problem;
  return res;
}

std::vector<double> kr_adjusted(Span1<const double> phi, const std::vector<std::span<const double>>& p,
                                std::span<const double> qsum, Span1<const double> w, int32_t n) {
  const auto r = static_cast<int32_t>(p.size()) - 1;
  const int64_t packed = packed_length(n);
  std::vector<double> square(at(static_cast<int64_t>(n) * n) + 1, 0.0);
  // X_i = Phi P_i (square, by columns) for every parameter.
  std::vector<std::vector<double>> x(at(r) + 1);
  for (int32_t i = 1; i <= r; ++i) {
    x[at(i)].assign(square.size(), 0.0);
    q7vvab(x[at(i)], phi, p[at(i)], n);
  }
  // inner = qsum - sum_ij W_ij P_i Phi P_j, with P_i Phi P_j = X_i' P_j.
  std::vector<double> inner(qsum.begin(), qsum.begin() + 1 + packed);
  for (int32_t i = 1; i <= r; ++i)
    for (int32_t j = 1; j <= r; ++j) {
      const double wij = w[i >= j ? packed_index(i, j) : packed_index(j, i)];
      if (wij == 0.0) continue;
      check_interrupt();  // each pair costs the cube of the fixed effects
      for (int32_t a = 1; a <= n; ++a)
        for (int32_t b = 1; b <= a; ++b) {
          double s = 0.0;  // (P_i Phi P_j)(a, b) = sum_k X_i(k, a) P_j(k, b)
          for (int32_t k = 1; k <= n; ++k)
            s += x[at(i)][at(k + (a - 1) * n)] * p[at(j)][at(k >= b ? packed_index(k, b) : packed_index(b, k))];
          // the sum over both orders of every pair is symmetric
          inner[at(packed_index(a, b))] -= wij * s;
        }
    }
  std::vector<double> lambda(inner);
  q7vvaa(lambda, phi, lambda, square, n);
  std::vector<double> out(phi.begin(), phi.begin() + 1 + packed);
  for (int32_t i = 1; i <= n; ++i) {
    if (!(phi[packed_index(i, i)] > 1e-12)) continue;
    for (int32_t j = 1; j <= i; ++j) out[at(packed_index(i, j))] += 2.0 * lambda[at(packed_index(i, j))];
  }
  return out;
}

}  // namespace ostrel
