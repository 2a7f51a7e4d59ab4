// The genomic relationship matrix from the packed marker store: G = Z W Z'
// (+ a ridge on the diagonal), Z holding the centred marker values
// (snp value minus the marker's centre, 0 for a missing value: the value
// imputed at the mean), W the diagonal of the marker weights.
//
// With the weights 1 / sum 2p(1-p) and the centres at the marker means
// this is the first method of VanRaden (2008).  Reads and writes no
// global block.
#pragma once
#include <cstdint>
#include <span>

#include "genetics/marker_store.h"

namespace ostrel {

// Forms the packed lower triangle of order n = l.genotypes into `g`
// (element (i, k) at g[packed_index(i, k) - 1], n(n+1)/2 values).
// `weights` and `centres` hold one value per marker (weights[j - 1] for
// marker j); a marker of weight exactly 0 adds nothing.  A ridge above 0
// starts every diagonal value at ridge x 1e-5.
void form_grm(const MarkerLayout& l, std::span<const int32_t> store, std::span<const double> weights,
              std::span<const double> centres, double ridge, std::span<double> g);

}  // namespace ostrel
