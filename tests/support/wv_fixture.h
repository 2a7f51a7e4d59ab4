// Shared harness of the working-variate tests: structures formed by the
// real formation (FormationTest), a value node list to receive the rows,
// the rows read back as a dense table by (row, column), and the dense
// reference (dV/dtheta) V^-1 s of a direct product V = G_1 x ... x G_m
// built by Kronecker products of the test's own dense models.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "mme/formed_structures.h"
#include "reml/value_nodes.h"
#include "support/formation_fixture.h"

namespace ostrel::testing_support {

// Kronecker product a x b (a's index slowest).
inline Dense kron(const Dense& a, const Dense& b) {
  Dense k(a.n * b.n);
  for (int32_t i = 1; i <= a.n; ++i)
    for (int32_t j = 1; j <= a.n; ++j)
      for (int32_t p = 1; p <= b.n; ++p)
        for (int32_t q = 1; q <= b.n; ++q) k((i - 1) * b.n + p, (j - 1) * b.n + q) = a(i, j) * b(p, q);
  return k;
}

inline std::vector<double> times(const Dense& m, const std::vector<double>& v) {  // v 1-based
  std::vector<double> out(static_cast<std::size_t>(m.n) + 1, 0.0);
  for (int32_t i = 1; i <= m.n; ++i)
    for (int32_t j = 1; j <= m.n; ++j) out[static_cast<std::size_t>(i)] += m(i, j) * v[static_cast<std::size_t>(j)];
  return out;
}

// A value node list of `nodes` nodes, all words 0.
struct NodeArea {
  std::vector<int32_t> links;
  std::vector<double> values;
  explicit NodeArea(int64_t nodes)
      : links(static_cast<std::size_t>(2 * nodes + 1), 0), values(static_cast<std::size_t>(nodes + 1), 0.0) {}
  ValueNodes view() { return {links, values}; }
};

// The rows 1..rows of a value node list as (row, column) -> value; each row
// must list its columns in ascending order without repeats.
inline std::vector<std::vector<double>> read_rows(const ValueNodes& n, int64_t rows, int32_t columns) {
  std::vector<std::vector<double>> out(static_cast<std::size_t>(rows) + 1,
                                       std::vector<double>(static_cast<std::size_t>(columns) + 1, 0.0));
  for (int64_t r = 1; r <= rows; ++r) {
    if (n.column(r) == 0) continue;
    int32_t last = 0;
    for (int64_t k = r; k > 0; k = n.next(k)) {
      EXPECT_GT(n.column(k), last) << "row " << r;
      last = n.column(k);
      out[static_cast<std::size_t>(r)][static_cast<std::size_t>(n.column(k))] += n.value(k);
      if (n.next(k) <= 0) break;
    }
  }
  return out;
}

using Model = std::function<Dense(const std::vector<double>& gamma)>;

class WvFixture : public FormationTest {
 public:
  FormedStructures view() {
    return FormedStructures{table(), structure_entries_, args().work, logdets_, specials(), special_reals_,
                            special_ints_};
  }
  // V of the product of the models at gamma.
  static Dense product(const std::vector<Model>& models, const std::vector<double>& gamma) {
    Dense v = models[0](gamma);
    for (std::size_t j = 1; j < models.size(); ++j) v = kron(v, models[j](gamma));
    return v;
  }
  // (dV/dtheta_k) V^-1 s, dV/dtheta_k by a central difference of the
  // models (they are linear in their parameters, so the difference is
  // exact up to rounding).
  std::vector<double> reference(const std::vector<Model>& models, int32_t k, const std::vector<double>& s) {
    std::vector<double> g = gamma_;
    const double h = 1e-3;
    g[static_cast<std::size_t>(k)] += h;
    const Dense up = product(models, g);
    g[static_cast<std::size_t>(k)] -= 2 * h;
    const Dense down = product(models, g);
    const Dense dv = (up - down).scaled(1.0 / (2 * h));
    return times(dv, times(dense_inverse(product(models, gamma_)), s));
  }
};

}  // namespace ostrel::testing_support
