// The prediction design: the coefficient rows of the predictions over the
// equations, the PCODE groups, the statement means and the variance size.
//
// Model (columns set by hand): y ~ mu + A + B + A.B + x, random C.
//   A 3 levels (field 1), B 2 levels (field 2), x a covariate (field 3,
//   mean 2.5 in the data summary), C 4 levels (field 4, random).
// Equations: 1 response, mu 2, A 3-5, B 6-7, A.B 8-13 (B fastest), x 14,
// C 15-18; NEQ 18.  The data are two records per A x B cell (C level
// (a + b) mod 4 + 1), unless a test drops some.
#include "predict/design.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "predict/statements.h"
#include "support/run_tables.h"
#include "support/channel_capture.h"
#include "shared/marker_store.h"
#include "support/design_rows_fixture.h"
#include "support/predict_fixture.h"

namespace ostrel {
namespace {

constexpr int32_t kNeq = 18;
using Row = std::vector<double>;  // coefficients of equations 1..NEQ at [0..NEQ-1]

class PredictDesignTest : public testing_support::PredictLineTest {
 protected:
  void SetUp() override {
    PredictLineTest::SetUp();
    reord.record_length = 4;
    define_model();
  }
  static int32_t column(const char* name, int32_t size, int32_t fields, std::array<int32_t, 4> words) {
    const int32_t c = facode.columns.append();
    facode.columns.set_name(c, name);
    facode.columns.row(c).set_size(size);
    facode.columns.row(c).set_field_count(fields);
    facode.columns.row(c).code() = {0, words[0], words[1], words[2], words[3]};
    return c;
  }

  void define_model() {
    facode.columns.set_count(0);
    const int32_t a = column("A", 3, 1, {3, 0, 0, 0});  // word 1: the declared size
    const int32_t b = column("B", 2, 1, {2, 0, 1, 0});
    const int32_t x = column("x", 1, 1, {0, 0, 2, 0});
    const int32_t c = column("C", 4, 1, {0, 0, 3, 0});
    const int32_t mu = column("mu", 1, 0, {-8, 0, -1, 0});
    const int32_t ab = column("A.B", 6, 0, {a, b, 3, 2});
    const int32_t terms[] = {mu, a, b, ab, x, c};
    workin.model_term_count = 6;
    for (int32_t i = 0; i < 6; ++i) workin.model_term_list[static_cast<std::size_t>(i + 1)] = terms[i];
    facode.parameters.clear();
    facode.parameters.set_value(6, 0.5);  // C is random
    facode.trait_count = 1;
    smllcm.field_statistics[3] = {1.0, 2.5, 4.0, 0.0};
  }

  // Two records per A x B cell, except the cells listed as dropped.
  void add_data(const std::vector<std::pair<int, int>>& dropped = {}) {
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 2; ++b) {
        if (std::find(dropped.begin(), dropped.end(), std::make_pair(a, b)) != dropped.end()) continue;
        for (int rep = 0; rep < 2; ++rep)
          data_.add(1.0, {{2, 1.0},
                          {2 + a, 1.0},
                          {5 + b, 1.0},
                          {7 + 2 * (a - 1) + b, 1.0},
                          {14, 1.0 + rep},
                          {15 + (a + b) % 4, 1.0}});
      }
  }

  void parse(const std::string& line, int32_t expected = kPredictKept) {
    load_line(line);
    ASSERT_EQ(q7vprs(statement_state(), 1), expected) << line;
  }

  int32_t design(int64_t free_words = 1000000, int32_t pcode = 0, int32_t nodes = 5000) {
    PredictDesignInput in;
    in.rows = &data_.rows;
    in.equations = kNeq;
    in.free_words = free_words;
    in.pcode_capacity = pcode > 0 ? pcode : prediction_pcode_capacity(predict_store, kNeq);
    in.node_capacity = nodes;
    in.record_length = 4;
    return q7vprd(in, design_state());
  }

  static Row row(int32_t p) {
    Row r(kNeq, 0.0);
    for (int32_t e = 1; e <= kNeq; ++e) r[static_cast<std::size_t>(e - 1)] = prediction_design.coefficient(e, p);
    return r;
  }
  static const DesignedStatement& statement(int32_t k) {
    return prediction_design.statement[static_cast<std::size_t>(k)];
  }

  // A hand-built row: mu 1, A level a (0: averaged with `aw`), B level b
  // (0: averaged with `bw`), A.B the product, x at `x`.
  static Row hand(int a, int b, Row aw = {1.0 / 3, 1.0 / 3, 1.0 / 3}, Row bw = {0.5, 0.5}, double x = 2.5) {
    Row r(kNeq, 0.0);
    Row av(3, 0.0), bv(2, 0.0);
    if (a > 0) av[static_cast<std::size_t>(a - 1)] = 1.0;
    else av = aw;
    if (b > 0) bv[static_cast<std::size_t>(b - 1)] = 1.0;
    else bv = bw;
    r[1] = 1.0;
    for (int i = 0; i < 3; ++i) r[static_cast<std::size_t>(2 + i)] = av[static_cast<std::size_t>(i)];
    for (int j = 0; j < 2; ++j) r[static_cast<std::size_t>(5 + j)] = bv[static_cast<std::size_t>(j)];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 2; ++j)
        r[static_cast<std::size_t>(7 + 2 * i + j)] = av[static_cast<std::size_t>(i)] * bv[static_cast<std::size_t>(j)];
    r[13] = x;
    return r;
  }

  static void expect_row(const Row& got, const Row& want, const std::string& what) {
    for (std::size_t e = 0; e < got.size(); ++e) EXPECT_NEAR(got[e], want[e], 1e-12) << what << " equation " << e + 1;
  }

  // A statement and the rows of its predictions in order, each over
  // equations 2 .. 1 + its length.
  struct Expected {
    const char* line;
    std::vector<Row> want;
  };

  // Parses the statements, designs them over `equations` (the points and
  // lists in `ws`) and compares every prediction's row.
  void design_and_compare(const std::vector<Expected>& cases, int32_t equations, Workspace* ws = nullptr,
                          double tolerance = 1e-12) {
    for (const Expected& c : cases) {
      load_line(c.line);
      ASSERT_EQ(q7vprs(statement_state(), 1), kPredictKept) << c.line;
    }
    PredictDesignInput in;
    in.ws = ws;
    in.equations = equations;
    in.free_words = 100000;
    in.pcode_capacity = 100;
    in.node_capacity = 1000;
    in.record_length = 4;
    ASSERT_EQ(q7vprd(in, design_state()), kDesignDone);
    for (std::size_t k = 1; k <= cases.size(); ++k) {
      const Expected& c = cases[k - 1];
      const DesignedStatement& st = statement(static_cast<int32_t>(k));
      ASSERT_EQ(st.last_prediction - st.first_prediction + 1, static_cast<int32_t>(c.want.size())) << c.line;
      for (std::size_t i = 0; i < c.want.size(); ++i)
        for (std::size_t e = 0; e < c.want[i].size(); ++e)
          EXPECT_NEAR(
              prediction_design.coefficient(static_cast<int32_t>(e) + 2, st.first_prediction + static_cast<int32_t>(i)),
              c.want[i][e], tolerance)
              << c.line << " prediction " << i + 1 << " equation " << e + 2;
    }
  }

  testing_support::DesignRowsOwner data_{kNeq};
};

