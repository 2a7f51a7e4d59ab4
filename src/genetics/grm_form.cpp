// The genomic relationship matrix from the packed marker store.
#include "genetics/grm_form.h"

#include <algorithm>
#include <vector>

#include "shared/numbers.h"

namespace ostrel {

void form_grm(const MarkerLayout& l, std::span<const int32_t> store, std::span<const double> weights,
              std::span<const double> centres, double ridge, std::span<double> g) {
  const int64_t n = l.genotypes;
  std::fill(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(packed_length(n)), 0.0);
  if (ridge > 0.0)
    for (int64_t i = 1; i <= n; ++i) g[static_cast<std::size_t>(packed_index(i, i) - 1)] = ridge * 1e-5;
  // One rank-one update of the triangle per marker, row by row with the
  // centred column held in a work vector.
  std::vector<double> z(static_cast<std::size_t>(n));
  for (int64_t j = 1; j <= l.markers; ++j) {
    const double w = weights[static_cast<std::size_t>(j - 1)];
    if (w == 0.0) continue;
    const double c = centres[static_cast<std::size_t>(j - 1)];
    for (int64_t i = 1; i <= n; ++i) {
      const double v = snp(l, store, i, j);
      z[static_cast<std::size_t>(i - 1)] = v == kMissing ? 0.0 : v - c;
    }
    for (int64_t i = 1; i <= n; ++i) {
      const double wz = w * z[static_cast<std::size_t>(i - 1)];
      if (wz == 0.0) continue;
      double* row = &g[static_cast<std::size_t>(packed_index(i, 1) - 1)];
      for (int64_t k = 0; k < i; ++k) row[k] += wz * z[static_cast<std::size_t>(k)];
    }
  }
}

}  // namespace ostrel
