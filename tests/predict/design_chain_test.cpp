// The prediction design along an "!ASSOCIATE" chain of three factors:
// the rows that each way of classifying or averaging the chain gives,
// against coefficient vectors worked out by hand from the nesting.
//
// Model (columns set by hand): y ~ mu T A B C, all fixed.
//   A 2 levels (field 1), B 4 (field 2), C 8 (field 3), T 2 (field 4).
//   B1, B2 lie in A1 and B3, B4 in A2; C1 in B1, C2-C4 in B2, C5-C6 in B3,
//   C7-C8 in B4.  C8 has no records, so it does not occur.
// Equations: 1 response, mu 2, T 3-4, A 5-6, B 7-10, C 11-18; NEQ 18.
// Data: two records per occurring C level, one at each T level.
//
// The hand figures: without a classified chain factor every occurring C
// counts equally (7 of them), each B and A by the share of those C levels
// it holds; with A classified, the C levels of that A share it equally;
// "!AVERAGE B" shares the weight equally among the B levels first and each
// B's weight among its C levels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "predict/design.h"
#include "predict/statements.h"
#include "support/run_tables.h"
#include "support/channel_capture.h"
#include "support/design_rows_fixture.h"
#include "support/predict_fixture.h"

namespace ostrel {
namespace {

constexpr int32_t kNeq = 18;
using Row = std::vector<double>;  // coefficients of equations 2..NEQ at [0..]

const int kBofC[] = {0, 1, 2, 2, 2, 3, 3, 4, 4};  // the B level of each C level
const int kAofB[] = {0, 1, 1, 2, 2};

class PredictChainTest : public testing_support::PredictLineTest {
 protected:
  void SetUp() override {
    PredictLineTest::SetUp();
    reord.record_length = 4;
    facode.columns.set_count(0);
    a_ = column("A", 2, 0);
    b_ = column("B", 4, 1);
    c_ = column("C", 8, 2);
    t_ = column("T", 2, 3);
    mu_ = facode.columns.append();
    facode.columns.set_name(mu_, "mu");
    facode.columns.row(mu_).set_size(1);
    facode.columns.row(mu_).set_field_count(0);
    facode.columns.row(mu_).code() = {0, -8, 0, -1, 0};
    terms({mu_, t_, a_, b_, c_});
    facode.parameters.clear();
    facode.trait_count = 1;
    for (int c = 1; c <= 7; ++c)
      for (int t = 1; t <= 2; ++t)
        data_.add(1.0, {{2, 1.0}, {2 + t, 1.0}, {4 + kAofB[kBofC[c]], 1.0}, {6 + kBofC[c], 1.0}, {10 + c, 1.0}});
  }

  static int32_t column(const char* name, int32_t size, int32_t field) {
    const int32_t c = facode.columns.append();
    facode.columns.set_name(c, name);
    facode.columns.row(c).set_size(size);
    facode.columns.row(c).set_field_count(1);
    facode.columns.row(c).code() = {0, size, 0, field, 0};
    return c;
  }
  static void terms(const std::vector<int32_t>& list) {
    workin.model_term_count = static_cast<int32_t>(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) workin.model_term_list[i + 1] = list[i];
  }

  void parse(const std::string& line, int32_t expected = kPredictKept) {
    load_line(line);
    ASSERT_EQ(q7vprs(statement_state(), 1), expected) << line;
  }
  int32_t design(int32_t equations = kNeq) {
    PredictDesignInput in;
    in.rows = &data_.rows;
    in.equations = equations;
    in.free_words = 1000000;
    in.pcode_capacity = prediction_pcode_capacity(predict_store, equations);
    in.node_capacity = 5000;
    in.record_length = 4;
    return q7vprd(in, design_state());
  }
  static Row row(int32_t p, int32_t equations = kNeq) {
    Row r;
    for (int32_t e = 2; e <= equations; ++e) r.push_back(prediction_design.coefficient(e, p));
    return r;
  }
  // mu, T averaged, then the A, B and C coefficients.
  static Row hand(Row a, Row b, Row c) {
    Row r{1.0, 0.5, 0.5};
    r.insert(r.end(), a.begin(), a.end());
    r.insert(r.end(), b.begin(), b.end());
    r.insert(r.end(), c.begin(), c.end());
    return r;
  }
  static void expect_row(const Row& got, const Row& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t e = 0; e < got.size(); ++e) EXPECT_NEAR(got[e], want[e], 1e-12) << what << " equation " << e + 2;
  }

