// The design formation pass: the rows of small fixtures against dense
// designs computed independently, interaction and condition positions,
// weighted additions and leading zero entries, responses, weights, the
// missing-value rules and the faults that stop the pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "model/design_fixture.h"
#include "shared/messages.h"

namespace ostrel {
namespace {

using testing_support::DesignFixture;
using Row = std::vector<double>;

class DesignPass : public DesignFixture {};

// Fields: 1 A (3 levels), 2 B (4 levels), 3 x, 4 y.  Model
// mu A x A.B x.B con(A) hel(B): equations 2..27.
TEST_F(DesignPass, RowsEqualTheDenseDesignOfR) {
  store({{1, 1, 2.5, 10}, {2, 4, -1.0, 11}, {3, 3, 0.5, 12}, {2, 2, 4.0, 13}, {1, 3, 0, 14}, {3, 4, 1.5, 15}});
  const int32_t a = field("A", 1, 3), b = field("B", 2, 4), x = field("x", 3), y = field("y", 4);
  const int32_t m = mu();
  const int32_t ab = interaction("A.B", a, b), xb = interaction("x.B", x, b);
  const int32_t con = add_column("con(A)", 2, 1, 2, 0, 0, -1);  // sum-to-zero coded A
  const int32_t hel = add_column("hel(B)", 3, 1, 3, 0, 1, column_kind::kHelmert);
  run({m, a, x, ab, xb, con, hel}, {4}, {y});
  ASSERT_EQ(workin.job_status, 0) << outcome.text();
  ASSERT_TRUE(outcome.ok());
  ASSERT_EQ(rows.equation_count, 27);
  ASSERT_EQ(rows.row_count, 6);

  // Reference: R 4.x,
  //   d <- data.frame(A = factor(c(1,2,3,2,1,3), levels = 1:3),
  //                   B = factor(c(1,4,3,2,3,4), levels = 1:4), x = c(2.5,-1,0.5,4,0,1.5))
  //   ind <- function(f) contrasts(f, contrasts = FALSE); cn <- list(A = ind(d$A), B = ind(d$B))
  //   X <- cbind(1, model.matrix(~0+A, d, contrasts.arg = cn), d$x,
  //              model.matrix(~0+B:A, d, contrasts.arg = cn),   # B fastest: (a-1) x 4 + b
  //              model.matrix(~0+x:B, d, contrasts.arg = cn),
  //              contr.sum(3)[d$A, ], contr.helmert(4)[d$B, ])
  const std::vector<Row> expected = {
      {1, 1, 0, 0, 2.5, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2.5, 0, 0, 0, 1, 0, -1, -1, -1},
      {1, 0, 1, 0, -1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, -1, 0, 1, 0, 0, 3},
      {1, 0, 0, 1, 0.5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0.5, 0, -1, -1, 0, 2, -1},
      {1, 0, 1, 0, 4, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 1, 1, -1, -1},
      {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 2, -1},
      {1, 0, 0, 1, 1.5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1.5, -1, -1, 0, 0, 3},
  };
  for (int64_t n = 1; n <= 6; ++n) {
    const Row got = dense(n);
    EXPECT_EQ(got[0], 9.0 + static_cast<double>(n)) << "response of row " << n;
    EXPECT_EQ(Row(got.begin() + 1, got.end()), expected[static_cast<std::size_t>(n - 1)]) << "row " << n;
    EXPECT_EQ(rows.weight(n), 1.0);
  }
  // Every row is in ascending equation order (the design file relies on it).
  for (int64_t n = 1; n <= 6; ++n) {
    int32_t last = 1;
    for (const DesignEntry e : rows.row(n)) {
      EXPECT_GT(e.equation, last);
      last = e.equation;
    }
  }
}

// A.B with A of 3 levels and B of 4: level (a, b) at (a - 1) x 4 + b;
// three-way A.B.C (C of 2 levels) puts (a, b, c) at ((a-1) 4 + (b-1)) 2 + c.
TEST_F(DesignPass, InteractionsPutTheLastFactorFastest) {
  store({{2, 3, 1}, {3, 4, 2}, {1, 1, 2}});
  const int32_t a = field("A", 1, 3), b = field("B", 2, 4), c = field("C", 3, 2);
  const int32_t ab = interaction("A.B", a, b);
  const int32_t abc = interaction("A.B.C", ab, c);
  run({ab, abc}, {1});
  ASSERT_EQ(workin.job_status, 0);
  // Term A.B takes equations 2..13, A.B.C 14..37.
  const struct {
    int64_t row;
    int32_t ab_local, abc_local;
  } cases[] = {
      {1, (2 - 1) * 4 + 3, ((2 - 1) * 4 + (3 - 1)) * 2 + 1},  // 7, 13
      {2, (3 - 1) * 4 + 4, ((3 - 1) * 4 + (4 - 1)) * 2 + 2},  // 12, 24
      {3, 1, 2},
  };
  for (const auto& k : cases) {
    const auto e = entries(k.row);
    ASSERT_EQ(e.size(), 3u) << "row " << k.row;
    EXPECT_EQ(e[1], std::make_pair(1 + k.ab_local, 1.0)) << "row " << k.row;
    EXPECT_EQ(e[2], std::make_pair(13 + k.abc_local, 1.0)) << "row " << k.row;
  }
}

// Conditions: at(F, 2) on the right part x; the term keeps its equations
// when the level differs.  A covariate times a factor carries the value.
TEST_F(DesignPass, ConditionTermsAndCovariateInteractions) {
  store({{1, 5.0, 3}, {2, 7.0, 2}, {2, 0.0, 1}});
  const int32_t f = field("F", 1, 3), x = field("x", 2), b = field("B", 3, 3);
  // "f|2" form: words (F, x, -2, size x).
  const int32_t cond = add_column("at(F,2).x", 1, 0, f, x, -2, 1);
  const int32_t xb = interaction("x.B", x, b);
  const int32_t m = mu();
  run({cond, xb, m}, {2});
  ASSERT_EQ(workin.job_status, 0);
  // Equations: cond 2, x.B 3..5, mu 6.
  EXPECT_EQ(entries(1), (std::vector<std::pair<int32_t, double>>{{1, 5.0}, {2 + 3, 5.0}, {6, 1.0}}));
  EXPECT_EQ(entries(2), (std::vector<std::pair<int32_t, double>>{{1, 7.0}, {2, 7.0}, {2 + 2, 7.0}, {6, 1.0}}));
  // x = 0: neither the condition nor x.B has an entry.
  EXPECT_EQ(entries(3), (std::vector<std::pair<int32_t, double>>{{1, 0.0}, {6, 1.0}}));
}

// "and(B, 0.5)" after B adds half of B's coding into B's equations; with two
// leading zero entries every row starts with equations 2 and 3 at zero and
// is sorted with equal equations summed.
TEST_F(DesignPass, WeightedAdditionAndLeadingZerosSortAndMerge) {
  store({{1, 3, 10}, {2, 1, 11}});
  const int32_t a = field("A", 1, 2), b = field("B", 2, 3);
  // and(B, 0.5): word 4 = 1, word 3 = 5 (5 x 10^-1).
  const int32_t add = add_column("and(B)", 3, 0, column_kind::kAnd, b, 5, 1);
  input.leading_zero_count = 2;
  run({a, b, add}, {3});
  ASSERT_EQ(workin.job_status, 0);
  // A: 2..3, B: 4..6; and(B) adds into 4..6.  Row 1 (A 1, B 3): zeros at 2
  // and 3, A's entry 1.0 at 2 summed with the zero there.
  EXPECT_EQ(entries(1), (std::vector<std::pair<int32_t, double>>{{1, 10.0}, {2, 1.0}, {3, 0.0}, {6, 1.5}}));
  EXPECT_EQ(entries(2), (std::vector<std::pair<int32_t, double>>{{1, 11.0}, {2, 0.0}, {3, 1.0}, {4, 1.5}}));
  EXPECT_EQ(rows.equation_count, 6);
}

// An alias of nothing makes its term void: no entries, no equations.
TEST_F(DesignPass, VoidTermsTakeNoEquations) {
  store({{1, 2, 3.0}});
  const int32_t a = field("A", 1, 2), b = field("B", 2, 2);
  const int32_t alias = add_column("nothing", 2, 0, column_kind::kStructure, 0, 0, 0);
  const int32_t a_alias = interaction("A.nothing", a, alias);
  run({a, a_alias, b}, {3});
  ASSERT_EQ(workin.job_status, 0);
  EXPECT_EQ(rows.equation_count, 5);
  EXPECT_EQ(entries(1), (std::vector<std::pair<int32_t, double>>{{1, 3.0}, {2, 1.0}, {5, 1.0}}));
  EXPECT_EQ(facode.columns.row(a_alias).field_count(), 0) << "the void mark is removed after the pass";
}

// Responses derived by the function of the response column.  Reference
// values by hand (sin(2 pi 0.25) = 1, cos(2 pi 0.5) = -1, sqrt(4) = 2,
// log(e) = 1, 1/(3 + 1) = 0.25); pow with exponent 2500: 4^2.5 = 32.
TEST_F(DesignPass, ResponseFunctions) {
  const struct {
    const char* name;
    int32_t kind;
    int32_t w4;
    double a;
    double y;
    double expected;
  } cases[] = {
      {"sin", column_kind::kSin, 0, 1.0, 0.25, 1.0},
      {"cos", column_kind::kCos, 0, 1.0, 0.5, -1.0},
      {"sqr", column_kind::kSqrt, 0, 1.0, 3.0, 2.0},
      {"sqr below zero", column_kind::kSqrt, 0, 0.0, -1.0, kMissing},
      {"exp beyond 35", column_kind::kExp, 0, 0.0, 36.0, kMissing},
      {"inv", column_kind::kInverse, 0, 1.0, 3.0, 0.25},
      {"inv of zero", column_kind::kInverse, 0, 0.0, 0.0, kMissing},
      {"log", column_kind::kLog, 0, 0.0, std::exp(1.0), 1.0},
      {"log of zero", column_kind::kLog, 0, 0.0, 0.0, kMissing},
      {"agt", column_kind::kGreaterThan, 0, 2.0, 3.0, 1.0},
      {"alt", column_kind::kLessThan, 0, 2.0, 3.0, 0.0},
      {"abs", column_kind::kAbs, 0, 0.0, -2.5, 2.5},
      {"abs of missing", column_kind::kAbs, 0, 0.0, kMissing, kMissing},
      {"log of missing", column_kind::kLog, 0, 0.0, kMissing, kMissing},
      {"pow 2500", column_kind::kPower, 2500, 1.0, 3.0, 32.0},
      {"pow 2500 below zero", column_kind::kPower, 2500, 0.0, -0.5, kMissing},
      {"pow 2500 near zero", column_kind::kPower, 2500, 0.0, 5e-9, 0.0},
      {"pow 2000", column_kind::kPower, 2000, 0.0, -3.0, 9.0},
      {"sat", column_kind::kAt, 2, 0.0, 2.0, 1.0},
  };
  for (const auto& k : cases) {
    SetUp();
    store({{k.y}});
    const int32_t c = add_column(k.name, 1, 1, k.kind, 0, 0, k.w4, k.a);
    mu();
    // The missing ones are kept (mv column word -1) to read their response.
    input.mv_column = -1;
    run({facode.columns.count()}, {1}, {c});
    ASSERT_EQ(workin.job_status, 0) << k.name;
    ASSERT_EQ(rows.row_count, 1) << k.name;
    const double got = rows.row(1).response();
    if (k.expected == kMissing) {
      EXPECT_EQ(got, kMissing) << k.name;
    } else {
      EXPECT_NEAR(got, k.expected, 1e-12) << k.name;
    }
    TearDown();
  }
}

// A response position beyond the record gives a missing response (not the
// value left by the previous trait), and with mv column word 0 the record
// is dropped for that trait.
TEST_F(DesignPass, ResponseBeyondTheRecordIsMissing) {
  store({{1, 4.0}, {2, 6.0}});
  const int32_t a = field("A", 1, 2);
  run({a}, {2, 3});
  ASSERT_EQ(workin.job_status, 0);
  EXPECT_EQ(rows.row_count, 2);
  EXPECT_EQ(entries(1)[0].second, 4.0);
  EXPECT_EQ(entries(2)[0].second, 6.0);
  const auto lines = report_lines();
  EXPECT_TRUE(lines.empty()) << "no missing design value: no notice of dropped responses";
}

// A subset of a group of fields as the response: trait t takes the field
// named by list value t.  The list (3, 1) is out of order, so its length is
// stored negated (-2); a third trait lies beyond the list and gets a
// missing response instead of reading the word after the list (set to 2
// here, which would give field 2 = 6).  By hand: record (5, 6, 7) gives the
// responses 7, 5, missing.
TEST_F(DesignPass, SubsetResponseTakesTheListedFieldOfEachTrait) {
  store({{5.0, 6.0, 7.0}});
  ws.x(241) = 3, ws.x(242) = 1, ws.x(243) = 2;
  const int32_t c = add_column("sm", 2, 3, column_kind::kSubset, 240, 0, -2);
  const int32_t m = mu();
  input.mv_column = -1;  // missing responses kept, to read them
  run({m}, {1, 1, 1}, {c, c, c});
  ASSERT_EQ(workin.job_status, 0) << outcome.text();
  ASSERT_EQ(rows.row_count, 3);
  EXPECT_EQ(rows.row(1).response(), 7.0);
  EXPECT_EQ(rows.row(2).response(), 5.0);
  EXPECT_EQ(rows.row(3).response(), kMissing);
}

// Weights: the weight field, the second weight field for trait 2, a
// missing weight is 0.
TEST_F(DesignPass, WeightsOfTheAnalysisRecords) {
  store({{1, 1.0, 2.0, 2.0, 3.0}, {2, 3.0, kMissing, 4.0, 5.0}});
  const int32_t a = field("A", 1, 2);
  input.weight_field = 3;
  input.second_weight_field = 5;
  run({a}, {2, 4});
  ASSERT_EQ(rows.row_count, 4);
  EXPECT_EQ(rows.weight(1), 2.0);
  EXPECT_EQ(rows.weight(2), 3.0);
  EXPECT_EQ(rows.weight(3), 0.0);
  EXPECT_EQ(rows.weight(4), 5.0);
}

// A bivariate categorical response (lin(, the same column for both
// traits): trait t gets 1 where the value equals t, 0 elsewhere (missing
// included).  A "units" term of one level per record gives both traits of
// a record the level r.
TEST_F(DesignPass, CategoricalResponseAndUnitsInABivariateJob) {
  store({{1}, {2}, {kMissing}});
  const int32_t cat = add_column("lin(y)", 1, 1, column_kind::kLin, 0, 0, 0);
  const int32_t units = add_column("units", 3, 0, column_kind::kUnits, 0, 0, 0);
  run({units}, {1, 1}, {cat, cat});
  ASSERT_EQ(workin.job_status, 0);
  ASSERT_EQ(rows.row_count, 6);
  const double response[] = {1, 0, 0, 1, 0, 0};
  const int32_t level[] = {1, 1, 2, 2, 3, 3};
  for (int64_t n = 1; n <= 6; ++n) {
    const auto e = entries(n);
    EXPECT_EQ(e[0].second, response[n - 1]) << n;
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1].first, 1 + level[n - 1]) << n;
  }
}

