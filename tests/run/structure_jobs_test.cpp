// Variance structures of whole jobs: each job is read by the driver's
// phases through the design, and its structures are then set up on the
// column table, parameters and records those phases leave, in the order
// the driver sets them up (model terms' parameters, starting trait
// covariance, residual structure, random terms, structure check).
//
// Expected records and parameters are worked out by hand from the
// structure rules; data variances were computed with numpy as stated.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "run/structure_job_fixture.h"
#include "support/run_tables.h"
#include "shared/blocks/q7vxer.h"
#include "varstruct/residual_terms.h"
#include "varstruct/strstr.h"
#include "varstruct/structure_areas.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

using testing_support::kTrialData;
using testing_support::kTrialFields;
using testing_support::message_held;
using testing_support::StructureJobTest;
using testing_support::trial_job;

// numpy: np.var([4.1,5.3,3.8,6.0,5.5,4.9,5.2,6.1,4.4,5.0,5.8,4.7]) (divisor n)
constexpr double kYieldVariance = 0.49055555555555547;

// The words of a record that the tests compare.
struct Words {
  int32_t dimension, parameters, form_class, first, model_parameters, sub_kind;
};
void expect_record(const StructureRecord& r, const Words& w) {
  EXPECT_EQ(r.dimension(), w.dimension);
  EXPECT_EQ(r.parameter_count(), w.parameters);
  EXPECT_EQ(r.form_class(), w.form_class);
  EXPECT_EQ(r.first_parameter(), w.first);
  EXPECT_EQ(r.model_parameter_count(), w.model_parameters);
  EXPECT_EQ(r.sub_kind(), w.sub_kind);
}

TEST_F(StructureJobTest, ResidualUnitsIsOneSectionOfIdentityWithAFreeVariance) {
  for (const char* statement : {"residual units\n", "residual idv(units)\n"}) {
    SCOPED_TRACE(statement);
    restart();
    ASSERT_EQ(run_to_design(trial_job(kTrialFields, "yield ~ mu row", statement), "data.txt", kTrialData),
              RunEnd::kGoOn)
        << workch.error_text.trimmed();
    start_structures();
    ASSERT_EQ(residual_statement(), 0) << workch.error_text.trimmed();
    EXPECT_EQ(workin.section_count, 1);
    EXPECT_EQ(workin.residual_dimension_count, 1);
    // Model terms mu and row hold parameters 1 and 2; the section variance is 3.
    const SectionRecord section(section_records_, 1);
    EXPECT_EQ(section.units(), 12);
    EXPECT_EQ(section.variance_parameter(), 3);
    EXPECT_EQ(section.first_structure(), 1);
    EXPECT_EQ(facode.parameters.value(3), 1.0);
    EXPECT_EQ(facode.parameters.constraint(3), constraint_code::kPositive);
    // idv( on a one-section residual without the sigma form carries no
    // variance of its own: both give a plain identity over the 12 units.
    expect_record(record(1), {12, 0, form_class::kIdentity, 0, 0, 1});
    EXPECT_EQ(workin.parameter_total, 3);
    check_structures(1);
    EXPECT_EQ(workin.parameter_total, 3);
  }
  EXPECT_TRUE(message_held("Specify !SIGMAP to allow the Sigma parameterization"));
}

