// The trace parts of the G-structure scores (q7vscg) against the dense
// REML score: for V = Z G Z' + R and P the REML projection, the trace part
// of the score of theta_k is -0.5 tr(P dV/dtheta_k) (support/score_fixture.h
// forms V, P and dV/dtheta densely, by Gauss-Jordan inverses and central
// differences of the test's own model, sharing nothing with the code under
// test).  The program's scores come from the sparse inverse of the
// coefficient matrix; the two calculations differ only by rounding, so
// they are asked to agree to 1e-8 relative.
#include <gtest/gtest.h>

#include <cmath>

#include "reml/scores_g.h"
#include "support/score_fixture.h"

namespace ostrel {
namespace {

using namespace testing_support;

constexpr double kRel = 1e-8;

void expect_relative(double got, double want, const char* what) {
  EXPECT_NEAR(got, want, kRel * std::max(1.0, std::fabs(want))) << what;
}

double wiggle(int i, double f) { return std::sin(f * i) + 0.3 * std::cos(2.1 * f * i); }

class ScoresGBase : public ScoreFixture {
 protected:
  // n rows with an intercept and a covariate as fixed effects, each row in
  // level (i mod levels) of one random factor.
  void one_factor(int rows, int levels) {
    x = Mat(rows, 2);
    z = Mat(rows, levels);
    y.assign(static_cast<std::size_t>(rows) + 1, 0.0);
    for (int i = 1; i <= rows; ++i) {
      x(i, 1) = 1.0;
      x(i, 2) = 0.5 * i + wiggle(i, 0.7);
      z(i, (i - 1) % levels + 1) = 1.0;
      y[i] = 3.0 + 2.0 * wiggle(i, 1.9);
    }
  }
  // The scores of the listed parameters against their dense trace parts.
  void expect_trace_parts(const std::vector<int32_t>& parameters) {
    for (int32_t k : parameters) {
      SCOPED_TRACE("parameter " + std::to_string(k));
      expect_relative(score(k), trace_part(k), "trace part");
    }
  }
};

class ScoresG : public ScoresGBase {};

// A simple variance component (code = its parameter) with an IDEN
// residual, at a residual variance of 1 (the variance-ratio form: the
// equations are formed with sigma^2 = 1) and of 1.7 (the variance form).
TEST_F(ScoresG, SimpleComponentAgreesWithDenseTracePart) {
  for (double s2 : {1.0, 1.7}) {
    SCOPED_TRACE("residual variance " + std::to_string(s2));
    SetUp();
    one_factor(12, 4);
    const int32_t g = add_parameters({0.8});
    const int32_t s = add_parameters({s2});
    add_structure(12, form_class::kIdentity, 0, 0);
    g_model = [g](const std::vector<double>& v) { return identity(4, v[static_cast<std::size_t>(g)]); };
    r_model = [s](const std::vector<double>& v) { return identity(12, v[static_cast<std::size_t>(s)]); };
    prepare();
    GScoreArgs a = g_args({1, 2, 4}, {0, 0, g});
    int32_t error = 0;
    q7vscg(a, error);
    EXPECT_EQ(error, 0);
    expect_trace_parts({g});
    EXPECT_EQ(score(s), 0.0);
  }
}

// Two crossed random factors: a simple component and a scaled identity
// structure (code 10000 + m); the second term split into a term and its
// continuation gives the same scores.
TEST_F(ScoresG, TwoCrossedIdentityTerms) {
  const int rows = 15;
  x = Mat(rows, 2);
  z = Mat(rows, 7);
  y.assign(rows + 1, 0.0);
  for (int i = 1; i <= rows; ++i) {
    x(i, 1) = 1.0;
    x(i, 2) = wiggle(i, 0.4);
    z(i, (i - 1) % 4 + 1) = 1.0;
    z(i, 4 + (i * 2) % 3 + 1) = 1.0;
    y[i] = 1.0 + 3.0 * wiggle(i, 1.1);
  }
  const int32_t g1 = add_parameters({0.6});
  const int32_t g2 = add_parameters({1.4});
  const int32_t s = add_parameters({2.3});
  add_structure(rows, form_class::kIdentity, 0, 0);
  const int32_t m = add_structure(3, form_class::kIdentity, g2, 1);
  g_model = [=](const std::vector<double>& v) {
    Mat g(7, 7);
    for (int i = 1; i <= 4; ++i) g(i, i) = v[static_cast<std::size_t>(g1)];
    for (int i = 5; i <= 7; ++i) g(i, i) = v[static_cast<std::size_t>(g2)];
    return g;
  };
  r_model = [=](const std::vector<double>& v) { return identity(rows, v[static_cast<std::size_t>(s)]); };
  prepare();
  GScoreArgs a = g_args({1, 2, 4, 3}, {0, 0, g1, 10000 + m});
  int32_t error = 0;
  q7vscg(a, error);
  EXPECT_EQ(error, 0);
  expect_trace_parts({g1, g2});

  const double first = score(g1);
  std::fill(scores.begin(), scores.end(), 0.0);
  GScoreArgs split = g_args({1, 2, 2, 2, 3}, {0, 0, g1, -1, 10000 + m});
  q7vscg(split, error);
  EXPECT_EQ(error, 0);
  EXPECT_DOUBLE_EQ(score(g1), first);
}

// Two identities of orders 3 and 10, one of them with the scale: the one
// of order 10 is contracted whether or not it carries the scale, so the
// scored factor is sometimes the contracted one.
TEST_F(ScoresG, TwoIdentitiesEitherCarryingTheScale) {
  for (bool scale_on_large : {false, true}) {
    SCOPED_TRACE(scale_on_large ? "scale on the order 10" : "scale on the order 3");
    SetUp();
    one_factor(40, 30);
    const int32_t g = add_parameters({0.8});
    const int32_t s = add_parameters({1.3});
    add_structure(40, form_class::kIdentity, 0, 0);
    const int32_t m = add_structure(3, form_class::kIdentity, scale_on_large ? 0 : g, scale_on_large ? 0 : 1);
    add_structure(10, form_class::kIdentity, scale_on_large ? g : 0, scale_on_large ? 1 : 0);
    g_model = [g](const std::vector<double>& v) { return identity(30, v[static_cast<std::size_t>(g)]); };
    r_model = [s](const std::vector<double>& v) { return identity(40, v[static_cast<std::size_t>(s)]); };
    prepare();
    GScoreArgs a = g_args({1, 2, 30}, {0, 0, 20000 + m});
    int32_t error = 0;
    q7vscg(a, error);
    EXPECT_EQ(error, 0);
    expect_trace_parts({g});
  }
}

// Random intercepts and slopes of subjects with an unstructured 2 x 2
// covariance (subjects x US: the identity is contracted, the US kept and
// scored through the sandwich G^-1 M G^-1).
class ScoresGUs : public ScoresG {
 protected:
  void SetUp() override {
    ScoresG::SetUp();
    const int subjects = 4, days = 5, rows = subjects * days;
    x = Mat(rows, 2);
    z = Mat(rows, 2 * subjects);
    y.assign(rows + 1, 0.0);
    for (int i = 1; i <= rows; ++i) {
      const int subject = (i - 1) / days + 1;
      const double day = (i - 1) % days;
      x(i, 1) = 1.0;
      x(i, 2) = day;
      z(i, 2 * subject - 1) = 1.0;
      z(i, 2 * subject) = day;
      y[i] = 250.0 + 10.0 * day + 20.0 * wiggle(subject, 1.3) + 5.0 * day * wiggle(subject, 0.6) + 8.0 * wiggle(i, 2.7);
    }
    us = add_parameters({600.0, 10.0, 35.0});
    s = add_parameters({650.0});
    add_structure(rows, form_class::kIdentity, 0, 0);
    const int32_t id = add_structure(subjects, form_class::kIdentity, 0, 0);
    add_structure(2, form_class::kUs, us, 3);
    code = 20000 + id;
    g_model = [this, subjects](const std::vector<double>& v) {
      Mat u(2, 2);
      u(1, 1) = v[static_cast<std::size_t>(us)];
      u(2, 1) = u(1, 2) = v[static_cast<std::size_t>(us + 1)];
      u(2, 2) = v[static_cast<std::size_t>(us + 2)];
      return kron(identity(subjects), u);
    };
    r_model = [this, rows](const std::vector<double>& v) { return identity(rows, v[static_cast<std::size_t>(s)]); };
  }
  int32_t us = 0, s = 0, code = 0;
};

TEST_F(ScoresGUs, UnstructuredTermAgreesWithDenseTracePart) {
  prepare();
  GScoreArgs a = g_args({1, 2, 8}, {0, 0, code});
  int32_t error = 0;
  q7vscg(a, error);
  EXPECT_EQ(error, 0);
  expect_trace_parts({us, us + 1, us + 2});
}

// The full score, the trace term from q7vscg and q7vscr plus the quadratic
// term 0.5 y'P dV P y (formed densely here, as the iteration step forms
// it from the working variates), against central differences of the dense
// REML log-likelihood at arbitrary parameters.  The step is 1e-5 of the
// value; the difference quotient is good to about 1e-8, asked to 1e-6.
TEST_F(ScoresGUs, FullScoreIsTheDerivativeOfTheLogLikelihood) {
  gamma_[static_cast<std::size_t>(us)] = 420.0;
  gamma_[static_cast<std::size_t>(us + 1)] = -25.0;
  gamma_[static_cast<std::size_t>(us + 2)] = 60.0;
  gamma_[static_cast<std::size_t>(s)] = 300.0;
  prepare();
  GScoreArgs a = g_args({1, 2, 8}, {0, 0, code});
  int32_t error = 0;
  q7vscg(a, error);
  ASSERT_EQ(error, 0);
  RScoreArgs r = r_args({ScoreSection{20, s, 1, 1}});
  q7vscr(r, error);
  ASSERT_EQ(error, 0);
  for (int32_t k : {us, us + 1, us + 2, s}) {
    SCOPED_TRACE("parameter " + std::to_string(k));
    std::vector<double> g = gamma_;
    const double h = 1e-5 * std::fabs(g[static_cast<std::size_t>(k)]);
    g[static_cast<std::size_t>(k)] += h;
    const double up = logl(g);
    g[static_cast<std::size_t>(k)] -= 2 * h;
    const double fd = (up - logl(g)) / (2 * h);
    const double full = score(k) + quadratic_part(k);
    EXPECT_NEAR(full, fd, 1e-6 * std::max(std::fabs(fd), 1e-3));
  }
}

TEST_F(ScoresGUs, ReducedAreaTooSmallFailsBeforeWriting) {
  prepare();
  GScoreArgs a = g_args({1, 2, 8}, {0, 0, code}, 2);
  int32_t error = 0;
  q7vscg(a, error);
  EXPECT_EQ(error, score_error::kReducedArea);
  EXPECT_EQ(reduced[1], 0.0);
  for (int32_t k : {us, us + 1, us + 2}) EXPECT_EQ(score(k), 0.0);
}

// The general route: both factors of a two-factor product have parameters
// (US x scaled identity: the US through the contraction over the other
// factor, the identity's scale through the trace sum of its one
// parameter), and a three-factor product (identity x US x DIAG).
TEST_F(ScoresG, GeneralRouteProducts) {
  const int rows = 18;
  // Two-factor: US(2) x sigma I(3) over 6 random columns.
  {
    SCOPED_TRACE("US x scaled identity");
    x = Mat(rows, 1);
    z = Mat(rows, 6);
    y.assign(rows + 1, 0.0);
    for (int i = 1; i <= rows; ++i) {
      x(i, 1) = 1.0;
      z(i, (i - 1) % 6 + 1) = 1.0;
      z(i, (i + 2) % 6 + 1) += 0.5 * wiggle(i, 0.9);
      y[i] = 2.0 + wiggle(i, 1.7);
    }
    const int32_t u = add_parameters({1.2, 0.3, 0.9});
    const int32_t g = add_parameters({0.7});
    const int32_t s = add_parameters({1.1});
    add_structure(rows, form_class::kIdentity, 0, 0);
    const int32_t m = add_structure(2, form_class::kUs, u, 3);
    add_structure(3, form_class::kIdentity, g, 1);
    g_model = [=](const std::vector<double>& v) {
      Mat us(2, 2);
      us(1, 1) = v[static_cast<std::size_t>(u)];
      us(2, 1) = us(1, 2) = v[static_cast<std::size_t>(u + 1)];
      us(2, 2) = v[static_cast<std::size_t>(u + 2)];
      return kron(us, identity(3, v[static_cast<std::size_t>(g)]));
    };
    r_model = [=](const std::vector<double>& v) { return identity(rows, v[static_cast<std::size_t>(s)]); };
    prepare();
    GScoreArgs a = g_args({1, 1, 6}, {0, 0, 20000 + m});
    int32_t error = 0;
    q7vscg(a, error);
    EXPECT_EQ(error, 0);
    expect_trace_parts({u, u + 1, u + 2, g});
  }
  SetUp();
  {
    SCOPED_TRACE("identity x US x DIAG");
    x = Mat(rows, 1);
    z = Mat(rows, 12);
    y.assign(rows + 1, 0.0);
    for (int i = 1; i <= rows; ++i) {
      x(i, 1) = 1.0;
      z(i, (i - 1) % 12 + 1) = 1.0;
      z(i, (5 * i) % 12 + 1) += wiggle(i, 0.35);
      y[i] = wiggle(i, 2.3);
    }
    const int32_t u = add_parameters({1.5, -0.4, 0.8});
    const int32_t d = add_parameters({0.6, 1.3});
    const int32_t s = add_parameters({0.9});
    add_structure(rows, form_class::kIdentity, 0, 0);
    const int32_t m = add_structure(3, form_class::kIdentity, 0, 0);
    add_structure(2, form_class::kUs, u, 3);
    add_structure(2, form_class::kDiag, d, 2);
    g_model = [=](const std::vector<double>& v) {
      Mat us(2, 2), dg(2, 2);
      us(1, 1) = v[static_cast<std::size_t>(u)];
      us(2, 1) = us(1, 2) = v[static_cast<std::size_t>(u + 1)];
      us(2, 2) = v[static_cast<std::size_t>(u + 2)];
      dg(1, 1) = v[static_cast<std::size_t>(d)];
      dg(2, 2) = v[static_cast<std::size_t>(d + 1)];
      return kron(kron(identity(3), us), dg);
    };
    r_model = [=](const std::vector<double>& v) { return identity(rows, v[static_cast<std::size_t>(s)]); };
    prepare();
    GScoreArgs a = g_args({1, 1, 12}, {0, 0, 30000 + m});
    int32_t error = 0;
    q7vscg(a, error);
    EXPECT_EQ(error, 0);
    expect_trace_parts({u, u + 1, u + 2, d, d + 1});
  }
}

// A relationship-like matrix known by its inverse (special kind 9, packed):
// scaled (k = 1, the whole block contracted with K^-1 to one value) and as
// the outer factor of K x US(2) (K contracted, the US kept).
class ScoresGKnown : public ScoresGBase {
 protected:
  static std::vector<double> k_inverse() { return {2.0, -0.5, 1.8, 0.0, -0.4, 2.2, -0.3, 0.0, -0.6, 1.9}; }
  Mat k_matrix() const { return inverse(from_packed_mat(k_inverse(), 4)); }
  // K x US(2) over 16 rows of two traits (the first US parameter and the
  // known factor's structure are returned), ready for prepare().
  struct KnownByUs {
    int32_t u = 0;
    int32_t m = 0;
  };
  KnownByUs known_by_unstructured() {
    const int rows = 16;
    x = Mat(rows, 2);
    z = Mat(rows, 8);
    y.assign(rows + 1, 0.0);
    for (int i = 1; i <= rows; ++i) {
      const int trait = (i - 1) % 2 + 1;
      const int level = ((i - 1) / 2) % 4 + 1;
      x(i, trait) = 1.0;
      z(i, 2 * (level - 1) + trait) = 1.0;
      y[i] = 5.0 * trait + wiggle(i, 0.77);
    }
    const int32_t u = add_parameters({1.1, 0.4, 0.8});
    const int32_t s = add_parameters({0.6});
    add_structure(rows, form_class::kIdentity, 0, 0);
    const int32_t e = add_special(4, 9, 0.0, k_inverse(), {}, 0);
    const int32_t m = add_structure(4, -e, 0, 0);
    add_structure(2, form_class::kUs, u, 3);
    const Mat k = k_matrix();
    g_model = [=](const std::vector<double>& v) {
      Mat us(2, 2);
      us(1, 1) = v[static_cast<std::size_t>(u)];
      us(2, 1) = us(1, 2) = v[static_cast<std::size_t>(u + 1)];
      us(2, 2) = v[static_cast<std::size_t>(u + 2)];
      return kron(k, us);
    };
    r_model = [=](const std::vector<double>& v) { return identity(rows, v[static_cast<std::size_t>(s)]); };
    return {u, m};
  }
  static Mat from_packed_mat(const std::vector<double>& p, int n) {
    Mat m(n, n);
    std::size_t k = 0;
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= i; ++j) m(i, j) = m(j, i) = p[k++];
    return m;
  }
};

TEST_F(ScoresGKnown, ScaledKnownMatrix) {
  one_factor(13, 4);
  const int32_t g = add_parameters({0.7});
  const int32_t s = add_parameters({1.3});
  add_structure(13, form_class::kIdentity, 0, 0);
  const int32_t e = add_special(4, 9, 0.0, k_inverse(), {}, 0);
  const int32_t m = add_structure(4, -e, g, 1);
  const Mat k = k_matrix();
  g_model = [=](const std::vector<double>& v) { return scaled(k, v[static_cast<std::size_t>(g)]); };
  r_model = [=](const std::vector<double>& v) { return identity(13, v[static_cast<std::size_t>(s)]); };
  prepare();
  GScoreArgs a = g_args({1, 2, 4}, {0, 0, 10000 + m});
  int32_t error = 0;
  q7vscg(a, error);
  EXPECT_EQ(error, 0);
  expect_trace_parts({g});
}

TEST_F(ScoresGKnown, KnownMatrixByUnstructured) {
  const auto [u, m] = known_by_unstructured();
  prepare();
  GScoreArgs a = g_args({1, 2, 8}, {0, 0, 20000 + m});
  int32_t error = 0;
  q7vscg(a, error);
  EXPECT_EQ(error, 0);
  expect_trace_parts({u, u + 1, u + 2});
}

// The contraction over a known inverse gives the same reduced matrix
// whether K^-1 is stored packed (with its zeros), as sparse lower rows or,
// for a diagonal one, as its diagonal; the reduced matrix of the packed
// form is checked against the sum over (i, j) of K^-1_ij Cz_ij formed here.
TEST_F(ScoresGKnown, StorageKindsOfTheKnownInverseAgree) {
  one_factor(10, 4);
  add_parameters({1.0});
  add_structure(10, form_class::kIdentity, 0, 0);
  const std::vector<double> packed = k_inverse();
  // Kind 7: rows in ascending columns ending with the diagonal; 4 row
  // pointers (entries before each row), then the columns.
  std::vector<double> sparse_values;
  std::vector<int32_t> pointers, columns;
  std::size_t k = 0;
  for (int32_t i = 1; i <= 4; ++i) {
    pointers.push_back(static_cast<int32_t>(sparse_values.size()));
    for (int32_t j = 1; j <= i; ++j, ++k)
      if (packed[k] != 0.0) {
        sparse_values.push_back(packed[k]);
        columns.push_back(j);
      }
  }
  std::vector<int32_t> ints = pointers;
  ints.insert(ints.end(), columns.begin(), columns.end());
  const int32_t e9 = add_special(4, 9, 0.0, packed, {}, 0);
  const int32_t e7 = add_special(4, 7, 0.0, sparse_values, ints, 0);
  g_model = [](const std::vector<double>&) { return identity(4, 0.5); };
  r_model = [](const std::vector<double>&) { return identity(10, 1.0); };
  prepare();
  ScoreContext c = context();
  std::vector<double> m9(2, 0.0), m7(2, 0.0);
  int32_t error = 0;
  Contraction kc{-e9, 0, 1, 4, 1, 3, 1.0, m9};
  ASSERT_EQ(q7vscf(c, kc, error), 0);
  kc.contracted_class = -e7;
  kc.reduced = m7;
  ASSERT_EQ(q7vscf(c, kc, error), 0);
  EXPECT_EQ(error, 0);
  const Mat kinv = from_packed_mat(packed, 4);
  double want = 0.0;
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) want += kinv(i, j) * cinv(3 + i - 1, 3 + j - 1);
  EXPECT_NEAR(m9[1], want, 1e-12 * std::fabs(want));
  EXPECT_NEAR(m7[1], m9[1], 1e-12 * std::fabs(want));
}

