// Set-up of the fit by quadrature (`quinit`): the dense table of the
// random-effect design coefficients of every row, and the grid of nodes
// and weights for the dimension and rule size of the job, from the stored
// Gauss-Hermite rules `quadaw`.
//
// Writes the screen channel (the hole count and the first point weights).
// No global block is read or written.
#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "model/design_rows.h"

namespace ostrel {

// The 10- and 20-point Gauss-Hermite rules for the standard normal
// density, as short decimals: positions 1-10 the 10-point nodes, 11-30 the
// 20-point nodes, 31-40 and 41-60 their weights (increasing node order).
extern const std::array<double, 61> quadaw;

struct QuinitArgs {
  int32_t dimension = 1;        // t, 1 to 3
  DesignRows* rows = nullptr;   // the row count and design entries
  std::span<double> design;     // out: t values per row, row k at (k-1) t + 1 .. k t ([0] unused)
  std::span<double> nodes;      // out: t coordinates per point, point p at (p-1) t + 1 .. ([0] unused)
  std::span<double> weights;    // out: one per point, [1..P]
  int32_t expected_points = 0;  // P = u^t expected by the caller
  int32_t rule_size = 10;       // u
  int screen = 6;
};

// Returns 0 on success, 1 for a rule size other than 10 or 20 (the only
// rules stored), a dimension outside 1 to 3 or a point count other than
// u^t, or tables too small for the rows or points.
int32_t quinit(const QuinitArgs& a);

}  // namespace ostrel
