// Blocked dense kernels (BLAS-3) over row-major arrays, through OpenBLAS.
// One thread unless the user sets OPENBLAS_NUM_THREADS.
#pragma once
#include <cstdint>

namespace ostrel::platform {

// c(i, j) -= sum_k a(i, k) b(j, k) for i < m, j < n, k < depth: a is
// m x depth, b is n x depth and c is m x n, row-major with the given
// leading dimensions (words between the starts of two rows).  The sums
// are a matrix product's: rounding differs from a plain loop's.
void subtract_product_transposed(int64_t m, int64_t n, int64_t depth, const double* a, int64_t lda,
                                 const double* b, int64_t ldb, double* c, int64_t ldc);

// Same, into the lower triangle of the n x n array c only (j <= i); the
// elements above the diagonal are neither read nor written.  `scratch`
// holds at least tile * tile words for the diagonal tiles (tile >= 1).
void subtract_product_transposed_lower(int64_t n, int64_t depth, const double* a, int64_t lda, const double* b,
                                       int64_t ldb, double* c, int64_t ldc, double* scratch, int64_t tile);

// The dense kernels' threads: one, unless OPENBLAS_NUM_THREADS is set
// (then OpenBLAS's own reading of it stands).  Called once at start.
void choose_dense_kernel_threads();

}  // namespace ostrel::platform