// The rows of a known inverse laid out once are reused while the stored
// matrix stays the same and laid out again when it changes: with the
// cache the contraction gives, to the bit, what it gives without one.
TEST_F(ScoresGKnown, KeptKnownRowsFollowTheStoredMatrix) {
  one_factor(10, 4);
  add_parameters({1.0});
  add_structure(10, form_class::kIdentity, 0, 0);
  const int32_t e9 = add_special(4, 9, 0.0, k_inverse(), {}, 0);
  g_model = [](const std::vector<double>&) { return identity(4, 0.5); };
  r_model = [](const std::vector<double>&) { return identity(10, 1.0); };
  prepare();
  KnownRowsCache cache;
  const auto contract = [&](bool cached) {
    ScoreContext c = context();
    if (cached) c.known = &cache;
    std::vector<double> m(2, 0.0);
    Contraction kc{-e9, 0, 1, 4, 1, 3, 1.5, m};
    int32_t error = 0;
    EXPECT_EQ(q7vscf(c, kc, error), 0);
    return m[1];
  };
  const double plain = contract(false);
  EXPECT_EQ(contract(true), plain);  // laid out into the cache
  EXPECT_EQ(contract(true), plain);  // read from it
  ASSERT_EQ(cache.kept.size(), 1u);
  formed->special_reals[formed->specials.entry(e9).real_position()] *= 2.0;
  const double changed = contract(false);
  EXPECT_NE(changed, plain);
  EXPECT_EQ(contract(true), changed);
  EXPECT_EQ(cache.kept.size(), 1u);  // the stale rows replaced, not kept beside
}

