// Outlier statistics of the alternative outlier method over a held sparse
// inverse.
//
// The model of held_inverse_test.cpp: equations 1 (data), 2 (mean), 3..5 (a
// random factor), 6 (a covariate); seven records with responses 10..16;
// the scale s = 2.5.  Two cases: the factor a scaled identity (gamma 0.5)
// and a direct product whose G-inverse is a full 3 x 3 matrix.  Every
// figure comes from tests/diagnostics/outlier_reference.py (run with
// /usr/bin/python3), which forms the statistics from the marginal model
// (var(G^-1 u) = Z'PZ, var(R^-1 e) = P), not from C^-1.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "diagnostics/outlier_statistics.h"
#include "model/design_rows.h"
#include "shared/numbers.h"
#include "support/held_inverse_fixture.h"
#include "support/mme_fixture.h"

namespace ostrel {
namespace {

constexpr int32_t kN = 6;
constexpr double kScale = 2.5;

using Rows = testing_support::LowerRows;

struct Case {
  std::vector<double> solutions;  // equations 2..6
  std::vector<double> residuals;
  Rows inverse;  // lower rows of C^-1 over equations 2..6
  std::vector<double> gi_effects, effect_variances, rinv_residuals, residual_variances;
};

const Case kIdentity = {
    {12.230948678071538, -1.1656298600311024, -0.015552099533433728, 1.1811819595645423, 0.600311041990669},
    {-1.3654743390357666, -0.9657853810264379, 0.38491446345257074, -0.41601866251943864, 0.5878693623639215,
     0.9875583203732523, 0.7869362363919103},
    {{0.40590979782270603},
     {-0.15474339035769824, 0.328149300155521},
     {-0.17884914463452564, 0.07776049766718504, 0.33359253499222397},
     {-0.166407465007776, 0.0940902021772939, 0.08864696734059097, 0.3172628304821151},
     {-0.0964230171073095, -0.0015552099533437014, 0.02332814930015552, -0.021772939346811824, 0.09953343701399689}},
    {-0.9325038880248819, -0.012441679626746981, 0.9449455676516338},
    {0.2749611197511664, 0.2662519440124417, 0.2923794712286159},
    {-0.5461897356143066, -0.38631415241057515, 0.1539657853810283, -0.16640746500777545, 0.23514774494556862,
     0.3950233281493009, 0.31477449455676415},
    {0.2594090202177294, 0.2581648522550544, 0.14898911353032662, 0.20497667185069984, 0.24385692068429243,
     0.2986003110419907, 0.1692068429237947}};

const Case kProduct = {
    {12.081977246543778, -0.982358870967741, 0.1771673387096775, 1.250756048387096, 0.6120391705069128},
    {},
    {{0.5774409562211982},
     {-0.28175403225806445, 0.40423387096774194},
     {-0.39390120967741943, 0.2525201612903227, 0.5788810483870969},
     {-0.3263608870967742, 0.21018145161290328, 0.30367943548387105, 0.45186491935483875},
     {-0.1016705069124424, 0.004032258064516133, 0.02620967741935484, -0.014112903225806446, 0.09907834101382489}},
    {-0.9693260368663588, -0.052131336405529936, 1.021457373271889},
    {0.28485023041474644, 0.2914746543778801, 0.3217165898617511},
    {},
    {}};

// K^-1 of the product case (K from the reference script), by numpy.
Rows product_ginverse() {
  testing_support::Mat k(3, 3);
  const double v[3][3] = {{0.5, 0.2, 0.1}, {0.2, 0.8, 0.3}, {0.1, 0.3, 0.6}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) k(i, j) = v[i - 1][j - 1];
  const testing_support::Mat ki = testing_support::inverse(k);
  Rows out(3, std::vector<double>(3));
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) out[i - 1][j - 1] = ki(i, j);
  return out;
}

HeldInverse held(const Rows& lower, int32_t nd) { return testing_support::held_from_lower(kN, lower, nd); }

std::vector<double> by_equation(const Case& c) {
  std::vector<double> s(kN + 1, 0.0);
  for (int e = 2; e <= kN; ++e) s[static_cast<std::size_t>(e)] = c.solutions[static_cast<std::size_t>(e - 2)];
  return s;
}

// Terms: the mean, the random factor (code given), the covariate.
struct Terms {
  std::vector<int32_t> codes;
  std::vector<int32_t> sizes{0, 1, 3, 1};
  std::vector<double> gamma{0.0, 0.5};
};

EffectOutlierArgs effect_args(const HeldInverse& h, const Terms& t, const std::vector<double>& solutions,
                              std::vector<double>& result) {
  EffectOutlierArgs a;
  a.term_codes = t.codes;
  a.term_sizes = t.sizes;
  a.gamma = t.gamma;
  a.scale = kScale;
  a.inverse = &h;
  a.solutions = solutions;
  a.result = result;
  return a;
}

void expect_effects(const Case& c, const std::vector<double>& result, const char* what) {
  for (int k = 0; k < 3; ++k) {
    const std::size_t e = static_cast<std::size_t>(3 + k);
    // The figures agree to rounding; 1e-12 leaves room for the order of sums.
    EXPECT_NEAR(result[e], c.solutions[static_cast<std::size_t>(1 + k)], 1e-12) << what << k;
    EXPECT_NEAR(result[kN + e], c.gi_effects[static_cast<std::size_t>(k)], 1e-12) << what << k;
    EXPECT_NEAR(result[2 * kN + e], c.effect_variances[static_cast<std::size_t>(k)], 1e-12) << what << k;
  }
  // The fixed terms' statistics stay 0.
  for (const std::size_t e : {2u, 6u}) {
    EXPECT_EQ(result[kN + e], 0.0) << what;
    EXPECT_EQ(result[2 * kN + e], 0.0) << what;
  }
}

// A scaled-identity term: u / (s gamma) and (1 - C^-1(e, e) / gamma) / (s
// gamma) equal the marginal-model figures; the scale is s itself (0.5 / s
// would give other values: checked by the last expectation).
TEST(OutlierStatistics, ScaledIdentityTermEqualsTheMarginalModel) {
  const Terms t{{0, 0, 1, 0}};
  const std::vector<double> solutions = by_equation(kIdentity);
  for (const int32_t nd : {1, 3, 6}) {
    const HeldInverse h = held(kIdentity.inverse, nd);
    std::vector<double> result(3 * kN + 1, -7.0);
    ASSERT_TRUE(q7vgiud(effect_args(h, t, solutions, result)));
    expect_effects(kIdentity, result, nd == 1 ? "sparse " : "dense ");
  }
  const HeldInverse h = held(kIdentity.inverse, 1);
  std::vector<double> result(3 * kN + 1, 0.0);
  EffectOutlierArgs a = effect_args(h, t, solutions, result);
  a.scale = 0.5 / kScale;
  ASSERT_TRUE(q7vgiud(a));
  EXPECT_GT(std::fabs(result[2 * kN + 3] - kIdentity.effect_variances[0]), 0.1);
}

// A direct-product term: rows of K^-1 through the callback give the
// marginal-model figures, the off-diagonal pairs of C^-1 included; a row
// that cannot be formed ends the term, and a zero parameter gives none.
TEST(OutlierStatistics, DirectProductTermAndTermsWithoutStatistics) {
  const Rows ki = product_ginverse();
  const Terms t{{0, 0, 10001, 0}};
  const std::vector<double> solutions = by_equation(kProduct);
  const HeldInverse h = held(kProduct.inverse, 2);
  std::vector<double> result(3 * kN + 1, 0.0);
  EffectOutlierArgs a = effect_args(h, t, solutions, result);
  a.product_row = [&](int32_t term, int64_t level, GinverseRow& row) {
    EXPECT_EQ(term, 2);
    for (int j = 1; j <= 3; ++j) {
      row.columns.push_back(j);
      row.values.push_back(ki[static_cast<std::size_t>(level - 1)][static_cast<std::size_t>(j - 1)]);
    }
    return true;
  };
  ASSERT_TRUE(q7vgiud(a));
  expect_effects(kProduct, result, "product ");

  a.product_row = [](int32_t, int64_t level, GinverseRow& row) {
    row.columns.push_back(static_cast<int32_t>(level));
    row.values.push_back(2.0);
    return level < 2;
  };
  ASSERT_TRUE(q7vgiud(a));
  EXPECT_NE(result[kN + 3], 0.0);
  EXPECT_EQ(result[kN + 4], 0.0);
  EXPECT_EQ(result[2 * kN + 5], 0.0);

  Terms zero{{0, 0, 1, 0}};
  zero.gamma[1] = 0.0;
  ASSERT_TRUE(q7vgiud(effect_args(h, zero, solutions, result)));
  for (std::size_t e = kN + 1; e <= 3 * kN; ++e) EXPECT_EQ(result[e], 0.0) << e;
}

// A term followed by a term with a negative code takes its equations: the
// factor split 2 + 1 gives the same statistics.
TEST(OutlierStatistics, FollowingNegativeCodeTermsJoinTheTerm) {
  Terms t{{0, 0, 1, -1, 0}};
  t.sizes = {0, 1, 2, 1, 1};
  const std::vector<double> solutions = by_equation(kIdentity);
  const HeldInverse h = held(kIdentity.inverse, 1);
  std::vector<double> result(3 * kN + 1, 0.0);
  ASSERT_TRUE(q7vgiud(effect_args(h, t, solutions, result)));
  expect_effects(kIdentity, result, "split ");
}

class ResidualOutliers : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::append_reference_records(rows);
    flags.assign(kN + 1, 1.0);
    residuals.assign(1, 0.0);
    residuals.insert(residuals.end(), kIdentity.residuals.begin(), kIdentity.residuals.end());
    diagonal.assign(8, 1.0 / kScale);
    result.assign(3 * 7 + 1, -7.0);
  }
  ResidualOutlierArgs args(const HeldInverse& h) {
    ResidualOutlierArgs a;
    a.inverse = &h;
    a.rows = &rows;
    a.equation_flags = flags;
    a.residuals = residuals;
    a.rinv_diagonal = diagonal;
    a.t = kScale;
    a.missing = kMissing;
    a.result = result;
    return a;
  }
  testing_support::DesignOwner design{kN};
  DesignRows& rows = design.rows;
  std::vector<double> flags, residuals, diagonal, result;
};

