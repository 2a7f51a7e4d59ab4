// Prediction results filled by hand for the tests of the SED, margin and
// report routines: n predictions after `e` earlier ones, one block (every
// covariance stored), PV(k) = 10 + 3 sin(k) and
// V(i, j) = (1 + 0.05 i)(1 + 0.05 j) 0.4^|i - j| + 0.2 [i = j] over the
// local numbers i, j of the table (the same formulas as the Python
// reference scripts of this folder).
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "predict/pcode_table.h"
#include "predict/q7vpra.h"
#include "shared/numbers.h"

namespace ostrel::test {

inline double fixture_value(int64_t k) { return 10.0 + 3.0 * std::sin(static_cast<double>(k)); }

inline double fixture_cov(int64_t i, int64_t j) {
  const double di = 1.0 + 0.05 * static_cast<double>(i), dj = 1.0 + 0.05 * static_cast<double>(j);
  return di * dj * std::pow(0.4, static_cast<double>(std::llabs(i - j))) + (i == j ? 0.2 : 0.0);
}

struct PredictionFixture {
  std::vector<double> pv, var;      // 1-based, [0] unused
  std::vector<PcodeEntry> entries;  // 1-based, [0] unused

  // `e` earlier predictions (their own variance only, value 0), then the n
  // rows of the table in one block.
  PredictionFixture(int32_t e, int32_t n) {
    const int32_t total = e + n;
    pv.assign(static_cast<std::size_t>(total) + 1, 0.0);
    entries.assign(static_cast<std::size_t>(total) + 1, PcodeEntry{});
    PcodeTable pcode{entries};
    int64_t used = 0;
    for (int32_t k = 1; k <= e; ++k) {
      pcode.first_word(k) = used - k + 1;
      pcode.group(k) = k;
      ++used;
    }
    var.assign(static_cast<std::size_t>(used + static_cast<int64_t>(n) * (n + 1) / 2) + 1, 0.0);
    for (int32_t i = 1; i <= e; ++i) var[static_cast<std::size_t>(i)] = 1.0;
    for (int32_t i = 1; i <= n; ++i) {
      const int32_t k = e + i;
      pcode.first_word(k) = used - (e + 1) + 1;
      pcode.group(k) = e + 1;
      pv[static_cast<std::size_t>(k)] = fixture_value(i);
      for (int32_t j = 1; j <= i; ++j) var[static_cast<std::size_t>(used + j)] = fixture_cov(i, j);
      used += i;
    }
  }

  PcodeTable pcode() { return PcodeTable{entries}; }
  PredictionResults results() { return PredictionResults{pv, var, pcode()}; }
  // Marks local row i of the table (after e earlier rows) not estimable.
  void not_estimable(int32_t e, int32_t i) { pcode().group(e + i) = -std::abs(pcode().group(e + i)); }
};

// Puts the coefficient rows of the predictions (per prediction, pairs of
// equation and coefficient) into the node store, prediction k + 1 for
// entry k.
template <class Coefficients>
void add_prediction_rows(PredictionRows& rows, const std::vector<Coefficients>& predictions) {
  for (std::size_t k = 0; k < predictions.size(); ++k) {
    for (const auto& [e, c] : predictions[k]) {
      const double v[] = {c};
      const int32_t col[] = {static_cast<int32_t>(k + 1)};
      EXPECT_TRUE(q7vprv(rows, 0, e, 1.0, v, col));
    }
  }
}

}  // namespace ostrel::test
