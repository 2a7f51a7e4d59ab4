// Correlation structures (CORU, CORB, CORG) in the formation driver.
//
// Reference figures: the property cases build K from the parameter values
// densely here (unit diagonal; one rho, rho by |i - j|, or one per pair),
// then sigma^2 K or D K D with D the square roots of the variances, and
// compare with the fixture's Gauss-Jordan inverse and log-determinant; the
// traces and derivative objects are compared with central differences of
// the formed log det R, R and R^-1.  The closed-form cases are worked by
// hand beside each (single-precision constants as sp(...)).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "shared/numbers.h"
#include "support/formation_fixture.h"
#include "varstruct/q7vvsf.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

using testing_support::Dense;
using testing_support::FormationTest;

enum class Form { kUniform, kBanded, kGeneral };
enum class Variances { kNone, kCommon, kHeterogeneous };

// The dense correlation matrix of the parameters from f.
Dense correlation_model(Form form, const std::vector<double>& g, int32_t f, int32_t n) {
  Dense k = Dense::identity(n);
  for (int32_t i = 2; i <= n; ++i)
    for (int32_t j = 1; j < i; ++j) {
      int32_t t = 1;
      if (form == Form::kBanded) t = i - j;
      if (form == Form::kGeneral) t = static_cast<int32_t>(packed_index(i - 1, j));
      k(i, j) = k(j, i) = g[static_cast<std::size_t>(f + t - 1)];
    }
  return k;
}

// Positive definite correlations for each form: the AR(1) band seed^t, and for
// the general form the correlations of a random covariance matrix.
std::vector<double> correlations(Form form, int32_t n, double seed) {
  if (form == Form::kUniform) return {seed};
  if (form == Form::kBanded) {
    std::vector<double> v;
    for (int32_t t = 1; t < n; ++t) v.push_back(std::pow(seed, t));  // AR(1) correlations
    return v;
  }
  // A covariance matrix L L' with a fixed pseudo-random lower L.
  Dense l(n);
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= i; ++j) l(i, j) = i == j ? 1.0 + 0.1 * i : std::sin(seed * (3 * i + j));
  Dense v(n);
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= n; ++j)
      for (int32_t k = 1; k <= n; ++k) v(i, j) += l(i, k) * l(j, k);
  std::vector<double> out;
  for (int32_t i = 2; i <= n; ++i)
    for (int32_t j = 1; j < i; ++j) out.push_back(v(i, j) / std::sqrt(v(i, i) * v(j, j)));
  return out;
}

class FormationCorrelationTest : public FormationTest {
 public:
  // A correlation structure on new parameters: the correlations, then
  // sigma^2 or the n variances.  Returns the structure number.
  int32_t add_correlation(int32_t n, const std::vector<double>& rho, Variances v = Variances::kNone) {
    std::vector<double> values = rho;
    if (v == Variances::kCommon) values.push_back(1.7);
    if (v == Variances::kHeterogeneous)
      for (int32_t j = 1; j <= n; ++j) values.push_back(0.5 + 0.4 * j);
    const int32_t f = add_parameters(values);
    const int32_t s = add_structure(n, form_class::kCorrelation, f, static_cast<int32_t>(values.size()));
    if (v == Variances::kCommon) record(s).scale_parameter() = f + static_cast<int32_t>(rho.size());
    return s;
  }
};

