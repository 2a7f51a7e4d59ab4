// New marker weights of a reweighting method ("!FBA", "!FBB"): after the
// equations of an iteration are solved and the effects a_j formed, each
// marker's weight becomes its share of the genetic variance,
//   w_j = (a_j^2 / s2g + (k - t)) / (k + 1)      weight formula 2 or more,
//   w_j = (a_j^2 / s2g + (k - t) / s) / (k + 1)  otherwise,
// the smallest weights optionally set to 0 (Bayes B), and the marker
// variance sum s taken again from the new weights.  The next forming of
// the genomic relationship matrix uses them.
//
// Reads and writes the marker state `mc` (weights, scale factor S, threshold T,
// zeroed count, variance sum); writes the residual-statistics channel (11)
// when it is open.
#pragma once
#include <cstdint>
#include <span>

#include "shared/state/markercommon.h"
#include "shared/workspace.h"

namespace ostrel {

// The zeroing state carried from one reweighting to the next.
struct ZeroingState {
  float threshold = 0.0f;  // T of the last call
  float scale = 0.0f;      // S of the last call (the smallest weight then)
  int32_t zeroed = 0;      // weights set to 0 by the last call
};

// Bayes B zeroing of `w` (in place) with zero percentage `percent` (1 or
// more): the new threshold is m + (T - S) when the last call zeroed more
// than percent % of the markers, else m + min(2 (T - S), (0.001 percent)^2
// / (k + 1) / s), m the smallest weight; weights below it become 0.
// Returns the new state (S = m).
ZeroingState zero_small_weights(std::span<double> w, const ZeroingState& last, int32_t percent, double k, double s);

// The new weights of every marker from the effects of this iteration
// (method 3 or more), then the zeroing when "!FBB" asks for it and the new
// marker variance sum.
void gblup_new_weights(Workspace& ws, markercommon_t& mc, double genetic_variance);

}  // namespace ostrel
