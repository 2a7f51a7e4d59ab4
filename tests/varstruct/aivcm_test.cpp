// The VCM line: the parameters it models, the ties made of columns that
// only scale single parameters, the constraint model area (header, M and
// the least-squares matrix T), the fitted starting values, and each bad
// line or file with its message and the failure result.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "run/run_states.h"
#include "support/run_tables.h"
#include "support/channel_capture.h"
#include "support/reader_fixture.h"
#include "varstruct/aivcm.h"

namespace ostrel {
namespace {

constexpr int32_t kTotal = 12;

class AivcmTest : public testing_support::ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    stats_ = std::make_unique<testing_support::ChannelCapture>(channel::kResidualStats);
    gamma_.assign(kTotal + 1, 0.0);
    for (int32_t k = 1; k <= kTotal; ++k) gamma_[k] = k;  // parameter k has value k
    vc_.assign(kTotal + 1, 0);
    ratio_.assign(kTotal + 1, 0.0);
    area_.assign(400, -7.0);
    integers_.assign(6 * kTotal + 1, 0);
    ties_ = {vc_, ratio_};
    set_run(kTotal, 3);
  }
  // The run's words over gamma_; the line is the one load_line fills.
  void set_run(int32_t total, int32_t lowest_parameter) {
    run_.gamma = gamma_;
    run_.total = total;
    run_.lowest_parameter = lowest_parameter;
    run_.line = &alpha.jobline;
    run_.line_length = &workin.line_length;
  }
  void restart() {
    stats_.reset();
    report_.reset();
    SetUp();
  }

  // Runs the line with the file `name` holding `rows`.
  int32_t vcm(const std::string& text, const std::vector<std::string>& rows, const std::string& name = "m.txt") {
    const std::string path = folder_.write(name, rows);
    std::string line = text;
    if (const auto at = line.find("FILE"); at != std::string::npos) line.replace(at, 4, path);
    load_line(line);
    return aivcm(ties_, area_, size_, integers_, run_);
  }
  ConstraintModelArea area() { return ConstraintModelArea(area_); }

  std::vector<double> gamma_, ratio_, area_;
  std::vector<int32_t> vc_, integers_;
  ParameterTies ties_;
  VcmRun run_{.reader = run_job_reader(test_run_state())};
  int64_t size_ = -1;
  std::unique_ptr<testing_support::ChannelCapture> stats_;
};

TEST_F(AivcmTest, TwoColumnsUsedByEveryRowStayAsTheModel) {
  ASSERT_EQ(vcm("VCM 7 8 9 10 2 FILE", {"1 1", "1, 2", "2 1 1", "3"}), 0);
  for (int32_t k = 7; k <= 10; ++k) EXPECT_EQ(vc_[k], -7) << k;
  EXPECT_EQ(vc_[6], 0);
  EXPECT_EQ(vc_[11], 0);
  EXPECT_EQ(area_[1], 2004.0);
  EXPECT_EQ(size_, 9);
  EXPECT_EQ(area().rows(), 4);
  EXPECT_EQ(area().columns(), 2);
  const double m[4][2] = {{1, 1}, {1, 2}, {2, 1}, {1, 3}};
  // T = M (M'M)^-1 and the fitted values M T' g, g = (7, 8, 9, 10), from
  // numpy: M @ np.linalg.inv(M.T @ M) and M @ T.T @ g.
  const double t[4][2] = {{0.17073170731707316, -0.02439024390243902},
                          {-0.02439024390243905, 0.14634146341463417},
                          {0.5365853658536586, -0.21951219512195122},
                          {-0.2195121951219513, 0.3170731707317073}};
  const double fitted[4] = {5.829268292682927, 8.024390243902438, 9.463414634146341, 10.21951219512195};
  ConstraintModelArea a = area();
  for (int32_t r = 1; r <= 4; ++r) {
    for (int32_t c = 1; c <= 2; ++c) {
      EXPECT_EQ(a.model(r, c), m[r - 1][c - 1]);
      EXPECT_NEAR(a.least_squares(r, c), t[r - 1][c - 1], 1e-13);
    }
    EXPECT_NEAR(gamma_[6 + r], fitted[r - 1], 1e-12);
  }
  EXPECT_EQ(area_[18], -7.0);  // the reserved word is not written
  // The listing: the title, one record per row with the starting value
  // before the fit, then T six values a record ('%12.6f' of the numpy values).
  const std::vector<std::string> stats = stats_->lines();
  ASSERT_EQ(stats.size(), 7u);
  EXPECT_NE(stats[0].find("Gamma Constraint model matrix"), std::string::npos);
  EXPECT_EQ(stats[1], "   7   7.000       1.000       1.000    ");
  EXPECT_EQ(stats[5], "    0.170732   -0.024390   -0.024390    0.146341    0.536585   -0.219512");
  EXPECT_EQ(stats[6], "   -0.219512    0.317073");
}

