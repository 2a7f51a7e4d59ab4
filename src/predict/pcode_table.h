// The PCODE table of the predictions of a job: one pair of 32-bit words
// per prediction k = 1..P.  Word 1, the first word, is where the block of
// k's variances starts in the packed prediction variance store (V(k, j) at
// first(k) + j); word 2, the group, is k itself or the first prediction of
// its statement when the statement asks for SEDs or margins, 0 for an
// empty cell, and negative when the prediction is not estimable.
#pragma once
#include <cstdint>
#include <span>

namespace ostrel {

// First word of entry 1 when the prediction work ran out of space.
constexpr int32_t kPcodeAborted = -123456789;

struct PcodeTable {
  std::span<int32_t> words;  // pair k at [2k - 2], [2k - 1]

  int32_t& first_word(int64_t k) const { return words[static_cast<std::size_t>(2 * k - 2)]; }
  int32_t& group(int64_t k) const { return words[static_cast<std::size_t>(2 * k - 1)]; }
  int64_t size() const { return static_cast<int64_t>(words.size() / 2); }
};

// Read access to the predicted values and the packed variance store:
// both 1-based as the table numbers them (value k at pv[k - 1], store
// position p at var[p - 1]).
struct PredictionResults {
  std::span<const double> pv;
  std::span<const double> var;
  PcodeTable pcode;

  double value(int64_t k) const { return pv[static_cast<std::size_t>(k - 1)]; }
  // V(k, j), j <= k and j in k's block (j = k always is).
  double v(int64_t k, int64_t j) const {
    return var[static_cast<std::size_t>(pcode.first_word(k) + j - 1)];
  }
};

}  // namespace ostrel
