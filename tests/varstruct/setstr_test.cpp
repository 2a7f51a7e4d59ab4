// Structure records of model terms: components, identity and trait US
// records, the inserted variance and the section, row and column fields
// of residual terms.  Expected figures are worked out by hand from the
// construction rules (starting values as the doubles that the
// single-precision constants widen to).
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "run/run_states.h"
#include "support/run_tables.h"
#include "shared/numbers.h"
#include "support/structure_fixture.h"
#include "varstruct/setstr.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

namespace sm = structure_model;
namespace ck = column_kind;
using testing_support::StructureTest;

class SetstrTest : public StructureTest {
 protected:
  void SetUp() override {
    StructureTest::SetUp();
    triple_ = {7, 8, 9};
    rlevel_.assign(5, 0);
    // Columns: site 3 levels (field 1), row 4 (field 2), col 5 (field 3),
    // block 1 level (field 4), animal a pedigree factor of 6 (field 5),
    // Trait (2 traits), units (20 records).
    site_ = add_factor("site", 3, 1);
    row_ = add_factor("row", 4, 2);
    col_ = add_factor("col", 5, 3);
    block_ = add_factor("block", 1, 4);
    animal_ = add_column("animal", 6, 1, ck::kPedigree, -1, 4, 1);
    trait_col_ = add_column("Trait", 2, 0, ck::kTrait, 0, -1, 0);
    units_ = add_column("units", 20, 0, ck::kUnits, 0, 0, 0);
  }

  // The combined column of a and b, named "a.b".
  static int32_t join(int32_t a, int32_t b) {
    const std::string name =
        std::string(facode.columns.name(a).trimmed()) + "." + std::string(facode.columns.name(b).trimmed());
    const int32_t sa = facode.columns.row(a).size(), sb = facode.columns.row(b).size();
    return add_column(name, sa * sb, 0, a, b, sa, sb);
  }
  static int32_t ar1(int32_t factor, int32_t v = 0) {
    const std::string name =
        std::string(v == 1 ? "ar1v(" : "ar1(") + std::string(facode.columns.name(factor).trimmed()) + ")";
    return add_structure(name, sm::kAr, factor, v, 1, facode.columns.row(factor).size());
  }

  Status run(int32_t term, int32_t term_index, bool residual, int32_t first_record = 1) {
    SetstrArgs args{.table = table(),
                    .first_record = first_record,
                    .term = term,
                    .term_index = term_index,
                    .residual = residual,
                    .trait_covariance = trait_,
                    .params = params_,
                    .rlevel = rlevel_,
                    .section_triple = triple_};
    return setstr(args, state_, result_, run_structure_state(test_run_state()));
  }

  // One G model term of value 0.2 and constraint code 1 holds parameter 1.
  void one_model_term() {
    value_[1] = 0.2;
    constraint_[1] = 1;
    total_ = 1;
  }

  int32_t site_ = 0, row_ = 0, col_ = 0, block_ = 0, animal_ = 0, trait_col_ = 0, units_ = 0;
  std::vector<double> trait_{0.0, 4.0, 1.0, 9.0};  // packed 2 x 2; [0] unused
  std::vector<int32_t> rlevel_;
  std::array<int32_t, 3> triple_{};
  SetstrState state_;
  SetstrResult result_;
};

const char* const kInserted = "3:Missing Variance inserted: fix G structure and rerun.";

