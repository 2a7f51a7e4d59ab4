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

double wiggle(int i, double f) { return std::sin(f * i) + 0.3 * std::cos(2.1 * f * i); }

class ScoresR : public ScoreFixture {
 protected:
  void expect_trace_parts(const std::vector<int32_t>& parameters) {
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
      y[i] = 10.0 * trait + 2.0 * wiggle(family, 1.4) + wiggle(i, 2.2);
    }
  }
  // The G structure I x US(2) of the families and its dense model.
  int32_t add_family_us(int families) {
    const int32_t u = add_parameters({0.9, 0.2, 0.5});
    const int32_t m = add_structure(families, form_class::kIdentity, 0, 0);
    add_structure(2, form_class::kUs, u, 3);
    g_model = [u, families](const std::vector<double>& v) {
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
    y[i] = 4.0 + wiggle(i, 1.3);
  }
  const int32_t g = add_parameters({0.45});
  const int32_t s = add_parameters({1.6});
  add_structure(rows, form_class::kIdentity, 0, 0);
  g_model = [g](const std::vector<double>& v) { return identity(3, v[static_cast<std::size_t>(g)]); };
  r_model = [s, rows](const std::vector<double>& v) { return identity(rows, v[static_cast<std::size_t>(s)]); };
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
    r_model = [=](const std::vector<double>& v) {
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
  r_model = [=](const std::vector<double>& v) {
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
      y[i] = wiggle(i, 0.9) + (i > first ? 3.0 : 0.0);
    }
    const int32_t g = add_parameters({0.5});
    s1 = add_parameters({1.2});
    d = add_parameters({0.6, 1.1});
    s2 = add_parameters({1.0});
    add_structure(first, form_class::kIdentity, 0, 0);
    add_structure(records, form_class::kIdentity, 0, 0);
    add_structure(2, form_class::kDiag, d, 2);
    g_model = [g](const std::vector<double>& v) { return identity(2, v[static_cast<std::size_t>(g)]); };
    r_model = [=, this](const std::vector<double>& v) {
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

// Two traits with missing values: records of two data rows (trait
// fastest), three patterns (both traits, trait 1 only, trait 2 only),
// R the blocks of an unstructured 2 x 2 matrix S over the present traits
// of each record.  The pattern inverses (S restricted to the present
// traits, inverted and put back in place with zeros) and the trace vector
// of the trait parameters (sum over the records of tr(S_pat^-1 dS_pat))
// are formed here densely, as the iteration step would.
TEST_F(ScoresR, MultivariateWithMissingValues) {
  const int records = 6, families = 3;
  const std::vector<std::vector<bool>> present = {{true, true}, {true, false}, {true, true},
                                                  {true, true}, {false, true}, {true, true}};
  const std::vector<int32_t> pattern_of = {0, 1, 2, 1, 1, 3, 1};
  int rows = 0;
  for (const auto& r : present) rows += static_cast<int>(r[0]) + static_cast<int>(r[1]);
  x = Mat(rows, 2);
  z = Mat(rows, 2 * families);
  y.assign(static_cast<std::size_t>(rows) + 1, 0.0);
  struct Row {
    int record, trait;
  };
  std::vector<Row> kept;
  for (int r = 1; r <= records; ++r)
    for (int t = 1; t <= 2; ++t)
      if (present[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(t - 1)]) kept.push_back({r, t});
  for (int i = 1; i <= rows; ++i) {
    const Row& k = kept[static_cast<std::size_t>(i - 1)];
    x(i, k.trait) = 1.0;
    z(i, 2 * ((k.record - 1) % families) + k.trait) = 1.0;
    y[i] = 3.0 * k.trait + wiggle(7 * k.record + k.trait, 0.9);
  }
  const int32_t sg = add_parameters({1.4, 0.35, 0.9});
  const int32_t s = add_parameters({1.0});
  add_structure(records, form_class::kIdentity, 0, 0);
  const int32_t traits = add_structure(2, form_class::kUs, sg, 3);
  add_family_us(families);
  const auto sigma = [sg](const std::vector<double>& v) {
    Mat m(2, 2);
    m(1, 1) = v[static_cast<std::size_t>(sg)];
    m(2, 1) = m(1, 2) = v[static_cast<std::size_t>(sg + 1)];
    m(2, 2) = v[static_cast<std::size_t>(sg + 2)];
    return m;
  };
  r_model = [=](const std::vector<double>& v) {
    const Mat full = kron(identity(records), sigma(v));
    Mat r(rows, rows);
    for (int i = 1; i <= rows; ++i)
      for (int j = 1; j <= rows; ++j) {
        const Row& a = kept[static_cast<std::size_t>(i - 1)];
        const Row& b = kept[static_cast<std::size_t>(j - 1)];
        r(i, j) = v[static_cast<std::size_t>(s)] * full(2 * (a.record - 1) + a.trait, 2 * (b.record - 1) + b.trait);
      }
    return r;
  };
  prepare();

  // The design rows of every data value, the missing ones included.
  design = std::make_unique<DesignOwner>(neq());
  int i = 0;
  for (int r = 1; r <= records; ++r)
    for (int t = 1; t <= 2; ++t) {
      const int column = 2 * ((r - 1) % families) + t;
      const bool here = present[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(t - 1)];
      const double response = here ? y[++i] : kMissing;
      design->add(response, {{1 + t, 1.0}, {3 + column, 1.0}});
    }

  // Pattern inverses at work positions 1000, 1010, 1020.
  const std::vector<std::vector<bool>> shapes = {{true, true}, {true, false}, {false, true}};
  std::vector<ResidualPattern> patterns(4);
  const Mat sm = sigma(gamma_);
  std::vector<Mat> embedded;
  for (int p = 1; p <= 3; ++p) {
    Mat inv(2, 2);
    const auto& on = shapes[static_cast<std::size_t>(p - 1)];
    if (on[0] && on[1]) inv = inverse(sm);
    else if (on[0]) inv(1, 1) = 1.0 / sm(1, 1);
    else inv(2, 2) = 1.0 / sm(2, 2);
    embedded.push_back(inv);
    const int64_t at = 1000 + 10 * (p - 1);
    args().work[static_cast<std::size_t>(at)] = inv(1, 1);
    args().work[static_cast<std::size_t>(at + 1)] = inv(2, 1);
    args().work[static_cast<std::size_t>(at + 2)] = inv(2, 2);
    patterns[static_cast<std::size_t>(p)].structure_and_count = traits * kPatternStructureFactor + 2;
    patterns[static_cast<std::size_t>(p)].inverse = FormedObject{storage_code::kPacked, ScaleRef::none(), at, 0};
  }
  for (int k = 0; k < 3; ++k) {
    std::vector<double> up = gamma_, down = gamma_;
    up[static_cast<std::size_t>(sg + k)] += 1e-3;
    down[static_cast<std::size_t>(sg + k)] -= 1e-3;
    const Mat ds = scaled(testing_support::add(sigma(up), scaled(sigma(down), -1.0)), 1.0 / 2e-3);
    double t = 0.0;
    for (int r = 1; r <= records; ++r) {
      const Mat& inv = embedded[static_cast<std::size_t>(pattern_of[static_cast<std::size_t>(r)] - 1)];
      for (int a = 1; a <= 2; ++a)
        for (int b = 1; b <= 2; ++b) t += inv(a, b) * ds(b, a);
    }
    traces_[static_cast<std::size_t>(sg + k)] = t;
  }

  RScoreArgs a = r_args({ScoreSection{2 * records, s, 1, 2}});
  a.pattern_count = 3;
  a.traits = 2;
  a.patterns = patterns;
  a.record_patterns = pattern_of;
  a.record_count = records;
  a.correction = -2.0;  // the two missing values
  int32_t error = 0;
  q7vscr(a, error);
  EXPECT_EQ(error, 0);
  expect_trace_parts({sg, sg + 1, sg + 2, s});
}

// Weighted data: R = s W^-1/2 R0 W^-1/2 with W the data-row weights, for
// R0 an identity (the row factor), I x DIAG (blocked) and DIAG x I
// (general, through the weighted rows of the derivative products).
TEST_F(ScoresR, WeightedSections) {
  enum Shape { kIden, kIxDiag, kDiagxI };
  for (Shape shape : {kIden, kIxDiag, kDiagxI}) {
    SCOPED_TRACE("shape " + std::to_string(shape));
    SetUp();
    const int records = 6, families = 3, rows = 2 * records;
    two_traits(records, families, shape != kDiagxI);
    std::vector<double> roots(rows + 1, 0.0);
    for (int i = 1; i <= rows; ++i) roots[static_cast<std::size_t>(i)] = std::sqrt(0.5 + 0.1 * i);
    const int32_t d = add_parameters({0.7, 1.6});
    const int32_t s = add_parameters({1.2});
    int32_t components = 2;
    if (shape == kIden) {
      add_structure(rows, form_class::kIdentity, 0, 0);
      components = 1;
    } else if (shape == kIxDiag) {
      add_structure(records, form_class::kIdentity, 0, 0);
      add_structure(2, form_class::kDiag, d, 2);
    } else {
      add_structure(2, form_class::kDiag, d, 2);
      add_structure(records, form_class::kIdentity, 0, 0);
    }
    add_family_us(families);
    r_model = [=](const std::vector<double>& v) {
      Mat dg(2, 2);
      dg(1, 1) = v[static_cast<std::size_t>(d)];
      dg(2, 2) = v[static_cast<std::size_t>(d + 1)];
      Mat r0 = shape == kIden     ? identity(rows)
               : shape == kIxDiag ? kron(identity(records), dg)
                                  : kron(dg, identity(records));
      for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= rows; ++j)
          r0(i, j) *= v[static_cast<std::size_t>(s)] /
                      (roots[static_cast<std::size_t>(i)] * roots[static_cast<std::size_t>(j)]);
      return r0;
    };
    prepare();
    RScoreArgs a = r_args({ScoreSection{rows, s, 1, components}});
    a.weight_roots = roots;
    int32_t error = 0;
    q7vscr(a, error);
    EXPECT_EQ(error, 0);
    if (shape == kIden) expect_trace_parts({s});
    else expect_trace_parts({d, d + 1, s});
  }
}

}  // namespace
}  // namespace ostrel
