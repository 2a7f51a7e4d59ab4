// Blocked symmetric rank-k update of a packed lower triangle:
//
//     C(g(i), g(k)) += sum_j a(i, j) b(k, j)      for 1 <= k <= i <= n
//
// (g the identity unless a row map is given, below)
// with a and b two n x kb blocks stored by columns (column j, 0-based, at
// a[j n .. j n + n - 1]).  The genomic relationship matrix adds its
// markers this way, kb at a time (a holding the weighted centred columns,
// b the plain ones).  The triangle is worked in tiles of 8 rows x 4
// columns held in vector registers (a second, AVX2 copy of the kernel is
// chosen at run time where the processor has it), the columns of the
// tiles in chunks that stay in the cache.  Each element sums its kb
// products in the order j = 1..kb and adds the sum to C: the results do
// not depend on the processor.
#pragma once
#include <cstdint>
#include <span>

namespace ostrel {

// Where row (and column) i of the update lands in C: i + offset, and
// `gap` further on from row `gap_at` on.  A symmetric elimination updates
// every row but those of its pivot block this way.  Increasing in i, so
// the lower triangle of the update stays in C's lower triangle.
struct SyrkRows {
  int64_t offset = 0;
  int64_t gap_at = INT64_MAX;
  int64_t gap = 0;
  int64_t operator()(int64_t i) const { return offset + i + (i >= gap_at ? gap : 0); }
};

void syrk_lower_add(std::span<double> c, int64_t n, std::span<const double> a, std::span<const double> b, int64_t kb,
                    SyrkRows rows = {});

}  // namespace ostrel