// Rows of factor, covariate and interaction terms against hand-built
// coefficient vectors; the random C is ignored unless classified, averaged
// or forced in.
TEST_F(PredictDesignTest, RowsOfEachTermKindEqualHandBuiltVectors) {
  add_data();
  parse("PREDICT A");             // 1: A averaged over B
  parse("PREDICT A B x 3");       // 2: cells, x at 3
  parse("PREDICT A C 2");         // 3: C at level 2
  parse("PREDICT A !AVERAGE C");  // 4: C averaged with equal weights
  parse("PREDICT A !USE C");      // 5: forced in: averaged too
  parse("PREDICT B !AVERAGE A 0.5 0.25 0.25");
  ASSERT_EQ(design(), kDesignDone);
  for (int a = 1; a <= 3; ++a) {
    expect_row(row(statement(1).first_prediction + a - 1), hand(a, 0), "statement 1");
    Row with_c = hand(a, 0);
    with_c[15] = 1.0;
    expect_row(row(statement(3).first_prediction + a - 1), with_c, "statement 3");
    Row averaged_c = hand(a, 0);
    for (int c = 0; c < 4; ++c) averaged_c[static_cast<std::size_t>(14 + c)] = 0.25;
    expect_row(row(statement(4).first_prediction + a - 1), averaged_c, "statement 4");
    expect_row(row(statement(5).first_prediction + a - 1), averaged_c, "statement 5");
    for (int b = 1; b <= 2; ++b)
      expect_row(row(statement(2).first_prediction + 2 * (a - 1) + b - 1), hand(a, b, {}, {}, 3.0), "statement 2");
  }
  for (int b = 1; b <= 2; ++b)
    expect_row(row(statement(6).first_prediction + b - 1), hand(0, b, {0.5, 0.25, 0.25}), "statement 6");
}

// emmeans' linear functions of a balanced two-factor model (design_reference.R:
// emmeans(fit, ~A)@linfct and emmeans(fit, ~A:B)@linfct, treatment
// contrasts over (Intercept), A2, A3, B2, A2:B2, A3:B2).  Our rows are over
// the full set of equations; setting the effects of level 1 to zero maps
// them onto the same six coefficients.
TEST_F(PredictDesignTest, BalancedTwoFactorRowsEqualEmmeansLinfct) {
  // The model without x and C: mu, A, B, A.B.
  workin.model_term_count = 4;
  add_data();
  parse("PREDICT A");
  parse("PREDICT A B");
  ASSERT_EQ(design(), kDesignDone);
  // Equations of the six reduced coefficients.
  const int32_t reduced[] = {2, 4, 5, 7, 11, 13};
  const auto project = [&](int32_t p) {
    Row r;
    for (const int32_t e : reduced) r.push_back(prediction_design.coefficient(e, p));
    return r;
  };
  const Row by_a[] = {{1, 0, 0, 0.5, 0, 0}, {1, 1, 0, 0.5, 0.5, 0}, {1, 0, 1, 0.5, 0, 0.5}};
  for (int a = 0; a < 3; ++a) expect_row(project(statement(1).first_prediction + a), by_a[a], "~A");
  // emmeans lists A:B with A fastest; ours runs B fastest.
  const Row by_ab[] = {{1, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}, {1, 0, 1, 0, 0, 0},
                       {1, 0, 0, 1, 0, 0}, {1, 1, 0, 1, 1, 0}, {1, 0, 1, 1, 0, 1}};
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 2; ++b)
      expect_row(project(statement(2).first_prediction + 2 * a + b), by_ab[3 * b + a], "~A:B");
}

// "!PRESENT A B" with cell (3, 2) missing from the data: the prediction of
// A level 3 averages over B level 1 only.  ("!PRESENT B" alone would count
// the B levels present anywhere: both.)  Construction: for each level a,
// mu + A_a + the mean over the present B levels of (B_b + AB_ab), x at its mean.
TEST_F(PredictDesignTest, PresentAveragingFollowsTheCellsInTheData) {
  workin.model_term_count = 5;
  add_data({{3, 2}});
  parse("PREDICT A !PRESENT A B");
  parse("PREDICT A !PRESENT A B !PRWTS 0.25 0.75 0.5 0.5 1 0");
  ASSERT_EQ(design(), kDesignDone);
  const Row weights[] = {{0.5, 0.5}, {0.5, 0.5}, {1.0, 0.0}};
  const Row user[] = {{0.25, 0.75}, {0.5, 0.5}, {1.0, 0.0}};
  for (int a = 1; a <= 3; ++a) {
    Row want(kNeq, 0.0);
    want[1] = 1.0;
    want[static_cast<std::size_t>(1 + a)] = 1.0;
    for (int b = 1; b <= 2; ++b) {
      const double w = weights[a - 1][static_cast<std::size_t>(b - 1)];
      want[static_cast<std::size_t>(4 + b)] += w;
      want[static_cast<std::size_t>(6 + 2 * (a - 1) + b)] += w;
    }
    want[13] = 2.5;
    expect_row(row(statement(1).first_prediction + a - 1), want, "present");
    Row with_user = hand(a, 0, {}, user[a - 1]);
    expect_row(row(statement(2).first_prediction + a - 1), with_user, "prwts");
  }
}

// A factor whose levels do not all occur is averaged over the levels seen;
// a short "!PRWTS" list is spread over the non-empty cells, and one that
// does not match them abandons the statement instead of weighing cells by
// its markers.
TEST_F(PredictDesignTest, LevelsSeenAndShortPresentWeights) {
  workin.model_term_count = 5;
  add_data({{1, 2}, {2, 2}, {3, 2}});  // B level 2 never occurs
  parse("PREDICT A");
  parse("PREDICT B !PRESENT A !PRWTS 0.5 0.5");  // short: 2 of 3, but 3 cells occur with B 1
  parse("PREDICT A !PRESENT A B !PRWTS 1 1 1");  // short: matches the 3 non-empty cells
  ASSERT_EQ(design(), kDesignDone);
  for (int a = 1; a <= 3; ++a) {
    expect_row(row(statement(1).first_prediction + a - 1), hand(a, 0, {}, {1.0, 0.0}), "levels seen");
    expect_row(row(statement(3).first_prediction + a - 1), hand(a, 0, {}, {1.0, 0.0}), "short spread");
  }
  EXPECT_EQ(predict_store.statement[2].skip_mark, -1);
  EXPECT_EQ(statement(2).first_prediction, 0);
}

// "!AVERAGE" weights summing to 2: every term that does not average over
// the factor carries the sum, so the prediction is twice the weighted mean.
TEST_F(PredictDesignTest, AverageWeightsNotSummingToOneScaleTheOtherTerms) {
  workin.model_term_count = 5;
  add_data();
  parse("PREDICT B !AVERAGE A 1 0.5 0.5");
  ASSERT_EQ(design(), kDesignDone);
  Row want = hand(0, 1, {1, 0.5, 0.5});
  want[1] = 2.0;   // mu
  want[5] = 2.0;   // B level 1
  want[13] = 5.0;  // x at its mean
  expect_row(row(statement(1).first_prediction), want, "sum 2");
}

// "!PARALLEL": the factors move together, one prediction per position;
// lists of different lengths abandon the statement.
TEST_F(PredictDesignTest, ParallelFactorsMoveTogether) {
  add_data();
  parse("PREDICT A 1 2 3 B 1 2 1 !PARALLEL A B");
  parse("PREDICT A 1 2 3 B 1 2 !PARALLEL A B");
  fresh_report();
  ASSERT_EQ(design(), kDesignDone);
  const DesignedStatement& s = statement(1);
  ASSERT_EQ(s.last_prediction - s.first_prediction + 1, 3);
  const int levels[][2] = {{1, 1}, {2, 2}, {3, 1}};
  for (int i = 0; i < 3; ++i) expect_row(row(s.first_prediction + i), hand(levels[i][0], levels[i][1]), "parallel");
  EXPECT_EQ(predict_store.statement[2].skip_mark, -1);
  EXPECT_TRUE(reported(" !PARALLEL qualifier argument lists are not all "));
}