// One term of every kind of component on a record (f1, f2, y = 1), in
// "!MVINCLUDE" mode.  The term is the only one: local column j is equation
// 1 + j.  Expected entries by hand from the rules of each kind; tables for
// the kinds that read one are set in the workspace below.
TEST_F(DesignPass, ComponentKinds) {
  using K = std::vector<std::pair<int32_t, double>>;
  const double two_pi = 6.2831854820251465;
  const struct {
    const char* name;
    int32_t size, fields, w1, w2, w3, w4;
    double a, f1, f2;
    K expected;
    bool missing;      // a missing design value noticed
    bool invalid_pow;  // an invalid pow( value counted
  } cases[] = {
      {"log of -1", 1, 1, column_kind::kLog, 0, 0, 0, 0.0, -1, 0, {}, true, false},
      {"agt not above", 1, 1, column_kind::kGreaterThan, 0, 0, 0, 2.0, 1, 0, {{2, 0.0}}, false, false},
      {"sin", 1, 1, column_kind::kSin, 0, 0, 0, 3.0, 1, 0, {{2, std::sin(two_pi / 3.0)}}, false, false},
      {"pow 500 of 0", 1, 1, column_kind::kPower, 0, 0, 500, 0.0, 0, 0, {}, false, true},
      {"pow 2000 of 0", 1, 1, column_kind::kPower, 0, 0, 2000, 0.0, 0, 0, {{2, 0.0}}, false, false},
      {"pow -1000", 1, 1, column_kind::kPower, 0, 0, -1000, 1.0, 3, 0, {{2, 0.25}}, false, false},
      {"two covariates", 2, 2, 0, 0, 0, 0, 0.0, 1.5, kMissing, {{2, 1.5}}, true, false},
      {"factor over two fields", 6, 2, 0, 0, 0, 0, 0.0, 2, 3, {{3, 1.0}, {7, 1.0}}, false, false},
      {"ide", 5, 1, column_kind::kIdentity, 0, 0, 0, 0.0, 3, 0, {{4, 1.0}}, false, false},
      {"ide above its size", 5, 1, column_kind::kIdentity, 0, 0, 0, 0.0, 6, 0, {}, false, false},
      {"ma1 of field 2", 4, 1, column_kind::kMovingAverage, 0, 1, 0, 0.0, 0, 2, {{3, 1.0}, {4, 1.0}}, false, false},
      {"ma1 last level",
       4,
       1,
       column_kind::kMovingAverage,
       0,
       1,
       0,
       0.0,
       0,
       4,
       {{5, 1.0}, {2, -1.0}, {3, -1.0}, {4, -1.0}, {5, -1.0}},
       false,
       false},
      {"Trait", 2, 0, column_kind::kTrait, 0, -1, 0, 0.0, 0, 0, {{2, 1.0}}, false, false},
      {"out of this record", 1, 0, column_kind::kOutlier, 1, 0, 1, 0.0, 0, 0, {{2, 1.0}}, false, false},
      {"out of another record", 1, 0, column_kind::kOutlier, 1, 0, 2, 0.0, 0, 0, {}, false, false},
      {"zzz", 1, 1, column_kind::kContrastLine, 200, 0, 3, 0.0, 2, 0, {{2, 7.5}}, false, false},
      {"group", 2, 1, column_kind::kGroup, 220, 0, 3, 0.0, 3, 0, {{2, 1.0}}, false, false},
      {"subset", 3, 1, column_kind::kSubset, 240, 0, 3, 0.0, 20, 0, {{3, 1.0}}, false, false},
      {"vec", 1, 0, column_kind::kVector, 0, 0, 0, 0.0, 2.5, 0, {{2, 2.5}}, false, false},
      {"abs", 1, 1, column_kind::kAbs, 0, 0, 0, 0.0, -2, 0, {{2, 2.0}}, false, false},
      {"fam", 4, 1, column_kind::kFamily, 1, 0, 0, 0.0, 2, 0, {{5, 1.0}}, false, false},
      {"mdf", 3, 1, column_kind::kMdf, 2, 0, 0, 0.0, 1, 0, {{4, 1.0}}, false, false},
      {"marker without a store", 1, 1, column_kind::kMarker, 1, 0, 1, 0.0, 1, 0, {}, true, false},
  };
  for (const auto& k : cases) {
    SetUp();
    SCOPED_TRACE(k.name);
    ws.x(202) = 7.5;                                 // zzz list after 200
    ws.x(221) = 2, ws.x(222) = 2, ws.x(223) = 1;     // group map after 220
    ws.x(241) = 10, ws.x(242) = 20, ws.x(243) = 30;  // subset list after 240
    workin.design_declaration[1] = {600, 0, 3};      // fam: levels at ix(601..603)
    ws.ix(602) = 4;
    workin.design_declaration[2] = {260, 0, 2};  // mdf: levels at x(263..264)
    ws.x(263) = 3.0;
    store({{k.f1, k.f2, 1.0}});
    const int32_t c = add_column(k.name, k.size, k.fields, k.w1, k.w2, k.w3, k.w4, k.a);
    input.missing_value_mode = 1;
    run({c}, {3});
    ASSERT_EQ(workin.job_status, 0) << outcome.text();
    const auto got = entries(1);
    ASSERT_EQ(got.size(), k.expected.size() + 1);
    for (std::size_t i = 0; i < k.expected.size(); ++i) {
      EXPECT_EQ(got[i + 1].first, k.expected[i].first);
      EXPECT_NEAR(got[i + 1].second, k.expected[i].second, 1e-15);
    }
    const auto lines = report_lines();
    auto has = [&](const std::string& start) {
      return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    };
    EXPECT_EQ(has(" Notice: 1 missing value(s)"), k.missing);
    EXPECT_EQ(has(" Warning: In 1 instances the pow() terms have generaed"), k.invalid_pow);
    TearDown();
  }
}