TEST_F(AivcmTest, TheRangeFormWithTiedAndFreedColumns) {
  // Parameters 3 .. 8 on four columns.  Column 1 only scales parameters 3
  // and 6 (single entries 1 and 2): a tie led by 3, scale 2.  Column 4 is
  // parameter 8's only entry: 8 is freed.  Columns 2 and 3 stay for
  // parameters 4, 5 and 7 (column 3 is shared by 4, 5 and 7).
  ASSERT_EQ(vcm("VCM 3 8 4 FILE", {"1 0 0 0", "0 1 1 0", "0 2 1 0", "2 0 0 0", "0 0 3 0", "0 0 0 5"}), 0);
  const std::vector<int32_t> vc{0, 0, 0, 3, -3, -3, 3, -3, 0, 0, 0, 0, 0};
  EXPECT_EQ(vc_, vc);
  EXPECT_EQ(ratio_[3], 0.5);
  EXPECT_EQ(ratio_[6], 1.0);
  EXPECT_EQ(ratio_[8], 0.0);
  EXPECT_EQ(area_[1], 2003.0);
  EXPECT_EQ(size_, 7);
  const double m[3][2] = {{1, 1}, {2, 1}, {0, 3}};
  // numpy on the kept rows, g = (4, 5, 7): M @ inv(M.T @ M) and M @ T.T @ g.
  const double t[3][2] = {{0.17391304347826086, 0.04347826086956523},
                          {0.41304347826086957, -0.02173913043478259},
                          {-0.19565217391304351, 0.32608695652173914}};
  const double fitted[3] = {3.7391304347826084, 5.130434782608695, 7.043478260869565};
  const int32_t parameter[3] = {4, 5, 7};
  ConstraintModelArea a = area();
  for (int32_t r = 1; r <= 3; ++r) {
    for (int32_t c = 1; c <= 2; ++c) {
      EXPECT_EQ(a.model(r, c), m[r - 1][c - 1]);
      EXPECT_NEAR(a.least_squares(r, c), t[r - 1][c - 1], 1e-13);
    }
    EXPECT_NEAR(gamma_[parameter[r - 1]], fitted[r - 1], 1e-12);
  }
  EXPECT_EQ(gamma_[3], 3.0);
  EXPECT_EQ(gamma_[8], 8.0);
}

TEST_F(AivcmTest, OneColumnBecomesATieOfEveryParameter) {
  // Scale 4 (largest magnitude, sign of the first row): ratios 2/4, -4/4,
  // 1/4, 0.5/4, all led by parameter 7.  A ":" is blanked with a Warning.
  ASSERT_EQ(vcm("VCM 7:10 1 FILE", {"2", "-4", "1", "0.5"}), 0);
  for (int32_t k = 7; k <= 10; ++k) EXPECT_EQ(vc_[k], 7) << k;
  EXPECT_EQ(ratio_[7], 0.5);
  EXPECT_EQ(ratio_[8], -1.0);
  EXPECT_EQ(ratio_[9], 0.25);
  EXPECT_EQ(ratio_[10], 0.125);
  EXPECT_EQ(area_[1], 4.0);
  EXPECT_EQ(size_, 1);
  EXPECT_EQ(gamma_[8], 8.0);
  EXPECT_TRUE(stats_->lines().empty());
  EXPECT_EQ(held_messages(), std::vector<std::string>{"3:Unexpected :; I:J not permitted in VCM line."});
}

TEST_F(AivcmTest, AParameterWithoutValueLeavesTheList) {
  gamma_[9] = 0.0;
  ASSERT_EQ(vcm("VCM 7 8 9 10 2 FILE", {"1 1", "1 2", "2 1"}), 0);
  EXPECT_EQ(vc_[9], 0);
  EXPECT_EQ(area_[1], 2003.0);
  const std::vector<std::string> report = report_lines();
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report[0], " VCM Constraint not permitted on variance parameter 9");
}

struct BadVcm {
  const char* line;
  std::vector<std::string> file;
  std::vector<std::string> messages;  // report lines before the failure text
  bool tied = false;                  // parameter 8 tied to itself and 9 to 5 beforehand
};