// Numbering: a variances-only statement gets its statement mean (the sum of
// its rows) and n + 1 variance words; with "!SED" n(n+1)/2 and no mean.
TEST_F(PredictDesignTest, StatementMeansPcodeGroupsAndVarianceSize) {
  add_data();
  parse("PREDICT A");
  parse("PREDICT A B !SED");
  ASSERT_EQ(design(), kDesignDone);
  const DesignedStatement& s1 = statement(1);
  EXPECT_EQ(s1.first_prediction, 1);
  EXPECT_EQ(s1.last_prediction, 3);
  EXPECT_EQ(s1.mean_prediction, 4);
  Row sum(kNeq, 0.0);
  for (int p = 1; p <= 3; ++p)
    for (int e = 0; e < kNeq; ++e) sum[static_cast<std::size_t>(e)] += row(p)[static_cast<std::size_t>(e)];
  expect_row(row(4), sum, "statement mean");
  for (int p = 1; p <= 4; ++p) EXPECT_EQ(prediction_design.pcode[static_cast<std::size_t>(p)].group, p);
  const DesignedStatement& s2 = statement(2);
  EXPECT_EQ(s2.first_prediction, 5);
  EXPECT_EQ(s2.last_prediction, 10);
  EXPECT_EQ(s2.mean_prediction, 0);
  for (int p = 5; p <= 10; ++p) EXPECT_EQ(prediction_design.pcode[static_cast<std::size_t>(p)].group, 5);
  EXPECT_EQ(prediction_design.variance_size, 4 + 21);
  EXPECT_EQ(predict_store.statement[2].debug_switch, 10);
}

