// The factored classes of the formation driver: CHOL, ANTE, FA and FACV.
//
// Reference figures: the property cases build each structure's matrix
// densely in the test from its parameters (CHOL V = L D L'; ANTE
// V = (U' E U)^-1; FA S R S with R the loadings' cross products off a unit
// diagonal and S the square roots of the variances; FACV Lambda Lambda' +
// Psi) and compare, through the fixture, V and V^-1 read back row by row
// with that matrix and its Gauss-Jordan inverse, log det V with the dense
// one, every trace with the central difference of the formed log det V and
// every derivative object with the central difference of the formed V or
// V^-1.  The hand-worked cases say their arithmetic beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "shared/errtxt.h"
#include "shared/numbers.h"
#include "support/formation_fixture.h"
#include "varstruct/formation_chol.h"
#include "varstruct/formation_fa.h"
#include "varstruct/q7vvsf.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

using testing_support::Dense;
using testing_support::FormationTest;

double at(const std::vector<double>& g, int32_t k) { return g[static_cast<std::size_t>(k)]; }

// The unit lower triangle and the diagonal of a packed factor pair.
void factor_pair(const std::vector<double>& g, int32_t f, int32_t n, Dense& unit, Dense& diagonal) {
  unit = Dense::identity(n);
  diagonal = Dense(n);
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= i; ++j) {
      const double v = at(g, f + static_cast<int32_t>(packed_index(i, j)) - 1);
      if (i == j) diagonal(i, i) = v;
      else unit(i, j) = v;
    }
}

Dense transpose(const Dense& a) {
  Dense t(a.n);
  for (int32_t i = 1; i <= a.n; ++i)
    for (int32_t j = 1; j <= a.n; ++j) t(i, j) = a(j, i);
  return t;
}

Dense chol_model(const std::vector<double>& g, int32_t f, int32_t n) {
  Dense l, d;
  factor_pair(g, f, n, l, d);
  return l * d * transpose(l);
}

Dense ante_model(const std::vector<double>& g, int32_t f, int32_t n) {
  Dense u, e;
  factor_pair(g, f, n, u, e);
  return testing_support::dense_inverse(transpose(u) * e * u);
}

// Loadings factor by factor, then the n variances.
Dense factor_model(const std::vector<double>& g, int32_t f, int32_t n, int32_t k, bool fa) {
  Dense v(n);
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= n; ++j) {
      double s = 0.0;
      for (int32_t m = 1; m <= k; ++m) s += at(g, f + (m - 1) * n + i - 1) * at(g, f + (m - 1) * n + j - 1);
      v(i, j) = s;
    }
  for (int32_t i = 1; i <= n; ++i) {
    const double variance = at(g, f + k * n + i - 1);
    if (!fa) {
      v(i, i) += variance;
      continue;
    }
    v(i, i) = 1.0;
  }
  if (!fa) return v;
  Dense s(n);
  for (int32_t i = 1; i <= n; ++i) s(i, i) = std::sqrt(at(g, f + k * n + i - 1));
  return s * v * s;
}

struct FactorCase {
  std::string name;
  int32_t form_class;
  int32_t n;
  int32_t k;  // factors (FA, FACV)
  std::vector<double> values;
};

std::vector<FactorCase> factor_cases() {
  return {
      {"CHOL 2", form_class::kChol, 2, 0, {2.0, 0.7, 3.0}},
      {"CHOL 3", form_class::kChol, 3, 0, {1.5, -0.4, 2.0, 0.9, 0.3, 0.8}},
      {"CHOL 4", form_class::kChol, 4, 0, {2.5, 0.6, 1.2, -0.3, 0.5, 0.9, 1.1, -0.8, 0.2, 1.7}},
      {"ANTE 2", form_class::kAnte, 2, 0, {0.5, -0.6, 0.8}},
      {"ANTE 3", form_class::kAnte, 3, 0, {0.7, 0.4, 1.3, -0.2, 0.5, 0.6}},
      {"ANTE 4", form_class::kAnte, 4, 0, {0.4, -0.3, 0.9, 0.1, 0.6, 1.4, 0.5, -0.2, 0.3, 0.8}},
      {"FA 3x1", form_class::kFa, 3, 1, {0.6, -0.5, 0.7, 2.0, 1.5, 3.0}},
      {"FA 4x2", form_class::kFa, 4, 2, {0.6, 0.5, -0.4, 0.3, 0.2, -0.3, 0.5, 0.6, 1.2, 0.8, 2.5, 1.7}},
      {"FA 4x3",
       form_class::kFa,
       4,
       3,
       {0.5, 0.4, -0.3, 0.2, 0.2, -0.3, 0.4, 0.5, -0.1, 0.3, 0.2, -0.4, 1.1, 0.9, 2.0, 1.4}},
      {"FACV 3x1", form_class::kFacv, 3, 1, {1.2, 0.8, -1.5, 0.5, 0.7, 0.4}},
      {"FACV 4x2", form_class::kFacv, 4, 2, {1.1, 0.9, 1.4, -0.6, 0.3, -0.7, 0.5, 0.8, 0.6, 0.5, 0.9, 0.4}},
      // Three factors of four rows: the parameter copy (16 values) is
      // longer than a packed triangle (10 values).
      {"FACV 4x3",
       form_class::kFacv,
       4,
       3,
       {1.1, 0.9, 1.4, -0.6, 0.3, -0.7, 0.5, 0.8, 0.2, 0.4, -0.3, 0.6, 0.6, 0.5, 0.9, 0.4}},
  };
}

