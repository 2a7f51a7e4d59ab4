// The genomic relationship matrix from the packed marker store: G = Z W Z'
// (+ a ridge on the diagonal), Z holding the centred marker values (the
// measured value code x step, 0 .. 2, minus the marker's centre; 0 for a
// missing value: the value imputed at the mean), W the diagonal of the
// marker weights.
//
// With the weights 1 / sum 2p(1-p) and the centres at the marker means 2p
// this is the first method of VanRaden (2008).  Reads and writes no
// global block.
#pragma once
#include <cstdint>
#include <span>

#include "shared/marker_store.h"

namespace ostrel {

// z_ij: the measured value of marker j for genotype i minus `centre`, 0
// for a missing value.
double centred_marker(const MarkerLayout& l, std::span<const int32_t> store, int64_t i, int64_t j, double centre);

// Forms the packed lower triangle of order n = l.genotypes into `g`
// (element (i, k) at g[packed_index(i, k) - 1], n(n+1)/2 values).
// `weights` and `centres` hold one value per marker (weights[j - 1] for
// marker j); a marker of weight exactly 0 adds nothing.  A ridge above 0
// starts every diagonal value at ridge x 1e-5.  The markers are added in
// blocks (a rank-k update each), so each element sums its products block
// by block rather than marker by marker: the same matrix up to rounding.
void form_grm(const MarkerLayout& l, std::span<const int32_t> store, std::span<const double> weights,
              std::span<const double> centres, double ridge, std::span<double> g);

}  // namespace ostrel
