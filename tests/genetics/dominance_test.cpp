// q7vzodped: every matrix of every dominance mode against a dense
// reference computed here from the tabular additive matrix (fixture
// tabular_a) and inverted by Gauss-Jordan elimination; the additive
// inverse, the inbreeding and log |A| against the same dense A.
#include "genetics/dominance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "genetics/pedigree_fixture.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

using testing_support::Dense;
using testing_support::Pedigree;

struct DominanceRun {
  std::vector<int32_t> nodes, family, iwork, packed_rows;
  std::vector<double> values, x, matrices, work, packed_values, f;
  InverseRowStore store;
  DominanceArgs args;
  int32_t status = -1;

  const DominanceMatrix* find(const std::string& name) const {
    for (const DominanceMatrix& m : args.registered)
      if (m.name == name) return &m;
    return nullptr;
  }
  // Element (i, j) of a registered matrix (packed or diagonal).
  double at(const DominanceMatrix& m, int32_t i, int32_t j) const {
    if (m.kind == 8) return i == j ? matrices[static_cast<size_t>(m.area + i)] : 0.0;
    return matrices[static_cast<size_t>(m.area + packed_index(std::max(i, j), std::min(i, j)))];
  }
  // Element (i, j) of the packed additive inverse.
  double ainv(int32_t i, int32_t j) const {
    if (i < j) std::swap(i, j);
    const int32_t n = args.n;
    const int64_t end = i < n ? packed_rows[i + 1] : static_cast<int64_t>(packed_values.size()) - 1;
    for (int64_t t = packed_rows[i] + 1; t <= end; ++t)
      if (packed_rows[n + t] == j) return packed_values[t];
    return 0.0;
  }
};

DominanceRun run_dominance(const Pedigree& p, int32_t mode, int64_t matrix_words = -1) {
  DominanceRun r;
  const int32_t n = p.n;
  const int64_t capacity = 4 * int64_t{n} + 1;
  r.nodes.assign(2 * capacity + 1, 0);
  r.values.assign(capacity + 1, 0.0);
  r.store.nodes = r.nodes;
  r.store.values = r.values;
  r.store.capacity = capacity;
  r.family.assign(n + 1, 0);
  const int32_t f = dominance_families(p.parents, n, r.family);
  r.matrices.assign((matrix_words >= 0 ? matrix_words : dominance_matrix_words(mode, n, f)) + 1, 0.0);
  r.work.assign(dominance_work_words(mode, n, n, f), 0.0);
  r.iwork.assign(dominance_int_words(n), 0);
  r.x.assign(n + 1, 0.0);
  DominanceArgs& a = r.args;
  a.n = n;
  a.mode = mode;
  a.parents = p.parents;
  a.x = r.x;
  a.store = &r.store;
  a.matrices = r.matrices;
  a.family = r.family;
  a.work = r.work;
  a.iwork = r.iwork;
  r.status = q7vzodped(a);
  if (r.status != 0) return r;
  r.packed_values.assign(r.store.counter + 1, 0.0);
  r.packed_rows.assign(n + r.store.counter + 1, 0);
  r.f.assign(n + 1, 0.0);
  PackArgs pack;
  pack.n = n;
  pack.mode = 3;
  pack.packed_values = r.packed_values;
  pack.packed_index = r.packed_rows;
  EXPECT_EQ(q7vaip(r.store, pack), 0);
  return r;
}

// Dense references from A: the dominance matrix with d(i, i) = 1 - F_i and,
// for two entries whose parents are all known,
// d(i, k) = (1 - F_i)(1 - F_k)(a(s_i, s_k) a(d_i, d_k) + a(s_i, d_k) a(d_i, s_k)) / 4.
Dense dense_dominance(const Pedigree& p, const Dense& a) {
  Dense d(p.n);
  const auto known = [&](int32_t i) { return p.sire(i) > 0 && p.dam(i) > 0; };
  for (int32_t i = 1; i <= p.n; ++i) {
    d(i, i) = 2.0 - a(i, i);
    for (int32_t k = 1; k < i; ++k) {
      if (!known(i) || !known(k)) continue;
      const double v =
          0.25 * (2.0 - a(i, i)) * (2.0 - a(k, k)) *
          (a(p.sire(i), p.sire(k)) * a(p.dam(i), p.dam(k)) + a(p.sire(i), p.dam(k)) * a(p.dam(i), p.sire(k)));
      d(i, k) = d(k, i) = v;
    }
  }
  return d;
}

