// OWN structures in the formation driver: the matrices a user's program
// returned, in the special store of the structure's entry (kind 7000 + s),
// formed into V, V^-1, log |V|, dV/dk, V^-1 (dV/dk) V^-1 and the traces.
//
// Reference figures: the property cases build the given matrices from a
// dense model in the test (V = s2 rho^|i - j| and a diagonal
// d_i = a b^(i - 1); in the inverse forms G = V^-1 by the fixture's
// Gauss-Jordan inverse and H_k = V^-1 (dV/dk) V^-1 by dense products),
// refresh them before every call, and compare the formed objects read back
// through the row reader with the model, R R^-1 = I, log |V| with the
// dense log-determinant, and the traces and derivative objects with
// central differences of the formed log |V|, V and V^-1.  The small cases
// are worked by hand beside them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "shared/numbers.h"
#include "support/formation_fixture.h"
#include "varstruct/formation_own.h"
#include "varstruct/special_matrix.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

using testing_support::Dense;
using testing_support::dense_inverse;
using testing_support::FormationTest;
using testing_support::relative_difference;

std::vector<double> packed_of(const Dense& d) {
  std::vector<double> p;
  for (int32_t i = 1; i <= d.n; ++i)
    for (int32_t j = 1; j <= i; ++j) p.push_back(d(i, j));
  return p;
}

// V = s2 rho^|i - j| and its derivatives with respect to rho and s2.
Dense ar1(int32_t n, double rho, double s2, int which) {
  Dense d(n);
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= n; ++j) {
      const int k = std::abs(i - j);
      const double v = which == 0   ? s2 * std::pow(rho, k)
                       : which == 1 ? (k == 0 ? 0.0 : s2 * k * std::pow(rho, k - 1))
                                    : std::pow(rho, k);
      d(i, j) = v;
    }
  return d;
}

// d_i = a b^(i - 1) and its derivatives with respect to a and b.
std::vector<double> diagonal(int32_t n, double a, double b, int which) {
  std::vector<double> d;
  for (int32_t i = 1; i <= n; ++i) {
    const double p = i - 1;
    d.push_back(which == 0   ? a * std::pow(b, p)
                : which == 1 ? std::pow(b, p)
                             : (i == 1 ? 0.0 : a * p * std::pow(b, p - 1)));
  }
  return d;
}

// What the user's program gives for the parameters (rho, s2) or (a, b).
using GivenMatrices = std::function<std::vector<double>(double, double)>;

struct OwnCase {
  std::string name;
  int32_t layout;
  int32_t fourth;
  std::vector<double> start;
  GivenMatrices given;                         // q + 1 matrices, one after the other
  std::function<Dense(double, double)> model;  // V
};

constexpr int32_t kOrder = 4;

std::vector<OwnCase> own_cases() {
  const int32_t n = kOrder;
  const auto v_packed = [n](double r, double s) {
    std::vector<double> out;
    for (int which = 0; which <= 2; ++which) {
      const std::vector<double> p = packed_of(ar1(n, r, s, which));
      out.insert(out.end(), p.begin(), p.end());
    }
    return out;
  };
  const auto g_packed = [n](double r, double s) {
    const Dense vi = dense_inverse(ar1(n, r, s, 0));
    std::vector<double> out = packed_of(vi);
    for (int which = 1; which <= 2; ++which) {
      const std::vector<double> p = packed_of(vi * ar1(n, r, s, which) * vi);
      out.insert(out.end(), p.begin(), p.end());
    }
    return out;
  };
  const auto d_given = [n](double a, double b) {
    std::vector<double> out;
    for (int which = 0; which <= 2; ++which) {
      const std::vector<double> p = diagonal(n, a, b, which);
      out.insert(out.end(), p.begin(), p.end());
    }
    return out;
  };
  const auto g_given = [n](double a, double b) {
    const std::vector<double> d = diagonal(n, a, b, 0);
    std::vector<double> out;
    for (double v : d) out.push_back(1.0 / v);
    for (int which = 1; which <= 2; ++which) {
      const std::vector<double> dd = diagonal(n, a, b, which);
      for (std::size_t i = 0; i < d.size(); ++i) out.push_back(dd[i] / (d[i] * d[i]));
    }
    return out;
  };
  const auto ar1_model = [n](double r, double s) { return ar1(n, r, s, 0); };
  const auto diagonal_model = [n](double a, double b) { return Dense::diagonal(diagonal(n, a, b, 0)); };
  return {
      {"PackedMatrix", own_layout::kPacked, 0, {0.6, 2.5}, v_packed, ar1_model},
      {"PackedToeplitzAnswer", own_layout::kPacked, kOrder, {-0.4, 0.7}, v_packed, ar1_model},
      {"PackedInverse", own_layout::kPacked, -1, {0.6, 2.5}, g_packed, ar1_model},
      {"DiagonalMatrix", own_layout::kDiagonal, 2, {1.5, 0.8}, d_given, diagonal_model},
      {"DiagonalInverse", own_layout::kDiagonal, -2, {1.5, 0.8}, g_given, diagonal_model},
  };
}

