// Completion of the variance structures and the final directives, on
// jobs carried by the driver's phases through the design.  Expected words
// are worked out by hand from the completion rules, as each test says.
#include <gtest/gtest.h>

#include "run/aidata_complete.h"
#include "support/run_tables.h"
#include "run/aidata_directives.h"
#include "run/aidata_structures.h"
#include "run/structure_job_fixture.h"
#include "shared/blocks/q7vxer.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

using testing_support::kTrialData;
using testing_support::kTrialFields;
using testing_support::message_held;
using testing_support::StructureJobTest;
using testing_support::trial_job;

class CompletionTest : public StructureJobTest {
 protected:
  // The job through the design, its residual statement, and the areas.
  void prepare(std::string_view model, std::string_view rest) {
    restart();
    ASSERT_EQ(run_to_design(trial_job(kTrialFields, model, rest), "data.txt", kTrialData), RunEnd::kGoOn)
        << workch.error_text.trimmed();
    start_structures();
    ASSERT_EQ(residual_statement(), 0) << workch.error_text.trimmed();
  }
  StructureAreas areas() {
    StructureAreas a{table(),           section_records_, term_codes_, vc_codes_,     parameters(),
                     trait_covariance_, &setstr_state_,   2 * 5000,    &job_channel_, &records_};
    return a;
  }
  // Term number of column name.
  int32_t term_of(std::string_view name) {
    for (int32_t k = 1; k <= workin.model_term_count; ++k)
      if (facode.columns.name(workin.model_term_list[static_cast<std::size_t>(k)]).trimmed() == name) return k;
    return 0;
  }
};

// A plain random factor with no G lines is a scaled identity on its own
// parameter: its term code is its own number and its parameter is kept
// positive.  "residual units" is one identity record, so the next record
// is 2 and no record is added.
TEST_F(CompletionTest, PlainRandomTermGetsItsOwnScaledIdentity) {
  prepare("yield ~ mu !r row col", "residual units\n");
  StructureAreas a = areas();
  ASSERT_EQ(default_structures(test_run_state(), ws_, a), RunEnd::kGoOn);
  const int32_t row = term_of("row"), col = term_of("col");
  ASSERT_GT(row, 0);
  EXPECT_EQ(term_codes_[static_cast<std::size_t>(row)], row);
  EXPECT_EQ(term_codes_[static_cast<std::size_t>(col)], col);
  EXPECT_EQ(term_codes_[static_cast<std::size_t>(term_of("mu"))], 0);  // fixed: no variance
  EXPECT_GE(facode.parameters.constraint(row), constraint_code::kPositive);
  EXPECT_EQ(record_count_, 1);
}

// An initial value below -1000 takes the term out of the variance model.
TEST_F(CompletionTest, TermWithLargeNegativeStartIsTakenOut) {
  prepare("yield ~ mu !r row", "residual units\n");
  const int32_t row = term_of("row");
  facode.parameters.set_value(row, -2000.0);
  StructureAreas a = areas();
  ASSERT_EQ(default_structures(test_run_state(), ws_, a), RunEnd::kGoOn);
  EXPECT_EQ(term_codes_[static_cast<std::size_t>(row)], -999);
}

// VC codes: parameters of one equate group point at the group's first
// parameter; others are 0.  Groups set by hand on parameters 2, 3 (group
// 7) and 3 alone would be equal; here parameters 2 and 3 share group 7.
TEST_F(CompletionTest, EquateGroupsGiveTheFirstParameterAsVcCode) {
  prepare("yield ~ mu !r row col", "residual units\n");
  StructureAreas a = areas();
  ASSERT_EQ(default_structures(test_run_state(), ws_, a), RunEnd::kGoOn);
  for (int32_t k = 1; k <= VarianceParameters::kValuePlaces; ++k) facode.parameters.equate(k, 0);
  facode.parameters.equate(2, 7);
  facode.parameters.equate(3, 7);
  vc_codes_and_check(test_run_state(), ws_, a);
  EXPECT_EQ(vc_codes_[1], 0);
  EXPECT_EQ(vc_codes_[2], 2);
  EXPECT_EQ(vc_codes_[3], 2);
  EXPECT_EQ(vc_codes_[4], 0);
  // One trait and one section: unset types default to G; the section's
  // variance (parameter 4) is V.
  EXPECT_EQ(type_codes_[2], type_code::kRatio);
  EXPECT_EQ(type_codes_[4], type_code::kVariance);
}

