// One element of the Matérn block and its derivatives.
#include <algorithm>
#include <cmath>

#include "shared/numbers.h"
#include "shared/special/bessel_i.h"
#include "shared/special/bessel_k.h"
#include "shared/special/gamma.h"
#include "shared/special/special_kit.h"
#include "varstruct/matern_steps.h"

namespace ostrel {
namespace {

constexpr double kTiny = 1e-12;
// pi to double precision.  Next to an integer order the nu series divides
// by sin(nu pi) ~ pi (nu - m): a ten-digit pi (error 4e-10) would put a
// relative error of about 1e-10 / |nu - m| into the derivative.
constexpr double kPi = 3.14159265358979323846;

struct ElementState {
  double t = 0.0;
  double rho = 0.0;
  MaternBessel k;
};

// psi(a)/gamma(a), its limit at the poles of gamma taken as the mean of
// two neighbours.
double psi_over_gamma(SpecialKit& kit, double a) {
  const double nearest = std::nearbyint(a);
  if (nearest <= 0.0 && std::fabs(a - nearest) < 1e-8) {
    const double lo = a - 1e-5;
    const double hi = a + 1e-5;
    return 0.5 * (psi(kit, lo) / dgamma(kit, lo) + psi(kit, hi) / dgamma(kit, hi));
  }
  return psi(kit, a) / dgamma(kit, a);
}

// Bessel I of order nu at t, negative non-integer orders through
// I(-v) = I(v) + (2/pi) sin(v pi) K(v).
double bessel_i_order(SpecialKit& kit, double nu, double t, double k_abs, int32_t scaling, std::span<double> run) {
  const double order = std::fabs(nu);
  if (t <= kTiny) return order < 1e-10 ? 1.0 : 0.0;
  const int32_t m0 = std::min(static_cast<int32_t>(order), kMaternMaxIntegerPart);
  int32_t ncalc = 0;
  ribesl(kit, t, order - m0, m0 + 1, scaling, run, ncalc);
  double value = run[static_cast<size_t>(m0 + 1)];
  if (nu < 0.0 && order != std::floor(order)) {
    value += 2.0 / kPi * std::sin(order * kPi) * k_abs;
  }
  return value;
}

// dK/dnu at an integer order m: (m!/2) (t/2)^-nu S with
// S = sum over k = 0..m-1 of (t/2)^k/k! K_k/(nu - k).
double integer_order_sum(SpecialKit& kit, const MaternBlock& block, const ElementState& s, const MaternScratch& scratch,
                         int32_t order) {
  // The runs hold at most 1001 orders.
  const int32_t m = std::min(order, kMaternMaxIntegerPart + 1);
  std::span<double> values = scratch.run;
  if (s.k.fraction > 0.5 && m > 0) {
    // nu just below m: the run of step 2 stands one order too high, so the
    // integer orders 0..m-1 are run apart.
    int32_t ncalc = 0;
    if (block.method == 1) {
      rkbesl(s.t, 0.0, m, block.scaling, scratch.other, ncalc);
    } else {
      dbesks(kit, 0.0, s.t, m, scratch.other, block.scaling);
    }
    values = scratch.other;
  }
  const double half = 0.5 * s.t;
  double sum = values[1] / block.nu;
  double factor = 1.0;
  for (int32_t k = 1; k <= m - 1; ++k) {
    factor *= half / k;
    sum += factor * values[static_cast<size_t>(k + 1)] / (block.nu - k);
  }
  double mfact = 1.0;
  for (int32_t k = 2; k <= m; ++k) mfact *= k;
  return 0.5 * mfact * std::pow(half, -block.nu) * sum;
}

// The element b t^order K_order at another order (b belonging to it), for
// the differences in nu.
double element_of_order(SpecialKit& kit, const MaternBlock& block, double order, double b, double t,
                        const MaternScratch& scratch) {
  const MaternBessel k = matern_bessel(kit, order, t, block.scaling, block.method, scratch.other);
  return b * std::pow(t, order) * k.k_nu;
}

double nu_derivative(SpecialKit& kit, const MaternBlock& block, const MaternConstants& c, const ElementState& s,
                     const MaternScratch& scratch) {
  const double nu = block.nu;
  const double t = s.t;
  if (t < 1e-6) return 0.0;
  if (c.near_integer) {
    const double up = element_of_order(kit, block, c.nu_up, c.b_up, t, scratch);
    const double down = element_of_order(kit, block, c.nu_down, c.b_down, t, scratch);
    return (up - down) / (c.nu_up - c.nu_down);
  }
  const double m = std::round(nu);
  if (std::fabs(nu - m) < sp(1e-6f)) {
    const double dk = integer_order_sum(kit, block, s, scratch, static_cast<int32_t>(m));
    return -c.b * std::pow(t, nu) * (s.k.k_nu * (psi(kit, nu) - std::log(0.5 * t)) - dk);
  }
  if (std::fabs(s.rho) < sp(1e-4f)) return 0.0;
  if (std::pow(t, nu) + std::pow(t, -nu) <= 5.0) {
    const double y = 0.25 * t * t;
    const int32_t nterms = std::min(static_cast<int32_t>(std::lround(2.0 * y + 20.0)), 100);
    const double a = q7vnus(kit, y, 1.0 - nu, nterms);
    const double bsum = q7vnus(kit, y, 1.0 + nu, nterms);
    const double i_nu = bessel_i_order(kit, nu, t, s.k.k_nu, block.scaling, scratch.other);
    const double half = 0.5 * t;
    const double sn = std::sin(nu * kPi);
    return -(c.b * kPi * std::pow(t, nu) / sn) *
           (-0.5 * (std::pow(half, -nu) * a + std::pow(half, nu) * bsum) +
            s.k.k_nu * (psi(kit, nu) * sn / kPi + std::cos(nu * kPi)) + std::log(half) * i_nu);
  }
  return (element_of_order(kit, block, c.nu_h, c.b_h, t, scratch) - s.rho) / c.h;
}

}  // namespace

double q7vnus(SpecialKit& kit, double y, double a, int32_t nterms) {
  double sum = 0.0;
  double term = 1.0;
  for (int32_t k = 0; k <= nterms; ++k) {
    if (k > 0) term *= y / k;
    sum += term * psi_over_gamma(kit, a + k);
  }
  return sum;
}

MaternElement matern_element(SpecialKit& kit, const MaternBlock& block, const MaternConstants& c,
                             const std::array<bool, 6>& flag, const MaternGeometry& g, const MaternScratch& scratch) {
  ElementState s;
  s.t = std::fabs(g.d / block.phi);
  s.k = matern_bessel(kit, block.nu, s.t, block.scaling, block.method, scratch.run);
  // Coinciding points (t at or below 1e-12) take the limit 1 of the
  // correlation; t^nu times the stand-in 1e300 for K would be meaningless.
  s.rho = s.t <= kTiny ? 1.0 : c.b * std::pow(s.t, block.nu) * s.k.k_nu;

  MaternElement e;
  e.value[0] = s.rho;
  // -d rho/dt times t: b t^(nu+1) K_(nu-1).
  const double slope = c.b * std::pow(s.t, block.nu + 1.0) * s.k.k_nu_less1;
  if (flag[kMaternPhi]) e.value[kMaternPhi] = slope / block.phi;
  if (flag[kMaternNu]) e.value[kMaternNu] = nu_derivative(kit, block, c, s, scratch);
  if (!g.two_coordinates || s.t <= kTiny) return e;
  if (flag[kMaternDelta]) {
    e.value[kMaternDelta] = -slope * (g.pu - g.pw) / (g.big_d * block.lambda * block.delta);
  }
  if (flag[kMaternAlpha] && std::fabs(g.u * g.w) >= 1e-10) {
    const double inner = block.delta * std::pow(std::fabs(g.u), block.lambda - 2.0) -
                         std::pow(std::fabs(g.w), block.lambda - 2.0) / block.delta;
    e.value[kMaternAlpha] = -g.u * g.w * slope * inner / g.big_d;
  }
  return e;
}

}  // namespace ostrel