TEST_F(FormationCorrelationTest, FormsMatchTheDenseModelWithAndWithoutVariances) {
  struct Case {
    Form form;
    int32_t n;
    double seed;
  };
  const std::vector<Case> cases = {
      {Form::kUniform, 2, 0.35},  // order 2, one correlation: formed as CORG
      {Form::kUniform, 4, 0.35}, {Form::kUniform, 5, -0.2}, {Form::kUniform, 7, 0.6},
      {Form::kBanded, 3, 0.5},   {Form::kBanded, 5, -0.45}, {Form::kBanded, 6, 0.6},
      {Form::kGeneral, 3, 0.7},  {Form::kGeneral, 4, 1.3},  {Form::kGeneral, 6, 0.4},
  };
  for (const Case& c : cases) {
    for (Variances v : {Variances::kNone, Variances::kCommon, Variances::kHeterogeneous}) {
      SCOPED_TRACE("form " + std::to_string(static_cast<int>(c.form)) + " order " + std::to_string(c.n) +
                   " variances " + std::to_string(static_cast<int>(v)));
      SetUp();
      const std::vector<double> rho = correlations(c.form, c.n, c.seed);
      const int32_t s = add_correlation(c.n, rho, v);
      const int32_t f = record(s).first_parameter();
      const int32_t k = static_cast<int32_t>(rho.size());
      const int32_t n = c.n;
      const Form form = c.form;
      std::vector<FormationTest::ParameterRead> reads;
      for (int32_t t = 0; t < k; ++t) reads.push_back({f + t, 0, 0});
      if (v == Variances::kCommon) reads.push_back({f + k, 1, -1});
      if (v == Variances::kHeterogeneous)
        for (int32_t j = 1; j <= n; ++j) reads.push_back({f + k + j - 1, j, -j});
      check_formed_structure(
          s, n,
          [form, f, n, k, v](const std::vector<double>& g) {
            const Dense kk = correlation_model(form, g, f, n);
            if (v == Variances::kCommon) return kk.scaled(g[static_cast<std::size_t>(f + k)]);
            if (v != Variances::kHeterogeneous) return kk;
            std::vector<double> roots;
            for (int32_t j = 0; j < n; ++j) roots.push_back(std::sqrt(g[static_cast<std::size_t>(f + k + j)]));
            const Dense d = Dense::diagonal(roots);
            return d * kk * d;
          },
          reads);
      EXPECT_EQ(record(s).model_parameter_count(), k);
      for (int32_t t = 0; t < k; ++t) EXPECT_EQ(type_[static_cast<std::size_t>(f + t)], type_code::kCorrelation);
      // The storage codes of each form (an order-2 uniform one is general).
      const ResultEntry e = structure_entries_[static_cast<std::size_t>(s)];
      const ResultEntry pe = parameter_entries_[static_cast<std::size_t>(f + k - 1)];
      if (form == Form::kGeneral || n == 2) {
        EXPECT_EQ(e.first.code, storage_code::kPacked);
        EXPECT_EQ(pe.first.code, storage_code::kPackedUnitBase + packed_index(n, n - 1));
      } else if (form == Form::kBanded) {
        EXPECT_EQ(e.first.code, storage_code::kToeplitz);
        EXPECT_EQ(pe.first.code, storage_code::kBandUnitBase + n - 1);
      } else {
        EXPECT_EQ(e.second.code, storage_code::kToeplitz);
        EXPECT_EQ(pe.second.code, storage_code::kToeplitz);
      }
    }
  }
}

// CORU of order 4, rho = 0.5: a = 2, b = -0.4, so K^-1 has diagonal 1.6 and
// off-diagonal -0.4; trace 12 x (-0.4) = -4.8; log det K = 3 log 0.5 +
// log 2.5.  A rho within 1e-4 of 1 is formed as 0.999 (single precision).
TEST_F(FormationCorrelationTest, UniformClosedFormByHand) {
  const int32_t s = add_correlation(4, {0.5});
  form();
  ASSERT_EQ(args().error, 0);
  const Dense kinv = expand(structure_entries_[1].second, s, 4);
  EXPECT_DOUBLE_EQ(kinv(1, 1), 1.6);
  EXPECT_DOUBLE_EQ(kinv(4, 2), -0.4);
  EXPECT_DOUBLE_EQ(traces_[1], -4.8);
  EXPECT_NEAR(logdets_[1], 3 * std::log(0.5) + std::log(2.5), 1e-15);

  SetUp();
  add_correlation(3, {1.00005});
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_EQ(gamma_[1], sp(0.999f));
}

// A uniform correlation at or below -1/(n - 1) leaves K indefinite or
// singular (1 + (n - 1) rho <= 0): not positive definite, 1005.
TEST_F(FormationCorrelationTest, UniformBelowMinusOneOverNMinusOneFails) {
  for (double rho : {-0.5, -0.6}) {
    SetUp();
    add_correlation(3, {rho});
    form();
    EXPECT_EQ(args().error, 1005) << rho;
  }
}