// A bisquare term whose grid was never set up (no basis to evaluate) stops
// the pass instead of writing entries.
TEST_F(DesignPass, BisquareTermWithoutItsGridStopsThePass) {
  store({{1.0, 2.0, 3.0}});
  const int32_t c = add_column("bis(x,y)", 4, 0, column_kind::kBisquare, 1, 0, 2);
  run({c}, {3});
  EXPECT_GT(workin.job_status, 0);
  EXPECT_TRUE(outcome.failed());
  EXPECT_EQ(outcome.text(), "Faulted forming design matrix");
}

// Missing values.  Fixture: three records of (A, x, y); record 2 has x
// missing, record 3 has y missing.  Model A x.
struct MissingCase {
  const char* name;
  int32_t mode;       // missing-value mode
  int32_t mv_column;  // mv column word (the mv column is made when 1)
  int64_t rows;
  int32_t status;  // expected job status (0 ok)
  std::vector<std::string> report;
};

class MissingValues : public DesignFixture, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingValues, RulesAndSummary) {
  const MissingCase& k = GetParam();
  store({{1, 2.0, 5.0}, {2, kMissing, 6.0}, {1, 1.0, kMissing}});
  const int32_t a = field("A", 1, 2), x = field("x", 2);
  std::vector<int32_t> model{a, x};
  input.missing_value_mode = k.mode;
  input.mv_column = k.mv_column;
  if (k.mv_column == 1) {
    const int32_t mv = add_column("mv", 1, 0, column_kind::kMissingValues, 0, 0, 0);
    input.mv_column = mv;
    model.push_back(mv);
  }
  run(model, {3});
  EXPECT_EQ(workin.job_status, k.status) << k.name;
  // Only the stop after the summary fails the pass, saying why.
  EXPECT_EQ(outcome.failed(), k.status != 0) << k.name;
  EXPECT_EQ(outcome.text(), k.status != 0 ? "Missing values in design variables/factors" : "") << k.name;
  EXPECT_EQ(rows.row_count, k.rows) << k.name;
  EXPECT_EQ(report_lines(), k.report) << k.name;
}

