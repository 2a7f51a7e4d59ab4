// Blocked dense kernels (BLAS-3) over row-major arrays, through OpenBLAS.
// One thread unless the user sets OPENBLAS_NUM_THREADS.
#pragma once
#include <cstdint>

namespace ostrel::platform {

// c(i, j) -= sum_k a(i, k) b(j, k) for i < m, j < n, k < depth: a is
// m x depth, b is n x depth and c is m x n, row-major with the given
// leading dimensions (words between the starts of two rows).  The sums
// are a matrix product's: rounding differs from a plain loop's.
void subtract_product_transposed(int64_t m, int64_t n, int64_t depth, const double* a, int64_t lda, const double* b,
                                 int64_t ldb, double* c, int64_t ldc);

// Same, into the lower triangle of the n x n array c only (j <= i); the
// elements above the diagonal are neither read nor written.  `scratch`
// holds at least tile * tile words for the diagonal tiles (tile >= 1).
void subtract_product_transposed_lower(int64_t n, int64_t depth, const double* a, int64_t lda, const double* b,
                                       int64_t ldb, double* c, int64_t ldc, double* scratch, int64_t tile);

// Column-major n x n arrays with leading dimension n from here on.

// a := a^-1 for the unit lower triangle of a (its strict lower part; the
// diagonal is taken as 1 and the upper part is neither read nor written).
void invert_unit_lower(int64_t n, double* a);

// a := a' a for the lower triangle of a (diagonal included), into the
// lower triangle; the upper part is neither read nor written.
void lower_gram(int64_t n, double* a);

// b := b l for the m x n array b (leading dimension m) and the unit lower
// triangle l of a (n x n).
void multiply_by_unit_lower(int64_t m, int64_t n, const double* l, double* b);

// c := alpha a' b + beta c, a and b depth x n and depth x m (leading
// dimension depth), c n x m (leading dimension n).
void product_transposed_left(int64_t n, int64_t m, int64_t depth, double alpha, const double* a, const double* b,
                             double beta, double* c);

// The dense kernels' threads: one, unless OPENBLAS_NUM_THREADS is set
// (then OpenBLAS's own reading of it stands).  Called once at start.
void choose_dense_kernel_threads();

}  // namespace ostrel::platform
