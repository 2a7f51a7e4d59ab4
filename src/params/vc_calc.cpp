// The elementary calculations on the component table: linear functions,
// ratios, correlations, products, copies and square roots, each with its
// delta-method (first-order) variance and covariances.
#include <algorithm>
#include <cmath>

#include "params/vc_table.h"

namespace ostrel {

// Replaces only the first 40 characters, cut or padded with blanks to that width, and puts the 8
// characters behind them back unchanged. The old name must already hold at least 40 characters, or
// substr throws.
void VcTable::set_name(int32_t i, std::string_view text) {
  std::string& n = name(i);
  const std::string tag_kept = n.substr(40, 8);
  n.assign(text.substr(0, std::min<std::size_t>(text.size(), 40)));
  n.resize(40, ' ');
  n += tag_kept;
}

// Appends the function as component k + 1. c is 1-based: c[1..k] are the coefficients and c[k + 1]
// is the constant, which shifts the estimate but adds no variance.
void vc_linear(VcTable& t, std::span<const double> c) {
  const int32_t k = t.k;
  const int32_t n = k + 1;
  double estimate = c[static_cast<std::size_t>(n)];
  for (int32_t j = 1; j <= k; ++j) estimate += c[static_cast<std::size_t>(j)] * t.est(j);
  double variance = 0.0;
  for (int32_t j = 1; j <= k; ++j) {
    double s = 0.0;
    for (int32_t i = 1; i <= k; ++i) s += t.cov(j, i) * c[static_cast<std::size_t>(i)];
    t.cov(n, j) = s;
    // With c = (1, -1), variances 4 and 9 and covariance 2, the s values are 2 and -7, so the
    // variance is 2 + 7 = 9.
    variance += c[static_cast<std::size_t>(j)] * s;
  }
  t.cov(n, n) = variance;
  t.est(n) = estimate;
  t.name(n) = std::string(kComponentNameLength, ' ');
  t.k = n;
}

VcRatio vc_ratio(VcTable& t, int32_t n, int32_t d) {
  // The variance below divides by both estimates, so a zero numerator also gives the empty result.
  if (std::max(n, d) > t.k || t.est(n) == 0.0 || t.est(d) <= 0.0) return {};
  const double en = t.est(n), ed = t.est(d);
  const double h = en / ed;
  const double var = h * h * (t.cov(n, n) / (en * en) + t.cov(d, d) / (ed * ed) - 2.0 * t.cov(n, d) / (en * ed));
  return {h, var};
}

VcRatio vc_correlation(VcTable& t, int32_t a, int32_t ab, int32_t b) {
  if (std::max({a, ab, b}) > t.k || t.est(a) <= 0.0 || t.est(b) <= 0.0) return {};
  const double ea = t.est(a), eb = t.est(b), eab = t.est(ab);
  const double root = std::sqrt(ea * eb);
  const double r = eab / root;
  // d r / d E(ab) is 1/sqrt(E(a)E(b)), also when E(ab) is 0.
  const double gab = 1.0 / root;
  // Written through r rather than by dividing by E(ab), so a zero covariance estimate still gets a
  // variance.
  const double ga = -r / (2.0 * ea), gb = -r / (2.0 * eb);
  const double var = ga * ga * t.cov(a, a) + gb * gb * t.cov(b, b) + gab * gab * t.cov(ab, ab) +
                     2.0 * (ga * gb * t.cov(a, b) + ga * gab * t.cov(a, ab) + gb * gab * t.cov(b, ab));
  return {r, var};
}

void vc_product(VcTable& t, int32_t i, int32_t j, int32_t target) {
  const int32_t k = std::max(t.k, target - 1);
  const double ei = t.est(i), ej = t.est(j);
  for (int32_t m = 1; m <= k; ++m) {
    if (m == target) continue;
    t.cov(target, m) = ej * t.cov(i, m) + ei * t.cov(j, m);
  }
  // Reads cov(i, j) after the loop has written the target's row, so target must differ from i and
  // j.
  t.cov(target, target) = ej * ej * t.cov(i, i) + 2.0 * ei * ej * t.cov(i, j) + ei * ei * t.cov(j, j);
  t.est(target) = ei * ej;
  t.k = std::max(t.k, target);
}

bool vc_copy(VcTable& t, int32_t i, int32_t j) {
  if (i < 1 || j < 1 || i > t.k + 1 || j > t.k || i > t.capacity) return false;
  if (i == t.k + 1) t.k = i;
  if (i == j) return true;
  t.est(i) = t.est(j);
  for (int32_t m = 1; m <= t.k; ++m) {
    // At m == j this stores the variance of j as the covariance between the copy and its source.
    if (m != i) t.cov(i, m) = t.cov(j, m);
  }
  t.cov(i, i) = t.cov(j, j);
  return true;
}

bool vc_sqrt(VcTable& t, int32_t n, int32_t s) {
  for (int32_t m = t.k + 1; m <= n; ++m) {
    t.est(m) = 0.0;
    for (int32_t q = 1; q <= m; ++q) t.cov(m, q) = 0.0;
  }
  const double es = t.est(s);
  const double root = std::sqrt(std::fabs(es));
  t.est(n) = root;
  // d sqrt(x)/dx = 1/(2 sqrt(x)); at 0 there is no derivative: the row
  // stays zero rather than dividing by zero.
  if (root > 0.0) {
    for (int32_t m = 1; m < n; ++m) t.cov(n, m) = 0.5 * t.cov(s, m) / root;
    // Uses cov(n, s) just set by the loop, so s must be below n. Estimate 4 with variance 16 gives
    // covariance 4, then variance 1.
    t.cov(n, n) = 0.5 * t.cov(n, s) / root;
  }
  t.k = n;
  // False tells the caller that the estimate was zero or negative; for a negative one the root is
  // that of its absolute value.
  return es > 0.0;
}

}  // namespace ostrel
