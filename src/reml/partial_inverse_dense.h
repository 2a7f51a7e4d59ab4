// The partial inverse over the lowest sparse positions when their factor
// rows are full: the block NDENSE+1..q inverted at once by blocked
// kernels instead of row by row.  Internal to the partial inverse.
#pragma once
#include <cstdint>

#include "reml/partial_inverse.h"

namespace ostrel {

// With the dense positions' inverse finished (s.dense and the pivots),
// forms Z(p, .) and Z(p, p) for the sparse positions p = NDENSE+1..q and
// writes them where the row-by-row recursion writes them (the factor
// rows' nodes, their diagonals and the pivots, the data column's node
// cleared).  Returns q, or NDENSE when it leaves every row to the
// recursion: fewer than 64 full rows (a row that takes no part counts
// when its pivot is zero), a negative pivot, a diagonal the recursion
// would set to zero, or no memory for the block.  The rows stop at the
// first one that is not full or was dropped.
int32_t invert_full_sparse_rows(PartialInverseArgs& a);

}  // namespace ostrel