class FactorFormationTest : public FormationTest, public ::testing::WithParamInterface<FactorCase> {
 public:
  int32_t add_case(const FactorCase& c) {
    const int32_t f = add_parameters(c.values);
    const int32_t s = add_structure(c.n, c.form_class, f, static_cast<int32_t>(c.values.size()));
    record(s).factor_flag() = 1;  // the values are factors, loadings and variances
    if (c.form_class == form_class::kFa || c.form_class == form_class::kFacv) record(s).sub_kind() = c.k;
    else record(s).sub_kind() = c.n;  // order n - 1: every factor element is free
    return s;
  }
};

TEST_P(FactorFormationTest, MatrixInverseDerivativesAndTracesMatchTheDenseModel) {
  const FactorCase& c = GetParam();
  const int32_t s = add_case(c);
  const int32_t f = record(s).first_parameter();
  const int32_t n = c.n, k = c.k, cls = c.form_class;
  std::vector<ParameterRead> reads;
  for (int32_t p = 0; p < static_cast<int32_t>(c.values.size()); ++p) {
    const bool fa_variance = cls == form_class::kFa && p >= n * k;
    const int32_t row = p - n * k + 1;
    reads.push_back({f + p, fa_variance ? row : 0, fa_variance ? -row : 0});
  }
  const auto model = [cls, f, n, k](const std::vector<double>& g) {
    if (cls == form_class::kChol) return chol_model(g, f, n);
    if (cls == form_class::kAnte) return ante_model(g, f, n);
    return factor_model(g, f, n, k, cls == form_class::kFa);
  };
  check_formed_structure(s, n, model, reads);
  EXPECT_EQ(args().error, 0);
  // The storage taken: four triangles (CHOL, ANTE); two triangles, the
  // parameter copy and, for FA, the two scale vectors.
  const int64_t t = packed_length(n);
  const int64_t fa_scales = cls == form_class::kFa ? 2 * n : 0;
  const int64_t taken = cls == form_class::kChol || cls == form_class::kAnte
                            ? 4 * t
                            : 2 * t + static_cast<int64_t>(c.values.size()) + fa_scales;
  EXPECT_EQ(free_mark - args().free_mark, taken);
  if (cls == form_class::kFa) {
    EXPECT_EQ(record(s).model_parameter_count(), n * k);
  }
  for (int32_t p = 0; p < static_cast<int32_t>(c.values.size()); ++p)
    EXPECT_EQ(at(gamma_, f + p), c.values[static_cast<std::size_t>(p)]);
}

INSTANTIATE_TEST_SUITE_P(Classes, FactorFormationTest, ::testing::ValuesIn(factor_cases()),
                         [](const ::testing::TestParamInfo<FactorCase>& i) {
                           std::string name = i.param.name;
                           for (char& ch : name)
                             if (ch == ' ') ch = '_';
                           return name;
                         });

