// The variance scale check: warnings for residual sections and G terms
// whose structures carry more or fewer than one variance, the variance
// inserted into a G term without one (with the renumbering of later
// parameters), and the message about a one-level structure with several
// parameters.  Expected counts, numbers and texts are worked out by hand
// from the small tables the tests build.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "shared/blocks/q7vxer.h"
#include "support/run_tables.h"
#include "shared/messages.h"
#include "support/block_start.h"
#include "support/channel_capture.h"
#include "varstruct/structure_tables.h"
#include "varstruct/structurecheck.h"

namespace ostrel {
namespace {

// Highest parameter number the vectors may hold. Parameters are numbered from 1, so the arrays
// below have kLimit + 1 entries and leave entry 0 unused.
constexpr int32_t kLimit = 12;
// Capacity of words_. set_records does not test against it, so a case may list at most 8 records.
constexpr int32_t kMaxRecords = 8;

// One structure record as a test writes it.
struct Rec {
  // Filled by position in the tests. An AR with a variance is {5, 2, kAr, 2, 1}: two parameters
  // starting at number 2, of which the model itself needs one, so the extra one is the variance.
  int32_t dimension, parameters, form, first, model_parameters;
  // Indices into names_. Left at 0 they name no column, which makes the G warning fall back on the
  // number of levels.
  int32_t term_column = 0, structure_column = 0;
};

// One message held in q7vxer, reduced to what the tests compare; the defaulted equality lets
// EXPECT_EQ compare whole vectors of them.
struct Message {
  int32_t severity;
  std::string text;
  bool operator==(const Message&) const = default;
};

// Owns the storage that structurecheck reads and changes. A test fills it with set_records and
// set_parameters, sets the counts and options in run_, then calls check. Results come back by
// three routes: printed lines in report_, held messages through held(), and insertions directly in
// words_, total_ and the parameter arrays.
class StructureCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::start_first_run();
    // Columns 5 to 8 are the ones the records refer to; the expected messages quote these names.
    names_[5] = "ar1(row).ar1(col)";
    names_[6] = "row";
    names_[7] = "col";
    names_[8] = "site";
    run_.column_names = names_;
    // A test that does not set the trait count relies on this value, because with two traits the
    // residual warning is not given.
    run_.residual_traits = 1;
  }

  void set_records(const std::vector<Rec>& records) {
    // Clears what an earlier case left, including words this helper does not write, such as
    // scale_parameter(), which an insertion sets.
    words_.fill(0);
    record_count_ = static_cast<int32_t>(records.size());
    for (int32_t s = 1; s <= record_count_; ++s) {
      const Rec& r = records[static_cast<std::size_t>(s - 1)];
      // The record is a view: assigning through w writes into words_.
      StructureRecord w = table_.record(s);
      w.dimension() = r.dimension;
      w.parameter_count() = r.parameters;
      w.form_class() = r.form;
      w.first_parameter() = r.first;
      w.model_parameter_count() = r.model_parameters;
      w.term_column() = r.term_column;
      w.structure_column() = r.structure_column;
    }
  }
  // Parameters 1 .. total with their codes; VC codes and equate groups 0.
  void set_parameters(const std::vector<double>& values, const std::vector<int32_t>& constraints) {
    // All thirteen entries are cleared, so nothing from a longer earlier case survives beyond the
    // new total. A test that wants other type, equate or VC codes must assign them after this
    // call.
    value_.fill(0.0), constraint_.fill(0), type_.fill(0), equate_.fill(0), vc_.fill(0);
    total_ = static_cast<int32_t>(values.size());
    for (std::size_t k = 0; k < values.size(); ++k) {
      value_[k + 1] = values[k];
      constraint_[k + 1] = constraints[k];
      // Every parameter gets the same type here; the insertion test replaces the types to make the
      // shift visible.
      type_[k + 1] = type_code::kVariance;
    }
  }
  // Tests of residual sections pass no term codes and tests of G terms pass no sections, so each
  // sees the messages of one half of the check.
  void check(std::span<const int32_t> sections, std::span<const int32_t> term_codes) {
    // The capture has to exist before the call, or the printed lines would not reach report_.
    testing_support::ChannelCapture report(channel::kReport);
    structurecheck(table_, sections, term_codes, vc_, parameters_, run_);
    report_ = report.lines();
  }
  // Messages in slot order, slots counted from 1; a slot with severity 0 is empty. The block is
  // global, so tests that loop over cases reset it first.
  static std::vector<Message> held() {
    std::vector<Message> out;
    for (int i = 1; i <= q7vxer_t::kSlots; ++i)
      if (q7vxer.severity[i] > 0) out.push_back({q7vxer.severity[i], std::string(q7vxer.text[i].trimmed())});
    return out;
  }
  std::vector<int32_t> first_parameters() const {
    std::vector<int32_t> out;
    for (int32_t s = 1; s <= record_count_; ++s) out.push_back(table_.record(s).first_parameter());
    return out;
  }

