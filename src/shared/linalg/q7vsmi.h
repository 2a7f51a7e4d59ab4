// In-place inverses of packed symmetric matrices.
//
// Every dense symmetric matrix of the program is held as a packed lower
// triangle: element (i, j), 1 <= j <= i <= n, at the 1-based position
// packed_index(i, j) = i(i-1)/2 + j; (i, j) with j > i is read as (j, i).
//
// Array convention of these routines (the same as Workspace::xdata()):
//  - `a` points at the first cell a(1) of the caller's real array, so the
//    1-based cell a(k) is a[k - 1].  A matrix at base offset b has its
//    element (i, j) in a(b + packed_index(i, j)), i.e. a[b + packed_index(i, j) - 1];
//    b = 0 puts the matrix at the start of the array.
//  - The scratch vector lies in the same array at work offset w: scratch
//    cell c (c >= 1) is a(w + c), i.e. a[w + c - 1].  It must not overlap
//    the matrix.
//  - Integer vectors (`order`, `list`) point at their first entry:
//    order(k) is order[k - 1]; the values stored are 1-based row numbers.
//
// None of the routines allocates, keeps state or writes messages: a
// singular or indefinite matrix shows only in the counts returned.
#pragma once
#include <cstdint>

namespace ostrel {

// Modes of q7vsmi (any other value is the plain mode; callers pass 0).
constexpr int32_t kVsmiInputOrder = -100;    // generalised inverse in the input order
constexpr int32_t kVsmiFactorInverse = -99;  // D^-1 and L^-1 in pivot order
constexpr int32_t kVsmiFactors = -98;        // D and L in pivot order

// Inverts the packed symmetric matrix of order n at base offset b in place,
// factoring it as L D L' with symmetric row interchanges where a pivot is
// not above the relative tolerance t = 1e-7 x (smallest diagonal magnitude
// in (1e-7, 1), or 1).
//
//  a, b, w   array, matrix base offset, scratch offset (see above).  The
//            scratch needs max(2n - 1, r x S) cells.  On return (modes other
//            than -98/-99, r >= 1) scratch block s = 1..S, cells
//            (s-1) r + 1 .. s r, holds the regular-part inverse times the
//            singular row s's elements in the r regular columns, in pivot
//            order: the coefficients expressing that row through the
//            regular rows.
//  logdet    out: sum of log|d| over the accepted pivots (0 when none).
//  order     out, n entries: order(k) = input row standing at position k.
//            After the final reordering (modes other than -98/-99) order(1..n')
//            ascends.
//  list      out, n entries (not set in mode -98 nor when r = 0):
//            list(S + k) = pivot-order row k's input index, k = 1..r, taken
//            before the reordering; list(1..S) = input indices of the
//            singular rows (not set in mode -99).
//  mode      in: -100, -99, -98 or plain; out: S, the number of singular rows.
//  n         in: the order; out: unchanged when regular or in mode -100,
//            otherwise the rank r.
//  nneg      out: number of negative accepted pivots, or -(that number) - 1
//            when any rows were interchanged.
//
// Results by mode: -100 the inverse of the regular part with zero rows and
// columns at the singular rows, in the input order; -99 1/d on the diagonal
// and L^-1 below it (rows 1..r, pivot order); -98 d on the diagonal and L
// below it (rows 1..r, pivot order); plain: the inverse of the regular part
// of order r, its rows in ascending input index, zero rows beyond r.
//
// Pivots are always single diagonal elements: a regular matrix whose
// remaining diagonals are all at most t (such as rows (0), (1, 0)) is
// reported singular at that point.  In a positive semi-definite matrix a
// vanishing diagonal means a vanishing row, so this matters only for
// indefinite input.
void q7vsmi(double* a, int64_t b, int64_t w, double& logdet, int32_t* order, int32_t* list, int32_t& mode, int32_t& n,
            int32_t& nneg);

// Generalised inverse without interchanges, eliminating from the last row
// upwards with a per-row tolerance max(1e-10 |a(k,k) on entry|, 1e-12).
// Rows found singular become zero rows and columns; the other rows and
// columns hold the inverse of the remaining matrix.
//
//  a, b, w   array, base offset, scratch offset: scratch cells 1..n hold
//            the row tolerances, n + 1 .. 2n - 1 a scaled row.
//  logdet    out: sum of log|d| over the pivots that are not singular.
//  list      out, S + nneg entries in the order met (rows n down to 1):
//            +k for a singular row k, -k for a negative pivot at row k.
//  s         out: number of singular rows.
//  n         in: the order.
//  nneg      out: number of negative pivots.
void q7vsmige(double* a, int64_t b, int64_t w, double& logdet, int32_t* list, int32_t& s, int32_t n, int32_t& nneg);

// Symmetric interchange of rows and columns p and q of the packed matrix of
// order n at base offset b (p = q does nothing; the two may come in either
// order).
void q7vsmp(double* a, int64_t b, int32_t p, int32_t q, int32_t n);

}  // namespace ostrel
