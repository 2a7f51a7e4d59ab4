// Outlier statistics of the random effects ("!OUT") by forward elimination
// through the factor of the mixed-model equations, for terms whose
// G-inverse rows couple equations that the sparse inverse does not hold
// (the inverse carries only the factor's pattern, so g_k' C^-1 g_k read
// from it would miss those pairs).
//
// With C = L D L' (the factor that absorption leaves, rows by elimination
// position), g_k' C^-1 g_k = sum over the positions of z_e^2 / D_e, z =
// L^-1 g_k.  Every statistic k keeps its vector g_k as pairs (k, value) in
// the work list of each equation where it is not zero; eliminating a
// position moves its pairs down the factor's off-diagonal elements, so only
// the non-zero pattern is touched.
//
// Global blocks: the deferred message list (the two Notices of a full
// work pool).
#pragma once
#include <cstdint>
#include <span>

#include "diagnostics/outlier_statistics.h"
#include "mme/equation_table.h"
#include "mme/row_store.h"

namespace ostrel {

// The factor as absorption leaves it: factor rows and the dense block by
// elimination position, the equation at each position, and the reciprocal
// pivots by position (0 for a singular position).
struct AbsorbedFactor {
  const RowStore* store = nullptr;
  EquationTable table;
  std::span<const double> pivots;
};

struct FactorOutlierArgs {
  EffectOutlierArgs effects;  // the term tables, parameters, scale, solutions, result; `inverse` unused
  AbsorbedFactor factor;
  int64_t pool_capacity = 0;  // nodes of the work lists
  int32_t screen_channel = 6;
};

// Forms the G-inverse effects and their variances (result positions
// n+1..3n; positions 1..n get the solutions) for every scaled-identity and
// direct-product term.  Does nothing unless word51 exceeds 2.  When the
// work lists would need more than pool_capacity nodes, two Notices go to
// the deferred message list, word51 becomes 1 and the result positions
// n+1..3n are left 0.  Returns false (result untouched) when the vectors do
// not cover the equations.
bool q7vgiua(const FactorOutlierArgs& a, int32_t& word51);

// The number of random-term equations whose G-inverse row pairs two
// equations that the factor does not couple: the terms that the sparse
// inverse cannot serve.  0 when every pair is held.
int64_t outlier_factor_count(const EffectOutlierArgs& effects, const AbsorbedFactor& factor);

}  // namespace ostrel