// The parameter copy of an FA structure with more factors than (n - 1)/2
// stays below its scale vectors and an FACV copy below the mark: the words
// above the mark keep their values, the FA scale vectors hold the square
// roots of the variances and their reciprocals.
TEST_F(FormationTest, FactorParameterCopyStaysInItsOwnBlock) {
  for (const int32_t cls : {form_class::kFa, form_class::kFacv}) {
    SetUp();
    const int32_t n = 3, k = 2;
    const int32_t f = add_parameters({0.3, 0.2, -0.4, 0.5, -0.3, 0.2, 1.5, 2.0, 0.5});
    const int32_t s = add_structure(n, cls, f, n * (k + 1));
    record(s).factor_flag() = 1;
    record(s).sub_kind() = k;
    free_mark = kWorkWords - 10;
    double* above = &ws_.xdata()[free_mark + 1];
    *above = 12345.0;
    form();
    ASSERT_EQ(args().error, 0);
    EXPECT_EQ(*above, 12345.0);
    const ResultEntry e = structure_entries_[static_cast<std::size_t>(s)];
    if (cls == form_class::kFa) {
      ASSERT_EQ(e.first.scale.kind, ScaleKind::kVector);
      for (int32_t i = 0; i < n; ++i) {
        EXPECT_DOUBLE_EQ(args().work[static_cast<std::size_t>(e.first.scale.position + i)],
                         std::sqrt(at(gamma_, f + 6 + i)));
        EXPECT_DOUBLE_EQ(args().work[static_cast<std::size_t>(e.second.scale.position + i)],
                         1.0 / std::sqrt(at(gamma_, f + 6 + i)));
      }
    }
    // The copy lies a triangle above the matrix.
    for (int32_t p = 0; p < n * (k + 1); ++p)
      EXPECT_EQ(args().work[static_cast<std::size_t>(e.first.position + 6 + p)], at(gamma_, f + p));
  }
}

// Hand-worked CHOL cases.
class CholTest : public FormationTest {};

// log det V = log d1 + log d2 = log 6 whatever L is; traces 1/d on the
// diagonal, 0 below it.
TEST_F(CholTest, LogDeterminantAndTracesComeFromThePivots) {
  const int32_t f = add_parameters({2.0, -1.3, 3.0});
  const int32_t s = add_structure(2, form_class::kChol, f, 3);
  record(s).factor_flag() = 1;
  record(s).sub_kind() = 2;
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_NEAR(logdets_[static_cast<std::size_t>(s)], std::log(6.0), 1e-14);
  EXPECT_DOUBLE_EQ(traces_[static_cast<std::size_t>(f)], 0.5);
  EXPECT_EQ(traces_[static_cast<std::size_t>(f + 1)], 0.0);
  EXPECT_DOUBLE_EQ(traces_[static_cast<std::size_t>(f + 2)], 1.0 / 3.0);
  for (int32_t p = f; p < f + 3; ++p) EXPECT_EQ(type_[static_cast<std::size_t>(p)], type_code::kMatern);
  EXPECT_EQ(parameter_entries_[static_cast<std::size_t>(f + 1)].first.extra, 2);   // row 2, below the diagonal
  EXPECT_EQ(parameter_entries_[static_cast<std::size_t>(f + 2)].first.extra, -2);  // row 2, diagonal
}

// The band: sub-kind 2 (order 1) on 3 rows fixes (3, 1); sub-kind -2
// (suffix C, order 1) on 4 rows fixes (3, 2), (4, 2) and (4, 3) and keeps
// column 1 free.  Fixed elements become 0, code F, with the entry
// (6001, s1, 0, 6001, s2, 0).
TEST_F(CholTest, BandFixesTheElementsOutsideIt) {
  struct Band {
    int32_t n, sub_kind;
    std::vector<std::pair<int32_t, int32_t>> fixed;
  };
  for (const Band& b : {Band{3, 2, {{3, 1}}}, Band{4, -2, {{3, 2}, {4, 2}, {4, 3}}}}) {
    SetUp();
    std::vector<double> values(static_cast<std::size_t>(packed_length(b.n)), 0.4);
    for (int32_t i = 1; i <= b.n; ++i) values[static_cast<std::size_t>(packed_index(i, i) - 1)] = 2.0;
    const int32_t f = add_parameters(values);
    const int32_t s = add_structure(b.n, form_class::kChol, f, static_cast<int32_t>(values.size()));
    record(s).factor_flag() = 1;
    record(s).sub_kind() = b.sub_kind;
    form();
    ASSERT_EQ(args().error, 0);
    for (int32_t i = 1; i <= b.n; ++i)
      for (int32_t j = 1; j <= i; ++j) {
        const auto p = static_cast<std::size_t>(f + packed_index(i, j) - 1);
        const bool fixed = std::find(b.fixed.begin(), b.fixed.end(), std::make_pair(i, j)) != b.fixed.end();
        SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j));
        EXPECT_EQ(constraint_[p] == constraint_code::kFixed, fixed);
        EXPECT_EQ(gamma_[p], fixed ? 0.0 : values[p - static_cast<std::size_t>(f)]);
        if (fixed) {
          EXPECT_EQ(parameter_entries_[p].first.code, storage_code::kCholBase + 1);
          EXPECT_EQ(parameter_entries_[p].first.position, 0);
          EXPECT_EQ(parameter_entries_[p].second.position, 0);
        }
      }
  }
}