const std::string kNotice = " Notice: 1 missing value(s) detected in the design variables: x";
INSTANTIATE_TEST_SUITE_P(DesignPass, MissingValues,
                         ::testing::Values(
                             // No qualifier: the record is dropped and the job stops after the summary.
                             MissingCase{"none",
                                         0,
                                         0,
                                         1,
                                         1,
                                         {kNotice, "         You must either insert the !MVINCLUDE qualifier",
                                          "         for Ostrel to treat missing values as zeros",
                                          "         or delete the records with these missing values (!MVREMOVE).",
                                          " Notice: 1 analysis records were dropped because the",
                                          "                    response variable was missing."}},
                             MissingCase{
                                 "mvremove",
                                 -1,
                                 0,
                                 1,
                                 0,
                                 {kNotice, "         The analysis records involved have been excluded from analysis",
                                  "         because !MVREMOVE was specified.",
                                  " Notice: 1 analysis records were dropped because the",
                                  "                    response variable was missing."}},
                             MissingCase{"mvinclude",
                                         1,
                                         0,
                                         2,
                                         0,
                                         {kNotice, "         They were treated as zeros.",
                                          "         This may be reasonable if all covariates involved are centred.",
                                          " Notice: 1 analysis records were dropped because the",
                                          "                    response variable was missing."}},
                             // mv term: record 3 keeps its missing response and takes mv level 1.
                             MissingCase{"mvinclude with mv",
                                         1,
                                         1,
                                         3,
                                         0,
                                         {kNotice, "         They were treated as zeros.",
                                          "         This may be reasonable if all covariates involved are centred."}}),
                         [](const ::testing::TestParamInfo<MissingCase>& info) {
                           std::string s = info.param.name;
                           for (char& ch : s)
                             if (ch == ' ') ch = '_';
                           return s;
                         });

