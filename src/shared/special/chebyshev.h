// Chebyshev series and their lengths.
//
// Coefficient tables are 1-based spans: cs[k], k = 1..n, [0] unused.
#pragma once
#include <cstdint>
#include <span>

#include "shared/span1.h"

namespace ostrel {

struct SpecialKit;

// Sum of cs(k) T(k-1)(x), k = 1..n, the first coefficient at half weight
// (Clenshaw's recurrence).  n < 1 records "NUMBER OF TERMS LE 0" and gives
// 0; n > 1000 and x outside [-1, 1] record their messages and evaluate.
// dcsevl and csevl differ only in the name inside their messages.
double dcsevl(SpecialKit& kit, double x, std::span<const double> cs, int32_t n);
double csevl(SpecialKit& kit, double x, std::span<const double> cs, int32_t n);

// Number of leading coefficients whose tail sum of magnitudes stays within
// eta: the largest i whose tail |cs(i)| + ... + |cs(n)| exceeds eta (1 when
// none does).  initds sums single-precision copies in single precision
// against a single-precision eta, and writes an "INITDS: " line to the
// screen when the last coefficient alone exceeds eta; inits sums in double.
int32_t initds(SpecialKit& kit, Span1<const double> cs, int32_t n, float eta);
int32_t inits(SpecialKit& kit, Span1<const double> cs, int32_t n, double eta);

}  // namespace ostrel
