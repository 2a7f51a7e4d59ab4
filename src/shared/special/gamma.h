// The gamma and digamma functions of the special-function kit, with their
// range and correction steps.  Trouble is recorded through the kit's
// messages ("Matern:..."); no routine stops.
#pragma once

namespace ostrel {

struct SpecialKit;

// Legal argument range of dgamma by two Newton iterations on the Stirling
// formula against the underflow and overflow limits.
void dgamlm(SpecialKit& kit, double& xmin, double& xmax);

// ln gamma(x) - ((x - 0.5) ln x - x + ln sqrt(2 pi)) for x >= 10.
double d9lgmc(SpecialKit& kit, double x);

// gamma(x): a Chebyshev series for gamma(1 + y), 0 <= y < 1, carried up or
// down by the recurrence for |x| <= 10; Stirling's formula with d9lgmc's
// correction (and the reflection formula for x < 0) beyond.
double dgamma(SpecialKit& kit, double x);

// The same routine under the name the Matérn block uses.
double q7vgam(SpecialKit& kit, double x);

// Digamma function psi(x): a short Chebyshev series on [1, 2) with the
// recurrence, and the asymptotic form with a correction series for
// |x| >= 2.  Its series lengths are those of single precision, so results
// carry an absolute error of a few units in 10^-9.
double psi(SpecialKit& kit, double x);

}  // namespace ostrel