TEST_F(StructureJobTest, AutoregressiveRowsByColumnsInBothSyntaxes) {
  struct Case {
    const char* variance;  // the header and the lines, or the statement
    bool statement;
    double row_value, column_value;
    int32_t constraint, type;
    int32_t model_parameters;  // the numeric form leaves the count at 0
  };
  // The statement's structures start at the correlation 0.1 with a
  // positive constraint and the correlation type; the lines give their
  // values and take the defaults of the line syntax (unbounded, ratio).
  const Case cases[] = {
      {"residual ar1(row).ar1(col)\n", true, sp(0.1f), sp(0.1f), constraint_code::kPositive, type_code::kCorrelation,
       1},
      {"1 2 0\n4 row AR1 0.3\n3 col AR1 0.45\n", false, 0.3, 0.45, constraint_code::kUnbounded, type_code::kRatio, 1},
      {"1 2 0\n4 row 1 0.3\n3 col 1 0.45\n", false, 0.3, 0.45, constraint_code::kUnbounded, type_code::kRatio, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variance);
    restart();
    ASSERT_EQ(run_to_design(trial_job(kTrialFields, "yield ~ mu", c.variance), "data.txt", kTrialData), RunEnd::kGoOn)
        << workch.error_text.trimmed();
    start_structures();
    ASSERT_EQ(c.statement ? residual_statement() : residual_lines(1, 2), 0) << workch.error_text.trimmed();
    EXPECT_EQ(workin.residual_dimension_count, 2);
    // mu is parameter 1, the section variance 2, the row and column
    // correlations 3 and 4.
    EXPECT_EQ(SectionRecord(section_records_, 1).variance_parameter(), 2);
    expect_record(record(1), {4, 1, form_class::kAr, 3, c.model_parameters, 1});
    expect_record(record(2), {3, 1, form_class::kAr, 4, c.model_parameters, 1});
    // The coordinate (sort) fields: row is field 2, col field 3.
    EXPECT_EQ(record(1).coordinate_field(), 2);
    EXPECT_EQ(record(2).coordinate_field(), 3);
    EXPECT_EQ(facode.parameters.value(3), c.row_value);
    EXPECT_EQ(facode.parameters.value(4), c.column_value);
    for (int k : {3, 4}) {
      EXPECT_EQ(facode.parameters.constraint(k), c.constraint);
      EXPECT_EQ(type_codes_[static_cast<std::size_t>(k)], c.type);
    }
    EXPECT_EQ(workin.parameter_total, 4);
    if (c.statement) {
      EXPECT_EQ(facode.parameters.value(2), 1.0);
      // The statement's factors become the run's row and column fields.
      EXPECT_EQ(dataline.row_field, 2);
      EXPECT_EQ(dataline.column_field, 3);
    }
    // One variance (the section's) and two correlation structures: no warning.
    report_cache_.reset();
    check_structures(2);
    EXPECT_FALSE(
        report_has(" Warning: R structure for section 1 appears to have 2 variance scale parameters to estimate."));
    EXPECT_EQ(workin.parameter_total, 4);
  }
}

TEST_F(StructureJobTest, TwoSectionsEachWithTheirOwnVarianceAndStructures) {
  // Two sites, each a 2 x 2 grid.
  const std::string data =
      "3.0 1 1 1\n4.5 1 1 2\n3.5 1 2 1\n4.0 1 2 2\n"
      "5.0 2 1 1\n4.0 2 1 2\n6.0 2 2 1\n5.5 2 2 2\n";
  // numpy: np.var([3.0,4.5,3.5,4.0,5.0,4.0,6.0,5.5]) = 0.90234375 (divisor n)
  constexpr double kVariance = 0.90234375;
  ASSERT_EQ(run_to_design(trial_job(" y\n site !I 2\n row !I 2\n col !I 2\n", "y ~ mu site",
                                    "residual at(site,1).ar1(row).ar1(col) + at(site,2).ar1(row).ar1(col)\n"),
                          "data.txt", data),
            RunEnd::kGoOn)
      << workch.error_text.trimmed();
  start_structures();
  ASSERT_EQ(residual_statement(), 0) << workch.error_text.trimmed();
  EXPECT_EQ(workin.section_count, 2);
  EXPECT_EQ(workin.residual_dimension_count, 2);
  // Parameters: mu 1, site 2; section 1: variance 3, correlations 4 and
  // 5; section 2: variance 6, correlations 7 and 8.  With several
  // sections a section variance starts at 0.35 x the starting trait
  // variance (0.7 x the data variance).
  const double v = sp(0.35f) * (0.7 * kVariance);
  for (int32_t s = 1; s <= 2; ++s) {
    SCOPED_TRACE(s);
    const SectionRecord section(section_records_, s);
    const int32_t k = 3 * s;
    EXPECT_EQ(section.units(), 4);
    EXPECT_EQ(section.variance_parameter(), k);
    EXPECT_EQ(section.first_structure(), 2 * s - 1);
    EXPECT_DOUBLE_EQ(facode.parameters.value(k), v);
    expect_record(record(2 * s - 1), {2, 1, form_class::kAr, k + 1, 1, 1});
    expect_record(record(2 * s), {2, 1, form_class::kAr, k + 2, 1, 1});
  }
  EXPECT_EQ(dataline.section_field, 2);
  EXPECT_EQ(dataline.row_field, 3);
  EXPECT_EQ(dataline.column_field, 4);
  EXPECT_EQ(workin.parameter_total, 8);
  EXPECT_TRUE(report_has("  at(site,1).ar1(row).ar1(col)     [  3:  5] initialized."));
  EXPECT_TRUE(report_has("  at(site,2).ar1(row).ar1(col)     [  6:  8] initialized."));
}

