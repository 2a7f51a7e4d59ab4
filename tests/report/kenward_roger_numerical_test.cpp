// Kenward-Roger lambda and DenDF by numerical derivatives, on the
// unbalanced oats split plot (support/kr_designs.h), with the terms in
// storage order (the interaction first).  The variance blocks of the
// "evaluations" are (X'V^-1X)^-1 formed densely at the reference
// components and at each component moved by the relative step; the
// weights are pbkrtest's (the inverse of the expected information), so
// the figures are pbkrtest's own (commands in
// tests/e2e/kenward_roger_e2e_test.cpp), which the forward differences
// must reach to 1e-3:
//   incremental: V.nf | all 40.619891908, nf | mu V nf 40.4713854146,
//     V | mu V 9.88419928392, mu | mu 4.98690196146;
//   conditional: V | mu V nf 9.90974407702.
#include <gtest/gtest.h>

#include <cmath>

#include "report/kenward_roger_numerical.h"
#include "report/kenward_roger_terms.h"
#include "shared/linalg/q7vsmi.h"
#include "support/kr_fixture.h"

namespace ostrel {
namespace {

using testing_support::KrReference;

// Storage order: V.nf (columns 7-12), nf (4-6), V (2-3), mu (1).
std::vector<double> permuted(const std::vector<double>& m) {
  const int32_t perm[] = {0, 7, 8, 9, 10, 11, 12, 4, 5, 6, 2, 3, 1};
  std::vector<double> out(static_cast<std::size_t>(packed_length(12)) + 1, 0.0);
  for (int32_t i = 1; i <= 12; ++i)
    for (int32_t j = 1; j <= i; ++j) {
      const int32_t a = perm[i], b = perm[j];
      out[packed_index(i, j)] = m[a >= b ? packed_index(a, b) : packed_index(b, a)];
    }
  return out;
}

// (X'V^-1X)^-1 in storage order at the given components.
std::vector<double> phi_at(KrReference ref, const std::vector<double>& components) {
  ref.components = components;
  std::vector<double> data;
  return permuted(testing_support::kr_derivatives(ref, data).phi);
}

// W: the inverse of the expected information (as pbkrtest weights).
std::vector<double> inverse(std::span<const double> information, int32_t r) {
  const int64_t packed = packed_length(r);
  std::vector<double> a(static_cast<std::size_t>(packed + 2 * r + r * r), 0.0);
  for (int64_t k = 1; k <= packed; ++k) a[k - 1] = information[k];
  std::vector<int32_t> order(r), list(r);
  double logdet = 0.0;
  int32_t mode = kVsmiInputOrder, n = r, nneg = 0;
  q7vsmi(a.data(), 0, packed, logdet, order.data(), list.data(), mode, n, nneg);
  std::vector<double> w(static_cast<std::size_t>(packed) + 1, 0.0);
  for (int64_t k = 1; k <= packed; ++k) w[k] = a[k - 1];
  return w;
}

struct Oats {
  KrReference ref = testing_support::kr_references()[1];
  std::vector<double> weights;  // variance-component scale
  std::vector<int32_t> sizes{0, 6, 3, 2, 1};
  std::vector<double> f = std::vector<double>(5, 1.0);
  Oats() {
    std::vector<double> data;
    const DdfDerivatives d = testing_support::kr_derivatives(ref, data);
    weights = inverse(d.information, d.parameters);
  }
  KrTestArgs terms(std::span<const double> variance) const {
    KrTestArgs a;
    a.variance = variance;
    a.order = 12;
    a.tested = 4;
    a.sizes = sizes;
    a.numdf = sizes;
    a.names = {"", "V.nf", "nf", "V", "mu"};
    a.nu = 55.0;
    a.pattern_order = 4;
    return a;
  }
};

// The components as variances (block, block.variety, residual), each
// slot one of them perturbed; the blocks are the variance itself
// (scale 1).
KrNumericalArgs variance_form(const Oats& o, std::vector<double>& base) {
  KrNumericalArgs n;
  base = phi_at(o.ref, o.ref.components);
  n.sigma2 = 1.0;
  n.slots.resize(4);
  for (int32_t i = 1; i <= 3; ++i) {
    std::vector<double> c = o.ref.components;
    const double moved = ddf_perturbed_value(c[i - 1]);
    n.slots[i].step = moved - c[i - 1];
    c[i - 1] = moved;
    n.slots[i].block = phi_at(o.ref, c);
  }
  n.weights = o.weights;
  return n;
}

// The relative form: gamma_t = sigma_t / sigma^2 perturbed, the residual
// scale sigma^2 not (its derivative is the block itself), blocks up to
// the scale, and W carried to (gamma_1, gamma_2, sigma^2) by the Jacobian
// K = d(gamma, sigma^2) / d(sigma_1, sigma_2, sigma^2): W' = K W K'.
KrNumericalArgs relative_form(const Oats& o, std::vector<double>& base, std::vector<double>& w) {
  const std::vector<double>& c = o.ref.components;
  const double s2 = c[2];
  KrNumericalArgs n;
  base = phi_at(o.ref, c);
  for (double& v : base) v /= s2;
  n.sigma2 = s2;
  n.slots.resize(4);
  for (int32_t i = 1; i <= 2; ++i) {
    std::vector<double> moved = c;
    const double gamma = c[i - 1] / s2;
    const double perturbed = ddf_perturbed_value(gamma);
    n.slots[i].step = perturbed - gamma;
    moved[i - 1] = perturbed * s2;
    n.slots[i].block = phi_at(o.ref, moved);
    for (double& v : n.slots[i].block) v /= s2;
  }
  n.slots[3].scale = true;
  const double k[3][3] = {{1 / s2, 0, -c[0] / (s2 * s2)}, {0, 1 / s2, -c[1] / (s2 * s2)}, {0, 0, 1}};
  const auto wv = [&](int a, int b) {
    return o.weights[a >= b ? packed_index(a + 1, b + 1) : packed_index(b + 1, a + 1)];
  };
  w.assign(static_cast<std::size_t>(packed_length(3)) + 1, 0.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j)
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) w[packed_index(i + 1, j + 1)] += k[i][a] * wv(a, b) * k[j][b];
  n.weights = w;
  return n;
}

// Columns k of the pattern (rows j = 1..4), 0 where term j is left out.
// "own": nf tested without V (a term before it in the model), which the
// maximal conditional incremental model keeps.  "cumulative": V without
// nf, then mu without V.nf only: mu's model keeps losing nf as V's did.
const std::vector<int32_t> kConditional{0, 3, 1, 1, 1, 0, 3, 1, 1, 0, 1, 3, 1, 0, 0, 0, 3};
const std::vector<int32_t> kOwn{0, 3, 1, 1, 1, 0, 3, 0, 1, 0, 0, 3, 1, 0, 0, 0, 3};
const std::vector<int32_t> kCumulative{0, 3, 1, 1, 1, 0, 3, 1, 1, 0, 0, 3, 1, 0, 1, 1, 3};

TEST(KenwardRogerNumerical, ForwardDifferencesReachPbkrtestInBothForms) {
  const Oats o;
  // The cumulative case's mu: in the model mu V (V.nf and nf omitted),
  // figure from the algebraic route on the same pattern with mu's column
  // leaving out both.
  const std::vector<int32_t> mu_without_both{0, 3, 1, 1, 1, 0, 3, 1, 1, 0, 0, 3, 1, 0, 0, 1, 3};
  std::vector<double> data;
  const DdfDerivatives d = testing_support::kr_derivatives(o.ref, data);
  std::vector<std::vector<double>> p(4);
  for (int32_t i = 1; i <= 3; ++i) p[i] = permuted(d.p[i]);
  const std::vector<double> variance = permuted(d.phi);
  KrTestArgs alg = o.terms(variance);
  alg.p.assign(4, {});
  for (int32_t i = 1; i <= 3; ++i) alg.p[i] = p[i];
  alg.information = d.information;
  alg.pattern = mu_without_both;
  const double mu_in_mu_v = kenward_roger_tests(alg, o.f).dendf[4];

  struct Case {
    const char* label;
    std::span<const int32_t> pattern;
    double dendf[5];
  };
  const Case cases[] = {
      {"incremental", {}, {0, 40.619891908, 40.4713854146, 9.88419928392, 4.98690196146}},
      {"conditional", kConditional, {0, 40.619891908, 40.4713854146, 9.90974407702, 4.98690196146}},
      {"own: nf keeps V", kOwn, {0, 40.619891908, 40.4713854146, 9.88419928392, 4.98690196146}},
      {"cumulative", kCumulative, {0, 40.619891908, 40.4713854146, 9.88419928392, mu_in_mu_v}},
  };
  for (const bool relative : {false, true}) {
    std::vector<double> base, w;
    KrNumericalArgs n = relative ? relative_form(o, base, w) : variance_form(o, base);
    n.terms = o.terms(base);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(relative ? "relative " : "variances ") + c.label);
      n.terms.pattern = c.pattern;
      const KrTestResult r = kenward_roger_numerical(n, o.f);
      ASSERT_TRUE(r.formed);
      for (int32_t k = 1; k <= 4; ++k) {
        EXPECT_NEAR(r.dendf[k], c.dendf[k], 1e-3 * c.dendf[k]) << n.terms.names[k];
        EXPECT_NEAR(r.lambda[k], 1.0, 1e-3) << n.terms.names[k];
      }
    }
  }
}

