// The driver's structure phases on whole jobs: the map of the structure
// areas, the residual structures (default, RESIDUAL statement, R lines)
// and the G structure headers and lines, checked on the structure table,
// the parameters, the section and G header records and the report.
//
// Expected figures are worked out by hand from the layout and structure
// rules stated beside them; data variances were computed with numpy as
// stated.
#include <gtest/gtest.h>

#include <string>

#include "run/structure_job_fixture.h"
#include "support/run_tables.h"
#include "varstruct/arars2.h"
#include "varstruct/structure_areas.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

using testing_support::kTrialData;
using testing_support::kTrialFields;
using testing_support::StructureJobTest;
using testing_support::trial_job;

// The model term number of a column name.
int32_t term_of(std::string_view name) {
  for (int32_t t = 1; t <= workin.model_term_count; ++t)
    if (facode.columns.name(workin.model_term_list[static_cast<std::size_t>(t)]).trimmed() == name) return t;
  return 0;
}

class StructurePhaseTest : public StructureJobTest {
 protected:
  StructureTable run_table() { return run_structure_table(ws_, workin); }
  SectionRecord section(int32_t s) { return SectionRecord(run_section_records(ws_, workin), s); }
  int32_t term_code(int32_t t) { return run_term_structure_codes(ws_, workin)[static_cast<std::size_t>(t)]; }
  std::string error() { return std::string(workch.error_text.trimmed()); }
};

TEST_F(StructurePhaseTest, MapLaysTheAreasOutBehindTheNextFreeWord) {
  // mu and row fixed, col random; one section of one dimension, one G
  // structure.
  ASSERT_EQ(run_to_design(trial_job(kTrialFields, "yield ~ mu row !r col", "1 1 1\n"), "data.txt", kTrialData),
            RunEnd::kGoOn)
      << error();
  const int64_t w = ws_.map().next_free();
  ASSERT_EQ(workin.model_term_count, 3);
  int64_t lenx = ws_.lenx();
  ASSERT_EQ(aidata_structure_map(test_run_state(), ws_, lenx, records_), RunEnd::kGoOn) << error();
  // By hand: one random term (R = 1), G = 1.  The G headers take
  // max(3G, R + 2G + 2) = 5 words from 2w + 1; the term codes follow
  // (entry 1 at 2w + R + 2G + 4 = 2w + 7), then the table with room for
  // 3 (R + 1) + 1 x 1 + 5 = 12 records, the 3 words of the section and a
  // spare, then the type codes.
  EXPECT_EQ(workin.g_headers.base(), 2 * w);
  EXPECT_EQ(workin.term_structure_codes.base(), 2 * w + 6);
  EXPECT_EQ(workin.structure_table.base(), 2 * w + 6 + 3);
  EXPECT_EQ(workin.structure_capacity(), 12);
  EXPECT_EQ(workin.structure_table.base() + workin.structure_table.count(), 2 * w + 9 + 16 * 12);
  EXPECT_EQ(workin.section_records.base(), 2 * w + 9 + 16 * 12);
  EXPECT_EQ(workin.section_record_capacity(), 1);
  EXPECT_EQ(workin.type_codes.base(), workin.section_records.base() + 4);
  EXPECT_EQ(workin.type_codes.count(), 2500);
  // The real areas lie behind the last type code (integer start + 2500).
  EXPECT_GE(2 * (workin.sort_area.base() + 1) - 1, workin.type_codes.base() + 2501);
  EXPECT_EQ(workin.sort_area.words(), 2 * 12);  // (dimensions + 1) x records
  EXPECT_GT(workin.trait_covariance.base(), workin.sort_area.base() + 2 * workin.sort_area.words());
  EXPECT_EQ(workin.structure_scratch.base(), workin.trait_covariance.base() + workin.trait_covariance.words());
  EXPECT_GT(ws_.map().next_free(), workin.structure_scratch.base() + workin.structure_scratch.words());
  // The areas start empty, the parameters are the terms' own.
  for (int64_t i = 2 * w + 1; i <= workin.type_codes.base() + 2500; ++i) ASSERT_EQ(ws_.ix(i), 0) << i;
  EXPECT_EQ(workin.parameter_total, 3);
  EXPECT_EQ(workin.structure_record_count, 0);
  // numpy: 0.7 * np.var([4.1,5.3,3.8,6.0,5.5,4.9,5.2,6.1,4.4,5.0,5.8,4.7]);
  // the sums are formed in another order, so agreement is to rounding.
  EXPECT_NEAR(run_trait_covariance(ws_, workin)[1], 0.7 * 0.49055555555555547, 1e-13);
}

