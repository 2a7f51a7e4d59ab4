// The F and normal distribution functions of the reports and tests.
#pragma once

namespace ostrel {

// P(F <= f) for F distributed as F(df1, df2) (real degrees of freedom);
// 1.0 when f, df1 or df2 is not above zero (a NaN included).  The way of
// computing depends on whether each df is above 100000: the cube-root
// normal approximation (both), a chi-squared tail on df2 (df1 only), a
// chi-squared lower tail on df1 (df2 only), else the incomplete beta ratio.
double fish(double f, double df1, double df2);

// Tail area of the standard normal distribution (AS 66): from x to plus
// infinity when upper, from minus infinity to x otherwise.  Writes
// " ALNORM ERROR" to channel 1, when open, for a negative tail (which the
// formulas do not produce for ordinary input) and goes on with 0.
double alnorm(double x, bool upper);

}  // namespace ostrel