// Failures of the contractions, each with its code: a known inverse of
// another order (3123, whatever the error word held) or of a storage kind
// other than 7, 8, 9 (3124); the reduced matrix of the general route not
// fitting, a term in the dense block and a product of six factors (3100 +
// the scored factor's order), and the trace sum of a term in the dense
// block (3125).
TEST_F(ScoresGKnown, ContractionFailures) {
  one_factor(10, 4);
  const int32_t u = add_parameters({1.0, 0.2, 0.7});
  add_structure(10, form_class::kIdentity, 0, 0);
  const int32_t e = add_special(3, 9, 0.0, {1.0, 0.0, 1.0, 0.0, 0.0, 1.0}, {}, 0);
  const int32_t e5 = add_special(4, 5, 0.0, {1.0, 1.0, 1.0, 1.0}, {}, 0);
  const int32_t m = add_structure(2, form_class::kUs, u, 3);
  add_structure(2, form_class::kIdentity, 0, 0);
  g_model = [](const std::vector<double>&) { return identity(4, 0.5); };
  r_model = [](const std::vector<double>&) { return identity(10, 1.0); };
  prepare();
  ScoreContext c = context();
  std::vector<double> area(11, 0.0);
  struct Case {
    const char* name;
    std::function<int32_t(int32_t&)> call;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"known inverse of order 3 for a factor of 4",
       [&](int32_t& err) {
         return q7vscf(c, Contraction{-e, 0, 1, 4, 1, 3, 1.0, area}, err);
       },
       score_error::kKnownOrder},
      {"known inverse of kind 5",
       [&](int32_t& err) {
         return q7vscf(c, Contraction{-e5, 0, 1, 4, 1, 3, 1.0, area}, err);
       },
       score_error::kKnownKind},
      {"reduced matrix of order 2 in 2 words",
       [&](int32_t& err) {
         return q7vscb(c, ProductTerm{m, 2, 3}, 1, std::span<double>(area).first(3), err);
       },
       score_error::kFactorBase + 2},
      {"term in the dense block",
       [&](int32_t& err) {
         return q7vscb(c, ProductTerm{m, 2, 0}, 1, area, err);
       },
       score_error::kFactorBase + 2},
      {"six factors",
       [&](int32_t& err) {
         return q7vscb(c, ProductTerm{m, 6, 3}, 1, area, err);
       },
       score_error::kFactorBase + 2},
      {"trace sum of a term in the dense block",
       [&](int32_t& err) {
         double q = 0.0;
         return q7vsca(c, ProductTerm{m, 2, 0}, 1, u, 0, q, err);
       },
       score_error::kReducedArea},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    int32_t err = 0;
    EXPECT_EQ(t.call(err), 1);
    EXPECT_EQ(err, t.code);
  }
  int32_t err = 77;
  EXPECT_EQ(q7vscf(c, Contraction{-e, 0, 1, 4, 1, 3, 1.0, area}, err), 1);
  EXPECT_EQ(err, score_error::kKnownOrder);
}

