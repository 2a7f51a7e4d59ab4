// Distribution functions that the reports and tests rest on: log-gamma,
// the incomplete gamma and beta ratios, and the standard normal
// distribution function.  Written from the standard series, continued
// fractions and asymptotic forms; pure functions without state.
#pragma once

namespace ostrel::platform {

// ln Gamma(x) for x > 0 (NaN otherwise): the Stirling series at x >= 15,
// reached from smaller x by the recurrence Gamma(x+1) = x Gamma(x).
double log_gamma(double x);

// Regularised incomplete gamma ratios for a > 0, x >= 0:
// P(a, x) = gamma(a, x) / Gamma(a) and Q(a, x) = 1 - P(a, x), each
// computed directly (series below x = a + 1, continued fraction above) so
// that a small tail keeps its relative accuracy.  NaN for invalid input.
double gamma_ratio_lower(double a, double x);
double gamma_ratio_upper(double a, double x);

// Regularised incomplete beta ratio I_x(a, b) for a, b > 0: 0 at x <= 0,
// 1 at x >= 1, otherwise the continued fraction, clamped to [0, 1].
double incomplete_beta_lower(double a, double b, double x);

// Chi-squared distribution function on df degrees of freedom: P(X <= x)
// and P(X > x).
double chi_squared_lower(double x, double df);
double chi_squared_upper(double x, double df);

// Standard normal distribution function Phi(x), from the complementary
// error function erfc(z) = Q(1/2, z^2).
double normal_cdf(double x);

}  // namespace ostrel::platform
