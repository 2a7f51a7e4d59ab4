// The residual set-up: section records, section variances and structure
// records of the sections of a RESIDUAL statement, the layout and its
// checks, the multinomial records, the rescaling of structures with their
// own variances, and the sizes of record-count columns.  Statements are
// read with the RESIDUAL reader over the term fixture's columns (site 3
// levels at field 1, plot 3 at field 4, row 12 at field 9, col 8 at field
// 10, rep1 and rep2 at fields 11 and 12); the data hold 96 records of 12
// fields.  Expected values are worked out by hand from the set-up rules
// (each test says how); single-precision constants are the floats widened.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "run/run_states.h"
#include "support/run_tables.h"
#include "shared/numbers.h"
#include "support/term_fixture.h"
#include "varstruct/getrcov.h"
#include "varstruct/setrcov.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

using Texts = std::vector<std::string>;
constexpr int32_t kRecords = 96;
constexpr int32_t kRecordLength = 12;
constexpr int32_t kLimit = 40;
constexpr int32_t kTableRecords = 12;
// Fields of the fixture's factors (code word 3 + 1).
constexpr int32_t kSiteField = 1, kPlotField = 4, kRowField = 9, kColField = 10, kRep1Field = 11, kRep2Field = 12;

class SetrcovTest : public testing_support::TermTest {
 protected:
  void SetUp() override {
    TermTest::SetUp();
    ASSERT_TRUE(ws_.allocate(3000));
    facode.trait_count = 1;
    workin.residual_trait_count = 1;
    value_.assign(kLimit + 1, kUntouched);
    constraint_.assign(kLimit + 1, 0);
    type_.assign(kLimit + 1, 0);
    equate_.assign(kLimit + 1, 0);
    params_ = ParameterVectors{value_, constraint_, type_, equate_, &total_, kLimit};
    table_words_.assign(static_cast<std::size_t>(kTableRecords) * StructureRecord::kLength, 0);
    sections_.assign(3 * 6 + 1, 0);
    covariance_ = {0.0, 2.0};
  }

  // Two traits: the Trait column the response line makes (size 2) and
  // the covariance matrix [4 1; 1 2] packed.
  void two_traits() {
    facode.trait_count = 2;
    workin.residual_trait_count = 2;
    covariance_ = {0.0, 4.0, 1.0, 2.0};
    if (column_named("Trait") != 0) return;
    const int32_t c = facode.columns.append();
    facode.columns.set_name(c, "Trait");
    facode.columns.row(c).set_size(2);
    facode.columns.row(c).set_field_count(0);
    facode.columns.row(c).code() = {0, column_kind::kTrait, 0, -1, 0};
  }

  // Reads the statement as the variance header does, then sets it up.
  Status set_up(std::string_view line) {
    load_line(line);
    ResidualStatementWords w;
    w.next_free_word = 250;
    w.data_record_count = kRecords;
    w.trait_count = facode.trait_count;
    w.sigma_mode = dataline.variance_scale;
    w.channel = channel::kJob;
    const Status read = getrcov(reader, ws_, 250, w, facode, alpha);
    EXPECT_TRUE(read.ok()) << read.text();
    workin.section_count = w.section_count;
    dimensions_ = w.dimension_count;
    dataline.variance_scale = w.sigma_mode;
    SetrcovArgs args{sections_,
                     table(),
                     ResidualTermList(ws_, 250),
                     covariance_,
                     total_units_,
                     params_,
                     rlevel_,
                     kRecords,
                     kRecordLength,
                     dimensions_,
                     ResidualFactors{dataline.section_field, dataline.row_field, dataline.column_field},
                     residual_variance_,
                     state_};
    return setrcov(args, run_structure_state(test_run_state()));
  }