// The rules of q7vsce on a hand-made prepared matrix: the half-block DIAG
// of order 6 (level divisor 2) adds the diagonal of its lower-right block
// (levels 4 to 6) and no trace term; a US of order 2 adds each packed
// element less half the replicates times its trace; with no score position
// for the first parameter nothing is added.
TEST_F(ScoresGKnown, PreparedMatrixRules) {
  one_factor(10, 4);
  const int32_t d = add_parameters({1.5, 2.5, 3.5});
  const int32_t u = add_parameters({2.0, 0.5, 1.0});
  add_structure(10, form_class::kIdentity, 0, 0);
  const int32_t half = add_structure(6, form_class::kDiag, d, 3);
  record(half).level_divisor() = 2;
  const int32_t us = add_structure(2, form_class::kUs, u, 3);
  g_model = [](const std::vector<double>&) { return identity(4, 0.5); };
  r_model = [](const std::vector<double>&) { return identity(10, 1.0); };
  prepare();
  ScoreContext c = context();
  std::vector<double> p6(22, 0.0);
  for (int k = 1; k <= 21; ++k) p6[static_cast<std::size_t>(k)] = 0.1 * k;
  int32_t error = 0;
  EXPECT_EQ(q7vsce(c, PreparedScores{form_class::kDiag, 7, 6, half, half, 1.0, false, p6}, error), 0);
  EXPECT_DOUBLE_EQ(score(d), 1.0);      // P(4, 4) at packed 10
  EXPECT_DOUBLE_EQ(score(d + 1), 1.5);  // P(5, 5) at 15
  EXPECT_DOUBLE_EQ(score(d + 2), 2.1);  // P(6, 6) at 21
  std::vector<double> p2 = {0.0, 3.0, -1.0, 5.0};
  EXPECT_EQ(q7vsce(c, PreparedScores{form_class::kUs, 4, 2, us, us, 1.0, false, p2}, error), 0);
  for (int k = 0; k < 3; ++k)
    EXPECT_DOUBLE_EQ(score(u + k),
                     p2[static_cast<std::size_t>(k + 1)] - 2.0 * traces_[static_cast<std::size_t>(u + k)]);
  std::fill(scores.begin(), scores.end(), 0.0);
  positions[static_cast<std::size_t>(u)] = 0;
  EXPECT_EQ(q7vsce(c, PreparedScores{form_class::kUs, 4, 2, us, us, 1.0, false, p2}, error), 0);
  EXPECT_EQ(error, 0);
  for (double v : scores) EXPECT_EQ(v, 0.0);
}