// e / s and 1/s - s (1/s)^2 x' C^-1 x = (1 - h) / s equal the marginal
// model's P diagonal; so AOMstat = e / (sigma sqrt(1 - h)).
TEST_F(ResidualOutliers, IdentityResidualEqualsTheMarginalModel) {
  const HeldInverse h = held(kIdentity.inverse, 2);
  ASSERT_TRUE(q7vrie(args(h)));
  for (int r = 1; r <= 7; ++r) {
    const auto k = static_cast<std::size_t>(r - 1);
    EXPECT_NEAR(result[static_cast<std::size_t>(r)], kIdentity.residuals[k], 1e-15);
    EXPECT_NEAR(result[static_cast<std::size_t>(7 + r)], kIdentity.rinv_residuals[k], 1e-12) << r;
    EXPECT_NEAR(result[static_cast<std::size_t>(14 + r)], kIdentity.residual_variances[k], 1e-12) << r;
  }
}

// A missing record gets zeros; short vectors give false and leave the
// result alone.
TEST_F(ResidualOutliers, MissingRecordsAndShortVectors) {
  const HeldInverse h = held(kIdentity.inverse, 2);
  rows.row(3).response() = kMissing;
  ASSERT_TRUE(q7vrie(args(h)));
  EXPECT_EQ(result[3], 0.0);
  EXPECT_EQ(result[10], 0.0);
  EXPECT_EQ(result[17], 0.0);
  EXPECT_NEAR(result[18], kIdentity.residual_variances[3], 1e-12);

  std::fill(result.begin(), result.end(), -7.0);
  diagonal.resize(5);
  EXPECT_FALSE(q7vrie(args(h)));
  EXPECT_EQ(result[1], -7.0);
}