class OwnFormationTest : public FormationTest, public ::testing::WithParamInterface<OwnCase> {
 protected:
  // An OWN structure of order n on parameters `values`, its matrices made
  // by `given` from the current parameters before every call.
  int32_t add_own(int32_t n, int32_t layout, int32_t fourth, const std::vector<double>& values,
                  const GivenMatrices& given) {
    const int32_t first = add_parameters(values);
    const int32_t s = add_structure(n, form_class::kOwn, first, static_cast<int32_t>(values.size()));
    const std::vector<double> m = given(values[0], values.size() > 1 ? values[1] : 0.0);
    const int32_t e = add_special(n, special_kind::kOwnBase + s, 0.0, m, {layout, fourth}, 0);
    before_form = [this, e, first, given] {
      const std::vector<double> now =
          given(gamma_[static_cast<std::size_t>(first)], gamma_[static_cast<std::size_t>(first + 1)]);
      const auto p = static_cast<std::size_t>(specials().entry(e).real_position());
      for (std::size_t i = 0; i < now.size(); ++i) special_reals_[p + i] = now[i];
    };
    return s;
  }
};

TEST_P(OwnFormationTest, FormedObjectsMatchDenseModel) {
  const OwnCase& c = GetParam();
  const int32_t s = add_own(kOrder, c.layout, c.fourth, c.start, c.given);
  const int32_t f = record(s).first_parameter();
  check_formed_structure(s, kOrder, [&](const std::vector<double>& g) { return c.model(g[f], g[f + 1]); },
                         {{f, 0, 0}, {f + 1, 0, 0}});
  const int64_t code = c.layout == own_layout::kDiagonal ? storage_code::kDiagonal : storage_code::kPacked;
  EXPECT_EQ(structure_entries_[s].first.code, code);
  EXPECT_EQ(parameter_entries_[f + 1].second.code, code);
}

INSTANTIATE_TEST_SUITE_P(Layouts, OwnFormationTest, ::testing::ValuesIn(own_cases()),
                         [](const ::testing::TestParamInfo<OwnCase>& i) { return i.param.name; });

class OwnFormationCaseTest : public OwnFormationTest {};

// V = rows (2), (1, 2) and dV = I by hand: V^-1 = rows (2), (-1, 2) / 3,
// log |V| = log 3, tr(V^-1) = 4/3, V^-2 = rows (5), (-4, 5) / 9.  Given in
// the inverse form (G = V^-1, H = V^-2) the same V, log |V| and dV = I come
// back.
TEST_F(OwnFormationCaseTest, TwoByTwoByHandInBothForms) {
  struct Form {
    int32_t fourth;
    std::vector<double> given;
  };
  const Form forms[] = {{0, {2, 1, 2, 1, 0, 1}}, {-1, {2.0 / 3, -1.0 / 3, 2.0 / 3, 5.0 / 9, -4.0 / 9, 5.0 / 9}}};
  for (const Form& fm : forms) {
    SCOPED_TRACE(fm.fourth);
    SetUp();
    const int32_t s = add_own(2, own_layout::kPacked, fm.fourth, {0.5}, [&](double, double) { return fm.given; });
    const int32_t f = record(s).first_parameter();
    form();
    ASSERT_EQ(args().error, 0);
    EXPECT_NEAR(logdets_[s], std::log(3.0), 1e-14);
    EXPECT_NEAR(traces_[f], 4.0 / 3, 1e-14);
    const Dense v = expand(structure_entries_[s].first, s, 2);
    const Dense dv = expand(parameter_entries_[f].first, s, 2);
    const Dense sandwich = expand(parameter_entries_[f].second, s, 2);
    EXPECT_LT(relative_difference(v, Dense::from_packed({2, 1, 2}, 2)), 1e-14);
    EXPECT_LT(relative_difference(dv, Dense::identity(2)), 1e-14);
    EXPECT_LT(relative_difference(sandwich, Dense::from_packed({5.0 / 9, -4.0 / 9, 5.0 / 9}, 2)), 1e-14);
  }
}