// With an "mv" term, a missing design value in a record whose response is
// missing is not counted; when that is the only kind met, only the warning
// that they all went with missing responses is written.
TEST_F(DesignPass, MissingDesignValuesWithMissingResponses) {
  store({{1, 2.0, 5.0}, {2, kMissing, kMissing}});
  const int32_t a = field("A", 1, 2), x = field("x", 2);
  const int32_t mv = add_column("mv", 1, 0, column_kind::kMissingValues, 0, 0, 0);
  input.mv_column = mv;
  run({a, x, mv}, {3});
  EXPECT_EQ(workin.job_status, 0);
  ASSERT_EQ(rows.row_count, 2);
  EXPECT_EQ(entries(2), (std::vector<std::pair<int32_t, double>>{{1, kMissing}, {3, 1.0}, {5, -1.0}}));
  EXPECT_EQ(report_lines(),
            (std::vector<std::string>{" Warning:   Missing values were detected in the design variables",
                                      "          and were treated as zeros.  They were all associated with missing",
                                      "          values in the response variable."}));
}

// More missing responses than mv levels stops the pass.
TEST_F(DesignPass, MissingValueMiscount) {
  store({{kMissing}, {kMissing}, {1.0}, {kMissing}});
  const int32_t mv = add_column("mv", 2, 0, column_kind::kMissingValues, 0, 0, 0);
  input.mv_column = mv;
  run({mv}, {1});
  EXPECT_EQ(workin.job_status, 3);  // the analysis record count when the third one met
  EXPECT_TRUE(outcome.failed());
  EXPECT_EQ(outcome.text(), "Missing Value Miscount forming design");
  EXPECT_EQ(report_lines(), (std::vector<std::string>{" Record NMISS,FLEVEL         3         3         2"}));
}