// An XFA term with one factor over two environments and three varieties
// whose environment 2 has a zero specific variance: the forming dropped
// the environment-2 equations 7..9 and each is 1.4 times its variety's
// factor equation 10..12 (equations 1 data, 2..3 the environment means,
// 4..6 environment 1).  Nine records with weights; R = s2 diag(1 / w),
// s2 = 1.3.  The test forms the reduced coefficient matrix T'DT + H (D the
// data part, T the fold, H the XFA g-inverse, whose environment-2 rows are
// 0) on the ratio scale and inverts it; the figures of the dropped
// equations come from tests/diagnostics/dropped_outlier_reference.py
// (/usr/bin/python3): (W'P y)_k and (W'P W)_kk of the marginal model.
class DroppedXfaEffects : public ::testing::Test {
 protected:
  static constexpr int32_t kEquations = 12;
  static constexpr double kS2 = 1.3;
  const std::vector<int> env{1, 1, 1, 1, 2, 2, 2, 2, 1};
  const std::vector<int> variety{1, 2, 3, 1, 1, 2, 2, 3, 2};
  const std::vector<double> weight{1.0, 1.0, 2.0, 1.0, 1.0, 0.5, 1.0, 1.0, 1.0};
  const std::vector<double> y{10.3, 12.1, 9.4, 11.0, 20.2, 23.5, 22.9, 19.1, 12.6};
  const std::vector<XfaLink> links{{7, 10, 1.4}, {8, 11, 1.4}, {9, 12, 1.4}};
  const std::vector<double> gi_effects{-0.20795302203014754, 0.5154179438673241, -0.3074649218371762};
  const std::vector<double> variances{0.247916480327323, 0.2689749379198333, 0.247916480327323};

