// The random-term inverse blocks, added after a data part and read back
// from the store, against a dense calculation in the test: each term's G
// is built whole as the Kronecker product of its components' variance
// matrices (a known matrix enters as gamma times the inverse of its stored
// G-inverse) and inverted by Gauss-Jordan; the expected equations are
// X'R^-1X (dense, from the same design) plus those inverses on the terms'
// diagonal blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "mme/ginverse_blocks.h"
#include "mme/data_part.h"
#include "mme/ssp_rows.h"
#include "support/block_start.h"
#include "support/mme_fixture.h"

namespace ostrel {
namespace {

using namespace testing_support;

// One component of a term's variance: its form class, its variance matrix
// and how the formation left it.
struct Component {
  enum Kind { kIden, kPacked, kDiag, kKnown } kind = kIden;
  int order = 0;
  double gamma = 1.0;      // identity and known matrix: the variance
  Mat v;                   // packed and diagonal: the variance matrix
  int32_t form_class = 0;  // for packed: 9 (US) or a correlation class
  int32_t storage = 0;     // known matrix: its storage kind
  Mat k_inverse;           // known matrix: the stored G-inverse

  Mat variance() const {
    if (kind == kIden) return identity(order, gamma);
    if (kind == kKnown) return scaled(inverse(k_inverse), gamma);
    return v;
  }
};

Component iden(int n, double g) { return {Component::kIden, n, g, {}, 0, 0, {}}; }
Component us(int n, double seed, int32_t cls = form_class::kUs) {
  return {Component::kPacked, n, 1.0, spd(n, seed), cls, 0, {}};
}
Component diag(std::vector<double> d) {
  Mat m(static_cast<int>(d.size()), static_cast<int>(d.size()));
  for (int i = 1; i <= m.n; ++i) m(i, i) = d[static_cast<std::size_t>(i - 1)];
  return {Component::kDiag, m.n, 1.0, m, form_class::kDiag, 0, {}};
}
// A sparse positive definite G-inverse of order n: a band with a few
// longer links, as a pedigree gives.
Mat sparse_spd(int n) {
  Mat k(n, n);
  for (int i = 1; i <= n; ++i) {
    k(i, i) = 3.0 + 0.5 * i;
    if (i > 1) k(i, i - 1) = k(i - 1, i) = -0.8;
    if (i > 3 && i % 2 == 0) k(i, i - 3) = k(i - 3, i) = 0.6;
  }
  return k;
}
Component known(int n, double g, int32_t storage) {
  Mat k = sparse_spd(n);
  if (storage % 10 == 8) {
    k = Mat(n, n);
    for (int i = 1; i <= n; ++i) k(i, i) = 0.5 + 0.3 * i;
  }
  return {Component::kKnown, n, g, {}, 0, storage, k};
}

struct Term {
  int size = 0;
  std::vector<Component> product;  // empty: no G (fixed term); one kIden with code: scaled identity
  bool scaled_identity = false;
  int32_t submodel = 0;
};

struct Case {
  std::string name;
  std::vector<Term> terms;
  int32_t ndense = 1;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

// Builds the structures of a term's components; returns the term code.
int32_t build_term(const Term& t, FormedOwner& f, std::vector<double>& gamma) {
  if (t.product.empty()) return 0;
  if (t.scaled_identity) {
    gamma.push_back(t.product[0].gamma);
    return static_cast<int32_t>(gamma.size()) - 1;
  }
  int32_t first = 0;
  for (const Component& c : t.product) {
    int32_t s = 0;
    switch (c.kind) {
      case Component::kIden:
        s = f.add_structure(c.order, form_class::kIdentity, 1, 1);
        f.set_multiple(s, c.gamma, c.order * std::log(c.gamma));
        break;
      case Component::kPacked:
        s = f.add_structure(c.order, c.form_class, 1, 3);
        f.set_matrix(s, c.v);
        break;
      case Component::kDiag: {
        std::vector<double> d;
        for (int i = 1; i <= c.order; ++i) d.push_back(c.v(i, i));
        s = f.add_structure(c.order, form_class::kDiag, 1, c.order);
        f.set_diagonal(s, d);
        break;
      }
      case Component::kKnown: {
        const int kind = c.storage % 10;
        std::vector<double> reals;
        std::vector<int32_t> ints;
        if (c.storage > 10)  // a leading vector of n values first
          for (int i = 1; i <= c.order; ++i) reals.push_back(0.1 * i - 0.2);
        if (kind == 7) {
          auto [vals, idx] = sparse_rows(c.k_inverse);
          reals.insert(reals.end(), vals.begin(), vals.end());
          ints = idx;
        } else if (kind == 8) {
          for (int i = 1; i <= c.order; ++i) reals.push_back(c.k_inverse(i, i));
        } else {
          const std::vector<double> p = packed(c.k_inverse);
          reals.insert(reals.end(), p.begin(), p.end());
        }
        const int32_t e = f.add_special(c.order, c.storage, reals, ints);
        s = f.add_structure(c.order, -e, 1, 1);
        f.set_multiple(s, c.gamma, 0.0);
        break;
      }
    }
    if (first == 0) first = s;
  }
  return 10000 * static_cast<int32_t>(t.product.size()) + first;
}

Mat term_g_inverse(const Term& t) {
  Mat g = t.product[0].variance();
  for (std::size_t k = 1; k < t.product.size(); ++k) g = kron(g, t.product[k].variance());
  return inverse(g);
}

std::vector<Case> cases() {
  const Term mean{1, {}};
  std::vector<Case> c;
  c.push_back({"one way", {mean, {4, {iden(4, 0.6)}, true}}});
  c.push_back({"two crossed factors", {mean, {3, {iden(3, 0.6)}, true}, {4, {iden(4, 1.7)}, true}}});
  c.push_back({"us by identity (way d)", {mean, {8, {us(2, 0.2), iden(4, 1.3)}}}});
  c.push_back({"us by identity in the dense block", {mean, {8, {us(2, 0.2), iden(4, 1.3)}}}, 9});
  c.push_back({"single identity structure (way d)", {mean, {5, {iden(5, 0.4)}}}});
  c.push_back({"identity by us (way f)", {mean, {8, {iden(4, 1.3), us(2, 0.7)}}}});
  c.push_back({"us by diag (way c)", {mean, {6, {us(2, 0.5), diag({0.5, 2.0, 1.5})}}}});
  c.push_back({"correlation by identity (way c)", {mean, {6, {us(3, 0.9, form_class::kAr), iden(2, 0.8)}}}});
  c.push_back({"three components (way c)", {mean, {8, {us(2, 0.1), iden(2, 0.7), diag({0.5, 2.0})}}}});
  c.push_back({"three components in the dense block", {mean, {8, {us(2, 0.1), iden(2, 0.7), diag({0.5, 2.0})}}}, 6});
  for (const int32_t storage : {7, 8, 9})
    c.push_back({"known matrix kind " + std::to_string(storage) + " (way e)", {mean, {6, {known(6, 0.7, storage)}}}});
  c.push_back({"us by sparse known matrix (way e)", {mean, {12, {us(2, 0.3), known(6, 1.4, 7)}}}});
  c.push_back({"us by packed known matrix (way e)", {mean, {12, {us(2, 0.3), known(6, 1.4, 9)}}}});
  c.push_back({"sparse known matrix by us (way g)", {mean, {12, {known(6, 0.9, 7), us(2, 0.6)}}}});
  c.push_back({"diagonal known matrix by us (way g)", {mean, {12, {known(6, 0.9, 8), us(2, 0.6)}}}});
  c.push_back({"terms of every way together",
               {mean,
                {3, {iden(3, 0.6)}, true},
                {8, {us(2, 0.2), iden(4, 1.3)}},
                {8, {iden(4, 1.1), us(2, 0.4)}},
                {6, {known(6, 0.7, 7)}},
                {12, {known(6, 0.9, 9), us(2, 0.6)}}}});
  return c;
}

// A design that couples every equation with some others: each value has
// the mean and, per random term, one level with a coefficient.
void fill_design(DesignOwner& d, const std::vector<Term>& terms) {
  for (int v = 1; v <= 9; ++v) {
    std::vector<std::pair<int32_t, double>> entries;
    int32_t first = 1;
    for (const Term& t : terms) {
      entries.push_back({first + 1 + (v * 7) % t.size, 1.0 + 0.1 * v});
      first += t.size;
    }
    d.add(2.0 + std::cos(1.1 * v), entries);
  }
}

class RandomBlocksTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { start_first_run(); }
};

TEST_P(RandomBlocksTest, EquationsMatchDenseCalculation) {
  const Case& k = GetParam();
  int32_t neq = 1;
  for (const Term& t : k.terms) neq += t.size;
  DesignOwner design(neq);
  fill_design(design, k.terms);
  FormedOwner formed;
  formed.set_multiple(formed.add_structure(9, form_class::kIdentity), 1.0, 0.0);  // the residual
  std::vector<double> gamma{0.0};
  std::vector<int32_t> sizes{0}, codes{0};
  for (const Term& t : k.terms) {
    sizes.push_back(t.size);
    codes.push_back(build_term(t, formed, gamma));
  }
  const FormedStructures fs = formed.view();
  StoreOwner store(neq, k.ndense, 4000);
  WorkOwner work(64);

  DataPartArgs d;
  d.store = &store.s;
  d.design = &design.rows;
  d.value_count = 9;
  d.formed = &fs;
  d.structure = 1;
  d.gamma = gamma;
  d.sigma2 = 0.8;
  d.work = &work.data;
  q7vxxs(d);
  ASSERT_EQ(d.error, 0);

  RandomBlocksArgs a;
  a.store = &store.s;
  a.term_sizes = sizes;
  a.term_codes = codes;
  a.gamma = gamma;
  a.formed = &fs;
  a.work = &work.blocks;
  a.xfa = &work.xfa;
  q7vxxg(a);
  ASSERT_EQ(a.error, 0);
  EXPECT_EQ(a.lagrangian, 0);

  const Mat x = design.x();
  Mat want = scaled(multiply(transpose(x), x), 1.0 / 0.8);
  int32_t first = 1;
  for (const Term& t : k.terms) {
    if (!t.product.empty()) {
      const Mat gi = term_g_inverse(t);
      for (int i = 1; i <= t.size; ++i)
        for (int j = 1; j <= t.size; ++j) want(first + i, first + j) += gi(i, j);
    }
    first += t.size;
  }
  expect_matrix_near(store.dense(), want, k.name.c_str());
}

INSTANTIATE_TEST_SUITE_P(Terms, RandomBlocksTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           std::string s = i.param.name;
                           for (char& ch : s)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return s;
                         });

class RandomBlocksRuleTest : public ::testing::Test {
 protected:
  void SetUp() override { start_first_run(); }

