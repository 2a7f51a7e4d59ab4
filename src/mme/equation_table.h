// The equation table of a run: one pair of 32-bit words per index
// 1..NEQ.  Word 1 of pair e is the term code of equation e (its model-term
// number; negative for an equation excluded or found singular, 0 for a
// dropped one); word 2 of pair p is the order word of position p, the
// equation placed at position p of the elimination order.  Built once per
// run by the iteration step, rewritten by the orderers and absorption.
#pragma once
#include <cstdint>
#include <span>

namespace ostrel {

struct EquationTable {
  std::span<int32_t> words;  // pair e at [2e - 1], [2e]; [0] unused

  int32_t& term_code(int64_t e) const { return words[2 * e - 1]; }
  int32_t& order(int64_t p) const { return words[2 * p]; }
};

}  // namespace ostrel
