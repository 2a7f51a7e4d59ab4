// Outlier statistics of random effects by forward elimination through the
// factor that absorption leaves.
//
// The model of held_inverse_test.cpp and outlier_statistics_test.cpp:
// equations 1 (data), 2 (mean), 3..5 (a random factor), 6 (a covariate);
// seven records with responses 10..16; scale s = 2.5.  The coefficient
// matrix C = W'W + K^-1 (data column in front) is built here from the
// records and absorbed by q7vxxa in several layouts (all dense, partly
// dense, different elimination orders).  Every expected figure comes from
// tests/diagnostics/outlier_reference.py (run with /usr/bin/python3), which
// forms the statistics from the marginal model: var(G^-1 u) = Z'PZ.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "diagnostics/outlier_factor.h"
#include "shared/messages.h"
#include "support/absorb_fixture.h"
#include "support/held_inverse_fixture.h"
#include "shared/numbers.h"
#include "support/mme_fixture.h"

namespace ostrel {
namespace {

using testing_support::Absorption;
using testing_support::System;

constexpr int32_t kN = 6;
constexpr double kScale = 2.5;
using Matrix3 = std::vector<std::vector<double>>;

struct Case {
  const char* name;
  Matrix3 k;                      // K, G = s K
  int32_t code;                   // term code of the factor
  std::vector<double> solutions;  // equations 2..6
  std::vector<double> gi_effects, variances;
};

// K^-1 of 0.6 AR1(0.5) in closed form: (1 / (0.6 (1 - 0.25))) times the
// tridiagonal [1, -0.5; -0.5, 1.25, -0.5; -0.5, 1].
Matrix3 ar1_inverse() {
  const double f = 1.0 / (0.6 * 0.75);
  return {{f, -0.5 * f, 0.0}, {-0.5 * f, 1.25 * f, -0.5 * f}, {0.0, -0.5 * f, f}};
}

Matrix3 inverse3(const Matrix3& k) {
  testing_support::Mat m(3, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) m(i, j) = k[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
  const testing_support::Mat mi = testing_support::inverse(m);
  Matrix3 out(3, std::vector<double>(3));
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) out[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)] = mi(i, j);
  return out;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> c = {
      {"identity",
       {{0.5, 0, 0}, {0, 0.5, 0}, {0, 0, 0.5}},
       1,
       {12.230948678071538, -1.1656298600311024, -0.015552099533433728, 1.1811819595645423, 0.600311041990669},
       {-0.9325038880248819, -0.012441679626746981, 0.9449455676516338},
       {0.2749611197511664, 0.2662519440124417, 0.2923794712286159}},
      {"product",
       {{0.5, 0.2, 0.1}, {0.2, 0.8, 0.3}, {0.1, 0.3, 0.6}},
       10001,
       {12.081977246543778, -0.982358870967741, 0.1771673387096775, 1.250756048387096, 0.6120391705069128},
       {-0.9693260368663588, -0.052131336405529936, 1.021457373271889},
       {0.28485023041474644, 0.2914746543778801, 0.3217165898617511}},
      {"ar1",
       {{0.6, 0.3, 0.15}, {0.3, 0.6, 0.3}, {0.15, 0.3, 0.6}},
       10001,
       {12.235831689677843, -1.1132149901380672, -0.01459566074950791, 1.1205128205128196, 0.6061801446416833},
       {-0.9830374753451674, -0.0194608809993432, 1.00249835634451},
       {0.30611439842209076, 0.35485426254657015, 0.3306596537365767}},
  };
  return c;
}

Matrix3 ginverse(const Case& c) { return std::string(c.name) == "ar1" ? ar1_inverse() : inverse3(c.k); }

// C = W'W + K^-1 of the seven records.
System coefficients(const Case& c) {
  const int level[] = {3, 3, 4, 4, 5, 5, 5};
  const double cov[] = {0.5, 1.5, -1.0, 2.0, 0.0, 1.0, 3.0};
  System sys(kN);
  for (int r = 0; r < 7; ++r) sys.add_record(10.0 + r, {{2, 1.0}, {level[r], 1.0}, {6, cov[r]}});
  const Matrix3 ki = ginverse(c);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) sys.at(3 + i, 3 + j) += ki[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
  return sys;
}

// Layouts of the absorption: dense equations and the order words of the
// sparse positions (order[p] = equation at position p).
struct Layout {
  int32_t ndense;
  std::vector<int> order;
};
const Layout kAllDense{6, {0, 1, 2, 3, 4, 5, 6}};
// Levels 3 and 5 eliminated before level 4: nothing couples 3 with 5.
const Layout kApart{2, {0, 1, 2, 4, 6, 5, 3}};
// Level 4 eliminated first: the fill couples 3 with 5.
const Layout kFilled{1, {0, 1, 3, 2, 5, 6, 4}};

struct Fit {
  explicit Fit(const Case& c, const Layout& l)
      : ab(coefficients(c), l.ndense, {0, 1, 2, 2, 2, 3}, {1, 3, 1}), ki(ginverse(c)) {
    ab.set_order(l.order);
    EXPECT_EQ(ab.run(), 0) << c.name;
    codes = {0, 0, c.code, 0};
    result.assign(3 * kN + 1, -7.0);
    args.effects.term_codes = codes;
    args.effects.term_sizes = sizes;
    args.effects.gamma = gamma;
    args.effects.scale = kScale;
    args.effects.solutions = ab.solutions;
    args.effects.result = result;
    args.effects.product_row = [this](int32_t term, int64_t level, GinverseRow& row) {
      EXPECT_EQ(term, 2);
      for (int j = 1; j <= 3; ++j) {
        const double v = ki[static_cast<std::size_t>(level - 1)][static_cast<std::size_t>(j - 1)];
        if (v == 0.0) continue;
        row.columns.push_back(j);
        row.values.push_back(v);
      }
      return true;
    };
    args.factor = {&ab.buffers.store, ab.table.table, ab.pivots};
    args.pool_capacity = 1000;
  }
  Absorption ab;
  Matrix3 ki;
  std::vector<int32_t> codes, sizes{0, 1, 3, 1};
  std::vector<double> gamma{0.0, 0.5}, result;
  FactorOutlierArgs args;
};

// Every case in every layout: solutions, G-inverse effects and variances
// equal the marginal model.  1e-10: the figures agree to rounding (about
// 1e-15); the bound leaves room for the elimination's order of sums.
TEST(OutlierFactor, EliminationThroughTheFactorEqualsTheMarginalModel) {
  for (const Case& c : cases()) {
    for (const Layout* l : {&kAllDense, &kApart, &kFilled}) {
      Fit f(c, *l);
      int32_t word = 3;
      ASSERT_TRUE(q7vgiua(f.args, word));
      EXPECT_EQ(word, 3);
      const std::string what = std::string(c.name) + " ndense " + std::to_string(l->ndense) + " eq ";
      for (int e = 2; e <= kN; ++e)
        EXPECT_NEAR(f.result[static_cast<std::size_t>(e)], c.solutions[static_cast<std::size_t>(e - 2)], 1e-10)
            << what << e;
      for (int k = 0; k < 3; ++k) {
        const auto e = static_cast<std::size_t>(3 + k);
        EXPECT_NEAR(f.result[kN + e], c.gi_effects[static_cast<std::size_t>(k)], 1e-10) << what << e;
        EXPECT_NEAR(f.result[2 * kN + e], c.variances[static_cast<std::size_t>(k)], 1e-10) << what << e;
      }
      for (const std::size_t e : {2u, 6u}) {
        EXPECT_EQ(f.result[kN + e], 0.0) << what << e;
        EXPECT_EQ(f.result[2 * kN + e], 0.0) << what << e;
      }
    }
  }
}

// The count names the equations whose G-inverse row pairs levels the
// factor does not couple: row 2 of the AR1 inverse (levels 3 and 5) in the
// layout that keeps them apart, none once the fill couples them, none for
// the identity.  There the sparse-inverse route misses the pair (its
// variance of level 4 is off); the elimination is exact (test above).
TEST(OutlierFactor, CountFindsRowsTheSparseInverseCannotServe) {
  const Case& ar1 = cases()[2];
  {
    Fit f(ar1, kApart);
    EXPECT_EQ(outlier_factor_count(f.args.effects, f.args.factor), 1);
    // The held inverse on the same pattern: every element but (5, 3); the
    // elements themselves from the reference script's C^-1.
    const testing_support::LowerRows lower = {
        {0.6066250273942578},
        {-0.3447797501643653, 0.480808678500986},
        {-0.39642340565417455, 0.3158185404339249, 0.5201577909270214},
        {-0.3570085470085468, 0.2612820512820511, 0.32410256410256394, 0.47666666666666646},
        {-0.09899189129958359, 0.005193951347797494, 0.01867192636423404, -0.014529914529914537, 0.09840017532325224}};
    const HeldInverse h = testing_support::held_from_lower(kN, lower, 2, {{5, 3}});
    std::vector<double> sparse(3 * kN + 1, 0.0);
    EffectOutlierArgs e = f.args.effects;
    e.inverse = &h;
    e.result = sparse;
    ASSERT_TRUE(q7vgiud(e));
    EXPECT_NEAR(sparse[2 * kN + 3], ar1.variances[0], 1e-12);
    EXPECT_GT(std::fabs(sparse[2 * kN + 4] - ar1.variances[1]), 1e-3);
  }
  Fit filled(ar1, kFilled);
  EXPECT_EQ(outlier_factor_count(filled.args.effects, filled.args.factor), 0);
  Fit identity(cases()[0], kApart);
  EXPECT_EQ(outlier_factor_count(identity.args.effects, identity.args.factor), 0);
}

// A pool that holds the starting lists but not the elimination's fill, and
// one too small for the lists: two Notices, word 51 set to 1, no
// statistics.  Word 51 at 2 or below: nothing is formed.
TEST(OutlierFactor, FullPoolSwitchesTheStatisticsOff) {
  for (const int64_t capacity : {3, 2}) {
    Fit f(cases()[0], kApart);
    f.args.pool_capacity = capacity;
    q7verror("", 0);
    int32_t word = 3;
    ASSERT_TRUE(q7vgiua(f.args, word));
    EXPECT_EQ(word, 1) << capacity;
    EXPECT_EQ(q7verrlev(severity::kNotice), 2) << capacity;
    for (std::size_t e = kN + 1; e <= 3 * kN; ++e) EXPECT_EQ(f.result[e], 0.0) << capacity << " " << e;
    q7verror("", 0);
  }
  Fit f(cases()[0], kApart);
  int32_t word = 2;
  ASSERT_TRUE(q7vgiua(f.args, word));
  EXPECT_EQ(word, 2);
  EXPECT_EQ(f.result[kN + 3], -7.0);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// A 3 x 3 field (rows slowest) with R = s AR1(0.4) x AR1(0.3), a mean, a
// covariate and a random column factor (G = s 0.8 I): equations 1 data,
// 2 mean, 3 covariate, 4..6 the columns; s = 1.7.  The figures come from
// tests/diagnostics/residual_outlier_reference.py (/usr/bin/python3): the
// marginal model's R^-1 e = P y and var(R^-1 e) = diag(P).
class NonDiagonalResidual : public ::testing::Test {
 protected:
  static constexpr double kS = 1.7;
  const std::vector<double> cov{0.3, -1.2, 0.8, 2.0, 0.1, -0.5, 1.4, -0.9, 0.6};
  const std::vector<double> y{10.2, 11.5, 9.1, 12.8, 10.0, 8.7, 13.3, 9.9, 11.1};
  const std::vector<double> residuals{-0.9728302580946318, 1.3852774809277792,  -1.3119831477194572,
                                      0.5057703366879047,  -0.9722632407091036, -0.8544424260825736,
                                      1.4015583620587766,  -0.4126165317576537, 0.8199461940708339};
  const std::vector<double> rinv_residuals{-1.3139049665506368, 1.9834569198274052,  -1.1562017194953782,
                                           0.6697057828050432,  -1.1848346956040552, -0.261082518491361,
                                           0.9283433358157235,  -0.5649469512673653, 0.8994648129606206};
  const std::vector<double> variances{0.5748494033987854, 0.5805693647943537, 0.5100181708566031,
                                      0.726168065195659,  0.7463055780450987, 0.5245868217552576,
                                      0.6286750618049085, 0.5936380577029794, 0.5720533449457632};

  void SetUp() override {
    for (int v = 1; v <= 9; ++v) {
      ++rows.row_count;
      rows.set_row_start(rows.row_count, rows.count - rows.base);
      rows.append(1, y[static_cast<std::size_t>(v - 1)]);
      rows.append(2, 1.0);
      rows.append(3, cov[static_cast<std::size_t>(v - 1)]);
      rows.append(4 + (v - 1) % 3, 1.0);
    }
    testing_support::Mat a(3, 3), b(3, 3);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        a(i, j) = std::pow(0.4, std::abs(i - j));
        b(i, j) = std::pow(0.3, std::abs(i - j));
      }
    r0inv = testing_support::inverse(testing_support::kron(a, b));
  }

  // C = W' R0^-1 W + K^-1 with the data column in front.
  System coefficients() {
    const testing_support::Mat w = design.x();
    const testing_support::Mat c =
        testing_support::multiply(testing_support::transpose(w), testing_support::multiply(r0inv, w));
    System sys(6);
    for (int i = 1; i <= 6; ++i)
      for (int j = 1; j <= 6; ++j) sys.at(i, j) = c(i, j);
    for (int e = 4; e <= 6; ++e) sys.at(e, e) += 1.0 / 0.8;
    return sys;
  }

  std::function<bool(int64_t, GinverseRow&)> rinv_row() {
    return [this](int64_t i, GinverseRow& row) {
      for (int j = 1; j <= 9; ++j) {
        row.columns.push_back(j);
        row.values.push_back(r0inv(static_cast<int>(i), j));
      }
      return true;
    };
  }

  testing_support::DesignOwner design{6};
  DesignRows& rows = design.rows;
  testing_support::Mat r0inv;
};

// The variances through the factor, all dense and with the field's
// columns and the covariate sparse in two orders, and R^-1 e, divided by
// the scale, equal diag(P) and P y (1e-10: the figures agree to rounding).
// A row of R^-1 that cannot be formed ends the section with false.
TEST_F(NonDiagonalResidual, VariancesAndRinvResidualsEqualTheMarginalModel) {
  const std::vector<Layout> layouts = {
      {6, {0, 1, 2, 3, 4, 5, 6}}, {2, {0, 1, 2, 5, 3, 6, 4}}, {1, {0, 1, 4, 6, 2, 3, 5}}};
  for (const Layout& l : layouts) {
    Absorption ab(coefficients(), l.ndense, {0, 1, 2, 3, 3, 3}, {1, 1, 3});
    ab.set_order(l.order);
    ASSERT_EQ(ab.run(), 0);
    std::vector<double> out(10, -7.0);
    ResidualFactorArgs a;
    a.factor = {&ab.buffers.store, ab.table.table, ab.pivots};
    a.rows = &rows;
    a.value_count = 9;
    a.rinv_row = rinv_row();
    a.variances = out;
    ASSERT_TRUE(residual_factor_variances(a));
    for (int v = 1; v <= 9; ++v)
      EXPECT_NEAR(out[static_cast<std::size_t>(v)] / kS, variances[static_cast<std::size_t>(v - 1)], 1e-10)
          << "ndense " << l.ndense << " value " << v;
    a.rinv_row = [](int64_t i, GinverseRow& row) {
      row.columns.push_back(static_cast<int32_t>(i));
      row.values.push_back(1.0);
      return i < 4;
    };
    EXPECT_FALSE(residual_factor_variances(a));
  }
  std::vector<double> e(10, 0.0), out(10, -7.0);
  std::copy(residuals.begin(), residuals.end(), e.begin() + 1);
  ASSERT_TRUE(section_rinv_residuals(rows, 0, 9, rinv_row(), e, kMissing, out));
  for (int v = 1; v <= 9; ++v)
    EXPECT_NEAR(out[static_cast<std::size_t>(v)] / kS, rinv_residuals[static_cast<std::size_t>(v - 1)], 1e-10) << v;
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// Two traits on four records whose residuals are independent between
// records (R = s blockdiag(SR / f_r) over each record's present traits),
// trait means and a random trait-by-group term (G = s SG x I(2)):
// equations 1 data, 2..3 the means, 3 + 2 (t - 1) + g trait t of group
// g; records 1, 2 in group 1 and 3, 4 in group 2; trait 2 of record 2 and
// trait 1 of record 4 missing; f = (1, 1, 0.5, 1); s = 1.7.  The record
// blocks are the inverses of SR over the present traits, as the forming's
// multivariate rows give them.  The figures come from
// tests/diagnostics/multitrait_outlier_reference.py (/usr/bin/python3):
// the marginal model's R^-1 e = P y and var(R^-1 e) = diag(P) over the
// six present values.
class RecordBlockResidual : public ::testing::Test {
 protected:
  static constexpr double kS = 1.7;
  static constexpr int kValues = 8;
  const std::vector<double> y{10.2, 20.5, 11.9, kMissing, 9.4, 18.8, kMissing, 21.7};
  const std::vector<double> factors{0.0, 1.0, 1.0, 0.5, 1.0};  // [1..4]
  const std::vector<int> group{0, 1, 1, 2, 2};                 // [1..4]
  // By present value (values 1, 2, 3, 5, 6, 8).
  const std::vector<int> present{1, 2, 3, 5, 6, 8};
  const std::vector<double> residuals{-0.6938783650295581, -0.33426869131939796, 1.006121634970442,
                                      -1.1158003309328741, -1.9787866417791804,  0.9212133582208146};
  const std::vector<double> rinv_residuals{-0.39820459658322005, -0.02489786887953227, 0.5918362558649664,
                                           -0.19363165928174694, -0.3363622715992174,  0.36126014047875143};
  const std::vector<double> variances{0.3506469724884323,  0.14673300477115975, 0.33634944048074894,
                                      0.17404495693968292, 0.15675960734577868, 0.19296169159600235};

  void SetUp() override {
    for (int v = 1; v <= kValues; ++v) {
      const int record = (v - 1) / 2 + 1, trait = (v - 1) % 2 + 1;
      ++rows.row_count;
      rows.set_row_start(rows.row_count, rows.count - rows.base);
      rows.append(1, y[static_cast<std::size_t>(v - 1)]);
      rows.append(1 + trait, 1.0);
      rows.append(3 + 2 * (trait - 1) + group[static_cast<std::size_t>(record)], 1.0);
    }
    // Each record's block: SR over its present traits, inverted, embedded
    // with zeros at the missing trait; unscaled (the factors come apart).
    blocks.traits = 2;
    blocks.rows.assign(3, std::vector<double>(kValues + 1, 0.0));
    blocks.factors = factors;
    const double sr[2][2] = {{1.0, 0.4}, {0.4, 1.5}};
    r0inv = testing_support::Mat(kValues, kValues);
    for (int r = 1; r <= 4; ++r) {
      const bool has1 = y[static_cast<std::size_t>(2 * r - 2)] != kMissing;
      const bool has2 = y[static_cast<std::size_t>(2 * r - 1)] != kMissing;
      double b[2][2] = {{0, 0}, {0, 0}};
      if (has1 && has2) {
        const double det = sr[0][0] * sr[1][1] - sr[0][1] * sr[1][0];
        b[0][0] = sr[1][1] / det;
        b[1][1] = sr[0][0] / det;
        b[0][1] = b[1][0] = -sr[0][1] / det;
      } else if (has1) {
        b[0][0] = 1.0 / sr[0][0];
      } else if (has2) {
        b[1][1] = 1.0 / sr[1][1];
      }
      for (int i = 1; i <= 2; ++i)
        for (int l = 1; l <= 2; ++l) {
          blocks.rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(2 * (r - 1) + l)] = b[i - 1][l - 1];
          r0inv(2 * (r - 1) + i, 2 * (r - 1) + l) = factors[static_cast<std::size_t>(r)] * b[i - 1][l - 1];
        }
    }
  }

  // C = W' R0^-1 W + K^-1 with the data column in front (a missing
  // value's row of R0^-1 is 0).
  System coefficients() {
    testing_support::Mat w = design.x();
    for (int v = 1; v <= kValues; ++v)
      if (y[static_cast<std::size_t>(v - 1)] == kMissing) w(v, 1) = 0.0;
    const testing_support::Mat c =
        testing_support::multiply(testing_support::transpose(w), testing_support::multiply(r0inv, w));
    System sys(7);
    for (int i = 1; i <= 7; ++i)
      for (int j = 1; j <= 7; ++j) sys.at(i, j) = c(i, j);
    testing_support::Mat sg(2, 2), id(2, 2);
    sg(1, 1) = 0.6, sg(1, 2) = sg(2, 1) = 0.2, sg(2, 2) = 0.9;
    id(1, 1) = id(2, 2) = 1.0;
    const testing_support::Mat ki = testing_support::kron(testing_support::inverse(sg), id);
    for (int i = 1; i <= 4; ++i)
      for (int j = 1; j <= 4; ++j) sys.at(3 + i, 3 + j) += ki(i, j);
    return sys;
  }

  std::function<bool(int64_t, GinverseRow&)> rinv_row() {
    return [this](int64_t i, GinverseRow& row) { return blocks.row(i, row); };
  }

  testing_support::DesignOwner design{7};
  DesignRows& rows = design.rows;
  testing_support::Mat r0inv;
  RecordBlocks blocks;
};

// The variances through the factor (all dense, and sparse in two orders)
// and R^-1 e, divided by the scale, equal diag(P) and P y over the present
// values (1e-10: the figures agree to rounding); a missing value gets 0.
TEST_F(RecordBlockResidual, VariancesAndRinvResidualsEqualTheMarginalModel) {
  const std::vector<Layout> layouts = {
      {7, {0, 1, 2, 3, 4, 5, 6, 7}}, {3, {0, 1, 2, 3, 5, 7, 4, 6}}, {1, {0, 1, 4, 6, 2, 5, 3, 7}}};
  for (const Layout& l : layouts) {
    Absorption ab(coefficients(), l.ndense, {0, 1, 1, 2, 2, 2, 2}, {2, 4});
    ab.set_order(l.order);
    ASSERT_EQ(ab.run(), 0);
    std::vector<double> out(kValues + 1, -7.0);
    ResidualFactorArgs a;
    a.factor = {&ab.buffers.store, ab.table.table, ab.pivots};
    a.rows = &rows;
    a.value_count = kValues;
    a.rinv_row = rinv_row();
    a.variances = out;
    ASSERT_TRUE(residual_factor_variances(a));
    for (std::size_t k = 0; k < present.size(); ++k)
      EXPECT_NEAR(out[static_cast<std::size_t>(present[k])] / kS, variances[k], 1e-10)
          << "ndense " << l.ndense << " value " << present[k];
    EXPECT_EQ(out[4], 0.0);
    EXPECT_EQ(out[7], 0.0);
  }
  std::vector<double> e(kValues + 1, kMissing), out(kValues + 1, -7.0);
  for (std::size_t k = 0; k < present.size(); ++k) e[static_cast<std::size_t>(present[k])] = residuals[k];
  ASSERT_TRUE(section_rinv_residuals(rows, 0, kValues, rinv_row(), e, kMissing, out));
  for (std::size_t k = 0; k < present.size(); ++k)
    EXPECT_NEAR(out[static_cast<std::size_t>(present[k])] / kS, rinv_residuals[k], 1e-10) << present[k];
  EXPECT_EQ(out[4], 0.0);
  EXPECT_EQ(out[7], 0.0);
}

// Value 6 (trait 2 of record 3, factor 0.5) couples with value 5 only;
// by hand its diagonal is 0.5 x 1.0 / (1.5 - 0.16).  Value 8 (record 4,
// trait 1 missing) has its own column alone.  A value of a record beyond
// the blocks, or a block table shorter than the traits, gives no row.
TEST_F(RecordBlockResidual, RowsOfTheRecordBlocks) {
  GinverseRow row;
  ASSERT_TRUE(blocks.row(6, row));
  EXPECT_EQ(row.columns, (std::vector<int32_t>{5, 6}));
  EXPECT_NEAR(row.values[1], 0.5 / 1.34, 1e-15);
  row = {};
  ASSERT_TRUE(blocks.row(8, row));
  EXPECT_EQ(row.columns, (std::vector<int32_t>{8}));
  EXPECT_FALSE(blocks.row(9, row));
  EXPECT_FALSE(blocks.row(0, row));
  RecordBlocks short_table = blocks;
  short_table.rows.resize(2);
  EXPECT_FALSE(short_table.row(2, row));
}

}  // namespace
}  // namespace ostrel
