// XFA structures: the formation q7vvxf (G = [L L' + Psi, L; L', I], its
// generalised inverse H, log det, traces and derivative objects), its
// fitting schedule on the first and later formations, the rotation of the
// loadings q7vvxfar and the starting values from a US matrix us2xfa.
//
// Reference figures: G is built densely in the test from the parameters;
// H is checked against the Gauss-Jordan inverse of G with the traits of
// zero specific variance deleted, padded with zeros (the inverse of the
// reduced model: with no zero variance this is G^-1 itself); G H G = G;
// log det G against the dense log-determinant of that reduced G; every
// trace against the central difference of the formed log det, every first
// object against the central difference of the formed G (for a loading of
// a trait with zero specific variance, without its link to the factor)
// and every second object against minus the central difference of the
// formed H.  The
// eigenvalues of L'L and the US decomposition come from numpy
// (numpy.linalg.eigh, commands beside each figure).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "shared/numbers.h"
#include "support/formation_fixture.h"
#include "varstruct/formation_xfa.h"
#include "varstruct/structure_tables.h"
#include "varstruct/us2xfa.h"
#include "varstruct/xfa_rotation.h"

namespace ostrel {
namespace {

using testing_support::Dense;
using testing_support::FormationTest;

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// G of p traits and k factors from the parameters at f (psi, then the
// loadings column by column).
Dense xfa_model(const std::vector<double>& g, int32_t f, int32_t p, int32_t k) {
  const auto psi = [&](int32_t i) { return g[at(f + i - 1)]; };
  const auto l = [&](int32_t i, int32_t c) { return g[at(f + p + (c - 1) * p + i - 1)]; };
  Dense m(p + k);
  for (int32_t i = 1; i <= p; ++i) {
    for (int32_t j = 1; j <= p; ++j) {
      double s = i == j ? psi(i) : 0.0;
      for (int32_t c = 1; c <= k; ++c) s += l(i, c) * l(j, c);
      m(i, j) = s;
    }
    for (int32_t c = 1; c <= k; ++c) m(i, p + c) = m(p + c, i) = l(i, c);
  }
  for (int32_t c = 1; c <= k; ++c) m(p + c, p + c) = 1.0;
  return m;
}

// The rows and columns of `keep` taken out of m, and a matrix of the
// reduced order put back at those places (zeros elsewhere).
Dense reduce(const Dense& m, const std::vector<int32_t>& keep) {
  Dense r(static_cast<int32_t>(keep.size()));
  for (int32_t a = 1; a <= r.n; ++a)
    for (int32_t b = 1; b <= r.n; ++b) r(a, b) = m(keep[at(a - 1)], keep[at(b - 1)]);
  return r;
}
Dense pad(const Dense& r, const std::vector<int32_t>& keep, int32_t n) {
  Dense m(n);
  for (int32_t a = 1; a <= r.n; ++a)
    for (int32_t b = 1; b <= r.n; ++b) m(keep[at(a - 1)], keep[at(b - 1)]) = r(a, b);
  return m;
}

struct XfaCase {
  std::string name;
  int32_t p;
  int32_t k;
  std::vector<double> psi;
  std::vector<double> loadings;  // column by column
};

std::vector<XfaCase> xfa_cases() {
  return {
      {"k1", 3, 1, {0.5, 0.8, 0.3}, {1.2, 0.7, -0.9}},
      {"k1_zero_psi", 3, 1, {0.5, 0.0, 0.3}, {1.2, 0.7, -0.9}},
      {"k2", 4, 2, {0.6, 0.4, 0.9, 0.5}, {1.1, 0.8, 0.6, -0.7, 0.3, -0.5, 0.9, 0.4}},
      {"k2_zero_psi", 4, 2, {0.6, 0.0, 0.9, 0.5}, {1.1, 0.8, 0.6, -0.7, 0.3, -0.5, 0.9, 0.4}},
      {"k3",
       5,
       3,
       {0.6, 0.4, 0.9, 0.5, 0.7},
       {1.1, 0.8, 0.6, -0.7, 0.5, 0.3, -0.5, 0.9, 0.4, 0.2, 0.2, 0.1, -0.3, 0.6, -0.4}},
      {"k3_two_zero_psi",
       5,
       3,
       {0.0, 0.4, 0.9, 0.0, 0.7},
       {1.1, 0.8, 0.6, -0.7, 0.5, 0.3, -0.5, 0.9, 0.4, 0.2, 0.2, 0.1, -0.3, 0.6, -0.4}},
  };
}

class XfaFormationTest : public FormationTest, public ::testing::WithParamInterface<XfaCase> {};

// Later formations (iteration 2, no schedule set up) neither rotate nor
// change the values, so every object can be differenced.
TEST_P(XfaFormationTest, MatricesDerivativesAndTracesMatchTheDenseModel) {
  const XfaCase& c = GetParam();
  const int32_t p = c.p, k = c.k, n = p + k;
  std::vector<double> values = c.psi;
  values.insert(values.end(), c.loadings.begin(), c.loadings.end());
  const int32_t f = add_parameters(values);
  const int32_t s = add_structure(n, form_class::kXfa, f, static_cast<int32_t>(values.size()));
  record(s).sub_kind() = k;
  record(s).factor_flag() = 1;
  iteration = 2;
  std::vector<int32_t> keep;  // non-zero traits and the factors
  for (int32_t i = 1; i <= n; ++i)
    if (i > p || c.psi[at(i - 1)] != 0.0) keep.push_back(i);
  const auto g_model = [&] { return xfa_model(gamma_, f, p, k); };
  const auto h_model = [&] { return pad(testing_support::dense_inverse(reduce(g_model(), keep)), keep, n); };

  form();
  ASSERT_EQ(args().error, 0);
  const ResultEntry e = structure_entries_[at(s)];
  const Dense g = expand(e.first, s, n), h = expand(e.second, s, n);
  EXPECT_LT(testing_support::relative_difference(g, g_model()), 1e-12);
  EXPECT_LT(testing_support::relative_difference(h, h_model()), 1e-10);
  EXPECT_LT(testing_support::relative_difference(g * h * g, g), 1e-10);
  EXPECT_NEAR(logdets_[at(s)], testing_support::dense_logdet(reduce(g_model(), keep)), 1e-10);
  const int32_t zeros = static_cast<int32_t>(std::count(c.psi.begin(), c.psi.end(), 0.0));
  EXPECT_EQ(record(s).xfa_zero_variances(), zeros);
  EXPECT_EQ(args().factor_constraint_count, k * (k - 1) / 2);
  EXPECT_EQ(free_mark - args().free_mark, 2 * packed_length(n));

  struct Base {
    int32_t q;
    double trace;
    Dense first, second;
  };
  std::vector<Base> base;
  for (int32_t q = f; q < f + static_cast<int32_t>(values.size()); ++q) {
    const ResultEntry pe = parameter_entries_[at(q)];
    const bool zero_psi = q < f + p && gamma_[at(q)] == 0.0;
    SCOPED_TRACE("parameter " + std::to_string(q));
    if (zero_psi) {  // no derivative: the variance is out of the model
      EXPECT_EQ(pe.first.code, storage_code::kNoDerivative);
      EXPECT_EQ(traces_[at(q)], 0.0);
      continue;
    }
    base.push_back({q, traces_[at(q)], expand(pe.first, s, n), expand(pe.second, s, n)});
  }
  for (const Base& b : base) {
    SCOPED_TRACE("parameter " + std::to_string(b.q));
    const double value = gamma_[at(b.q)];
    const double step = 1e-5 * std::max(std::fabs(value), 1e-3);
    double logdet[2];
    Dense gs[2], hs[2];
    for (int side = 0; side < 2; ++side) {
      gamma_[at(b.q)] = value + (side == 0 ? step : -step);
      form();
      ASSERT_EQ(args().error, 0);
      logdet[side] = logdets_[at(s)];
      gs[side] = expand(structure_entries_[at(s)].first, s, n);
      hs[side] = expand(structure_entries_[at(s)].second, s, n);
    }
    gamma_[at(b.q)] = value;
    EXPECT_NEAR(b.trace, (logdet[0] - logdet[1]) / (2 * step), 1e-6);
    // The loading of a trait whose specific variance is 0 leaves out its
    // link to the factor (that trait's equations are substituted into the
    // factor equations): dG/dlambda(i, f) without the unit pair (i, p + f).
    Dense fd_first = (gs[0] - gs[1]).scaled(1.0 / (2 * step));
    if (b.q >= f + p) {
      const int32_t i = (b.q - f - p) % p + 1, factor = (b.q - f - p) / p + 1;
      if (c.psi[at(i - 1)] == 0.0) fd_first(i, p + factor) = fd_first(p + factor, i) = 0.0;
    }
    EXPECT_LT(testing_support::relative_difference(b.first, fd_first), 1e-6);
    EXPECT_LT(testing_support::relative_difference(b.second, (hs[1] - hs[0]).scaled(1.0 / (2 * step))), 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(Factors, XfaFormationTest, ::testing::ValuesIn(xfa_cases()),
                         [](const ::testing::TestParamInfo<XfaCase>& i) { return i.param.name; });

// The first formation of a structure with p traits and k factors.
class XfaScheduleTest : public FormationTest {
 public:
  int32_t add_xfa(int32_t p, int32_t k, const std::vector<double>& values) {
    const int32_t f = add_parameters(values);
    const int32_t s = add_structure(p + k, form_class::kXfa, f, (k + 1) * p);
    record(s).sub_kind() = k;
    record(s).factor_flag() = 1;
    return s;
  }
};

Dense loadings_cross(const std::vector<double>& g, int32_t first, int32_t p, int32_t k, bool outer) {
  const auto l = [&](int32_t i, int32_t c) { return g[at(first + p + (c - 1) * p + i - 1)]; };
  const int32_t m = outer ? p : k;
  Dense d(m);
  for (int32_t a = 1; a <= m; ++a)
    for (int32_t b = 1; b <= m; ++b) {
      double s = 0.0;
      if (outer)
        for (int32_t c = 1; c <= k; ++c) s += l(a, c) * l(b, c);
      else
        for (int32_t i = 1; i <= p; ++i) s += l(i, a) * l(i, b);
      d(a, b) = s;
    }
  return d;
}

// Rotation applies (k = 2, no loading fixed or zero, R = 0): the loadings
// are rotated (L L' unchanged, L'L diagonal with the eigenvalues of the
// starting L'L), pcafix fixes loading (1, 1), the Note is issued, the
// schedule word is set and E grows by 5.
TEST_F(XfaScheduleTest, FirstFormationRotatesAndFixesTheTriangle) {
  // numpy: L = [[.9,.3],[.7,-.4],[.5,.6],[.8,.1],[.4,-.5]];
  // numpy.linalg.eigh(L.T @ L)[0][::-1] = [2.369275970909129, 0.8507240290908714].
  const std::vector<double> start{0.5, 0.6, 0.7, 0.4, 0.3, 0.9, 0.7, 0.5, 0.8, 0.4, 0.3, -0.4, 0.6, 0.1, -0.5};
  const int32_t s = add_xfa(5, 2, start);
  const Dense outer_before = loadings_cross(gamma_, 1, 5, 2, true);
  FormationArgs a = make_args();
  a.xfa_options = {0, 1};
  q7vvsf(a);
  ASSERT_EQ(a.error, 0);
  EXPECT_EQ(a.xfa_options[1], 6);
  EXPECT_EQ(xfa_schedule_word(record(s)), 1);
  EXPECT_LT(testing_support::relative_difference(loadings_cross(gamma_, 1, 5, 2, true), outer_before), 1e-12);
  const Dense inner = loadings_cross(gamma_, 1, 5, 2, false);
  EXPECT_NEAR(inner(1, 1), 2.369275970909129, 1e-12);
  EXPECT_NEAR(inner(2, 2), 0.8507240290908714, 1e-12);
  EXPECT_NEAR(inner(1, 2), 0.0, 1e-12);
  EXPECT_EQ(constraint_[at(6)], constraint_code::kFixed);  // loading (1, 1)
  for (int32_t q = 7; q <= 15; ++q) EXPECT_EQ(constraint_[at(q)], constraint_code::kPositive) << q;
  for (int32_t q = 1; q <= 5; ++q) EXPECT_EQ(type_[at(q)], type_code::kVariance);
  for (int32_t q = 6; q <= 15; ++q) EXPECT_EQ(type_[at(q)], type_code::kLoading);
  EXPECT_EQ(held_messages(), std::vector<std::string>{"XFA model fitted with rotation."});
  // The fixed loading has no derivative.
  EXPECT_EQ(parameter_entries_[at(6)].first.code, storage_code::kNoDerivative);
  EXPECT_EQ(parameter_entries_[at(7)].first.code, storage_code::kXfaBase + 7);
}

// A turn of the two loading columns by a small angle t moves loading
// (i, 1) by t L(i, 2).  When L(1, 2) is 0 (trait 1 loads on the first
// factor alone), holding loading (1, 1) leaves the turn free, the AI
// matrix of the update is singular along it and its step throws the
// loadings out; the held loading moves to the row with the largest
// |L(i, 2)|.  The columns below are orthogonal already (L'L = diag(7,
// 3.5), by hand), so the rotation leaves them as they are up to sign.
TEST_F(XfaScheduleTest, HeldLoadingMovesToARowThatHoldsTheRotation) {
  const std::vector<double> start{1.0, 1.0, 1.0, 1.0, 2.0, 1.0, 1.0, 1.0, 0.0, 1.5, -1.0, -0.5};
  add_xfa(4, 2, start);
  FormationArgs a = make_args();
  a.xfa_options = {0, 1};
  q7vvsf(a);
  ASSERT_EQ(a.error, 0);
  EXPECT_NEAR(std::fabs(gamma_[at(10)]), 1.5, 1e-12);      // loading (2, 2), the largest of column 2
  EXPECT_NEAR(gamma_[at(9)], 0.0, 1e-12);                  // loading (1, 2)
  EXPECT_EQ(constraint_[at(6)], constraint_code::kFixed);  // loading (2, 1)
  for (int32_t q : {5, 7, 8, 9, 10, 11, 12}) EXPECT_EQ(constraint_[at(q)], constraint_code::kPositive) << q;
  // The next formation keeps that choice: row 2 still does best.
  iteration = 2;
  FormationArgs b = make_args();
  b.xfa_options = a.xfa_options;
  q7vvsf(b);
  ASSERT_EQ(b.error, 0);
  EXPECT_EQ(constraint_[at(6)], constraint_code::kFixed);
  EXPECT_EQ(constraint_[at(5)], constraint_code::kPositive);
}

// The edge cases of the first formation, one structure each.
TEST_F(XfaScheduleTest, FirstFormationEdgeCases) {
  struct Case {
    std::string name;
    int32_t p, k, release;
    std::vector<double> values;
    std::vector<std::pair<int32_t, int32_t>> codes_in;   // (parameter, code) before
    std::vector<std::pair<int32_t, int32_t>> codes_out;  // (parameter, code) after
    std::vector<std::pair<int32_t, double>> values_out;  // (parameter, value) after
    std::vector<std::string> notes;
    int32_t factor_constraints;
  };
  const std::vector<Case> cases{
      // k = 1: never rotated; a zero loading is fixed; no constraint counted.
      {"k1", 3, 1, 0, {0.5, 0.8, 0.3, 1.2, 0.0, -0.9}, {}, {{5, 4}, {4, 1}}, {{4, 1.2}}, {}, 0},
      // A specific variance of 0 (and one negligible against the largest) is fixed at 0.
      {"zero psi", 3, 1, 0, {0.5, 0.0, 3e-7, 1.2, 0.7, -0.9}, {}, {{2, 4}, {3, 4}, {1, 1}}, {{3, 0.0}}, {}, 0},
      // A loading with code Z switches rotation off: it becomes 0, fixed.
      {"Z loading",
       4,
       2,
       0,
       {0.6, 0.4, 0.9, 0.5, 1.1, 0.8, 0.6, -0.7, 0.3, -0.5, 0.9, 0.4},
       {{9, 2}},
       {{9, 4}, {5, 1}},
       {{9, 0.0}, {5, 1.1}},
       {},
       1},
      // R above 2k + 5 with k = 3: columns 1 and 2 held (code 11), column 3 free.
      {"holding",
       3,
       3,
       20,
       {0.5, 0.8, 0.3, 1.2, 0.7, -0.9, 0.3, 0.5, 0.4, 0.2, -0.6, 0.8},
       {},
       {{4, 11}, {6, 11}, {7, 11}, {9, 11}, {10, 1}, {12, 1}},
       {{4, 1.2}},
       {" XFA model: lower loadings initially held fixed."},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const int32_t s = add_xfa(c.p, c.k, c.values);
    for (const auto& [q, code] : c.codes_in) constraint_[at(q)] = code;
    FormationArgs a = make_args();
    a.xfa_options = {c.release, 0};
    q7vvsf(a);
    ASSERT_EQ(a.error, 0);
    for (const auto& [q, code] : c.codes_out) EXPECT_EQ(constraint_[at(q)], code) << q;
    for (const auto& [q, v] : c.values_out) EXPECT_EQ(gamma_[at(q)], v) << q;
    EXPECT_EQ(held_messages(), c.notes);
    EXPECT_EQ(a.factor_constraint_count, c.factor_constraints);
    EXPECT_EQ(xfa_schedule_word(record(s)), c.notes.empty() ? 0 : 1);
    q7vxer.reset();
  }
}

// Failures: a parameter count other than (k + 1)p on the first formation,
// and record word 5 of 1, give 1015.
TEST_F(XfaScheduleTest, WrongParameterCountFails) {
  const int32_t f = add_parameters({0.5, 0.8, 0.3, 1.2, 0.7});
  const int32_t s = add_structure(4, form_class::kXfa, f, 5);
  record(s).sub_kind() = 1;
  form();
  EXPECT_EQ(args().error, 1015);
}

// Later formations: the drift averaging (iteration 3 or more, no loading
// held, tiny change of LogL and of the loadings) replaces every parameter
// by the mean of its current and previous values; a variance with code Z
// goes to the boundary; iteration 2000 forms G without rotating.
TEST_F(XfaScheduleTest, LaterFormationsAverageDriftAndMoveZeroVariances) {
  const std::vector<double> now{0.5, 0.8, 0.3, 1.2, 0.7, -0.9};
  add_xfa(3, 1, now);
  previous_ = std::vector<double>(gamma_.size(), 0.0);
  const std::vector<double> before{0.52, 0.78, 0.0, 1.19, 0.71, -0.9};
  for (int32_t q = 1; q <= 6; ++q) previous_[at(q)] = before[at(q - 1)];
  constraint_[at(3)] = constraint_code::kZero;
  iteration = 4;
  FormationArgs a = make_args();
  a.delta_loglik = 0.0001;
  q7vvsf(a);
  ASSERT_EQ(a.error, 0);
  EXPECT_EQ(gamma_[at(3)], 0.0);
  EXPECT_EQ(constraint_[at(3)], constraint_code::kBoundary);
  EXPECT_EQ(a.xfa_counter, -1);
  for (int32_t q : {1, 2, 4, 5, 6}) EXPECT_DOUBLE_EQ(gamma_[at(q)], 0.5 * (now[at(q - 1)] + before[at(q - 1)])) << q;
}

// When the likelihood keeps rising (rise count 2 or more), a specific
// variance on the boundary comes back at 2e-5 (single precision), code P;
// with the rise count below 2, a free variance below 1e-5 of its total
// goes to zero with code z (8).
TEST_F(XfaScheduleTest, BoundaryVariancesLeaveAndReturn) {
  add_xfa(3, 1, {0.5, 0.0, 1e-7, 1.2, 0.7, -0.9});
  constraint_[at(2)] = constraint_code::kBoundary;
  iteration = 2;
  FormationArgs a = make_args();
  a.rise_count = 0;
  q7vvsf(a);
  EXPECT_EQ(gamma_[at(3)], 0.0);
  EXPECT_EQ(constraint_[at(3)], 8);
  EXPECT_EQ(gamma_[at(2)], 0.0);
  FormationArgs b = make_args();
  b.rise_count = 2;
  q7vvsf(b);
  for (int32_t q : {2, 3}) {
    EXPECT_EQ(gamma_[at(q)], static_cast<double>(2e-5f)) << q;
    EXPECT_EQ(constraint_[at(q)], constraint_code::kPositive) << q;
  }
  EXPECT_EQ(b.xfa_counter, -1);
}

// q7vvxfar alone: L L' is kept, L'L becomes diagonal with the eigenvalues
// of the original L'L in descending order; loadings that are already
// orthogonal with the larger column first come back unchanged.
TEST(XfaRotation, PrincipalAxesKeepTheCovariance) {
  struct Case {
    int32_t p, k;
    std::vector<double> l;            // column order
    std::vector<double> eigenvalues;  // numpy, descending
  };
  const std::vector<Case> cases{
      // numpy.linalg.eigh(L.T @ L)[0][::-1] for L = [[.9,.3],[.7,-.4],[.5,.6],[.8,.1],[.4,-.5]]
      {5, 2, {0.9, 0.7, 0.5, 0.8, 0.4, 0.3, -0.4, 0.6, 0.1, -0.5}, {2.369275970909129, 0.8507240290908714}},
      // the same for L = [[.9,.3,.2],[.7,-.4,.1],[.5,.6,-.3],[.8,.1,.4],[.4,-.5,.2],[.6,.2,-.1]]
      {6,
       3,
       {0.9, 0.7, 0.5, 0.8, 0.4, 0.6, 0.3, -0.4, 0.6, 0.1, -0.5, 0.2, 0.2, 0.1, -0.3, 0.4, 0.2, -0.1},
       {2.82074862941037, 0.9919312168172532, 0.1573201537723774}},
      // Orthogonal columns, larger first, mostly positive: unchanged.
      {4, 2, {1.0, 1.0, 1.0, 1.0, 0.5, -0.5, 0.5, -0.5}, {4.0, 1.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("k = " + std::to_string(c.k));
    std::vector<double> l = c.l;
    std::vector<double> work(at(xfa_rotation_work_cells(c.k)) + 1, 0.0);
    q7vvxfar(l, c.p, c.k, work, 6);
    const auto el = [&](const std::vector<double>& v, int32_t i, int32_t f) { return v[at((f - 1) * c.p + i - 1)]; };
    for (int32_t i = 1; i <= c.p; ++i)
      for (int32_t j = 1; j <= c.p; ++j) {
        double before = 0.0, after = 0.0;
        for (int32_t f = 1; f <= c.k; ++f) {
          before += el(c.l, i, f) * el(c.l, j, f);
          after += el(l, i, f) * el(l, j, f);
        }
        EXPECT_NEAR(after, before, 1e-12);
      }
    for (int32_t f = 1; f <= c.k; ++f)
      for (int32_t g = 1; g <= c.k; ++g) {
        double s = 0.0;
        for (int32_t i = 1; i <= c.p; ++i) s += el(l, i, f) * el(l, i, g);
        EXPECT_NEAR(s, f == g ? c.eigenvalues[at(f - 1)] : 0.0, 1e-12) << f << "," << g;
      }
    // Each column has at least floor(p/2) positive loadings.
    for (int32_t f = 1; f <= c.k; ++f) {
      int32_t positive = 0;
      for (int32_t i = 1; i <= c.p; ++i) positive += el(l, i, f) > 0.0 ? 1 : 0;
      EXPECT_GE(positive, c.p / 2);
    }
    if (c.p == 4) {
      for (std::size_t i = 0; i < l.size(); ++i) EXPECT_NEAR(l[i], c.l[i], 1e-14);
    }
  }
}

// A zero column has no positive loading and is negated; it stays zero
// (up to the rounding of the eigenvectors).
TEST(XfaRotation, ZeroColumnStaysZero) {
  std::vector<double> l{1.0, 2.0, 0.5, 0.0, 0.0, 0.0};
  std::vector<double> work(at(xfa_rotation_work_cells(2)) + 1, 0.0);
  q7vvxfar(l, 3, 2, work, 6);
  EXPECT_NEAR(l[0], 1.0, 1e-14);
  EXPECT_NEAR(l[1], 2.0, 1e-14);
  EXPECT_NEAR(l[2], 0.5, 1e-14);
  for (int i = 3; i < 6; ++i) EXPECT_NEAR(l[at(i)], 0.0, 1e-14);
}

// us2xfa against numpy:
//   V = [[4,2,1.5,1],[2,3,-1.2,.8],[1.5,-1.2,2.5,.3],[1,.8,.3,1.2]]
//   w, v = numpy.linalg.eigh(V); w, v = w[::-1], v[:, ::-1]
//   L = v[:, :2] * sqrt(w[:2]); L @ L.T (lower triangle), diag(V) - sum(L**2, 1)
// (one specific variance comes out negative and is written as computed).
TEST(Us2Xfa, LeadingEigenvectorsGiveLoadingsAndSpecificVariances) {
  const std::vector<double> us{4.0, 2.0, 3.0, 1.5, -1.2, 2.5, 1.0, 0.8, 0.3, 1.2};
  const std::vector<double> outer{3.928720233056176,   1.9837317460292025, 2.99926133989562,   1.510460408608957,
                                  -1.1954190618671707, 2.5000826851761624, 1.2392632017031329, 0.8471727041244224,
                                  0.2594046979168192,  0.4154543325693777};
  const std::vector<double> psi{7.127976694382410e-02, 7.386601043801733e-04, -8.268517616238924e-05,
                                7.845456674306223e-01};
  std::vector<double> work(at(us2xfa_work_cells(4)) + 1, 0.0);
  std::vector<double> values(12, -7.0);
  us2xfa(us, 4, work, values, 2);
  std::size_t t = 0;
  for (int32_t i = 1; i <= 4; ++i)
    for (int32_t j = 1; j <= i; ++j) {
      const double got = values[at(4 + i - 1)] * values[at(4 + j - 1)] + values[at(8 + i - 1)] * values[at(8 + j - 1)];
      EXPECT_NEAR(got, outer[t++], 1e-11) << i << "," << j;
    }
  for (int32_t i = 0; i < 4; ++i) EXPECT_NEAR(values[at(i)], psi[at(i)], 1e-11) << i;
  // k = n with a positive semi-definite matrix: the loadings reproduce it.
  const std::vector<double> pd{2.0, 0.5, 1.0, 0.3, 0.2, 1.5};
  std::vector<double> full(12, 0.0);
  us2xfa(pd, 3, work, full, 3);
  for (int32_t i = 0; i < 3; ++i) EXPECT_NEAR(full[at(i)], 0.0, 1e-12);
  // Order 21: nothing is written.
  std::vector<double> big_work(at(us2xfa_work_cells(21)) + 1, 0.0);
  std::vector<double> big_us(at(packed_length(21)), 1.0);
  std::vector<double> untouched(42, -7.0);
  us2xfa(big_us, 21, big_work, untouched, 1);
  EXPECT_EQ(untouched, std::vector<double>(42, -7.0));
}

}  // namespace
}  // namespace ostrel
