// The blocked rank-k update of a packed lower triangle equals the plain
// sum over the block, for orders that cross the column chunks and leave
// rows and columns outside the full tiles.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "shared/linalg/syrk.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

TEST(SyrkLowerAdd, EqualsThePlainSumOverTheBlock) {
  for (const int64_t n : {1, 7, 9, 131, 263, 300}) {
    for (const int64_t kb : {1, 5}) {
      std::vector<double> a(static_cast<std::size_t>(n * kb)), b(a.size());
      for (int64_t k = 0; k < n * kb; ++k) {
        a[static_cast<std::size_t>(k)] = std::sin(0.7 * static_cast<double>(k) + 0.1);
        b[static_cast<std::size_t>(k)] = std::cos(1.3 * static_cast<double>(k));
      }
      // C starts at a known value, so that the update adds to it.
      std::vector<double> c(static_cast<std::size_t>(packed_length(n)), 0.5);
      syrk_lower_add(c, n, a, b, kb);
      for (int64_t i = 1; i <= n; ++i)
        for (int64_t k = 1; k <= i; ++k) {
          double s = 0.0;
          for (int64_t j = 0; j < kb; ++j)
            s += a[static_cast<std::size_t>(j * n + i - 1)] * b[static_cast<std::size_t>(j * n + k - 1)];
          // The same products summed in the same order: equal to rounding.
          ASSERT_NEAR(c[static_cast<std::size_t>(packed_index(i, k) - 1)], 0.5 + s, 1e-13) << n << " " << i << "," << k;
        }
    }
  }
}

// With a row map the update of m rows lands on rows g(i) of a larger
// triangle, skipping a gap, and leaves the gap's rows and columns alone.
TEST(SyrkLowerAdd, RowMapSkipsTheGap) {
  const int64_t m = 37, kb = 3, gap_at = 12, gap = 9, n = m + gap;
  std::vector<double> a(static_cast<std::size_t>(m * kb)), b(a.size());
  for (int64_t k = 0; k < m * kb; ++k) {
    a[static_cast<std::size_t>(k)] = std::sin(0.3 * static_cast<double>(k));
    b[static_cast<std::size_t>(k)] = std::cos(0.9 * static_cast<double>(k) + 0.2);
  }
  std::vector<double> c(static_cast<std::size_t>(packed_length(n)), 0.0);
  const SyrkRows g{0, gap_at, gap};
  syrk_lower_add(c, m, a, b, kb, g);
  std::vector<double> expected(c.size(), 0.0);
  for (int64_t i = 1; i <= m; ++i)
    for (int64_t k = 1; k <= i; ++k) {
      double s = 0.0;
      for (int64_t j = 0; j < kb; ++j)
        s += a[static_cast<std::size_t>(j * m + i - 1)] * b[static_cast<std::size_t>(j * m + k - 1)];
      const int64_t gi = i + (i >= gap_at ? gap : 0), gk = k + (k >= gap_at ? gap : 0);
      expected[static_cast<std::size_t>(packed_index(gi, gk) - 1)] = s;
    }
  for (std::size_t e = 0; e < c.size(); ++e) ASSERT_NEAR(c[e], expected[e], 1e-13) << e;
}

}  // namespace
}  // namespace ostrel