  // Runs q7vxxg alone on a fresh store over the given terms.
  struct Run {
    FormedOwner formed;
    std::vector<double> gamma{0.0};
    std::vector<int32_t> sizes{0}, codes{0}, submodels{0};
    std::optional<FormedStructures> fs;
    WorkOwner work{64};
    RandomBlocksArgs a;

    void add(const Term& t) {
      sizes.push_back(t.size);
      codes.push_back(build_term(t, formed, gamma));
      submodels.push_back(t.submodel);
    }
    void run(StoreOwner& store, int32_t submodel) {
      fs.emplace(formed.view());
      a.store = &store.s;
      a.term_sizes = sizes;
      a.term_codes = codes;
      a.term_submodels = submodels;
      a.submodel = submodel;
      a.gamma = gamma;
      a.formed = &*fs;
      a.work = &work.blocks;
      a.xfa = &work.xfa;
      q7vxxg(a);
    }
  };
};

// A zero variance and a term of another submodel add nothing: their rows
// stay unstarted; the submodel's own term and a term of every submodel do.
TEST_F(RandomBlocksRuleTest, ZeroVarianceAndOtherSubmodelAddNothing) {
  Run r;
  r.add({1, {}});
  r.add({3, {iden(3, 0.0)}, true});
  r.add({3, {iden(3, 2.0)}, true, 2});
  r.add({3, {iden(3, 4.0)}, true, 1});
  r.add({3, {iden(3, 0.5)}, true, 0});
  StoreOwner store(14, 1, 200);
  r.run(store, 1);
  ASSERT_EQ(r.a.error, 0);
  const Mat c = store.dense();
  for (int32_t e = 2; e <= 8; ++e) EXPECT_FALSE(store.started(e)) << e;
  for (int32_t e = 9; e <= 11; ++e) EXPECT_EQ(c(e, e), 0.25) << e;
  for (int32_t e = 12; e <= 14; ++e) EXPECT_EQ(c(e, e), 2.0) << e;
}

// A known matrix with a leading vector h (storage kind 10 + k) adds
// h(b) / gamma to the right-hand side of level b, besides its block.
TEST_F(RandomBlocksRuleTest, LeadingVectorOfKnownMatrixAddsToRightHandSides) {
  Run r;
  r.add({1, {}});
  const Term t{5, {known(5, 0.5, 19)}};
  r.add(t);
  StoreOwner store(7, 1, 200);
  r.run(store, 0);
  ASSERT_EQ(r.a.error, 0);
  Mat want(7, 7);
  const Mat gi = term_g_inverse(t);
  for (int i = 1; i <= 5; ++i) {
    for (int j = 1; j <= 5; ++j) want(2 + i, 2 + j) = gi(i, j);
    want(2 + i, 1) = want(1, 2 + i) = (0.1 * i - 0.2) / 0.5;  // h(b) as stored by build_term
  }
  expect_matrix_near(store.dense(), want, "leading vector");
}

// The store must keep NEQ nodes free above LX after each block: a term
// that needs more stops the call with the workspace failure 6.
TEST_F(RandomBlocksRuleTest, FullStoreGivesWorkspaceFailure) {
  Run r;
  r.add({1, {}});
  r.add({8, {us(2, 0.2), iden(4, 1.3)}});
  StoreOwner store(10, 1, 30);
  r.run(store, 0);
  EXPECT_EQ(r.a.error, 6);
  EXPECT_LE(store.s.lx, forming_node_limit(store.s));
}

// An XFA term through q7vxxg: with the XFA structure last (mode 2), or
// first with its zero-variance count in record word 7 (mode 1), the
// zero-variance trait is folded into the factor before the generalised
// inverse H of G = [LL' + Psi, L; L', I] is added, and the Lagrangian flag
// is set.  Expected: T'CT + (I x H or H x I) on the remaining equations,
// H formed here from its closed form [Psi^-, -Psi^- L; -L'Psi^-, I + L'Psi^- L].
TEST_F(RandomBlocksRuleTest, XfaTermIsFoldedThenTakesItsInverse) {
  const double psi[3] = {0.5, 0.0, 0.7};
  const double lambda[3] = {0.4, 0.9, -0.3};
  Mat h(4, 4);
  for (int i = 1; i <= 3; ++i) {
    const double pi = psi[i - 1] == 0.0 ? 0.0 : 1.0 / psi[i - 1];
    h(i, i) = pi;
    h(i, 4) = h(4, i) = -pi * lambda[i - 1];
    h(4, 4) += pi * lambda[i - 1] * lambda[i - 1];
  }
  h(4, 4) += 1.0;
  for (const bool xfa_first : {false, true}) {
    Run r;
    r.add({1, {}});
    const int32_t id = r.formed.add_structure(2, form_class::kIdentity);
    r.formed.set_multiple(id, 1.0, 0.0);
    const int32_t x = r.formed.add_structure(4, form_class::kXfa, 1, 6);
    r.formed.record(x).sub_kind() = 1;
    r.formed.record(x).xfa_zero_variances() = 1;
    r.formed.entries[static_cast<std::size_t>(x)] = ResultEntry{{9, ScaleRef::none(), r.formed.put(packed(h)), 0},
                                                                {9, ScaleRef::none(), r.formed.put(packed(h)), 0}};
    if (xfa_first) {  // the XFA structure first: swap the two records
      std::swap_ranges(r.formed.words.begin(), r.formed.words.begin() + 16, r.formed.words.begin() + 16);
      std::swap(r.formed.entries[1], r.formed.entries[2]);
    }
    r.gamma = {0.0, psi[0], psi[1], psi[2], lambda[0], lambda[1], lambda[2]};
    r.sizes.push_back(8);
    r.codes.push_back(20001);
    r.submodels.push_back(0);
    // Data on the trait equations only: the factors have none.
    DesignOwner design(10);
    auto trait = [&](int i, int l) { return xfa_first ? 2 + (i - 1) * 2 + l : 2 + (l - 1) * 4 + i; };
    auto factor = [&](int l) { return xfa_first ? 2 + 3 * 2 + l : 2 + (l - 1) * 4 + 4; };
    for (int v = 1; v <= 8; ++v) {
      const int l = 1 + v % 2, i = 1 + v % 3, i2 = 1 + (v + 1) % 3;
      std::vector<std::pair<int32_t, double>> e{{2, 1.0}, {trait(i, l), 1.0}, {trait(i2, l), 0.3 * v}};
      std::sort(e.begin(), e.end());
      design.add(std::cos(0.4 * v), e);
    }
    StoreOwner store(10, 1, 2000);
    std::vector<double> one{0.0, 1.0};
    FormedOwner residual;
    residual.set_multiple(residual.add_structure(8, form_class::kIdentity), 1.0, 0.0);
    const FormedStructures rfs = residual.view();
    DataPartArgs d;
    d.store = &store.s;
    d.design = &design.rows;
    d.value_count = 8;
    d.formed = &rfs;
    d.structure = 1;
    d.gamma = one;
    d.work = &r.work.data;
    q7vxxs(d);
    ASSERT_EQ(d.error, 0);
    const Mat before = store.dense();
    r.run(store, 0);
    ASSERT_EQ(r.a.error, 0);
    EXPECT_EQ(r.a.lagrangian, 1);

    Mat g(10, 10);
    const Mat block = xfa_first ? kron(h, identity(2)) : kron(identity(2), h);
    for (int a = 1; a <= 8; ++a)
      for (int b = 1; b <= 8; ++b) g(2 + a, 2 + b) = block(a, b);
    std::vector<Fold> folds{{trait(2, 1), factor(1), lambda[1]}, {trait(2, 2), factor(2), lambda[1]}};
    std::vector<int> kept;
    const Mat t = substitution_matrix(10, folds, kept);
    const Mat want = add(multiply(multiply(transpose(t), before), t), restricted(g, kept));
    expect_matrix_near(restricted(store.dense(), kept), want, xfa_first ? "XFA first" : "XFA last");
  }
}

}  // namespace
}  // namespace ostrel