TEST_F(StructurePhaseTest, CapacityCountsRandomTermsSectionsAndDimensions) {
  struct Case {
    int32_t random, sections, dimensions, capacity;
  };
  // 3 (random + 1) + sections x dimensions + 5, by hand.
  for (const Case& c : {Case{0, 1, 1, 9}, Case{1, 1, 1, 12}, Case{2, 3, 2, 20}, Case{4, 1, 2, 22}})
    EXPECT_EQ(structure_capacity(c.random, c.sections, c.dimensions), c.capacity);
}

// A variance-component job written four ways: no variance lines (the
// default residual), a RESIDUAL statement, and R lines in the name and
// numeric forms.  Each gives one section of 12 units whose variance is
// parameter 4 (after mu, row and col), started at 1.0, over one identity
// record of order 12.
TEST_F(StructurePhaseTest, VarianceComponentResidualInEveryForm) {
  for (const char* variance : {"", "residual units\n", "1 1 0\n12 0 IDEN\n", "1 1 0\n0 0 0\n"}) {
    SCOPED_TRACE(variance);
    restart();
    ASSERT_EQ(run_structure_phases(trial_job(kTrialFields, "yield ~ mu row !r col", variance), "data.txt", kTrialData),
              RunEnd::kGoOn)
        << error();
    EXPECT_EQ(workin.section_count, 1);
    EXPECT_EQ(workin.residual_dimension_count, 1);
    EXPECT_EQ(workin.structure_record_count, 1);
    EXPECT_EQ(section(1).units(), 12);
    EXPECT_EQ(section(1).variance_parameter(), 4);
    EXPECT_EQ(section(1).first_structure(), 1);
    EXPECT_EQ(facode.parameters.value(4), 1.0);
    const StructureRecord r = run_table().record(1);
    EXPECT_EQ(r.dimension(), 12);
    EXPECT_EQ(r.form_class(), form_class::kIdentity);
    EXPECT_EQ(r.parameter_count(), 0);
    EXPECT_EQ(workin.parameter_total, 4);
    // No G structures: the terms keep their own parameters.
    EXPECT_EQ(term_code(3), 0);
  }
}

TEST_F(StructurePhaseTest, RandomFactorWithItsOwnStructureLine) {
  ASSERT_EQ(
      run_structure_phases(trial_job(kTrialFields, "yield ~ mu row !r col", "1 1 1\n12 0 IDEN\ncol 1\n0 0 IDEN\n"),
                           "data.txt", kTrialData),
      RunEnd::kGoOn)
      << error();
  const int32_t t = term_of("col");
  ASSERT_EQ(t, 3);
  // The G record follows the R record; its dimension 0 takes col's 3 levels.
  EXPECT_EQ(workin.structure_record_count, 2);
  const StructureRecord g = run_table().record(2);
  EXPECT_EQ(g.dimension(), 3);
  EXPECT_EQ(g.form_class(), form_class::kIdentity);
  // Header record: col's first equation is 1 + mu (1) + row (4) = 6;
  // one line; first structure 2.  Term code 10000 x 1 + 2.
  const GHeaderRecord h = run_g_header(ws_, workin, 1);
  EXPECT_EQ(h.first_equation(), 6);
  EXPECT_EQ(h.line_count(), 1);
  EXPECT_EQ(h.first_structure(), 2);
  EXPECT_EQ(term_code(t), 10002);
  EXPECT_EQ(term_code(1), 0);
  EXPECT_EQ(workin.first_g_equation, 6);
  // The structure covers the term: its own parameter is dropped.
  EXPECT_EQ(facode.parameters.value(3), kMissing);
  EXPECT_TRUE(report_has("      3          ID"));
  EXPECT_TRUE(report_has(" Structure for col has       3 levels defined"));
  // A single G structure gets no heading line.
  EXPECT_FALSE(report_has(" col variance structure is:"));
}

