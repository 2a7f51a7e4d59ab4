// Covariance listings of a two-factor term, to the residual-statistics
// file: the variance matrix the model fitted for the term's first factor
// ("[FITTED]", US structures only), the empirical covariance matrix of the
// term's estimated effects ("[BLUPS]"), and that matrix rescaled so that
// its diagonal equals the fitted variances.  A two-dimensional AR, MA or
// ARMA section is handed to the residual plots instead.
//
// Global blocks: none.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "varstruct/structure_record.h"
#include "shared/span1.h"

namespace ostrel {

struct CovarianceListing {
  std::span<const double> effects;  // u(i, r) at (i - 1) l + r, 1-based
  int32_t first_size = 0;           // h: levels of the first factor
  int32_t second_size = 0;          // l: levels of the second factor
  int32_t structure_code = 0;       // v: a parameter number, or 10000 a + b
  const StructureTable* table = nullptr;
  Span1<const double> gamma;  // parameter values, 1-based
  // The factor that brings the parameters to the scale of the effects:
  // sigma^2 when they are ratios to the residual variance, else 1.
  double scale = 1.0;
  std::string_view term_name;  // shown padded to 48 characters
  int channel = 11;
  bool graphics = false;
  int32_t term_index = 0;  // for the plot title
};

// The empirical matrix of the effects, packed lower triangle of order h,
// 1-based: E(i, j) = sum_r u(i, r) u(j, r) / (l - 1) (the effects are not
// centred); a diagonal element that is not positive becomes 1e-12.
std::vector<double> empirical_covariance(Span1<const double> effects, int32_t h, int32_t l);

// The fitted variances f(1..h) of the first factor (1-based); 1.0 where
// the structure gives none (the rescaled matrix is then the correlation
// matrix of the effects).
std::vector<double> fitted_variances(const CovarianceListing& c);

// Writes the listings (or hands the section to the plots); returns whether
// any line was written.
bool aiduus(const CovarianceListing& c);

}  // namespace ostrel
