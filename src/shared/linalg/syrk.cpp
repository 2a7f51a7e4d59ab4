// Blocked symmetric rank-k update of a packed lower triangle.
#include "shared/linalg/syrk.h"

#include <algorithm>
#include <cstring>

#include "shared/numbers.h"

namespace ostrel {

namespace {

// Four doubles; the compiler maps the operations onto the vector
// registers of the target (two SSE2 halves, or one AVX register).
typedef double v4 __attribute__((vector_size(32)));

// Rows covered by a tile and columns per tile.
constexpr int64_t kRows = 8;
constexpr int64_t kCols = 4;
// Columns of C worked against all rows below them before the next chunk:
// the chunk of b (kChunk x kb values) stays in the cache.
constexpr int64_t kChunk = 128;

// Rows i0..i0+7 against columns k0..k0+3 (1-based), all inside 1..n;
// only elements with k <= i are added.
__attribute__((target_clones("avx2", "default"))) void tile(double* c, const double* a, const double* b, int64_t n,
                                                            int64_t kb, int64_t i0, int64_t k0, SyrkRows g) {
  v4 s00{}, s01{}, s02{}, s03{}, s10{}, s11{}, s12{}, s13{};
  const double* x = a + (i0 - 1);
  const double* y = b + (k0 - 1);
  for (int64_t j = 0; j < kb; ++j, x += n, y += n) {
    v4 x0, x1;
    std::memcpy(&x0, x, sizeof x0);
    std::memcpy(&x1, x + 4, sizeof x1);
    const v4 y0 = {y[0], y[0], y[0], y[0]}, y1 = {y[1], y[1], y[1], y[1]};
    const v4 y2 = {y[2], y[2], y[2], y[2]}, y3 = {y[3], y[3], y[3], y[3]};
    s00 += x0 * y0;
    s01 += x0 * y1;
    s02 += x0 * y2;
    s03 += x0 * y3;
    s10 += x1 * y0;
    s11 += x1 * y1;
    s12 += x1 * y2;
    s13 += x1 * y3;
  }
  const v4 sums[2][4] = {{s00, s01, s02, s03}, {s10, s11, s12, s13}};
  for (int64_t r = 0; r < kRows; ++r) {
    const int64_t i = i0 + r;
    for (int64_t q = 0; q < kCols; ++q) {
      const int64_t k = k0 + q;
      if (k <= i) c[packed_index(g(i), g(k)) - 1] += sums[r / 4][q][r % 4];
    }
  }
}

// One element, for the rows and columns that do not fill a tile.
void single(double* c, const double* a, const double* b, int64_t n, int64_t kb, int64_t i, int64_t k, SyrkRows g) {
  double s = 0.0;
  for (int64_t j = 0; j < kb; ++j) s += a[j * n + i - 1] * b[j * n + k - 1];
  c[packed_index(g(i), g(k)) - 1] += s;
}

}  // namespace

void syrk_lower_add(std::span<double> c, int64_t n, std::span<const double> a, std::span<const double> b, int64_t kb,
                    SyrkRows g) {
  if (n < 1 || kb < 1) return;
  const int64_t rows = n / kRows * kRows;  // rows 1..rows in tiles
  const int64_t cols = n / kCols * kCols;  // columns 1..cols in tiles
  for (int64_t c0 = 1; c0 <= cols; c0 += kChunk) {
    const int64_t c1 = std::min(cols, c0 + kChunk - 1);
    // The first row panel that reaches column c0.
    for (int64_t i0 = (c0 - 1) / kRows * kRows + 1; i0 <= rows; i0 += kRows)
      for (int64_t k0 = c0; k0 <= std::min(c1, i0 + kRows - 1); k0 += kCols)
        tile(c.data(), a.data(), b.data(), n, kb, i0, k0, g);
  }
  // Rows past the last full panel, and columns past the last full tile.
  for (int64_t i = rows + 1; i <= n; ++i)
    for (int64_t k = 1; k <= std::min(i, cols); ++k) single(c.data(), a.data(), b.data(), n, kb, i, k, g);
  for (int64_t k = cols + 1; k <= n; ++k)
    for (int64_t i = k; i <= n; ++i) single(c.data(), a.data(), b.data(), n, kb, i, k, g);
}

}  // namespace ostrel