  StructureTable table() { return StructureTable(table_words_, record_count_); }
  StructureRecord record(int32_t s) { return table().record(s); }
  // Section s as (units, variance parameter, first record).
  std::vector<int32_t> section(int32_t s) { return {sections_[3 * s - 2], sections_[3 * s - 1], sections_[3 * s]}; }
  static int32_t column_named(std::string_view name) {
    for (int32_t c = 1; c <= facode.columns.count(); ++c)
      if (facode.columns.name(c).trimmed() == name) return c;
    return 0;
  }
  std::vector<std::string> structure_columns() {
    std::vector<std::string> out;
    for (int32_t s = 1; s <= record_count_; ++s)
      out.emplace_back(facode.columns.name(record(s).structure_column()).trimmed());
    return out;
  }
  static bool holds(const Texts& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  static constexpr double kUntouched = -7.0;
  Workspace ws_;
  std::vector<double> value_, covariance_;
  std::vector<int32_t> constraint_, type_, equate_, table_words_, sections_;
  std::array<int32_t, smllcm_t::kMaxFields + 1> rlevel_{};
  int32_t total_ = 0, record_count_ = 0, dimensions_ = 0;
  int64_t total_units_ = 0;
  double residual_variance_ = 1.0;
  ParameterVectors params_;
  SetstrState state_;
};

// units with one trait: units takes the 96 records; one record of class 0
// without parameters, so one dimension; one section whose variance starts
// at 1.0 (one section) with constraint P.
TEST_F(SetrcovTest, UnitsWithOneTrait) {
  ASSERT_TRUE(set_up("Re units").ok());
  EXPECT_EQ(table_column(column_named("units")).size(), kRecords);
  EXPECT_EQ(record_count_, 1);
  EXPECT_EQ(record(1).form_class(), form_class::kIdentity);
  EXPECT_EQ(record(1).parameter_count(), 0);
  EXPECT_EQ(dimensions_, 1);
  EXPECT_EQ(section(1), (std::vector<int32_t>{kRecords, 1, 1}));
  EXPECT_EQ(total_, 1);
  EXPECT_EQ(value_[1], 1.0);
  EXPECT_EQ(constraint_[1], constraint_code::kPositive);
  EXPECT_EQ(total_units_, kRecords);
  EXPECT_EQ(held_messages(), Texts{});
}

// ar1(row).ar1(col): two AR records (one parameter each, 2 and 3) over the
// row and column factors; two dimensions; the row and column fields of the
// run become those of row and col; the section has 12 x 8 units and its
// structures made parameters past its variance, so the line
// "  <name in 32 columns> [  1:  3] initialized." is written.
TEST_F(SetrcovTest, TwoDimensionalAutoregressive) {
  ASSERT_TRUE(set_up("Re ar1(row).ar1(col)").ok());
  ASSERT_EQ(record_count_, 2);
  EXPECT_EQ(structure_columns(), (Texts{"ar1(row)", "ar1(col)"}));
  EXPECT_EQ(record(1).form_class(), form_class::kAr);
  EXPECT_EQ(record(2).form_class(), form_class::kAr);
  EXPECT_EQ(record(1).dimension(), 12);
  EXPECT_EQ(record(2).dimension(), 8);
  EXPECT_EQ(dimensions_, 2);
  EXPECT_EQ(dataline.section_field, 0);
  EXPECT_EQ(dataline.row_field, kRowField);
  EXPECT_EQ(dataline.column_field, kColField);
  EXPECT_EQ(section(1), (std::vector<int32_t>{96, 1, 1}));
  EXPECT_EQ(total_, 3);
  EXPECT_EQ(value_[1], 1.0);
  const std::string line = "  ar1(row).ar1(col)" + std::string(32 - 17, ' ') + " [  1:  3] initialized.";
  EXPECT_TRUE(holds(report_lines(), line));
  EXPECT_EQ(held_messages(), Texts{});
}

// Three sections given in the order 3 1 2: the reader sorts them, so
// section s is at(site,s).units.  The one-level at() factor builds no
// record, so each section has one record (units); every section variance
// starts at 0.35 x 2.0 (several sections, normal response) with P; the
// section field of the run becomes site's.  Each section's units are the
// levels of its term, 1 x 96.
TEST_F(SetrcovTest, SectionsInLevelOrder) {
  ASSERT_TRUE(set_up("Re at(site,3).units + at(site,1).units + at(site,2).units").ok());
  ASSERT_EQ(record_count_, 3);
  EXPECT_EQ(dimensions_, 1);
  for (int32_t s = 1; s <= 3; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(section(s), (std::vector<int32_t>{96, s, s}));
    EXPECT_EQ(record(s).term_column(), column_named("at(site," + std::to_string(s) + ").units"));
    EXPECT_EQ(value_[static_cast<std::size_t>(s)], sp(0.35f) * 2.0);
    EXPECT_EQ(constraint_[static_cast<std::size_t>(s)], constraint_code::kPositive);
  }
  EXPECT_EQ(dataline.section_field, kSiteField);
  EXPECT_EQ(total_units_, 3 * 96);
  EXPECT_EQ(held_messages(), Texts{});
}

// A second section of another layout: the first section (site skipped as
// a one-level factor, then AR over row and col) has two records, the
// second one (units) has one.
TEST_F(SetrcovTest, SectionsOfDifferentLayoutsAreInconsistent) {
  ASSERT_TRUE(set_up("Re at(site,1).ar1(row).ar1(col) + at(site,2).units").ok());
  EXPECT_EQ(dimensions_, 2);
  EXPECT_EQ(section(2)[2], 3);  // the second section starts after the first's two records
  EXPECT_EQ(held_messages(), (Texts{"4:R structures inconsistent: at(site,2).units"}));
}

// The run's factors named by qualifiers must be the ones the terms use;
// each disagreement names the run's factor first.
TEST_F(SetrcovTest, FactorsThatDisagreeWithTheTerms) {
  struct Case {
    const char* line;
    int32_t section, row, column;  // the run's fields before the set-up
    Texts messages;
  };
  const Case cases[] = {
      {"Re at(site,1).units + at(site,2).units", kPlotField, 0, 0, {"4:!SECTION confusion: plot != site"}},
      {"Re ar1(row).ar1(col)",
       0,
       kRep1Field,
       kRep2Field,
       {"4:!ROWFAC confusion: rep1 != row", "4:!COLFAC confusion: rep2 != col"}},
      // The same fields as the terms: no message.
      {"Re ar1(row).ar1(col)", 0, kRowField, kColField, {}},
      // A term without data fields names none: the run's are kept.
      {"Re units", kSiteField, kRowField, kColField, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    q7vxer.reset();
    total_ = record_count_ = 0;
    state_ = SetstrState();
    dataline.section_field = c.section;
    dataline.row_field = c.row;
    dataline.column_field = c.column;
    ASSERT_TRUE(set_up(c.line).ok());
    EXPECT_EQ(held_messages(), c.messages);
    EXPECT_EQ(dataline.section_field, c.section);
    EXPECT_EQ(dataline.row_field, c.row);
    EXPECT_EQ(dataline.column_field, c.column);
  }
}

// Rows, columns and traits in one section: the terms name the row and the
// column fields first and second; the run takes them as its row and column
// fields, with no section field and no confusion.
TEST_F(SetrcovTest, RowsColumnsAndTraits) {
  two_traits();
  ASSERT_TRUE(set_up("Re ar1(row).ar1(col).us(Trait)").ok());
  ASSERT_EQ(record_count_, 3);
  EXPECT_EQ(record(3).form_class(), form_class::kUs);
  EXPECT_EQ(record(3).dimension(), 2);
  EXPECT_EQ(dataline.section_field, 0);
  EXPECT_EQ(dataline.row_field, kRowField);
  EXPECT_EQ(dataline.column_field, kColField);
  EXPECT_EQ(held_messages(), Texts{});
}

// The multinomial residual: the first record becomes class -1; a second
// record that is not US is the Error; the second record's values are 0
// and fixed (the records' weight blocks stand for R^-1).
TEST_F(SetrcovTest, MultinomialResidual) {
  struct Case {
    const char* line;
    bool error;
  };
  const Case cases[] = {{"Re ar1(row).ar1(col)", true}, {"Re units.us(Trait)", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    q7vxer.reset();
    total_ = record_count_ = 0;
    state_ = SetstrState();
    two_traits();
    modelline.distribution = 9;
    ASSERT_TRUE(set_up(c.line).ok());
    ASSERT_EQ(record_count_, 2);
    EXPECT_EQ(record(1).form_class(), form_class::kMultinomialResidual);
    // The section variance starts at 1.0 for a response that is not normal.
    EXPECT_EQ(value_[1], 1.0);
    const StructureRecord second = record(2);
    ASSERT_GE(second.parameter_count(), 1);
    for (int32_t j = 0; j < second.parameter_count(); ++j) {
      EXPECT_EQ(value_[static_cast<std::size_t>(second.first_parameter() + j)], 0.0);
      EXPECT_EQ(constraint_[static_cast<std::size_t>(second.first_parameter() + j)], constraint_code::kFixed);
    }
    EXPECT_EQ(held_messages(), c.error ? Texts{"4:For multinomial write \"residual units.mthr(Trait)\""} : Texts{});
  }
}

// With the sigma parameterisation each section's variance is fixed at the
// residual variance of the response line.
TEST_F(SetrcovTest, SigmaParameterisationFixesTheSectionVariance) {
  dataline.variance_scale = 1;
  residual_variance_ = 2.5;
  ASSERT_TRUE(set_up("Re at(site,1).units + at(site,2).units").ok());
  for (std::size_t k : {1u, 2u}) {
    EXPECT_EQ(value_[k], 2.5);
    EXPECT_EQ(constraint_[k], constraint_code::kFixed);
  }
}

// A residual US of the traits under the ASUV mode carries its own
// variances (sigma mode 2): the mode becomes 1, the section variance is
// fixed, and the US record, second of the section and at its unit start
// (a quarter of the covariance [4 1; 1 2]: 1.0, 0.25, 0.5), takes 0.35 x
// the covariance matrix as it then stands (quartered):
// 0.35 x 1.0, 0.35 x 0.25, 0.35 x 0.5.
TEST_F(SetrcovTest, OwnVariancesFixTheScale) {
  two_traits();
  dataline.residual_trait = 1;
  ASSERT_TRUE(set_up("Re units.us(Trait)").ok());
  EXPECT_EQ(dataline.variance_scale, 1);
  EXPECT_EQ(constraint_[1], constraint_code::kFixed);
  ASSERT_EQ(record_count_, 2);
  const StructureRecord us = record(2);
  ASSERT_EQ(us.form_class(), form_class::kUs);
  ASSERT_EQ(us.parameter_count(), 3);
  const double want[] = {sp(0.35f) * 1.0, sp(0.35f) * 0.25, sp(0.35f) * 0.5};
  for (int32_t j = 0; j < 3; ++j) EXPECT_EQ(value_[static_cast<std::size_t>(us.first_parameter() + j)], want[j]);
}

// A section variance beyond the parameter limit fails the set-up, and so
// do section records without room for every section (two sections need
// 3 x 2 words after the unused [0]).
TEST_F(SetrcovTest, ParameterLimitAndSectionRoom) {
  total_ = kLimit;
  EXPECT_EQ(set_up("Re units").text(), "Maximum number of variance parameters exceeded");
  EXPECT_EQ(total_, kLimit);
  total_ = 0;
  sections_.assign(6, 0);
  EXPECT_EQ(set_up("Re at(site,1).units + at(site,2).units").text(), "Insufficient workspace.");
  EXPECT_EQ(total_, 0);
}

// ---------------------------------------------------------------- sizes

class RecordCountSizes : public testing_support::TermTest {
 protected:
  static int32_t add(std::string_view name, int32_t size, int32_t w1, int32_t w2, int32_t w3, int32_t w4) {
    const int32_t c = facode.columns.append();
    facode.columns.set_name(c, name);
    facode.columns.row(c).set_size(size);
    facode.columns.row(c).set_field_count(0);
    facode.columns.row(c).code() = {0, w1, w2, w3, w4};
    return c;
  }
  static int32_t size(int32_t c) { return facode.columns.row(c).size(); }
};

// units and what is built on it after the data summary, 96 records: the
// interactions take the product of their component sizes (a component of
// size -9m counts m x 96), with their code words; a structure function
// of such an interaction that follows it takes its size.
TEST_F(RecordCountSizes, UnitsAndItsInteractions) {
  const int32_t at = add("at(site,1)", 1, column_kind::kAt, 3, 0, 1);
  const int32_t units = add("units", -9, column_kind::kUnits, 0, 0, 0);
  const int32_t site_units = add("at(site,1).units", -9, at, units, 1, -9);
  const int32_t twice = add("u18", -18, column_kind::kUnits, 0, 0, 0);  // a stand-in component of size -18
  const int32_t pair = add("at(site,1).u18", -18, at, twice, 1, -18);
  const int32_t on_pair = add("ar1(at(site,1).u18)", -18, column_kind::kStructure, 1, pair, 1);
  set_record_count_sizes(facode, facode.columns.count(), 96);
  EXPECT_EQ(size(units), 96);
  EXPECT_EQ(size(site_units), 96);  // 1 x 96
  EXPECT_EQ(facode.columns.row(site_units).code(), (ColumnCode{0, at, units, 1, 96}));
  EXPECT_EQ(size(pair), 192);  // 1 x (2 x 96)
  EXPECT_EQ(facode.columns.row(pair).code(), (ColumnCode{0, at, twice, 1, 192}));
  EXPECT_EQ(size(on_pair), 192);
  EXPECT_EQ(size(at), 1);
}

// The last units function found takes the records, and its argument too;
// the scan stops there.
TEST_F(RecordCountSizes, UnitsFunctionAndItsArgument) {
  const int32_t units = add("units", -9, column_kind::kUnits, 0, 0, 0);
  const int32_t idv = add("idv(units)", -9, column_kind::kStructure, 0, units, 1000);
  set_record_count_sizes(facode, facode.columns.count(), 96);
  EXPECT_EQ(size(units), 96);
  EXPECT_EQ(size(idv), 96);
}

// A coordinate pair: it and every later column of size -5 take the
// records; an earlier units column is left, as the scan stops at the pair.
TEST_F(RecordCountSizes, CoordinatePairs) {
  const int32_t units = add("units", -9, column_kind::kUnits, 0, 0, 0);
  const int32_t early = add("early", -5, column_kind::kStructure, 10, 0, 1);
  const int32_t pair = add("fac(row,col)", -5, column_kind::kFactorOfVariate, 0, 8, 9);
  const int32_t exp = add("exp(fac(row,col))", -5, column_kind::kStructure, 10, pair, 1);
  set_record_count_sizes(facode, facode.columns.count(), 96);
  EXPECT_EQ(size(pair), 96);
  EXPECT_EQ(size(exp), 96);
  EXPECT_EQ(size(early), -5);
  EXPECT_EQ(size(units), -9);
}

}  // namespace
}  // namespace ostrel