// Starting values given as a covariance matrix (factor flag clear) become
// its factors: V = [[4, 2, -2], [2, 5, 1], [-2, 1, 6]] has d1 = 4,
// L21 = 0.5, L31 = -0.5, d2 = 5 - 1 = 4, L32 = (1 + 1)/4 = 0.5,
// d3 = 6 - 1 - 1 = 4; V read back is the given matrix.
TEST_F(CholTest, StartingCovarianceMatrixIsFactored) {
  const std::vector<double> v = {4.0, 2.0, 5.0, -2.0, 1.0, 6.0};
  const int32_t f = add_parameters(v);
  const int32_t s = add_structure(3, form_class::kChol, f, 6);
  record(s).sub_kind() = 3;
  form();
  ASSERT_EQ(args().error, 0);
  const std::vector<double> factors = {4.0, 0.5, 4.0, -0.5, 0.5, 4.0};
  for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(gamma_[f + k], factors[k], 1e-14) << k;
  const Dense back = expand(structure_entries_[static_cast<std::size_t>(s)].first, s, 3);
  EXPECT_LT(testing_support::relative_difference(back, Dense::from_packed(v, 3)), 1e-14);
  EXPECT_NEAR(logdets_[static_cast<std::size_t>(s)], std::log(64.0), 1e-13);
}

// A pivot below 1e-6 fixes itself (code F) and its column of L at 0.
TEST_F(CholTest, SmallPivotFixesItsColumn) {
  const int32_t f = add_parameters({2.0, 0.3, 1.0, 0.2, 0.4, 5e-7, 0.1, 0.2, 0.6, 1.5});
  const int32_t s = add_structure(4, form_class::kChol, f, 10);
  record(s).factor_flag() = 1;
  record(s).sub_kind() = 4;
  iteration = 3;
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_EQ(constraint_[static_cast<std::size_t>(f + 5)], constraint_code::kFixed);  // d3
  EXPECT_EQ(gamma_[static_cast<std::size_t>(f + 8)], 0.0);                           // L(4, 3)
  EXPECT_EQ(constraint_[static_cast<std::size_t>(f + 8)], constraint_code::kFixed);
  EXPECT_EQ(gamma_[static_cast<std::size_t>(f + 7)], 0.2);  // L(4, 2) stays
}

// A wrong parameter count is failure 1011; an indefinite starting matrix
// with the first parameter constrained positive too.
TEST_F(CholTest, FailuresAre1011) {
  const int32_t f = add_parameters({1.0, 0.2, 1.0, 0.5});
  add_structure(2, form_class::kChol, f, 4);
  form();
  EXPECT_EQ(args().error, 1011);
  SetUp();
  const int32_t g = add_parameters({1.0, 2.0, 1.0});
  const int32_t s = add_structure(2, form_class::kChol, g, 3);
  record(s).sub_kind() = 2;
  form();
  EXPECT_EQ(args().error, 1011);
}

// Hand-worked ANTE cases.
class AnteTest : public FormationTest {};

// e = (2, 4), U(2, 1) = 0.7: V^-1 = U' E U has determinant 8, so
// log det V = -log 8; the traces of the diagonal elements are -1/e.
TEST_F(AnteTest, LogDeterminantAndTracesComeFromTheDiagonal) {
  const int32_t f = add_parameters({2.0, 0.7, 4.0});
  const int32_t s = add_structure(2, form_class::kAnte, f, 3);
  record(s).factor_flag() = 1;
  record(s).sub_kind() = 2;
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_NEAR(logdets_[static_cast<std::size_t>(s)], -std::log(8.0), 1e-14);
  EXPECT_DOUBLE_EQ(traces_[static_cast<std::size_t>(f)], -0.5);
  EXPECT_EQ(traces_[static_cast<std::size_t>(f + 1)], 0.0);
  EXPECT_DOUBLE_EQ(traces_[static_cast<std::size_t>(f + 2)], -0.25);
}

