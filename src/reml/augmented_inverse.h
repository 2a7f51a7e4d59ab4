// The inverse of the dense block of the coefficient matrix augmented by
// the average-information matrix (q7vwvk), formed on request in the final
// pass after the absorption of the working variates and before the
// partial inverse overwrites the factor.
//
// The matrix M, of order N = n + NDENSE, is held factored with the AI
// block first (rows 1..n) and the dense positions after it (row n + i for
// position i): the dense rows are already eliminated, so they carry their
// multipliers (their absorbed working-variate cross-products and dense
// factor elements over the pivot) and reciprocal pivots; the AI block is
// factored here, last row first.  The inverse is then formed row by row
// and its dense part returned as a packed triangle, with the dense
// factor's data column c(i, 1) (y'Py for i = 1) in column 1.
//
// Reads and writes no global block.
#pragma once
#include <cstdint>
#include <span>

#include "mme/row_store.h"
#include "shared/span1.h"

namespace ostrel {

struct AugmentedInverseArgs {
  const RowStore* store = nullptr;  // dense factor c(i, j) (read only)
  int32_t n = 0;                    // working variates
  Span1<const double> ai;           // AI triangle after the absorption loop (Q'PQ), [1..]
  Span1<const double> dense_rows;   // rows of the dense positions as absorbed, row i at [(i-1) n + 1..]
  std::span<double> work;           // room for M: N(N+1)/2 doubles at [1..]
  std::span<double> result;         // NT doubles at [1..]: the packed dense result
  int32_t request = 0;              // > 0 asks for the inverse; set to 0 when M has no room
};

// Forms the result when asked and there is room; no failure code
// (singular pivots give zero rows and the inversion goes on).
void q7vwvk(AugmentedInverseArgs& args);

}  // namespace ostrel
