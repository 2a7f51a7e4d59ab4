/*
 * Evaluates the F distribution function and normal tail areas. The two public functions are
 * independent and keep no state: fish picks a form by the size of the degrees of freedom and
 * leaves the final evaluation to the platform's distribution functions, while alnorm computes its
 * own tail from fitted fraction formulas.
 */
#include "report/fish.h"

#include <cmath>

#include "platform/distributions.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

constexpr double kLargeDf = 100000.0;  // strict bound: 100000 itself is not large

// Treats the cube root of each chi-squared ratio as normal with mean 1 - c and variance c, so z is
// a standardised difference; f = 1 with equal df gives z = 0 and 0.5.
double f_normal_approximation(double f, double df1, double df2) {
  const double c1 = 2.0 / (9.0 * df1);
  const double c2 = 2.0 / (9.0 * df2);
  const double f3 = std::cbrt(f);
  const double z = ((1.0 - c2) * f3 - (1.0 - c1)) / std::sqrt(c1 + c2 * f3 * f3);
  return platform::normal_cdf(z);
}

}  // namespace

double fish(double f, double df1, double df2) {
  // "Greater than zero" tests, so a NaN argument also gives 1.
  if (!(f > 0.0) || !(df1 > 0.0) || !(df2 > 0.0)) return 1.0;
  const bool large1 = df1 > kLargeDf;
  const bool large2 = df2 > kLargeDf;
  if (large1 && large2) return f_normal_approximation(f, df1, df2);
  // As df1 grows, F tends to df2 / chi-squared(df2), so F <= f becomes chi-squared >= df2 / f,
  // hence the upper tail.
  if (large1) return platform::chi_squared_upper(df2 / f, df2);
  if (large2) return platform::chi_squared_lower(df1 * f, df1);
  const double x = df1 * f / (df2 + df1 * f);
  return platform::incomplete_beta_lower(0.5 * df1, 0.5 * df2, x);
}

double alnorm(double x, bool upper) {
  constexpr double kLtone = 7.0;
  constexpr double kUtzero = 14.66;
  constexpr double kCon = 1.28;
  // AS 66 coefficients, held at single precision (all positive; the signs
  // are written into the formulas below).
  constexpr double kP = sp(0.398942280444f), kQ = sp(0.399903438504f), kR = sp(0.398942280385f);
  constexpr double kA1 = sp(5.75885480458f), kA2 = sp(2.62433121679f), kA3 = sp(5.92885724438f);
  constexpr double kB1 = sp(29.8213557807f), kB2 = sp(48.6959930692f);
  constexpr double kC1 = sp(3.8052e-8f), kC2 = sp(3.98064794e-4f), kC3 = sp(0.151679116635f);
  constexpr double kC4 = sp(4.8385912808f), kC5 = sp(0.742380924027f), kC6 = sp(3.99019417011f);
  constexpr double kD1 = sp(1.00000615302f), kD2 = sp(1.98615381364f), kD3 = sp(5.29330324926f);
  constexpr double kD4 = sp(15.1508972451f), kD5 = sp(30.789933034f);

  bool up = upper;
  double z = x;
  // Symmetry folds x to z >= 0: x = -1 with upper false gives z = 1 and up true, returning 0.159.
  if (z < 0.0) {
    up = !up;
    z = -z;
  }
  double tail = 0.0;
  // Outside these ranges tail stays 0, so the result is exactly 0 or 1.
  if (z <= kLtone || (up && z <= kUtzero)) {
    const double y = 0.5 * z * z;
    if (z <= kCon) {
      tail = 0.5 - z * (kP - kQ * y / (y + kA1 - kB1 / (y + kA2 + kB2 / (y + kA3))));
    } else {
      tail = kR * std::exp(-y) /
             (z - kC1 + kD1 / (z + kC2 + kD2 / (z - kC3 + kD3 / (z + kC4 - kD4 / (z + kC5 + kD5 / (z + kC6))))));
    }
  }
  if (tail < 0.0) {
    if (fio::is_open(1)) fio::write(1, "(' ALNORM ERROR',G14.6)", tail);
    tail = 0.0;
  }
  return up ? tail : 1.0 - tail;
}

}  // namespace ostrel
