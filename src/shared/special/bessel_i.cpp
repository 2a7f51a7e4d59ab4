#include "shared/special/bessel_i.h"

#include <algorithm>
#include <cmath>

#include "shared/special/bessel_pair.h"
#include "shared/special/gamma.h"
#include "shared/span1.h"

namespace ostrel {
namespace {

constexpr double kSmallestGuard = 1.2e-37;  // smaller values are set to 0
constexpr double kSmallArgument = 1e-4;     // below it: two-term series
constexpr double kLargestUnscaledX = 88.0;
constexpr double kLargestScaledX = 1e4;
constexpr double kEps = 2.22e-16;
constexpr int kMaxCfTerms = 200000;

// Two terms of the ascending series for x < 1e-4, order by order through
// the ratio (x/2)/(alpha + k); a term that falls below the guard is 0.
void small_argument_series(SpecialKit& kit, double x, double alpha, int32_t nb, int32_t ize, Span1<double> b,
                           int32_t& ncalc) {
  const double halfx = x > kSmallestGuard ? 0.5 * x : 0.0;
  double t = 1.0;
  if (alpha != 0.0) t = std::pow(halfx, alpha) / dgamma(kit, 1.0 + alpha);
  if (ize == 2) t *= std::exp(-x);
  const double square = (x + 1.0 > 1.0) ? halfx * halfx : 0.0;
  b[1] = t + t * square / (alpha + 1.0);
  if (x != 0.0 && b[1] == 0.0) ncalc = 0;
  if (nb == 1) return;
  if (x == 0.0) {
    for (int32_t k = 2; k <= nb; ++k) b[k] = 0.0;
    return;
  }
  const double tover = square != 0.0 ? kSmallestGuard / square : 2.0 * kSmallestGuard / x;
  for (int32_t k = 2; k <= nb; ++k) {
    const double order = alpha + (k - 1);
    t = t / order * halfx;
    if (t <= tover * order) t = 0.0;
    b[k] = t + t * square / (order + 1.0);
    if (b[k] == 0.0 && ncalc >= k) ncalc = k - 1;
  }
}

// I(v + 1)/I(v) at x by the continued fraction 1/(2(v+1)/x + 1/(2(v+2)/x + ...)),
// evaluated by the modified Lentz method.
double ratio_continued_fraction(double v, double x) {
  constexpr double tiny = 1e-300;
  double f = tiny;
  double c = f;
  double d = 0.0;
  for (int j = 1; j <= kMaxCfTerms; ++j) {
    const double bj = 2.0 * (v + j) / x;
    d = bj + d;
    if (d == 0.0) d = tiny;
    c = bj + 1.0 / c;
    if (c == 0.0) c = tiny;
    d = 1.0 / d;
    const double delta = c * d;
    f *= delta;
    if (std::fabs(delta - 1.0) < kEps) break;
  }
  return f;
}

// The ratios I(alpha + k)/I(alpha + k - 1) by backward recurrence from the
// top order, I(alpha) from the Wronskian I(v) K(v+1) + I(v+1) K(v) = 1/x,
// then the run upwards by the ratios.
void ratio_method(double x, double alpha, int32_t nb, int32_t ize, Span1<double> b) {
  double r = ratio_continued_fraction(alpha + (nb - 1), x);
  b[nb] = r;
  for (int32_t k = nb - 1; k >= 1; --k) {
    r = 1.0 / (2.0 * (alpha + k) / x + r);
    b[k] = r;
  }
  const BesselKPair k = bessel_k_pair(alpha, x, true);
  double ratio = b[1];
  double value = 1.0 / (x * (k.k1 + ratio * k.k0));
  if (ize == 1) value *= std::exp(x);
  b[1] = value;
  for (int32_t i = 2; i <= nb; ++i) {
    const double next_ratio = b[i];
    value *= ratio;
    b[i] = value;
    ratio = next_ratio;
  }
}

}  // namespace

void ribesl(SpecialKit& kit, double x, double alpha, int32_t nb, int32_t ize, Span1<double> b, int32_t& ncalc) {
  if (nb < 1 || x < 0.0 || alpha < 0.0 || alpha >= 1.0 || (ize != 1 && ize != 2) ||
      (ize == 1 && x > kLargestUnscaledX) || (ize == 2 && x > kLargestScaledX)) {
    ncalc = std::min(nb, 0) - 1;
    return;
  }
  ncalc = nb;
  if (x < kSmallArgument) {
    small_argument_series(kit, x, alpha, nb, ize, b, ncalc);
    return;
  }
  ratio_method(x, alpha, nb, ize, b);
  for (int32_t k = 1; k <= nb; ++k) {
    if (b[k] < kSmallestGuard) b[k] = 0.0;
    if (b[k] == 0.0 && ncalc >= k) ncalc = k - 1;
  }
}

}  // namespace ostrel