// Bivariate drops: the first dropped response being trait 2 is uneven
// (1 mod 2 differs from 2 mod 2); two drops of one record are even.
// Fields (A, x, y1, y2); record 2 has x missing so that the notices are
// written.
TEST_F(DesignPass, UnevenDropsAcrossTraits) {
  const struct {
    double y1, y2;
    bool uneven;
  } cases[] = {{7.0, kMissing, true}, {kMissing, kMissing, false}};
  for (const auto& k : cases) {
    SetUp();
    SCOPED_TRACE(k.uneven);
    store({{1, 1.0, k.y1, k.y2}, {2, kMissing, 2.0, 3.0}});
    const int32_t a = field("A", 1, 2), x = field("x", 2);
    input.missing_value_mode = 1;
    run({a, x}, {3, 4});
    const auto lines = report_lines();
    const bool warned =
        std::find(lines.begin(), lines.end(),
                  " Warning: Dropped records were not evenly distributed across the traits.") != lines.end();
    EXPECT_EQ(warned, k.uneven) << ::testing::PrintToString(lines);
    TearDown();
  }
}

// A term whose level lies above its block: the level check (bounded by the
// term's own block) catches a level that would write into the next term.
TEST_F(DesignPass, LevelBeyondTheTermsBlockIsMisformed) {
  store({{2, 1}, {5, 1}});
  // A spread over two fields: q = size / fields = 2 levels per field; the
  // second record's level 5 gives local column 5 in a block of 4.
  const int32_t a = add_column("A2", 4, 2, 4, 0, 0, 0);
  const int32_t b = field("B", 2, 3);
  run({a, b}, {2});
  EXPECT_EQ(workin.job_status, 9);
  // The report says why; the failure leaves its closing text to the driver.
  EXPECT_TRUE(outcome.failed());
  EXPECT_EQ(outcome.text(), "");
  EXPECT_EQ(q7verrlev(4), 1);
  const auto lines = report_lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], " Error:   Misspecification of model term A2");
  EXPECT_EQ(lines[2], "          Actual number of levels exceeds the number declared [       4]");
  EXPECT_EQ(lines[3], "          after processing 2 of 2 records.");
}

