// Packed symmetric kernels of the parameter update and of the EM updates
// of unstructured matrices.
//
// Array convention: every array is 1-based ([0] unused).
//  - Packed symmetric matrix of order n: element (i, j), j <= i, at
//    [packed_index(i, j)] = [i(i-1)/2 + j]; (i, j) with j > i is read as
//    (j, i).  The span holds at least n(n+1)/2 + 1 elements.
//  - Full square matrix of order n, by columns: element (r, c) at
//    [r + (c - 1) n]; at least n^2 + 1 elements.
//  - Vectors: element k at [k], at least n + 1 elements.
//
// With n of 0 or less every kernel does nothing (q7vsct gives 0).  None
// allocates, keeps state, reads global blocks or writes messages; an array
// shorter than the order needs is a fault of the calling code and makes
// the fatal stop.  Outputs must not overlap the inputs.
#pragma once
#include <cstdint>
#include <span>

#include "shared/span1.h"

namespace ostrel {

// y := A x, each stored element of A used for both of its positions.
void q7vems(std::span<const double> a, Span1<const double> x, Span1<double> y, int32_t n);

// P := B M B (packed), w a work vector of n.
void q7vemp(Span1<double> p, Span1<const double> b, Span1<const double> m, Span1<double> w, int32_t n);

// B := F B F' in place: F full by columns, T a packed work matrix, w a
// work vector of n.
void q7vemm(Span1<const double> f, Span1<double> b, Span1<double> w, Span1<double> t, int32_t n);

// Solves P x = b: x holds b on entry and the solution on return; P is
// overwritten by its elimination from the last row up.  A pivot of 1e-8 or
// less (zero and negative pivots among them) eliminates nothing and its
// element of the solution is 0.
void q7vemb(Span1<double> x, Span1<double> p, int32_t n);

// s := 1/2 x_S' A_SS x_S over the positions S = k .. m (0 when m < k).
void q7vsct(double& s, Span1<const double> x, Span1<const double> a, int32_t k, int32_t m);

}  // namespace ostrel
