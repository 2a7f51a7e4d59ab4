// L D L' factor kernels and the inverse of a symmetric tridiagonal
// Toeplitz matrix.
//
// Some variance structures are given as factors, a unit lower triangular L
// and a diagonal D with L D L' the matrix, or have a closed-form inverse
// (the first-order moving-average correlation).  These kernels form their
// matrices, inverses and log-determinants in packed storage.
//
// Array convention: 1-based spans ([0] unused) holding a packed lower
// triangle of order n, element (i, j), j <= i, at [i(i-1)/2 + j]; at least
// n(n+1)/2 + 1 elements.  A factor pair keeps d(i) at the diagonal (i, i)
// and L(i, j) in the strict lower triangle; the unit diagonal of L is
// implied.  A structure given by its factors keeps one copy for q7vldl
// (the matrix) and runs q7vldi then q7vudu on another (the inverse and its
// log-determinant).
//
// None of the kernels allocates, keeps state, reads global blocks or writes
// messages; an array shorter than the order needs is a fault of the
// calling code and makes the fatal stop.
#pragma once
#include <cstdint>
#include <span>

namespace ostrel {

// a := L D L' in place (n below 2: nothing).
void q7vldl(std::span<double> a, int32_t n);

// D := D^-1 and L := L^-1 in place; logdet = sum of log|d(i)|.  A pivot of
// magnitude 1e-20 or less is left as it is and adds nothing to logdet.
// n of 0 or less: logdet = 0.
void q7vldi(std::span<double> a, double& logdet, int32_t n);

// a := X' E X in place, X the unit lower triangle and E the diagonal held
// in a (n of 1 or less: nothing).  After q7vldi this is (L D L')^-1.
void q7vudu(std::span<double> a, int32_t n);

// x := T^-1, T the symmetric tridiagonal Toeplitz matrix of order n with
// diagonal p and off-diagonals q (n of 0 or less: nothing).  q = 0 gives
// 1/p on the diagonal and 0 elsewhere.  Where the closed-form recurrence
// would pass the range of doubles (a strongly dominant diagonal over many
// rows, such as a moving-average parameter near 0 with a long series) the
// inverse is formed from the forward and backward pivots of T instead.
void q7vvma(double p, double q, std::span<double> x, int32_t n);

}  // namespace ostrel
