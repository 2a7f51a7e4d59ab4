/*
 * Gamma and digamma come from Chebyshev series on a unit interval, moved to other small arguments
 * by recurrence, and from asymptotic forms for large ones. dgamma changes method at |x| = 10,
 * where d9lgmc begins to supply the Stirling correction, and psi at |x| = 2. These routines read
 * series lengths and limits from the kit, while dgamlm helps to fill it and needs only the machine
 * constants. A message does not end a calculation by itself.
 */
#include "shared/special/gamma.h"

#include <cmath>

#include "shared/special/chebyshev.h"
#include "shared/special/coefficients.h"
#include "shared/special/machine_constants.h"
#include "shared/special/special_kit.h"

namespace ostrel {
namespace {

constexpr double kSq2pil = 0.91893853320467278;  // ln sqrt(2 pi)
constexpr double kPi = 3.1415926535897931;

// gamma(x) for |x| <= 10 from gamma(1 + y), y the fractional part.
double gamma_small(SpecialKit& kit, double x) {
  // Truncation goes toward 0, so negative x needs one more step down. For x = 3.7, y is 0.7 and n
  // ends as 2: gamma(1.7) times 1.7 and 2.7. For x = -1.5, y is 0.5 and n ends as -3: gamma(1.5)
  // over -1.5, -0.5 and 0.5.
  int32_t n = static_cast<int32_t>(x);
  if (x < 0.0) --n;
  const double y = x - n;
  --n;
  double g = 0.9375 + dcsevl(kit, 2.0 * y - 1.0, kGamcs, kit.ngam);
  if (n == 0) return g;
  if (n > 0) {
    for (int32_t i = 1; i <= n; ++i) g *= (y + i);
    return g;
  }
  n = -n;
  if (x == 0.0) kit_message(kit, "Matern:DGAMMA  X IS 0", 2);
  if (x < 0.0 && x + (n - 2) == 0.0) kit_message(kit, "Matern:DGAMMA  X IS A NEGATIVE INTEGER", 2);
  // trunc(x - 0.5) is the nearest integer for negative x: -2.9 gives -3, a distance of 0.1.
  if (x < -0.5 && std::fabs((x - std::trunc(x - 0.5)) / x) < kit.gamma_dxrel) {
    kit_message(kit, "Matern:DGAMMA  ANSWER LT HALF PRECISION BECAUSE X TOO NEAR NEGATIVE INTEGER", 1);
  }
  for (int32_t i = 1; i <= n; ++i) g /= (x + (i - 1));
  return g;
}

// gamma(x) for |x| > 10 by Stirling's formula, reflected for x < 0.
double gamma_large(SpecialKit& kit, double x) {
  const double y = std::fabs(x);
  if (x > kit.gamma_xmax) kit_message(kit, "Matern:DGAMMA  X SO BIG GAMMA OVERFLOWS", 2);
  if (x < kit.gamma_xmin) {
    kit_message(kit, "Matern:DGAMMA  X SO SMALL GAMMA UNDERFLOWS", 1);
    return 0.0;
  }
  const double g = std::exp((y - 0.5) * std::log(y) - y + kSq2pil + d9lgmc(kit, y));
  if (x > 0.0) return g;
  if (std::fabs((x - std::trunc(x - 0.5)) / x) < kit.gamma_dxrel) {
    kit_message(kit, "Matern:DGAMMA  ANSWER LT HALF PRECISION, X TOO NEAR NEGATIVE INTEGER", 1);
  }
  const double s = std::sin(kPi * y);
  if (s == 0.0) kit_message(kit, "Matern:DGAMMA  X IS A NEGATIVE INTEGER", 2);
  // Reflection: gamma(-y) = -pi / (y sin(pi y) gamma(y)), with g holding gamma(y).
  return -kPi / (y * s * g);
}

}  // namespace

void dgamlm(SpecialKit& kit, double& xmin, double& xmax) {
  const double alnsml = std::log(d1mach(kit, 1));
  xmin = -alnsml;
  bool converged = false;
  for (int i = 1; i <= 10 && !converged; ++i) {
    const double xold = xmin;
    const double xln = std::log(xmin);
    // Newton's step for the logarithm of Stirling's formula, solved for the positive size of xmin;
    // the sign is restored after the loop. The margin of 0.01 added there is wider than the 0.005
    // convergence tolerance.
    xmin -= xmin * ((xmin + 0.5) * xln - xmin - 0.2258 + alnsml) / (xmin * xln + 0.5);
    converged = std::fabs(xmin - xold) < 0.005;
  }
  if (!converged) kit_message(kit, "Matern:DGAMLM  UNABLE TO FIND XMIN", 2);
  xmin = -xmin + 0.01;

  const double alnbig = std::log(d1mach(kit, 2));
  xmax = alnbig;
  converged = false;
  for (int i = 1; i <= 10 && !converged; ++i) {
    const double xold = xmax;
    const double xln = std::log(xmax);
    xmax -= xmax * ((xmax - 0.5) * xln - xmax + 0.9189 - alnbig) / (xmax * xln - 0.5);
    converged = std::fabs(xmax - xold) < 0.005;
  }
  if (!converged) kit_message(kit, "Matern:DGAMLM  UNABLE TO FIND XMAX", 2);
  xmax -= 0.01;
  // Keeps 1 - xmin within xmax, so that the gamma(1 - x) of the reflection formula stays in range
  // too.
  xmin = std::fmax(xmin, 1.0 - xmax);
}

double d9lgmc(SpecialKit& kit, double x) {
  if (x < 10.0) kit_message(kit, "Matern:D9LGMC  X MUST BE GE 10", 2);
  if (x >= kit.lgmc_xmax) {
    kit_message(kit, "Matern:D9LGMC  X SO BIG D9LGMC UNDERFLOWS", 1);
    return 0.0;
  }
  if (x < kit.lgmc_xbig) {
    // The series runs in (10/x)^2, which takes x = 10 to 1 and very large x toward -1. From
    // lgmc_xbig on, the leading term 1/(12x) is enough.
    const double r = 10.0 / x;
    return dcsevl(kit, 2.0 * r * r - 1.0, kAlgmcs, kit.nalgm) / x;
  }
  return 1.0 / (12.0 * x);
}

double dgamma(SpecialKit& kit, double x) { return std::fabs(x) <= 10.0 ? gamma_small(kit, x) : gamma_large(kit, x); }

double q7vgam(SpecialKit& kit, double x) { return dgamma(kit, x); }

double psi(SpecialKit& kit, double x) {
  constexpr double pi = 3.141592653589793;
  const double y = std::fabs(x);
  if (y >= 2.0) {
    double aux = 0.0;
    if (y < kit.psi_xbig) aux = csevl(kit, 8.0 / (y * y) - 1.0, kApsics, kit.ntapsi);
    if (x > 0.0) return std::log(x) - 0.5 / x + aux;
    return std::log(y) - 0.5 / x + aux - pi * std::cos(pi * x) / std::sin(pi * x);
  }
  int32_t n = static_cast<int32_t>(x);
  if (x < 0.0) --n;
  const double frac = x - n;
  --n;
  double p = csevl(kit, 2.0 * frac - 1.0, kPsics, kit.ntpsi);
  if (n == 0) return p;
  // With |x| < 2, n is negative here and counts the steps up to [1, 2]: x = -1.5 gives 3, taking
  // off 1/x, 1/(x + 1) and 1/(x + 2).
  n = -n;
  if (x == 0.0) kit_message(kit, "Matern:PSI     X IS 0", 2);
  if (x < 0.0 && x + (n - 2) == 0.0) kit_message(kit, "Matern:PSI     X IS A NEGATIVE INTEGER", 2);
  if (x < -0.5 && std::fabs((x - std::trunc(x - 0.5)) / x) < kit.psi_dxrel) {
    kit_message(kit, "Matern:PSI   ANSWER LT HALF PRECISION BECAUSE X TOO NEAR NEGATIVE INTEGER", 1);
  }
  for (int32_t i = 1; i <= n; ++i) p -= 1.0 / (x + (i - 1));
  return p;
}

}  // namespace ostrel
