// The sub-vector Wald statistic and the omission of equations from an
// augmented matrix.
#include "report/wald_tests.h"

#include <vector>

#include "report/fish.h"
#include "shared/linalg/q7vsmi.h"
#include "shared/numbers.h"
#include "shared/span1.h"

namespace ostrel {

namespace {

double cell(std::span<const double> m, int64_t i, int64_t j) {
  return i >= j ? m[packed_index(i, j)] : m[packed_index(j, i)];
}

}  // namespace

double aotss(std::span<const double> m, int32_t first, int32_t size, int32_t df) {
  const double scale = m[1];
  if (scale <= 0.0) return 0.0;
  // Rows whose solution is zero are aliased equations: left out.
  std::vector<int32_t> rows;
  for (int32_t r = first; r < first + size; ++r) {
    if (m[packed_index(r, 1)] != 0.0) rows.push_back(r);
  }
  const auto k = static_cast<int32_t>(rows.size());
  if (k == 0 || k != df) return 0.0;
  std::vector<double> b(k + 1);
  for (int32_t l = 1; l <= k; ++l) b[l] = m[packed_index(rows[l - 1], 1)];
  double w = 0.0;
  if (k == 1) {
    w = b[1] * b[1] / cell(m, rows[0], rows[0]);
  } else if (k == 2) {
    const double n11 = cell(m, rows[0], rows[0]);
    const double n21 = cell(m, rows[1], rows[0]);
    const double n22 = cell(m, rows[1], rows[1]);
    w = ((b[1] * n22 - 2.0 * n21 * b[2]) * b[1] + b[2] * b[2] * n11) / (n22 * n11 - n21 * n21);
  } else {
    // Packed block N followed by the scratch of q7vsmi.
    const int64_t packed = packed_index(k, k);
    std::vector<double> a(packed + 2 * k);
    for (int32_t l = 1; l <= k; ++l) {
      for (int32_t v = 1; v <= l; ++v) a[packed_index(l, v) - 1] = cell(m, rows[l - 1], rows[v - 1]);
    }
    std::vector<int32_t> order(k), list(k);
    double logdet = 0.0;
    int32_t mode = 0, n = k, nneg = 0;
    q7vsmi(a.data(), 0, packed, logdet, order.data(), list.data(), mode, n, nneg);
    if (mode != 0) return 0.0;
    for (int32_t l = 1; l <= k; ++l) {
      for (int32_t v = 1; v < l; ++v) w += 2.0 * b[l] * b[v] * a[packed_index(l, v) - 1];
      w += b[l] * b[l] * a[packed_index(l, l) - 1];
    }
  }
  return w / scale / df;
}

void q7vkdr(std::span<double> a, Span1<double> w, int32_t n, int32_t lo, int32_t hi) {
  for (int32_t k = lo; k <= hi; ++k) {
    const double d = a[packed_index(k, k)];
    a[packed_index(k, k)] = 0.0;
    if (d == 0.0) continue;
    const double r = a[packed_index(k, 1)] / d;
    // Sweep equation k out: each remaining row i loses its regression on
    // k (solution and variance block), and the row and column k vanish.
    for (int32_t i = 2; i <= n; ++i) {
      if (a[packed_index(i, i)] == 0.0) {
        w[i] = 0.0;
        continue;
      }
      double& eik = i >= k ? a[packed_index(i, k)] : a[packed_index(k, i)];
      const double e = eik;
      eik = 0.0;
      a[packed_index(i, 1)] -= r * e;
      w[i] = e / d;
      for (int32_t j = 2; j <= i; ++j) a[packed_index(i, j)] -= e * w[j];
    }
  }
}

double wald_p_value(double f, double df1, double df2) {
  if (!(f > 0.0)) return 1.0;
  return 1.0 - fish(f, df1, df2);
}

}  // namespace ostrel