// F = 1000, n = 3, q = 2, layout 9: V at 995..1000, V^-1 at 989, dV/d1 at
// 983, its sandwich at 977, dV/d2 at 971, its sandwich at 965; mark 964.
TEST_F(OwnFormationCaseTest, StorageLiesBelowTheMarkInDocumentedOrder) {
  free_mark = 1000;
  const auto given = [](double r, double v) {
    std::vector<double> out;
    for (int which = 0; which <= 2; ++which) {
      const std::vector<double> p = packed_of(ar1(3, r, v, which));
      out.insert(out.end(), p.begin(), p.end());
    }
    return out;
  };
  const int32_t s = add_own(3, own_layout::kPacked, 0, {0.5, 2.0}, given);
  const int32_t f = record(s).first_parameter();
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_EQ(args().free_mark, 964);
  EXPECT_EQ(structure_entries_[s].first.position, 995);
  EXPECT_EQ(structure_entries_[s].second.position, 989);
  EXPECT_EQ(parameter_entries_[f].first.position, 983);
  EXPECT_EQ(parameter_entries_[f].second.position, 977);
  EXPECT_EQ(parameter_entries_[f + 1].first.position, 971);
  EXPECT_EQ(parameter_entries_[f + 1].second.position, 965);
}

// The scratch of the inverse (3T + n^2 + n = 30 words for n = 3) would
// reach into the 24 words just taken below a mark of 50: workspace error
// 6 instead of overwriting them.
TEST_F(OwnFormationCaseTest, ScratchThatReachesTheStorageIsWorkspaceFailure) {
  free_mark = 50;
  const int32_t s = add_own(3, own_layout::kPacked, 0, {0.5}, [](double r, double) {
    std::vector<double> out = packed_of(ar1(3, r, 1.0, 0));
    const std::vector<double> d = packed_of(ar1(3, r, 1.0, 1));
    out.insert(out.end(), d.begin(), d.end());
    return out;
  });
  form();
  EXPECT_EQ(args().error, 6);
  EXPECT_EQ(structure_entries_[s], ResultEntry{});
}

TEST_F(OwnFormationCaseTest, FailuresOfTheStructure) {
  // Singular V, rows (1), (1, 1): 1007 and no structure entry.
  int32_t s =
      add_own(2, own_layout::kPacked, 0, {0.5}, [](double, double) { return std::vector<double>{1, 1, 1, 1, 0, 1}; });
  form();
  EXPECT_EQ(args().error, 1007);
  EXPECT_EQ(structure_entries_[s], ResultEntry{});

  // No special-matrix entry of kind 7000 + s: 1007.
  SetUp();
  before_form = nullptr;
  s = add_structure(3, form_class::kOwn, add_parameters({0.5}), 1);
  form();
  EXPECT_EQ(args().error, 1007);
}

// Layout 8 with a zero value: its reciprocal is 0 and log |V| skips it
// (log 2 + log 4); dV/dk = 1 in the first cell gives the trace 1/2.
TEST_F(OwnFormationCaseTest, DiagonalZeroValueHasZeroReciprocal) {
  const int32_t s =
      add_own(3, own_layout::kDiagonal, 2, {0.5}, [](double, double) { return std::vector<double>{2, 0, 4, 1, 0, 0}; });
  const int32_t f = record(s).first_parameter();
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_NEAR(logdets_[s], std::log(8.0), 1e-14);
  EXPECT_NEAR(traces_[f], 0.5, 1e-15);
  const Dense inverse = expand(structure_entries_[s].second, s, 3);
  EXPECT_EQ(inverse(2, 2), 0.0);
  EXPECT_EQ(inverse(3, 3), 0.25);
}

// In the inverse form a parameter whose value is exactly 0 is fixed; one
// whose value is not keeps its code.
TEST_F(OwnFormationCaseTest, InverseFormFixesParameterAtZero) {
  const auto given = [](double, double) { return std::vector<double>{1, 0, 1, 1, 0, 0, 0, 0, 1}; };
  const int32_t s = add_own(2, own_layout::kPacked, -1, {0.0, 0.3}, given);
  const int32_t f = record(s).first_parameter();
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_EQ(constraint_[f], constraint_code::kFixed);
  EXPECT_EQ(constraint_[f + 1], constraint_code::kPositive);
}

}  // namespace
}  // namespace ostrel
