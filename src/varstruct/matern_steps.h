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
// nu + h for the forward difference in nu.
struct MaternConstants {
  double b = 0.0;
  double h = 0.0;
  double nu_h = 0.0;
  double b_h = 0.0;
};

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
                             const std::array<bool, 6>& flag, const MaternGeometry& g,
                             const MaternScratch& scratch);

// Sum over k = 0..nterms of y^k/k! psi(a + k)/gamma(a + k), taking the mean
// of the neighbours a +- 1e-5 where a + k lies within 1e-8 of an integer
// of 0 or below.
double q7vnus(SpecialKit& kit, double y, double a, int32_t nterms);

}  // namespace ostrel