// A diagonal of 2e5 on a later iteration is held at 1e5 with code C.
TEST_F(AnteTest, LargeDiagonalIsHeld) {
  const int32_t f = add_parameters({2e5, 0.1, 3.0});
  const int32_t s = add_structure(2, form_class::kAnte, f, 3);
  record(s).factor_flag() = 1;
  record(s).sub_kind() = 2;
  iteration = 3;
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_EQ(gamma_[static_cast<std::size_t>(f)], 1e5);
  EXPECT_EQ(constraint_[static_cast<std::size_t>(f)], constraint_code::kConstrained);
}

// A starting covariance matrix becomes the factors of its inverse: for
// V = [[4, 2], [2, 5]], V^-1 = [[5, -2], [-2, 4]] / 16 = U' E U with
// e2 = 4/16 = 0.25, U(2, 1) = -2/4 = -0.5, e1 = 5/16 - 0.25 x 0.25 = 0.25.
// A band of order 0 (sub-kind 1) fixes U(2, 1) at 0 instead.
TEST_F(AnteTest, StartingCovarianceMatrixGivesTheFactorsOfItsInverse) {
  const int32_t f = add_parameters({4.0, 2.0, 5.0});
  const int32_t s = add_structure(2, form_class::kAnte, f, 3);
  record(s).sub_kind() = 2;
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_NEAR(gamma_[static_cast<std::size_t>(f)], 0.25, 1e-15);
  EXPECT_NEAR(gamma_[static_cast<std::size_t>(f + 1)], -0.5, 1e-15);
  EXPECT_NEAR(gamma_[static_cast<std::size_t>(f + 2)], 0.25, 1e-15);
  const Dense back = expand(structure_entries_[static_cast<std::size_t>(s)].first, s, 2);
  EXPECT_LT(testing_support::relative_difference(back, Dense::from_packed({4.0, 2.0, 5.0}, 2)), 1e-14);
  SetUp();
  const int32_t g = add_parameters({4.0, 2.0, 5.0});
  const int32_t t = add_structure(2, form_class::kAnte, g, 3);
  record(t).sub_kind() = 1;
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_EQ(gamma_[static_cast<std::size_t>(g + 1)], 0.0);
  EXPECT_EQ(constraint_[static_cast<std::size_t>(g + 1)], constraint_code::kFixed);
}

TEST_F(AnteTest, SingularStartingMatrixIs1012) {
  const int32_t f = add_parameters({1.0, 1.0, 1.0});
  const int32_t s = add_structure(2, form_class::kAnte, f, 3);
  record(s).sub_kind() = 2;
  form();
  EXPECT_EQ(args().error, 1012);
}

// Hand-worked FA and FACV cases.
class FaTest : public FormationTest {
 public:
  int32_t add_fa(int32_t cls, int32_t n, int32_t k, const std::vector<double>& values, int32_t flag) {
    const int32_t f = add_parameters(values);
    const int32_t s = add_structure(n, cls, f, static_cast<int32_t>(values.size()));
    record(s).factor_flag() = flag;
    record(s).sub_kind() = k;
    return s;
  }
  double g(int32_t k) const { return gamma_[static_cast<std::size_t>(k)]; }
};

// Five rows, two factors, values for one factor only (ten values, slots
// 11-15 zero): factor 1 and the variances stay, factor 2 becomes 0.01,
// the factor flag 1.
TEST_F(FaTest, ValuesForFewerFactorsAreCompleted) {
  const std::vector<double> given = {0.5, 0.4, 0.3, 0.2, 0.1, 1.0, 2.0, 3.0, 4.0, 5.0, 0, 0, 0, 0, 0};
  const int32_t s = add_fa(form_class::kFacv, 5, 2, given, 0);
  const int32_t f = record(s).first_parameter();
  form();
  ASSERT_EQ(args().error, 0);
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(g(f + i), given[static_cast<std::size_t>(i)]);
    EXPECT_EQ(g(f + 5 + i), sp(0.01f));
    EXPECT_EQ(g(f + 10 + i), given[static_cast<std::size_t>(5 + i)]);
  }
  EXPECT_EQ(record(s).factor_flag(), 1);
  EXPECT_EQ(record(s).sub_kind(), 2);
}

