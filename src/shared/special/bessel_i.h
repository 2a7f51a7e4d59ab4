// Modified Bessel functions of the first kind I of real order, as a run of
// orders alpha, alpha + 1, ..., alpha + nb - 1 with 0 <= alpha < 1.
#pragma once
#include <cstdint>
#include <span>

#include "shared/span1.h"

namespace ostrel {

struct SpecialKit;

// b(k) = I of order alpha + k - 1 at x (ize 1), or times e^-x (ize 2);
// b is 1-based, b[k] for k = 1..nb.  Values below 1.2e-37 are set to 0.
// ncalc: nb when every value is non-zero; k - 1 when order alpha + k - 1 is
// the first whose value is 0; min(nb, 0) - 1 for an argument out of range
// (nb < 1, x < 0, alpha outside [0, 1), ize not 1 or 2, ize 1 with x > 88,
// ize 2 with x > 10^4), b then untouched.  The gamma function of the small
// argument series comes from dgamma (its messages through the kit).
void ribesl(SpecialKit& kit, double x, double alpha, int32_t nb, int32_t ize, Span1<double> b, int32_t& ncalc);

}  // namespace ostrel