  int32_t a_ = 0, b_ = 0, c_ = 0, t_ = 0, mu_ = 0;
  testing_support::DesignRowsOwner data_{kNeq};
};

TEST_F(PredictChainTest, ChainWeightsFollowTheNesting) {
  parse("PREDICT A !ASSOCIATE A B C");  // 1
  parse("PREDICT C");                   // 2: A and B follow C's level
  parse("PREDICT T !AVERAGE B");        // 3
  parse("PREDICT T");                   // 4
  parse("PREDICT B !AVERAGE C");        // 5
  ASSERT_EQ(design(), kDesignDone);
  const double q = 1.0 / 4, s = 1.0 / 7;
  const struct {
    int32_t statement, cell;
    Row want;
    const char* what;
  } cases[] = {
      {1, 1, hand({1, 0}, {q, 3 * q, 0, 0}, {q, q, q, q, 0, 0, 0, 0}), "A1: its four C levels equally"},
      {1, 2, hand({0, 1}, {0, 0, 2.0 / 3, 1.0 / 3}, {0, 0, 0, 0, 1.0 / 3, 1.0 / 3, 1.0 / 3, 0}), "A2: C8 absent"},
      {2, 5, hand({0, 1}, {0, 0, 1, 0}, {0, 0, 0, 0, 1, 0, 0, 0}), "C5 in B3 in A2"},
      {2, 2, hand({1, 0}, {0, 1, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0}), "C2 in B2 in A1"},
      {2, 8, hand({0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 1}), "C8 occurs nowhere"},
      {3, 1, hand({0.5, 0.5}, {q, q, q, q}, {q, q / 3, q / 3, q / 3, q / 2, q / 2, q, 0}), "T with B levels equal"},
      {4, 1, hand({4 * s, 3 * s}, {s, 3 * s, 2 * s, s}, {s, s, s, s, s, s, s, 0}), "T with C levels equal"},
      {5, 2, hand({1, 0}, {0, 1, 0, 0}, {0, 1.0 / 3, 1.0 / 3, 1.0 / 3, 0, 0, 0, 0}), "B2 over its C levels"},
  };
  for (const auto& c : cases) {
    const DesignedStatement& d = prediction_design.statement[static_cast<std::size_t>(c.statement)];
    ASSERT_GT(d.first_prediction, 0) << c.what;
    Row want = c.want;
    if (c.statement == 3 || c.statement == 4) {  // T classified: cell 1 is T1
      want[1] = 1.0;
      want[2] = 0.0;
    }
    expect_row(row(d.first_prediction + c.cell - 1), want, c.what);
  }
  // Statement 3, T2: the same weights at the other T level.
  Row t2 = hand({0.5, 0.5}, {q, q, q, q}, {q, q / 3, q / 3, q / 3, q / 2, q / 2, q, 0});
  t2[1] = 0.0;
  t2[2] = 1.0;
  expect_row(row(prediction_design.statement[3].first_prediction + 1), t2, "T2 with B levels equal");
}

// The association block for the report: capacity, split and length,
// then per chain place its factor row, equation offset and level count,
// then the outer cell of every equation.
TEST_F(PredictChainTest, AssociationBlockHoldsTheChainAndTheOuterCells) {
  parse("PREDICT A !ASSOCIATE A B C");
  ASSERT_EQ(design(), kDesignDone);
  const std::vector<int32_t>& block = prediction_design.association;
  ASSERT_EQ(block.size(), static_cast<std::size_t>(kNeq + 28));
  EXPECT_EQ(std::vector<int32_t>(block.begin() + 1, block.begin() + 4), (std::vector<int32_t>{8, 0, 3}));
  // Factor rows in model-term order: mu 1, T 2, A 3, B 4, C 5.
  EXPECT_EQ(std::vector<int32_t>(block.begin() + 4, block.begin() + 7), (std::vector<int32_t>{3, 4, 5}));
  EXPECT_EQ(std::vector<int32_t>(block.begin() + 12, block.begin() + 15), (std::vector<int32_t>{4, 6, 10}));
  EXPECT_EQ(std::vector<int32_t>(block.begin() + 20, block.begin() + 23), (std::vector<int32_t>{2, 4, 8}));
  // Equations 5-6 (A: the first factor, cell 1), 7-10 (B: its A level),
  // 11-18 (C: 1 + 4 (a - 1) + (b - 1) over A x B; C8 absent: 0).
  const std::vector<int32_t> outer(block.begin() + 28, block.end());
  EXPECT_EQ(outer, (std::vector<int32_t>{0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 1, 2, 2, 2, 7, 7, 8, 0}));
}

// A random chain factor is averaged along the chain only when "!AVERAGE"
// names it; otherwise its term adds nothing, as for any random factor that
// is neither classified nor averaged.
TEST_F(PredictChainTest, ARandomChainFactorIsAveragedOnlyWhenNamed) {
  facode.parameters.set_value(5, 0.5);  // C random
  parse("PREDICT A !ASSOCIATE A B C");
  parse("PREDICT A !AVERAGE C");
  ASSERT_EQ(design(), kDesignDone);
  const double q = 1.0 / 4;
  expect_row(row(prediction_design.statement[1].first_prediction),
             hand({1, 0}, {q, 3 * q, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}), "A1 without C");
  expect_row(row(prediction_design.statement[2].first_prediction),
             hand({1, 0}, {q, 3 * q, 0, 0}, {q, q, q, q, 0, 0, 0, 0}), "A1 with C's levels in A1");
}

TEST_F(PredictChainTest, TwoClassifiedChainFactorsAndTermsWithTwoOfThemAreRefused) {
  parse("PREDICT A B !ASSOCIATE A B C");
  ASSERT_EQ(design(), kDesignDone);
  EXPECT_EQ(predict_store.statement[1].skip_mark, -1);
  EXPECT_TRUE(reported(" Notice: Aborting: PREDICT statement   1"));
  EXPECT_TRUE(reported("Unable to predict both associated factors A and B"));

  // A term A.B (outer factor first) cannot be weighted; B.A is formed
  // with a warning while its outer factor A has a level.
  predict_store.reset();
  fresh_report();
  const int32_t ab = facode.columns.append();
  facode.columns.set_name(ab, "A.B");
  facode.columns.row(ab).set_size(8);
  facode.columns.row(ab).set_field_count(0);
  facode.columns.row(ab).code() = {0, a_, b_, 2, 4};
  terms({mu_, t_, a_, b_, c_, ab});
  parse("PREDICT A !ASSOCIATE A B C");
  ASSERT_EQ(design(26), kDesignDone);
  EXPECT_EQ(predict_store.statement[1].skip_mark, -1);
  EXPECT_TRUE(reported(" Warn in PREDICT  1. Model term A.B involves two associated factors."));
  EXPECT_TRUE(reported(" Error in PREDICT  1 Unable to properly weight A.B"));

  predict_store.reset();
  fresh_report();
  facode.columns.row(ab).code() = {0, b_, a_, 2, 4};
  facode.columns.set_name(ab, "B.A");
  parse("PREDICT B !ASSOCIATE A B C");  // 1: A follows B's level
  parse("PREDICT T");                   // 2: A averaged too
  ASSERT_EQ(design(26), kDesignDone);
  EXPECT_TRUE(reported(" Warn in PREDICT  1. Model term B.A involves two associated factors."));
  EXPECT_EQ(predict_store.statement[1].skip_mark, 0);
  Row b3 = hand({0, 1}, {0, 0, 1, 0}, {0, 0, 0, 0, 0.5, 0.5, 0, 0});
  for (int b = 1; b <= 4; ++b)
    for (int a = 1; a <= 2; ++a) b3.push_back(b == 3 && a == 2 ? 1.0 : 0.0);  // B.A, A fastest
  expect_row(row(prediction_design.statement[1].first_prediction + 2, 26), b3, "B3 with its B.A cell");
  EXPECT_EQ(predict_store.statement[2].skip_mark, -1);  // the averaged outer factor of B.A
}

// T (2 levels) crossed within B (4): the chain "A B T !CROSS" keeps T
// after the larger B, its chain levels being the eight B x T cells, all of
// which occur.  Hand figures: with A classified, the four cells of that A
// count equally (each B of it 1/2, each T 1/2); with B classified, its two
// cells; with T classified, the four cells that hold that T level, one
// per B, so each A 1/2 and each B 1/4; with A and T classified, the two
// cells of that A at that T.  C is averaged over the seven levels seen.
// With the run's debug flag the set-up lists each chain factor's segment
// start and level count (T's eight cells after the equations of A and B),
// and each statement the weights of the factors it averages.
TEST_F(PredictChainTest, ACrossedFactorAveragesOverItsCellsWithinTheFactorBeforeIt) {
  testing_support::ChannelCapture debug(45);
  workin.screen_channel = 45;
  worklg.debug = true;
  parse("PREDICT A !ASSOCIATE A B T !CROSS");  // 1
  parse("PREDICT B");                          // 2
  parse("PREDICT T");                          // 3
  parse("PREDICT A T");                        // 4
  ASSERT_EQ(design(), kDesignDone);
  worklg.debug = false;
  workin.screen_channel = channel::kScreen;
  const double h = 0.5, q = 0.25, c = 1.0 / 7;
  const Row seen{c, c, c, c, c, c, c, 0};
  // mu, T, A, B, C.
  const auto full = [&](Row t, Row a, Row b) {
    Row r{1.0};
    for (const Row* part : std::initializer_list<const Row*>{&t, &a, &b, &seen})
      r.insert(r.end(), part->begin(), part->end());
    return r;
  };
  const struct {
    int32_t statement, cell;
    Row want;
    const char* what;
  } cases[] = {
      {1, 1, full({h, h}, {1, 0}, {h, h, 0, 0}), "A1 over its four B x T cells"},
      {1, 2, full({h, h}, {0, 1}, {0, 0, h, h}), "A2 over its four B x T cells"},
      {2, 3, full({h, h}, {0, 1}, {0, 0, 1, 0}), "B3 over its two T levels, at A2"},
      {3, 2, full({0, 1}, {h, h}, {q, q, q, q}), "T2 over the B levels that hold it"},
      {4, 2, full({0, 1}, {1, 0}, {h, h, 0, 0}), "A1 T2"},
      {4, 3, full({1, 0}, {0, 1}, {0, 0, h, h}), "A2 T1"},
  };
  for (const auto& k : cases) {
    const DesignedStatement& d = prediction_design.statement[static_cast<std::size_t>(k.statement)];
    ASSERT_GT(d.first_prediction, 0) << k.what;
    expect_row(row(d.first_prediction + k.cell - 1), k.want, k.what);
  }
  // Golden trace lines: equations mu 2, T 3-4, A 5-6, B 7-10, so A's
  // segment starts after 4 and B's after 6, T's cells after 10; after the
  // scan the outer cell of every chain level (A's 1, B's its A, the cell
  // (b, t)'s 4 (a - 1) + b) and its record count; statement 1's weights of
  // B (two cells each over the four of its A) and of the eight cells (1/4
  // each); at the end 16 predictions (2 + 4 + 2 + 4 cells and a mean
  // each) and as many variance words.
  const std::vector<std::string> lines = debug.lines();
  const auto has_line = [&](const std::string& want) {
    for (const auto& l : lines)
      if (l == want) return true;
    return false;
  };
  for (const char* want :
       {" NEST      4      2      6      4     10      8",
        " SPREStab      1      1      1      1      2      2      1      1      2      2",
        " SPREStab      7      7      8      8",
        " Nest Count:      8.0     6.0     2.0     6.0     4.0     2.0     1.0     1.0     3.0     3.0",
        " Nest Count:      2.0     2.0     1.0     1.0", " 0.50000 0.50000 0.50000 0.50000",
        " 0.25000 0.25000 0.25000 0.25000 0.25000 0.25000 0.25000 0.25000", " Leaving PRD 16 16"})
    EXPECT_TRUE(has_line(want)) << want;
}

}  // namespace
}  // namespace ostrel
