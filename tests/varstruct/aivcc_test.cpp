// Constraint lines: the VC codes, link ratios and tied values they leave,
// the pass records, the offset carried from line to line, and each bad
// line's message with the failure result.  Every expected table is worked
// out by hand from the rules: the lowest parameter of a pass leads, a
// tied parameter's ratio is its coefficient over the leader's and its
// value the leader's value times that ratio.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "run/run_states.h"
#include "support/run_tables.h"
#include "support/channel_capture.h"
#include "support/reader_fixture.h"
#include "varstruct/aivcc.h"

namespace ostrel {
namespace {

constexpr int32_t kTotal = 8;

class AivccTest : public testing_support::ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    define_columns();  // site 1, variety 2, yield 3, plot 4
    stats_ = std::make_unique<testing_support::ChannelCapture>(channel::kResidualStats);
    screen_ = std::make_unique<testing_support::ChannelCapture>(channel::kScreen);
    vc_.fill(0);
    ratio_.fill(0.0);
    for (int32_t k = 1; k <= kTotal; ++k) {
      gamma_[k] = k;  // parameter k has value k
      constraint_[k] = 1;
    }
    // Structure 1: variety's structure over plot, parameters 4 .. 8.
    StructureRecord r = table_.record(1);
    r.parameter_count() = 5;
    r.first_parameter() = 4;
    r.term_column() = 2;
    r.structure_column() = 4;
    record_count_ = 1;
    run_.gamma = gamma_;
    run_.constraint = constraint_;
    run_.total = kTotal;
    run_.model_terms = terms_;
    run_.column_names = facode.columns.names();
    run_.table = &table_;
    run_.line = &alpha.jobline;  // the line the job-language readers read
    run_.line_length = &workin.line_length;
    work_ = {coefficients_, first_, last_, item_coefficients_};
    ties_ = {vc_, ratio_};
    offset_ = 0;
    count_ = 0;
  }

  // A fresh start within a table test: captures first, then the blocks.
  void restart() {
    stats_.reset();
    screen_.reset();
    report_.reset();
    SetUp();
  }

  int32_t line(const std::string& text) {
    load_line(text);
    return aivcc(reader, ties_, offset_, count_, run_, work_);
  }

  std::array<double, kTotal + 1> gamma_{};
  std::array<int32_t, kTotal + 1> constraint_{};
  std::array<int32_t, kTotal + 1> vc_{};
  std::array<double, kTotal + 1> ratio_{};
  std::array<double, kTotal + 1> coefficients_{}, item_coefficients_{};
  std::array<int32_t, kTotal + 1> first_{}, last_{};
  std::array<int32_t, 3> terms_{0, 1, 2};  // model terms: site, variety
  std::array<int32_t, 4 * StructureRecord::kLength> words_{};
  int32_t record_count_ = 0;
  StructureTable table_{words_, record_count_};
  ConstraintLineRun run_;
  ConstraintLineWork work_;
  ParameterTies ties_;
  int32_t offset_ = 0;
  int32_t count_ = 0;
  std::unique_ptr<testing_support::ChannelCapture> stats_, screen_;
  JobReader reader = run_job_reader(test_run_state());
};

struct TieCase {
  const char* line;
  int32_t passes;
  std::array<int32_t, kTotal + 1> vc;  // [0] unused
  std::array<double, kTotal + 1> ratio;
  std::array<double, kTotal + 1> gamma;
};

