// Log-determinants of the matrices a user supplies as variance
// structures: G-inverses (GIV) and relationship matrices (GRM).
//
// Their values do not change during the iterations, but the
// log-likelihood needs their log-determinants, and a matrix that is not
// positive definite must be reported.  The refresh of the special
// log-determinants calls these routines; both return the log-determinant
// of the matrix they receive (the refresh reverses its sign).
//
// Array convention: every array is 1-based ([0] unused).
//
// Stored rows: the non-zero elements of the lower triangle row by row,
// columns ascending within a row and every row ending with its diagonal;
// `before[k]` is the number of elements stored before row k (0 for row 1),
// so row k occupies elements before[k] + 1 .. before[k + 1] (row n up to
// its diagonal).
//
// Messages go to the deferred message list (q7verror); with the
// diagnostic unit 19 (the screen log) pivot and size lines are written to
// it.  Arrays shorter than a documented length, and stored rows out of
// column order, are faults of the calling code: the fatal stop.
#pragma once
#include <cstdint>
#include <span>

namespace ostrel {

struct StoredRows {
  std::span<const double> values;    // element e at [e]
  std::span<const int32_t> before;   // [k], k = 1..n
  std::span<const int32_t> columns;  // column of element e at [e]
};

// The GIV check of a packed lower triangle.
struct GivCheckArgs {
  int32_t n = 0;
  // Mode 9: the n(n+1)/2 values of the packed lower triangle.
  std::span<const double> packed;
  // Mode 7: the matrix as stored rows.
  StoredRows rows;
  // Mode 9: n + n(n+1)/2 + 2n - 1 cells (the copy at n + 1 .. n + T and
  // the factorisation's scratch after it).  Mode 7: the copied values (the
  // stored elements up to row n's diagonal), then one cell per overflow
  // node of fill-in.
  std::span<double> work;
  // Mode 9: 2n cells (the pivot order and list).  Mode 7: the per-row
  // overflow heads (n cells) followed by a column and a link per node.
  std::span<int32_t> iwork;
  // 9 the packed factorisation (the refresh's mode), 7 the sparse
  // elimination on stored rows; any other mode sets the singular count to
  // 0 and returns.
  int32_t mode = 9;
  int32_t unit = 0;  // diagnostic unit
};

// Factors the matrix, returns its log-determinant (sum of log|pivot| over
// the accepted pivots) and the number of singular pivots.  Negative pivots
// (or, in mode 9, rows interchanged by the factorisation) hold the Warning
// "GIV matrix not positive definite: Negative pivots ".  Returns 0, or 6
// when the fill-in of mode 7 needs more nodes than the work areas hold
// (logdet and singular then 0).
int32_t q7vvsd(const GivCheckArgs& args, double& logdet, int32_t& singular);

// Work areas of q7vld7.
struct Ld7Work {
  // The dense packed triangle and the factorisation's scratch
  // (n(n+1)/2 + 2n - 1 cells), or the node values of the sparse method
  // (one cell per node).
  std::span<double> real;
  std::span<int32_t> counts;  // n cells: 1 + the off-diagonal elements of each row
  std::span<int32_t> order;   // n cells: row tails, then the elimination order
  // A column and a link per node (node i at [2i - 1], [2i]), or the 2n
  // pivot vectors of the dense factorisation.
  std::span<int32_t> nodes;
};

// The log-determinant of a GRM or GIV matrix held as stored rows.
//
// When n (n/3) is below before[n] (about a third of the lower triangle
// filled) and the dense triangle with its scratch fits in `real` (and the
// pivot vectors in `nodes`), the rows are expanded and factored densely;
// when it does not fit, the singular count is 0, the log-determinant
// log n and the Warnings "Not enough workspace to calculate LogDet of GIV
// matrix" and "Log Likelihood value will not be correct" are held.
// Otherwise a sparse symmetric elimination on linked rows takes the rows
// in ascending order of their initial counts; a pivot of magnitude below
// 1e-7 is singular, and its row and column are left out of the
// elimination.  The nodes the sparse method can use are bounded by both
// `real` and `nodes`.
//
// Returns 0, or 6 when the sparse elimination needs more nodes than the
// work areas hold (logdet and singular then 0).
int32_t q7vld7(int32_t n, const StoredRows& rows, const Ld7Work& work, double& logdet, int32_t& singular, int32_t unit);

}  // namespace ostrel