// Limits: too little space, a full PCODE table, a full node list, and a
// variance store of a large "!SED" table counted in 64 bits against the
// workspace instead of wrapping.
TEST_F(PredictDesignTest, LimitsEndStatementsWithoutWritingPastTheStores) {
  add_data();
  parse("PREDICT A");
  EXPECT_EQ(design(999), kDesignDone);
  EXPECT_EQ(prediction_design.current_prediction, 0);
  EXPECT_TRUE(reported(" Insufficient space for setting up predict table:"));

  parse("PREDICT A B");
  fresh_report();
  EXPECT_EQ(design(1000000, 6), kDesignDone);  // statement 1 fits (3 + 1 + mean), statement 2 does not
  EXPECT_EQ(predict_store.statement[2].skip_mark, -5);
  EXPECT_TRUE(reported(" Error: PCODE TABLE OVERFLOW [11 > 6]. PREDICT statement is 2 skipped."));

  predict_store.statement[2].skip_mark = 0;
  EXPECT_EQ(design(1000000, 0, kNeq + 3), kDesignDone);  // room for 3 nodes only
  EXPECT_EQ(predict_store.statement[1].skip_mark, -3);
  EXPECT_LE(prediction_design.node_counter, kNeq + 3);

  // 60 x 3 x 2 = 360 predictions with SEDs need 360 x 361 / 2 = 64980
  // words, 64991 with the 4 + 7 of the first two statements: more than the
  // 50000 free ones, so the design fails as a whole.
  predict_store.statement[1].skip_mark = 0;
  parse("PREDICT x 1:60 A B !SED");
  fresh_report();
  EXPECT_EQ(design(50000), kDesignFailed);
  EXPECT_TRUE(reported(" Predict failure: prediction variance store of         64991 words;         50000 available"));
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(predict_store.statement[static_cast<std::size_t>(k)].skip_mark, -4);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// Components of other kinds, over the model mu + at(A,2) + sin(x,4) +
// log(x - 1) + con(A) + hel(A): equations mu 2, at 3, sin 4, log 5, con
// 6-7, hel 8-9.  Expected coefficients worked out by hand from each
// kind's rule: at( 1 at its level, 1/L or v(k) when averaged; sin(2 pi x /
// 4); log(x - 1), 0 and counted when x - 1 <= 0; con( level l < 3 at l,
// level 3 -1 at both, averaged v(j) - v(3); hel( (l - 1) at l - 1 and -1
// from l on, averaged j v(j+1) - (v(1) + .. + v(j)).
TEST_F(PredictDesignTest, AtContrastAndFunctionComponents) {
  facode.columns.set_count(3);  // keep A, B, x
  const int32_t at = column("at(A,2)", 1, 1, {-15, 3, 0, 2});
  const int32_t sine = column("sin(x,4)", 1, 1, {-16, 0, 2, 0});
  facode.columns.row(sine).set_real_argument(4.0);
  const int32_t logx = column("log(x,-1)", 1, 1, {-21, 0, 2, 0});
  facode.columns.row(logx).set_real_argument(-1.0);
  const int32_t con = column("con(A)", 2, 1, {2, 0, 0, -1});
  const int32_t hel = column("hel(A)", 2, 1, {2, 0, 0, -29});
  const int32_t mu = column("mu", 1, 0, {-8, 0, -1, 0});
  const int32_t terms[] = {mu, at, sine, logx, con, hel};
  workin.model_term_count = 6;
  for (int32_t i = 0; i < 6; ++i) workin.model_term_list[static_cast<std::size_t>(i + 1)] = terms[i];
  facode.parameters.clear();
  struct Case {
    const char* line;
    Row want;  // equations 2..9
  };
  const double sin1 = std::sin(2.0 * static_cast<double>(3.1415927410125732f) / 4.0);
  const double sin3 = std::sin(2.0 * static_cast<double>(3.1415927410125732f) * 3.0 / 4.0);
  const Case cases[] = {
      {"PREDICT A 2 x 1", {1, 1, sin1, 0, 0, 1, 1, -1}},
      {"PREDICT A 3 x 3", {1, 0, sin3, std::log(2.0), -1, -1, 0, 2}},
      {"PREDICT A 1 x 3", {1, 0, sin3, std::log(2.0), 1, 0, -1, -1}},
      {"PREDICT x 3", {1, 1.0 / 3, sin3, std::log(2.0), 0, 0, 0, 0}},
      {"PREDICT x 3 !AVERAGE A 0.2 0.3 0.5", {1, 0.3, sin3, std::log(2.0), -0.3, -0.2, 0.1, 0.5}},
  };
  for (const Case& c : cases) parse(c.line);
  fresh_report();
  ASSERT_EQ(design(), kDesignDone);
  for (int32_t k = 1; k <= 5; ++k) {
    const Case& c = cases[k - 1];
    const Row got = row(statement(k).first_prediction);
    for (int32_t e = 2; e <= 9; ++e)
      EXPECT_NEAR(got[static_cast<std::size_t>(e - 1)], c.want[static_cast<std::size_t>(e - 2)], 1e-7)
          << c.line << " equation " << e;
  }
  EXPECT_NEAR(sin1, 1.0, 1e-7);  // x = a/4 gives 1 within floating-point accuracy
  EXPECT_EQ(prediction_design.invalid_function_arguments, 1);
  EXPECT_TRUE(reported(" Warning:      1 invalid arguments to sqrt(), log(), exp() and/or inv() model terms"));
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// Spline-family terms over their stored design points 1, 2 and 4 of x:
// spl(x) with basis rows (1, 0), (0.5, 0.5), (0, 2); pol(x) with columns
// (-1, 0, 1) and (1, -2, 1); fac(x) with 3 levels.  Model mu + x + spl(x)
// + pol(x) + fac(x) + A: equations mu 2, x 3, spl 4-5, pol 6-7, fac 8-10,
// A 11-13.
// Expected rows by hand: at x = 3 the spline interpolates half way between
// rows 2 and 4's points, (0.25, 1.25); the polynomial and fac( take the
// point whose lower midpoint x exceeds: 3 is the midpoint of 2 and 4, so
// point 2; 3.01 takes point 3.  Averaged over x (statement on A only),
// the spline is the mean of its rows (0.5, 0.8333..), fac( 1/3 each, and
// the polynomial abandons the statement; marked random, the spline is
// evaluated at the mean 2.5 instead: 0.75 of row 2 and 0.25 of row 3,
// (0.375, 0.875).  At 3.01: 0.495 and 0.505, (0.2475, 1.2575).
TEST_F(PredictDesignTest, SplinePolynomialAndFacRowsOverTheDesignPoints) {
  Workspace ws;
  ASSERT_TRUE(ws.allocate(400));
  const double points[] = {1, 2, 4};
  for (int k = 0; k < 3; ++k) {
    ws.x(100 + k + 1) = points[k];
    ws.x(200 + k + 1) = points[k];
    ws.x(300 + k + 1) = points[k];
  }
  const double spline_rows[] = {1, 0, 0.5, 0.5, 0, 2};
  for (int i = 0; i < 6; ++i) ws.x(103 + i + 1) = spline_rows[i];
  const double pol_columns[] = {-1, 0, 1, 1, -2, 1};
  for (int i = 0; i < 6; ++i) ws.x(203 + i + 1) = pol_columns[i];
  workin.design_declaration[1] = {100, 103, 0};
  workin.design_declaration[2] = {200, 203, 0};
  workin.design_declaration[3] = {300, 303, 0};

  facode.columns.set_count(3);  // keep A, B, x
  const int32_t spl = column("spl(x)", 2, 0, {-3, 1, 2, 3});
  const int32_t pol = column("pol(x,2)", 2, 0, {-7, 2, 2, 3});
  const int32_t fac = column("fac(x)", 3, 0, {-5, 3, 2, 3});
  const int32_t mu = column("mu", 1, 0, {-8, 0, -1, 0});
  const int32_t terms[] = {mu, 3, spl, pol, fac, 1};
  workin.model_term_count = 6;
  for (int32_t i = 0; i < 6; ++i) workin.model_term_list[static_cast<std::size_t>(i + 1)] = terms[i];
  facode.parameters.clear();
  struct Case {
    const char* line;
    double random_spline;  // gamma of the spline term
    Row want;              // equations 2..10; empty: the statement is abandoned
  };
  const Case cases[] = {
      {"PREDICT x 3", 0.0, {1, 0.5, 0.25, 1.25, 0, -2, 0, 1, 0}},
      {"PREDICT x 3.01", 0.0, {1, 0.51, 0.2475, 1.2575, 1, 1, 0, 0, 1}},
      {"PREDICT x 0", 0.0, {1, -2.5, 1, 0, -1, 1, 1, 0, 0}},
      {"PREDICT A 1 !IGNORE pol(x,2)", 0.0, {1, 0, 0.5, 2.5 / 3, 0, 0, 1.0 / 3, 1.0 / 3, 1.0 / 3}},
      {"PREDICT A 1 !IGNORE pol(x,2)", 0.5, {1, 0, 0.375, 0.875, 0, 0, 1.0 / 3, 1.0 / 3, 1.0 / 3}},
      {"PREDICT A 1", 0.0, {}},
  };
  int32_t k = 0;
  for (const Case& c : cases) {
    predict_store.reset();
    facode.parameters.set_value(3, c.random_spline);
    parse(c.line);
    facode.columns.row(3).set_real_argument(2.5);  // x centred at its mean: x - 2.5
    fresh_report();
    PredictDesignInput in;
    in.ws = &ws;
    in.equations = 13;
    in.free_words = 100000;
    in.pcode_capacity = 100;
    in.node_capacity = 1000;
    in.record_length = 4;
    ASSERT_EQ(q7vprd(in, design_state()), kDesignDone) << c.line << [&] {
      std::string t;
      for (auto& l : report_lines()) t += l + "\n";
      return t;
    }();
    ++k;
    if (c.want.empty()) {
      EXPECT_EQ(predict_store.statement[1].skip_mark, -1) << c.line;
      EXPECT_TRUE(reported(" Predict statement  1 aborted: cannot average over pol(x,2)")) << c.line;
      EXPECT_TRUE(reported("Nominate a particular level of x to predict.")) << c.line;
      continue;
    }
    for (int32_t e = 2; e <= 10; ++e)
      EXPECT_NEAR(prediction_design.coefficient(e, 1), c.want[static_cast<std::size_t>(e - 2)], 1e-12)
          << c.line << " equation " << e;
  }
  facode.columns.row(3).set_real_argument(0.0);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// Two traits: model Trait + Trait.A (equations Trait 2-3, Trait.A 4-9, A
// fastest).  "PREDICT A" gives one prediction per A level and trait, the
// trait fastest, each 1 at its trait's equation and at (trait, level) of
// the interaction; "!AVERAGE Trait 0.5 0.5" averages the traits instead.
TEST_F(PredictDesignTest, TraitsMultiplyThePredictions) {
  facode.columns.set_count(2);  // keep A, B
  const int32_t trait = column("Trait", 2, 0, {-8, 0, -1, 0});
  const int32_t ta = column("Trait.A", 6, 0, {trait, 1, 2, 3});
  workin.model_term_count = 2;
  workin.model_term_list[1] = trait;
  workin.model_term_list[2] = ta;
  facode.parameters.clear();
  facode.trait_count = 2;
  parse("PREDICT A");
  parse("PREDICT A !AVERAGE Trait 0.5 0.5");
  PredictDesignInput in;
  in.equations = 9;
  in.free_words = 100000;
  in.pcode_capacity = 100;
  in.node_capacity = 1000;
  in.record_length = 4;
  ASSERT_EQ(q7vprd(in, design_state()), kDesignDone);
  ASSERT_EQ(statement(1).last_prediction - statement(1).first_prediction + 1, 6);
  for (int a = 1; a <= 3; ++a) {
    for (int l = 1; l <= 2; ++l) {
      Row want(9, 0.0);
      want[static_cast<std::size_t>(l)] = 1.0;
      want[static_cast<std::size_t>(3 + 3 * (l - 1) + a - 1)] = 1.0;
      const int32_t p = statement(1).first_prediction + 2 * (a - 1) + l - 1;
      for (int e = 1; e <= 9; ++e)
        EXPECT_NEAR(prediction_design.coefficient(e, p), want[static_cast<std::size_t>(e - 1)], 1e-12)
            << "A " << a << " trait " << l << " equation " << e;
    }
    Row mean(9, 0.0);
    mean[1] = mean[2] = 0.5;
    mean[static_cast<std::size_t>(3 + a - 1)] = mean[static_cast<std::size_t>(6 + a - 1)] = 0.5;
    const int32_t p = statement(2).first_prediction + a - 1;
    for (int e = 1; e <= 9; ++e)
      EXPECT_NEAR(prediction_design.coefficient(e, p), mean[static_cast<std::size_t>(e - 1)], 1e-12)
          << "averaged traits, A " << a << " equation " << e;
  }
}

// "!DEB" on one statement: the design lists, on the debug channel, the
// statement's start, the coefficients of its first cells, its PCODE
// groups and the stored rows of its first predictions; a statement
// without it lists nothing.  Golden lines worked by hand: A1 with B
// averaged (1/2 on equations 6-7 and on A1's cells 8-9) and x at its mean
// 2.5 (equation 14); a variances-only statement, so the PCODE groups of
// the three cells and of the statement mean (prediction 4) are their own
// numbers; mu's equation 2 holds 1 in every cell and 3 in the mean.
TEST_F(PredictDesignTest, DebugSwitchTracesItsStatementOnly) {
  testing_support::ChannelCapture debug(45);
  workin.screen_channel = 45;
  add_data();
  parse("PREDICT A !DEB");
  parse("PREDICT B");
  ASSERT_EQ(design(), kDesignDone);
  workin.screen_channel = channel::kScreen;
  std::vector<std::string> lines = debug.lines();
  const auto has_line = [&](const std::string& want) {
    return std::find(lines.begin(), lines.end(), want) != lines.end();
  };
  for (const char* want :
       {"****** Prediction 1", "    2   1.00000    3   1.00000    6   0.50000    7   0.50000    8   0.50000",
        "    9   0.50000   14   2.50000", " PRD 400 PCODE 1 4 1 2 3 4",
        "Predict design matrix for first 4 predicted values",
        "  2   1    1.0000   2    1.0000   3    1.0000   4    3.0000", "  3   1    1.0000   4    1.0000"})
    EXPECT_TRUE(has_line(want)) << want;
  EXPECT_FALSE(has_line("****** Prediction 2"));
  int32_t cells = 0;
  for (const auto& l : lines) cells += l.rfind(" PRD785", 0) == 0 ? 1 : 0;
  EXPECT_EQ(cells, 3);  // the three cells of statement 1
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// Terms counted at one level of a factor: the slopes of x per level of A
// (A_k.x, the "A/x" form), the indicator of level 2 of B ("B|2") and of
// level 3 of the random C ("C|3").  Model mu + A + B + A_1.x + A_2.x +
// A_3.x + B|2 + C|3: equations mu 2, A 3-5, B 6-7, A_k.x 8-10, B|2 11,
// C|3 12.
// Expected rows by hand: a condition counts where its factor's level in
// the cell is k; an averaged factor gives it the weight of level k (its
// "!AVERAGE" value, else 1/L), the random C|3 nothing unless forced in.
TEST_F(PredictDesignTest, ConditionalTermsCountAtTheirLevel) {
  facode.columns.set_count(4);  // keep A, B, x, C
  const int32_t mu = column("mu", 1, 0, {-8, 0, -1, 0});
  const int32_t a1 = column("A_1.x", 1, 0, {1, 3, -1, 1});
  const int32_t a2 = column("A_2.x", 1, 0, {1, 3, -2, 1});
  const int32_t a3 = column("A_3.x", 1, 0, {1, 3, -3, 1});
  const int32_t b2 = column("B|2", 1, 0, {2, 0, -2, 1});
  const int32_t c3 = column("C|3", 1, 0, {4, 0, -3, 1});
  const int32_t terms[] = {mu, 1, 2, a1, a2, a3, b2, c3};
  workin.model_term_count = 8;
  for (int32_t i = 0; i < 8; ++i) workin.model_term_list[static_cast<std::size_t>(i + 1)] = terms[i];
  facode.parameters.clear();
  facode.parameters.set_value(8, 0.5);  // C|3 is random
  const double t = 1.0 / 3;
  // Rows over equations 2..12.
  const std::vector<Expected> cases = {
      {"PREDICT A x 3",
       {{1, 1, 0, 0, .5, .5, 3, 0, 0, .5, 0},
        {1, 0, 1, 0, .5, .5, 0, 3, 0, .5, 0},
        {1, 0, 0, 1, .5, .5, 0, 0, 3, .5, 0}}},
      {"PREDICT x 3 !AVERAGE A 0.5 0.25 0.25", {{1, .5, .25, .25, .5, .5, 1.5, .75, .75, .5, 0}}},
      {"PREDICT x 3 !AVERAGE B 0.2 0.8", {{1, t, t, t, .2, .8, 1, 1, 1, .8, 0}}},
      {"PREDICT B",
       {{1, t, t, t, 1, 0, 2.5 * t, 2.5 * t, 2.5 * t, 0, 0}, {1, t, t, t, 0, 1, 2.5 * t, 2.5 * t, 2.5 * t, 1, 0}}},
      {"PREDICT A 2 !USE C|3", {{1, 0, 1, 0, .5, .5, 0, 2.5, 0, .5, .25}}},
      {"PREDICT A 2 C 2 3", {{1, 0, 1, 0, .5, .5, 0, 2.5, 0, .5, 0}, {1, 0, 1, 0, .5, .5, 0, 2.5, 0, .5, 1}}},
  };
  fresh_report();
  design_and_compare(cases, 12);
  EXPECT_FALSE(reported("is ignored for prediction"));
}

// fac(x,y): a factor of the coordinate pairs (1,2), (1,4), (2,3), (3,2)
// and (3,4) as the design stores them, pair k at x(100 + 2k - 1) and
// x(100 + 2k).  Model mu + A + fac(x,y): equations mu 2, A 3-5, pairs
// 6-10.  Expected rows by hand: given coordinates take the nearest pair
// ((2.1, 2.8) is pair 3; (1.5, 2.5) lies as near to pair 1 as to pair 3
// and takes the earlier); averaged coordinates give 1/5 to each pair, and
// nothing when the term is random; one coordinate without the other
// names no pair and abandons the statement.
TEST_F(PredictDesignTest, FactorOfTwoCoordinatesTakesTheNearestPair) {
  Workspace ws;
  ASSERT_TRUE(ws.allocate(200));
  const double pairs[] = {1, 2, 1, 4, 2, 3, 3, 2, 3, 4};
  for (int i = 0; i < 10; ++i) ws.x(101 + i) = pairs[i];
  workin.design_declaration[1] = {100, 110, 0};
  facode.columns.set_count(3);      // keep A, B, x
  column("y", 1, 1, {0, 0, 3, 0});  // field 4
  const int32_t mu = column("mu", 1, 0, {-8, 0, -1, 0});
  const int32_t fac = column("fac(x,y)", 5, 0, {-5, 1, 2 + 1000 * 4, 5});
  const int32_t terms[] = {mu, 1, fac};
  workin.model_term_count = 3;
  for (int32_t i = 0; i < 3; ++i) workin.model_term_list[static_cast<std::size_t>(i + 1)] = terms[i];
  const double t = 1.0 / 3;
  struct Case {
    const char* line;
    double random;          // gamma of fac(x,y)
    std::vector<Row> want;  // equations 2..10; empty: abandoned
  };
  const Case cases[] = {
      {"PREDICT x 1 3 y 2 4",
       0.0,
       {{1, t, t, t, 1, 0, 0, 0, 0},
        {1, t, t, t, 0, 1, 0, 0, 0},
        {1, t, t, t, 0, 0, 0, 1, 0},
        {1, t, t, t, 0, 0, 0, 0, 1}}},
      {"PREDICT x 2.1 y 2.8", 0.0, {{1, t, t, t, 0, 0, 1, 0, 0}}},
      {"PREDICT x 1.5 y 2.5", 0.0, {{1, t, t, t, 1, 0, 0, 0, 0}}},
      {"PREDICT A 1", 0.0, {{1, 1, 0, 0, .2, .2, .2, .2, .2}}},
      {"PREDICT A 1", 0.5, {{1, 1, 0, 0, 0, 0, 0, 0, 0}}},
      {"PREDICT A 1 x 1", 0.0, {}},
  };
  for (const Case& c : cases) {
    predict_store.reset();
    facode.parameters.clear();
    facode.parameters.set_value(3, c.random);
    parse(c.line);
    fresh_report();
    PredictDesignInput in;
    in.ws = &ws;
    in.equations = 10;
    in.free_words = 100000;
    in.pcode_capacity = 100;
    in.node_capacity = 1000;
    in.record_length = 4;
    ASSERT_EQ(q7vprd(in, design_state()), kDesignDone) << c.line;
    if (c.want.empty()) {
      EXPECT_EQ(predict_store.statement[1].skip_mark, -1) << c.line;
      EXPECT_TRUE(reported(" Unable to predict fac(x,y)")) << c.line;
      EXPECT_TRUE(reported(" Aborting PREDICT statement   1")) << c.line;
      continue;
    }
    ASSERT_EQ(statement(1).last_prediction - statement(1).first_prediction + 1, static_cast<int32_t>(c.want.size()))
        << c.line;
    for (std::size_t i = 0; i < c.want.size(); ++i)
      for (int32_t e = 2; e <= 10; ++e)
        EXPECT_NEAR(prediction_design.coefficient(e, statement(1).first_prediction + static_cast<int32_t>(i)),
                    c.want[i][static_cast<std::size_t>(e - 2)], 1e-12)
            << c.line << " prediction " << i + 1 << " equation " << e;
  }
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// pow( terms of x (real argument -1, so w = x - 1): pow(x,2) (code 2000),
// pow(x,0.5) (500) and pow(x,-1) (-1000); and a qtl( term between the
// fields 3 (x) and 4 with the marker weights 0.75 and 0.25.  Model mu + A
// + the four: equations mu 2, A 3-5, powers 6, 7, 8, qtl 9.  Expected
// values by hand: the design's coding, w^2 for any w and the others only
// for w >= 1e-9 (0 otherwise); 0.75 x + 0.25 y for the qtl( term; an
// averaged field takes its mean (x 2.5, so w = 1.5; field 4 2.0).
TEST_F(PredictDesignTest, PowerAndQtlTermsTakeTheDesignValues) {
  facode.columns.set_count(3);  // keep A, B, x
  const int32_t mu = column("mu", 1, 0, {-8, 0, -1, 0});
  const int32_t square = column("pow(x,2,-1)", 1, 1, {-30, 0, 2, 2000});
  const int32_t root = column("pow(x,0.5,-1)", 1, 1, {-30, 0, 2, 500});
  const int32_t inverse = column("pow(x,-1,-1)", 1, 1, {-30, 0, 2, -1000});
  for (const int32_t c : {square, root, inverse}) facode.columns.row(c).set_real_argument(-1.0);
  const int32_t qtl = column("qtl(x,1.25)", 1, 1, {-26, 0, 2, 0});
  table_column(qtl).set_qtl_weights(0.75f, 0.25f);
  smllcm.field_statistics[4] = {1.0, 2.0, 4.0, 0.0};
  const int32_t terms[] = {mu, 1, square, root, inverse, qtl};
  workin.model_term_count = 6;
  for (int32_t i = 0; i < 6; ++i) workin.model_term_list[static_cast<std::size_t>(i + 1)] = terms[i];
  facode.parameters.clear();
  const double t = 1.0 / 3;
  // Rows over equations 2..9.
  const std::vector<Expected> cases = {
      {"PREDICT x 3", {{1, t, t, t, 4, std::sqrt(2.0), 0.5, 2.75}}},
      {"PREDICT x 0", {{1, t, t, t, 1, 0, 0, 0.5}}},
      {"PREDICT A 1", {{1, 1, 0, 0, 2.25, std::sqrt(1.5), 1 / 1.5, 2.375}}},
  };
  // The power 0.5 is formed in single precision: 1e-7 relative.
  design_and_compare(cases, 9, nullptr, 1e-7);
  smllcm.field_statistics[4] = {};
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// Columns of qualifier lines on A (3 levels, field 1): the group map
// (2, 1, 2) ("!GROUP gA A 2 1 2"), the subset (1, 3) ("!SUBSET sA A 1 3")
// and the contrast values (0.5, -1, 2) ("!CONTRAST cA A 0.5 -1 2"), each
// list after its workspace word 2.  Model mu + B + gA + sA + cA: equations
// mu 2, B 3-4, gA 5-6, sA 7-8, cA 9.  Expected rows by hand: a given level
// is mapped as the design maps it; A averaged gives the average of the
// design values over A's levels (weights v(a), else 1/3): gA puts the
// shares of A's levels on their groups, sA on the subset positions, cA
// the weighted sum of its values.
TEST_F(PredictDesignTest, GroupSubsetAndContrastColumnsMapTheLevels) {
  Workspace ws;
  ASSERT_TRUE(ws.allocate(200));
  const double lists[][3] = {{2, 1, 2}, {1, 3, 0}, {0.5, -1, 2}};
  for (int l = 0; l < 3; ++l)
    for (int i = 0; i < 3; ++i) ws.x(100 + 10 * l + i + 1) = lists[l][i];
  facode.columns.set_count(3);  // keep A, B, x
  const int32_t mu = column("mu", 1, 0, {-8, 0, -1, 0});
  const int32_t group = column("gA", 2, 1, {-37, 100, 0, 3});
  const int32_t subset = column("sA", 2, 1, {-27, 110, 0, 2});
  const int32_t contrast = column("cA", 1, 1, {-25, 120, 0, 3});
  const int32_t terms[] = {mu, 2, group, subset, contrast};
  workin.model_term_count = 5;
  for (int32_t i = 0; i < 5; ++i) workin.model_term_list[static_cast<std::size_t>(i + 1)] = terms[i];
  facode.parameters.clear();
  const double t = 1.0 / 3;
  // Rows over equations 2..9.
  const std::vector<Expected> cases = {
      {"PREDICT A", {{1, .5, .5, 0, 1, 1, 0, .5}, {1, .5, .5, 1, 0, 0, 0, -1}, {1, .5, .5, 0, 1, 0, 1, 2}}},
      {"PREDICT B 1", {{1, 1, 0, t, 2 * t, t, t, .5}}},
      {"PREDICT B 1 !AVERAGE A 0.5 0.25 0.25", {{1, 1, 0, .25, .75, .5, .25, .5}}},
  };
  design_and_compare(cases, 9, &ws);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// fam( and mdf( terms of A (3 levels, field 1) with hand-made maps: fam(
// the integers (2, 1, 2) after integer word 100 (directory entry 2), mdf(
// the reals (1, 0, 2.7) after real word 150 + 3 (entry 3).  Model mu + B
// + fam(A) + mdf(A): equations mu 2, B 3-4, fam 5-6, mdf 7-8.  Expected
// rows by hand: a given level takes the level its map stores (mdf( the
// integer part, nothing for 0); averaged over A, each map position j
// puts its weight (v(j), else 1/3) on its stored level.
TEST_F(PredictDesignTest, FamilyAndMappedFactorTermsFollowTheirMaps) {
  Workspace ws;
  ASSERT_TRUE(ws.allocate(200));
  const int32_t family[] = {2, 1, 2};
  const double mapped[] = {1, 0, 2.7};
  for (int l = 0; l < 3; ++l) {
    ws.ix(100 + l + 1) = family[l];
    ws.x(153 + l + 1) = mapped[l];
  }
  workin.design_declaration[2] = {100, 103, 3};
  workin.design_declaration[3] = {150, 156, 3};
  facode.columns.set_count(3);  // keep A, B, x
  const int32_t mu = column("mu", 1, 0, {-8, 0, -1, 0});
  const int32_t fam = column("fam(A)", 2, 1, {-33, 2, 0, 2});
  const int32_t mdf = column("mdf(A)", 2, 1, {-35, 3, 0, 2});
  const int32_t terms[] = {mu, 2, fam, mdf};
  workin.model_term_count = 4;
  for (int32_t i = 0; i < 4; ++i) workin.model_term_list[static_cast<std::size_t>(i + 1)] = terms[i];
  facode.parameters.clear();
  const double t = 1.0 / 3;
  // Rows over equations 2..8.
  const std::vector<Expected> cases = {
      {"PREDICT A", {{1, .5, .5, 0, 1, 1, 0}, {1, .5, .5, 1, 0, 0, 0}, {1, .5, .5, 0, 1, 0, 1}}},
      {"PREDICT B 1", {{1, 1, 0, t, 2 * t, t, t}}},
      {"PREDICT B 1 !AVERAGE A 0.5 0.25 0.25", {{1, 1, 0, .25, .75, .5, .25}}},
  };
  design_and_compare(cases, 8, &ws);
  workin.design_declaration[2] = {};
  workin.design_declaration[3] = {};
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// xfa(A,1).B: the term's first component holds A's three levels followed
// by one factor level (xfa(A,1), size 4, reading A's field), its second
// B's two levels.  Model mu + A + xfa(A,1).B random: equations mu 2, A
// 3-5, xfa(A,1).B 6-13 (B fastest; the factor level's equations 12-13).
// Expected rows by hand: a cell puts 1 on its own level of A within the
// term and nothing on the factor level, which is no level of A (its
// effect holds the factor part); averaged over A, each of A's three levels
// takes 1/3 (or its "!AVERAGE" value) and the factor level nothing, not
// 1/4 over all four positions.
TEST_F(PredictDesignTest, ExtendedFactorAnalyticTermsPredictOverTheLevelsOfTheirFactor) {
  facode.columns.set_count(4);  // keep A, B, x, C
  const int32_t mu = column("mu", 1, 0, {-8, 0, -1, 0});
  const int32_t xfa = column("xfa(A,1)", 4, 1, {-11, 0, 0, 1});
  const int32_t xfa_b = column("xfa(A,1).B", 8, 0, {xfa, 2, 4, 2});
  const int32_t terms[] = {mu, 1, xfa_b};
  workin.model_term_count = 3;
  for (int32_t i = 0; i < 3; ++i) workin.model_term_list[static_cast<std::size_t>(i + 1)] = terms[i];
  facode.parameters.clear();
  facode.parameters.set_value(3, 0.5);  // xfa(A,1).B is random
  // A row over equations 2..13: mu, A's level (or weights) and the term's
  // 8 coefficients, A's position i (1..4) by B's level b at 2(i - 1) + b.
  const auto cell = [](std::vector<double> a, std::vector<double> b) {
    Row r{1.0};
    for (const double w : a) r.push_back(w);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 2; ++j)
        r.push_back(i < 3 ? a[static_cast<std::size_t>(i)] * b[static_cast<std::size_t>(j)] : 0.0);
    return r;
  };
  const double t = 1.0 / 3;
  std::vector<Row> by_cell;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 2; ++b) {
      std::vector<double> av(3, 0.0), bv(2, 0.0);
      av[static_cast<std::size_t>(a)] = 1.0;
      bv[static_cast<std::size_t>(b)] = 1.0;
      by_cell.push_back(cell(av, bv));
    }
  const std::vector<Expected> cases = {
      {"PREDICT A B", by_cell},
      {"PREDICT B", {cell({t, t, t}, {1, 0}), cell({t, t, t}, {0, 1})}},
      {"PREDICT B 2 !AVERAGE A 0.5 0.25 0.25", {cell({.5, .25, .25}, {0, 1})}},
      {"PREDICT A 3 !AVERAGE B", {cell({0, 0, 1}, {.5, .5})}},
  };
  fresh_report();
  design_and_compare(cases, 13);
  EXPECT_FALSE(reported("Unable to predict"));
}

// xfa(Trait,1).A over two traits: the structure's first two levels are
// the traits (read from the trait slot), the third the factor.  Model
// Trait + xfa(Trait,1).A: equations Trait 2-3, the term 4-12 (A fastest,
// the factor level's equations 10-12).  Expected rows by hand: each trait
// of a cell puts 1 on its trait's equation and its own (trait, A level)
// equation; averaged over the traits with weights 0.5 and 0.5, each trait
// takes half and the factor level nothing.
TEST_F(PredictDesignTest, ExtendedFactorAnalyticTermsOfTheTraitsPredictPerTrait) {
  facode.columns.set_count(2);  // keep A, B
  const int32_t trait = column("Trait", 2, 0, {-8, 0, -1, 0});
  const int32_t xfa = column("xfa(Trait,1)", 3, 0, {-11, 0, -1, 1});
  const int32_t xfa_a = column("xfa(Trait,1).A", 9, 0, {xfa, 1, 3, 3});
  workin.model_term_count = 2;
  workin.model_term_list[1] = trait;
  workin.model_term_list[2] = xfa_a;
  facode.parameters.clear();
  facode.parameters.set_value(2, 0.5);  // xfa(Trait,1).A is random
  facode.trait_count = 2;
  // A row over equations 2..12: the traits' weights, then the term's 9
  // coefficients, structure level i (1..3) by A's level a at 3(i - 1) + a.
  const auto cell = [](std::vector<double> t, int a) {
    Row r(t);
    for (int i = 0; i < 3; ++i)
      for (int j = 1; j <= 3; ++j) r.push_back(i < 2 && j == a ? t[static_cast<std::size_t>(i)] : 0.0);
    return r;
  };
  std::vector<Row> per_trait, averaged;
  for (int a = 1; a <= 3; ++a) {
    per_trait.push_back(cell({1, 0}, a));
    per_trait.push_back(cell({0, 1}, a));
    averaged.push_back(cell({.5, .5}, a));
  }
  const std::vector<Expected> cases = {
      {"PREDICT A", per_trait},
      {"PREDICT A !AVERAGE Trait 0.5 0.5", averaged},
  };
  fresh_report();
  design_and_compare(cases, 12);
  EXPECT_FALSE(reported("Unable to predict"));
}

// vec( of per-trait covariates in two traits: vec over the fields 3 and 4
// (word 3 = 2: trait l reads field 2 + l), means 2.5 and 3.5 in the data
// summary.  Model Trait + A + vec: equations Trait 2-3, A 4-6, vec 7.
// Expected rows by hand: each trait's prediction takes its own field's
// mean; with the traits averaged by 0.25 and 0.75 the weighted sum of the
// two means.  vec( of a factor (several levels) has no prediction rule:
// its statement is abandoned.
TEST_F(PredictDesignTest, PerTraitCovariateTakesTheFieldOfItsTrait) {
  facode.columns.set_count(4);  // keep A, B, x, C
  const int32_t trait = column("Trait", 2, 0, {-8, 0, -1, 0});
  const int32_t vec = column("vec(xC)", 1, 0, {-32, 2, 2, 0});
  workin.model_term_count = 3;
  workin.model_term_list[1] = trait;
  workin.model_term_list[2] = 1;
  workin.model_term_list[3] = vec;
  facode.parameters.clear();
  facode.trait_count = 2;
  smllcm.field_statistics[4] = {1.0, 3.5, 4.0, 0.0};
  // Rows over equations 2..7.
  const std::vector<Expected> cases = {
      {"PREDICT A 1", {{1, 0, 1, 0, 0, 2.5}, {0, 1, 1, 0, 0, 3.5}}},
      {"PREDICT A 1 !AVERAGE Trait 0.25 0.75", {{0.25, 0.75, 1, 0, 0, 0.25 * 2.5 + 0.75 * 3.5}}},
  };
  design_and_compare(cases, 7);

  predict_store.reset();
  prediction_design.reset();
  facode.columns.set_count(4);
  column("Trait", 2, 0, {-8, 0, -1, 0});
  const int32_t vec_a = column("vec(A)", 3, 0, {-32, 3, 0, 0});
  workin.model_term_count = 3;
  workin.model_term_list[2] = 2;  // B
  workin.model_term_list[3] = vec_a;
  fresh_report();
  parse("PREDICT B 1");
  PredictDesignInput in;
  in.equations = 8;
  in.free_words = 100000;
  in.pcode_capacity = 100;
  in.node_capacity = 1000;
  in.record_length = 4;
  ASSERT_EQ(q7vprd(in, design_state()), kDesignDone);
  EXPECT_EQ(predict_store.statement[1].skip_mark, -1);
  EXPECT_TRUE(reported(" Unable to predict vec(A)"));
  EXPECT_TRUE(reported(" Aborting PREDICT statement   1"));
  smllcm.field_statistics[4] = {};
}

// snp(A,2): marker 2 of the genotype in A's field, from a marker store of
// 3 genotypes x 2 markers (8-bit codes, one word per genotype) at integer
// word 101.  Marker 2 of genotypes 1, 2, 3 holds 2, 0 and 1.5: codes 200,
// 0 and 150, read back as code x 0.01 - 1 = 1, -1 and 0.5 (by hand).
// Model mu + B + snp(A,2): equations mu 2, B 3-4, snp 5.  A given genotype
// takes its marker value; an averaged genotype adds nothing.
TEST_F(PredictDesignTest, MarkerTermTakesTheGenotypesMarkerValue) {
  Workspace ws;
  ASSERT_TRUE(ws.allocate(200));
  markercommon.reset();
  markercommon.marker_area = 101;
  markercommon.genotypes = 3;
  markercommon.marker_count = 2;
  markercommon.bits = 8;
  const MarkerLayout layout = markercommon.layout();
  const std::span<int32_t> store(&ws.ix(101), 3);
  const double values[3] = {2.0, 0.0, 1.5};
  for (int i = 1; i <= 3; ++i) {
    put_marker(layout, store, i, 1, 1.0);
    put_marker(layout, store, i, 2, values[i - 1]);
  }
  facode.columns.set_count(4);  // keep A, B, x, C
  const int32_t mu = column("mu", 1, 0, {-8, 0, -1, 0});
  const int32_t marker = column("snp(A,2)", 1, 1, {-38, 2, 0, 2});
  const int32_t terms[] = {mu, 2, marker};
  workin.model_term_count = 3;
  for (int32_t i = 0; i < 3; ++i) workin.model_term_list[static_cast<std::size_t>(i + 1)] = terms[i];
  facode.parameters.clear();
  // Rows over equations 2..5.
  const std::vector<Expected> cases = {
      {"PREDICT A", {{1, .5, .5, 1.0}, {1, .5, .5, -1.0}, {1, .5, .5, 0.5}}},
      {"PREDICT B 1", {{1, 1, 0, 0}}},
  };
  design_and_compare(cases, 5, &ws, 1e-7);  // the codes are scaled in single precision
  markercommon.reset();
}

// "!DEB" with terms counted at one level of a factor: the design writes,
// for the first two predictions, a "Condition" line per conditional
// column with A's level in the cell (0 when averaged), the level k the
// column selects and the term coefficient q.  Model mu + A + B + A_1.x +
// A_2.x + B|2 + C|3 (C random).  By hand for "PREDICT A": cells A = 1 and
// A = 2 give (a, 1, 1) and (a, 2, 1); B averaged gives B|2 the weight of
// level 2, (0, 2, 0.5); the random C|3 takes no weight, (0, 3, 1).  The
// third prediction writes no line.
TEST_F(PredictDesignTest, DebugTracesConditionalColumns) {
  facode.columns.set_count(4);  // keep A, B, x, C
  const int32_t mu = column("mu", 1, 0, {-8, 0, -1, 0});
  const int32_t a1 = column("A_1.x", 1, 0, {1, 3, -1, 1});
  const int32_t a2 = column("A_2.x", 1, 0, {1, 3, -2, 1});
  const int32_t b2 = column("B|2", 1, 0, {2, 0, -2, 1});
  const int32_t c3 = column("C|3", 1, 0, {4, 0, -3, 1});
  const int32_t terms[] = {mu, 1, 2, a1, a2, b2, c3};
  workin.model_term_count = 7;
  for (int32_t i = 0; i < 7; ++i) workin.model_term_list[static_cast<std::size_t>(i + 1)] = terms[i];
  facode.parameters.clear();
  facode.parameters.set_value(7, 0.5);
  testing_support::ChannelCapture debug(45);
  workin.screen_channel = 45;
  parse("PREDICT A x 3 !DEB");
  ASSERT_EQ(design(), kDesignDone);
  workin.screen_channel = channel::kScreen;
  std::vector<std::array<double, 3>> got;
  for (const std::string& line : debug.lines()) {
    if (line.rfind("Condition", 0) != 0) continue;
    std::istringstream in(line.substr(9));
    std::array<double, 3> w{};
    in >> w[0] >> w[1] >> w[2];
    got.push_back(w);
  }
  const std::vector<std::array<double, 3>> want = {
      {1, 1, 1}, {1, 2, 1}, {0, 2, 0.5}, {0, 3, 1}, {2, 1, 1}, {2, 2, 1}, {0, 2, 0.5}, {0, 3, 1},
  };
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(got[i][j], want[i][j], 1e-6) << "line " << i + 1;
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// The room of the prediction work for NEQ 1000 (11 NEQ + 3000 = 14000
// words): cancelled below a quarter of the workspace (lenx < 56000),
// tight below a sixteenth (lenx < 224000), with their report notices.
TEST(PredictionRoom, WorkspaceBoundsAndNotices) {
  const std::vector<std::string> cancelled{" Notice: PREDICT is cancelled as there is insufficient workspace"};
  const std::vector<std::string> tight{" Notice: PREDICT requires a large proportion of workspace.",
                                       "         You may need to increase workspace or remove the PREDICT",
                                       "                 for the analysis to run."};
  const struct {
    int64_t lenx;
    PredictionRoom room;
    std::vector<std::string> notice;
  } cases[] = {
      {55999, PredictionRoom::kCancelled, cancelled},
      {56000, PredictionRoom::kTight, tight},
      {223999, PredictionRoom::kTight, tight},
      {224000, PredictionRoom::kAmple, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lenx);
    testing_support::ChannelCapture report(channel::kReport);
    EXPECT_EQ(prediction_room(c.lenx, 1000, channel::kReport), c.room);
    EXPECT_EQ(report.lines(), c.notice);
  }
}

}  // namespace
}  // namespace ostrel
