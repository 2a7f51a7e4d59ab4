// The genomic relationship matrix from the packed marker store.
#include "genetics/grm_form.h"

#include <algorithm>
#include <vector>

#include "shared/linalg/syrk.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

// Markers added to the triangle at a time: each element of the triangle is
// read and written once per block.
constexpr int64_t kBlock = 256;

}  // namespace

double centred_marker(const MarkerLayout& l, std::span<const int32_t> store, int64_t i, int64_t j, double centre) {
  const double v = marker_measure(l, store, i, j);
  return v == kMissing ? 0.0 : v - centre;
}

void form_grm(const MarkerLayout& l, std::span<const int32_t> store, std::span<const double> weights,
              std::span<const double> centres, double ridge, std::span<double> g) {
  const int64_t n = l.genotypes;
  std::fill(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(packed_length(n)), 0.0);
  if (ridge > 0.0)
    for (int64_t i = 1; i <= n; ++i) g[static_cast<std::size_t>(packed_index(i, i) - 1)] = ridge * 1e-5;
  // The centred columns of up to kBlock markers of non-zero weight, one
  // after the other, plain and times their weights; each block is one
  // rank-k update of the triangle.
  std::vector<double> z(static_cast<std::size_t>(n * kBlock)), wz(z.size());
  std::vector<int64_t> block;
  auto flush = [&]() {
    const auto kb = static_cast<int64_t>(block.size());
    if (kb == 0) return;
    for (int64_t q = 0; q < kb; ++q) {
      const int64_t j = block[static_cast<std::size_t>(q)];
      const double w = weights[static_cast<std::size_t>(j - 1)];
      const double c = centres[static_cast<std::size_t>(j - 1)];
      for (int64_t i = 1; i <= n; ++i) {
        const auto at = static_cast<std::size_t>(q * n + i - 1);
        z[at] = centred_marker(l, store, i, j, c);
        wz[at] = w * z[at];
      }
    }
    syrk_lower_add(g, n, wz, z, kb);
    block.clear();
  };
  for (int64_t j = 1; j <= l.markers; ++j) {
    if (weights[static_cast<std::size_t>(j - 1)] == 0.0) continue;
    block.push_back(j);
    if (static_cast<int64_t>(block.size()) == kBlock) flush();
  }
  flush();
}

}  // namespace ostrel
