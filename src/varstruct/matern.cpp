/*
 * Fills one packed triangle of Matérn correlations and the derivative triangles its parameter
 * codes ask for. q7vmat computes the constants that depend on nu once, then hands the geometry of
 * each pair from matern_distance to matern_element, which calls back into matern_bessel for K. One
 * kit and two scratch runs serve the whole call, and the worst severity gathered in the kit
 * decides the return code.
 */
#include "varstruct/matern.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "shared/numbers.h"
#include "shared/interrupt.h"
#include "shared/special/bessel_k.h"
#include "shared/special/gamma.h"
#include "shared/special/special_kit.h"
#include "varstruct/matern_steps.h"

namespace ostrel {
namespace {

constexpr double kTiny = 1e-12;  // t at or below: the points coincide
constexpr double kFar = 700.0;   // t above: K underflows

// A derivative is formed for these rgmstr codes (4 fixed, 6 and above not).
bool forms_derivative(int32_t code) { return code >= 0 && code <= 5 && code != 4; }

}  // namespace

// One run gives K at orders fraction, fraction + 1, and so on, in run[1..nb]. For nu = 2.5, nb is
// 3 and the orders are 0.5, 1.5 and 2.5, so run[3] is K_nu and run[2] is K_(nu-1). The run needs
// nb + 1 cells, as cell 0 is unused.
MaternBessel matern_bessel(SpecialKit& kit, double nu, double t, int32_t scaling, int32_t method,
                           std::span<double> run) {
  MaternBessel k;
  const double order = std::fabs(nu);
  k.integer_part = std::min(static_cast<int32_t>(order), kMaternMaxIntegerPart);
  k.fraction = order - k.integer_part;
  const int32_t nb = k.integer_part + 1;
  std::fill(run.begin(), run.begin() + nb + 1, 0.0);
  if (t > kFar) return k;
  if (t <= kTiny) {
    k.k_nu = 1e300;
    return k;
  }
  int32_t ncalc = nb;
  if (method == 1) {
    rkbesl(t, k.fraction, nb, scaling, run, ncalc);
  } else {
    dbesks(kit, k.fraction, t, nb, run, scaling);
  }
  // Only rkbesl reports a count; after dbesks ncalc still equals nb and this test cannot fire.
  if (ncalc < nb) kit_severity_message(kit, "In matern: RKBESL CALC ERROR", 3);
  k.k_nu = run[static_cast<size_t>(nb)];
  if (k.integer_part > 0) {
    k.k_nu_less1 = run[static_cast<size_t>(nb - 1)];
    return k;
  }
  // Order nu - 1 = -(1 - f): K of order 1 - f from a second call.
  std::array<double, 2> second = {0.0, 0.0};
  // K is even in its order, so for nu = 0.3 the order -0.7 is obtained as 0.7.
  int32_t ncalc2 = 1;
  if (method == 1) {
    rkbesl(t, 1.0 - k.fraction, 1, scaling, second, ncalc2);
  } else {
    dbesks(kit, 1.0 - k.fraction, t, 1, second, scaling);
  }
  if (ncalc2 < 1) kit_severity_message(kit, "In matern: RKBESL CALC ERROR", 3);
  k.k_nu_less1 = second[1];
  return k;
}

// With alpha 0, delta 2, lambda 2, dx 3 and dy 4, pu is 18, pw is 8 and d is sqrt(26). The parts
// are kept because the delta and alpha derivatives reuse them.
MaternGeometry matern_distance(const MaternBlock& block, int32_t i, int32_t j) {
  MaternGeometry g;
  const auto coord = [&](int32_t point, int32_t c) {
    return block.coords[static_cast<size_t>((point - 1) * block.ncoord + c)];
  };
  if (block.ncoord < 2) {
    g.d = std::fabs(coord(i, 1) - coord(j, 1));
    return g;
  }
  g.two_coordinates = true;
  const double dx = coord(i, 1) - coord(j, 1);
  const double dy = coord(i, 2) - coord(j, 2);
  g.u = dx * std::cos(block.alpha) + dy * std::sin(block.alpha);
  g.w = dy * std::cos(block.alpha) - dx * std::sin(block.alpha);
  g.pu = block.delta * std::pow(std::fabs(g.u), block.lambda);
  g.pw = std::pow(std::fabs(g.w), block.lambda) / block.delta;
  g.big_d = g.pu + g.pw;
  g.d = std::pow(g.big_d, 1.0 / block.lambda);
  return g;
}

int32_t q7vmat(const MaternBlock& block, std::span<double> x, int32_t& error) {
  error = 0;
  SpecialKit kit = make_special_kit();
  MaternConstants c;
  c.b = 1.0 / (std::pow(2.0, block.nu - 1.0) * q7vgam(kit, block.nu));
  c.h = sp(1e-5f);
  c.nu_h = block.nu + c.h;
  c.b_h = 1.0 / (std::pow(2.0, c.nu_h - 1.0) * q7vgam(kit, c.nu_h));
  const double m = std::round(block.nu);
  // Requiring m >= 1 keeps a nu near 0 out of the central difference.
  c.near_integer = m >= 1.0 && std::fabs(block.nu - m) < kMaternNearInteger;
  if (c.near_integer) {
    c.nu_up = block.nu + kMaternNuStep;
    c.nu_down = block.nu - kMaternNuStep;
    c.b_up = 1.0 / (std::pow(2.0, c.nu_up - 1.0) * q7vgam(kit, c.nu_up));
    c.b_down = 1.0 / (std::pow(2.0, c.nu_down - 1.0) * q7vgam(kit, c.nu_down));
  }

  // The cap keeps m within flag, whose cell 0 is unused.
  const int32_t p = std::min(block.nparam, kMaternLambda);
  std::array<bool, 6> flag{};
  const int64_t n = block.npoints;
  for (int32_t m = 1; m <= p; ++m) {
    flag[static_cast<size_t>(m)] = forms_derivative(block.codes[static_cast<size_t>(m)]);
    if (!flag[static_cast<size_t>(m)]) continue;
    const int64_t base = block.matrix_position + m * block.stride;
    for (int64_t k = 0; k < n * (n + 1) / 2; ++k) x[static_cast<size_t>(base + k)] = 0.0;
  }

  std::array<double, kMaternMaxIntegerPart + 2> run{};
  std::array<double, kMaternMaxIntegerPart + 2> run_h{};
  // The second run takes K at other orders, so the first still holds the orders of nu when the nu
  // derivative reads them.
  MaternScratch scratch{run, run_h};
  for (int32_t i = 1; i <= block.npoints; ++i) {
    // Row i holds i pairs, each a Bessel function and its derivatives.
    if ((i & 63) == 0) check_interrupt();
    for (int32_t j = 1; j < i; ++j) {
      const MaternElement e = matern_element(kit, block, c, flag, matern_distance(block, i, j), scratch);
      const int64_t cell = block.matrix_position + packed_index(i, j) - 1;
      x[static_cast<size_t>(cell)] = e.value[0];
      // Stops at alpha, so a flagged lambda matrix keeps its zeros.
      for (int32_t m = kMaternPhi; m <= kMaternAlpha; ++m) {
        if (m <= p && flag[static_cast<size_t>(m)]) {
          x[static_cast<size_t>(cell + m * block.stride)] = e.value[static_cast<size_t>(m)];
        }
      }
    }
    const int64_t diagonal = block.matrix_position + packed_index(i, i) - 1;
    x[static_cast<size_t>(diagonal)] = 1.0;
    for (int32_t m = 1; m <= block.nparam; ++m) x[static_cast<size_t>(diagonal + m * block.stride)] = 0.0;
    // Only trouble found in this call counts, not messages held before it.
    if (kit.worst_severity >= 4) {
      error = 1010;
      return error;
    }
  }
  // Severity 3 does not stop the rows, so the block is complete here.
  if (kit.worst_severity >= 3) error = -1010;
  return error;
}

}  // namespace ostrel
