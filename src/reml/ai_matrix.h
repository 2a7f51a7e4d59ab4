// The average-information matrix: the absorption of the working-variate
// rows through the stored factor of the coefficient matrix.
//
// The data pass leaves Q'R^-1 Q in the AI triangle and, for every
// equation, its cross-products with the working variates (W'R^-1 Q) as a
// row.  The rows are taken in the order absorption eliminated the
// equations (positions NEQ down to 2; position 1, the data column, never):
// each row, scaled by the reciprocal pivot, subtracts its outer product
// from the AI triangle and is forward-eliminated into the rows of the
// columns its factor row holds.  What remains is
//   Q'R^-1 Q - (W'R^-1 Q)' C^-1 (W'R^-1 Q) = Q'PQ   (unscaled).
//
// The rows are reached through WorkingVariateRows, indexed by elimination
// position: the node pool of the iteration (with its spill file) is one
// such store.  Reads and writes no global block; the damaged-store message
// goes to the log channel.
#pragma once
#include <cstdint>
#include <span>

#include "mme/equation_table.h"
#include "mme/row_store.h"
#include "shared/fio/channel_numbers.h"
#include "shared/span1.h"

namespace ostrel {

// The working-variate rows by elimination position.
class WorkingVariateRows {
 public:
  virtual ~WorkingVariateRows() = default;
  // Loads the row at position p into row(1..n) (which the caller has
  // cleared) and marks it consumed.  False for an empty row.
  virtual bool take(int32_t p, Span1<double> row) = 0;
  // Adds multiplier x row(1..n) into the row at position target, as the
  // scaled accumulation does (a multiplier below 1e-15 in magnitude adds
  // nothing, products of magnitude at most 1e-15 are not stored).  False
  // when the store has no room.
  virtual bool accumulate(int32_t target, double multiplier, std::span<const double> row) = 0;
};

struct AiAbsorbArgs {
  const RowStore* store = nullptr;  // factor of C from absorption (read only)
  EquationTable table;              // term codes by equation, order words by position
  std::span<const double> pivots;   // 1/d by position, [0] unused
  int32_t n = 0;                    // working variates
  Span1<double> ai;                 // packed AI triangle, n(n+1)/2 at [1..]: Q'R^-1Q in, Q'PQ out
  std::span<double> working_row;    // work vector, at least n (1..n)
  // Optional: the rows of the dense positions 2..NDENSE as they stood when
  // absorbed (unscaled), row i at [(i-1) n + 1 .. i n]; kept for the
  // augmented dense inverse, which needs them after they are consumed.
  Span1<double> dense_rows;
  int32_t log_channel = channel::kLog;
};

// Failure code: the working-variate rows have no room.
inline constexpr int32_t kAiNoRoom = 6;

// The absorption loop of q7vwva.  ierr 6 when an accumulation finds no
// room (the AI triangle and the rows are then left part-way).
void absorb_working_variates(AiAbsorbArgs& args, WorkingVariateRows& rows, int32_t& ierr);

}  // namespace ostrel