  void SetUp() override {
    for (std::size_t r = 0; r < y.size(); ++r) {
      ++rows.row_count;
      rows.set_row_start(rows.row_count, rows.count - rows.base);
      rows.append(1, y[r]);
      rows.append(1 + env[r], 1.0);
      rows.append(3 + 3 * (env[r] - 1) + variety[r], 1.0);
    }
    residuals = {0.0,
                 -0.3000976308677008,
                 -0.06524989320802987,
                 -0.2346524759242684,
                 0.3999023691322986,
                 -0.2703389286391925,
                 0.8466955513516812,
                 0.24669555135167942,
                 -0.3997043983883296,
                 0.4347501067919719};
    flags.assign(kEquations + 1, 1.0);
    result.assign(3 * kEquations + 1, -7.0);
  }

  // The lower rows of the reduced inverse over equations 2..12 (the
  // dropped rows 0).
  testing_support::LowerRows reduced_inverse() {
    const std::vector<int> kept{2, 3, 4, 5, 6, 10, 11, 12};
    const auto slot = [&](int e) {
      for (std::size_t i = 0; i < kept.size(); ++i)
        if (kept[i] == e) return static_cast<int>(i) + 1;
      return 0;
    };
    // T'DT: each record's design row folded, times its weight.
    testing_support::Mat c(8, 8);
    for (std::size_t r = 0; r < y.size(); ++r) {
      std::vector<std::pair<int, double>> x = {{slot(1 + env[r]), 1.0}};
      const int e = 3 + 3 * (env[r] - 1) + variety[r];
      x.push_back(env[r] == 1 ? std::pair<int, double>{slot(e), 1.0} : std::pair<int, double>{slot(e + 3), 1.4});
      for (const auto& [i, xi] : x)
        for (const auto& [j, xj] : x) c(i, j) += weight[r] * xi * xj;
    }
    // H per variety: (1 / psi1) on environment 1, -0.9 / psi1 with the
    // factor, 1 + 0.81 / psi1 on the factor (psi1 = 0.6).
    for (int v = 1; v <= 3; ++v) {
      const int a = slot(3 + v), f = slot(9 + v);
      c(a, a) += 1.0 / 0.6;
      c(a, f) += -0.9 / 0.6;
      c(f, a) += -0.9 / 0.6;
      c(f, f) += 1.0 + 0.81 / 0.6;
    }
    const testing_support::Mat ci = testing_support::inverse(c);
    testing_support::LowerRows lower;
    for (int i = 2; i <= kEquations; ++i) {
      lower.emplace_back();
      for (int j = 2; j <= i; ++j) lower.back().push_back(slot(i) > 0 && slot(j) > 0 ? ci(slot(i), slot(j)) : 0.0);
    }
    return lower;
  }