// The design capacity is never written past: the pass stops after the
// component that would go over, with the count at the capacity.
TEST_F(DesignPass, DesignBeyondTheCapacityStops) {
  store({{1, 2, 3}, {1, 2, 3}});
  const int32_t a = field("A", 1, 2), b = field("B", 2, 2);
  capacity = kDesignBase + 4;  // the first row (3 entries) fits, the second not
  // The word after the capacity must stay untouched.
  ws.x(kDesignBase + 5) = 123.0;
  run({a, b}, {3});
  EXPECT_EQ(workin.job_status, 2);  // the second analysis record's term A went over
  EXPECT_TRUE(outcome.failed());
  EXPECT_EQ(outcome.text(), "Out of memory: forming design");
  EXPECT_EQ(rows.count, kDesignBase + 4);
  EXPECT_EQ(ws.x(kDesignBase + 5), 123.0);
}

// A record that cannot be read back stops the pass at that record with the
// store's reason; without a store there is no reason and the driver words
// the failure.
TEST_F(DesignPass, RecordNotReadBackStopsThePass) {
  struct Case {
    const char* name;
    bool store_given;
    const char* text;
  };
  const Case cases[] = {
      {"no store", false, ""},
      // Channel 97 is never opened: the scratch file cannot be read.
      {"unreadable scratch file", true, "Error reading data record 1 from the scratch file (IO status "},
  };
  for (const Case& k : cases) {
    SetUp();
    SCOPED_TRACE(k.name);
    store({{1.0, 2.0}, {2.0, 3.0}});
    stored.lay_out({&ws, reord.record_length, reord.record_base, 97, &ws.map()});
    without_store = !k.store_given;
    const int32_t a = field("A", 1, 2);
    run({a}, {2});
    EXPECT_TRUE(outcome.failed());
    EXPECT_EQ(outcome.text().substr(0, std::string_view(k.text).size()), k.text);
    EXPECT_EQ(outcome.text().empty(), std::string_view(k.text).empty()) << outcome.text();
    EXPECT_EQ(workin.job_status, 1);
    EXPECT_EQ(rows.row_count, 0);
    TearDown();
  }
}

