#include "shared/special/bessel_pair.h"

#include <cmath>

#include "shared/special/coefficients.h"

namespace ostrel {
namespace {

constexpr double kEuler = 0.57721566490153287;
constexpr double kPi = 3.1415926535897931;
constexpr double kEps = 2.22e-16;
constexpr int kMaxTerms = 1000;
constexpr double kTemmeLimit = 1.0;  // series up to here, continued fraction beyond

// ln(gamma(1 + v))/v for |v| <= 1/2 from its rational form.
double lngamma_ratio(double v) {
  double num = kRkP[1];
  for (int k = 2; k <= 7; ++k) num = num * v + kRkP[static_cast<size_t>(k)];
  double den = v + kRkQ[1];
  for (int k = 2; k <= 7; ++k) den = den * v + kRkQ[static_cast<size_t>(k)];
  return -kEuler + v * (kRkP[8] - v * num / den);
}

// v pi / sin(v pi) for |v| <= 1/2 from its rational form.
double pi_over_sinc(double v) {
  const double c = v * v;
  const double num = (((kRkR[5] * c + kRkR[1]) * c + kRkR[2]) * c + kRkR[3]) * c + kRkR[4];
  const double den = (((c + kRkS[1]) * c + kRkS[2]) * c + kRkS[3]) * c + kRkS[4];
  return 1.0 + 2.0 * v * v * num / den;
}

// sinh(y)/y, by its Taylor series near 0.
double sinhc(double y) {
  if (std::fabs(y) > 1.0) return std::sinh(y) / y;
  const double y2 = y * y;
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k <= 12; ++k) {
    term *= y2 / ((2.0 * k) * (2.0 * k + 1.0));
    sum += term;
  }
  return sum;
}

// Temme's series: K(mu, x) and K(mu + 1, x), |mu| <= 1/2, 0 < x <= 1.
BesselKPair temme(double mu, double x) {
  // 1/gamma(1 + mu) = e^b, 1/gamma(1 - mu) = e^a, without the cancellation
  // of their difference for small mu.
  const double gp = lngamma_ratio(mu);
  const double gm = lngamma_ratio(-mu);
  const double a = mu * gm;
  const double b = -mu * gp;
  const double h = 0.5 * (gp + gm);
  const double e = std::exp(0.5 * (a + b));
  const double gamma1 = e * h * sinhc(mu * h);  // (1/G(1-mu) - 1/G(1+mu)) / (2 mu)
  const double gamma2 = e * std::cosh(mu * h);  // (1/G(1-mu) + 1/G(1+mu)) / 2

  const double lx = std::log(2.0 / x);
  const double sigma = mu * lx;
  double f = pi_over_sinc(mu) * (std::cosh(sigma) * gamma1 + sinhc(sigma) * lx * gamma2);
  const double half_power = std::exp(sigma);   // (x/2)^-mu
  double p = 0.5 * half_power * std::exp(-b);  // (x/2)^-mu gamma(1 + mu) / 2
  double q = 0.5 / half_power * std::exp(-a);  // (x/2)^mu gamma(1 - mu) / 2
  const double y = 0.25 * x * x;
  double c = 1.0;
  double sum = f;
  double sum1 = p;
  for (int k = 1; k <= kMaxTerms; ++k) {
    f = (k * f + p + q) / (k * k - mu * mu);
    p /= (k - mu);
    q /= (k + mu);
    c *= y / k;
    const double del = c * f;
    sum += del;
    sum1 += c * (p - k * f);
    if (std::fabs(del) < kEps * std::fabs(sum)) break;
  }
  return {sum, 2.0 / x * sum1};
}

// Steed's continued fraction: e^x K(mu, x) and e^x K(mu + 1, x), x > 1.
BesselKPair steed_scaled(double mu, double x) {
  double b = 2.0 * (1.0 + x);
  double d = 1.0 / b;
  double h = d;
  double delh = d;
  double q1 = 0.0;
  double q2 = 1.0;
  const double a1 = 0.25 - mu * mu;
  double q = a1;
  double c = a1;
  double a = -a1;
  double s = 1.0 + q * delh;
  for (int i = 2; i <= kMaxTerms; ++i) {
    a -= 2.0 * (i - 1);
    c = -a * c / i;
    const double qnew = (q1 - b * q2) / a;
    q1 = q2;
    q2 = qnew;
    q += c * qnew;
    b += 2.0;
    d = 1.0 / (b + a * d);
    delh = (b * d - 1.0) * delh;
    h += delh;
    const double dels = q * delh;
    s += dels;
    if (std::fabs(dels / s) < kEps) break;
  }
  h *= a1;
  const double k0 = std::sqrt(kPi / (2.0 * x)) / s;
  return {k0, k0 * (mu + x + 0.5 - h) / x};
}

}  // namespace

BesselKPair bessel_k_pair(double alpha, double x, bool scaled) {
  const double mu = alpha > 0.5 ? alpha - 1.0 : alpha;
  BesselKPair k;
  if (x <= kTemmeLimit) {
    k = temme(mu, x);
    if (scaled) {
      const double ex = std::exp(x);
      k.k0 *= ex;
      k.k1 *= ex;
    }
  } else {
    k = steed_scaled(mu, x);
    if (!scaled) {
      const double ex = std::exp(-x);
      k.k0 *= ex;
      k.k1 *= ex;
    }
  }
  if (mu == alpha) return k;
  // K(alpha + 1) = K(alpha - 1) + (2 alpha / x) K(alpha).
  return {k.k1, k.k0 + 2.0 * alpha / x * k.k1};
}

}  // namespace ostrel
