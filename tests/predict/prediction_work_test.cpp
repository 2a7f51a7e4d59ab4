// Predicted values and their variances from the factorised equations of a
// small mixed model: intercept (equation 2, aliased with the factor A),
// fixed A (3 levels, equations 3-5), random B (4 levels, equations 6-9,
// variance ratio 1/2 on the diagonal), 14 records.
//
// Reference: with the variance parameters fixed, l'b and l'C^- l from numpy
// (prediction_work_reference.py) and from the
// independent dense Gauss-Jordan inverse of the coefficient matrix with
// the aliased intercept left out (support/dense_inverse.h), a generalised
// inverse under which every estimable function has the same value and
// variance; a prediction that includes a level of B is fixed effects plus
// its BLUP.
#include "predict/q7vpra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "mme/xfa_fold.h"
#include "prediction_fixture.h"
#include "support/absorb_fixture.h"
#include "support/block_start.h"
#include "support/dense_inverse.h"
#include "support/mme_fixture.h"

namespace ostrel {
namespace {

using testing_support::Absorption;
using testing_support::System;

constexpr int kN = 9;

System model_system() {
  System sys(kN);
  testing_support::Values values;
  for (int r = 0; r < 14; ++r) {
    const int a = r % 3 + 1, b = (r * 7) % 4 + 1;
    const double y = 10.0 + a + 0.5 * b + values.next();
    sys.add_record(y, {{2, 1.0}, {2 + a, 1.0}, {5 + b, 1.0}});
  }
  for (int e = 6; e <= 9; ++e) sys.add_diagonal(e, 2.0);
  return sys;
}

using Coefficients = std::map<int, double>;  // equation -> coefficient

// The design's node store with the rows of the predictions.
struct Rows {
  predict_design_t design;
  PredictionRows rows{{}, design.node_counter, 0};

  Rows(const std::vector<Coefficients>& predictions, int32_t capacity) {
    design.prepare(kN, static_cast<int32_t>(predictions.size()), capacity);
    rows.node = design.node;
    rows.capacity = design.node_capacity;
    test::add_prediction_rows(rows, predictions);
  }
  const PredictionNode& node(int64_t k) const { return design.node[static_cast<std::size_t>(k)]; }
};

struct Work {
  Absorption ab;
  Rows rows;
  std::vector<double>& pv = rows.design.predicted_value;  // 1-based
  std::vector<double>& var = rows.design.variance;        // 1-based
  int32_t status = 0;

  std::vector<TiedTerm> tied;