TEST_F(StructureJobTest, SectionsOfOneDimensionAreTakenInLevelOrder) {
  const std::string data = "3.0 1\n4.5 1\n3.5 1\n5.0 2\n4.0 2\n6.0 2\n";
  ASSERT_EQ(
      run_to_design(trial_job(" y\n site !I 2\n", "y ~ mu site", "residual at(site,2).units + at(site,1).units\n"),
                    "data.txt", data),
      RunEnd::kGoOn)
      << workch.error_text.trimmed();
  const ResidualTermList terms(ws_, workin.residual_statement.first());
  ASSERT_EQ(terms.count(), 2);
  EXPECT_EQ(std::string(facode.columns.name(terms.column(1)).trimmed()), "at(site,1).units");
  EXPECT_EQ(std::string(facode.columns.name(terms.column(2)).trimmed()), "at(site,2).units");
  EXPECT_EQ(workin.residual_dimension_count, 1);
  start_structures();
  ASSERT_EQ(residual_statement(), 0) << workch.error_text.trimmed();
  // One identity record per section; the section field is site's (field 2).
  EXPECT_EQ(SectionRecord(section_records_, 1).first_structure(), 1);
  EXPECT_EQ(SectionRecord(section_records_, 2).first_structure(), 2);
  EXPECT_EQ(record(1).form_class(), form_class::kIdentity);
  EXPECT_EQ(record(2).form_class(), form_class::kIdentity);
  EXPECT_EQ(dataline.section_field, 2);
}

TEST_F(StructureJobTest, TwoTraitResidualIsAQuarterOfTheTraitCovariance) {
  const std::string data = "1.0 2.0 1\n2.5 1.0 2\n2.0 3.5 3\n4.0 3.0 1\n3.5 5.0 2\n5.0 4.5 3\n";
  // numpy: np.cov([1.0,2.5,2.0,4.0,3.5,5.0], [2.0,1.0,3.5,3.0,5.0,4.5], bias=True)
  //        = [[1.75, 1.0833333333333333], [1.0833333333333333, 1.8888888888888888]]
  const double var1 = 1.75, cov12 = 1.0833333333333333, var2 = 1.8888888888888888;
  ASSERT_EQ(run_to_design(trial_job(" y1\n y2\n g !I 3\n", "y1 y2 ~ Trait Trait.g", "residual id(units).us(Trait)\n"),
                          "data.txt", data),
            RunEnd::kGoOn)
      << workch.error_text.trimmed();
  ASSERT_EQ(facode.trait_count, 2);
  start_structures();
  // The starting trait covariance: 0.7 of the variances, 0.5 of the covariance.
  EXPECT_DOUBLE_EQ(trait_covariance_[1], 0.7 * var1);
  EXPECT_DOUBLE_EQ(trait_covariance_[2], 0.5 * cov12);
  EXPECT_DOUBLE_EQ(trait_covariance_[3], 0.7 * var2);
  EXPECT_EQ(trait_covariance_[4], kTraitCovarianceSentinel);
  ASSERT_EQ(residual_statement(), 0) << workch.error_text.trimmed();
  EXPECT_EQ(workin.residual_dimension_count, 2);
  // After the model terms' parameters: the section variance, then the
  // three elements of the trait US structure, a quarter of the starting
  // covariance, which is left quartered in place.
  const int32_t k = workin.model_term_count + 1;
  EXPECT_EQ(SectionRecord(section_records_, 1).variance_parameter(), k);
  EXPECT_EQ(facode.parameters.value(k), 1.0);
  expect_record(record(1), {6, 0, form_class::kIdentity, 0, 0, 1});
  expect_record(record(2), {2, 3, form_class::kUs, k + 1, 0, 1});
  EXPECT_DOUBLE_EQ(facode.parameters.value(k + 1), 0.25 * 0.7 * var1);
  EXPECT_DOUBLE_EQ(facode.parameters.value(k + 2), 0.25 * 0.5 * cov12);
  EXPECT_DOUBLE_EQ(facode.parameters.value(k + 3), 0.25 * 0.7 * var2);
  EXPECT_DOUBLE_EQ(trait_covariance_[1], 0.25 * 0.7 * var1);
  EXPECT_EQ(workin.parameter_total, k + 3);
  // The trait US carries the variances; the section variance of a
  // multi-trait residual does not count: no warning.
  check_structures(2);
  EXPECT_FALSE(
      report_has(" Warning: R structure for section 1 appears to have 2 variance scale parameters to estimate."));
}

