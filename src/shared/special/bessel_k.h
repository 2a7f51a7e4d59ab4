// Modified Bessel functions of the second kind K of real order, as runs of
// orders alpha, alpha + 1, ..., alpha + nb - 1 with 0 <= alpha < 1.
//
// Output vectors are 1-based spans: value k at [k], k = 1..nb, [0] unused.
#pragma once
#include <cstdint>
#include <span>

#include "shared/span1.h"

namespace ostrel {

struct SpecialKit;

// K of orders alpha, ..., alpha + nb - 1 at x (ize 1), or those values times
// e^x (ize 2).  ncalc: nb when every value is valid; 1..nb-1 when the
// higher orders would overflow (bk(1..ncalc) are values, the rest hold the
// ratios K(alpha + i - 1)/K(alpha + i - 2)); -1 when even the lowest orders
// overflow; min(nb, 0) - 2 for an argument out of range (nb < 1, alpha
// outside [0, 1), ize not 1 or 2, x <= 0, or ize 1 with x > 705.342), bk
// then untouched.  Records no message.
void rkbesl(double x, double alpha, int32_t nb, int32_t ize, Span1<double> bk, int32_t& ncalc);

// K of orders xnu, xnu + 1, ..., xnu + nin - 1 at x, |xnu| < 1 (ize 1), or
// the values times e^x (any other ize).  Out-of-range arguments are recorded
// through the kit's messages and the routine goes on.
void dbesks(SpecialKit& kit, double xnu, double x, int32_t nin, Span1<double> bk, int32_t ize);

// e^x K of orders xnu, ..., xnu + nin - 1 at x, |xnu| < 1.
void dbskes(SpecialKit& kit, double xnu, double x, int32_t nin, Span1<double> bke);

// e^x K of orders xnu and xnu + 1 at x, 0 <= xnu < 1.  iswtch is 1 (and bknu1
// not set) when K of order xnu + 1 would overflow, else 0.
void d9knus(SpecialKit& kit, double xnu, double x, double& bknu, double& bknu1, int32_t& iswtch);

}  // namespace ostrel