// CORG of order 3 with (0.9, 0.9, -0.9) pattern x, x, -x has determinant
// (1 + x)^2 (1 - 2x): positive definite only for x < 0.5.
//  - x = 0.51 passes after two shrinks by 0.99 (0.51 x 0.99^2 = 0.49985);
//  - x = 0.9 would need 59: the eleventh attempt fails with 1005;
//  - with the first correlation not constrained positive, x = 0.9 is
//    accepted as it is with one negative pivot and two Warnings.
TEST_F(FormationCorrelationTest, GeneralCorrelationRepairsAndItsLimits) {
  const double shrink = sp(0.99f);
  add_correlation(3, {0.51, 0.51, -0.51});
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_EQ(gamma_[1], 0.51 * shrink * shrink);
  EXPECT_EQ(gamma_[3], -0.51 * shrink * shrink);
  EXPECT_EQ(held_messages(), (std::vector<std::string>{"Negative Definite CORG structure modified",
                                                       "Model may not converge to best solution"}));

  SetUp();
  add_correlation(3, {0.9, 0.9, -0.9});
  form();
  EXPECT_EQ(args().error, 1005);
  double shrunk = 0.9;
  for (int i = 0; i < 10; ++i) shrunk *= shrink;
  EXPECT_EQ(gamma_[2], shrunk);

  SetUp();
  add_correlation(3, {0.9, 0.9, -0.9});
  constraint_[1] = constraint_code::kUnbounded;
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_EQ(gamma_[1], 0.9);
  EXPECT_EQ(held_messages(), (std::vector<std::string>{" Non positive definite CORrelation structure matrix.",
                                                       "   0 singularities,  1 negative pivots; order   3"}));
}

// A banded correlation that is not positive definite is not repaired.
TEST_F(FormationCorrelationTest, BandedCorrelationNotPositiveDefiniteFails) {
  add_correlation(3, {0.9, -0.9});  // det = 1 - 2(0.81) - 0.81 + 2(0.81)(-0.9) < 0
  form();
  EXPECT_EQ(args().error, 1005);
}

// Constraint code Z: a CORB correlation is fixed at 0 at every formation, a
// CORG one on the first iteration only; on the first iteration a free CORG
// correlation of exactly 0 starts at 0.01.
TEST_F(FormationCorrelationTest, ZeroConstraintsAndZeroStarts) {
  for (int32_t it : {1, 2}) {
    SCOPED_TRACE("iteration " + std::to_string(it));
    SetUp();
    iteration = it;
    add_correlation(3, {0.4, 0.2});       // CORB, parameters 1-2
    add_correlation(3, {0.3, 0.0, 0.2});  // CORG, parameters 3-5
    constraint_[2] = constraint_code::kZero;
    constraint_[5] = constraint_code::kZero;
    form();
    ASSERT_EQ(args().error, 0);
    EXPECT_EQ(gamma_[2], 0.0);
    EXPECT_EQ(constraint_[2], constraint_code::kFixed);
    EXPECT_EQ(gamma_[4], it == 1 ? sp(0.01f) : 0.0);
    EXPECT_EQ(gamma_[5], it == 1 ? 0.0 : 0.2);
    EXPECT_EQ(constraint_[5], it == 1 ? constraint_code::kFixed : constraint_code::kZero);
  }
}

TEST_F(FormationCorrelationTest, WrongCountsAndNoRoomFail) {
  add_correlation(4, {0.3, 0.2});  // two correlations fit no form of order 4
  form();
  EXPECT_EQ(args().error, 1005);

  SetUp();
  add_correlation(4, {0.3, 0.2, 0.1, 1.0, 1.0, 1.0, 1.0, 1.0});  // 8 = neither k nor k + n
  form();
  EXPECT_EQ(args().error, 1005);

  for (const std::vector<double>& rho : {std::vector<double>{0.3}, {0.3, 0.2, 0.1}}) {
    SetUp();
    free_mark = 10;  // CORU of order 4 needs 16, CORB 14 values below the mark
    add_correlation(4, rho);
    form();
    EXPECT_EQ(args().error, 6);
  }
}

}  // namespace
}  // namespace ostrel
