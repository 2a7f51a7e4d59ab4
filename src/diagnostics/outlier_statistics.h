// Outlier statistics of the alternative outlier method ("!OUT"), formed in
// the final iteration from the sparse inverse of the mixed-model equations
// that the iteration holds: for every random effect its G-inverse effect
// and that quantity's variance, for every residual its R-inverse residual
// and variance.  The solution and fitted-value writers print the columns
// "GiEffect"/"RinvRes" and "AOMstat" = value / sqrt(variance) from them.
//
// With C^-1 the held inverse (its true variance is s C^-1, s the scale of
// the equations) and g_k row k of the term's G-inverse:
//   G-inverse effect(k) = g_k' u,   variance(k) = g_kk - s g_k' C^-1 g_k,
// the variance of g_k' u over the data, so that AOMstat is a standardised
// normal deviate for an effect that fits the model.
//
// Global blocks: none.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "mme/held_inverse.h"
#include "model/design_rows.h"

namespace ostrel {

// One row of a term's G-inverse before the scale: columns are the term's
// levels (1..size), ascending.
struct GinverseRow {
  std::vector<int32_t> columns;
  std::vector<double> values;
};

struct EffectOutlierArgs {
  std::span<const int32_t> term_codes;  // variance code per model term [1..terms]
  std::span<const int32_t> term_sizes;  // equations per model term [1..terms]
  std::span<const double> gamma;        // parameter values by number
  double scale = 1.0;                   // s: the residual variance of the equations
  const HeldInverse* inverse = nullptr;
  std::span<const double> solutions;  // by equation [1..n]; equation 1 is the response
  std::span<double> result;           // out [1..3n]: effects, G-inverse effects, variances
  // Row `level` (1..size) of the G-inverse of the direct-product term
  // `term` (code above 10000) before the scale; false when it cannot be
  // formed.  Unset: direct-product terms get no statistics.
  std::function<bool(int32_t term, int64_t level, GinverseRow& row)> product_row;
};

// The random-effect statistics from the held inverse.  Positions of
// equations outside random terms, of terms whose parameter is exactly 0 and
// of terms whose rows cannot be formed stay 0.  A term followed by terms
// with negative codes takes their equations into its own.  Returns false
// (result untouched) when the vectors do not cover the equations.
bool q7vgiud(const EffectOutlierArgs& args);

// The residual statistics for residuals whose inverse variance matrix is
// diagonal (an identity residual, with or without weights).
struct ResidualOutlierArgs {
  const HeldInverse* inverse = nullptr;
  DesignRows* rows = nullptr;
  std::span<const double> equation_flags;  // per equation [1..n]: exactly 0 leaves it out
  std::span<const double> residuals;       // per row [1..rows]
  std::span<const double> rinv_diagonal;   // per row [1..rows]: R^-1(r, r) on the true scale
  double t = 1.0;                          // the inverse's scale: true C^-1 = t x held
  double missing = -1e-37;
  std::span<double> result;                 // out [1..3 rows]: residuals, R^-1 residuals, variances
  const FoldedEquations* folded = nullptr;  // the equations the XFA forming dropped (null: none)
};

// R-inverse residual(r) = R^-1(r, r) e(r); variance(r) = R^-1(r, r) -
// t R^-1(r, r)^2 x_r' C^-1 x_r, x_r the design row of r.  A record whose
// response is missing gets 0 throughout.  Returns false (result untouched)
// when a vector is shorter than the rows or the inverse does not match.
bool q7vrie(const ResidualOutlierArgs& args);

// The statistics of the equations that the XFA forming dropped (a trait
// with a zero specific variance, at one level).  The G-inverse row of such
// a trait is 0, so the documented formula gives 0 / 0; these are the
// statistic's values as the specific variance tends to 0, where G^-1 u =
// W'R^-1 e holds exactly:
//   G-inverse effect(k) = (W'R^-1 e)_k,
//   variance(k) = D_kk - t x'C^-1 x,  D = W'R^-1 W,  x = D(., k),
// W the design rows (the response left out), C^-1 the whole inverse (a
// dropped equation's elements through its links; t as for q7vrie).
struct DroppedEffectArgs {
  const HeldInverse* inverse = nullptr;
  const FoldedEquations* folded = nullptr;
  DesignRows* rows = nullptr;
  std::span<const double> equation_flags;  // per equation [1..n]: exactly 0 leaves it out
  // Row v of R^-1 on the true scale over the data values (columns 1..rows).
  std::function<bool(int64_t v, GinverseRow& row)> rinv_row;
  std::span<const double> residuals;  // per row [1..rows]
  double t = 1.0;
  double missing = -1e-37;
  std::span<double> result;  // in/out [1..3n]: positions n + k and 2n + k of dropped equations k
};

// Writes the two statistics of every dropped equation whose elements of
// C^-1 are all held (the others are left as they are).  Returns false (result untouched)
// when the vectors do not cover the equations or a row of R^-1 cannot be
// formed.
bool dropped_effect_statistics(const DroppedEffectArgs& args);

}  // namespace ostrel