TEST_F(AivccTest, LinesLeaveTheTiesWorkedOutByHand) {
  const std::vector<TieCase> cases = {
      {"3 4", 1, {0, 0, 0, 3, 3}, {0, 0, 0, 1, 1}, {0, 1, 2, 3, 3, 5, 6, 7, 8}},
      // Leader 3 whatever the order; 4 has twice its coefficient.
      {"4*2 3", 1, {0, 0, 0, 3, 3}, {0, 0, 0, 1, 2}, {0, 1, 2, 3, 6, 5, 6, 7, 8}},
      {"-5 6", 1, {0, 0, 0, 0, 0, 5, 5}, {0, 0, 0, 0, 0, 1, -1}, {0, 1, 2, 3, 4, 5, -5, 7, 8}},
      // A ratio tie of three: coefficients 3, 1.5, -0.75 over leader 2.
      {"2*3 5*1.5, 7*-0.75",
       1,
       {0, 0, 2, 0, 0, 2, 0, 2},
       {0, 0, 1, 0, 0, 0.5, 0, -0.25},
       {0, 1, 2, 3, 4, 1, 6, -0.5, 8}},
      // The first item's range makes three passes; the other items follow it.
      {"1:3 4", 3, {0, 1, 2, 3, 1, 2, 3}, {0, 1, 1, 1, 1, 1, 1}, {0, 1, 2, 3, 1, 2, 3, 7, 8}},
      {"1 4 !DO 3", 3, {0, 1, 2, 3, 1, 2, 3}, {0, 1, 1, 1, 1, 1, 1}, {0, 1, 2, 3, 1, 2, 3, 7, 8}},
      {"1 4:6", 1, {0, 1, 0, 0, 1}, {0, 1, 0, 0, 1}, {0, 1, 2, 3, 1, 5, 6, 7, 8}},
      // "3-4": item 4 with coefficient -1.
      {"3-4", 1, {0, 0, 0, 3, 3}, {0, 0, 0, 1, -1}, {0, 1, 2, 3, -3, 5, 6, 7, 8}},
      // Term names: site is term 1, variety term 2; variety = site / 2.
      {"site*2 variety", 1, {0, 1, 1}, {0, 1, 0.5}, {0, 1, 0.5, 3, 4, 5, 6, 7, 8}},
      // A leading "+" is passed over.
      {"+ 1 4", 1, {0, 1, 0, 0, 1}, {0, 1, 0, 0, 1}, {0, 1, 2, 3, 1, 5, 6, 7, 8}},
  };
  for (const TieCase& c : cases) {
    SCOPED_TRACE(c.line);
    restart();
    ASSERT_EQ(line(c.line), 0) << testing::PrintToString(report_lines());
    EXPECT_EQ(count_, c.passes);
    for (int32_t k = 1; k <= kTotal; ++k) {
      EXPECT_EQ(vc_[k], c.vc[k]) << "VC code " << k;
      EXPECT_DOUBLE_EQ(ratio_[k], c.ratio[k]) << "ratio " << k;
      EXPECT_DOUBLE_EQ(gamma_[k], c.gamma[k]) << "value " << k;
    }
  }
}

TEST_F(AivccTest, OffsetHoldsUntilALineGivesAnother) {
  ASSERT_EQ(line("1 2 !OF 4"), 0);
  ASSERT_EQ(line("3 4"), 0);  // still offset 4: parameters 7 and 8
  EXPECT_EQ(offset_, 4);
  const std::array<int32_t, kTotal + 1> vc{0, 0, 0, 0, 0, 5, 5, 7, 7};
  EXPECT_EQ(vc_, vc);
  ASSERT_EQ(line("1 2 !OF 0"), 0);
  EXPECT_EQ(vc_[1], 1);
  EXPECT_EQ(vc_[2], 1);
}

TEST_F(AivccTest, EachPassIsRecordedWithItsItemsThreeToARecord) {
  ASSERT_EQ(line("1:2*0.5 3 5 7"), 0);
  // Pass 1 items 1, 3, 5, 7; pass 2 items 2, 4, 6, 8, with their values
  // before the pass ties them.
  const std::vector<std::string> expected = {
      " Parameter Constraint:    1    0.5000    1.0000   3    1.0000    3.0000   5    1.0000    5.0000",
      "   7    1.0000    7.0000",
      " Parameter Constraint:    2    0.5000    2.0000   4    1.0000    4.0000   6    1.0000    6.0000",
      "   8    1.0000    8.0000",
  };
  EXPECT_EQ(stats_->lines(), expected);
}