// Random regression: an unstructured 2 x 2 matrix of intercept and slope
// by an identity of the groups covers g and the g.x term after it.
TEST_F(StructurePhaseTest, RandomRegressionOverlaysTheSlopeTerm) {
  const std::string fields = " y\n x\n g !I 3\n";
  const std::string data = "1.0 1 1\n2.0 2 1\n2.5 1 2\n3.5 2 2\n2.0 1 3\n4.0 2 3\n";
  ASSERT_EQ(run_structure_phases(
                trial_job(fields, "y ~ mu x !r g g.x", "1 1 1\n0 0 IDEN\ng 2\n2 0 US 0.5 0.1 0.2\n3 0 IDEN\n"),
                "data.txt", data),
            RunEnd::kGoOn)
      << error();
  const int32_t tg = term_of("g"), tgx = term_of("g.x");
  ASSERT_GT(tg, 0);
  ASSERT_EQ(tgx, tg + 1);
  const int32_t terms = workin.model_term_count;
  // Section variance terms + 1; the US parameters terms + 2 .. + 4.
  EXPECT_EQ(section(1).variance_parameter(), terms + 1);
  const StructureRecord us = run_table().record(2), id = run_table().record(3);
  EXPECT_EQ(us.form_class(), form_class::kUs);
  EXPECT_EQ(us.dimension(), 2);
  EXPECT_EQ(us.parameter_count(), 3);
  EXPECT_EQ(us.first_parameter(), terms + 2);
  EXPECT_EQ(facode.parameters.value(terms + 2), 0.5);
  EXPECT_EQ(facode.parameters.value(terms + 3), 0.1);
  EXPECT_EQ(facode.parameters.value(terms + 4), 0.2);
  EXPECT_EQ(id.dimension(), 3);
  EXPECT_EQ(workin.parameter_total, terms + 4);
  // g heads two records from 2; g.x is overlaid by G structure 1; both
  // lose their own parameters.
  EXPECT_EQ(term_code(tg), 20002);
  EXPECT_EQ(term_code(tgx), -1);
  EXPECT_EQ(facode.parameters.value(tg), kMissing);
  EXPECT_EQ(facode.parameters.value(tgx), kMissing);
  EXPECT_TRUE(report_has(" Structure for g has       6 levels defined"));
  EXPECT_TRUE(report_has(" Structure for g also overlays g.x"));
  EXPECT_TRUE(report_has("      2          US [  " + std::to_string(terms + 2) + ":  " + std::to_string(terms + 4) +
                         "]     0.5000    0.1000    0.2000"));
}