TEST_F(AivcmTest, BadLinesAndFilesGiveTheirMessageAndFail) {
  const std::vector<BadVcm> cases = {
      {"VCM 2 5 2 FILE", {"1 1"}, {}},             // below the lowest parameter, 3
      {"VCM 7 5 2 FILE", {"1 1"}, {}},             // not increasing from the first
      {"VCM 7 13 2 FILE", {"1 1"}, {}},            // beyond the total
      {"VCM 7 8 9 0 FILE", {"1 1"}, {}},           // n of 0
      {"VCM 7 8 3 FILE", {"1 1 1", "1 1 1"}, {}},  // fewer parameters than columns
      {"VCM 7 10 2", {"1 1"}, {}},                 // no file
      {"VCM 7 10 2 FILEx", {"1 1"}, {}},           // no such file
      {"VCM 7 10 2 FILE", {"1 2", "3 4", "5"}, {" Problem reading values in VCM file."}},
      {"VCM 7 10 2 FILE", {"1 2", "3 x", "5 6", "7 8"}, {" Problem reading values in VCM file."}},
      {"VCM 7 10 2 FILE", {"1 2", "0 0", "5 6", "7 8"}, {" Error: Row 2 of the VCM file (parameter 8) is all zero."}},
      {"VCM 7 10 1 FILE", {"2", "-4", "0", "1"}, {" Error: Row 3 of the VCM file (parameter 9) is all zero."}},
      {"VCM 7 10 1 FILE", {"0", "0", "0", "0"}, {" Error: Row 1 of the VCM file (parameter 7) is all zero."}},
      {"VCM 7 10 2 FILE",
       {"1 2", "2 4", "3 6", "1 2"},
       {" Error: VCM Gamma Model not positive definite",
        "        The columns of the VCM matrix must be linearly independent."}},
      // Parameter 8 is tied already; 9, inside the range, is equated to 5.
      {"VCM 7 8 10 2 FILE", {"1 1", "1 2", "2 1"}, {"VCM parameter 8 previously constrained: 8"}, true},
      {"VCM 7 10 2 FILE",
       {"1 1", "1 2", "2 1", "1 3"},
       {"VCM parameter 8 previously constrained: 8", "VCM parameter 9 previously constrained: 5"},
       true},
  };
  for (const BadVcm& c : cases) {
    SCOPED_TRACE(c.line);
    restart();
    if (c.tied) {
      vc_[8] = 8;
      vc_[9] = 5;
    }
    EXPECT_EQ(vcm(c.line, c.file), 1);
    std::vector<std::string> expected = c.messages;
    expected.push_back("");
    expected.push_back(" Error: Failed to parse/process VCM line");
    expected.push_back(std::string(alpha.jobline.trimmed()));
    expected.push_back("Parameter numbers must be in the range 3 to 12");
    EXPECT_EQ(report_lines(), expected);
    EXPECT_FALSE(fio::is_open(kVcmFileChannel));
    q7vxer.reset();
  }
}

TEST_F(AivcmTest, APreviouslyConstrainedParameterQueuesItsError) {
  vc_[8] = 8;
  EXPECT_EQ(vcm("VCM 7 8 10 2 FILE", {"1 1", "1 2", "2 1"}), 1);
  // The list holds the first 72 characters of a message.
  const std::string text = "VCM parameter list includes a previously constrained parameter: LINE(IC-3:IC)";
  EXPECT_EQ(held_messages(), std::vector<std::string>{"4:" + text.substr(0, 72)});
}

TEST_F(AivcmTest, AThousandRowsDoNotFitTheHeader) {
  // 1000 parameters on one column: the header m + 1000 n could not tell
  // 1000 rows from one column.
  const int32_t total = 1001;
  gamma_.assign(total + 1, 1.0);
  vc_.assign(total + 1, 0);
  ratio_.assign(total + 1, 0.0);
  integers_.assign(6 * total + 1, 0);
  area_.assign(2 * 1000 + 20, 0.0);
  ties_ = {vc_, ratio_};
  set_run(total, 1);
  EXPECT_EQ(vcm("VCM 1 1000 1 FILE", std::vector<std::string>(1000, "1")), 1);
  const std::vector<std::string> report = report_lines();
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report[0], " Error: The VCM model has 1000 rows; at most 999 parameters can be modelled.");
}

TEST_F(AivcmTest, CheckmRefusesAnAllZeroSingleColumn) {
  const std::vector<double> m{0.0, 0.0, 0.0, 0.0};  // [0] unused, rows 1 .. 3
  const std::vector<int32_t> list{0, 7, 8, 9};
  std::vector<int32_t> counts(4), flags(2), group(4);
  int32_t columns = 1;
  EXPECT_EQ(checkm(ties_, m, columns, 3, list, counts, flags, group), -1);
  EXPECT_EQ(columns, 1);
  EXPECT_EQ(vc_[8], 0);
  EXPECT_EQ(held_messages(), std::vector<std::string>{"4:The single column of the VCM model is all zero."});
}

}  // namespace
}  // namespace ostrel