TEST_F(AivccTest, TheFailureListingNamesTheDefinedParameters) {
  constraint_[5] = 2;  // fixed at zero: not listed
  gamma_[6] = 0.0;     // no value: not listed, and the line fails on it
  EXPECT_EQ(line("6 7"), 1);
  const std::string site = "site" + std::string(44, ' ');
  const std::vector<std::string> expected = {
      " Error in Variance Parameter Constraint. Parameter 6 is undefined.",
      " Defined parameter numbers are:",
      " Parameter numbered 1 has value       1.0000   " + site,
      " Parameter numbered 2 has value       2.0000   variety" + std::string(41, ' '),
      " Parameter numbered 3 has value       3.0000   Residual",
      " Parameter numbered 4 has value       4.0000   variety;plot",
      " Parameter numbered 7 has value       7.0000   variety;plot",
      " Parameter numbered 8 has value       8.0000   variety;plot",
  };
  EXPECT_EQ(report_lines(), expected);
  EXPECT_EQ(held_messages(), std::vector<std::string>{"4:Failed to process !VCC constraint lines"});
}

struct BadLine {
  const char* line;
  std::vector<std::string> message;  // the report lines before the listing
  bool on_screen;                    // the message goes to the screen too
};

TEST_F(AivccTest, BadLinesGiveTheirMessageAndFail) {
  const std::vector<BadLine> cases = {
      {"1 2 3 4 5 6 7 8 1", {" Error: The constraint line has more items than the 8 variance parameters."}, false},
      {"yield 1", {" Error: Constraint term yield is not in the model"}, false},
      {"9 1", {"   9 is invalid as the number of a variance parameter to be constrained."}, true},
      {"0 1", {"   0 is invalid as the number of a variance parameter to be constrained."}, true},
      {"4 5 !OF 4", {"   9 is invalid as the number of a variance parameter to be constrained."}, true},
      // Parameter 4 belongs to a VCM model (code -3) and 7 to a tie led by 2.
      {"4 5",
       {" Error in Variance Parameter Constraint for parameter   4 [    4.0000] and coefficient     1.0000",
        "          It is already linked to parameter -3 with coefficient    0.0000"},
       false},
      {"1 7*2",
       {" Error in Variance Parameter Constraint for parameter   7 [    7.0000] and coefficient     2.0000",
        "          It is already linked to parameter 2 with coefficient    3.5000"},
       false},
  };
  for (const BadLine& c : cases) {
    SCOPED_TRACE(c.line);
    restart();
    vc_[4] = -3;
    vc_[7] = 2;
    ratio_[7] = 3.5;
    EXPECT_EQ(line(c.line), 1);
    std::vector<std::string> report = report_lines();
    ASSERT_GE(report.size(), c.message.size() + 1);
    EXPECT_EQ(std::vector<std::string>(report.begin(), report.begin() + static_cast<std::ptrdiff_t>(c.message.size())),
              c.message);
    EXPECT_EQ(report[c.message.size()], " Defined parameter numbers are:");
    EXPECT_EQ(held_messages(), std::vector<std::string>{"4:Failed to process !VCC constraint lines"});
    const std::vector<std::string> screen = screen_->lines();
    EXPECT_EQ(screen.size() == 1 && screen[0] == c.message[0], c.on_screen);
    q7vxer.reset();
  }
}

TEST_F(AivccTest, TiesOfPassesBeforeAFailureStay) {
  // Pass 1 ties 1 and 7; pass 2 names 8, which has no value.
  gamma_[8] = kMissing;
  EXPECT_EQ(line("1:2 7"), 1);
  EXPECT_EQ(count_, 2);
  EXPECT_EQ(vc_[1], 1);
  EXPECT_EQ(vc_[7], 1);
  EXPECT_EQ(vc_[2], 2);  // the leader of the failing pass was set before 8 was met
  EXPECT_EQ(vc_[8], 0);
}

}  // namespace
}  // namespace ostrel