TEST_F(StructurePhaseTest, TwoTraitResidualInBothForms) {
  const std::string data = "1.0 2.0 1\n2.5 1.0 2\n2.0 3.5 3\n4.0 3.0 1\n3.5 5.0 2\n5.0 4.5 3\n";
  // numpy: np.cov([1.0,2.5,2.0,4.0,3.5,5.0], [2.0,1.0,3.5,3.0,5.0,4.5], bias=True)
  const double var1 = 1.75, cov12 = 1.0833333333333333, var2 = 1.8888888888888888;
  struct Case {
    const char* variance;
    double v1, c12, v2;
  };
  // Without variance lines the default residual takes the starting
  // covariance (0.7 of the variances, 0.5 of the covariance); the lines
  // give their own values.
  const Case cases[] = {{"", 0.7 * var1, 0.5 * cov12, 0.7 * var2},
                        {"1 2 0\n6 0 IDEN\n2 0 US 1.2 0.5 1.3\n", 1.2, 0.5, 1.3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variance);
    restart();
    ASSERT_EQ(
        run_structure_phases(trial_job(" y1\n y2\n g !I 3\n", "y1 y2 ~ Trait Trait.g", c.variance), "data.txt", data),
        RunEnd::kGoOn)
        << error();
    const int32_t k = workin.model_term_count + 1;
    EXPECT_EQ(workin.residual_dimension_count, 2);
    EXPECT_EQ(section(1).units(), 12);
    EXPECT_EQ(section(1).variance_parameter(), k);
    EXPECT_EQ(facode.parameters.value(k), 1.0);
    const StructureRecord id = run_table().record(1), us = run_table().record(2);
    EXPECT_EQ(id.dimension(), 6);
    EXPECT_EQ(id.form_class(), form_class::kIdentity);
    EXPECT_EQ(us.dimension(), 2);
    EXPECT_EQ(us.form_class(), form_class::kUs);
    EXPECT_EQ(us.first_parameter(), k + 1);
    EXPECT_DOUBLE_EQ(facode.parameters.value(k + 1), c.v1);
    EXPECT_DOUBLE_EQ(facode.parameters.value(k + 2), c.c12);
    EXPECT_DOUBLE_EQ(facode.parameters.value(k + 3), c.v2);
    EXPECT_EQ(workin.parameter_total, k + 3);
    // 12 records, the traits (2) within 6 units.
    EXPECT_TRUE(report_has("      12 analysis records assumed pre-sorted    2 within 6"));
    // Only the default residual says what it assumed.
    EXPECT_EQ(report_has(" Assuming I x US, variance structure for Residual"), std::string_view(c.variance).empty());
  }
}

