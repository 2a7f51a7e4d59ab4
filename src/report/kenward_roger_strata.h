// The approximate stratum variance decomposition that accompanies the
// Kenward-Roger denominator df: the information matrix I of the variance
// components (in the variance scale) factored as I = L D L', L unit lower
// triangular.  In a balanced design I = sum_s (df_s / 2) c_s c_s' /
// lambda_s^2 over the strata s, with c_s the coefficients of the
// components in the stratum's expected mean square lambda_s = c_s' theta
// and c_s zero before its own component; column s of L is then c_s up to
// a factor and D_s = df_s / (2 (l_s' theta)^2), so each column gives a
// stratum: its coefficients, its variance l_s' theta and its degrees of
// freedom 2 (l_s' theta)^2 D_s.  In other designs the same figures are an
// approximation.
//
// Reads no global block.  Packed matrices are lower triangles, 1-based.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "shared/span1.h"

namespace ostrel {

struct Stratum {
  std::string name;                  // the term whose component leads it, or "Residual Variance"
  double df = 0.0;                   // 0 when its pivot is not positive
  double variance = 0.0;             // coefficients' sum of the components
  std::vector<double> coefficients;  // [1..r], scaled as kr_strata says
};

// The strata of the information matrix `information` (packed order r,
// variance scale) at the components theta[1..r]; names[1..r] the term of
// each component (empty: the residual).  The coefficients of a stratum are
// scaled so that the residual's (the last component's) is 1 when it is
// not zero, else the leading one is 1.  Empty when the order is below 1.
std::vector<Stratum> kr_strata(Span1<const double> information, Span1<const double> theta,
                               const std::vector<std::string>& names);

// The decomposition on `channel` (nothing when it is 0 or closed).
void write_strata(int channel, const std::vector<Stratum>& strata);

}  // namespace ostrel
