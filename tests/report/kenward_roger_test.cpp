// Kenward-Roger lambda, denominator df and adjusted variance matrix of
// the fixed terms, from the dense derivative matrices, against R's
// pbkrtest (KRmodcomp, vcovAdj) on the balanced and the unbalanced oats
// split plot and on the penicillin assay (support/kr_designs.h gives the
// commands).  The balanced designs have the classical stratum df: 10
// for varieties (whole-plot error), 45 for nitrogen and the interaction,
// 115 for the samples.
#include <gtest/gtest.h>

#include <cmath>

#include "report/kenward_roger.h"
#include "report/kenward_roger_terms.h"
#include "report/wald_tests.h"
#include "shared/linalg/q7vsmi.h"
#include "support/kr_fixture.h"

namespace ostrel {
namespace {

using testing_support::KrReference;

void expect_rel(double want, double got, double rel, const char* what) {
  EXPECT_NEAR(got, want, rel * std::max(1e-300, std::abs(want))) << what;
}

// W = the inverse of the expected information (as pbkrtest weights).
std::vector<double> weights(const DdfDerivatives& d) {
  const int32_t r = d.parameters;
  std::vector<double> a(static_cast<std::size_t>(packed_length(r) + 2 * r + r * r), 0.0);
  for (int64_t k = 1; k <= packed_length(r); ++k) a[k - 1] = d.information[k];
  std::vector<int32_t> order(r), list(r);
  double logdet = 0.0;
  int32_t mode = kVsmiInputOrder, n = r, nneg = 0;
  q7vsmi(a.data(), 0, packed_length(r), logdet, order.data(), list.data(), mode, n, nneg);
  std::vector<double> w(static_cast<std::size_t>(packed_length(r)) + 1, 0.0);
  for (int64_t k = 1; k <= packed_length(r); ++k) w[k] = a[k - 1];
  return w;
}

// Augmented matrix of order 1 + p: scale 1 (the Wald F of aotss then
// reads b' V^-1 b / l), solutions, variance block.
std::vector<double> augmented(std::span<const double> v, std::span<const double> b, int32_t p) {
  std::vector<double> m(static_cast<std::size_t>(packed_length(p + 1)) + 1, 0.0);
  m[1] = 1.0;
  for (int32_t i = 1; i <= p; ++i) {
    m[packed_index(i + 1, 1)] = b[i];
    for (int32_t j = 1; j <= i; ++j) m[packed_index(i + 1, j + 1)] = v[packed_index(i, j)];
  }
  return m;
}

// Generalised least-squares solutions b = Phi X'V^-1 y: with the data
// part's response row, X'V^-1 y is the first column of the same
// absorbed products; here from the GLS identity b = A^- X'H^-1 y, formed
// by absorbing the random rows of the full equations densely.
std::vector<double> solutions(const KrReference& ref, const std::vector<double>& data, int32_t p,
                              std::span<const double> phi) {
  const testing_support::KrDesign d = ref.design();
  const auto m = static_cast<int32_t>(d.rows.front().size());
  const double s2 = ref.components.back();
  // Full equations C (order m), random diagonals + 1/gamma; absorb rows
  // m..p+2 into the fixed rows and the response.
  std::vector<std::vector<double>> c(m + 1, std::vector<double>(m + 1, 0.0));
  for (int32_t i = 1; i <= m; ++i)
    for (int32_t j = 1; j <= i; ++j) c[i][j] = c[j][i] = data[packed_index(i, j)];
  int32_t first = p + 2;
  for (std::size_t t = 0; t < d.random_sizes.size(); ++t) {
    for (int32_t k = 0; k < d.random_sizes[t]; ++k) c[first + k][first + k] += s2 / ref.components[t];
    first += d.random_sizes[t];
  }
  for (int32_t e = m; e >= p + 2; --e)
    for (int32_t i = 1; i < e; ++i)
      for (int32_t j = 1; j < e; ++j) c[i][j] -= c[i][e] * c[e][j] / c[e][e];
  std::vector<double> b(p + 1, 0.0);
  for (int32_t i = 1; i <= p; ++i)
    for (int32_t j = 1; j <= p; ++j) b[i] += phi[i >= j ? packed_index(i, j) : packed_index(j, i)] / s2 * c[j + 1][1];
  return b;
}

TEST(KenwardRoger, DenominatorDfLambdaAndAdjustedMatrixMatchPbkrtest) {
  for (const KrReference& ref : testing_support::kr_references()) {
    SCOPED_TRACE(ref.name);
    std::vector<double> data;
    const DdfDerivatives d = testing_support::kr_derivatives(ref, data);
    ASSERT_EQ(d.status, 0);
    const int32_t p = d.fixed, r = d.parameters;
    const std::vector<double> w = weights(d);
    KrInputs in;
    in.phi = d.phi;
    in.order = p;
    in.w = w;
    in.nu = static_cast<double>(ref.values - p);
    in.default_dendf = in.nu - r;
    std::vector<std::vector<double>> blocks(r + 1);
    in.derivatives.assign(r + 1, {});
    std::vector<std::span<const double>> pblocks(r + 1);
    for (int32_t i = 1; i <= r; ++i) {
      blocks[i] = kr_derivative_block(d.phi, d.p[i], p);
      in.derivatives[i] = blocks[i];
      pblocks[i] = d.p[i];
    }
    const std::vector<double> qsum = ddf_weighted_q_sum(d, w);
    const std::vector<double> adjusted = kr_adjusted(d.phi, pblocks, qsum, w, p);
    for (int32_t i = 1; i <= p; ++i) expect_rel(ref.phi_a[i - 1], adjusted[packed_index(i, i)], 1e-6, "PhiA");
    const std::vector<double> b = solutions(ref, data, p, d.phi);
    const std::vector<double> aug = augmented(adjusted, b, p);
    for (const testing_support::KrTermReference& t : ref.terms) {
      const KrTermResult k = kr_term(in, t.first, t.size, t.size);
      EXPECT_FALSE(k.breakdown);
      expect_rel(t.a1, k.a1, 1e-5, "A1");
      expect_rel(t.a2, k.a2, 1e-5, "A2");
      expect_rel(t.ddf, k.dendf, 1e-5, "DenDF");
      expect_rel(t.scaling, k.lambda, 1e-6, "lambda");
      // The Wald F on the adjusted matrix (1 + first: the response row).
      expect_rel(t.f_adjusted, aotss(aug, t.first + 2, t.size, t.size), 1e-5, "adjusted F");
    }
  }
}

// The closing formulas: the balanced figures by hand (A1 = 0.8, A2 = 0.4,
// l = 2: g = 0, den = 8, B = 2.2, e = 0.8, rho = 0.6, m = 10, lambda =
// 0.8 x 10 / 8 = 1), the cut to nu, and the breakdowns.
TEST(KenwardRoger, ClosingFormulasAndTheirBreakdowns) {
  struct Case {
    double a1, a2;
    int32_t l;
    double nu, dendf, lambda;
    bool breakdown;
    double uncut;
  };
  const Case cases[] = {
      {0.8, 0.4, 2, 60.0, 10.0, 1.0, false, 0.0},
      {0.8, 0.4, 2, 8.0, 8.0, 0.8 * 8.0 / 6.0, false, 10.0},  // m = 10 above nu = 8: cut
      {0.8, 0.0, 2, 60.0, 57.0, 1.0, true, 0.0},              // A2 = 0: the default
      {0.8, 1e-11, 2, 60.0, 57.0, 1.0, true, 0.0},            // A2 within 1e-10 of 0
  };
  for (const Case& c : cases) {
    const KrTermResult k = kr_formulas(c.a1, c.a2, c.l, c.nu, 57.0);
    EXPECT_NEAR(k.dendf, c.dendf, 1e-9);
    EXPECT_NEAR(k.lambda, c.lambda, 1e-9);
    EXPECT_EQ(k.breakdown, c.breakdown);
    EXPECT_NEAR(k.uncut_m, c.uncut, 1e-9);
  }
}

// The reals of the details table keep a blank before them whatever their
// size: the F10.4 text below 10^4, fewer decimals above, asterisks when
// the whole part needs more than nine columns.  Texts by hand.
TEST(KenwardRoger, TableRealsNeverRunIntoTheColumnBefore) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {
      {5.0, "    5.0000"},         {9999.99994, " 9999.9999"},   {-999.5, " -999.5000"},
      {13384.39528, " 13384.395"}, {-13384.39528, " -13384.40"}, {1234567.891, " 1234567.9"},
      {12345678.4, " 12345678."},  {123456789.4, " *********"},  {1.0e10, " *********"},
  };
  for (const Case& c : cases) EXPECT_EQ(table_real(c.v), c.text) << c.v;
}

// A single-equation term whose variance is below 1e-20 is still formed
// (Theta = 1 / phi) and flagged; a zero variance falls to the default.
TEST(KenwardRoger, TinySingleEquationVarianceIsFlagged) {
  const double phi_values[] = {1e-22, 0.0};
  for (const double v : phi_values) {
    std::vector<double> phi{0.0, v};
    std::vector<double> d1{0.0, v * 0.5}, w{0.0, 2.0};
    KrInputs in;
    in.phi = phi;
    in.order = 1;
    in.w = w;
    in.nu = 20.0;
    in.default_dendf = 19.0;
    in.derivatives = {{}, d1};
    const KrTermResult k = kr_term(in, 0, 1, 1);
    if (v > 0.0) {
      // By hand: M = D / phi = 0.5, A1 = A2 = 2 x 0.25 = 0.5; g = (2 x 0.5 -
      // 5 x 0.5) / (3 x 0.5) = -1, den = 3 + 4 = 7, c3 = 4/7, B = 3.5 / 2 =
      // 1.75, so 1 - c3 B = 0: m = 4, t = 1; e = 1 - 0.5 = 0.5 and
      // lambda = e m / (m - 2) = 1.
      EXPECT_TRUE(k.scale_problem);
      EXPECT_FALSE(k.breakdown);
      EXPECT_NEAR(k.dendf, 4.0, 1e-12);
      EXPECT_NEAR(k.lambda, 1.0, 1e-12);
    } else {
      EXPECT_TRUE(k.breakdown);
      EXPECT_NEAR(k.dendf, 19.0, 1e-12);
      EXPECT_NEAR(k.lambda, 1.0, 1e-12);
    }
  }
}

// The tests of the terms in their test models, on the unbalanced oats
// plots with the terms in storage order (the interaction first).  Each
// figure is pbkrtest's for the term in its test model X_k at the full
// fit's variance parameters and W (commands in
// tests/e2e/kenward_roger_e2e_test.cpp):
//   incremental: V.nf | all 40.619891908, nf | mu V nf 40.4713854146,
//     V | mu V 9.88419928392, mu | mu 4.98690196146;
//   conditional: V | mu V nf 9.90974407702, nf | mu nf 40.5405416086.
TEST(KenwardRoger, TermsInTheirIncrementalAndConditionalTestModels) {
  const KrReference ref = testing_support::kr_references()[1];
  std::vector<double> data;
  const DdfDerivatives d = testing_support::kr_derivatives(ref, data);
  ASSERT_EQ(d.status, 0);
  // Storage order: V.nf (columns 7-12), nf (4-6), V (2-3), mu (1).
  const int32_t perm[] = {0, 7, 8, 9, 10, 11, 12, 4, 5, 6, 2, 3, 1};
  const auto permuted = [&](const std::vector<double>& m) {
    std::vector<double> out(m.size(), 0.0);
    for (int32_t i = 1; i <= 12; ++i)
      for (int32_t j = 1; j <= i; ++j) {
        const int32_t a = perm[i], b = perm[j];
        out[packed_index(i, j)] = m[a >= b ? packed_index(a, b) : packed_index(b, a)];
      }
    return out;
  };
  const std::vector<double> variance = permuted(d.phi);
  std::vector<std::vector<double>> p(4);
  KrTestArgs a;
  a.variance = variance;
  a.order = 12;
  a.p.assign(4, {});
  for (int32_t i = 1; i <= 3; ++i) {
    p[i] = permuted(d.p[i]);
    a.p[i] = p[i];
  }
  a.information = d.information;
  a.tested = 4;
  const std::vector<int32_t> sizes{0, 6, 3, 2, 1};
  a.sizes = sizes;
  a.numdf = sizes;
  a.names = {"", "V.nf", "nf", "V", "mu"};
  a.nu = 55.0;
  const std::vector<double> f(5, 1.0);
  // Columns k of the pattern (rows j = 1..4), 0 where term j is left out.
  const std::vector<int32_t> conditional{0, 3, 1, 1, 1, 0, 3, 1, 1, 0, 1, 3, 1, 0, 0, 0, 3};
  const std::vector<int32_t> own{0, 3, 1, 1, 1, 0, 3, 0, 1, 0, 1, 3, 1, 0, 0, 0, 3};
  struct Case {
    const char* label;
    std::span<const int32_t> pattern;
    double dendf[5];
  };
  const Case cases[] = {
      {"incremental", {}, {0, 40.619891908, 40.4713854146, 9.88419928392, 4.98690196146}},
      {"conditional", conditional, {0, 40.619891908, 40.4713854146, 9.90974407702, 4.98690196146}},
      {"own test nf | mu", own, {0, 40.619891908, 40.5405416086, 9.90974407702, 4.98690196146}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    a.pattern = c.pattern;
    a.pattern_order = 4;
    const KrTestResult r = kenward_roger_tests(a, f);
    ASSERT_TRUE(r.formed);
    for (int32_t k = 1; k <= 4; ++k) expect_rel(c.dendf[k], r.dendf[k], 1e-5, a.names[k].c_str());
  }
}

}  // namespace
}  // namespace ostrel
