// Series and continued fractions of the distribution functions.  The
// iteration limits are far beyond what the arguments of the program need
// (shape parameters up to about 10^5 converge in a few thousand terms);
// a value that has not converged by then is returned as it stands.
#include "platform/distributions.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel::platform {

namespace {

constexpr double kEps = 1e-16;
constexpr double kTiny = 1e-300;
constexpr int kMaxTerms = 200000;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double gamma_front_log(double a, double x);

// Series of P(a, x): e^-x x^a / Gamma(a+1) * sum x^n / ((a+1)...(a+n)).
double gamma_series(double a, double x) {
  double term = 1.0 / a;
  double sum = term;
  for (int n = 1; n < kMaxTerms; ++n) {
    term *= x / (a + n);
    sum += term;
    if (std::fabs(term) < std::fabs(sum) * kEps) break;
  }
  return sum * std::exp(gamma_front_log(a, x));
}

// Continued fraction of Q(a, x) (modified Lentz evaluation).
double gamma_fraction(double a, double x) {
  double b = x + 1.0 - a;
  double c = 1.0 / kTiny;
  double d = 1.0 / b;
  double h = d;
  for (int i = 1; i < kMaxTerms; ++i) {
    const double an = -i * (i - a);
    b += 2.0;
    d = an * d + b;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = b + an / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    const double del = d * c;
    h *= del;
    if (std::fabs(del - 1.0) < kEps) break;
  }
  return std::exp(gamma_front_log(a, x)) * h;
}

// Continued fraction of I_x(a, b) without its front factor (Lentz).
double beta_fraction(double a, double b, double x) {
  const double qab = a + b;
  const double qap = a + 1.0;
  const double qam = a - 1.0;
  double c = 1.0;
  double d = 1.0 - qab * x / qap;
  if (std::fabs(d) < kTiny) d = kTiny;
  d = 1.0 / d;
  double h = d;
  for (int m = 1; m < kMaxTerms; ++m) {
    const int m2 = 2 * m;
    double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
    d = 1.0 + aa * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1.0 + aa / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    h *= d * c;
    aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
    d = 1.0 + aa * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1.0 + aa / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    const double del = d * c;
    h *= del;
    if (std::fabs(del - 1.0) < kEps) break;
  }
  return h;
}

constexpr double kHalfLog2Pi = 0.91893853320467274178;

// ln Gamma(x) - ((x - 1/2) ln x - x + ln(2 pi)/2) for x >= 10: the
// Bernoulli terms B_2k / (2k (2k-1) x^(2k-1)), k = 1..7 (the first term
// left out is below 1e-16 at x = 10).
double stirling_correction(double x) {
  const double r = 1.0 / x;
  const double r2 = r * r;
  return r * (1.0 / 12 +
              r2 * (-1.0 / 360 + r2 * (1.0 / 1260 + r2 * (-1.0 / 1680 + r2 * (1.0 / 1188 + r2 * (-691.0 / 360360 +
                                                                                                 r2 * (1.0 / 156)))))));
}

// ln(x^a (1-x)^b / B(a, b)), the front factor of the beta fraction.  With
// both shapes above 10 the log-gamma values (about 10^6 at a = 10^5) are
// not subtracted: the Stirling forms are combined first, leaving terms of
// order one, so the factor keeps its relative accuracy.
double beta_front_log(double a, double b, double x) {
  if (a <= 10.0 && b <= 10.0) {
    return log_gamma(a + b) - log_gamma(a) - log_gamma(b) + a * std::log(x) + b * std::log1p(-x);
  }
  if (a <= 10.0 || b <= 10.0) {
    // One small shape s and one large l: ln Gamma(s + l) - ln Gamma(l) in
    // its Stirling form (l - 1/2) ln(1 + s/l) + s ln(s + l) - s + ...
    const double sm = std::min(a, b);
    const double lg = std::max(a, b);
    const double ratio = (lg - 0.5) * std::log1p(sm / lg) + sm * std::log(sm + lg) - sm + stirling_correction(sm + lg) -
                         stirling_correction(lg);
    return ratio - log_gamma(sm) + a * std::log(x) + b * std::log1p(-x);
  }
  const double s = a + b;
  const double u = (x * s - a) / a;          // x s / a - 1
  const double v = ((1.0 - x) * s - b) / b;  // (1 - x) s / b - 1
  return a * std::log1p(u) + b * std::log1p(v) + 0.5 * std::log(a * b / s) - kHalfLog2Pi + stirling_correction(s) -
         stirling_correction(a) - stirling_correction(b);
}

// ln(x^a e^-x / Gamma(a)): the common front factor of both gamma ratios;
// from a = 10 on in the Stirling form a (ln(1+t) - t) + ln(a)/2 - ..., with
// t = x/a - 1, which avoids subtracting large log-gamma values.
double gamma_front_log(double a, double x) {
  if (a < 10.0) return a * std::log(x) - x - log_gamma(a);
  const double t = (x - a) / a;
  return a * (std::log1p(t) - t) + 0.5 * std::log(a) - kHalfLog2Pi - stirling_correction(a);
}

}  // namespace

double log_gamma(double x) {
  if (!(x > 0.0)) return kNaN;
  // Shift up to x >= 15 by Gamma(x+1) = x Gamma(x).
  double shift = 0.0;
  while (x < 15.0) {
    shift += std::log(x);
    x += 1.0;
  }
  return (x - 0.5) * std::log(x) - x + kHalfLog2Pi + stirling_correction(x) - shift;
}

double gamma_ratio_lower(double a, double x) {
  if (!(a > 0.0) || !(x >= 0.0)) return kNaN;
  if (x == 0.0) return 0.0;
  if (x < a + 1.0) return gamma_series(a, x);
  return 1.0 - gamma_fraction(a, x);
}

double gamma_ratio_upper(double a, double x) {
  if (!(a > 0.0) || !(x >= 0.0)) return kNaN;
  if (x == 0.0) return 1.0;
  if (x < a + 1.0) return 1.0 - gamma_series(a, x);
  return gamma_fraction(a, x);
}

double incomplete_beta_lower(double a, double b, double x) {
  if (!(a > 0.0) || !(b > 0.0) || std::isnan(x)) return kNaN;
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  const double front = std::exp(beta_front_log(a, b, x));
  // The fraction converges fast below the mean; above it the symmetry
  // I_x(a, b) = 1 - I_(1-x)(b, a) is used.
  double value;
  if (x < (a + 1.0) / (a + b + 2.0)) {
    value = front * beta_fraction(a, b, x) / a;
  } else {
    value = 1.0 - front * beta_fraction(b, a, 1.0 - x) / b;
  }
  if (value < 0.0) return 0.0;
  if (value > 1.0) return 1.0;
  return value;
}

double chi_squared_lower(double x, double df) { return gamma_ratio_lower(0.5 * df, 0.5 * x); }

double chi_squared_upper(double x, double df) { return gamma_ratio_upper(0.5 * df, 0.5 * x); }

double normal_cdf(double x) {
  if (std::isnan(x)) return kNaN;
  const double tail = 0.5 * gamma_ratio_upper(0.5, 0.5 * x * x);
  return x < 0.0 ? tail : 1.0 - tail;
}

}  // namespace ostrel::platform