// An exact one-factor covariance matrix lambda lambda' + psi given as
// starting values (factor flag clear): the geometric-mean rule gives
// l(i) = lambda(i)/s(i) exactly (for a rank-one correlation pattern
// a(i) a(j), L(i) = (n - 2) log a(i) + sum log a and t = sum log a), so the
// FACV loadings are lambda and the specific variances psi.  Three factors
// asked of four rows give one.
TEST_F(FaTest, UnstructuredStartingMatrixGivesLoadings) {
  const std::vector<double> lambda = {1.2, 0.9, 1.5, 0.7}, psi = {0.5, 0.8, 0.6, 0.9};
  std::vector<double> a;
  for (int32_t i = 0; i < 4; ++i)
    for (int32_t j = 0; j <= i; ++j) a.push_back(lambda[i] * lambda[j] + (i == j ? psi[i] : 0.0));
  const int32_t s = add_fa(form_class::kFacv, 4, 3, a, 0);
  const int32_t f = record(s).first_parameter();
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_EQ(record(s).sub_kind(), 1);
  EXPECT_EQ(record(s).parameter_count(), 8);
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(g(f + i), lambda[static_cast<std::size_t>(i)], 1e-12);
    EXPECT_NEAR(g(f + 4 + i), psi[static_cast<std::size_t>(i)], 1e-12);
    EXPECT_EQ(type_[static_cast<std::size_t>(f + 4 + i)], type_code::kVariance);
  }
  for (int32_t p = f + 8; p < f + 10; ++p) {
    EXPECT_EQ(g(p), 0.0);
    EXPECT_EQ(constraint_[static_cast<std::size_t>(p)], constraint_code::kFixed);
  }
}

// An FA loading whose square with the earlier squares of its row passes
// 0.999 is pulled back to sqrt(0.999 - earlier) with its sign and code B;
// a loading constrained Z is fixed at 0.
TEST_F(FaTest, LoadingsAreBoundedAndZeroConstraintsFixed) {
  const int32_t s = add_fa(form_class::kFa, 4, 2, {0.8, 0.3, 0.2, 0.4, -0.7, 0.1, 0.3, 0.2, 1, 1, 1, 1}, 1);
  const int32_t f = record(s).first_parameter();
  constraint_[static_cast<std::size_t>(f + 7)] = constraint_code::kZero;
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_DOUBLE_EQ(g(f + 4), -std::sqrt(std::fabs(sp(0.999f) - 0.64)));
  EXPECT_EQ(constraint_[static_cast<std::size_t>(f + 4)], constraint_code::kBoundary);
  EXPECT_EQ(g(f + 7), 0.0);
  EXPECT_EQ(constraint_[static_cast<std::size_t>(f + 7)], constraint_code::kFixed);
  EXPECT_EQ(traces_[static_cast<std::size_t>(f + 8)], 1.0);  // the variances' traces 1/sigma^2 (common finish)
}

// Failures: a zero diagonal in a starting covariance matrix and an FA
// variance of 1e-9 are 1010 (FACV accepts the variance); an FACV matrix of
// rank one on three rows has two singular rows, 1102.  Their run-level text
// is "Variance structure is not positive definite".
TEST_F(FaTest, Failures) {
  add_fa(form_class::kFacv, 3, 1, {1.0, 0.2, 0.0, 0.1, 0.1, 2.0}, 0);
  form();
  EXPECT_EQ(args().error, 1010);
  SetUp();
  add_fa(form_class::kFa, 3, 1, {0.5, 0.5, 0.5, 1.0, 1e-9, 1.0}, 1);
  form();
  EXPECT_EQ(args().error, 1010);
  SetUp();
  add_fa(form_class::kFacv, 3, 1, {0.5, 0.5, 0.5, 1.0, 1e-9, 1.0}, 1);
  form();
  EXPECT_EQ(args().error, 0);
  SetUp();
  add_fa(form_class::kFacv, 3, 1, {0.5, 0.6, 0.7, 0.0, 0.0, 0.0}, 1);
  form();
  EXPECT_EQ(args().error, 1102);
  for (const int32_t code : {1010, 1011, 1012, 1102}) {
    FixedText<60> text;
    seterrtxt(code, text);
    EXPECT_EQ(text.trimmed(), "Variance structure is not positive definite") << code;
  }
}

}  // namespace
}  // namespace ostrel
