// Products and traces of packed symmetric matrices.
//
// The derivative terms of the variance structures need traces tr(A B) and
// sandwich products A B A of symmetric matrices; these kernels form them on
// packed lower triangles and on full square work matrices.
//
// Array convention: every array is 1-based ([0] unused).
//  - Packed symmetric matrix of order n: element (i, j), j <= i, at
//    [packed_index(i, j)] = [i(i-1)/2 + j]; (i, j) with j > i is read as
//    (j, i).  The span holds at least n(n+1)/2 + 1 elements.
//  - Square matrix of order n, by columns: element (r, c) at
//    [r + (c - 1) n].  The span holds at least n^2 + 1 elements.
//
// Skip threshold: the product and sandwich kernels pass over every stored
// element of the packed matrix they scan whose magnitude is below 1e-12, so
// they cost in proportion to its non-zero elements (most derivative
// matrices are sparse).  q7vvab and the first pass of q7vvaa compare with
// the single-precision 1e-12 widened to double, the second pass of q7vvaa
// and q7vvast with the double 1e-12.  q7vvtr and q7vvas skip nothing.
//
// With n of 0 or less every kernel does nothing (q7vvtr returns 0).  None
// allocates, keeps state, reads global blocks or writes messages; an array
// shorter than the order needs is a fault of the calling code and makes the
// fatal stop.  Output arrays must not overlap the inputs except where said.
#pragma once
#include <cstdint>
#include <span>

#include "shared/span1.h"

namespace ostrel {

// tr(A B) of two packed symmetric matrices of order n: the diagonal
// products once and the off-diagonal products twice.
double q7vvtr(Span1<const double> a, Span1<const double> b, int32_t n);

// W := A B, the full square product of two packed symmetric matrices.
void q7vvab(std::span<double> w, Span1<const double> a, Span1<const double> b, int32_t n);

// W := A B and P := A B A (packed; symmetric when A and B are).  B is read
// only while W is formed, so P may be the same array as B (the sandwich
// replaces B in place); P must not overlap A or W.
void q7vvaa(Span1<double> p, std::span<const double> a, std::span<const double> b, std::span<double> w, int32_t n);

// P += f (M S + (M S)'): S packed symmetric, M square by columns, P packed.
void q7vvas(Span1<double> p, double f, Span1<const double> s, std::span<const double> m, int32_t n);

// The lower triangle of P gains f M S: S packed symmetric, M square by
// columns.  P receives only its packed lower triangle, which is all of
// f M S when that product is symmetric.
void q7vvast(std::span<double> p, double f, Span1<const double> s, std::span<const double> m, int32_t n);

}  // namespace ostrel
