// The model line: the response(s), the family and link read from the
// qualifiers, weights, quadrature, dispersion settings, the Trait column,
// and the tidying of the term list after the terms are read.
//
// Every case starts from the same field definitions, read by the real
// definition reader:
//   y1 .. y21 x w v g 4
// one input field each, so column c sits at record position c (y1..y21 are
// columns 1..21, x 22, w 23, v 24, g 25 with 4 levels) and the record
// length is 25; a column appended by the phase is column 26.
//
// Expected figures were worked out by hand from the documented rules of the
// phase: the family table (distribution codes 1 normal, 2 binomial,
// 3 Poisson, 4 gamma, 5 negative binomial, 9 cumulative multinomial; link
// codes 1 identity, 2 logit, 5 log, 6 square root, 7 inverse, 8 censored),
// the residual kind that becomes 0 once the family block is read without
// "!DEV", the weight list in entries 51.., the trait count as the sum of
// the response sizes (the threshold count for a multinomial) and the
// 20-response limit.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "support/fielddef_fixture.h"
#include "language/gtline.h"
#include "run/run_states.h"
#include "run/aidata_model.h"
#include "support/run_tables.h"
#include "shared/column_kinds.h"

namespace ostrel {
namespace {

// "y<from> y<from+1> ... y<to>"
std::string names(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += (i > from ? " y" : "y") + std::to_string(i);
  return s;
}

std::vector<int> columns(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

constexpr int kX = 22, kW = 23, kV = 24, kG = 25, kAppended = 26;

// Reads the definitions and puts `model_line` in the job line as the job
// reader hands it over (the line after the data-file line).
class ModelLineTest : public testing_support::FieldDefTest {
 protected:
  void SetUp() override { FieldDefTest::SetUp(); }
  void read_up_to(const std::string& model_line, int y_value = 0) {
    write_file("data.txt", "1\n");
    ASSERT_EQ(run(names(1, 21) + " x w v g 4\ndata.txt\n" + model_line + "\n"), 0) << workch.error_text.trimmed();
    ASSERT_EQ(facode.columns.count(), kG);
    ASSERT_EQ(reord.record_length, kG);
    // The driver's data-file phase gives each data column its code words:
    // word 1 its size, word 3 its first record position counted from 0.
    for (int c = 1; c <= kG; ++c) facode.columns.row(c).code() = {0, facode.columns.row(c).size(), 0, c - 1, 0};
    int32_t ch = channel::kJob;
    JobReader reader = run_job_reader(test_run_state());
    ASSERT_EQ(gtline(reader, ch), 0);
    workin.y_value = y_value;
  }
};

struct Case {
  std::string line;
  int y_value = 0;         // the Y option letter's column
  std::string error = "";  // the failure text expected; empty: the phase goes on
  int distribution = 1, link = 1, threshold = 1, residual = 1, pv = 1;
  bool estimate = true;
  std::vector<int> responses = {1};
  int trait_count = 1, size_total = 1;
  int trait_column_size = 0;  // size of the appended Trait column; 0: none appended
  int weight_field = 0, second_weight_field = 0;
  std::vector<int> weight_list = {};  // entries 51.. before their 0
  int points = 0, dimension = 0, grouping = 0, nodes = 0;
  double phi = 1.0, overdispersion = 1.0;
  int variance_scale = 0;
  double residual_variance = 1.0;
  int censoring = 0;
  std::string left = "";  // text that must still be on the line
};

// Failures name the model line of the case.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.line << "\" Y=" << c.y_value; }

class FamilyAndLink : public ModelLineTest, public ::testing::WithParamInterface<Case> {};

TEST_P(FamilyAndLink, FollowTheQualifiers) {
  const Case& c = GetParam();
  read_up_to(c.line, c.y_value);
  const Status result = read_response_and_family(test_run_state());
  if (!c.error.empty()) {
    EXPECT_TRUE(result.failed());
    EXPECT_EQ(result.text(), c.error);
    return;
  }
  ASSERT_TRUE(result.ok()) << result.text();
  const auto& m = modelline;
  EXPECT_EQ(m.distribution, c.distribution);
  EXPECT_EQ(m.link, c.link);
  EXPECT_EQ(m.threshold_count, c.threshold);
  EXPECT_EQ(m.residual_kind, c.residual);
  EXPECT_EQ(m.pv_kind, c.pv);
  EXPECT_EQ(m.estimate_dispersion, c.estimate);

  std::vector<int> responses;
  for (int k = 1; k <= 20 && m.response_list[k] != 0; ++k) responses.push_back(m.response_list[k]);
  EXPECT_EQ(responses, c.responses);
  EXPECT_EQ(m.response_count, static_cast<int>(c.responses.size()));
  EXPECT_EQ(workin.y_value, c.responses.front());
  EXPECT_EQ(facode.trait_count, c.trait_count);
  EXPECT_EQ(m.response_size_total, c.size_total);
  if (c.trait_column_size == 0) {
    EXPECT_EQ(facode.columns.count(), kG);
  } else {
    ASSERT_EQ(facode.columns.count(), kAppended);
    EXPECT_EQ(name(kAppended), "Trait");
    EXPECT_EQ(facode.columns.row(kAppended).size(), c.trait_column_size);
    EXPECT_EQ(facode.columns.row(kAppended).field_count(), 0);
    EXPECT_EQ(facode.columns.row(kAppended).code(), (std::array<int32_t, 5>{0, column_kind::kTrait, 0, -1, 0}));
  }

  EXPECT_EQ(m.weight_field, c.weight_field);
  EXPECT_EQ(m.second_weight_field, c.second_weight_field);
  std::vector<int> weights;
  for (int k = 51; k <= 100 && m.response_list[k] != 0; ++k) weights.push_back(m.response_list[k]);
  EXPECT_EQ(weights, c.weight_list);
  EXPECT_EQ(m.weight_list_index, 50);

  EXPECT_EQ(m.quadrature_points, c.points);
  EXPECT_EQ(m.quadrature_dimension, c.dimension);
  EXPECT_EQ(m.quadrature_grouping, c.grouping);
  if (c.grouping > 0) {
    EXPECT_EQ(m.quadrature_nodes, c.nodes);
  }
  EXPECT_EQ(m.phi, c.phi);
  EXPECT_EQ(m.overdispersion, c.overdispersion);
  EXPECT_EQ(dataline.variance_scale, c.variance_scale);
  EXPECT_EQ(workdp.residual_variance, c.residual_variance);
  EXPECT_EQ(m.censoring_column, c.censoring);
  if (!c.left.empty()) {
    EXPECT_NE(alpha.jobline.view().find(c.left), std::string_view::npos) << alpha.jobline.trimmed();
  }
}

const Case kCases[] = {
    {.line = "y1 ~ mu x"},
    // A bare family qualifier chooses the family with its default link;
    // the family block ran without "!DEV", so the residual kinds are 0.
    {.line = "y1 !BIN ~ mu x", .distribution = 2, .link = 2, .residual = 0, .pv = 0, .estimate = false},
    // 3 is not the binomial's bare value: the response stays normal.
    {.line = "y1 !BIN 3 ~ mu x", .residual = 0, .pv = 0},
    {.line = "y1 !POI !SQR ~ mu x", .distribution = 3, .link = 6, .residual = 0, .pv = 0, .estimate = false},
    {.line = "y1 !GAM ~ mu x", .distribution = 4, .link = 7, .residual = 0, .pv = 0},
    // The last link of the negative binomial's list is still found.
    {.line = "y1 !NEG !INV ~ mu x", .distribution = 5, .link = 7, .residual = 0, .pv = 0},
    // LNR and INR take the codes the family routines evaluate as LNR and INR.
    {.line = "y1 !NEG !LNR ~ mu x", .distribution = 5, .link = 15, .residual = 0, .pv = 0},
    {.line = "y1 !NEG !INR ~ mu x", .distribution = 5, .link = 17, .residual = 0, .pv = 0},
    {.line = "y1 !LOG ~ mu x", .link = 5, .residual = 0, .pv = 0},
    {.line = "y1 !CEN v ~ mu x", .link = 8, .residual = 0, .pv = 0, .censoring = kV},
    // "!MUL 4": 3 thresholds; the single-field response gets size 4, the
    // traits are the 3 thresholds and a Trait column of size 3 is made.
    {.line = "y1 !MUL 4 ~ mu x",
     .distribution = 9,
     .link = 2,
     .threshold = 3,
     .residual = 0,
     .pv = 0,
     .estimate = false,
     .trait_count = 3,
     .size_total = 4,
     .trait_column_size = 3},
    // Bare "!ORD": the larger of 2 and 1 thresholds; response size 3.
    {.line = "y1 !ORD ~ mu x",
     .distribution = 9,
     .link = 2,
     .threshold = 2,
     .residual = 0,
     .pv = 0,
     .estimate = false,
     .trait_count = 2,
     .size_total = 3,
     .trait_column_size = 2},
    // After "~" the family block is not read; the qualifier stays.
    {.line = "y1 ~ mu x !BIN", .left = "!BIN"},
    // "!TO" is searched before "!WT": the field after "!TOT" is the
    // weights (v, position 24), the field after "!WT" the second entry.
    {.line = "y1 !WT w !TOT v ~ mu x", .weight_field = kV, .second_weight_field = kW, .weight_list = {kV, kW}},
    // A second "!TOT" is read as "!WT", after the "!WT" written before it.
    {.line = "y1 !WT w !TOT v !TOT x ~ mu x",
     .weight_field = kV,
     .second_weight_field = kW,
     .weight_list = {kV, kW, kX}},
    {.line = "y1 !QUA g !ZCO 3 ~ mu x", .error = "!ZCOL may only be 1 or 2 in Quadrature"},
    {.line = "y1 !QUA g !ZCO -1 ~ mu x", .error = "!ZCOL may only be 1 or 2 in Quadrature"},
    // 15 points are not 20: 10 are used; one dimension, 10 nodes.
    {.line = "y1 !QUA g !NQP 15 ~ mu x",
     .distribution = 2,
     .link = 2,
     .residual = 0,
     .pv = 0,
     .estimate = false,
     .points = 10,
     .dimension = 1,
     .grouping = kG,
     .nodes = 10},
    {.line = "y1 !QUA g !ZCO 2 !NQP ~ mu x",
     .distribution = 2,
     .link = 2,
     .residual = 0,
     .pv = 0,
     .estimate = false,
     .points = 20,
     .dimension = 2,
     .grouping = kG,
     .nodes = 400},
    // "!PHI" is still on the line when the family block is tested.
    {.line = "y1 !PHI 0 ~ mu x", .residual = 0, .pv = 0, .phi = 1.0},
    {.line = "y1 !PHI 0.5 ~ mu x", .residual = 0, .pv = 0, .phi = 0.5},
    {.line = "y1 !DIS 2.5 ~ mu x",
     .residual = 0,
     .pv = 0,
     .estimate = false,
     .overdispersion = 2.5,
     .variance_scale = 1},
    // "!VAR"/"!SIG" ask for the sigma parameterisation (mode 1) with the
    // residual variance written after them, a real kept as written (the
    // decimal's nearest double); bare, the variance is 1.0.
    {.line = "y1 !VAR 2.5 ~ mu x", .residual = 0, .pv = 0, .variance_scale = 1, .residual_variance = 2.5},
    {.line = "y1 !SIG 0.25 ~ mu x", .residual = 0, .pv = 0, .variance_scale = 1, .residual_variance = 0.25},
    {.line = "y1 !VAR ~ mu x", .residual = 0, .pv = 0, .variance_scale = 1},
    {.line = "y1 !VAR -2 ~ mu x", .residual = 0, .pv = 0},  // not positive: neither is set
    // A bare "!DIS" leaves the factor to be estimated and the "~" intact.
    {.line = "y1 !DIS ~ mu x", .residual = 0, .pv = 0, .left = "~ mu x"},
    {.line = "y1 ~ mu x !DIS", .left = "!DIS"},
    {.line = names(1, 20) + " ~ mu x",
     .responses = columns(1, 20),
     .trait_count = 20,
     .size_total = 20,
     .trait_column_size = 20},
    {.line = names(1, 21) + " ~ mu x", .error = "Too many [max 20] dependent variables"},
    // x -g: columns 22 to 25 of sizes 1, 1, 1 and 4.
    {.line = "x -g ~ mu", .responses = {kX, kW, kV, kG}, .trait_count = 7, .size_total = 7, .trait_column_size = 7},
    {.line = "y1 -y21 ~ mu", .error = "Too many [max 20] dependent variables"},
    // A range that does not go up ends the list.
    {.line = "y5 -y2 ~ mu", .responses = {5}},
    {.line = "y1 y3 ~ mu", .responses = {1, 3}, .trait_count = 2, .size_total = 2, .trait_column_size = 2},
    // The Y option letter's column replaces the response written.
    {.line = "y1 ~ mu x", .y_value = 3, .responses = {3}},
    {.line = "y1 ~ mu x", .y_value = 999, .error = " Error setting dependent variable"},
    // A "~" right after the response: mu is a term, not a second response.
    {.line = "y1~ mu x"},
    // mu has no input field.
    {.line = "mu ~ x", .error = " Error setting dependent variable"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FamilyAndLink, ::testing::ValuesIn(kCases));

// The whole phase on a small job: the mv term written second ends up last,
// and the initial value of the term after it moves up with it.  Columns
// made by the terms: mu 26, mv 27.  Before the move the terms are mu, mv,
// x, g with the value 0.5 on g (term 4); after it mu, x, g, mv with 0.5 on
// term 3.
TEST_F(ModelLineTest, MvTermMovesLast) {
  read_up_to("y1 ~ mu mv x !r g 0.5");
  int32_t ch = channel::kJob;
  ASSERT_EQ(aidata_model_line(test_run_state(), ch), RunEnd::kGoOn) << workch.error_text.trimmed();
  ASSERT_EQ(workin.model_term_count, 4);
  EXPECT_EQ(name(27), "mv_estimates");
  const std::vector<int> terms(workin.model_term_list.begin() + 1, workin.model_term_list.begin() + 6);
  EXPECT_EQ(terms, (std::vector<int>{26, kX, kG, 27, 0}));
  EXPECT_EQ(facode.parameters.value(3), 0.5);
  EXPECT_EQ(facode.parameters.value(4), 0.0);
  // No imputations: the smoothing values are cleared, so the largest is 0.
  EXPECT_EQ(modelline.largest_smoothing, 0);
}

}  // namespace
}  // namespace ostrel