TEST_F(StructureJobTest, RandomTermWithoutAVarianceGetsOneInserted) {
  // Three sites of two rows.
  const std::string data = "4.0 1 1\n5.0 1 2\n6.0 2 1\n5.5 2 2\n4.5 3 1\n5.0 3 2\n";
  ASSERT_EQ(run_to_design(trial_job(" y\n site !I 3\n row !I 2\n", "y ~ mu !r site.ar1(row)", ""), "data.txt", data),
            RunEnd::kGoOn)
      << workch.error_text.trimmed();
  start_structures();
  const int32_t t = workin.model_term_count;  // the structured term is the last
  ASSERT_EQ(std::string(facode.columns.name(workin.model_term_list[static_cast<std::size_t>(t)]).trimmed()),
            "site.ar1(row)");
  ASSERT_EQ(random_term(t), 0) << workch.error_text.trimmed();
  // The site identity, then the row correlation (parameter t + 1);
  // neither carries a variance, so the identity receives one (parameter
  // t + 2: 0.1, positive, a ratio) with the two warnings.
  expect_record(record(1), {3, 1, form_class::kIdentity, t + 2, 0, 1});
  expect_record(record(2), {2, 1, form_class::kAr, t + 1, 1, 1});
  EXPECT_EQ(facode.parameters.value(t + 1), sp(0.1f));
  EXPECT_EQ(type_codes_[static_cast<std::size_t>(t + 1)], type_code::kCorrelation);
  EXPECT_EQ(facode.parameters.value(t + 2), sp(0.1f));
  EXPECT_EQ(facode.parameters.constraint(t + 2), constraint_code::kPositive);
  EXPECT_EQ(type_codes_[static_cast<std::size_t>(t + 2)], type_code::kRatio);
  EXPECT_TRUE(message_held("Missing Variance inserted: fix G structure and rerun."));
  EXPECT_TRUE(message_held("Error in specification of site.ar1(row);site"));
  EXPECT_EQ(workin.parameter_total, t + 2);
  // With its variance the term passes the check unchanged.
  check_structures(1);
  EXPECT_EQ(workin.parameter_total, t + 2);
}