// A single overlay term: sizes -4 and 4 cancel, so the term after the
// overlay is overlaid, takes over the overlay's scaled identity and the
// overlay leaves the model with its parameter.  Sizes set by hand.
TEST_F(CompletionTest, SingleOverlayTermTakesOverTheNextTerm) {
  prepare("yield ~ mu !r col row", "residual units\n");
  StructureAreas a = areas();
  ASSERT_EQ(default_structures(test_run_state(), ws_, a), RunEnd::kGoOn);
  const int32_t col = term_of("col"), row = term_of("row");
  ASSERT_EQ(row, col + 1);
  const int32_t terms = workin.model_term_count, total = workin.parameter_total;
  const int64_t equations = workin.equation_count;
  smllcm.rlevel[static_cast<std::size_t>(col)] = -4;
  facode.parameters.set_value(col, 0.25);
  overlay_terms(test_run_state(), a);
  EXPECT_EQ(workin.model_term_count, terms - 1);
  EXPECT_EQ(workin.parameter_total, total - 1);
  EXPECT_EQ(equations - workin.equation_count, 3);  // col's 3 levels leave
  // row now sits at col's place, with col's starting value and its own code.
  EXPECT_EQ(facode.columns.name(workin.model_term_list[static_cast<std::size_t>(col)]).trimmed(), "row");
  EXPECT_EQ(facode.parameters.value(col), 0.25);
  EXPECT_EQ(term_codes_[static_cast<std::size_t>(col)], col);
  EXPECT_TRUE(report_has(" Structure col overlays row"));
}

// "!HOLD" list 2 -4: parameters 2..4 held except a fixed one and the one
// section's variance.
TEST(HoldParameters, RangeSkipsFixedAndTheSectionVariance) {
  std::vector<int32_t> codes{0, 1, 1, 4, 1, 1, 1};
  const std::vector<int32_t> list{2, -5};
  hold_parameters(list, 2, 6, 5, codes);
  EXPECT_EQ(codes, (std::vector<int32_t>{0, 1, 14, 4, 14, 1, 1}));
}

// A distance structure of a job whose header was a statement gets points
// 1..d; the OWN structure p + 1 packed triangles of order d.  Words by
// hand: OWN d = 3, p = 2 takes 1 + 3 x 6 = 19 words.
TEST_F(CompletionTest, DistanceAndOwnBlocks) {
  prepare("yield ~ mu !r row", "residual units\n");
  StructureAreas a = areas();
  const int32_t d = ++record_count_;
  table().record(d).dimension() = 4;
  table().record(d).form_class() = form_class::kDistance;
  const int32_t o = ++record_count_;
  table().record(o).dimension() = 3;
  table().record(o).parameter_count() = 2;
  table().record(o).form_class() = form_class::kOwn;
  workin.variance_form = 1;
  ASSERT_EQ(spatial_blocks(test_run_state(), ws_, a), RunEnd::kGoOn);
  ASSERT_EQ(workin.special_structure_count, 4);
  EXPECT_EQ(special_block(ws_, 3, special_word::kCode), 6000 + d);
  EXPECT_EQ(special_block(ws_, 4, special_word::kCode), 7000 + o);
  EXPECT_EQ(workch.relationship_name[3].trimmed(), "Spatial");
  EXPECT_EQ(workch.relationship_name[4].trimmed(), "OWN R");
  ws_.map().move_to(1000);
  ASSERT_EQ(special_structures(test_run_state(), ws_, a), RunEnd::kGoOn) << workch.error_text.trimmed();
  EXPECT_EQ(special_block(ws_, 3, special_word::kPoints), 1002);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(ws_.x(1001 + i), i);
  EXPECT_EQ(table().record(d).coordinate_position(), 1002);
  // After the distance block: 1000 + 4 + 2 = 1006; the OWN area then.
  EXPECT_EQ(special_block(ws_, 4, special_word::kPoints), 1007);
  EXPECT_EQ(ws_.map().next_free(), 1006 + 1 + 3 * 6);
}

