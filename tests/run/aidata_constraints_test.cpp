// The parameter list before the iterations: gaps closed, equated
// parameters, the VC flag vector, the constraint lines, the record order
// and the residual variances of a generalized model.
//
// Expected lists are worked out by hand from the rules of each step; the
// comments show the moves.
#include "run/aidata_constraints.h"
#include "run/run_states.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/run_tables.h"
#include "shared/fio/channels.h"
#include "shared/numbers.h"
#include "support/channel_capture.h"
#include "support/job_reader_fixture.h"
#include "varstruct/residual_terms.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;
using testing_support::JobReaderTest;

constexpr double M = kMissing;

// Parameter vectors of a small list, places 1..n.
struct SmallList {
  std::vector<double> value;
  std::vector<int32_t> constraint, type, equate, vc;
  int32_t total = 0;
  std::vector<int32_t> table_words;
  int32_t records = 0;

  explicit SmallList(std::vector<double> values) {
    total = static_cast<int32_t>(values.size());
    value.assign(1, 0.0);
    value.insert(value.end(), values.begin(), values.end());
    const std::size_t n = value.size();
    constraint.assign(n, 0);
    type.assign(n, 0);
    equate.assign(n, 0);
    vc.assign(n, 0);
    for (std::size_t k = 1; k < n; ++k) {
      constraint[k] = static_cast<int32_t>(k);  // distinct codes show where each parameter went
      type[k] = static_cast<int32_t>(10 * k);
      vc[k] = static_cast<int32_t>(100 * k);
    }
    table_words.assign(StructureRecord::kLength * 4, 0);
  }
  ParameterVectors vectors() {
    ParameterVectors p;
    p.value = value;
    p.constraint = constraint;
    p.type = type;
    p.equate = equate;
    p.total = &total;
    p.limit = static_cast<int32_t>(value.size()) - 1;
    return p;
  }
  StructureTable table() { return StructureTable(table_words, records); }
  void add_structure(int32_t first, int32_t count) {
    ++records;
    StructureRecord r = table().record(records);
    r.first_parameter() = first;
    r.parameter_count() = count;
    r.dimension() = 3;
  }
};

// Two model terms; a dropped G structure left places 3 and 4 missing; the
// next structure (places 5..7) moves down to 3..5 and begins at 3; places
// 6 and 7 are then a missing tail, so the total becomes 5.
TEST(CloseParameterGaps, StructureBehindAGapMovesDownWithItsCodes) {
  SmallList l({0.1, 0.2, M, M, 0.5, 0.6, 0.7});
  l.equate[6] = 9;
  l.add_structure(5, 3);
  ParameterVectors p = l.vectors();
  close_parameter_gaps(p, l.vc, l.table(), 2);

  EXPECT_EQ(l.total, 5);
  const std::vector<double> values(l.value.begin() + 1, l.value.begin() + 6);
  EXPECT_EQ(values, (std::vector<double>{0.1, 0.2, 0.5, 0.6, 0.7}));
  EXPECT_EQ(l.constraint[3], 5);
  EXPECT_EQ(l.constraint[5], 7);
  EXPECT_EQ(l.type[4], 60);
  EXPECT_EQ(l.vc[5], 700);
  EXPECT_EQ(l.equate[4], 9);  // the group went with parameter 6
  EXPECT_EQ(l.equate[6], 0);
  EXPECT_EQ(l.table().record(1).first_parameter(), 3);
}

// Each row: values, structures (first, count), term count, expected total
// and values 1..total afterwards.
struct GapCase {
  const char* what;
  std::vector<double> values;
  std::vector<std::array<int32_t, 2>> structures;
  int32_t terms;
  int32_t total;
  std::vector<double> after;
};

TEST(CloseParameterGaps, Table) {
  const std::vector<GapCase> cases = {
      {"a missing tail shortens the list", {0.1, 0.2, 0.3, M, M}, {{3, 1}}, 1, 3, {0.1, 0.2, 0.3}},
      {"a gap with no structure behind it stays", {0.1, M, 0.3, 0.4}, {{4, 1}}, 1, 4, {0.1, M, 0.3, 0.4}},
      // Places 2 and 3 take the structure at 4..5, then place 4's gap takes
      // the one-parameter structure at 6; place 5 is then the last place.
      {"two structures close one gap in turn",
       {0.1, M, M, 0.4, 0.5, 0.6},
       {{4, 2}, {6, 1}},
       1,
       4,
       {0.1, 0.4, 0.5, 0.6}},
      {"model terms' places are never closed", {M, 0.2, 0.3}, {{2, 2}}, 1, 3, {M, 0.2, 0.3}},
      {"a list without gaps is unchanged", {0.1, 0.2}, {{2, 1}}, 1, 2, {0.1, 0.2}},
  };
  for (const GapCase& c : cases) {
    SCOPED_TRACE(c.what);
    SmallList l(c.values);
    for (const auto& s : c.structures) l.add_structure(s[0], s[1]);
    ParameterVectors p = l.vectors();
    close_parameter_gaps(p, l.vc, l.table(), c.terms);
    EXPECT_EQ(l.total, c.total);
    EXPECT_EQ(std::vector<double>(l.value.begin() + 1, l.value.begin() + 1 + l.total), c.after);
  }
}

