// What the two files of the factor-analytic formation share.
#pragma once
#include <cstdint>

#include "varstruct/formation_fa.h"

namespace ostrel::fa_detail {

// The structure's parameters: loading (i, m) and variance i.
struct FaLayout {
  int32_t n = 0;      // order
  int32_t k = 0;      // factors
  int32_t first = 0;  // first parameter
  bool fa = false;    // FA (correlation scale) rather than FACV

  int32_t loading(int32_t i, int32_t m) const { return first + (m - 1) * n + i - 1; }
  int32_t variance(int32_t i) const { return first + k * n + i - 1; }
  int32_t count() const { return n * (k + 1); }
};

// Sets the error word to 1010 unless it is already set; returns kStop.
inline ClassOutcome fail_1010(FormationHost& h) {
  if (h.args.error == 0) h.args.error = formation_error::kFactorAnalytic;
  return ClassOutcome::kStop;
}

// The first formation of a run: the number of factors (record word 6),
// the parameter layout and count (word 2), the factor flag (word 8), the
// starting loadings and variances with their type and constraint codes.
// False when the error word was set.
bool first_formation(FormationHost& h, StructureRecord r);

}  // namespace ostrel::fa_detail
