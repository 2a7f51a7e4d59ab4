// Eigenvalues and eigenvectors of a real symmetric matrix.
//
// Householder reduction to a tridiagonal matrix T, every eigenvalue of T by
// Sturm-sequence bisection, and the eigenvectors of the leading eigenvalues
// by two steps of inverse iteration on T (elimination with partial
// pivoting), carried back to the input matrix through the reflections.
// Each vector is made orthogonal to the ones before it, so that equal and
// nearly equal eigenvalues get distinct vectors and a matrix rebuilt from
// the decomposition is never singular by accident.
//
// Array convention: every array is 1-based ([0] unused).  Square arrays are
// held in column order with leading dimension ld >= n: element (i, j) at
// [(j - 1) ld + i].
//
// The routine keeps no state, allocates nothing, reads no global block and
// writes no messages.  Arrays shorter than the order needs are a
// programming error: the fatal stop (with a text naming the routine).
#pragma once
#include <cstdint>
#include <span>

namespace ostrel {

struct EigenArrays {
  // In: the symmetric matrix, read from its lower triangle and diagonal
  // ((i, j), i >= j).  Out: columns 1..|m| hold the unit eigenvectors (all n
  // rows); in the other columns the elements below the diagonal hold the
  // reflection vectors (columns 1..n-2) and the diagonal the input diagonal.
  std::span<double> a;
  // Out: the n eigenvalues in the chosen order.
  std::span<double> values;
  // Out: ld by |m|, column j = eigenvector j times sqrt(|values(j)|).
  std::span<double> loadings;
  // Out: the diagonal d(1..n) and off-diagonal e(1..n) of T; e(i) couples
  // rows i - 1 and i, e(1) = 0.
  std::span<double> d;
  std::span<double> e;
  // Work: n cells each.
  std::span<double> w1;
  std::span<double> w2;
};

// Decomposes the symmetric matrix of order n held in x.a.
//  ld  leading dimension of x.a and x.loadings (ld >= n).
//  m   |m| = number of eigenvectors wanted (0..n).  m >= 0: the eigenvalues
//      come in descending order; m < 0: ascending.  The vectors belong to
//      the first |m| eigenvalues of the returned order.
// Eigenvalues are found to full double precision (relative to the largest
// magnitude of T); the vectors are orthonormal; a vector is negated when
// at most floor(n/2) of its components are >= 0, and A's columns and the
// loadings have the same orientation.
// Returns the status: 0, the decomposition is done (a matrix whose
// reduction meets a column that is already zero below the diagonal, such
// as a diagonal matrix, needs no reflection there and is decomposed too).
int32_t q7vvev(int32_t n, int32_t ld, int32_t m, const EigenArrays& x);

// The arrays of a decomposition of order n with leading dimension n and m
// vectors, carved one after another from `work` (1-based: each span's [1]
// is the first cell of its block): the n x n matrix, the eigenvalues, the
// n x m loadings and the four work vectors; 2n^2 + 6n cells at most.
EigenArrays eigen_arrays_over(std::span<double> work, int32_t n, int32_t m);

}  // namespace ostrel