TEST_F(StructurePhaseTest, GHeaderFailuresStopWithTheirTexts) {
  struct Case {
    const char* model;
    const char* variance;
    const char* error;
  };
  const Case cases[] = {
      {"yield ~ mu row !r col", "1 1 1\n12 0 IDEN\n", "G structure header: is missing"},
      {"yield ~ mu !r col", "1 1 1\n12 0 IDEN\nrow 1\n0 0 IDEN\n", "G structure header: row is not in the mixed model"},
      {"yield ~ mu row !r col", "1 1 2\n12 0 IDEN\ncol 1\n0 0 IDEN\ncol 1\n0 0 IDEN\n",
       "G structure header: col structure already specified"},
      {"yield ~ mu row !r col", "1 1 1\n12 0 IDEN\ncol 1\n", " Failed to read G structure line for col"},
      // 2 levels do not cover col's 3.
      {"yield ~ mu row !r col", "1 1 1\n12 0 IDEN\ncol 1\n2 0 IDEN\n", " Structure / Factor mismatch"},
      // 6 levels run past the last model term.
      {"yield ~ mu row !r col", "1 1 1\n12 0 IDEN\ncol 1\n6 0 IDEN\n", " Structure / Factor mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variance);
    restart();
    EXPECT_EQ(run_structure_phases(trial_job(kTrialFields, c.model, c.variance), "data.txt", kTrialData),
              RunEnd::kFailure);
    EXPECT_EQ(error(), c.error);
  }
}

TEST_F(StructurePhaseTest, LongProductWarnsAndKeepsEveryLine) {
  // Six lines (one more than five): 3 x 1 x 1 x 1 x 1 x 1 covers col.
  ASSERT_EQ(run_structure_phases(
                trial_job(kTrialFields, "yield ~ mu row !r col",
                          "1 1 1\n12 0 IDEN\ncol 6\n3 0 IDEN\n1 0 IDEN\n1 0 IDEN\n1 0 IDEN\n1 0 IDEN\n1 0 IDEN\n"),
                "data.txt", kTrialData),
            RunEnd::kGoOn)
      << error();
  EXPECT_TRUE(report_has(" Warning:  Ostrel may fail to process this multiway G structure"));
  EXPECT_TRUE(report_has("          You may have to reduce it to 2 or 3 dimension"));
  EXPECT_EQ(workin.structure_record_count, 7);
  EXPECT_EQ(term_code(3), 60002);
}

TEST_F(StructurePhaseTest, StructureLinesStopAtTheCapacity) {
  // One random term: room for 3 x 2 + 1 + 5 = 12 records; the R record
  // takes one, so a header asking for twelve G lines is refused before
  // any of them is read (the count is checked before anything is sized
  // from it).
  std::string lines = "1 1 1\n12 0 IDEN\ncol 12\n3 0 IDEN\n";
  for (int i = 0; i < 11; ++i) lines += "1 0 IDEN\n";
  EXPECT_EQ(run_structure_phases(trial_job(kTrialFields, "yield ~ mu row !r col", lines), "data.txt", kTrialData),
            RunEnd::kFailure);
  EXPECT_EQ(error(), "G structure header: 12 structure lines for col");
  EXPECT_EQ(workin.structure_record_count, 1);
}

TEST_F(StructurePhaseTest, ResidualLineFailures) {
  struct Case {
    const char* variance;
    const char* error;
  };
  const Case cases[] = {
      {"1 1 0\n", " Failed to read R structure line"},
      {"1 1 0\n12 0 XFA1\n", "XFA model not permitted in R structures"},
      // Two sections of 12 records each imply 24 records.
      {"2 1 0\n12 0 IDEN\n12 0 IDEN\n", " R structures imply      12 +     12 records: only      12 exist"},
      {"1 1 0\n10 0 IDEN\n", " Error structures are wrong size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variance);
    restart();
    EXPECT_EQ(run_structure_phases(trial_job(kTrialFields, "yield ~ mu row", c.variance), "data.txt", kTrialData),
              RunEnd::kFailure);
    EXPECT_EQ(error(), c.error);
  }
}

// The trial's plots written column by column: data record (c - 1) 4 + r
// is the plot of row r and column c.
constexpr std::string_view kColumnOrderData =
    "4.1 1 1\n6.0 2 1\n5.2 3 1\n5.0 4 1\n5.3 1 2\n5.5 2 2\n"
    "6.1 3 2\n5.8 4 2\n3.8 1 3\n4.9 2 3\n4.4 3 3\n4.7 4 3\n";

// Rows by columns as R structure lines, as a RESIDUAL statement and as
// the two-dimensional residual of the header's "!ROW"/"!COL": each puts
// the records in row, column order.
TEST_F(StructurePhaseTest, RowsByColumnsPutTheRecordsInFieldOrder) {
  for (const char* variance :
       {"1 2 0\n4 row AR1 0.3\n3 col AR1 0.45\n", "residual ar1(row).ar1(col)\n", "0 0 0 !ROW 2 !COL 3\n"}) {
    SCOPED_TRACE(variance);
    restart();
    ASSERT_EQ(run_structure_phases(trial_job(kTrialFields, "yield ~ mu", variance), "data.txt", kColumnOrderData),
              RunEnd::kGoOn)
        << error() << [&] {
             std::string a;
             for (auto& l : report_lines()) a += l + "\n";
             return a;
           }();
    EXPECT_EQ(workin.section_count, 1);
    EXPECT_EQ(workin.residual_dimension_count, 2);
    EXPECT_EQ(section(1).units(), 12);
    EXPECT_EQ(run_table().record(1).dimension(), 4);
    EXPECT_EQ(run_table().record(2).dimension(), 3);
    EXPECT_EQ(run_table().record(1).form_class(), form_class::kAr);
    EXPECT_EQ(run_table().record(2).form_class(), form_class::kAr);
    // Place (r - 1) 3 + c takes data record (c - 1) 4 + r (by hand).
    const std::vector<int32_t> expected = {1, 5, 9, 2, 6, 10, 3, 7, 11, 4, 8, 12};
    const std::span<int32_t> map = run_record_map(ws_, workin);
    for (std::size_t k = 1; k <= expected.size(); ++k) EXPECT_EQ(map[k], expected[k - 1]) << k;
  }
  // The spatial layout holds the step factor at 0.1.
  EXPECT_LE(dataline.step_factor, 0.1);
}

// The trial in column order with plot (2, 2) written twice and plot
// (4, 3) left out: no record order fills the grid.
constexpr std::string_view kDoubledPlotData =
    "4.1 1 1\n6.0 2 1\n5.2 3 1\n5.0 4 1\n5.3 1 2\n5.5 2 2\n"
    "6.1 3 2\n5.8 4 2\n3.8 1 3\n4.9 2 3\n4.4 3 3\n4.8 2 2\n";

// A grid that the records cannot fill ends the run with the text of the
// step.  The grid sort of R lines leaves the wording to the driver, which
// names the sort; the two-dimensional residual names the last grid point
// at fault (its report lists them all).
TEST_F(StructurePhaseTest, GridSortFailuresEndWithTheStepText) {
  struct Case {
    const char* variance;
    const char* error;
    const char* report;
  };
  const Case cases[] = {
      {"1 2 0\n4 row AR1 0.3\n3 col AR1 0.45\n", "Sorting data into field order",
       " Error: Two records of section   1 fall in cell       5"},
      {"0 0 0 !ROW 2 !COL 3\n", "Coordinates 4 3 missing from section 1",
       " Error: Coordinates     2     2 duplicated in section   1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variance);
    restart();
    EXPECT_EQ(run_structure_phases(trial_job(kTrialFields, "yield ~ mu", c.variance), "data.txt", kDoubledPlotData),
              RunEnd::kFailure);
    EXPECT_EQ(error(), c.error);
    EXPECT_TRUE(report_has(c.report)) << c.report;
  }
}

// A residual whose records keep their order gives up the sort area but
// not its place: the VC codes are laid behind the sort area as the
// residual leaves it, so the area must stay where the map put it, empty.
// A sorted residual keeps its (dimensions + 1) x records words.
TEST_F(StructurePhaseTest, UnsortedResidualEmptiesTheSortAreaInPlace) {
  struct Case {
    const char* variance;
    int64_t words;  // sort area words after the residual
  };
  for (const Case& c : {Case{"", 0}, Case{"1 2 0\n4 row AR1 0.3\n3 col AR1 0.45\n", 3 * 12}}) {
    SCOPED_TRACE(c.variance);
    restart();
    ASSERT_EQ(run_to_design(trial_job(kTrialFields, "yield ~ mu", c.variance), "data.txt", kColumnOrderData),
              RunEnd::kGoOn)
        << error();
    int64_t lenx = ws_.lenx();
    ASSERT_EQ(aidata_structure_map(test_run_state(), ws_, lenx, records_), RunEnd::kGoOn) << error();
    const RealArea laid_out = workin.sort_area;
    ASSERT_TRUE(laid_out.placed());
    ASSERT_EQ(aidata_residual_structures(test_run_state(), ws_, records_, job_channel_, rows_, setstr_state_),
              RunEnd::kGoOn)
        << error();
    EXPECT_EQ(workin.sort_area.first(), laid_out.first());
    EXPECT_EQ(workin.sort_area.words(), c.words);
    EXPECT_EQ(run_sort_area(ws_, workin).size(), static_cast<std::size_t>(c.words) + 1);
  }
}

// Two sites of 2 x 2 plots written as R lines: each section's variance
// starts at 0.4 (single precision) times the variance of its responses,
// and with one parameter in each structure a section is summarised on one
// line instead of a line per structure.
TEST_F(StructurePhaseTest, SectionsOfLinesStartAtTheirResponseVariance) {
  const std::string data =
      "3.0 1 1 1\n4.5 1 1 2\n3.5 1 2 1\n4.0 1 2 2\n"
      "5.0 2 1 1\n4.0 2 1 2\n6.0 2 2 1\n5.5 2 2 2\n";
  const std::string lines = "2 row AR1 0.3\n2 col AR1 0.4\n";
  ASSERT_EQ(run_structure_phases(
                trial_job(" y\n site !I 2\n row !I 2\n col !I 2\n", "y ~ mu site", "2 2 0\n" + lines + lines),
                "data.txt", data),
            RunEnd::kGoOn)
      << error();
  // numpy: np.var([3.0,4.5,3.5,4.0]) = 0.3125, np.var([5.0,4.0,6.0,5.5]) = 0.546875
  const double variance[] = {0.3125, 0.546875};
  for (int32_t s = 1; s <= 2; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(section(s).units(), 4);
    EXPECT_EQ(section(s).first_structure(), 2 * s - 1);
    const auto k = static_cast<std::size_t>(section(s).variance_parameter());
    EXPECT_DOUBLE_EQ(facode.parameters.value(k), sp(0.4f) * variance[s - 1]);
    EXPECT_TRUE(
        report_has(prarar_line(run_table(), 2 * s - 1, s, static_cast<int32_t>(k), facode.parameters.values())));
  }
  // Parameters: mu, site; then per section its variance and two correlations.
  EXPECT_EQ(workin.parameter_total, 8);
  EXPECT_FALSE(report_has("      2          AR [  4:  4]     0.3000"));
}

TEST_F(StructurePhaseTest, NullstrDropsTheParametersOfAStructure) {
  std::vector<int32_t> words(16 * 3, 0);
  int32_t count = 3;
  StructureTable t(words, count);
  // Record 2: US of order 2 with parameters 4..6; record 3: AR with 7.
  t.record(2).dimension() = 2;
  t.record(2).form_class() = form_class::kUs;
  t.record(2).parameter_count() = 3;
  t.record(2).first_parameter() = 4;
  t.record(3).dimension() = 5;
  t.record(3).form_class() = form_class::kAr;
  t.record(3).parameter_count() = 1;
  t.record(3).first_parameter() = 7;
  std::vector<double> values(10, 0.5);
  std::vector<int32_t> constraints(10, 1), types(10, 0), equate(10, 0);
  int32_t total = 9;
  ParameterVectors p{values, constraints, types, equate, &total, 9};
  nullstr(20002, t, p);
  for (int k = 4; k <= 7; ++k) {
    EXPECT_EQ(values[static_cast<std::size_t>(k)], kMissing) << k;
    EXPECT_EQ(constraints[static_cast<std::size_t>(k)], constraint_code::kFixed) << k;
  }
  EXPECT_EQ(values[3], 0.5);
  EXPECT_EQ(values[8], 0.5);
  for (int32_t r : {2, 3}) {
    EXPECT_EQ(t.record(r).parameter_count(), 0);
    EXPECT_EQ(t.record(r).form_class(), 0);
    EXPECT_EQ(t.record(r).first_parameter(), 0);
  }
  EXPECT_EQ(t.record(2).dimension(), 2);
  EXPECT_EQ(t.record(3).dimension(), 5);
  EXPECT_EQ(total, 9);
}

TEST_F(StructurePhaseTest, ModelNamesOfTheReport) {
  std::vector<int32_t> words(16, 0);
  StructureRecord r(words);
  struct Case {
    int32_t form, sub_kind;
    const char* name;
  };
  // A distance sub-kind outside 1..9 reads as the first metric.
  const Case cases[] = {{form_class::kDistance, 2, "Krige-GAU"},   {form_class::kDistance, 9, "Krige-MAT"},
                        {form_class::kDistance, 0, "Krige-EXP"},   {form_class::kDistance, -3, "Krige-EXP"},
                        {form_class::kDistance, 150, "Krige-EXP"}, {form_class::kUs, 1, "US"},
                        {form_class::kIdentity, 1, "ID"},          {form_class::kWeightedIdentity, 0, "Weights"}};
  for (const Case& c : cases) {
    r.form_class() = c.form;
    r.sub_kind() = c.sub_kind;
    EXPECT_EQ(structure_model_name(test_run_state(), r), c.name) << c.form << " " << c.sub_kind;
  }
}

}  // namespace
}  // namespace ostrel
