// us2xfa: XFA starting values from an unstructured covariance matrix.
#include "varstruct/us2xfa.h"

#include <algorithm>
#include <cmath>

#include "shared/numbers.h"
#include "varstruct/q7vvev.h"

namespace ostrel {
namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// A loading column whose squares add up to no more than this is left as it was.
const double kSmallColumn = sp(1e-8f);

}  // namespace

void us2xfa(std::span<const double> us, int32_t n, std::span<double> work, std::span<double> values, int32_t k) {
  if (n > kUs2XfaLargestOrder || n < 1 || k < 1 || k > n) return;
  const int32_t m = std::min(n, k);
  const EigenArrays x = eigen_arrays_over(work, n, m);
  // The matrix shifted by the identity, so that a semi-definite input has
  // no zero roots among those wanted.
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= n; ++j) {
      const int32_t a = std::max(i, j), b = std::min(i, j);
      x.a[at(static_cast<int64_t>(j - 1) * n + i)] = us[at(packed_index(a, b) - 1)] + (i == j ? 1.0 : 0.0);
    }
  if (q7vvev(n, n, m, x) > 0) return;
  for (int32_t f = 1; f <= m; ++f) x.values[at(f)] -= 1.0;
  for (int32_t f = 1; f <= m; ++f) {
    double squares = 0.0;
    for (int32_t i = 1; i <= n; ++i) {
      const double v = x.loadings[at(static_cast<int64_t>(f - 1) * n + i)];
      squares += v * v;
    }
    const double lambda = x.values[at(f)];
    if (squares <= kSmallColumn || lambda < 0.0) continue;
    const double scale = std::sqrt(lambda / squares);
    for (int32_t i = 1; i <= n; ++i)
      values[at(static_cast<int64_t>(f) * n + i - 1)] = x.loadings[at(static_cast<int64_t>(f - 1) * n + i)] * scale;
  }
  for (int32_t i = 1; i <= n; ++i) {
    double explained = 0.0;
    for (int32_t f = 1; f <= k; ++f) {
      const double l = values[at(static_cast<int64_t>(f) * n + i - 1)];
      explained += l * l;
    }
    values[at(i - 1)] = us[at(packed_index(i, i) - 1)] - explained;
  }
}

}  // namespace ostrel
