// The trace parts of the R-structure scores (q7vscr) against the dense
// REML score -0.5 tr(P dV/dtheta) of support/score_fixture.h (dense
// Gauss-Jordan inverses and central differences of the test's own model
// of R, nothing shared with the code under test), to 1e-8 relative: the
// two calculations differ only by rounding.
#include <gtest/gtest.h>

#include <cmath>

#include "reml/scores_g.h"
#include "reml/scores_r.h"
#include "support/score_fixture.h"

namespace ostrel {
namespace {

using namespace testing_support;

constexpr double kRel = 1e-8;

double wiggle(int i, double f) {
  return std::sin(f * i) + 0.3 * std::cos(2.1 * f * i);
}

class ScoresR : public ScoreFixture {
 protected:
  void expect_trace_parts(const std::vector<int32_t> &parameters) {
    for (int32_t k : parameters) {
      SCOPED_TRACE("parameter " + std::to_string(k));
      EXPECT_NEAR(score(k), trace_part(k), kRel * std::max(1.0, std::fabs(trace_part(k))));
    }
  }
  // Records of two traits (trait fastest when `trait_fastest`, else all
  // records of trait 1 first): trait means and a covariate as fixed
  // effects, families x traits as random effects with G = I x US(2).
  void two_traits(int records, int families, bool trait_fastest) {
    const int rows = 2 * records;
    x = Mat(rows, 3);
    z = Mat(rows, 2 * families);
    y.assign(static_cast<std::size_t>(rows) + 1, 0.0);
    for (int i = 1; i <= rows; ++i) {
      const int record = trait_fastest ? (i - 1) / 2 + 1 : (i - 1) % records + 1;
      const int trait = trait_fastest ? (i - 1) % 2 + 1 : (i - 1) / records + 1;
      const int family = (record - 1) % families + 1;
      x(i, trait) = 1.0;
      x(i, 3) = wiggle(record, 0.8);
      z(i, 2 * (family - 1) + trait) = 1.0;
      y[static_cast<std::size_t>(i)] = 10.0 * trait + 2.0 * wiggle(family, 1.4) + wiggle(i, 2.2);
    }
  }
  // The G structure I x US(2) of the families and its dense model.
  int32_t add_family_us(int families) {
    const int32_t u = add_parameters({0.9, 0.2, 0.5});
    const int32_t m = add_structure(families, form_class::kIdentity, 0, 0);
    add_structure(2, form_class::kUs, u, 3);
    g_model = [u, families](const std::vector<double> &v) {
      Mat us(2, 2);
      us(1, 1) = v[static_cast<std::size_t>(u)];
      us(2, 1) = us(1, 2) = v[static_cast<std::size_t>(u + 1)];
      us(2, 2) = v[static_cast<std::size_t>(u + 2)];
      return kron(identity(families), us);
    };
    return m;
  }
};

// An IDEN residual: its scale in the variance form, with and without a
// random term beside it.
TEST_F(ScoresR, IdentityResidualScale) {
  const int rows = 14;
  x = Mat(rows, 2);
  z = Mat(rows, 3);
  y.assign(rows + 1, 0.0);
  for (int i = 1; i <= rows; ++i) {
    x(i, 1) = 1.0;
    x(i, 2) = wiggle(i, 0.5);
    z(i, i % 3 + 1) = 1.0;
    y[static_cast<std::size_t>(i)] = 4.0 + wiggle(i, 1.3);
  }
  const int32_t g = add_parameters({0.45});
  const int32_t s = add_parameters({1.6});
  add_structure(rows, form_class::kIdentity, 0, 0);
  g_model = [g](const std::vector<double> &v) { return identity(3, v[static_cast<std::size_t>(g)]); };
  r_model = [s, rows](const std::vector<double> &v) { return identity(rows, v[static_cast<std::size_t>(s)]); };
  prepare();
  RScoreArgs a = r_args({ScoreSection{rows, s, 1, 1}});
  int32_t error = 0;
  q7vscr(a, error);
  EXPECT_EQ(error, 0);
  expect_trace_parts({s});
  EXPECT_EQ(score(g), 0.0);
}

// A DIAG residual over two traits, records by traits (I x DIAG: the
// blocked treatment), with the family term scored by q7vscg in the same
// vector; at a section scale of 1 (the multivariate form) and of 1.5.
TEST_F(ScoresR, DiagonalResidualOverTwoTraitsBlocked) {
  for (double scale : {1.0, 1.5}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    SetUp();
    const int records = 8, families = 4;
    two_traits(records, families, true);
    const int32_t d = add_parameters({1.3, 0.7});
    const int32_t s = add_parameters({scale});
    add_structure(records, form_class::kIdentity, 0, 0);
    add_structure(2, form_class::kDiag, d, 2);
    const int32_t m = add_family_us(families);
    r_model = [=](const std::vector<double> &v) {
      Mat dg(2, 2);
      dg(1, 1) = v[static_cast<std::size_t>(d)];
      dg(2, 2) = v[static_cast<std::size_t>(d + 1)];
      return scaled(kron(identity(records), dg), v[static_cast<std::size_t>(s)]);
    };
    prepare();
    int32_t error = 0;
    GScoreArgs g = g_args({1, 3, 2 * families}, {0, 0, 20000 + m});
    q7vscg(g, error);
    ASSERT_EQ(error, 0);
    RScoreArgs a = r_args({ScoreSection{2 * records, s, 1, 2}});
    q7vscr(a, error);
    EXPECT_EQ(error, 0);
    const int32_t u = record(m + 1).first_parameter();
    expect_trace_parts({d, d + 1, s, u, u + 1, u + 2});
  }
}

// The same residual with the traits outermost (DIAG x I: the general
// treatment through the rows of the derivative products), at a scale
// other than 1.
TEST_F(ScoresR, DiagonalResidualOverTwoTraitsGeneral) {
  const int records = 7, families = 3;
  two_traits(records, families, false);
  const int32_t d = add_parameters({0.8, 1.9});
  const int32_t s = add_parameters({1.4});
  add_structure(2, form_class::kDiag, d, 2);
  add_structure(records, form_class::kIdentity, 0, 0);
  add_family_us(families);
  r_model = [=](const std::vector<double> &v) {
    Mat dg(2, 2);
    dg(1, 1) = v[static_cast<std::size_t>(d)];
    dg(2, 2) = v[static_cast<std::size_t>(d + 1)];
    return scaled(kron(dg, identity(records)), v[static_cast<std::size_t>(s)]);
  };
  prepare();
  RScoreArgs a = r_args({ScoreSection{2 * records, s, 1, 2}});
  int32_t error = 0;
  q7vscr(a, error);
  EXPECT_EQ(error, 0);
  expect_trace_parts({d, d + 1, s});
}

// Two sections: an IDEN section, then an I x DIAG one whose packed block
// does not fit: the second fails with the workspace code and the first
// keeps its score.
class ScoresRSections : public ScoresR {
 protected:
  void SetUp() override {
    ScoresR::SetUp();
    const int first = 6, records = 5, rows = first + 2 * records;
    x = Mat(rows, 2);
    z = Mat(rows, 2);
    y.assign(rows + 1, 0.0);
    for (int i = 1; i <= rows; ++i) {
      x(i, 1) = 1.0;
      x(i, 2) = i > first ? 1.0 : 0.0;
      z(i, i % 2 + 1) = 1.0;
      y[static_cast<std::size_t>(i)] = wiggle(i, 0.9) + (i > first ? 3.0 : 0.0);
    }
    const int32_t g = add_parameters({0.5});
    s1 = add_parameters({1.2});
    d = add_parameters({0.6, 1.1});
    s2 = add_parameters({1.0});
    add_structure(first, form_class::kIdentity, 0, 0);
    add_structure(records, form_class::kIdentity, 0, 0);
    add_structure(2, form_class::kDiag, d, 2);
    g_model = [g](const std::vector<double> &v) { return identity(2, v[static_cast<std::size_t>(g)]); };
    r_model = [=, this](const std::vector<double> &v) {
      Mat r(rows, rows);
      for (int i = 1; i <= first; ++i) r(i, i) = v[static_cast<std::size_t>(s1)];
      for (int i = first + 1; i <= rows; ++i)
        r(i, i) = v[static_cast<std::size_t>(s2)] * v[static_cast<std::size_t>(d + (i - first - 1) % 2)];
      return r;
    };
    list = {ScoreSection{first, s1, 1, 1}, ScoreSection{2 * records, s2, 2, 2}};
  }
  int32_t s1 = 0, d = 0, s2 = 0;
  std::vector<ScoreSection> list;
};

TEST_F(ScoresRSections, BothSectionsScored) {
  prepare();
  RScoreArgs a = r_args(list);
  int32_t error = 0;
  q7vscr(a, error);
  EXPECT_EQ(error, 0);
  expect_trace_parts({s1, d, d + 1, s2});
}

TEST_F(ScoresRSections, BlockBeyondItsCapacityFailsWithTheWorkspaceCode) {
  prepare();
  RScoreArgs a = r_args(list, 4000, 2);  // the 2 x 2 block needs 3 words
  int32_t error = 0;
  q7vscr(a, error);
  EXPECT_EQ(error, score_error::kWorkspace);
  expect_trace_parts({s1});
  for (int32_t k : {d, d + 1, s2}) EXPECT_EQ(score(k), 0.0);
}

TEST_F(ScoresRSections, GeneralTreatmentWithoutRoomFailsWithTheWarning) {
  prepare();
  RScoreArgs a = r_args(list, 1);
  int32_t error = 0;
  q7vscr(a, error);
  EXPECT_EQ(error, score_error::kWorkspace);
  EXPECT_EQ(score(s1), 0.0);
  const std::vector<std::string> held = held_messages();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0], "Rscore: Ostrel prefers  I x US R structures for MultiVariate data");
}

TEST_F(ScoresRSections, MissingValuePatternsAreRefused) {
  prepare();
  RScoreArgs a = r_args(list);
  a.pattern_count = 2;
  int32_t error = 0;
  q7vscr(a, error);
  EXPECT_EQ(error, score_error::kReducedArea);
  EXPECT_EQ(score(s1), 0.0);
}

}  // namespace
}  // namespace ostrel
