// The partial inverse of the coefficient matrix of the mixed-model
// equations, formed in place over the factor that absorption left in the
// linked row store.
//
// Only the elements of C^-1 on the factor's pattern are formed: the dense
// block and, for every sparse position, the columns its factor row holds.
// The recursion runs along the elimination order backwards (absorption
// eliminated positions NEQ down to 2, so the inverse climbs from position
// 2 to NEQ) and every element of row p comes from rows already finished:
//   Z(p, j) = -sum_k mu(p, k) Z(k, j),  Z(p, p) = s(p) - sum_k mu(p, k) Z(p, k),
// with mu(p, k) = c(p, k) s(p) the multipliers and s(p) = 1/d(p).
//
// Afterwards the pivot array holds the inverse diagonal by equation, the
// sparse rows are rebuilt by equation number as contiguous rows (the
// start table then indexed by equation), and the dense block is put back
// into equation order.  Equations that take no part (negative term code)
// get zero inverse entries.  Data-column (column 1) entries become 0.
//
// Reads and writes no global block; the back-swap notice goes to the
// report channel.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "mme/equation_table.h"
#include "mme/row_store.h"
#include "shared/span1.h"

namespace ostrel {

// An element of the coefficient matrix in the row of a dropped equation
// (an XFA trait with a zero specific variance, folded into its factors),
// by equation numbers, diagonal included.  The partial inverse clears those
// rows; the scores of the trait's loadings need the elements first.
struct DroppedElement {
  int32_t equation = 0;
  int32_t column = 0;
  double value = 0.0;
};

struct PartialInverseArgs {
  RowStore* store = nullptr;      // factor in; partial inverse out (rows by equation)
  EquationTable table;            // term codes by equation, order words by position
  std::span<double> pivots;       // 1/d by position in; Z(e, e) by equation out; [0] unused
  std::span<double> multipliers;  // work vector 1..NEQ (the working row)
  Span1<int32_t> row_flags;       // work vector 1..NEQ (equation -> position map)
  int32_t swap_count = 0;         // dense swaps absorption made; counted down
  // The finished inverse rows of the lowest sparse positions are also held
  // as dense rows when their factor rows fill at least a quarter of their
  // triangle and they number at least this many (same values, less time).
  int32_t dense_rows_min = 64;
  int32_t dense_rows_held = 0;  // result: sparse positions held as dense rows (0: none)
  // The finished inverse rows read most often (row c is read once for every
  // later row that holds column c) are also held as vectors by column, in
  // at most this many words (same values, less time); 0 holds none.
  int64_t held_row_words = int64_t{1} << 21;
  int32_t rows_held_by_column = 0;  // result: the rows so held
  // When the lowest sparse positions' factor rows are full, their inverse
  // is formed as one block by blocked kernels (the same elements summed in
  // another order); off: row by row throughout.
  bool blocked_kernels = true;
  int32_t blocked_rows = 0;                        // result: sparse positions so inverted (0: none)
  std::vector<DroppedElement>* dropped = nullptr;  // when set: receives the dropped rows' elements
  bool trace = false;
  int32_t message_channel = 6;
};

// Failure codes of the partial inverse (error word).
inline constexpr int32_t kPartialInverseNoRow = 2099;    // a column's row has no factor row
inline constexpr int32_t kPartialInverseRebuild = 2020;  // the rebuild by equation failed
inline constexpr int32_t kPartialInverseNoRoom = 6;      // rebuilt rows would reach the factor rows

// Forms the partial inverse (positions 2..NEQ), reorders the pivot array
// to equations and rebuilds the rows by equation (q7vwvi).  ierr must be 0
// on entry; on return 0, 2099 (the recursion met a position, or a column,
// without a factor row: nothing after the recursion is done), 2020 (the rebuild
// failed) or 6 (the rebuilt rows have no room below the factor rows).
void form_partial_inverse(PartialInverseArgs& args, int32_t& ierr);

// The rebuild of the sparse rows by equation and the back-swap of the
// dense block into equation order, after the recursion and the reorder
// of the pivot array.  ierr as above (2020 or 6).
void q7vwvi(PartialInverseArgs& args, int32_t& ierr);

}  // namespace ostrel