// A level above a pedigree factor's largest recoded identifier stops the
// pass; "units" counters above the declared size are misformed.
TEST_F(DesignPass, RecodedIdentifierAndUnitsCounter) {
  store({{3}, {9}});
  const int32_t ped = add_column("animal", 10, 1, -1, -1, 0, 0);
  input.largest_recoded_id = 8;
  run({ped}, {1});
  EXPECT_EQ(workin.job_status, 2);
  EXPECT_TRUE(outcome.failed());
  EXPECT_EQ(outcome.text(), "");
  const auto lines = report_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Recoded pedigree identifier"), std::string::npos);
  EXPECT_NE(lines[0].find("exceeds maximum ("), std::string::npos);
}

TEST_F(DesignPass, UnitsCounterAboveItsSize) {
  store({{1.0}, {2.0}, {0.0}, {4.0}});
  // uni(x, 2): records with a positive value take the next level.
  const int32_t units = add_column("uni(x)", 2, 1, column_kind::kUnits, 0, 0, 0);
  run({units}, {1});
  EXPECT_EQ(workin.job_status, 9);
  EXPECT_TRUE(outcome.failed());
  EXPECT_EQ(outcome.text(), "");
  const auto lines = report_lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[3], "          after processing 4 of 4 records.");
}

}  // namespace
}  // namespace ostrel
