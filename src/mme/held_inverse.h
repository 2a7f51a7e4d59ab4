// The sparse inverse of the coefficient matrix as the last iteration left
// it, held for the routines that read it after the iteration has given its
// workspace back (hat values, the inverse-coefficient file).
//
// Equations are numbered from 1; equations 1..nd are dense and their
// inverse is the packed lower triangle values[1 .. nd(nd+1)/2] (element
// (a, b), b <= a, at packed_index(a, b)).  Every further equation i has a
// contiguous run of nodes row_end[i - 1] + 1 .. row_end[i] (row_end[nd] =
// 0); node l holds the column columns[l] and the value values[nt + l],
// nt = nd(nd+1)/2.  Within a run the columns descend, so the run's last
// node holds its smallest column.  Only elements on the factor's pattern
// are held; column 1 (the data column) holds 0.
#pragma once
#include <cstdint>
#include <vector>

#include "mme/xfa_fold.h"
#include "mme/row_store.h"

namespace ostrel {

struct HeldInverse {
  int32_t n = 0;                 // all equations
  int32_t nd = 0;                // dense equations
  std::vector<double> values;    // [1 .. nt + nodes], [0] unused
  std::vector<int32_t> columns;  // [1 .. nodes], [0] unused
  std::vector<int64_t> row_end;  // [nd .. n]; [0 .. nd - 1] unused

  int64_t nt() const { return int64_t{nd} * (nd + 1) / 2; }
  bool empty() const { return n < 1; }
};

// Element (a, b) of the held inverse, in either order (the lower element
// (max, min) is the one held); `held` is false, and the value 0, when the
// inverse carries no element there.
double held_inverse_element(const HeldInverse& h, int64_t a, int64_t b, bool& held);

// Element (a, b) of the whole inverse when the XFA forming dropped
// equations: a dropped equation's effect is the sum of its links' loadings
// times the factor effects, so its elements are those sums over the
// factor equations' elements.  `held` is false (value 0) unless every
// element the sum needs is held.  Without links (folded null or empty for
// both) this is held_inverse_element.
double folded_inverse_element(const HeldInverse& h, const FoldedEquations* folded, int64_t a, int64_t b, bool& held);

// Copies the partial inverse that the rebuild by equation left in `store`
// (dense block in equation order, each sparse equation a contiguous row
// from its start-table word down) into `held`.
void keep_held_inverse(const RowStore& store, HeldInverse& held);

}  // namespace ostrel
