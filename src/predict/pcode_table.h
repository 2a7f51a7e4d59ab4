// Views of the prediction design's stores (shared/state/predict_design.h)
// for the prediction work, the report, the SED routine and the margins.
//
// PCODE entry k = 1..P: the first word is where k's variance block starts
// in the packed prediction variance store (V(k, j) at first(k) + j); the
// group is k itself or the first prediction of its statement when the
// statement asks for SEDs or margins, 0 for an empty cell, and negative
// when the prediction is not estimable.
#pragma once
#include <cstdint>
#include <span>

#include "shared/state/predict_design.h"

namespace ostrel {

// First word of entry 1 when the prediction work ran out of space.
constexpr int64_t kPcodeAborted = -123456789;

struct PcodeTable {
  std::span<PcodeEntry> entries;  // entry k at [k], [0] unused

  int64_t& first_word(int64_t k) const { return entries[static_cast<std::size_t>(k)].first_word; }
  int32_t& group(int64_t k) const { return entries[static_cast<std::size_t>(k)].group; }
};

// Read access to the predicted values and the packed variance store, both
// 1-based as the design holds them ([0] unused): value k at pv[k], store
// position p at var[p].
struct PredictionResults {
  std::span<const double> pv;
  std::span<const double> var;
  PcodeTable pcode;

  double value(int64_t k) const { return pv[static_cast<std::size_t>(k)]; }
  // V(k, j), j <= k and j in k's block (j = k always is).
  double v(int64_t k, int64_t j) const { return var[static_cast<std::size_t>(pcode.first_word(k) + j)]; }
};

}  // namespace ostrel