TEST(EquateVcCodes, EqualGroupsTakeTheirFirstParameter) {
  SmallList l(std::vector<double>(16, 0.1));
  std::fill(l.vc.begin(), l.vc.end(), 0);
  l.equate[12] = 7;
  l.equate[15] = 7;
  l.equate[13] = 3;
  l.equate[2] = 5;
  l.equate[9] = 5;
  equate_vc_codes(l.vectors(), l.vc);
  EXPECT_EQ(l.vc[12], 12);
  EXPECT_EQ(l.vc[15], 12);
  EXPECT_EQ(l.vc[13], 13);  // alone in its group: itself
  EXPECT_EQ(l.vc[2], 2);
  EXPECT_EQ(l.vc[9], 2);
  EXPECT_EQ(l.vc[1], 0);  // not equated: untouched
}

TEST(FillVcFlags, FlagsPositiveCodesAndGivesTheLargest) {
  const std::vector<int32_t> vc = {0, 0, 2, 2, 0, 5, -1};
  std::vector<double> flags(7, -9.0);
  EXPECT_EQ(fill_vc_flags(vc, 6, flags), 5);
  EXPECT_EQ(flags, (std::vector<double>{-9.0, 0.0, 1.0, 1.0, 0.0, 1.0, 0.0}));
}

// ---------------------------------------------------------------------------
// Constraint lines read from a job file with stand-in readers that record
// the lines they were given.

class ConstraintLinesTest : public JobReaderTest {
 protected:
  void SetUp() override {
    JobReaderTest::SetUp();
    screen_ = std::make_unique<ChannelCapture>(channel::kScreen);
    report_ = std::make_unique<ChannelCapture>(channel::kReport);
  }
  void TearDown() override {
    screen_.reset();
    report_.reset();
    JobReaderTest::TearDown();
  }

  // The current line as the final directives leave it: read and marked.
  void leave_marked_line(std::string_view job) {
    channel_ = start_reading(job);
    JobReader reader = run_job_reader(test_run_state());
    ASSERT_EQ(gtline(reader, channel_), 0);
    mark_line_unconsumed(test_run_state());
  }

  ConstraintLines lines(int32_t announced, const std::vector<int32_t>& vcc_results) {
    return ConstraintLines{channel_,
                           announced,
                           6,
                           largest_,
                           map_,
                           [this](int64_t& used) {
                             vcm_lines_.emplace_back(alpha.jobline.trimmed());
                             used = 5;
                             return vcm_result_;
                           },
                           [this, vcc_results]() {
                             vcc_lines_.emplace_back(alpha.jobline.trimmed());
                             return vcc_results[vcc_lines_.size() - 1];
                           }};
  }

  int32_t channel_ = channel::kJob;
  int32_t largest_ = 3;
  WorkspaceMap map_{1000};
  int32_t vcm_result_ = 0;
  std::vector<std::string> vcm_lines_, vcc_lines_;
  std::unique_ptr<ChannelCapture> screen_, report_;
};

TEST_F(ConstraintLinesTest, VcmLineThenVccLinesAreReadAndTheNextLineIsLeftMarked) {
  leave_marked_line("VCM 2 3\n!VCC 4 5\n!VCC 6 7\npredict row\n");
  ConstraintLines c = lines(2, {0, 0});
  ASSERT_EQ(read_constraint_lines(test_run_state(), c), RunEnd::kGoOn) << workch.error_text.trimmed();
  EXPECT_EQ(vcm_lines_, (std::vector<std::string>{"VCM 2 3"}));
  EXPECT_EQ(vcc_lines_, (std::vector<std::string>{"!VCC 4 5", "!VCC 6 7"}));
  EXPECT_EQ(map_.next_free(), 1010);  // twice the 5 words the VCM reader took
  EXPECT_EQ(largest_, 5);             // one more per "!VCC" line
  EXPECT_EQ(workin.aiopt[iteration_option::kVccMark], 7);
  // The line after the constraint lines waits for the trailing-line check.
  EXPECT_EQ(alpha.jobline.sub(1, 11), "predict row");
  EXPECT_TRUE(line_unconsumed(test_run_state()));
  const std::vector<std::string> expected = {" For setting !VCC constraints, use the parameter numbers",
                                             "          given in .tsv file."};
  EXPECT_EQ(screen_->lines(), expected);
  EXPECT_EQ(report_->lines(), expected);
}