// A structure nested in the field row: nestr lists, for each of its 12
// records in data order, the row and the first record of its run of
// equal rows.  The trial data run row by row, 3 plots a row, so the pairs
// are (1,1)x3, (2,4)x3, (3,7)x3, (4,10)x3.  The record sits in the
// workspace, where the block's fifth word points.
TEST_F(CompletionTest, NestingBlockListsTheRunsOfTheNestingField) {
  prepare("yield ~ mu", "residual units\n");
  const int64_t position = 2 * 3000 + 1;
  StructureRecord rec = StructureRecord::at(ws_, position);
  rec.dimension() = 12;
  rec.sub_structure_count() = 2;  // field 2, row
  const int32_t k = add_special_structure(test_run_state(), ws_,
                                          {12, kNestingBlock, 2, 0, static_cast<int32_t>(position)}, "Nested R");
  ASSERT_GT(k, 0);
  ws_.map().move_to(1000);
  StructureAreas a = areas();
  ASSERT_EQ(special_structures(test_run_state(), ws_, a), RunEnd::kGoOn) << workch.error_text.trimmed();
  EXPECT_EQ(special_block(ws_, k, special_word::kHeader), 1999);
  EXPECT_EQ(special_block(ws_, k, special_word::kPoints), 0);  // no coordinate field
  EXPECT_EQ(ws_.map().next_free(), 1012);
  EXPECT_EQ(rec.sub_structure_count(), -k);
  const int32_t rows[] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
  const int32_t starts[] = {1, 1, 1, 4, 4, 4, 7, 7, 7, 10, 10, 10};
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ws_.ix(1999 + 2 * i), rows[i]);
    EXPECT_EQ(ws_.ix(2000 + 2 * i), starts[i]);
  }
}

