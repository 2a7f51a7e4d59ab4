// Margins of a two-way table of predictions: one value per level of each
// classify factor, with its variance.  A complete table gives the plain row
// and column means; a table with cells that are not estimable gives the
// marginal means of an additive model (mean + inner + outer effects) fitted
// to the estimable cells by ordinary least squares, with the sandwich
// variance l'(X'X)^-1 X'VX (X'X)^-1 l.  Pure arithmetic: no output, no
// global blocks, no allocation.
#pragma once
#include <cstdint>
#include <span>

#include "predict/pcode_table.h"

namespace ostrel {

// The table: rows g = e + k, k = 1..r x s; local row k has inner level
// ((k - 1) mod r) + 1 and outer level ((k - 1) div r) + 1.
struct MarginTable {
  PredictionResults results;
  int32_t r = 0;  // levels of the inner factor (changes fastest)
  int32_t s = 0;  // levels of the outer factor
  int32_t e = 0;  // rows of the earlier statements
};

// Words of the real work area that q7vprz needs for a table of r x s.
int64_t q7vprz_work_size(int32_t r, int32_t s);

// Results in work[0 ..]: the r inner margins, the s outer margins, the r
// inner variances, the s outer variances; the rest of the work area is
// scratch (q7vprz_work_size words in all).  Margin codes (inner first, then
// outer) go to the first word of each pair of `codes`: 1 for a margin all
// of whose cells are estimable, else the smallest pcode group of its
// cells.  `capacity` is the number of pairs in `codes`.
// Returns 0; -1 when r + s exceeds the capacity (nothing computed); or the
// number of singular pivots (at or below 1e-8) when the estimable cells do
// not determine the additive model (results not filled).
int32_t q7vprz(const MarginTable& table, std::span<int32_t> codes, int32_t capacity, std::span<double> work);

}  // namespace ostrel
