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

void expect_relative(double got, double want, const char *what) {
  EXPECT_NEAR(got, want, kRel * std::max(1.0, std::fabs(want))) << what;
}

double wiggle(int i, double f) {
  return std::sin(f * i) + 0.3 * std::cos(2.1 * f * i);
}

class ScoresG : public ScoreFixture {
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
      y[static_cast<std::size_t>(i)] = 3.0 + 2.0 * wiggle(i, 1.9);
    }
  }
  // The scores of the listed parameters against their dense trace parts.
  void expect_trace_parts(const std::vector<int32_t> &parameters) {
    for (int32_t k : parameters) {
      SCOPED_TRACE("parameter " + std::to_string(k));
      expect_relative(score(k), trace_part(k), "trace part");
    }
  }
};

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
    g_model = [g](const std::vector<double> &v) { return identity(4, v[static_cast<std::size_t>(g)]); };
    r_model = [s](const std::vector<double> &v) { return identity(12, v[static_cast<std::size_t>(s)]); };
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
    y[static_cast<std::size_t>(i)] = 1.0 + 3.0 * wiggle(i, 1.1);
  }
  const int32_t g1 = add_parameters({0.6});
  const int32_t g2 = add_parameters({1.4});
  const int32_t s = add_parameters({2.3});
  add_structure(rows, form_class::kIdentity, 0, 0);
  const int32_t m = add_structure(3, form_class::kIdentity, g2, 1);
  g_model = [=](const std::vector<double> &v) {
    Mat g(7, 7);
    for (int i = 1; i <= 4; ++i) g(i, i) = v[static_cast<std::size_t>(g1)];
    for (int i = 5; i <= 7; ++i) g(i, i) = v[static_cast<std::size_t>(g2)];
    return g;
  };
  r_model = [=](const std::vector<double> &v) { return identity(rows, v[static_cast<std::size_t>(s)]); };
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
      y[static_cast<std::size_t>(i)] =
          250.0 + 10.0 * day + 20.0 * wiggle(subject, 1.3) + 5.0 * day * wiggle(subject, 0.6) + 8.0 * wiggle(i, 2.7);
    }
    us = add_parameters({600.0, 10.0, 35.0});
    s = add_parameters({650.0});
    add_structure(rows, form_class::kIdentity, 0, 0);
    const int32_t id = add_structure(subjects, form_class::kIdentity, 0, 0);
    add_structure(2, form_class::kUs, us, 3);
    code = 20000 + id;
    g_model = [this, subjects](const std::vector<double> &v) {
      Mat u(2, 2);
      u(1, 1) = v[static_cast<std::size_t>(us)];
      u(2, 1) = u(1, 2) = v[static_cast<std::size_t>(us + 1)];
      u(2, 2) = v[static_cast<std::size_t>(us + 2)];
      return kron(identity(subjects), u);
    };
    r_model = [this, rows](const std::vector<double> &v) { return identity(rows, v[static_cast<std::size_t>(s)]); };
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

// The full score, the trace part from q7vscg and q7vscr plus the quadratic
// part 0.5 y'P dV P y (formed densely here, as the iteration step forms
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
      y[static_cast<std::size_t>(i)] = 2.0 + wiggle(i, 1.7);
    }
    const int32_t u = add_parameters({1.2, 0.3, 0.9});
    const int32_t g = add_parameters({0.7});
    const int32_t s = add_parameters({1.1});
    add_structure(rows, form_class::kIdentity, 0, 0);
    const int32_t m = add_structure(2, form_class::kUs, u, 3);
    add_structure(3, form_class::kIdentity, g, 1);
    g_model = [=](const std::vector<double> &v) {
      Mat us(2, 2);
      us(1, 1) = v[static_cast<std::size_t>(u)];
      us(2, 1) = us(1, 2) = v[static_cast<std::size_t>(u + 1)];
      us(2, 2) = v[static_cast<std::size_t>(u + 2)];
      return kron(us, identity(3, v[static_cast<std::size_t>(g)]));
    };
    r_model = [=](const std::vector<double> &v) { return identity(rows, v[static_cast<std::size_t>(s)]); };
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
      y[static_cast<std::size_t>(i)] = wiggle(i, 2.3);
    }
    const int32_t u = add_parameters({1.5, -0.4, 0.8});
    const int32_t d = add_parameters({0.6, 1.3});
    const int32_t s = add_parameters({0.9});
    add_structure(rows, form_class::kIdentity, 0, 0);
    const int32_t m = add_structure(3, form_class::kIdentity, 0, 0);
    add_structure(2, form_class::kUs, u, 3);
    add_structure(2, form_class::kDiag, d, 2);
    g_model = [=](const std::vector<double> &v) {
      Mat us(2, 2), dg(2, 2);
      us(1, 1) = v[static_cast<std::size_t>(u)];
      us(2, 1) = us(1, 2) = v[static_cast<std::size_t>(u + 1)];
      us(2, 2) = v[static_cast<std::size_t>(u + 2)];
      dg(1, 1) = v[static_cast<std::size_t>(d)];
      dg(2, 2) = v[static_cast<std::size_t>(d + 1)];
      return kron(kron(identity(3), us), dg);
    };
    r_model = [=](const std::vector<double> &v) { return identity(rows, v[static_cast<std::size_t>(s)]); };
    prepare();
    GScoreArgs a = g_args({1, 1, 12}, {0, 0, 30000 + m});
    int32_t error = 0;
    q7vscg(a, error);
    EXPECT_EQ(error, 0);
    expect_trace_parts({u, u + 1, u + 2, d, d + 1});
  }
}

}  // namespace
}  // namespace ostrel