TEST_F(ConstraintLinesTest, MarkedVccLineIsTakenWithoutAVcmLine) {
  leave_marked_line("!VCC 4 5\n");
  ConstraintLines c = lines(1, {0});
  ASSERT_EQ(read_constraint_lines(test_run_state(), c), RunEnd::kGoOn);
  EXPECT_TRUE(vcm_lines_.empty());
  EXPECT_EQ(vcc_lines_, (std::vector<std::string>{"!VCC 4 5"}));
  EXPECT_EQ(map_.next_free(), 1000);
  EXPECT_FALSE(line_unconsumed(test_run_state()));  // the input ended after it
}

TEST_F(ConstraintLinesTest, RejectedVccLineFailsTheRunAndTheNextIsNotRead) {
  leave_marked_line("!VCC 99 5\n!VCC 6 7\n");
  ConstraintLines c = lines(2, {1, 0});
  const RunEnd end = read_constraint_lines(test_run_state(), c);
  EXPECT_EQ(end, RunEnd::kFailure);
  settle_failure_text(test_run_state(), end);
  EXPECT_EQ(workch.error_text.trimmed(), " Failed to process !VCC constraint lines");
  EXPECT_EQ(vcc_lines_.size(), 1u);
  EXPECT_EQ(largest_, 3);
}

TEST_F(ConstraintLinesTest, FailuresOfTheVcmLineAndOfMissingVccLines) {
  leave_marked_line("vcm 2 3\n");
  vcm_result_ = 1;
  ConstraintLines bad_vcm = lines(0, {});
  EXPECT_EQ(read_constraint_lines(test_run_state(), bad_vcm), RunEnd::kFailure);
  EXPECT_EQ(workch.error_text.trimmed(), "VCM Gamma Constraint READ error");

  // Two lines announced, one present: the end of input is the failure.
  fio::close(channel::kJob);
  leave_marked_line("!VCC 4 5\n");
  ConstraintLines short_input = lines(2, {0, 0});
  EXPECT_EQ(read_constraint_lines(test_run_state(), short_input), RunEnd::kFailure);
  EXPECT_EQ(workch.error_text.trimmed(), "Error setting constraints (!VCC) on variance components");
}

// ---------------------------------------------------------------------------

TEST(OrderRecords, TwentyRecordsListTheirKeysInTheNewOrder) {
  ChannelCapture screen(channel::kScreen);
  // Keys 20, 19, ..., 1: ranks are the reverse, and the listed keys ascend.
  std::vector<int32_t> keys(20), order(20);
  for (int32_t i = 0; i < 20; ++i) keys[static_cast<std::size_t>(i)] = 20 - i;
  order_records(keys, order, channel::kScreen);
  EXPECT_EQ(order[0], 20);
  EXPECT_EQ(order[19], 1);
  EXPECT_EQ(screen.lines(), (std::vector<std::string>{" 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20"}));
}

TEST(OrderRecords, OtherCountsAreOrderedWithoutAListing) {
  ChannelCapture screen(channel::kScreen);
  const std::vector<int32_t> keys = {30, 10, 20};
  std::vector<int32_t> order(3);
  order_records(keys, order, channel::kScreen);
  EXPECT_EQ(order, (std::vector<int32_t>{3, 1, 2}));
  EXPECT_TRUE(screen.lines().empty());
}

TEST(FixGeneralizedResiduals, SectionVariancesTakeTheDispersion) {
  struct Case {
    bool estimate;
    int32_t code;
  };
  for (const Case c : {Case{false, constraint_code::kFixed}, Case{true, constraint_code::kUnbounded}}) {
    SmallList l({0.1, 0.2, 0.3, 0.4});
    std::vector<int32_t> sections(7, 0);
    SectionRecord(sections, 1).variance_parameter() = 2;
    SectionRecord(sections, 2).variance_parameter() = 4;
    ParameterVectors p = l.vectors();
    double dispersion = 0.0;
    fix_generalized_residuals(sections, 2, p, 1.7, c.estimate, dispersion);
    EXPECT_EQ(l.value, (std::vector<double>{0.0, 0.1, 1.7, 0.3, 1.7}));
    EXPECT_EQ(l.constraint[2], c.code);
    EXPECT_EQ(l.constraint[4], c.code);
    EXPECT_EQ(l.constraint[3], 3);  // not a section variance: untouched
    EXPECT_EQ(dispersion, 1.7);
  }
}

}  // namespace
}  // namespace ostrel
