// The blocked dense kernels over OpenBLAS's CBLAS interface.
#include "platform/dense_kernels.h"

#include <cblas.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace ostrel::platform {

namespace {

// Narrows without a check: where blasint has 32 bits, sizes and leading dimensions must stay below
// 2^31.
blasint blas_int(int64_t v) { return static_cast<blasint>(v); }

// LAPACK's triangular inverse and triangular Gram product (OpenBLAS
// carries them), with the lengths of their one-character arguments.
extern "C" void dtrtri_(const char* uplo, const char* diag, const blasint* n, double* a, const blasint* lda,
                        blasint* info, std::size_t uplo_length, std::size_t diag_length);
extern "C" void dlauum_(const char* uplo, const blasint* n, double* a, const blasint* lda, blasint* info,
                        std::size_t uplo_length);

}  // namespace

// C -= A B' in row-major storage, with A m by depth, B n by depth and C m by n. An empty size
// leaves C untouched.
void subtract_product_transposed(int64_t m, int64_t n, int64_t depth, const double* a, int64_t lda, const double* b,
                                 int64_t ldb, double* c, int64_t ldc) {
  if (m <= 0 || n <= 0 || depth <= 0) return;
  cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, blas_int(m), blas_int(n), blas_int(depth), -1.0, a,
              blas_int(lda), b, blas_int(ldb), 1.0, c, blas_int(ldc));
}

// Updates only the lower triangle of C. `tile` must be positive for the loop to advance, and
// `scratch` needs room for tile * tile values. With n = 10 and tile = 4 the tiles have widths 4, 4
// and 2, with 6, 2 and 0 rows below them.
void subtract_product_transposed_lower(int64_t n, int64_t depth, const double* a, int64_t lda, const double* b,
                                       int64_t ldb, double* c, int64_t ldc, double* scratch, int64_t tile) {
  if (n <= 0 || depth <= 0) return;
  for (int64_t t0 = 0; t0 < n; t0 += tile) {
    const int64_t t1 = std::min(n, t0 + tile);
    const int64_t width = t1 - t0;
    // The diagonal tile whole into the scratch, then its lower part.
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, blas_int(width), blas_int(width), blas_int(depth), 1.0,
                a + t0 * lda, blas_int(lda), b + t0 * ldb, blas_int(ldb), 0.0, scratch, blas_int(width));
    // Copying back only j <= i keeps the elements of C above the diagonal unchanged, which a
    // direct product into C would not.
    for (int64_t i = 0; i < width; ++i) {
      double* ci = c + (t0 + i) * ldc + t0;
      const double* si = scratch + i * width;
      for (int64_t j = 0; j <= i; ++j) ci[j] -= si[j];
    }
    // The rows below the tile.
    subtract_product_transposed(n - t1, width, depth, a + t1 * lda, lda, b + t0 * ldb, ldb, c + t1 * ldc + t0, ldc);
  }
}

// Works in place on an n by n column-major matrix. The diagonal is taken as 1 and not read, and
// the part above it is not touched.
void invert_unit_lower(int64_t n, double* a) {
  if (n <= 0) return;
  const char lower = 'L';
  const char unit = 'U';
  const blasint order = blas_int(n);
  blasint info = 0;
  dtrtri_(&lower, &unit, &order, a, &order, &info, 1, 1);
}

// Replaces the lower triangle L by that of L'L. Unlike the inverse above, this reads the stored
// diagonal, so the ones of a unit triangle must really be there.
void lower_gram(int64_t n, double* a) {
  if (n <= 0) return;
  const char lower = 'L';
  const blasint order = blas_int(n);
  blasint info = 0;
  dlauum_(&lower, &order, a, &order, &info, 1);
}

// B := B L in place, column-major, with B m by n. The diagonal of L is taken as 1 whatever is
// stored.
void multiply_by_unit_lower(int64_t m, int64_t n, const double* l, double* b) {
  if (m <= 0 || n <= 0) return;
  cblas_dtrmm(CblasColMajor, CblasRight, CblasLower, CblasNoTrans, CblasUnit, blas_int(m), blas_int(n), 1.0, l,
              blas_int(n), b, blas_int(m));
}

// C := alpha A'B + beta C, column-major, with A depth by n and B depth by m. An empty size returns
// before beta is applied.
void product_transposed_left(int64_t n, int64_t m, int64_t depth, double alpha, const double* a, const double* b,
                             double beta, double* c) {
  if (n <= 0 || m <= 0 || depth <= 0) return;
  cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, blas_int(n), blas_int(m), blas_int(depth), alpha, a,
              blas_int(depth), b, blas_int(depth), beta, c, blas_int(n));
}

void choose_dense_kernel_threads() {
  // The setting holds for the whole process. A value in the environment takes precedence and is
  // left to OpenBLAS.
  if (std::getenv("OPENBLAS_NUM_THREADS") == nullptr) openblas_set_num_threads(1);
}

}  // namespace ostrel::platform