  std::array<FixedText<kColumnNameLength>, 10> names_{};
  std::array<int32_t, kMaxRecords * StructureRecord::kLength> words_{};
  int32_t record_count_ = 0;
  // Works on words_, so it is declared after it; members are initialised in order of declaration.
  StructureTable table_{words_, record_count_};
  std::array<double, kLimit + 1> value_{};
  std::array<int32_t, kLimit + 1> constraint_{}, type_{}, equate_{}, vc_{};
  int32_t total_ = 0;
  // Takes the address of total_, so a parameter inserted by the check shows up in total_ without
  // being returned.
  ParameterVectors parameters_{value_, constraint_, type_, equate_, &total_, kLimit};
  StructureCheckRun run_;
  std::vector<std::string> report_;
};

const std::vector<std::string> kNoLines;

// The whole report for section 1, starting with its blank line. The count is the one part that
// varies.
std::vector<std::string> r_warning(int32_t count) {
  return {"",
          " Warning: R structure for section 1 appears to have " + std::to_string(count) +
              " variance scale parameters to estimate.",
          " *******  Normally (only) 1 structure term includes a variance.",
          "          Maybe you should set !SIGMAPAR"};
}

TEST_F(StructureCheckTest, ResidualSectionVarianceCount) {
  // Section 1: 10 records, its own variance parameter 1, first structure
  // record 1.  AR records: a variance suffix makes the parameter count
  // exceed the model parameter count.
  const Rec ar_with_variance{5, 2, form_class::kAr, 2, 1};
  // Parameter count equals model parameter count, so this AR adds nothing to the variance count.
  const Rec ar_plain{5, 1, form_class::kAr, 2, 1};
  const Rec ar_plain2{4, 1, form_class::kAr, 3, 1};
  const Rec identity{4, 0, form_class::kIdentity, 0, 0};
  // An identity needs no model parameter, so its single parameter is a variance: 1 exceeds 0.
  const Rec scaled_identity{4, 1, form_class::kIdentity, 3, 0};
  // All four parameters belong to the model, so the excess rule cannot find a variance here.
  // Whether it counts depends on the constraint code of its first parameter, number 2: code 1
  // counts, code 4 does not.
  const Rec diag{4, 4, form_class::kDiag, 2, 4};
  struct Case {
    const char* what;
    std::vector<Rec> records;
    int32_t per_section, section_constraint, traits, link, weight;
    std::vector<double> values;  // parameters 1 ..
    std::vector<int32_t> constraints;
    // The count includes the section's own variance when that is free. AR with a variance and a
    // free residual gives 1 + 1 = 2 and a warning; with the residual fixed it is 0 + 1 = 1, the
    // normal case, and nothing is printed.
    int32_t warned_count;  // -1: no warning
  };
  const Case cases[] = {
      {"AR with variance, residual free", {ar_with_variance}, 1, 1, 1, 1, 0, {1, 0.5, 0.1}, {1, 3, 1}, 2},
      {"... with weights", {ar_with_variance}, 1, 1, 1, 1, 3, {1, 0.5, 0.1}, {1, 3, 1}, -1},
      {"... with a logit link", {ar_with_variance}, 1, 1, 1, 2, 0, {1, 0.5, 0.1}, {1, 3, 1}, -1},
      {"... residual fixed", {ar_with_variance}, 1, 4, 1, 1, 0, {1, 0.5, 0.1}, {4, 3, 1}, -1},
      {"... two residual traits", {ar_with_variance}, 1, 1, 2, 1, 0, {1, 0.5, 0.1}, {1, 3, 1}, -1},
      {"AR x AR, residual free", {ar_plain, ar_plain2}, 2, 1, 1, 1, 0, {1, 0.5, 0.4}, {1, 3, 3}, -1},
      {"AR x AR, residual fixed", {ar_plain, ar_plain2}, 2, 4, 1, 1, 0, {1, 0.5, 0.4}, {4, 3, 3}, 0},
      {"identity without parameters never counts", {identity, ar_plain2}, 2, 4, 1, 1, 0, {1, 0.5, 0.4}, {4, 3, 3}, 0},
      {"scaled identity counts", {ar_plain, scaled_identity}, 2, 1, 1, 1, 0, {1, 0.5, 0.4}, {1, 3, 1}, 2},
      {"DIAG free counts", {diag}, 1, 1, 1, 1, 0, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, 2},
      {"DIAG fixed does not", {diag}, 1, 1, 1, 1, 0, {1, 1, 1, 1, 1}, {1, 4, 1, 1, 1}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one fixture object, so messages, tables and options are set anew for each.
    q7vxer.reset();
    set_records(c.records);
    set_parameters(c.values, c.constraints);
    run_.section_count = 1;
    run_.structures_per_section = c.per_section;
    run_.residual_traits = c.traits;
    run_.link = c.link;
    run_.weight_column = c.weight;
    const std::array<int32_t, 4> sections{0, 10, 1, 1};
    check(sections, {});
    EXPECT_EQ(report_, c.warned_count >= 0 ? r_warning(c.warned_count) : kNoLines);
    EXPECT_EQ(held(), std::vector<Message>{});
    EXPECT_EQ(total_, static_cast<int32_t>(c.values.size()));  // residual sections get no insertion
  }
}

TEST_F(StructureCheckTest, SectionsWithoutStructuresAreSkippedAndTheLogGetsTheDiagnostics) {
  // Section 1 has no structure; section 2 (variance parameter 2, records
  // 1 and 2) has AR x AR with the residual fixed: count 0.
  set_records({{5, 1, form_class::kAr, 3, 1}, {4, 1, form_class::kAr, 4, 1}});
  set_parameters({1, 0.5, 0.3, 0.4}, {1, 4, 3, 3});
  run_.section_count = 2;
  run_.structures_per_section = 2;
  run_.diagnostic_unit = channel::kLog;
  // Three words per section after the unused entry 0. The last word of section 1 is 0, meaning no
  // structure record, so its free variance parameter 1 is never reported on.
  const std::array<int32_t, 7> sections{0, 7, 1, 0, 10, 2, 1};
  testing_support::ChannelCapture log(channel::kLog);
  check(sections, {});
  // Stops the test before report_[1] is read from a shorter report.
  ASSERT_EQ(report_.size(), 4u);
  EXPECT_EQ(report_[1], " Warning: R structure for section 2 appears to have 0 variance scale parameters to estimate.");
  // (5I5,F8.3,A): section, its three words, the constraint code of its
  // variance, that variance; then (15I5) words 1-5 of its two records.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"    2   10    2    1    4   0.500 R structure check",
                                                   "    5    1    1    3    1    4    1    1    4    1"}));
}

