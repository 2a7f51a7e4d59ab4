// Hat values: for every analysis record the quadratic form of its design
// row in the sparse inverse held after the last iteration.
//
// Global blocks: none.
#pragma once
#include <cstdint>
#include <span>

#include "mme/held_inverse.h"
#include "model/design_rows.h"

namespace ostrel {

struct AirhatArgs {
  const HeldInverse* inverse = nullptr;
  DesignRows* rows = nullptr;
  // Per equation [1..n]: an equation whose entry is exactly 0 (singular,
  // or taking no part) is left out of every row.
  std::span<const double> equation_flags;
  // Per record [1..rows]: the factor of the record's own residual weight
  // (its weight over the residual variance on the inverse's scale); empty:
  // `scale` alone.
  std::span<const double> record_factors;
  double scale = 1.0;
  double missing = -1e-37;
  std::span<double> residuals;  // per record [1..rows]: a missing record's residual becomes the marker
  std::span<double> hat;        // out: per record [1..rows]
  // The equations the XFA forming dropped (null: none): a row's entry on a
  // dropped equation is read as its loadings times the factor equations.
  const FoldedEquations* folded = nullptr;
};

// hat(r) = scale x factor(r) x x_r' C^-1 x_r over the elements held in the
// inverse; a record whose response is missing gets the marker as hat value
// and residual.  Returns false (nothing written) when a vector is shorter
// than the rows or the inverse does not match the design's equations.
bool airhat(const AirhatArgs& args);

// x' C^-1 x of one design row over the elements held in the inverse, the
// equations whose flag is exactly 0 left out.  The caller has checked the
// flags' length and that the row's equations lie in the inverse.
// Entries on equations the XFA forming dropped go to the factor equations
// that stand for them (folded null: none).
double design_row_form(const HeldInverse& h, std::span<const double> equation_flags, DesignRow row,
                       const FoldedEquations* folded = nullptr);

}  // namespace ostrel