  Work(const std::vector<Coefficients>& predictions, const std::vector<int32_t>& groups, int32_t capacity = 400,
       const std::vector<int>& order = {}, const System& system = model_system())
      : ab(system, 2, {0, 1, 2, 2, 2, 3, 3, 3, 3}, {1, 3, 4}), rows(predictions, capacity) {
    if (!order.empty()) ab.set_order(order);
    EXPECT_EQ(ab.run(), 0);
    const std::size_t p = predictions.size();
    for (std::size_t k = 1; k <= p; ++k) pcode().group(static_cast<int64_t>(k)) = groups[k - 1];
    pv.assign(p + 1, 0.0);
    pv[1] = kPredictionPending;
    var.assign(p * (p + 1) / 2 + 1, -1.0);
  }
  PcodeTable pcode() { return PcodeTable{rows.design.pcode}; }
  int32_t run() {
    PredictWorkArgs a;
    a.store = &ab.buffers.store;
    a.table = ab.table.table;
    a.pivots = ab.pivots;
    a.rows = &rows.rows;
    a.pcode = pcode();
    a.pv = pv;
    a.var = var;
    a.tied = tied;
    status = q7vpra(a);
    return status;
  }
  double v(int64_t k, int64_t j) { return var[static_cast<std::size_t>(pcode().first_word(k) + j)]; }
};

const std::vector<Coefficients> kPredictions = {
    {{2, 1.0}, {3, 1.0}},                                              // mu + A1
    {{2, 1.0}, {4, 1.0}},                                              // mu + A2
    {{2, 1.0}, {5, 1.0}},                                              // mu + A3
    {{2, 1.0}, {3, 1.0}, {7, 1.0}},                                    // mu + A1 + B2 (BLUP)
    {{2, 1.0}, {6, 0.25}, {7, 0.25}, {8, 0.25}, {9, 0.25}, {4, 1.0}},  // mu + A2 + mean of B
    {{3, 1.0}},                                                        // A1 alone: not estimable
};

void expect_against_dense(Work& w) {
  const System sys = model_system();
  const auto z = testing_support::dense_inverse(sys, {2});
  const auto ref = testing_support::reference_solve(sys, {2});
  for (int k = 1; k <= 5; ++k) {
    double lb = 0.0;
    for (const auto& [e, c] : kPredictions[k - 1]) lb += c * ref.solutions[static_cast<std::size_t>(e)];
    EXPECT_NEAR(w.pv[static_cast<std::size_t>(k)], lb, 1e-10) << "prediction " << k;
    for (int j = 1; j <= k; ++j) {
      double v = 0.0;
      for (const auto& [e, c] : kPredictions[k - 1])
        for (const auto& [f, d] : kPredictions[j - 1]) v += c * d * z[e][f];
      EXPECT_NEAR(w.v(k, j), v, 1e-12) << "V(" << k << ", " << j << ")";
    }
  }
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(w.pcode().group(k), 1) << k;
  EXPECT_EQ(w.pcode().group(6), -1);
}

TEST(PredictionWork, ValuesAndVariancesEqualTheDenseInverse) {
  Work w(kPredictions, {1, 1, 1, 1, 1, 1});
  ASSERT_EQ(w.run(), 0);
  expect_against_dense(w);
}

TEST(PredictionWork, ValuesAndVariancesEqualNumpy) {
  // tests/predict/prediction_work_reference.py: the same system in numpy,
  // numpy.linalg.inv of the coefficient matrix without the intercept.
  Work w(kPredictions, {1, 1, 1, 1, 1, 1});
  ASSERT_EQ(w.run(), 0);
  const double pv[] = {12.091985632257446, 13.459545198583488, 14.872166342390722, 12.091361553414545,
                       13.45954519858349};
  for (int k = 1; k <= 5; ++k) EXPECT_NEAR(w.pv[static_cast<std::size_t>(k)], pv[k - 1], 1e-10) << k;
  const double row4[] = {0.21455938697318011, 0.0076628352490421547, 2.7755575615628914e-17, 0.37011494252873567};
  for (int j = 1; j <= 4; ++j) EXPECT_NEAR(w.v(4, j), row4[j - 1], 1e-12) << j;
  EXPECT_NEAR(w.v(5, 4), 0.0076628352490421547, 1e-12);
  EXPECT_NEAR(w.v(5, 5), 0.20530012771392084, 1e-12);
}

TEST(PredictionWork, ElimininationOrderOfTheSparsePositionsDoesNotMatter) {
  // Positions 3..9 take equations 9, 3, 8, 4, 7, 5, 6: the rows must be
  // moved to their positions before the sweep.
  Work w(kPredictions, {1, 1, 1, 1, 1, 1}, 400, {0, 1, 2, 9, 3, 8, 4, 7, 5, 6});
  ASSERT_EQ(w.run(), 0);
  expect_against_dense(w);
}

TEST(PredictionWork, PredictionsWithoutABlockKeepOnlyTheirVariance) {
  // Groups: itself, 0 (empty), a later prediction, itself: one position
  // each, in order.
  const std::vector<Coefficients> preds = {kPredictions[0], {}, kPredictions[1], kPredictions[2]};
  Work w(preds, {1, 0, 4, 4});
  ASSERT_EQ(w.run(), 0);
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(w.pcode().first_word(k) + k, k) << k;
  const auto z = testing_support::dense_inverse(model_system(), {2});
  EXPECT_NEAR(w.var[1], z[2][2] + 2 * z[2][3] + z[3][3], 1e-12);
  EXPECT_NEAR(w.var[3], z[2][2] + 2 * z[2][4] + z[4][4], 1e-12);
  EXPECT_NEAR(w.var[4], z[2][2] + 2 * z[2][5] + z[5][5], 1e-12);
  EXPECT_EQ(w.var[2], 0.0);
}

TEST(PredictionWork, OnlyCoefficientsAboveTheThresholdOnAnAliasedEquationCount) {
  Work w({kPredictions[0], {{2, 1e-5}}, {{2, 2e-5}}}, {1, 2, 3});
  ASSERT_EQ(w.run(), 0);
  EXPECT_EQ(w.pcode().group(1), 1);
  EXPECT_EQ(w.pcode().group(2), 2);
  EXPECT_EQ(w.pcode().group(3), -3);
}

TEST(PredictionWork, NothingHappensWithoutThePendingMark) {
  Work w(kPredictions, {1, 1, 1, 1, 1, 1});
  w.pv[1] = std::nextafter(kPredictionPending, 0.0);
  ASSERT_EQ(w.run(), 0);
  EXPECT_EQ(w.var[1], -1.0);
  EXPECT_EQ(w.pv[1], std::nextafter(kPredictionPending, 0.0));
}

TEST(PredictionWork, ANearlyFullNodeStoreStopsTheWork) {
  // The rows take 17 nodes and the free-chain head one more; with room
  // for 25 the first fill-in reaches counter + P >= 0.995 x 25, though the
  // sweep would have found room for it.
  Work w(kPredictions, {1, 1, 1, 1, 1, 1}, 25);
  EXPECT_EQ(w.run(), kPredictNoSpace);
  EXPECT_EQ(w.pcode().first_word(1), kPcodeAborted);
}

TEST(PredictionWork, TiedLevelsMoveTheirCoefficientsWithinTheCapacity) {
  // A term of 3 levels (equations 3-5) whose last level stands for level 1
  // with tie coefficient 0.5: w(1) = 0, w(2) = 1, w(1 + 1 x 2) = 0.5.
  const std::vector<double> ties = {0.0, 0.0, 1.0, 0.5, 0.0};
  const TiedTerm term{2, 2, 1, 3, 1, 2, ties};
  Rows rows({{{3, 2.0}}, {{3, 4.0}, {5, 1.0}}}, 40);
  ASSERT_TRUE(q7vprb(rows.rows, term));
  // Level 1's coefficients moved to level 3 with factor 0.5, then cleared.
  EXPECT_EQ(rows.node(3).value, 0.0);
  EXPECT_EQ(rows.node(5).column, 1);
  EXPECT_DOUBLE_EQ(rows.node(5).value, 1.0);
  const int64_t second = rows.node(5).next;
  ASSERT_GT(second, 0);
  EXPECT_EQ(rows.node(second).column, 2);
  EXPECT_DOUBLE_EQ(rows.node(second).value, 3.0);

  // The same move into a full node store stops instead of writing past it.
  Rows full({{{3, 2.0}}, {{3, 4.0}}}, kN + 1);
  EXPECT_FALSE(q7vprb(full.rows, term));
  EXPECT_LE(full.rows.counter, full.rows.capacity);
}

TEST(PredictionWork, TiedLevelsArePredictedThroughTheLevelsTheyAreTiedTo) {
  // The model of the other tests with level 1 of A tied to level 3 (the
  // effect of A1 is 0.5 x that of A3): records at A1 carry 0.5 in the A3
  // equation, and the A1 equation (3) stays empty.  The predictions name
  // A1 as a user would; the work moves that coefficient onto A3.
  // Reference: tests/predict/prediction_work_reference.py tied (numpy, the inverse
  // of the coefficient matrix without equation 3), and the dense
  // Gauss-Jordan inverse of support/dense_inverse.h on the same system.
  System tied_system(kN);
  testing_support::Values values;
  for (int r = 0; r < 14; ++r) {
    const int a = r % 3 + 1, b = (r * 7) % 4 + 1;
    const double y = 10.0 + a + 0.5 * b + values.next();
    if (a == 1) tied_system.add_record(y, {{2, 1.0}, {5, 0.5}, {5 + b, 1.0}});
    else tied_system.add_record(y, {{2, 1.0}, {2 + a, 1.0}, {5 + b, 1.0}});
  }
  for (int e = 6; e <= 9; ++e) tied_system.add_diagonal(e, 2.0);
  const std::vector<Coefficients> named = {
      {{2, 1.0}, {3, 1.0}},                                  // mu + A1
      {{2, 1.0}, {4, 1.0}},                                  // mu + A2
      {{2, 1.0}, {3, 1.0}, {7, 1.0}},                        // mu + A1 + B2
      {{2, 1.0}, {3, 1.0 / 3}, {4, 1.0 / 3}, {5, 1.0 / 3}},  // mu + mean of A
  };
  const std::vector<Coefficients> moved = {
      {{2, 1.0}, {5, 0.5}}, {{2, 1.0}, {4, 1.0}}, {{2, 1.0}, {5, 0.5}, {7, 1.0}}, {{2, 1.0}, {4, 1.0 / 3}, {5, 0.5}}};
  // w(1) = 0: level 1 is tied; w(2) = 1: level 2 is free; w(1 + 1 x 2) = 0.5.
  const std::vector<double> ties = {0.0, 0.0, 1.0, 0.5, 0.0};
  Work w(named, {1, 1, 1, 1}, 400, {}, tied_system);
  w.tied = {TiedTerm{2, 2, 1, 3, 1, 2, ties}};
  ASSERT_EQ(w.run(), 0);

  const double pv[] = {12.09198563225744, 13.459545198583484, 12.091361553414538, 13.474565724410551};
  const double v[4][4] = {{0.3303001277139207},
                          {0.12340357598978291, 0.33030012771392081},
                          {0.21455938697318008, 0.0076628352490421547, 0.37011494252873567},
                          {0.19290123456790131, 0.19290123456790131, 0.074074074074074181, 0.19804526748971205}};
  const auto z = testing_support::dense_inverse(tied_system, {3});
  const auto ref = testing_support::reference_solve(tied_system, {3});
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(w.pcode().group(k), 1) << "prediction " << k << " is estimable once tied";
    EXPECT_NEAR(w.pv[static_cast<std::size_t>(k)], pv[k - 1], 1e-10) << k;
    double lb = 0.0;
    for (const auto& [e, c] : moved[static_cast<std::size_t>(k - 1)])
      lb += c * ref.solutions[static_cast<std::size_t>(e)];
    EXPECT_NEAR(w.pv[static_cast<std::size_t>(k)], lb, 1e-10) << k;
    for (int j = 1; j <= k; ++j) {
      EXPECT_NEAR(w.v(k, j), v[k - 1][j - 1], 1e-12) << "V(" << k << ", " << j << ")";
      double lcl = 0.0;
      for (const auto& [e, c] : moved[static_cast<std::size_t>(k - 1)])
        for (const auto& [f, d] : moved[static_cast<std::size_t>(j - 1)]) lcl += c * d * z[e][f];
      EXPECT_NEAR(w.v(k, j), lcl, 1e-12) << "V(" << k << ", " << j << ")";
    }
  }