TEST_F(StructureCheckTest, MissingVarianceIsInsertedAndLaterParametersRenumbered) {
  // Term 1 (code 0) has no G structure.  Term 2 is ar1(row).ar1(col):
  // records 1 and 2, one correlation each (parameters 3 and 4), no
  // variance.  Term 3 has record 3, an identity with its variance
  // (parameter 5); record 4 has no parameters.  Parameters 4 and 5 are
  // equated (group 1); parameter 5 has VC code 7.
  set_records({{4, 1, form_class::kAr, 3, 1, 5, 6},
               {3, 1, form_class::kAr, 4, 1, 5, 7},
               {6, 1, form_class::kIdentity, 5, 0, 8, 8},
               {2, 0, form_class::kIdentity, 0, 0, 8, 0}});
  set_parameters({0.1, 0.2, 0.3, 0.4, 0.5}, {1, 1, 3, 3, 1});
  // Distinct codes, assigned after set_parameters has cleared them, show whether each vector moves
  // together with the values.
  type_ = {0, 2, 2, 3, 3, 1};
  equate_ = {0, 0, 0, 0, 1, 1};
  vc_ = {0, 0, 0, 0, 0, 7};
  run_.term_count = 3;
  run_.diagnostic_unit = channel::kLog;
  // A code is 10000 times the number of structures plus the first record: 20001 covers records 1
  // and 2, 10003 covers record 3. Record 4 belongs to no term.
  const std::array<int32_t, 4> codes{0, 0, 20001, 10003};
  testing_support::ChannelCapture log(channel::kLog);
  check({}, codes);

  // The new parameter 5 = first (4) + count (1) of record 2.
  EXPECT_EQ(total_, 6);
  // Old parameter 5 (0.5) moves to 6, and the new one takes 0.1 in its place.
  const std::array<double, 7> values{0, 0.1, 0.2, 0.3, 0.4, 0.1, 0.5};
  EXPECT_EQ(std::vector<double>(value_.begin(), value_.begin() + 7), std::vector<double>(values.begin(), values.end()));
  EXPECT_EQ(std::vector<int32_t>(constraint_.begin() + 1, constraint_.begin() + 7),
            (std::vector<int32_t>{1, 1, 3, 3, 1, 1}));
  EXPECT_EQ(std::vector<int32_t>(type_.begin() + 1, type_.begin() + 7), (std::vector<int32_t>{2, 2, 3, 3, 2, 1}));
  // The equate group follows old parameter 5 to number 6, so 4 and 6 are now tied; the inserted
  // variance joins no group.
  EXPECT_EQ(std::vector<int32_t>(equate_.begin() + 1, equate_.begin() + 7), (std::vector<int32_t>{0, 0, 0, 1, 0, 1}));
  EXPECT_EQ(std::vector<int32_t>(vc_.begin() + 1, vc_.begin() + 7), (std::vector<int32_t>{0, 0, 0, 0, 0, 7}));
  EXPECT_EQ(table_.record(2).parameter_count(), 2);
  EXPECT_EQ(table_.record(2).scale_parameter(), 5);
  // Records 1 and 2 start below the new number 5 and keep their first parameter, while record 3
  // moves from 5 to 6.
  EXPECT_EQ(first_parameters(), (std::vector<int32_t>{3, 4, 6, 0}));  // record 4 has no parameters: unchanged

  // The first text joins the term name and, after the semicolon, the structure name of the record
  // that received the variance.
  EXPECT_EQ(held(),
            (std::vector<Message>{{severity::kWarning, "Error in specification of ar1(row).ar1(col);col"},
                                  {severity::kWarning, "Missing Variance inserted: fix G structure and rerun."}}));
  // The printed count is the one found before the insertion, hence 0.
  EXPECT_EQ(report_, (std::vector<std::string>{
                         "", " Warning: G structure for ar1(row).ar1(col) has 0 variance scale parameters to estimate",
                         " *******  Normally (only) 1 structure term includes a variance.", ""}));
  // The receiving record and every later one: number (I8), words 1-6 (I8, 5I6), word 13 (I6).
  EXPECT_EQ(log.lines(), (std::vector<std::string>{" Structure       2       3     2     1     4     1     0     5",
                                                   " Structure       3       6     1     0     6     0     0     0",
                                                   " Structure       4       2     0     0     0     0     0     0"}));
}

