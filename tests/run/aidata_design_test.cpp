// The lines before the variance header and the iteration settings the
// header stretch starts from.  Expected classes and values are written by
// hand from the documented rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/job_reader_fixture.h"
#include "run/aidata_design.h"
#include "run/run_states.h"
#include "support/channel_capture.h"
#include "support/run_tables.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

TEST(VarianceHeader, FirstTwoLettersClassifyTheLine) {
  struct Case {
    const char* line;
    HeaderLine kind;
  };
  const Case cases[] = {
      {"predict Variety", HeaderLine::kPredict},  // lower case is recognised
      {"PREDICT Variety", HeaderLine::kPredict},
      {"TP !AV Site", HeaderLine::kPredictQualifiers},
      {"tabulate yield ~ Variety", HeaderLine::kTabulate},
      {"residual units", HeaderLine::kResidual},
      {"CR units", HeaderLine::kResidual},  // "CR" counts as "RE"
      {"VC", HeaderLine::kNoStructures},
      {"vs", HeaderLine::kNoStructures},
      {"MO something", HeaderLine::kNoStructures},  // "MO" counts as "VS"
      {"1 2 1", HeaderLine::kHeader},
      {"0 0 1 !ROW row", HeaderLine::kHeader},
      {"", HeaderLine::kHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(classify_header_line(c.line), c.kind);
  }
}

TEST(VarianceHeader, IterationLimitAndStepFactorDefaults) {
  struct Case {
    int32_t distribution, traits, limit_in;
    double step_in;
    int32_t limit;
    double step;
  };
  const Case cases[] = {
      {1, 1, -2, 0.0, 10, sp(0.316f)},  // univariate normal
      {1, 2, -2, 0.0, 20, sp(0.3f)},    // bivariate normal
      {2, 1, -2, 0.0, 20, sp(0.316f)},  // any generalized model
      {1, 1, 30, 0.5, 30, 0.5},         // given values stay
      {1, 1, 2, 0.5, 2, 1.0},           // fewer than 3 iterations: full steps
  };
  for (const Case& c : cases) {
    int32_t limit = c.limit_in;
    double step = c.step_in;
    default_iteration_settings(c.distribution, c.traits, limit, step);
    EXPECT_EQ(limit, c.limit);
    EXPECT_EQ(step, c.step);
  }
}

// The header stretch over the lines after the model line: the counts it
// leaves, the variance form and the failure text.
class HeaderPhaseTest : public testing_support::JobReaderTest {
 protected:
  void SetUp() override {
    JobReaderTest::SetUp();
    facode.trait_count = 1;
    reord.record_length = 3;
    ASSERT_TRUE(ws_.allocate(10000));
  }
  RunEnd run(std::string_view text) {
    fio::close(channel::kJob);
    JobReader reader = run_job_reader(test_run_state());
    gtline_reset_job(reader);  // a fresh job file each time
    worklg.reset();
    int32_t channel = start_reading(text);
    report_ = std::make_unique<testing_support::ChannelCapture>(channel::kReport);
    return aidata_variance_header(test_run_state(), ws_, ws_.lenx(), channel, records_, nullptr);
  }
  Workspace ws_;
  RecordStore records_;  // no data records are read
  std::unique_ptr<testing_support::ChannelCapture> report_;
};

TEST_F(HeaderPhaseTest, HeaderItemsAndForms) {
  struct Case {
    const char* text;
    int32_t form, sections, dimensions, g_structures;
  };
  const Case cases[] = {
      {"", -1, 0, 0, 0},                                              // no header: " 00 00 00 00"
      {"1 2 1\n", -1, 1, 2, 1}, {"predict x\n2 1 0\n", -1, 2, 1, 0},  // a PREDICT statement before the header
      {"3\n", -1, 3, 0, 0},                                           // missing items read as 0
      {"VC\n", 1, 0, 0, 0},     {"mo something\n", 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ws_.map().move_to(250);
    ASSERT_EQ(run(c.text), RunEnd::kGoOn) << workch.error_text.trimmed();
    EXPECT_EQ(workin.variance_form, c.form);
    EXPECT_EQ(workin.section_count, c.sections);
    EXPECT_EQ(workin.residual_dimension_count, c.dimensions);
    EXPECT_EQ(workin.g_structure_count, c.g_structures);
    EXPECT_EQ(dataline.max_iterations, 10);  // univariate normal default
    dataline = dataline_t{};
  }
}

// A RESIDUAL statement in the header's place: its list starts one word
// past the next free word, and its terms settle the sections, the residual
// dimensions and the sigma mode (by hand: units is one-dimensional with one
// trait; two section terms over units are two one-dimensional sections;
// "!GAM" asks for the gamma scale).
TEST_F(HeaderPhaseTest, ResidualStatementSettlesSectionsAndDimensions) {
  struct Case {
    const char* text;
    int32_t sections, dimensions, sigma_mode;
  };
  const Case cases[] = {
      {"residual units\n", 1, 1, 0},
      {"RESIDUAL at(site,2).units + at(site,1).units\n", 2, 1, 0},
      {"residual units !GAM\n", 1, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    facode.columns.set_count(1);
    facode.columns.set_name(1, "site");
    facode.columns.row(1).set_size(3);
    facode.columns.row(1).set_field_count(1);
    facode.columns.row(1).code() = {0, 0, 0, 0, 0};
    ws_.map().move_to(250);
    dataline.variance_scale = 0;
    ASSERT_EQ(run(c.text), RunEnd::kGoOn) << workch.error_text.trimmed();
    EXPECT_EQ(workin.variance_form, 1);
    EXPECT_EQ(workin.residual_statement.first(), 251);
    EXPECT_EQ(workin.section_count, c.sections);
    EXPECT_EQ(workin.residual_dimension_count, c.dimensions);
    EXPECT_EQ(dataline.variance_scale, c.sigma_mode);
    // The list: used words, the term count, the terms; the next free word
    // and the area mark lie past it.
    EXPECT_EQ(ws_.ix(2 * 251 - 1), c.sections + 2);
    EXPECT_EQ(ws_.ix(2 * 251), c.sections);
    EXPECT_EQ(ws_.map().next_free(), 251 + (c.sections + 3) / 2);
    EXPECT_EQ(workin.area_mark, ws_.map().next_free());
  }
}

// The failure is told by its own text, naming the statement's line; the
// status 1 of the reader is cleared, since it would read as a failed
// convergence.
TEST_F(HeaderPhaseTest, ResidualStatementThatCannotBeReadFailsTheRun) {
  EXPECT_EQ(run("residual units Q\n"), RunEnd::kFailure);
  EXPECT_TRUE(workch.error_text.trimmed().starts_with("RESIDUAL term not in the model or data (line 1 of "))
      << workch.error_text.trimmed();
  EXPECT_EQ(workin.job_status, 0);
  EXPECT_EQ(workin.variance_form, 1);
}

TEST_F(HeaderPhaseTest, GeneralizedResponseStartsWithSmallSteps) {
  modelline.distribution = 2;
  modelline.link = 2;
  workin.record_count = 40;
  ws_.map().move_to(250);
  ASSERT_EQ(run("1 1 0\n"), RunEnd::kGoOn);
  EXPECT_EQ(dataline.step_factor, 0.01);
  EXPECT_EQ(dataline.max_iterations, 20);
  // The generalized-model record area: 41 reals and 41 integers, 3 x 41 / 2 + 3 = 64 words.
  EXPECT_EQ(workin.generalized_area.base(), 250);
  EXPECT_EQ(workin.generalized_area.end(), 250 + 64);
  EXPECT_EQ(ws_.map().next_free(), 250 + 64);
  EXPECT_EQ(workin.data_record_count, 40);
  EXPECT_EQ(workin.record_count, 0);
}

// Held MODIFY lines read back at a numeric header: "!G" gives the named
// term's parameter its constraint letter, "!I" its initial value; a term
// whose initial value is 0 (a fixed term) is not changed.  Codes by hand:
// F is constraint code 4, U 3.
TEST_F(HeaderPhaseTest, HeldModifyLinesSetConstraintAndInitialValue) {
  facode.columns.set_count(3);
  facode.columns.set_name(1, "site");
  facode.columns.set_name(2, "rep");
  facode.columns.set_name(3, "plot");
  workin.model_term_count = 3;
  for (int32_t t = 1; t <= 3; ++t) {
    workin.model_term_list[static_cast<std::size_t>(t)] = t;
    facode.parameters.set_constraint(t, 1);
  }
  facode.parameters.set_value(1, 0.1);
  facode.parameters.set_value(2, 0.0);  // a fixed term
  facode.parameters.set_value(3, 0.1);
  ASSERT_TRUE(open_for_reading(channel::kSideTable, write_file("held.tmp",
                                                               "MODIFY site;site !GF !I 0.5\n"
                                                               "MODIFY rep;rep !GU\n"
                                                               "MODIFY plot;plot !G2U!I 2\n")));
  workin.held_statement_count = 3;
  ws_.map().move_to(250);
  ASSERT_EQ(run("1 1 0\n"), RunEnd::kGoOn) << workch.error_text.trimmed();
  fio::close(channel::kSideTable);
  EXPECT_EQ(facode.parameters.constraint(1), 4);
  EXPECT_EQ(facode.parameters.value(1), 0.5);
  EXPECT_EQ(facode.parameters.constraint(2), 1);
  EXPECT_EQ(facode.parameters.value(2), 0.0);
  EXPECT_EQ(facode.parameters.constraint(3), 3);  // the letters stop at "!I", which is still read
  EXPECT_EQ(facode.parameters.value(3), 2.0);
  EXPECT_EQ(facode.parameters.constraint(4), 0);  // a count past the last term writes nothing there
  const std::vector<std::string> report = report_->lines();
  EXPECT_NE(std::find(report.begin(), report.end(), " Warning: Failed to parse MODIFY rep;rep !GU"), report.end());
}

}  // namespace
}  // namespace ostrel
