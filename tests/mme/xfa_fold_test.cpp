// The XFA zero-specific-variance substitution against a dense calculation:
// after the data part (which gives the factor equations no data), a trait
// whose specific variance is 0 is replaced by its loadings on the factors,
// u_i = sum_j lambda(i, j) F_j, so the equations become T'CT over the
// equations that remain, T being the identity on them and lambda(i, j) in
// the row of each folded trait and the column of factor j of its level.
// T'CT is formed here densely from the store's C before the substitution.
// Some data link traits of different levels: with the XFA structure first
// such elements lie in rows between a level's traits and its factors, and
// were left behind before (the levels' factor couplings were lost).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>

#include "mme/xfa_fold.h"
#include "mme/data_part.h"
#include "support/block_start.h"
#include "support/mme_fixture.h"

namespace ostrel {
namespace {

using namespace testing_support;

struct Case {
  std::string name;
  int32_t mode;
  std::vector<double> psi;  // p specific variances
  int32_t factors;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

constexpr int kLevels = 2;

// Equations: 1 data, 2 mean, the XFA term from 3, then a later random
// factor of two levels.
struct Layout {
  int p, k;
  int32_t mode;
  int32_t first = 2;
  int size() const { return (p + k) * kLevels; }
  int neq() const { return 1 + 1 + size() + 2; }
  int trait(int i, int l) const { return mode == 1 ? first + (i - 1) * kLevels + l : first + (l - 1) * (p + k) + i; }
  int factor(int j, int l) const {
    return mode == 1 ? first + (p + j - 1) * kLevels + l : first + (l - 1) * (p + k) + p + j;
  }
};

double loading(int i, int j) { return 0.4 + 0.3 * i - 0.2 * j; }

class XfaSubstitutionTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { start_first_run(); }
};

TEST_P(XfaSubstitutionTest, EquationsBecomeTprimeCT) {
  const Case& c = GetParam();
  const Layout lay{static_cast<int>(c.psi.size()), c.factors, c.mode};
  const int neq = lay.neq();
  // Each value: the mean, two traits (so traits couple), and a level of
  // the later factor.  Values 1..12 take both traits at one level; values
  // 13..16 take a trait at level 1 and a trait at level 2, so that data
  // link the levels (as correlated residuals of neighbouring plots do).
  DesignOwner design(neq);
  for (int v = 1; v <= 16; ++v) {
    const int l = 1 + v % kLevels;
    const int i = 1 + v % lay.p;
    const int i2 = 1 + (v + 1) % lay.p;
    if (v > 12) {
      std::vector<std::pair<int32_t, double>> e{{2, 1.0}, {lay.trait(i, 1), 1.0}, {lay.trait(i2, 2), 0.3 * v - 3.0}};
      std::sort(e.begin(), e.end());
      e.push_back({neq - 1 + v % 2, 1.0});
      design.add(1.0 + std::cos(0.3 * v), e);
      continue;
    }
    std::vector<std::pair<int32_t, double>> e{{2, 1.0}, {lay.trait(i, l), 1.0}, {lay.trait(i2, l), 0.5 + 0.1 * v}};
    std::sort(e.begin(), e.end());
    e.push_back({neq - 1 + v % 2, 1.0});
    design.add(1.0 + std::sin(0.7 * v), e);
  }
  FormedOwner formed;
  formed.set_multiple(formed.add_structure(16, form_class::kIdentity), 1.0, 0.0);
  std::vector<double> gamma{0.0};
  const FormedStructures fs = formed.view();
  StoreOwner store(neq, 1, 4000);
  WorkOwner work(64);
  DataPartArgs d;
  d.store = &store.s;
  d.design = &design.rows;
  d.value_count = 16;
  d.formed = &fs;
  d.structure = 1;
  d.gamma = gamma;
  d.work = &work.data;
  q7vxxs(d);
  ASSERT_EQ(d.error, 0);
  const Mat before = store.dense();

  std::vector<double> parameters{0.0};
  parameters.insert(parameters.end(), c.psi.begin(), c.psi.end());
  for (int j = 1; j <= c.factors; ++j)
    for (int i = 1; i <= lay.p; ++i) parameters.push_back(loading(i, j));
  XfaTerm t;
  t.first_equation = lay.first;
  t.traits = lay.p;
  t.factors = c.factors;
  t.levels = kLevels;
  t.mode = c.mode;
  t.parameters = parameters;
  int32_t lagrangian = 0;
  int32_t error = 0;
  ASSERT_EQ(q7vxxf(store.s, t, work.xfa, lagrangian, error), 0);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(lagrangian, 1);

  std::vector<Fold> folds;
  std::vector<bool> folded(static_cast<std::size_t>(neq) + 1, false);
  for (int l = 1; l <= kLevels; ++l)
    for (int i = 1; i <= lay.p; ++i)
      if (c.psi[static_cast<std::size_t>(i - 1)] == 0.0) {
        folded[static_cast<std::size_t>(lay.trait(i, l))] = true;
        for (int j = 1; j <= c.factors; ++j) folds.push_back({lay.trait(i, l), lay.factor(j, l), loading(i, j)});
      }
  // The links left for the readers of the data rows are the folds of T.
  std::vector<std::tuple<int, int, double>> links, expected;
  for (const XfaLink& k : work.xfa.links) links.emplace_back(k.equation, k.factor_equation, k.loading);
  for (const Fold& f : folds) expected.emplace_back(f.folded, f.factor, f.lambda);
  std::sort(links.begin(), links.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(links, expected);
  // The term is recorded with its own copy of the parameters it was formed with.
  ASSERT_EQ(work.xfa.terms.size(), 1u);
  const FoldedXfaTerm& rec = work.xfa.terms[0];
  EXPECT_EQ(std::tie(rec.first_equation, rec.traits, rec.factors, rec.levels, rec.mode),
            std::tie(t.first_equation, t.traits, t.factors, t.levels, t.mode));
  EXPECT_EQ(rec.parameters, parameters);
  std::vector<int> kept;
  const Mat tm = substitution_matrix(neq, folds, kept);
  expect_matrix_near(restricted(store.dense(), kept), multiply(multiply(transpose(tm), before), tm), c.name.c_str());
  for (int e = 1; e <= neq; ++e) {
    if (e <= store.s.ndense) continue;
    EXPECT_EQ(store.s.column(store.s.head(e)) == 0, folded[static_cast<std::size_t>(e)]) << "head of " << e;
    EXPECT_TRUE(store.started(e)) << e;
  }
}

INSTANTIATE_TEST_SUITE_P(Terms, XfaSubstitutionTest,
                         ::testing::Values(Case{"xfa_last_one_zero_variance", 2, {0.5, 0.0, 0.7}, 2},
                                           Case{"xfa_last_two_zero_variances", 2, {0.0, 0.0, 0.7}, 2},
                                           Case{"xfa_last_all_zero_one_factor", 2, {0.0, 0.0, 0.0}, 1},
                                           Case{"xfa_first_one_zero_variance", 1, {0.5, 0.0, 0.7}, 2},
                                           Case{"xfa_first_two_zero_variances", 1, {0.0, 0.6, 0.0}, 2}),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

class XfaRuleTest : public ::testing::Test {
 protected:
  void SetUp() override { start_first_run(); }
};

// Without a zero specific variance only the rows are started; the flag
// keeps its value.  More factors or traits than the work arrays hold are
// rejected with 315 before anything is folded.
TEST_F(XfaRuleTest, NothingToFoldAndTermsTooLarge) {
  struct Rule {
    const char* name;
    int32_t traits, factors;
    double psi;
    int32_t status, error, lagrangian;
  };
  for (const Rule& r : {Rule{"no zero variance", 3, 2, 0.5, 0, 0, 7}, Rule{"101 factors", 2, 101, 0.0, 1, 315, 7},
                        Rule{"201 traits", 201, 1, 0.0, 1, 315, 7}}) {
    const int32_t size = r.traits + r.factors;
    StoreOwner store(1 + size, 1, 2000);
    std::vector<double> parameters(static_cast<std::size_t>(1 + r.traits * (1 + r.factors)), 0.3);
    for (int i = 1; i <= r.traits; ++i) parameters[static_cast<std::size_t>(i)] = r.psi;
    XfaTerm t;
    t.first_equation = 1;
    t.traits = r.traits;
    t.factors = r.factors;
    t.levels = 1;
    t.parameters = parameters;
    XfaWork work;
    int32_t lagrangian = 7;
    int32_t error = 0;
    EXPECT_EQ(q7vxxf(store.s, t, work, lagrangian, error), r.status) << r.name;
    EXPECT_EQ(error, r.error) << r.name;
    EXPECT_EQ(lagrangian, r.lagrangian) << r.name;
    EXPECT_TRUE(work.terms.empty()) << r.name;
    EXPECT_EQ(store.s.lx, 2 * static_cast<int64_t>(size)) << r.name << ": every row started, nothing more";
    for (int32_t e = 2; e <= 1 + size; ++e) EXPECT_EQ(store.s.column(store.s.head(e)), 1) << r.name;
  }
}

}  // namespace
}  // namespace ostrel
