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
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "diagnostics/outlier_statistics.h"
#include "mme/equation_table.h"
#include "mme/row_store.h"
#include "model/design_rows.h"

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

// The residual statistics of one residual section whose R^-1 is not
// diagonal, for a single trait.  Row i of R^-1 comes from `rinv_row`
// (columns 1..value_count, the section's values) as the equations hold it.
// For value v = first_value + i:
//   variance(v) = R^-1(i, i) - x' C^-1 x,  x = W' R^-1(., i),
// W the design rows of the section (the response left out), x' C^-1 x by
// forward elimination through the factor (pairs of x need not be coupled
// by the factor, so the sparse inverse cannot give it).  Both sides are on
// the equations' scale: the true variance is this over the scale of C^-1.
struct ResidualFactorArgs {
  AbsorbedFactor factor;
  DesignRows* rows = nullptr;
  int64_t first_value = 0;  // data values before the section
  int64_t value_count = 0;
  std::function<bool(int64_t i, GinverseRow& row)> rinv_row;
  double missing = -1e-37;
  std::span<double> variances;  // out, by data value [1..]; a missing value gets 0
};

// False (variances of the section partly written) when a row of R^-1
// cannot be formed or the vectors do not cover the section.
bool residual_factor_variances(const ResidualFactorArgs& a);

// R^-1 e of the section's values: out[first_value + i] = sum over j of
// R^-1(i, j) e(first_value + j); a missing value gets 0.  False when a row
// cannot be formed.
bool section_rinv_residuals(DesignRows& rows, int64_t first_value, int64_t value_count,
                            const std::function<bool(int64_t i, GinverseRow& row)>& rinv_row,
                            std::span<const double> residuals, double missing, std::span<double> out);

// Rows of R^-1 of a residual section of records of t values that are
// independent of each other (a multivariate residual: each record's block
// is the inverse of its present traits' covariance).  rows[b] holds row b
// of every record's block as the multivariate row routine lays it out
// (record r, from 1, at (r - 1) t + 1 .. r t); factors[r] multiplies
// record r's block.  Section value i is trait (i - 1) mod t + 1 of record
// (i - 1) div t + 1.
struct RecordBlocks {
  int32_t traits = 0;
  std::vector<std::vector<double>> rows;  // [1..t], each [1..records x t]
  std::vector<double> factors;            // [1..records]

  int64_t records() const { return static_cast<int64_t>(factors.size()) - 1; }
  // Row i of the section's R^-1 (columns within the section, zeros left
  // out); false when i lies outside the records.
  bool row(int64_t i, GinverseRow& out) const;
};

}  // namespace ostrel