TEST_F(StructureJobTest, BadStructureLinesFailWithTheirTexts) {
  struct Case {
    const char* line;
    int32_t result;
    const char* report;  // a line the report must hold
  };
  const Case cases[] = {
      {"4 row 15 0.3\n", 1, nullptr},    // numeric form class 15 and above: invalid
      {"4 row FOO1 0.3\n", 1, nullptr},  // no such model (the reader queues its Error)
      // the numeric form's unstructured class 9 of order 3 takes 6 values
      {"3 0 9 !+9\n", 1, " !+  9 is too big: Expecting   6 initial values"},
      {"4 row AR1 0.3 !Q\n", 1, " Error: Unrecognised qualifier !Q   in Variance Structure line"},
      // A non-positive-definite start of an unbounded US is kept with a warning.
      {"2 0 US 1 2 1\n", 0, " Warning: This US structure is not positive definite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    restart();
    ASSERT_EQ(
        run_to_design(trial_job(kTrialFields, "yield ~ mu", std::string("1 1 0\n") + c.line), "data.txt", kTrialData),
        RunEnd::kGoOn)
        << workch.error_text.trimmed();
    start_structures();
    report_cache_.reset();
    EXPECT_EQ(residual_lines(1, 1), c.result);
    if (c.report != nullptr) {
      EXPECT_TRUE(report_has(c.report));
    }
    // A failed line adds no parameter beyond the section variance.
    if (c.result == 1) {
      EXPECT_EQ(workin.parameter_total, 2);
    }
  }
}

TEST_F(StructureJobTest, NamedStructureIsReusedWithItsParameters) {
  ASSERT_EQ(
      run_to_design(trial_job(kTrialFields, "yield ~ mu", "1 2 0\n4 row AR1 0.3 !NAM rowcor\n0 col AR1 !USE rowcor\n"),
                    "data.txt", kTrialData),
      RunEnd::kGoOn)
      << workch.error_text.trimmed();
  start_structures();
  NamedStructures named = run_named_structures(workch, workin);
  int32_t default_dimension = workin.data_record_count;
  workin.parameter_total += 1;  // the section variance
  for (int32_t line = 1; line <= 2; ++line) {
    SCOPED_TRACE(line);
    ASSERT_EQ(structure_line(default_dimension, workin.parameter_total), 0);
    ASSERT_EQ(strstr(table(), record_count_, "rowcor", named), 0);
  }
  // The second record takes the named one's first nine words: it shares
  // the correlation (parameter 3) and adds no parameter.
  expect_record(record(2), {4, 1, form_class::kAr, 3, 1, 1});
  EXPECT_EQ(record(2).name_link(), -1);
  EXPECT_EQ(record(1).name_link(), record(1).name_number());
  EXPECT_EQ(workin.parameter_total, 3);
  EXPECT_EQ(*named.count, 1);
}

// The spatial layout of "!SECTION", "!ROW" and "!COL" on a field trial
// given in shuffled order, one plot without a yield (kept by mv): the
// record map, read position by position, must list the data records in
// site, row, column order.  The order is worked out here from the data
// lines themselves (sites coded in the order met: south 1, north 2), not
// from the program.  The section records follow: south 2 x 4 first, then
// north 3 x 3.
TEST_F(StructureJobTest, SpatialSectionsPutShuffledRecordsInFieldOrder) {
  const std::vector<std::string> lines = {
      "south 2 4 6.43", "north 2 3 5.37", "south 2 1 7.23", "north 3 2 6.01", "south 1 3 5.79", "south 2 3 6.22",
      "south 1 1 6.53", "south 1 2 5.97", "north 3 1 5.76", "north 2 2 NA",   "north 1 3 5.35", "north 3 3 5.34",
      "south 2 2 6.32", "north 2 1 5.47", "north 1 1 5.42", "south 1 4 5.92", "north 1 2 5.05"};
  std::string data;
  std::vector<std::array<int32_t, 4>> keys;  // site code, row, column, record
  for (std::size_t k = 0; k < lines.size(); ++k) {
    data += lines[k] + "\n";
    char site[8] = {};
    int row = 0, col = 0;
    ASSERT_EQ(std::sscanf(lines[k].c_str(), "%7s %d %d", site, &row, &col), 3);
    keys.push_back({std::string(site) == "south" ? 1 : 2, row, col, static_cast<int32_t>(k + 1)});
  }
  std::sort(keys.begin(), keys.end());
  ASSERT_EQ(run_structure_phases(" site !A\n row 3\n col 4\n yield\ndata.txt\nyield ~ mu mv\n"
                                 "2 2 0 !SECTION site !ROW row !COL col\n",
                                 "data.txt", data),
            RunEnd::kGoOn)
      << workch.error_text.trimmed();
  ASSERT_EQ(workin.design_record_count, 17);
  const std::span<int32_t> map = run_record_map(ws_, workin);
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(map[i + 1], keys[i][3]) << "position " << i + 1;
  const std::span<int32_t> sections = run_section_records(ws_, workin);
  EXPECT_EQ(SectionRecord(sections, 1).units(), 8);
  EXPECT_EQ(SectionRecord(sections, 2).units(), 9);
}

// The data line's "!IDL 3" is the short-dimension limit of the section
// sort: the 3 columns of the trial are at most 3, so the correlation of
// ar1(col) is fixed with the Note; the 4 rows are not, so ar1(row) stays
// free.  Without "!IDL" the limit is 1 and neither is fixed.
TEST_F(StructureJobTest, ShortSideOfTheSortedLayoutIsFixed) {
  for (const bool limit : {true, false}) {
    SCOPED_TRACE(limit);
    restart();
    const std::string line = limit ? "data.txt !IDL 3\n" : "data.txt\n";
    ASSERT_EQ(run_structure_phases(
                  std::string(kTrialFields) + line + "yield ~ mu\nresidual ar1(row).ar1(col) !ROW 2 !COL 3\n",
                  "data.txt", kTrialData),
              RunEnd::kGoOn)
        << workch.error_text.trimmed();
    const StructureTable t = run_structure_table(ws_, workin);
    ASSERT_EQ(t.count(), 2);
    ASSERT_EQ(t.record(1).dimension(), 4);
    ASSERT_EQ(t.record(2).dimension(), 3);
    const auto rows = static_cast<std::size_t>(t.record(1).first_parameter());
    const auto cols = static_cast<std::size_t>(t.record(2).first_parameter());
    EXPECT_NE(facode.parameters.constraint(rows), constraint_code::kFixed);
    EXPECT_EQ(facode.parameters.constraint(cols) == constraint_code::kFixed, limit);
    EXPECT_EQ(message_held("Short spatial dimension structure parameter FIXED (!IDLIM)"), limit);
  }
}

}  // namespace
}  // namespace ostrel
