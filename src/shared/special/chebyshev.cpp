/*
 * Sums Chebyshev series and decides how many coefficients of a table are worth summing. The
 * lengths found by initds and inits are saved in the kit when it is built and come back as n in
 * calls of dcsevl and csevl. Messages do not stop a sum.
 */
#include "shared/special/chebyshev.h"

#include <cmath>
#include <string>

#include "shared/fio/write.h"
#include "shared/special/special_kit.h"
#include "shared/span1.h"

namespace ostrel {
namespace {

// Clenshaw's recurrence; `name` is the routine's name padded to the seven
// columns that its messages use.
double clenshaw(SpecialKit& kit, const std::string& name, double x, Span1<const double> cs, int32_t n) {
  if (n < 1) kit_message(kit, "Matern:" + name + " NUMBER OF TERMS LE 0", 2);
  if (n > 1000) kit_message(kit, "Matern:" + name + " NUMBER OF TERMS GT 1000", 2);
  if (x < -1.0 || x > 1.0) kit_message(kit, "Matern:" + name + " X OUTSIDE (-1,+1)", 1);
  double b0 = 0.0;
  double b1 = 0.0;
  double b2 = 0.0;
  const double twox = 2.0 * x;
  for (int32_t i = n; i >= 1; --i) {
    b2 = b1;
    b1 = b0;
    b0 = twox * b1 - b2 + cs[i];
  }
  // Taking off b2 leaves the first coefficient at half weight: for n = 2, b0 is 2x cs[2] + cs[1]
  // and b2 is 0, giving x cs[2] + cs[1]/2.
  return 0.5 * (b0 - b2);
}

}  // namespace

double dcsevl(SpecialKit& kit, double x, std::span<const double> cs, int32_t n) {
  return clenshaw(kit, "DCSEVL ", x, cs, n);
}

double csevl(SpecialKit& kit, double x, std::span<const double> cs, int32_t n) {
  return clenshaw(kit, "CSEVL  ", x, cs, n);
}

int32_t initds(SpecialKit& kit, Span1<const double> cs, int32_t n, float eta) {
  if (n < 1) {
    kit_message(kit, "Matern:INITDS  NUMBER OF COEFFICIENTS LT 1", 2);
    return 0;
  }
  float err = 0.0f;
  // Declared outside the loop because its value at the break is the answer: magnitudes 1, 0.1,
  // 0.001 with eta 0.01 stop at i = 2.
  int32_t i = n;
  for (; i >= 1; --i) {
    err += std::fabs(static_cast<float>(cs[i]));
    if (err > eta) break;
  }
  if (i < 1) i = 1;
  if (i == n) {
    kit_message(kit, "Matern:INITDS  ETA MAY BE TOO SMALL", 2);
    fio::write_free(6, "INITDS: ", i, n, static_cast<double>(eta), static_cast<double>(err));
  }
  return i;
}

int32_t inits(SpecialKit& kit, Span1<const double> cs, int32_t n, double eta) {
  if (n < 1) {
    kit_message(kit, "Matern:INITS   NUMBER OF COEFFICIENTS LT 1", 2);
    return 0;
  }
  double err = 0.0;
  int32_t i = n;
  for (; i >= 1; --i) {
    err += std::fabs(cs[i]);
    if (err > eta) break;
  }
  // The loop ends at 0 when the whole table sums to no more than eta; one term is still kept.
  if (i < 1) i = 1;
  if (i == n) kit_message(kit, "Matern:INITS   ETA MAY BE TOO SMALL", 2);
  return i;
}

}  // namespace ostrel
