// PREDICT statements: the record words, factor rows and levels that each
// qualifier and list form leaves, the warnings of bad statements (skipped
// whole), the statement limits and the XML tag.
//
// Fixture (support/term_fixture.h): site 3 levels (field 1), variety 10
// (field 2), yield a variate (field 3), x three variates (fields 6-8).  The
// model is site (fixed), variety (random), yield (covariate); so block 0 has
// the rows site (key 1, fixed term 1), variety (key 2, random term 2) and
// yield (key 3, covariate term 3), worked out by hand from the rules of
// block 0.  yield's data summary is minimum 1, mean 5, maximum 9.  The
// prediction text goes to the report.
#include "predict/statements.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "language/pickds.h"
#include "support/run_tables.h"
#include "shared/column_kinds.h"
#include "shared/numbers.h"
#include "shared/workspace.h"
#include "support/predict_fixture.h"

namespace ostrel {
namespace {

class PredictStatementTest : public testing_support::PredictLineTest {
 protected:
  void SetUp() override {
    PredictLineTest::SetUp();
    workin.model_term_count = 3;
    workin.model_term_list[1] = 1;
    workin.model_term_list[2] = 2;
    workin.model_term_list[3] = 3;
    facode.parameters.clear();
    facode.parameters.set_value(2, 0.1);
    smllcm.field_statistics[3] = {1.0, 5.0, 9.0, 2.0};
  }

