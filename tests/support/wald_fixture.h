// Two-factor fixture of the Wald tests: mu + A + B + A.B (A with 2 levels,
// B with 3) with the residual variance held at 1.7.
//
// It builds the dense equations [y'y, y'X; X'y, X'X] of the dummy columns
// in storage order (A.B cells, B, A, mu), absorbs them from the last
// equation up as the absorption does (calling q7vkam2 before each term's
// last equation, which records the NumDF table), and forms the augmented
// matrix from the inverse of the non-aliased equations (q7vsmi on
// X_k'X_k): an independent dense least-squares fit at the given scale.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "report/wald_tests.h"
#include "shared/linalg/q7vsmi.h"
#include "shared/numbers.h"

namespace ostrel::wald_fixture {

constexpr double kScale = 1.7;
constexpr int kEq = 12;  // 6 cells + 3 + 2 + 1
constexpr int kOrder = kEq + 1;
constexpr int kTerms = 4;
constexpr std::array<int32_t, kTerms + 1> kSizes = {0, 6, 3, 2, 1};  // A.B, B, A, mu

struct Obs {
  int a, b;
  double y;
};

// Dummy row of one observation in storage order (equations 1..12).
inline std::array<double, kEq + 1> dummy_row(const Obs& o) {
  std::array<double, kEq + 1> x{};
  x[(o.a - 1) * 3 + o.b] = 1;  // A.B cell, B fastest
  x[6 + o.b] = 1;
  x[9 + o.a] = 1;
  x[12] = 1;
  return x;
}

struct Fit {
  std::vector<double> augmented;  // packed, order 13
  std::vector<int32_t> table;     // NumDF table 4 x 4
  std::array<int32_t, kTerms + 1> numdf{};
};

// Absorption of the dense block from equation 13 down to 2 (row 1 is the
// response), recording the NumDF table.
inline void absorb_recording(std::vector<double> m, std::vector<double>& pivots, std::vector<int32_t>& table) {
  pivots.assign(kOrder + 1, 0.0);
  for (int e = 2; e <= kOrder; ++e) pivots[e] = std::max(1e-10 * m[packed_index(e, e)], 1e-12);
  table.assign(kTerms * kTerms + 1, 0);
  table[2] = kTerms;
  std::vector<double> scratch(packed_index(6, 6) + 1);
  int32_t next = kOrder, term = kTerms;
  NumDfRecording rec{m, table, scratch, kSizes, pivots};
  for (int e = kOrder; e >= 2; --e) {
    if (e == next) q7vkam2(rec, next, term);
    const double p = m[packed_index(e, e)];
    if (!(std::fabs(p) > pivots[e])) {
      pivots[e] = 0.0;
      continue;
    }
    pivots[e] = 1.0 / p;
    for (int k = 1; k < e; ++k) {
      for (int l = 1; l <= k; ++l) m[packed_index(k, l)] -= m[packed_index(e, k)] * m[packed_index(e, l)] / p;
    }
  }
  ASSERT_EQ(next, 1);
  q7vkam2(rec, next, term);
  EXPECT_EQ(next, 0);
}

inline Fit fit(const std::vector<Obs>& data) {
  std::vector<double> m(packed_index(kOrder, kOrder) + 1, 0.0);
  for (const Obs& o : data) {
    const auto x = dummy_row(o);
    std::array<double, kOrder + 1> r{};
    r[1] = o.y;
    for (int i = 1; i <= kEq; ++i) r[i + 1] = x[i];
    for (int i = 1; i <= kOrder; ++i) {
      for (int j = 1; j <= i; ++j) m[packed_index(i, j)] += r[i] * r[j];
    }
  }
  Fit f;
  std::vector<double> pivots;
  absorb_recording(m, pivots, f.table);
  for (int t = 1; t <= kTerms; ++t) f.numdf[t] = f.table[numdf_cell(kTerms, t, t)];
  // Inverse of the non-aliased equations, embedded with zeros elsewhere.
  std::vector<int> kept;
  for (int e = 2; e <= kOrder; ++e) {
    if (pivots[e] != 0.0) kept.push_back(e);
  }
  const int k = static_cast<int>(kept.size());
  std::vector<double> a(packed_index(k, k) + 2 * k);
  for (int i = 1; i <= k; ++i) {
    for (int j = 1; j <= i; ++j) a[packed_index(i, j) - 1] = m[packed_index(kept[i - 1], kept[j - 1])];
  }
  std::vector<int32_t> order(k), list(k);
  double logdet = 0;
  int32_t mode = 0, n = k, nneg = 0;
  q7vsmi(a.data(), 0, packed_index(k, k), logdet, order.data(), list.data(), mode, n, nneg);
  EXPECT_EQ(mode, 0);
  f.augmented.assign(packed_index(kOrder, kOrder) + 1, 0.0);
  f.augmented[1] = kScale;
  for (int i = 1; i <= k; ++i) {
    double b = 0;
    for (int j = 1; j <= k; ++j) {
      const double inv = a[packed_index(std::max(i, j), std::min(i, j)) - 1];
      b += inv * m[packed_index(kept[j - 1], 1)];
      if (j <= i) f.augmented[packed_index(kept[i - 1], kept[j - 1])] = inv;
    }
    f.augmented[packed_index(kept[i - 1], 1)] = b;
  }
  return f;
}

// Column table: 1 A, 2 B (data columns, label codes 0 and 1), 3 A.B,
// 4 mu (a function column: empty factor set).
inline const std::vector<ColumnCodes> kColumns = {{}, {1, 0, 0, 0}, {1, 0, 0, 1}, {0, 1, 2, 0}, {0, -3, 0, 0}};

inline ConditionalTests conditional(Fit& f, std::vector<double>& fcon, std::vector<int32_t>& codes,
                                    std::vector<int32_t>& fown, int channel) {
  static constexpr std::array<int32_t, kTerms + 1> columns = {0, 3, 2, 1, 4};
  static constexpr std::array<int32_t, kTerms + 1> numbers = {0, 4, 3, 2, 1};
  fcon.assign(kTerms + 1, 0.0);
  codes.assign(kTerms + 1, 0);
  ConditionalTests c;
  c.tested = kTerms;
  c.numdf = f.numdf;
  c.equations = kSizes;
  c.term_column = columns;
  c.term_number = numbers;
  c.columns = kColumns;
  c.names = {"", "A.B", "B", "A", "mu"};
  c.model_names = {"", "mu", "A", "B", "A.B", "Site"};
  c.augmented = f.augmented;
  c.order = kOrder;
  c.numdf_table = f.table;
  c.table_order = kTerms;
  c.fown = fown;
  c.dendf_code = 0;
  c.details_channel = channel;
  c.fcon = fcon;
  c.model_code = codes;
  return c;
}

inline std::vector<Obs> balanced() {
  const double y[] = {4.1, 5.3, 6.0, 7.2, 3.3, 4.8, 8.9, 9.4, 5.1, 6.6, 7.7, 5.5};
  std::vector<Obs> d;
  for (int i = 0; i < 12; ++i) d.push_back({i / 6 + 1, (i % 6) / 2 + 1, y[i]});
  return d;
}

// The balanced data less observations 1, 2 and 12: cell (1,1) is empty,
// so A.B keeps one df.
inline std::vector<Obs> unbalanced() {
  std::vector<Obs> d = balanced();
  d.erase(d.begin() + 11);
  d.erase(d.begin(), d.begin() + 2);
  return d;
}

}  // namespace ostrel::wald_fixture