  // Without the tie the same predictions lean on the empty A1 equation.
  Work untied(named, {1, 1, 1, 1}, 400, {}, tied_system);
  ASSERT_EQ(untied.run(), 0);
  EXPECT_LT(untied.pcode().group(1), 0);
  EXPECT_EQ(untied.pcode().group(2), 1);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// The tied levels of an XFA term whose zero-variance traits the forming
// dropped.  The forming (q7vxxf, checked against T'CT in
// tests/mme/xfa_fold_test.cpp) records for every dropped trait equation its
// factor equations and loadings; a prediction with coefficient 1 on a term
// equation must end, after the tied-level move, with exactly those
// loadings on those factor equations (and nothing on the dropped one),
// while a prediction on a kept equation stays where it is.  Both
// placements (XFA first and last) and one or two factors.
TEST(PredictionWork, ZeroVarianceXfaTraitsAreCarriedByTheirFactors) {
  struct Case {
    const char* name;
    int32_t mode;
    std::vector<double> psi;
    int32_t factors;
  };
  const Case cases[] = {{"xfa first, one zero, two factors", 1, {0.5, 0.0, 0.7}, 2},
                        {"xfa first, two zeros, one factor", 1, {0.0, 0.6, 0.0}, 1},
                        {"xfa last, one zero, two factors", 2, {0.5, 0.0, 0.7}, 2},
                        {"xfa last, all zero, one factor", 2, {0.0, 0.0, 0.0}, 1}};
  constexpr int32_t kLevelsOfTheOthers = 3;
  constexpr int32_t kFirst = 2;  // equations before the term: data column and mean
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::start_first_run();
    const int32_t p = static_cast<int32_t>(c.psi.size());
    const int32_t size = (p + c.factors) * kLevelsOfTheOthers;
    const int32_t neq = kFirst + size;
    testing_support::StoreOwner store(neq, 1, 4000);
    std::vector<double> parameters{0.0};
    parameters.insert(parameters.end(), c.psi.begin(), c.psi.end());
    for (int j = 1; j <= c.factors; ++j)
      for (int i = 1; i <= p; ++i) parameters.push_back(0.4 + 0.3 * i - 0.2 * j);
    XfaTerm t;
    t.first_equation = kFirst;
    t.traits = p;
    t.factors = c.factors;
    t.levels = kLevelsOfTheOthers;
    t.mode = c.mode;
    t.parameters = parameters;
    XfaWork work;
    int32_t lagrangian = 0, error = 0;
    ASSERT_EQ(q7vxxf(store.s, t, work, lagrangian, error), 0);

    // Prediction k names term equation kFirst + k alone.
    std::vector<Coefficients> named;
    for (int32_t e = kFirst + 1; e <= neq; ++e) named.push_back({{e, 1.0}});
    predict_design_t design;
    design.prepare(neq, size, 2000);
    PredictionRows rows{design.node, design.node_counter, design.node_capacity};
    test::add_prediction_rows(rows, named);
    for (const TiedTerm& tied : xfa_tied_terms(work.terms)) ASSERT_TRUE(q7vprb(rows, tied));

    std::map<std::pair<int32_t, int32_t>, double> expected, found;  // (prediction, equation) -> coefficient
    std::map<int32_t, std::vector<XfaLink>> links;
    for (const XfaLink& l : work.links) links[l.equation].push_back(l);
    for (int32_t e = kFirst + 1; e <= neq; ++e) {
      const int32_t k = e - kFirst;
      if (links.count(e) == 0) {
        expected[{k, e}] = 1.0;
        continue;
      }
      for (const XfaLink& l : links[e]) expected[{k, l.factor_equation}] += l.loading;
    }
    for (int32_t e = 1; e <= neq; ++e) {
      if (rows.empty(e)) continue;
      for (int64_t node = e; node > 0; node = design.node[static_cast<std::size_t>(node)].next) {
        const PredictionNode& n = design.node[static_cast<std::size_t>(node)];
        if (n.value != 0.0) found[{n.column, e}] += n.value;
      }
    }
    ASSERT_EQ(found.size(), expected.size());
    for (const auto& [key, value] : expected) {
      const auto f = found.find(key);
      ASSERT_NE(f, found.end()) << "prediction " << key.first << ", equation " << key.second;
      EXPECT_DOUBLE_EQ(f->second, value) << "prediction " << key.first << ", equation " << key.second;
    }
  }
}

}  // namespace
}  // namespace ostrel