// site.ar1(row): an identity record of site, then the AR record; neither
// has a variance, so one goes to the identity record, which comes first.
TEST_F(SetstrTest, PlainFactorBeforeAStructureTakesTheInsertedVariance) {
  one_model_term();
  const int32_t ar = ar1(row_);
  const int32_t term = join(site_, ar);
  ASSERT_TRUE(run(term, 1, false).ok());
  EXPECT_EQ(result_.record_count, 2);
  EXPECT_EQ(result_.lacking_count, 2);

  const StructureRecord site = record(1);
  EXPECT_EQ(site.form_class(), form_class::kIdentity);
  EXPECT_EQ(site.dimension(), 3);
  EXPECT_EQ(site.structure_column(), site_);
  EXPECT_EQ(site.term_column(), term);
  EXPECT_EQ(site.parameter_count(), 1);
  EXPECT_EQ(site.first_parameter(), 3);
  const StructureRecord r = record(2);
  EXPECT_EQ(r.form_class(), form_class::kAr);
  EXPECT_EQ(r.dimension(), 4);
  EXPECT_EQ(r.parameter_count(), 1);
  EXPECT_EQ(r.first_parameter(), 2);
  EXPECT_EQ(r.model_parameter_count(), 1);

  EXPECT_EQ(total_, 3);
  EXPECT_EQ(value_[2], sp(0.1f));  // the correlation
  EXPECT_EQ(value_[3], sp(0.1f));  // the inserted variance (sigma mode 0)
  EXPECT_EQ(type_[3], type_code::kRatio);
  EXPECT_EQ(constraint_[3], constraint_code::kPositive);
  EXPECT_EQ(held_messages(), (std::vector<std::string>{"3:Error in specification of site.ar1(row);site", kInserted}));
  EXPECT_EQ(report_lines(), (std::vector<std::string>{" ar1(row) in site.ar1(row) has size 4, parameters:   2   2"}));
}

// ar1(row).ar1(col): the first record has parameters, so the variance
// goes to the last record, right after its correlation.
TEST_F(SetstrTest, TwoCorrelationStructuresTakeTheVarianceOnTheLast) {
  one_model_term();
  const int32_t term = join(ar1(row_), ar1(col_));
  ASSERT_TRUE(run(term, 1, false).ok());
  EXPECT_EQ(result_.record_count, 2);
  EXPECT_EQ(record(1).parameter_count(), 1);
  EXPECT_EQ(record(1).first_parameter(), 2);
  EXPECT_EQ(record(2).parameter_count(), 2);
  EXPECT_EQ(record(2).first_parameter(), 3);
  EXPECT_EQ(record(2).model_parameter_count(), 1);
  EXPECT_EQ(total_, 4);
  EXPECT_EQ(value_[4], sp(0.1f));
  EXPECT_EQ(held_messages(),
            (std::vector<std::string>{"3:Error in specification of ar1(row).ar1(col);ar1(col)", kInserted}));
}