// A failed evaluation leaves every DenDF at 0 (not available), never a
// figure from a slot that holds nothing; a parameter at zero is moved by
// the step itself, so its difference never divides 0 by 0; a parameter
// that does not take part (empty block) adds nothing.
TEST(KenwardRogerNumerical, FailedEvaluationsZeroParametersAndSkippedSlots) {
  EXPECT_EQ(ddf_perturbed_value(0.0), kDdfStepFactor - 1.0);
  EXPECT_EQ(ddf_perturbed_value(2.0), 2.0 * kDdfStepFactor);
  const Oats o;
  std::vector<double> base;
  KrNumericalArgs n = variance_form(o, base);
  n.terms = o.terms(base);

  KrNumericalArgs failed = n;
  failed.slots[2].failed = true;
  failed.slots[2].block.clear();
  const KrTestResult f = kenward_roger_numerical(failed, o.f);
  ASSERT_TRUE(f.formed);
  for (int32_t k = 1; k <= 4; ++k) {
    EXPECT_EQ(f.dendf[k], 0.0);
    EXPECT_EQ(f.lambda[k], 1.0);
  }
  KrNumericalArgs unperturbed = n;
  unperturbed.terms.variance = {};
  const KrTestResult u = kenward_roger_numerical(unperturbed, o.f);
  for (int32_t k = 1; k <= 4; ++k) EXPECT_EQ(u.dendf[k], 0.0);

  // The block.variety variance held fixed: its slot is empty and its
  // weights zero, which is the model with that variance known.
  KrNumericalArgs skipped = n;
  skipped.slots[2].block.clear();
  std::vector<double> w = o.weights;
  for (int32_t j = 1; j <= 3; ++j) w[j >= 2 ? packed_index(j, 2) : packed_index(2, j)] = 0.0;
  skipped.weights = w;
  const KrTestResult s = kenward_roger_numerical(skipped, o.f);
  for (int32_t k = 1; k <= 4; ++k) {
    EXPECT_TRUE(std::isfinite(s.dendf[k]));
    EXPECT_GT(s.dendf[k], 0.0);
  }
}

}  // namespace
}  // namespace ostrel