// Points of a distance structure read from the records' coordinate
// fields.  The 12 plots give the rows 1 1 1 2 2 2 3 3 3 4 4 4: for a
// structure over the 4 rows they are 4 points in blocks of 3 repeats,
// kept once each; over both fields (203: row, col) they are 12 distinct
// points standing as read; 5 rows do not match the data; a field given
// twice (202) is refused.
TEST_F(CompletionTest, DistancePointsFromCoordinateFields) {
  struct Case {
    int32_t dimension, field;
    bool passes;
    int32_t coordinates;
    std::vector<double> points;
    const char* failure;
  };
  const Case cases[] = {
      {4, 2, true, 1, {1, 2, 3, 4}, ""},
      {12, 203, true, 2, {1, 1, 1, 2, 1, 3, 2, 1, 2, 2, 2, 3, 3, 1, 3, 2, 3, 3, 4, 1, 4, 2, 4, 3}, ""},
      {5, 2, false, 1, {}, " POWER Model: Unique points disagree with size"},
      {12, 202, false, 1, {}, "POWER model setup error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    prepare("yield ~ mu", "residual units\n");
    StructureAreas a = areas();
    const int32_t r = ++record_count_;
    table().record(r).dimension() = c.dimension;
    table().record(r).form_class() = form_class::kDistance;
    table().record(r).sub_kind() = distance_kind::kExponential;
    table().record(r).coordinate_field() = c.field;
    ASSERT_EQ(spatial_blocks(test_run_state(), ws_, a), RunEnd::kGoOn);
    const int32_t k = workin.special_structure_count;
    ws_.map().move_to(1000);
    const RunEnd end = special_structures(test_run_state(), ws_, a);
    if (!c.passes) {
      EXPECT_EQ(end, RunEnd::kFailure);
      settle_failure_text(test_run_state(), end);
      EXPECT_EQ(workch.error_text.trimmed(), c.failure);
      continue;
    }
    ASSERT_EQ(end, RunEnd::kGoOn) << workch.error_text.trimmed();
    // Header at integer 1999: sub-kind, coordinates, nesting field, runs.
    EXPECT_EQ(ws_.ix(1999), distance_kind::kExponential);
    EXPECT_EQ(ws_.ix(2000), c.coordinates);
    EXPECT_EQ(ws_.ix(2001), 0);
    EXPECT_EQ(ws_.ix(2002), 1);
    EXPECT_EQ(special_block(ws_, k, special_word::kPoints), 1002);
    for (std::size_t i = 0; i < c.points.size(); ++i)
      EXPECT_EQ(ws_.x(1002 + static_cast<int64_t>(i)), c.points[i]) << i;
    EXPECT_EQ(ws_.map().next_free(), 1002 + static_cast<int64_t>(c.points.size()));
    EXPECT_EQ(table().record(r).sub_structure_count(), -k);
  }
}

// The iterations' option widths: 4 and 3 when the second word is
// positive, else 1 and 1; a thread request becomes the one thread.
TEST(IterationOptions, WidthsAndThreads) {
  std::array<int32_t, 67> aiopt{};
  int32_t threads = 0;
  iteration_option_words(aiopt, threads);
  EXPECT_EQ(aiopt[iteration_option::kRecordOptionWidth], 1);
  EXPECT_EQ(aiopt[iteration_option::kEquationOptionWidth], 1);
  EXPECT_EQ(threads, 0);
  aiopt[iteration_option::kEquationOptionWidth] = 2;
  threads = 8;
  iteration_option_words(aiopt, threads);
  EXPECT_EQ(aiopt[iteration_option::kRecordOptionWidth], 4);
  EXPECT_EQ(aiopt[iteration_option::kEquationOptionWidth], 3);
  EXPECT_EQ(threads, 1);
}

// The areas below the middle of the workspace, by hand for a design ending
// at 1000 in 100000 words, 5 parameters, 12 records, 20 equations:
// (1000 + 100000)/2 - 5 x 8/2 = 50480; 20 below: 50460; 12 x o1 below;
// max(12, 5) + 1 = 13 below; 20 x o2 (and 20 more with the extra vector).
TEST(IterationOptions, AreasAreLaidOutDownwards) {
  std::array<int32_t, 67> aiopt{};
  aiopt[iteration_option::kRecordOptionWidth] = 1;
  aiopt[iteration_option::kEquationOptionWidth] = 1;
  workin_t::IterationAreas a = iteration_areas(1000, 100000, 5, 12, 20, aiopt);
  EXPECT_EQ(a.starting_values.first(), 50480);
  EXPECT_EQ(a.equation_vector.first(), 50460);
  EXPECT_EQ(a.record_options.first(), 50448);
  EXPECT_EQ(a.record_parameters.first(), 50435);
  EXPECT_EQ(a.equation_options.first(), 50415);
  // Each area ends where the one above it begins, the highest at the
  // middle word (1000 + 100000) / 2 = 50500.
  EXPECT_EQ(a.starting_values.end(), 50500);
  EXPECT_EQ(a.equation_vector.end(), a.starting_values.first());
  EXPECT_EQ(a.record_options.end(), a.equation_vector.first());
  EXPECT_EQ(a.record_parameters.end(), a.record_options.first());
  EXPECT_EQ(a.equation_options.end(), a.record_parameters.first());
  aiopt[iteration_option::kRecordOptionWidth] = 4;
  aiopt[iteration_option::kEquationOptionWidth] = 3;
  aiopt[iteration_option::kExtraEquationVector] = 1;
  a = iteration_areas(1000, 100000, 5, 12, 20, aiopt);
  EXPECT_EQ(a.record_options.first(), 50460 - 48);
  EXPECT_EQ(a.record_parameters.first(), 50412 - 13);
  EXPECT_EQ(a.equation_options.first(), 50399 - 60 - 20);
}

}  // namespace
}  // namespace ostrel
