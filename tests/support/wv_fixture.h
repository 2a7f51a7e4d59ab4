// Shared harness of the working-variate tests: structures formed by the
// real formation (FormationTest), a value node list to receive the rows,
// the rows read back as a dense table by (row, column), and the dense
// reference (dV/dtheta) V^-1 s of a direct product V = G_1 x ... x G_m
// built by Kronecker products of the test's own dense models.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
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

inline double gamma_at(const std::vector<double>& g, int32_t k) { return g[static_cast<std::size_t>(k)]; }

class WvFixture : public FormationTest {
 public:
  // The structures of a product and their dense models.
  struct Structure {
    int32_t order;
    int32_t form_class;
    std::vector<double> parameters;     // empty: none
    std::vector<double> known_inverse;  // special kind 9: packed K^-1
  };

  // Adds the structures and returns their dense models.
  std::vector<Model> add(const std::vector<Structure>& list) {
    std::vector<Model> models;
    for (const Structure& st : list) {
      const int32_t n = st.order;
      const int32_t f = st.parameters.empty() ? 0 : add_parameters(st.parameters);
      const auto count = static_cast<int32_t>(st.parameters.size());
      if (!st.known_inverse.empty()) {
        const int32_t e = add_special(n, 9, 0.0, st.known_inverse, {}, 0);
        add_structure(n, -e, f, count);
        const Dense k = testing_support::dense_inverse(Dense::from_packed(st.known_inverse, n));
        models.push_back([k, f](const std::vector<double>& g) { return k.scaled(f > 0 ? gamma_at(g, f) : 1.0); });
      } else if (st.form_class == form_class::kIdentity) {
        add_structure(n, st.form_class, f, count);
        models.push_back(
            [n, f](const std::vector<double>& g) { return Dense::identity(n, f > 0 ? gamma_at(g, f) : 1.0); });
      } else if (st.form_class == form_class::kDiag) {
        add_structure(n, st.form_class, f, count);
        models.push_back([n, f](const std::vector<double>& g) {
          return Dense::diagonal(std::vector<double>(g.begin() + f, g.begin() + f + n));
        });
      } else {
        add_structure(n, st.form_class, f, count);
        models.push_back([n, f](const std::vector<double>& g) {
          return Dense::from_packed(std::vector<double>(g.begin() + f, g.begin() + f + n * (n + 1) / 2), n);
        });
      }
    }
    return models;
  }

  static std::vector<double> input(int32_t length) {
    std::vector<double> s(static_cast<std::size_t>(length) + 1, 0.0);
    for (int32_t i = 1; i <= length; ++i) s[static_cast<std::size_t>(i)] = std::sin(1.3 * i) + 0.1 * i;
    return s;
  }

  FormedStructures view() {
    return FormedStructures{table(),    structure_entries_, args().work,  logdets_,
                            specials(), special_reals_,     special_ints_};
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