double scale(double v) { return std::max(1.0, std::fabs(v)); }

// Pedigrees with full-sib families, matings of relatives and of an entry
// with its own parent, entries with one parent, and selfing.
TEST(Dominance, ModeOneMatricesEqualTheDenseConstruction) {
  for (const auto& [n, seed, selfing] :
       {std::tuple{12, 3u, false}, std::tuple{40, 11u, true}, std::tuple{90, 7u, false}}) {
    SCOPED_TRACE("n=" + std::to_string(n) + " seed=" + std::to_string(seed));
    const Pedigree p = testing_support::generate_pedigree(n, seed, selfing);
    const DominanceRun r = run_dominance(p, 1);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.args.registered.size(), 1u);
    const DominanceMatrix& m = *r.find("Dominance");
    EXPECT_EQ(m.kind, 9);
    EXPECT_EQ(m.order, n);
    const Dense a = testing_support::tabular_a(p);
    const Dense d = dense_dominance(p, a);
    const Dense d_inverse = testing_support::gauss_jordan_inverse(d);
    const Dense a_inverse = testing_support::gauss_jordan_inverse(a);
    for (int32_t i = 1; i <= n; ++i) {
      EXPECT_NEAR(r.x[static_cast<size_t>(i)], a(i, i) - 1.0, 1e-12) << i;
      for (int32_t j = 1; j <= i; ++j) {
        EXPECT_NEAR(r.at(m, i, j), d_inverse(i, j), 1e-9 * scale(d_inverse(i, j))) << i << "," << j;
        EXPECT_NEAR(r.ainv(i, j), a_inverse(i, j), 1e-9 * scale(a_inverse(i, j))) << i << "," << j;
      }
    }
    Dense a_factor = a;
    Dense d_factor = d;
    EXPECT_NEAR(r.args.logdet, testing_support::cholesky_logdet(a_factor), 1e-9);
    // The word before the inverse holds log |D|.
    EXPECT_NEAR(r.matrices[static_cast<size_t>(m.area)], testing_support::cholesky_logdet(d_factor), 1e-9);
  }
}