  int32_t parse(const std::string& line) {
    load_line(line);
    return q7vprs(statement_state(), 1);
  }
  const PredictStatement& record(int32_t k) { return predict_store.statement[static_cast<std::size_t>(k)]; }
  const PredictFactorRow& row(int32_t k, int32_t r) { return predict_store.statement_row(k, r); }
  std::vector<double> levels(int32_t k, int32_t r) {
    const PredictFactorRow& x = row(k, r);
    return std::vector<double>(predict_store.level_value.begin() + x.level_position,
                               predict_store.level_value.begin() + x.level_position + x.level_count);
  }
};

TEST_F(PredictStatementTest, BlockZeroHoldsTheModelFactorsWithTheirTerms) {
  ASSERT_EQ(parse("PREDICT site"), 0);
  ASSERT_EQ(predict_store.factor_count, 3);
  const auto& m = predict_store.model_factor;
  EXPECT_EQ((std::vector<int32_t>{m[1].column, m[1].key, m[1].covariate_term, m[1].fixed_term, m[1].random_term}),
            (std::vector<int32_t>{1, 1, 0, 1, 0}));
  EXPECT_EQ((std::vector<int32_t>{m[2].column, m[2].key, m[2].covariate_term, m[2].fixed_term, m[2].random_term}),
            (std::vector<int32_t>{2, 2, 0, 0, 2}));
  EXPECT_EQ((std::vector<int32_t>{m[3].column, m[3].key, m[3].covariate_term, m[3].fixed_term, m[3].random_term}),
            (std::vector<int32_t>{3, 3, 3, 0, 0}));
}

TEST_F(PredictStatementTest, ClassifyNamesTakeTheirListsOrDefaultLevels) {
  ASSERT_EQ(parse("PREDICT site"), 0);
  EXPECT_EQ(levels(1, 1), (std::vector<double>{1, 2, 3}));  // a factor: 1 .. size
  EXPECT_EQ(record(1).cell_count, 3);
  // Sort numbers: the classify row first, then the others.
  EXPECT_EQ((std::vector<int32_t>{row(1, 1).sort_number, row(1, 2).sort_number, row(1, 3).sort_number}),
            (std::vector<int32_t>{1, 2, 3}));
  // A second statement naming site the same way shares the levels.
  const int32_t next = predict_store.level_value_next;
  ASSERT_EQ(parse("PREDICT site"), 0);
  EXPECT_EQ(row(2, 1).level_position, row(1, 1).level_position);
  EXPECT_EQ(predict_store.level_value_next, next);
  // A covariate without a list: its mean; listed levels in order.
  ASSERT_EQ(parse("PREDICT variety 2 4 ... 8 yield"), 0);
  EXPECT_EQ(levels(3, 2), (std::vector<double>{2, 4, 6, 8}));
  EXPECT_EQ(levels(3, 3), (std::vector<double>{5}));
  EXPECT_EQ(record(3).cell_count, 4);
  EXPECT_EQ((std::vector<int32_t>{row(3, 1).sort_number, row(3, 2).sort_number, row(3, 3).sort_number}),
            (std::vector<int32_t>{2, 3, 1}));
  // site:variety classifies by both.
  ASSERT_EQ(parse("PREDICT site:variety 1 2"), 0);
  EXPECT_EQ(record(4).cell_count, 6);
}

// The plot qualifier fills the statement's plot record from its
// sub-options; the factor not named takes the remaining role.
TEST_F(PredictStatementTest, PlotSubOptionsFillThePlotRecord) {
  EXPECT_EQ(parse("PREDICT site variety !PLOT ^SEMULT 1.96 ^LAYOUT 2 3 ^XAXIS variety ^JOIN ^SAVEPLOT mine.eps"), 0);
  EXPECT_EQ(record(1).plot_switch, -1);
  EXPECT_EQ(record(1).skip_mark, 0);
  const std::array<int32_t, 42>& w = predict_store.plot_options[1];
  EXPECT_EQ(w[2], 196);
  EXPECT_EQ(w[3], 1);
  EXPECT_EQ(w[6], 2);
  EXPECT_EQ(w[7], 3);
  EXPECT_EQ(w[41], 1);
  EXPECT_EQ(predict_store.plot_save_name[1], "mine.eps");
  ASSERT_GT(w[28], 0);
  ASSERT_GT(w[29], 0);
  EXPECT_EQ(facode.columns.name(w[28]).trimmed(), "variety");
  EXPECT_EQ(facode.columns.name(w[29]).trimmed(), "site");
  EXPECT_EQ(w[4], 0);  // no superimposed factor
  EXPECT_EQ(w[5], 1);  // site conditions
  // LAYOUT with one number is refused and leaves the words at 0.
  predict_store.reset();
  EXPECT_EQ(parse("PREDICT site variety !PLOT ^LAYOUT 2"), 0);
  EXPECT_EQ(predict_store.plot_options[1][6], 0);
  EXPECT_EQ(predict_store.plot_options[1][7], 0);
}

TEST_F(PredictStatementTest, QualifiersGiveTheirRecordWords) {
  struct Case {
    const char* qualifiers;
    int32_t PredictStatement::*word;
    int32_t value;
  };
  const Case cases[] = {
      {"", &PredictStatement::decimals, -1},
      {"!DEC", &PredictStatement::decimals, 7},
      {"!dec 3", &PredictStatement::decimals, 3},
      {"!EST", &PredictStatement::estimability, 1},
      {"!EST 2", &PredictStatement::estimability, 2},
      {"!ALL", &PredictStatement::estimability, -2},
      {"!PRINTALL", &PredictStatement::estimability, -2},
      {"!NOEST", &PredictStatement::estimability, -1},
      {"!TURN", &PredictStatement::interpolation, 1},
      {"!MARGIN", &PredictStatement::margin_code, 1},
      {"!FIT 2", &PredictStatement::margin_code, 2},
      {"!SED !VP !TD", &PredictStatement::sed_code, 11},
      {"!VPV", &PredictStatement::sed_code, 1},
      {"!SED !QUILLET", &PredictStatement::sed_code, 6},
      {"!TWOSTAGE", &PredictStatement::sed_code, 4},
      {"!INR 2", &PredictStatement::interaction_rule, 2},
      {"!FIX", &PredictStatement::interaction_rule, 1},
      {"!EXRULE", &PredictStatement::interaction_rule, -1},
      {"!DEBUG", &PredictStatement::debug_switch, 1},
      {"", &PredictStatement::transformation_code, 0},
      {"!LOGIT", &PredictStatement::transformation_code, 2},
      {"!PROBIT", &PredictStatement::transformation_code, 3},
      {"!SQRT", &PredictStatement::transformation_code, 6},
      {"!LOG", &PredictStatement::transformation_code, 5},
      {"!INVERSE", &PredictStatement::transformation_code, 7},
      {"!COMPLEMENT", &PredictStatement::transformation_code, 4},
      {"!PO 0.5 1", &PredictStatement::transformation_code, 11},
      {"!LOG 21", &PredictStatement::transformation_code, 21},  // the last code kept (no back-transformation)
      {"", &PredictStatement::interaction_rule, 1},
      {"", &PredictStatement::skip_mark, 0},
  };
  for (const Case& c : cases) {
    predict_store.reset();
    ASSERT_EQ(parse(std::string("PREDICT site ") + c.qualifiers), 0) << c.qualifiers;
    EXPECT_EQ(record(1).*c.word, c.value) << c.qualifiers;
    EXPECT_EQ(record(1).cell_count, 3) << c.qualifiers;
  }
  predict_store.reset();
  ASSERT_EQ(parse("PREDICT site !PO 0.5 1"), 0);
  EXPECT_EQ(predict_store.power, 0.5);
  EXPECT_EQ(predict_store.power_offset, 1.0);
  // The model's own link stays unless a link qualifier is given.
  predict_store.reset();
  modelline.link = 2;
  ASSERT_EQ(parse("PREDICT site !PS 300"), 0);
  EXPECT_EQ(record(1).transformation_code, 2);
  EXPECT_EQ(predict_store.prediction_space, 300);
}

// The averaging, present and present-weight lists fill the statement rows
// and the level value area (worked out by hand from the list rules).
TEST_F(PredictStatementTest, AveragingAndPresentListsFillRowsAndLevels) {
  ASSERT_EQ(parse("PREDICT site !AVERAGE variety 0.5 0.5 yield 2"), 0);
  EXPECT_EQ(row(1, 2).averaging_count, 2);
  ASSERT_GT(row(1, 2).averaging_code, 0);
  EXPECT_EQ(predict_store.level_value[static_cast<std::size_t>(row(1, 2).averaging_code)], 0.5);
  EXPECT_EQ(row(1, 3).averaging_count, 1);
  EXPECT_EQ(predict_store.level_value[static_cast<std::size_t>(row(1, 3).averaging_code)], 2.0);

  // Two present lists number their factors -1.. and -101..; a present
  // factor without levels takes 1 .. size.
  ASSERT_EQ(parse("PREDICT yield 4 !PRESENT site variety 1 2 !PRESENT variety"), 1);  // variety twice
  ASSERT_EQ(parse("PREDICT yield 4 !PRESENT site variety 1 2"), 0);
  EXPECT_EQ(row(3, 1).averaging_code, -1);
  EXPECT_EQ(row(3, 2).averaging_code, -2);
  EXPECT_EQ(levels(3, 1), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(levels(3, 2), (std::vector<double>{1, 2}));
  ASSERT_EQ(parse("PREDICT variety 1 !PRESENT site !PRESENT yield"), 0);
  EXPECT_EQ(row(4, 1).averaging_code, -1);
  EXPECT_EQ(row(4, 3).averaging_code, -101);

  // Short "!PRWTS": 3 x 2 = 6 weights expected, 2 given; the four missing
  // ones hold -2, the marker of a short list.
  fresh_report();
  ASSERT_EQ(parse("PREDICT yield !PRESENT site variety 1 2 !PRWTS 0.25 0.75"), 0);
  const PredictStatement& r = record(5);
  ASSERT_GT(r.present_weights_position, 1);
  const auto* w = predict_store.level_value.data() + r.present_weights_position;
  EXPECT_EQ(w[-1], 6.0);
  EXPECT_EQ(std::vector<double>(w, w + 6), (std::vector<double>{0.25, 0.75, -2, -2, -2, -2}));
  EXPECT_TRUE(reported(" Expected   6 values after !PRWTS qualifier but found   2"));
}

TEST_F(PredictStatementTest, ParallelAndIgnoreListsFillRowsAndTermWords) {
  // plot is a column but no model factor: passed over.
  ASSERT_EQ(parse("PREDICT site variety 1 2 3 !PARALLEL site plot variety"), 0);
  EXPECT_EQ(row(1, 1).parallel_code, 1);
  EXPECT_EQ(row(1, 2).parallel_code, -1);
  EXPECT_EQ(record(1).parallel_row, 1);
  ASSERT_EQ(parse("PREDICT site variety 1 2 3 !PARALLEL site yield variety"), 0);
  EXPECT_EQ(row(2, 1).parallel_code, 1);
  EXPECT_EQ(row(2, 3).parallel_code, -1);
  EXPECT_EQ(row(2, 2).parallel_code, -1);
  EXPECT_EQ(record(2).parallel_row, 1);
  EXPECT_EQ(record(2).cell_count, 3);  // parallel factors count once

  struct Case {
    const char* list;
    std::vector<int32_t> words;  // per model term
  };
  const Case cases[] = {{"!IGNORE variety", {0, -1, 0}},
                        {"!USE yield", {0, 0, 1}},
                        {"!ONLY variety", {-1, 1, -1}},
                        {"!EXCEPT site yield", {-1, 1, -1}}};
  for (const Case& c : cases) {
    ASSERT_EQ(parse(std::string("PREDICT site ") + c.list), 0) << c.list;
    const PredictStatement& r = record(predict_store.statement_count);
    ASSERT_GT(r.ignore_list_position, 0);
    const auto* list = predict_store.integer_list.data() + r.ignore_list_position;
    EXPECT_EQ(std::vector<int32_t>(list, list + 3), c.words) << c.list;
  }
}

TEST_F(PredictStatementTest, BadStatementsAreSkippedWhole) {
  struct Case {
    const char* line;
    const char* warning;
    int32_t status;  // job status word afterwards (-1: not set)
  };
  const Case cases[] = {
      {"PREDICT site site", " Invalid PREDICT statement: term repeated", 65},
      {"PREDICT bogus", " Unrecognised name [bogus", -1},
      {"PREDICT site !XYZ", " Unrecognised QUALIFIER !XYZ", -1},
      {"PREDICT site !AVERAGE", " Warning: Invalid or missing argument to !Average qualifier", -1},
      {"PREDICT site !AVERAGE plot", " Warning: plot                 in the PREDICT !Average list", -1},
      {"PREDICT site !AVERAGE variety 1 variety", " Notice: Invalid argument", 65},
      {"PREDICT site !PRESENT plot", " Warning: plot         is ignored for !PRESENT averaging because", -1},
      {"PREDICT site !PRESENT variety !PRESENT yield !PRESENT variety", " Notice: Invalid argument", 65},
      {"PREDICT site !PRWTS 1 2", " !PRWTS qualifier must follow !PRESENT qualifier", -1},
      {"PREDICT site !PRESENT variety 1 !PRWTS 1 2", " There is a problem with !PRESENT and/or !PRWTS qualifier", -1},
      {"PREDICT site !ASSOCIATE site", " Error in !ASSOC list. It requires more than 1 member", -1},
      {"PREDICT site !ASSOCIATE site yield", " Notice: Invalid argument", 65},  // yield is no factor
      {"PREDICT variety !PRESENT site !ASSOCIATE site variety",
       " !ASSOCIATE qualifier outer factor may not also be specified in !PRESENT.", -1},
      {"PREDICT site !IGNORE bogus", " Warning: bogus                in the PREDICT !IGNORE/!USE/!ONLY/!EXCEPT list",
       -1},
      {"PREDICT site 1 ... 1000 variety 1 ... 200",
       " ** Warning: Predict table size of    200000 appears excessively large.", -1},
      // A link argument above 21 names no link (the report would read a
      // workspace word at that position).
      {"PREDICT site !LOG 30", "          Back-transformation code 30 is not a link (codes 2 to 7 are)", 65},
      {"PREDICT site !COMPLEMENT 22", "          Back-transformation code 22 is not a link", 65},
  };
  for (const Case& c : cases) {
    predict_store.reset();
    fresh_report();
    workin.job_status = -1;
    const int32_t columns = facode.columns.count();
    EXPECT_EQ(parse(c.line), 1) << c.line;
    EXPECT_EQ(predict_store.statement_count, 1) << c.line;  // numbered, then skipped
    EXPECT_EQ(record(1).skip_mark, -1) << c.line;
    EXPECT_EQ(record(1).cell_count, 0) << c.line;
    EXPECT_EQ(record(1).ignore_list_position, 0) << c.line;
    EXPECT_EQ(facode.columns.count(), columns) << c.line;
    EXPECT_TRUE(reported(c.warning)) << c.line;
    fresh_report();
    if (c.status >= 0) {
      EXPECT_EQ(workin.job_status, c.status) << c.line;
    }
  }
}

// The associate chain: one list for the job at statement 1's associate
// position, a count word and the factor rows (site row 1, 3 levels;
// variety row 2, 10 levels) in increasing size.
TEST_F(PredictStatementTest, AssociateListsHoldTheChainInIncreasingSize) {
  struct Case {
    const char* line;
    std::vector<int32_t> words;  // count word, then the rows
    const char* message;         // on the report ("" none)
  };
  const Case cases[] = {
      {"PREDICT site !ASSOCIATE site variety", {2, 1, 2}, ""},
      {"PREDICT site !ASSOCIATE variety site", {2, 1, 2}, ""},  // the smaller moves first
      {"PREDICT site !Nest variety, site", {2, 1, 2}, ""},
      // "!CROSS" keeps a smaller factor in its place; as the last one it
      // has no factor nested in the combinations.
      {"PREDICT site !ASSOCIATE variety site !CROSS site", {2, 2, 1}, " Failed to process !CROSS .. !ASSOC ..."},
      // A second chain of the same statement follows the first.
      {"PREDICT site !ASSOCIATE site variety !ASSOCIATE variety site", {22, 1, 2, 1, 2}, ""},
  };
  for (const Case& c : cases) {
    predict_store.reset();
    fresh_report();
    ASSERT_EQ(parse(c.line), 0) << c.line;
    const int32_t position = record(1).associate_position;
    ASSERT_GT(position, 0) << c.line;
    const auto* list = predict_store.integer_list.data() + position;
    EXPECT_EQ(std::vector<int32_t>(list, list + c.words.size()), c.words) << c.line;
    EXPECT_EQ(predict_store.integer_list_next, position + kAssociateWords) << c.line;
    EXPECT_TRUE(reported(" Notice: This PREDICT !ASSOC ... specification applies to all predictions.")) << c.line;
    if (*c.message != 0) {
      EXPECT_TRUE(reported(c.message)) << c.line;
    }
  }

  // A later statement's chain is passed over without a word; the first
  // applies to it, and the table size limits do not apply any more.
  predict_store.reset();
  ASSERT_EQ(parse("PREDICT site !ASSOCIATE site variety"), 0);
  fresh_report();
  ASSERT_EQ(parse("PREDICT variety !ASSOCIATE variety site !SED"), 0);
  EXPECT_EQ(record(2).associate_position, 0);
  EXPECT_EQ(record(2).sed_code, 2);  // the scan went on after the chain
  EXPECT_EQ(predict_store.integer_list[static_cast<std::size_t>(record(1).associate_position)], 2);
  EXPECT_FALSE(reported("!ASSOC"));
  fresh_report();
  ASSERT_EQ(parse("PREDICT site 1 ... 1000 variety 1 ... 10"), 0);
  EXPECT_EQ(record(3).cell_count, 10000);
  EXPECT_FALSE(reported("appears excessively large"));

  // Nor do they apply to a statement with a present list.
  predict_store.reset();
  fresh_report();
  ASSERT_EQ(parse("PREDICT site 1 ... 6000 !PRESENT variety"), 0);
  EXPECT_EQ(record(1).cell_count, 6000);
  EXPECT_FALSE(reported("appears excessively large"));
  fresh_report();
  ASSERT_EQ(parse("PREDICT site 1 ... 6000"), 0);
  EXPECT_TRUE(reported("appears excessively large"));

  // A chain begun by a statement that is then skipped applies to nothing.
  predict_store.reset();
  ASSERT_EQ(parse("PREDICT site"), 0);
  EXPECT_EQ(parse("PREDICT site !ASSOCIATE site variety !XYZ1"), 1);
  EXPECT_EQ(record(1).associate_position, 0);
}

TEST_F(PredictStatementTest, LinesThatAreNoPredictStatementAreNotNumbered) {
  EXPECT_EQ(parse("PReDICT site"), 1);
  EXPECT_EQ(predict_store.statement_count, 0);
  EXPECT_EQ(workin.job_status, 0);
  EXPECT_TRUE(reported("Expected a PREDICT statement"));
}

TEST_F(PredictStatementTest, ContinuationLinesAndTheirUnexpectedEnd) {
  follow_with({"variety 1 2"});
  ASSERT_EQ(parse("PREDICT site ,"), 0);
  EXPECT_EQ(record(1).cell_count, 6);
  EXPECT_EQ(parse("PREDICT site !SEM ,"), 1);  // the job file ends
  EXPECT_EQ(record(2).skip_mark, -1);
  EXPECT_TRUE(reported(" Notice: Unexpected END of PREDICT line at position"));
}

// A link qualifier on a continuation line is read in its place; a code
// above 21 there refuses the statement too, and the next one is read.
TEST_F(PredictStatementTest, LinkCodeAboveTheLinksOnAContinuationLineSkipsTheStatement) {
  follow_with({"variety 1 2 !PROBIT 99"});
  EXPECT_EQ(parse("PREDICT site ,"), 1);
  EXPECT_EQ(record(1).skip_mark, -1);
  EXPECT_EQ(record(1).transformation_code, 0);
  EXPECT_EQ(workin.job_status, 65);
  EXPECT_TRUE(reported("          Back-transformation code 99 is not a link"));
  follow_with({"variety 1 2 !PROBIT"});
  ASSERT_EQ(parse("PREDICT site ,"), 0);
  EXPECT_EQ(record(2).transformation_code, 3);
}

TEST_F(PredictStatementTest, LimitsRefuseTheStatementWithoutWritingPastTheTables) {
  for (int k = 1; k <= 100; ++k) ASSERT_EQ(parse("PREDICT site"), 0) << k;
  EXPECT_EQ(parse("PREDICT site"), 0);
  EXPECT_EQ(predict_store.statement_count, 100);
  EXPECT_TRUE(reported(" Warning: PREDICT LINE 100 IGNORED - TOO MANY"));

  predict_store.reset();
  fresh_report();
  ASSERT_EQ(parse("PREDICT site"), 0);
  predict_store.level_value_next = kLevelValueFull + 1;
  EXPECT_EQ(parse("PREDICT site"), 0);
  EXPECT_EQ(predict_store.statement_count, 1);
  EXPECT_TRUE(reported(" Warning: PREDICT LINE   1 IGNORED - OUT OF SPACE"));

  predict_store.level_value_next = 10;
  // An ignore list that the integer list area cannot take: kept without it.
  fresh_report();
  predict_store.integer_list_next = kIntegerListCapacity - 1;
  EXPECT_EQ(parse("PREDICT site !IGNORE variety"), 0);
  EXPECT_EQ(record(2).ignore_list_position, 0);
  EXPECT_EQ(record(2).cell_count, 0);
  EXPECT_TRUE(reported(" Warning: PREDICT LINE   2 IGNORED - OUT OF INTEGER SPACE"));
}

// A covariate with a spline term and no list is predicted at the spline's
// design points, read from where the model design recorded them; without
// a record the statement is skipped with the documented warning.
TEST_F(PredictStatementTest, SplineCovariatesDefaultToTheirDesignPoints) {
  const int32_t spline = facode.columns.append();
  facode.columns.set_name(spline, "spl(yield)");
  facode.columns.row(spline).set_size(2);
  facode.columns.row(spline).set_field_count(0);
  facode.columns.row(spline).code() = {0, column_kind::kSpline, 0, 2, 4};  // 4 points, none recorded
  workin.model_term_count = 4;
  workin.model_term_list[4] = spline;
  Workspace ws;
  ASSERT_TRUE(ws.allocate(200));
  load_line("PREDICT yield");
  EXPECT_EQ(q7vprs(statement_state(), 1, &ws), 1);
  EXPECT_TRUE(reported("are not yet available within Ostrel"));

  // Entry 7 of the points table: the points 1.5 4 6.5 9 after word 100.
  workin.design_declaration[7] = {100, 104, 0};
  for (int k = 1; k <= 4; ++k) ws.x(100 + k) = 1.5 + 2.5 * (k - 1);
  facode.columns.row(spline).code()[2] = 7;
  load_line("PREDICT yield");
  ASSERT_EQ(q7vprs(statement_state(), 1, &ws), 0);
  EXPECT_EQ(levels(2, 3), (std::vector<double>{1.5, 4.0, 6.5, 9.0}));
  workin.design_declaration[7] = {};
}

// With the run's debug flag the parser lists, on the screen channel, the
// line as read, the model's factor rows (words 0-5, and the field's
// minimum, mean, maximum and standard deviation where a row reads a field)
// and the statement's record words and rows once it is read.  Golden
// lines worked by hand from the fixture: "!SED" gives SED code 2, the
// default decimals -1 and interaction rule 1; site's three levels start at
// level value 1 and it sorts first; the cell count is formed after the
// listing, so it is still 0.
TEST_F(PredictStatementTest, DebugFlagListsTheFactorRowsAndTheStatement) {
  const int32_t length = reord.record_length;
  worklg.debug = true;
  reord.record_length = 8;
  parse("PREDICT site !SED");
  worklg.debug = false;
  reord.record_length = length;
  std::vector<std::string> lines = screen_lines();
  for (std::string& l : lines) l.erase(l.find_last_not_of(' ') + 1);
  const auto has_line = [&](const std::string& want) {
    return std::find(lines.begin(), lines.end(), want) != lines.end();
  };
  for (const char* want : {
           " PREDICT site !SED",
           "  site                      1    1    0    1    0    0",
           "  variety                   2    2    0    0    2    0",
           "  yield                     3    3    3    0    0    0",
           "                             1.000     5.000     9.000     2.000",
           " Predict line  1  SORT  -1 ALIAS   0 -ITRP   0  PARL   0  FITM   0SEDVPV   2  PLOT   0  -TAB   0",
           "  NEST   0  -AVE   0  TRAN   0  -REF   0  RULE   1   IGN   0         0  BASE   0",
           " ADDR Label        FACT ADDR LEVS AWTS .... .... PARL SORT",
           "    1 site            1    1    3    0    0    0    0    1",
           "    3 yield           0    0    0    0    0    0    0    3",
       })
    EXPECT_TRUE(has_line(want)) << want;
}

// A group of marker fields entered as random, with its map block at
// workspace word 50 (count word 4, then the positions 0.10 0.25 0.60 of
// its three markers), predicted without a list: one level per marker, the
// expected codes exp(-2 |x_i - x_j|) of the three markers, after six free
// words.  Reference values from numpy:
//   x = np.array([0.10, 0.25, 0.60]); K = np.exp(-2 * abs(x[:, None] - x[None, :]))
//   K.ravel(); (K / K.sum(1, keepdims=True)).ravel()     # with "!SC"
TEST_F(PredictStatementTest, MarkerGroupsDefaultToTheKernelOfTheirMap) {
  const std::size_t x = 6;  // the fixture's group of three variates
  workin.model_term_count = 4;
  workin.model_term_list[4] = static_cast<int32_t>(x);
  facode.parameters.set_value(4, 0.2);  // random
  facode.columns.row(x).code()[2] = 50;
  Workspace ws;
  ASSERT_TRUE(ws.allocate(200));
  ws.x(50) = 4.0;
  ws.x(51) = 0.10;
  ws.x(52) = 0.25;
  ws.x(53) = 0.60;
  const std::vector<double> kernel = {1.0, 0.740818220681718, 0.367879441171442, 0.740818220681718,
                                      1.0, 0.49658530379141,  0.367879441171442, 0.49658530379141,
                                      1.0};
  const std::vector<double> scaled = {0.474226352165242, 0.351315522411437, 0.174458125423321,
                                      0.331106218694354, 0.44694664554776,  0.221947135757886,
                                      0.197311020315792, 0.266342018605079, 0.53634696107913};
  struct Case {
    const char* line;
    double power;  // the response's power transformation (missing: none)
    const std::vector<double>* values;
    int32_t code;   // the statement's back-transformation code
    double offset;  // the power offset afterwards
  };
  const Case cases[] = {
      {"PREDICT x", kMissing, &kernel, 51, 4.0},
      {"PREDICT x !SC", kMissing, &scaled, 51, 4.0},
      // A response on a square-root scale keeps its offset and its code.
      {"PREDICT x", 0.5, &kernel, 11, 1.5},
  };
  int32_t k = 0;
  for (const Case& c : cases) {
    predict_store.power = c.power;
    predict_store.power_offset = c.power == kMissing ? 0.0 : 1.5;
    const int32_t before = predict_store.level_value_next;
    load_line(c.line);
    ASSERT_EQ(q7vprs(statement_state(), 1, &ws), 0) << c.line;
    ++k;
    const int32_t r = 4;  // x's factor row: after site, variety and yield
    ASSERT_EQ(predict_store.model_factor[static_cast<std::size_t>(r)].column, static_cast<int32_t>(x));
    EXPECT_EQ(row(k, r).level_position, before + 6) << c.line;
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(predict_store.level_value[static_cast<std::size_t>(before + i)], 0.0);
    const std::vector<double> got = levels(k, r);
    ASSERT_EQ(got.size(), c.values->size()) << c.line;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], (*c.values)[i], 1e-14) << c.line << " " << i;
    EXPECT_EQ(predict_store.level_value_next, before + 15);
    EXPECT_EQ(record(k).transformation_code, c.code) << c.line;
    EXPECT_EQ(predict_store.power_offset, c.offset) << c.line;
  }
  predict_store.power = kMissing;
  // A map block past the end of the workspace: the notice, and the
  // statement is skipped.
  facode.columns.row(x).code()[2] = 199;
  load_line("PREDICT x");
  EXPECT_EQ(q7vprs(statement_state(), 1, &ws), 1);
  EXPECT_TRUE(reported("vector space exhausted at"));
}

// TP lines: the levels of one factor of an interaction for a report
// table.  site.variety is an interaction column (3 x 10) set by hand.
TEST_F(PredictStatementTest, TpLinesListTheLevelsOfOneFactorOfAnInteraction) {
  // The interaction column as the model line makes it.
  int32_t sv = 0;
  ASSERT_EQ(pickds_term(reader, "site.variety", sv, pickds_mode::kModelLine), 0);
  ASSERT_EQ(table_column(sv).left_size(), 3);
  ASSERT_EQ(table_column(sv).right_size(), 10);
  const int32_t columns = facode.columns.count();
  struct Case {
    const char* line;
    int32_t column;  // word 2 (0: refused)
    std::vector<double> levels;
  };
  const Case cases[] = {
      {"TP !ONLY site.variety !AV site 3 1 2", sv, {3, 1, 2}},
      {"TP !use site.variety !AV variety 1 ... 10", sv, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"TP !ONLY site.variety !AV site 1 2", 0, {}},  // site has 3 levels
      {"TP !ONLY site !AV site 1 2 3", 0, {}},        // not an interaction
      {"TP !ONLY site.variety 1 2 3", 0, {}},         // no "!AV"
      {"TP !ONLY site.variety !AV yield 1", 0, {}},   // yield is no factor of it
  };
  for (const Case& c : cases) {
    q7vxer.reset();
    predict_store.tp_list.fill(-5.0);
    load_line(c.line);
    q7vpri(statement_state());
    const auto& tp = predict_store.tp_list;
    EXPECT_EQ(tp[2], c.column) << c.line;
    EXPECT_EQ(facode.columns.count(), columns) << c.line;  // the column is found, not made again
    if (c.column != 0) {
      EXPECT_EQ(tp[1], static_cast<double>(c.levels.size())) << c.line;
      EXPECT_EQ(std::vector<double>(tp.begin() + 3, tp.begin() + 3 + static_cast<long>(c.levels.size())), c.levels)
          << c.line;
      EXPECT_TRUE(held_messages().empty()) << c.line;
    } else {
      // Stored with the severity code of a warning (3).
      const std::string text = std::string("3:Max is 20: Failed to parse ") + std::string(c.line).substr(0, 30);
      EXPECT_EQ(held_messages(), std::vector<std::string>{text}) << c.line;
    }
  }
}

TEST(PredictXmlTag, EveryStatementNumberGivesDigits) {
  EXPECT_EQ(predict_xml_tag(1), "Predict_01");
  EXPECT_EQ(predict_xml_tag(42), "Predict_42");
  EXPECT_EQ(predict_xml_tag(100), "Predict_100");
}

}  // namespace
}  // namespace ostrel