// An identity structure without a scale parameter: the Notice, no score,
// no error; a simple component whose value is exactly 0 adds nothing.
TEST_F(ScoresGKnown, TermsThatAddNothing) {
  one_factor(10, 4);
  const int32_t g = add_parameters({0.0});
  add_structure(10, form_class::kIdentity, 0, 0);
  const int32_t m = add_structure(4, form_class::kIdentity, 0, 0);
  g_model = [](const std::vector<double>&) { return identity(4, 1.0); };
  r_model = [](const std::vector<double>&) { return identity(10, 1.0); };
  prepare();
  GScoreArgs a = g_args({1, 2, 4, 4}, {0, 0, 10000 + m, g});
  int32_t error = 0;
  q7vscg(a, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(score(g), 0.0);
  const std::vector<std::string> held = held_messages();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0], "Scaling parameter is expected for Identity matrix");
}

// The length of the work areas follows the factors each term's route
// keeps, not the order of a relationship matrix contracted with its
// inverse: sizing by n(n + 1)/2 asked 80 GB at 10^5 animals.  Each case is
// (terms' codes over the structures below, packed length expected by hand).
TEST(ScoreAreaLength, FollowsTheKeptFactorNotTheAnimals) {
  for (const int32_t animals : {4, 1000, 1000000}) {
    SCOPED_TRACE("animals " + std::to_string(animals));
    FormedOwner f;
    const int32_t units = f.add_structure(animals, form_class::kIdentity);
    const int32_t e = f.add_special(animals, 7, {}, {});
    const int32_t nrm = f.add_structure(animals, -e, 1, 1);  // sigma_a A
    const int32_t nrm_us = f.add_structure(animals, -e);     // A x US(3)
    f.add_structure(3, form_class::kUs, 2, 6);
    const int32_t us_nrm = f.add_structure(2, form_class::kUs, 8, 3);  // US(2) x A
    f.add_structure(animals, -e);
    const int32_t ar = f.add_structure(12, form_class::kAr, 11, 2);     // AR1(12) alone
    const int32_t both = f.add_structure(4, form_class::kDiag, 13, 4);  // DIAG(4) x US(3) x I
    f.add_structure(3, form_class::kUs, 17, 6);
    f.add_structure(animals, form_class::kIdentity, 23, 1);
    const FormedStructures formed = f.view();
    struct Case {
      std::vector<int32_t> codes;
      int64_t length;
    };
    const std::vector<Case> cases = {
        {{0, 0, 10000 + nrm}, 1},                     // A contracted to one value
        {{0, 0, 20000 + nrm_us}, 6},                  // US(3) kept
        {{0, 0, 20000 + us_nrm}, 3},                  // US(2) kept
        {{0, 0, 10000 + nrm, 20000 + nrm_us, 7}, 6},  // the largest of the terms
        {{0, 0, 10000 + ar}, 78},                     // a structured factor is its own order
        {{0, 0, 30000 + both}, 10},                   // general route: DIAG(4) and US(3)
        {{0, 0, 10000 + units, 3}, 1},                // identities keep nothing
    };
    for (const Case& c : cases)
      EXPECT_EQ(q7vscg_area_length(formed, c.codes, static_cast<int32_t>(c.codes.size()) - 1), c.length);
  }
}

// The scores of K x US(2) need no more than the length the sizing gives:
// an area of exactly that length gives the same scores as a large one.
TEST_F(ScoresGKnown, AreaOfTheSizedLengthIsEnough) {
  const auto [u, m] = known_by_unstructured();
  prepare();
  const std::vector<int32_t> codes = {0, 0, 0, 20000 + m};
  const int64_t length = q7vscg_area_length(*formed, codes, 3);
  EXPECT_EQ(length, 3);
  GScoreArgs a = g_args({1, 2, 8}, {0, 0, 20000 + m}, length, length);
  int32_t error = 0;
  q7vscg(a, error);
  EXPECT_EQ(error, 0);
  expect_trace_parts({u, u + 1, u + 2});
}

}  // namespace
}  // namespace ostrel
