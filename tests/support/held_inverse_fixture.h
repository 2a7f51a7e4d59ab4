// The small model of the tests over a held sparse inverse (hat values,
// the inverse-coefficient file, the outlier statistics): equations 1
// (data), 2 (mean), 3..5 (a random factor), 6 (a covariate); seven records
// with responses 10..16 (tests/diagnostics/held_inverse_reference.py and
// outlier_reference.py hold the dense calculations).
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "mme/held_inverse.h"
#include "model/design_rows.h"
#include "shared/numbers.h"

namespace ostrel::testing_support {

// Lower rows of C^-1 over equations 2..n: row i - 2 holds columns 2..i.
using LowerRows = std::vector<std::vector<double>>;

inline double lower_element(const LowerRows& lower, int32_t i, int32_t j) {
  if (j > i) std::swap(i, j);
  if (j < 2) return 0.0;
  return lower[static_cast<std::size_t>(i - 2)][static_cast<std::size_t>(j - 2)];
}

// The held inverse of n equations with nd dense ones; every sparse row
// holds the whole lower triangle (columns descending, column 1 with 0)
// except the elements listed in `dropped` (row, column).
inline HeldInverse held_from_lower(int32_t n, const LowerRows& lower, int32_t nd,
                                   const std::vector<std::pair<int32_t, int32_t>>& dropped = {}) {
  HeldInverse h;
  h.n = n;
  h.nd = nd;
  h.values.assign(static_cast<std::size_t>(h.nt()) + 1, 0.0);
  for (int32_t i = 1; i <= nd; ++i)
    for (int32_t j = 1; j <= i; ++j)
      h.values[static_cast<std::size_t>(packed_index(i, j))] = lower_element(lower, i, j);
  h.columns.assign(1, 0);
  h.row_end.assign(static_cast<std::size_t>(n) + 1, 0);
  for (int32_t i = nd + 1; i <= n; ++i) {
    for (int32_t j = i; j >= 1; --j) {
      bool drop = false;
      for (const auto& d : dropped) drop = drop || (d.first == i && d.second == j);
      if (drop) continue;
      h.columns.push_back(j);
      h.values.push_back(lower_element(lower, i, j));
    }
    h.row_end[static_cast<std::size_t>(i)] = static_cast<int64_t>(h.columns.size()) - 1;
  }
  return h;
}

// The seven records: factor level, covariate, response 10 + r; entries
// out of equation order (the readers order them themselves).
inline void append_reference_records(DesignRows& rows) {
  const int32_t level[] = {3, 3, 4, 4, 5, 5, 5};
  const double cov[] = {0.5, 1.5, -1.0, 2.0, 0.0, 1.0, 3.0};
  for (int r = 0; r < 7; ++r) {
    ++rows.row_count;
    rows.set_row_start(rows.row_count, rows.count - rows.base);
    rows.append(1, 10.0 + r);
    rows.append(6, cov[r]);
    rows.append(2, 1.0);
    rows.append(level[r], 1.0);
  }
}

}  // namespace ostrel::testing_support
