// K of two neighbouring orders, the common step of the Bessel routines.
#pragma once

namespace ostrel {

struct BesselKPair {
  double k0 = 0.0;  // K of order alpha
  double k1 = 0.0;  // K of order alpha + 1
};

// K(alpha, x) and K(alpha + 1, x) for 0 <= alpha < 1 and x > 0, both times
// e^x when `scaled`.  Temme's series for x <= 1 and Steed's continued
// fraction beyond, each at the order mu = alpha or alpha - 1 in
// [-1/2, 1/2]; an overflow shows as an infinite value.
BesselKPair bessel_k_pair(double alpha, double x, bool scaled);

}  // namespace ostrel