  DroppedEffectArgs args(const HeldInverse& h, const FoldedEquations& folded) {
    DroppedEffectArgs a;
    a.inverse = &h;
    a.folded = &folded;
    a.rows = &rows;
    a.equation_flags = flags;
    a.rinv_row = [this](int64_t v, GinverseRow& row) {
      row.columns.push_back(static_cast<int32_t>(v));
      row.values.push_back(weight[static_cast<std::size_t>(v - 1)] / kS2);
      return true;
    };
    a.residuals = residuals;
    a.t = kS2;
    a.missing = kMissing;
    a.result = result;
    return a;
  }

  testing_support::DesignOwner design{kEquations};
  DesignRows& rows = design.rows;
  std::vector<double> residuals, flags, result;
};

// The dropped equations get the marginal model's statistics (1e-10: the
// figures agree to rounding); every other position is left alone.  With
// the held pattern lacking an element that equation 8 needs ((11, 3):
// its factor with its environment mean), equation 8 is left alone and the
// others are still formed.
TEST_F(DroppedXfaEffects, StatisticsOfTheDroppedEquationsEqualTheMarginalModel) {
  const FoldedEquations folded(links, kEquations);
  const HeldInverse h = testing_support::held_from_lower(kEquations, reduced_inverse(), 3);
  ASSERT_TRUE(dropped_effect_statistics(args(h, folded)));
  for (int32_t k = 1; k <= kEquations; ++k) {
    const auto at = [](int64_t i) { return static_cast<std::size_t>(i); };
    if (k >= 7 && k <= 9) {
      EXPECT_NEAR(result[at(kEquations + k)], gi_effects[at(k - 7)], 1e-10) << k;
      EXPECT_NEAR(result[at(2 * kEquations + k)], variances[at(k - 7)], 1e-10) << k;
    } else {
      EXPECT_EQ(result[at(kEquations + k)], -7.0) << k;
      EXPECT_EQ(result[at(2 * kEquations + k)], -7.0) << k;
    }
  }
  std::fill(result.begin(), result.end(), -7.0);
  const HeldInverse without = testing_support::held_from_lower(kEquations, reduced_inverse(), 3, {{11, 3}});
  ASSERT_TRUE(dropped_effect_statistics(args(without, folded)));
  EXPECT_EQ(result[kEquations + 8], -7.0);
  EXPECT_EQ(result[2 * kEquations + 8], -7.0);
  EXPECT_NEAR(result[kEquations + 7], gi_effects[0], 1e-10);
}

// Without links or with a row of R^-1 that cannot be formed: false, and
// the result is untouched.
TEST_F(DroppedXfaEffects, MissingPiecesGiveFalse) {
  const FoldedEquations folded(links, kEquations);
  const HeldInverse h = testing_support::held_from_lower(kEquations, reduced_inverse(), 3);
  DroppedEffectArgs a = args(h, folded);
  a.rinv_row = [](int64_t, GinverseRow&) { return false; };
  EXPECT_FALSE(dropped_effect_statistics(a));
  a = args(h, folded);
  a.folded = nullptr;
  EXPECT_FALSE(dropped_effect_statistics(a));
  for (double v : result) EXPECT_EQ(v, -7.0);
}

}  // namespace
}  // namespace ostrel
