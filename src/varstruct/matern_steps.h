// Steps of the Matérn block routine q7vmat: the Bessel values at one scaled
// distance, the rotated distance of two points, and one element with its
// derivatives.
#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "varstruct/matern.h"

namespace ostrel {

struct SpecialKit;

// Integer parts of the order beyond this are not run: a run holds at most
// 1001 orders.
constexpr int32_t kMaternMaxIntegerPart = 1000;

// K at order |nu| and |nu| - 1 from a run of orders f, f + 1, ..., f + m0
// (m0 the integer part of |nu|, at most 1000; f the fraction).
struct MaternBessel {
  double k_nu = 0.0;
  double k_nu_less1 = 0.0;
  int32_t integer_part = 0;
  double fraction = 0.0;
};

// Distance of two points: d, and for two coordinates the rotated
// differences u, w, the powers delta |u|^lambda and |w|^lambda / delta and
// their sum D = d^lambda.
struct MaternGeometry {
  bool two_coordinates = false;
  double d = 0.0;
  double u = 0.0;
  double w = 0.0;
  double pu = 0.0;
  double pw = 0.0;
  double big_d = 0.0;
};

// Constants of the block: b = 1/(2^(nu-1) gamma(nu)) and the same at
// nu + h for the forward difference in nu; next to an integer order, the
// orders and b on either side of nu for the central difference in nu.
struct MaternConstants {
  double b = 0.0;
  double h = 0.0;
  double nu_h = 0.0;
  double b_h = 0.0;
  bool near_integer = false;
  double nu_up = 0.0, nu_down = 0.0;
  double b_up = 0.0, b_down = 0.0;
};

// Orders within this distance of an integer m >= 1 take the nu derivative
// as a central difference of the element, step kMaternNuStep: there the
// integer series holds only at m itself, and the general series divides
// the digamma series' error (a few 1e-9) by sin(nu pi), about pi |nu - m|,
// which is 1e-6 of the derivative only from about 0.01 away.
constexpr double kMaternNearInteger = 0.05;
constexpr double kMaternNuStep = 1e-4;

// Work vectors of 1002 doubles (1-based runs of up to 1001 orders).
struct MaternScratch {
  std::span<double> run;    // the orders of step 2 at nu
  std::span<double> other;  // a second run (I, the integer orders, or nu + h)
};

// The element (value[0]) and its derivatives value[1..4] in phi, nu,
// delta and alpha (only the flagged ones are formed).
struct MaternElement {
  std::array<double, 5> value{};
};

// K values at t for the order |nu| through rkbesl (method 1) or dbesks;
// t above 700 gives zeros, t at or below 1e-12 gives K_nu = 1e300.  A run
// that stops short stores "In matern: RKBESL CALC ERROR" as a Warning.
MaternBessel matern_bessel(SpecialKit& kit, double nu, double t, int32_t scaling, int32_t method,
                           std::span<double> run);

MaternGeometry matern_distance(const MaternBlock& block, int32_t i, int32_t j);

MaternElement matern_element(SpecialKit& kit, const MaternBlock& block, const MaternConstants& c,
                             const std::array<bool, 6>& flag, const MaternGeometry& g, const MaternScratch& scratch);

// Sum over k = 0..nterms of y^k/k! psi(a + k)/gamma(a + k), taking the mean
// of the neighbours a +- 1e-5 where a + k lies within 1e-8 of an integer
// of 0 or below.
double q7vnus(SpecialKit& kit, double y, double a, int32_t nterms);

}  // namespace ostrel