// When the variance is inserted and when not; its value in the sigma
// parameterisation is 0.05 x the first trait variance (4.0).
TEST_F(SetstrTest, MissingVarianceIsInsertedOnlyWhereEveryRecordLacksOne) {
  struct Case {
    const char* label;
    std::function<int32_t()> term;
    int sigma;
    int32_t records, lacking, total;
    int32_t holder;  // record that takes the variance, 0 none
    double value;
  };
  const Case cases[] = {
      {"ar1v(row).ar1(col)", [&] { return join(ar1(row_, 1), ar1(col_)); }, 0, 2, 99, 4, 0, 0.0},
      {"ar1(row).ar1v(col)", [&] { return join(ar1(row_), ar1(col_, 1)); }, 0, 2, 99, 4, 0, 0.0},
      {"ar1(row)", [&] { return ar1(row_); }, 0, 1, 1, 3, 1, sp(0.1f)},
      {"ar1(row), sigma", [&] { return ar1(row_); }, 1, 1, 1, 3, 1, sp(0.05f) * 4.0},
      {"id(row)", [&] { return add_structure("id(row)", sm::kIdentity, row_, 0, 0, 4); }, 0, 1, 1, 1, 0, 0.0},
      {"idv(row)", [&] { return add_structure("idv(row)", sm::kIdentity, row_, 1, 0, 4); }, 0, 1, 99, 2, 0, 0.0},
      {"site.diag(row)", [&] { return join(site_, add_structure("diag(row)", sm::kDiag, row_, 0, 1, 4)); }, 0, 2, 99, 5,
       0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    one_model_term();
    dataline.variance_scale = c.sigma;
    const int32_t term = c.term();
    ASSERT_TRUE(run(term, 1, false).ok());
    EXPECT_EQ(result_.record_count, c.records);
    EXPECT_EQ(result_.lacking_count, c.lacking);
    EXPECT_EQ(total_, c.total);
    if (c.holder > 0) {
      EXPECT_EQ(record(c.holder).last_parameter(), c.total);
      EXPECT_EQ(value_[static_cast<std::size_t>(c.total)], c.value);
      EXPECT_EQ(held_messages().back(), kInserted);
    } else {
      EXPECT_TRUE(held_messages().empty());
    }
    TearDown();
  }
}

// Plain factors in front of a structure merge into one identity record
// (site x row = 12 levels); a one-level factor is passed over, and an
// identity record of the merged levels goes in front of the structure.
TEST_F(SetstrTest, PlainFactorsMergeIntoOneRecord) {
  one_model_term();
  const int32_t merged = join(join(site_, row_), ar1(col_));
  ASSERT_TRUE(run(merged, 1, false).ok());
  ASSERT_EQ(result_.record_count, 2);
  EXPECT_EQ(record(1).dimension(), 12);
  EXPECT_EQ(record(1).structure_column(), row_);
  EXPECT_EQ(record(1).form_class(), form_class::kIdentity);
  EXPECT_EQ(record(2).dimension(), 5);
  EXPECT_EQ(held_messages().front(), "3:Error in specification of site.row.ar1(col);row");

  SetUp();
  one_model_term();
  const int32_t skipped = join(join(site_, block_), ar1(col_));
  ASSERT_TRUE(run(skipped, 1, false).ok());
  ASSERT_EQ(result_.record_count, 2);
  const StructureRecord identity = record(1);
  EXPECT_EQ(identity.dimension(), 3);
  EXPECT_EQ(identity.structure_column(), block_);  // the component before the structure
  EXPECT_EQ(identity.term_column(), skipped);
  EXPECT_EQ(identity.level_divisor(), 1);
  EXPECT_EQ(identity.parameter_count(), 1);  // the inserted variance
  EXPECT_EQ(identity.first_parameter(), 3);
  EXPECT_EQ(result_.lacking_count, 1);  // only newstr records count
}

// A G term without structure components builds nothing; a structure
// function of a number records minus the term's size in RLEVEL.
TEST_F(SetstrTest, TermsWithoutStructuresAndStructuresOfNumbers) {
  one_model_term();
  ASSERT_TRUE(run(join(site_, row_), 1, false).ok());
  EXPECT_EQ(result_.record_count, 0);
  EXPECT_EQ(total_, 1);
  EXPECT_EQ(words_[0], -99);

  const int32_t ar10 = add_structure("ar1(10)", sm::kAr, 0, 0, 1, 10);
  const int32_t term = join(site_, ar10);
  ASSERT_TRUE(run(term, 1, false).ok());
  EXPECT_EQ(rlevel_[1], -30);
  EXPECT_EQ(result_.record_count, 2);
}

// Trait.animal with two traits: a US record of the traits with 0.033 x
// the trait matrix, then the pedigree record.  The US record carries the
// variances, so nothing is inserted.
TEST_F(SetstrTest, TraitByPedigreeGetsATraitUsRecord) {
  facode.trait_count = 2;
  workin.residual_trait_count = 2;
  one_model_term();
  constraint_[3] = 4;  // a code of 1 or more stays
  const int32_t term = join(trait_col_, animal_);
  ASSERT_TRUE(run(term, 1, false).ok());
  EXPECT_EQ(result_.record_count, 2);
  EXPECT_EQ(result_.lacking_count, 99);
  const StructureRecord us = record(1);
  EXPECT_EQ(us.form_class(), form_class::kUs);
  EXPECT_EQ(us.sub_kind(), 1);
  EXPECT_EQ(us.level_divisor(), 1);
  EXPECT_EQ(us.dimension(), 2);
  EXPECT_EQ(us.parameter_count(), 3);
  EXPECT_EQ(us.first_parameter(), 2);
  EXPECT_EQ(us.model_parameter_count(), 0);
  EXPECT_EQ(us.term_column(), term);
  EXPECT_EQ(us.structure_column(), trait_col_);
  EXPECT_EQ(value_[2], sp(0.033f) * 4.0);
  EXPECT_EQ(value_[3], sp(0.033f) * 1.0);
  EXPECT_EQ(value_[4], sp(0.033f) * 9.0);
  EXPECT_EQ((std::vector<int32_t>{constraint_[2], constraint_[3], constraint_[4]}), (std::vector<int32_t>{1, 4, 1}));
  const StructureRecord ped = record(2);
  EXPECT_EQ(ped.form_class(), form_class::kAinv);
  EXPECT_EQ(ped.dimension(), 6);
  EXPECT_EQ(ped.parameter_count(), 0);
  EXPECT_EQ(total_, 4);
  EXPECT_TRUE(held_messages().empty());
}

// Section, row and column fields of residual terms.  The section term
// at(site,2) reads field 1, row field 2, col field 3.
TEST_F(SetstrTest, ResidualTermsFindSectionRowAndColumnFields) {
  struct Case {
    const char* label;
    std::function<int32_t()> term;
    std::array<int32_t, 3> expected;
    int32_t records;
  };
  int32_t sec = 0, ar10 = 0;  // made afresh for every case
  const Case cases[] = {
      // The one-level section term is passed over when records are built.
      {"sec.ar1(row).ar1(col)", [&] { return join(join(sec, ar1(row_)), ar1(col_)); }, {1, 2, 3}, 2},
      {"sec.ar1(row).ar1(10)", [&] { return join(join(sec, ar1(row_)), ar10); }, {1, 2, 0}, 2},
      {"sec.units", [&] { return join(sec, units_); }, {1, 0, 0}, 1},
      {"sec.row", [&] { return join(sec, row_); }, {1, 2, 0}, 1},
      {"sec.ar1(row)", [&] { return join(sec, ar1(row_)); }, {1, 2, 0}, 1},
      {"sec.ar1(10)", [&] { return join(sec, ar10); }, {1, 0, 0}, 1},
      {"row.col", [&] { return join(row_, col_); }, {0, 2, 3}, 2},
      {"ar1(row).ar1(col)", [&] { return join(ar1(row_), ar1(col_)); }, {0, 2, 3}, 2},
      {"row.ar1(10)", [&] { return join(row_, ar10); }, {0, 2, 0}, 2},
      {"row", [&] { return row_; }, {0, 2, 0}, 1},
      {"units", [&] { return units_; }, {7, 8, 9}, 1},  // no field: the caller's triple stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    sec = add_column("at(site,2)", 1, 1, ck::kAt, 3, 0, 2);
    ar10 = add_structure("ar1(10)", sm::kAr, 0, 0, 1, 10);
    const int32_t term = c.term();
    ASSERT_TRUE(run(term, 0, true).ok());
    EXPECT_EQ(triple_, c.expected);
    EXPECT_EQ(result_.record_count, c.records);
    EXPECT_EQ(result_.lacking_count, 99);
    EXPECT_TRUE(held_messages().empty());
    TearDown();
  }
}

// A three-component term without a section term whose structure
// function has no argument keeps the field found for that place by the
// term before; more than three
// components is an error that leaves the fields alone.
TEST_F(SetstrTest, ResidualFieldsCarryOverAndTooManyComponentsFail) {
  const int32_t sec = add_column("at(site,2)", 1, 1, ck::kAt, 3, 0, 2);
  ASSERT_TRUE(run(join(join(sec, ar1(row_)), ar1(col_)), 0, true).ok());
  EXPECT_EQ(triple_, (std::array<int32_t, 3>{1, 2, 3}));

  const int32_t ar10 = add_structure("ar1(10)", sm::kAr, 0, 0, 1, 10);
  triple_ = {0, 0, 0};
  ASSERT_TRUE(run(join(join(site_, ar1(row_)), ar10), 0, true, 3).ok());
  EXPECT_EQ(triple_, (std::array<int32_t, 3>{1, 2, 3}));

  // Behind a section term the function without argument has field 0.
  ASSERT_TRUE(run(join(join(sec, ar1(row_)), ar10), 0, true, 6).ok());
  EXPECT_EQ(triple_, (std::array<int32_t, 3>{1, 2, 0}));

  triple_ = {0, 0, 0};
  const int32_t four = join(join(join(sec, row_), col_), ar10);
  ASSERT_TRUE(run(four, 0, true, 8).ok());
  EXPECT_EQ(triple_, (std::array<int32_t, 3>{0, 0, 0}));
  EXPECT_EQ(held_messages(), (std::vector<std::string>{"4:Cannot PARSE at(site,2).row.col.ar1(10)"}));
  EXPECT_EQ(result_.record_count, 3);  // row, col, ar1(10); the section term has one level
}

// A residual that spans fewer traits than the analysis drops a trailing
// trait factor.
TEST_F(SetstrTest, ResidualDropsTheTrailingTraitFactor) {
  facode.trait_count = 2;
  const int32_t term = join(units_, trait_col_);
  for (const int32_t residual_traits : {1, 2}) {
    SCOPED_TRACE(residual_traits);
    workin.residual_trait_count = residual_traits;
    total_ = 0;
    ASSERT_TRUE(run(term, 0, true).ok());
    EXPECT_EQ(result_.record_count, residual_traits == 1 ? 1 : 2);
    EXPECT_EQ(record(1).structure_column(), units_);
  }
}

// More than ten components: the Error and nothing built.
TEST_F(SetstrTest, TermOfMoreThanTenComponentsIsAnError) {
  int32_t term = site_;
  for (int i = 0; i < 10; ++i) term = join(term, i % 2 == 0 ? row_ : ar1(col_));
  one_model_term();
  ASSERT_TRUE(run(term, 1, false).ok());
  EXPECT_EQ(result_.record_count, 0);
  EXPECT_EQ(total_, 1);
  EXPECT_EQ(words_, std::vector<int32_t>(words_.size(), -99));
  ASSERT_EQ(held_messages().size(), 1u);
  EXPECT_EQ(held_messages()[0].substr(0, 27), "4:Cannot PARSE site.row.ar1");

  // Ten components are built.
  int32_t ten = site_;
  for (int i = 0; i < 9; ++i) ten = join(ten, ar1(col_));
  q7vxer.reset();
  ASSERT_TRUE(run(ten, 1, false).ok());
  EXPECT_EQ(result_.record_count, 10);
}

// The table's end and the parameter limit stop the build with the failure
// text; what was built stays.
TEST_F(SetstrTest, TableEndAndParameterLimitFail) {
  one_model_term();
  const int32_t term = join(ar1(row_), ar1(col_));
  ASSERT_EQ(run(term, 1, false, kRecords).text(), "Overflow structure table");
  EXPECT_EQ(result_.record_count, 1);

  SetUp();
  one_model_term();
  total_ = kLimit - 1;
  const int32_t again = join(ar1(row_), ar1(col_));
  ASSERT_EQ(run(again, 1, false).text(), "Maximum number of variance parameters exceeded");
  EXPECT_EQ(result_.record_count, 1);
  EXPECT_EQ(total_, kLimit);

  // The inserted variance is checked against the limit too.
  SetUp();
  total_ = kLimit - 1;
  ASSERT_EQ(run(ar1(row_), 0, false).text(), "Maximum number of variance parameters exceeded");
  EXPECT_EQ(total_, kLimit);
}

}  // namespace
}  // namespace ostrel