// Modes 2 to 6 on one pedigree: the between-family matrix over the
// families (parents of the first member), the within-family, inbreeding
// depression and covariance diagonals, each from the dense A.
TEST(Dominance, FamilyAndDepressionMatricesOfEveryMode) {
  const Pedigree p = testing_support::generate_pedigree(60, 5u, false);
  const Dense a = testing_support::tabular_a(p);
  const auto fam = [&](std::vector<int32_t>& first) {
    std::vector<int32_t> family(p.n + 1, 0);
    for (int32_t i = 1; i <= p.n; ++i) {
      if (p.sire(i) <= 0 || p.dam(i) <= 0) continue;
      for (size_t g = 0; g < first.size() && family[i] == 0; ++g) {
        const int32_t k = first[g];
        if ((p.sire(k) == p.sire(i) && p.dam(k) == p.dam(i)) || (p.sire(k) == p.dam(i) && p.dam(k) == p.sire(i)))
          family[i] = static_cast<int32_t>(g) + 1;
      }
      if (family[i] == 0) {
        first.push_back(i);
        family[i] = static_cast<int32_t>(first.size());
      }
    }
    return family;
  };
  std::vector<int32_t> first;
  const std::vector<int32_t> family = fam(first);
  const int32_t nf = static_cast<int32_t>(first.size());
  Dense bf(nf);
  for (int32_t f = 1; f <= nf; ++f)
    for (int32_t g = 1; g <= nf; ++g) {
      const int32_t sf = p.sire(first[f - 1]), df = p.dam(first[f - 1]);
      const int32_t sg = p.sire(first[g - 1]), dg = p.dam(first[g - 1]);
      bf(f, g) = 0.25 * (1 - a(sf, df) / 2) * (1 - a(sg, dg) / 2) * (a(sf, sg) * a(df, dg) + a(sf, dg) * a(df, sg));
    }
  const Dense bf_inverse = testing_support::gauss_jordan_inverse(bf);
  const std::vector<std::vector<std::string>> names = {
      {"BetFamInv", "DomWIfam"},
      {"BetFamInv", "DomWIfam", "Genetic_Di"},
      {"BetFamInv", "DomWIfam", "Genetic_Di", "Genetic_E"},
      {"BetFamInv", "DomWIfam", "Genetic_Di", "Genetic_E", "Cov_AD"},
      {"BetFamInv", "DomWIfam", "Genetic_Di", "Genetic_E", "Cov_AD", "H_Dominance"}};
  for (int32_t mode = 2; mode <= 6; ++mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const DominanceRun r = run_dominance(p, mode);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.args.registered.size(), names[mode - 2].size());
    for (size_t k = 0; k < names[mode - 2].size(); ++k) EXPECT_EQ(r.args.registered[k].name, names[mode - 2][k]);
    EXPECT_EQ(r.args.families, nf);
    const DominanceMatrix& b = *r.find("BetFamInv");
    EXPECT_EQ(b.order, nf);
    for (int32_t f = 1; f <= nf; ++f)
      for (int32_t g = 1; g <= f; ++g) EXPECT_NEAR(r.at(b, f, g), bf_inverse(f, g), 1e-9 * scale(bf_inverse(f, g)));
    for (int32_t i = 1; i <= p.n; ++i) {
      EXPECT_EQ(r.family[i], family[i]) << i;
      const double fi = a(i, i) - 1.0;
      const double w = (1.0 - fi) - (family[i] > 0 ? bf(family[i], family[i]) : 0.0);
      EXPECT_NEAR(r.at(*r.find("DomWIfam"), i, i), 1.0 / w, 1e-9 * scale(1.0 / w)) << i;
      const bool inbred = fi > 1e-10;
      // The diagonal matrices 2F and F are inverted with zero rows where F = 0.
      const std::vector<std::pair<const char*, double>> diagonals = {
          {"Genetic_Di", inbred ? 1.0 / (fi * (1 - fi)) : 0.0},
          {"Genetic_E", inbred ? 1.0 / (fi * fi) : 0.0},
          {"Cov_AD", inbred ? 1.0 / (2 * fi) : 0.0},
          {"H_Dominance", inbred ? 1.0 / fi : 0.0}};
      for (int32_t k = 0; k + 3 <= mode; ++k) {
        const double want = diagonals[static_cast<size_t>(k)].second;
        EXPECT_NEAR(r.at(*r.find(diagonals[static_cast<size_t>(k)].first), i, i), want, 1e-9 * scale(want))
            << diagonals[static_cast<size_t>(k)].first << " " << i;
      }
    }
  }
}

// Failures leave no matrix registered: a parent after its offspring, and
// areas one word too small.
TEST(Dominance, FailuresRegisterNothing) {
  Pedigree late;
  late.add(0, 0);
  late.add(3, 1);  // parent 3 comes after entry 2
  late.add(0, 0);
  const DominanceRun order = run_dominance(late, 1);
  EXPECT_EQ(order.status, kAinvOrderError);
  EXPECT_TRUE(order.args.registered.empty());

  const Pedigree p = testing_support::generate_pedigree(20, 2u, false);
  const DominanceRun small = run_dominance(p, 1, dominance_matrix_words(1, 20, 0) - 1);
  EXPECT_EQ(small.status, kAinvWorkspace);
  EXPECT_TRUE(small.args.registered.empty());
}

}  // namespace
}  // namespace ostrel
