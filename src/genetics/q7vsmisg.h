// Augmented inverse of a packed relationship matrix (q7vsmisg).
//
// A relationship matrix A of order n that may be singular or indefinite
// is inverted by absorbing the system
//
//     [ 0   I ]        rows 1..n      (1 on the diagonal of an empty row)
//     [ I  -A ]        rows n+1..2n   (an empty row of A: a zero row)
//
// pivot by pivot from row 2n upwards.  When every trailing row can be
// pivoted the leading block becomes A^-1; trailing rows whose pivot stays
// below the tolerance are left unabsorbed and come out as s extra
// (constraint) rows, so the result has order m = n + s and its leading n
// rows hold a generalised inverse G of A (A G A = A).
//
// Empty rows (the caller marks them with label 0 in the first half of the
// label list, the matrix check sets their diagonal to the missing value)
// are never pivoted: they come out as unit rows of the inverse and add no
// extra row.
//
// Array convention: `a` is the packed lower triangle, element (i, j) at
// a[packed_index(i, j) - 1]; it must hold n(2n + 1) values (the packed
// triangle of order 2n) because the system is built in place.  `labels`
// holds 2n entries (labels[k - 1] is the label of position k).
//
// Reads and writes no global block; notices go to `channel`.
#pragma once
#include <cstdint>
#include <span>

namespace ostrel {

struct SmisgResult {
  int32_t order = 0;               // m = n + s
  int32_t singular = 0;            // s: trailing rows left unabsorbed
  int32_t negative = 0;            // pivots of A that were negative
  int32_t empty = 0;               // empty rows met
  double logdet = 0.0;             // sum of log|pivot| over the pivots used: log det A when regular
  bool groups_from_empty = false;  // the empty rows are A's leading rows and nothing else happened
};

// Inverts A (order n) in place.  `labels` (2n entries) gives on entry, in
// its first half, 0 for an empty row and i otherwise; on return the label
// of each position of the system (the row of A it holds).  `tolerance` is
// the zero-pivot tolerance t.  Writes the notices of the result to
// `channel` (nothing when channel is 0) and, when channel is the log (19),
// a trace of the pivots.
SmisgResult q7vsmisg(std::span<double> a, int32_t n, std::span<int32_t> labels, double tolerance, int channel);

}  // namespace ostrel