TEST_F(StructureCheckTest, GTermCountsAndMessages) {
  // Parameters 1-6, followed by 7-10 of the DIAG below, which makes the total of 10 set for every
  // case. The US counts as one variance although its parameter count does not exceed its model
  // count.
  const Rec us{3, 6, form_class::kUs, 1, 6, 8, 6};
  const Rec diag{4, 4, form_class::kDiag, 7, 4, 8, 7};
  // One level with two parameters brings the Error. The excess of 2 over 1 still counts as one
  // variance, so no count warning joins it.
  const Rec ar_one_level_with_variance{1, 2, form_class::kAr, 1, 1, 8, 7};
  // With one parameter there is no Error and no variance. Paired with the one-level US the count
  // is 0 + 1 = 1, so nothing is reported.
  const Rec ar_one_level{1, 1, form_class::kAr, 1, 1, 8, 7};
  const Rec one_level_us{1, 1, form_class::kUs, 3, 1, 8, 6};
  struct Case {
    const char* what;
    std::vector<Rec> records;
    int32_t code;
    std::vector<std::string> report;
    std::vector<Message> held;
  };
  const std::string over = "Overparamaterized variance model: col";
  const Case cases[] = {
      {"US x DIAG: two variances",
       {us, diag},
       20001,
       {"", " Warning: G structure for site has 2 variance scale parameters to estimate",
        " *******  Normally (only) 1 structure term includes a variance.", ""},
       {}},
      {"the same without a term column: the levels",
       {{3, 6, form_class::kUs, 1, 6}, {4, 4, form_class::kDiag, 7, 4}},
       20001,
       {"", " Warning: G structure for term with 12 levels has 2 variance scale parameters to estimate",
        " *******  Normally (only) 1 structure term includes a variance.", ""},
       {}},
      {"one-level AR with a variance: the Error, and it counts once",
       {ar_one_level_with_variance},
       10001,
       {},
       {{severity::kError, over}}},
      {"one-level AR of one parameter: counts by the general rule only", {ar_one_level, one_level_us}, 20001, {}, {}},
      {"a code below 10000 is not examined", {us, diag}, 9999, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    q7vxer.reset();
    set_records(c.records);
    set_parameters(std::vector<double>(10, 0.1), std::vector<int32_t>(10, 1));
    run_.term_count = 1;
    const std::array<int32_t, 2> codes{0, c.code};
    check({}, codes);
    EXPECT_EQ(report_, c.report);
    EXPECT_EQ(held(), c.held);
    // No examined term here has a count of 0, so nothing may be inserted.
    EXPECT_EQ(total_, 10);
  }
}

// Both cases have a count of 0 and so call for an insertion. In the first no record has a
// parameter to extend; in the second the new number would be 12 + 1 = 13, above kLimit.
TEST_F(StructureCheckTest, InsertionThatCannotBeMadeChangesNothing) {
  struct Case {
    const char* what;
    std::vector<Rec> records;
    int32_t total;
    std::string error;
  };
  const Case cases[] = {
      // site.ar1(row)-like term whose records hold no parameter at all.
      {"no record with parameters",
       {{6, 0, form_class::kIdentity, 0, 0, 8, 8}, {4, 0, form_class::kAr, 0, 0, 8, 6}},
       4,
       "No G parameter can hold the variance of site"},
      // AR x AR needing parameter 13 with the limit at 12.
      {"over the parameter limit",
       {{4, 1, form_class::kAr, 11, 1, 8, 6}, {3, 1, form_class::kAr, 12, 1, 8, 7}},
       kLimit,
       "Maximum number of variance parameters exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    q7vxer.reset();
    set_records(c.records);
    set_parameters(std::vector<double>(static_cast<std::size_t>(c.total), 0.3),
                   std::vector<int32_t>(static_cast<std::size_t>(c.total), 3));
    // Full copies taken after the setup, so the comparisons below also catch a partial shift or a
    // write beyond the current total.
    const auto words_before = words_;
    const auto values_before = value_;
    const auto constraints_before = constraint_;
    run_.term_count = 1;
    const std::array<int32_t, 2> codes{0, 20001};
    check({}, codes);
    // A single Error stands in place of the two warnings that go with a successful insertion.
    EXPECT_EQ(held(), (std::vector<Message>{{severity::kError, c.error}}));
    EXPECT_EQ(total_, c.total);
    EXPECT_EQ(words_, words_before);
    EXPECT_EQ(value_, values_before);
    EXPECT_EQ(constraint_, constraints_before);
    // The count is still reported.
    ASSERT_EQ(report_.size(), 4u);
    EXPECT_EQ(report_[1], " Warning: G structure for site has 0 variance scale parameters to estimate");
  }
}

}  // namespace
}  // namespace ostrel
