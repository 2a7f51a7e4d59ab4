/*
 * Runs of K start from the two lowest orders given by bessel_k_pair, and higher orders follow by
 * recurrence. rkbesl does this directly, takes no kit and reports trouble through ncalc alone.
 * dbesks goes through dbskes and d9knus, which work on values times e^x, and takes that factor off
 * at the end. That path records trouble in the kit and carries on; it reads limits saved there, so
 * the kit must come from make_special_kit first.
 */
#include "shared/special/bessel_k.h"

#include <algorithm>
#include <cmath>

#include "shared/fio/write.h"
#include "shared/special/bessel_pair.h"
#include "shared/special/coefficients.h"
#include "shared/special/machine_constants.h"
#include "shared/special/special_kit.h"
#include "shared/span1.h"

namespace ostrel {
namespace {

constexpr double kRelativePrecision = 2.22e-16;
constexpr double kSqrtSmallest = 1.49e-154;
constexpr double kOverflow = 1.79e308;
constexpr double kLargestUnscaledX = 705.342;
constexpr double kAln2 = 0.69314718055994529;
constexpr double kSqpi2 = 1.2533141373155003;  // sqrt(pi/2)

// The forward recurrence K(v + 1) = K(v - 1) + (2v/x) K(v) from bk(1),
// bk(2) up to order alpha + nb - 1.  Where the next value would pass the
// overflow value the run of values stops and the remaining entries take
// the ratios K(v + 1)/K(v).  Returns the count of values.
int32_t recur_upwards(double x, double alpha, int32_t nb, Span1<double> bk) {
  for (int32_t k = 3; k <= nb; ++k) {
    const double v = alpha + (k - 2);
    const double factor = 2.0 * v / x;
    const double prev = bk[k - 2];
    const double cur = bk[k - 1];
    // The overflow test is solved for factor, so a product that is too large is not formed; cur >
    // 0 keeps a value that underflowed to 0 out of the division.
    if (cur > 0.0 && factor > (kOverflow - prev) / cur) {
      double ratio = prev / cur + factor;
      for (int32_t i = k; i <= nb; ++i) {
        bk[i] = ratio;
        ratio = 1.0 / ratio + 2.0 * (alpha + (i - 1)) / x;
      }
      return k - 1;
    }
    bk[k] = prev + factor * cur;
  }
  return nb;
}

}  // namespace

void rkbesl(double x, double alpha, int32_t nb, int32_t ize, Span1<double> bk, int32_t& ncalc) {
  if (nb < 1 || alpha < 0.0 || alpha >= 1.0 || (ize != 1 && ize != 2) || x <= 0.0 ||
      (ize == 1 && x > kLargestUnscaledX)) {
    // nb 5 gives -2 and nb -3 gives -5, so a refused argument cannot be mistaken for the -1 that
    // marks overflow.
    ncalc = std::min(nb, 0) - 2;
    return;
  }
  ncalc = nb;
  // Only ize 2 arrives here with so large an x, because ize 1 was refused above 705.342; hence no
  // factor e^-x.
  if (kRelativePrecision * x > 1.0) {
    // Only the leading term of the asymptotic form is left.
    const double value = 1.0 / (kRkD * std::sqrt(x));
    for (int32_t k = 1; k <= nb; ++k) bk[k] = value;
    return;
  }
  const double order = alpha < kSqrtSmallest ? 0.0 : alpha;
  const BesselKPair pair = bessel_k_pair(order, x, ize == 2);
  if (!std::isfinite(pair.k0) || pair.k0 > kOverflow) {
    ncalc = -1;
    return;
  }
  bk[1] = pair.k0;
  if (nb == 1) return;
  if (!std::isfinite(pair.k1) || pair.k1 > kOverflow) {
    ncalc = 1;
    for (int32_t k = 2; k <= nb; ++k) bk[k] = pair.k1;
    return;
  }
  bk[2] = pair.k1;
  ncalc = recur_upwards(x, order, nb, bk);
}

void d9knus(SpecialKit& kit, double xnu, double x, double& bknu, double& bknu1, int32_t& iswtch) {
  const double xsml = 0.1 * d1mach(kit, 3);
  const double alnbig = std::log(d1mach(kit, 2));
  if (xnu < 0.0 || xnu >= 1.0) kit_message(kit, "Matern:D9KNUS  XNU MUST BE GE 0 AND LT 1", 2);
  if (x <= 0.0) kit_message(kit, "Matern:D9KNUS  X MUST BE GT 0", 2);
  iswtch = 0;
  if (x > 1.0 / xsml) {
    bknu = kSqpi2 / std::sqrt(x);
    bknu1 = bknu;
    return;
  }
  const BesselKPair pair = bessel_k_pair(xnu, x, true);
  bknu = pair.k0;
  if (x <= 2.0) {
    const double alnz = 2.0 * (std::log(x) - kAln2);  // ln(x^2/4)
    // For small x, K is near gamma(xnu) (2/x)^xnu / 2 with gamma(xnu) near 1/xnu; this compares
    // the logarithm of that with the limit. At xnu 0 and positive x the first condition fails, so
    // log(0) is not taken.
    if (x <= xnu && -0.5 * xnu * alnz - kAln2 - std::log(xnu) > alnbig) {
      kit_message(kit, "Matern:D9KNUS  X SO SMALL BESSEL K-SUB-XNU OVERFLOWS", 2);
    }
    if (-0.5 * (xnu + 1.0) * alnz - 2.0 * kAln2 > alnbig) {
      iswtch = 1;
      return;
    }
  }
  bknu1 = pair.k1;
}

void dbskes(SpecialKit& kit, double xnu, double x, int32_t nin, Span1<double> bke) {
  const double alnbig = kit.bskes_alnbig;
  const double v = std::fabs(xnu);
  const int32_t n = std::abs(nin);
  if (v >= 1.0) kit_message(kit, "Matern:DBSKES  ABS(XNU) MUST BE LT 1", 2);
  if (x <= 0.0) kit_message(kit, "Matern:DBSKES  X IS LE 0", 2);
  if (n == 0) {
    kit_message(kit, "Matern:DBSKES  N THE NUMBER IN THE SEQUENCE IS 0", 2);
    return;
  }
  double bknu1 = 0.0;
  int32_t iswtch = 0;
  d9knus(kit, v, x, bke[1], bknu1, iswtch);
  if (n == 1) return;
  const double step = nin > 0 ? 1.0 : -1.0;
  // Positive when the step leads away from order 0, so that bknu1, of order |xnu| + 1, is the
  // second value. With xnu -0.3 and nin 4 it is -1: the second order is 0.7, which needs its own
  // d9knus call, as K is even in its order.
  const double direct = xnu == 0.0 ? step : step * (xnu > 0.0 ? 1.0 : -1.0);
  if (iswtch == 1 && direct > 0.0) {
    kit_message(kit, "Matern:DBSKES  X SO SMALL BESSEL K-SUB-XNU+1 OVERFLOWS", 2);
  }
  bke[2] = bknu1;
  if (direct < 0.0) {
    double unused = 0.0;
    d9knus(kit, std::fabs(xnu + step), x, bke[2], unused, iswtch);
  }
  if (n == 2) return;
  // Size of the last order: xnu 0.5 and nin 4 give 3.5. With n at least 3 it stays above 1, so its
  // logarithm is positive.
  const double vend = std::fabs(xnu + nin) - 1.0;
  if ((vend - 0.5) * std::log(vend) + 0.27 - vend * (std::log(x) - 0.694) > alnbig) {
    kit_message(kit, "Matern:DBSKES  X SO SMALL OR ABS(NU) SO BIG THAT BESSEL K-SUB-NU OVERFLOWS", 2);
  }
  for (int32_t i = 3; i <= n; ++i) {
    const double w = xnu + (i - 2) * step;
    bke[i] = 2.0 * w * bke[i - 1] / x + bke[i - 2];
  }
}

void dbesks(SpecialKit& kit, double xnu, double x, int32_t nin, Span1<double> bk, int32_t ize) {
  if (x > kit.besks_xmax) {
    kit_message(kit, "Matern:DBESKS X SO BIG BESSEL K UNDERFLOWS", 2);
    fio::write_free(6, "DBESKS", x, kit.besks_xmax);
  }
  // The run is built without e^-x, which is applied once below; the check on x above has already
  // recorded its message even when scaled values are wanted.
  dbskes(kit, xnu, x, nin, bk);
  if (ize != 1) return;
  // Beyond XMAX the factor e^-x lies below the smallest normal number: the
  // values underflow to 0, as the message says.
  const double scale = x > kit.besks_xmax ? 0.0 : std::exp(-x);
  for (int32_t i = 1; i <= std::abs(nin); ++i) bk[i] *= scale;
}

}  // namespace ostrel
