// Imputation rounds: partial residuals of a stage, the stage and round
// sums, the trace files, the averages with their between-round variances,
// and the read-back of the parameter trace.  The expected figures are
// worked by hand in the comments.
#include "model/aiimpt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "design_fixture.h"
#include "shared/fio/channels.h"

#include <unistd.h>

namespace ostrel {
namespace {

using testing_support::design_lists;
using testing_support::DesignFixture;

std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string joined(std::vector<std::string> lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

class ImputeRounds : public DesignFixture {
 protected:
  void SetUp() override {
    DesignFixture::SetUp();
    folder = std::filesystem::temp_directory_path() / ("ostrel_impute_" + std::to_string(::getpid()) + "_" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    files.base_name = (folder / "job").string();
    files.report = files.statistics = 7;
  }
  void TearDown() override {
    fio::close(files.parameter_channel);
    fio::close(files.solution_channel);
    std::filesystem::remove_all(folder);
    DesignFixture::TearDown();
  }
  // Rows y | eq 2: 1 (mu) | eq 3 or 4: 1 (a factor of two levels).
  DesignRows three_rows() {
    DesignRows rows = design_lists(ws, kDesignBase, 20000);
    rows.row_start_list = kRowStarts;
    rows.equation_count = 4;
    rows.row_count = 3;
    const int32_t level[] = {3, 4, 3};
    for (int64_t k = 1; k <= 3; ++k) {
      rows.set_row_start(k, rows.count - rows.base);
      rows.append(1, 0.0);
      rows.append(2, 1.0);
      rows.append(level[k - 1], 1.0);
    }
    return rows;
  }
  std::filesystem::path folder;
  ImputeFiles files;
};

// Stage 2 (equations 3-4) after stage 1 left mu at 1.5: the factor's
// current values drop out, every response is its kept value less 1.5, and
// the missing response of row 2 is left as it was.  The stages start from
// the constraint codes of stage 1 of iteration 1.
TEST_F(ImputeRounds, PartialResidualsAndConstraintCodesOfAStage) {
  DesignRows rows = three_rows();
  rows.row(2).response() = 99.0;
  const std::vector<ImputeStage> stages = {{}, {1, 2}, {2, 4}};
  ImputeState st;
  st.start(4, 3, 2);
  std::vector<int32_t> rgmstr = {0, 1, 4, 1};
  const std::vector<double> kept = {0.0, 10.0, kMissing, 7.0};
  q7vimpy(1, stages, rows, kept, st, rgmstr, 1);
  EXPECT_DOUBLE_EQ(rows.row(1).response(), 10.0);  // iteration 1: nothing fitted yet
  rgmstr = {0, 3, 3, 3};                           // the stage's solve changed them
  st.current = {0.0, 0.0, 1.5, 0.2, -0.4};         // [equation]
  q7vimpy(2, stages, rows, kept, st, rgmstr, 1);
  EXPECT_DOUBLE_EQ(st.current[3], 0.0);
  EXPECT_DOUBLE_EQ(st.current[4], 0.0);
  EXPECT_DOUBLE_EQ(rows.row(1).response(), 10.0 - 1.5);
  EXPECT_DOUBLE_EQ(rows.row(2).response(), 99.0);
  EXPECT_DOUBLE_EQ(rows.row(3).response(), 7.0 - 1.5);
  EXPECT_EQ(rgmstr, (std::vector<int32_t>{0, 1, 4, 1}));
}

// Six iterations, burn-in R = 3 (odd: the solution trace is written), so
// iterations 4-6 are the three rounds.  Stage 1 is equation 2, equation 3
// lies outside every stage.  sigma^2 = 1 (not listed), one parameter.
//   stage solutions P1(2) + P2(2) per round: P1 = 2, 3, 4 (P2 = 0.5):
//     mean 3, between-round variance ((2-3)^2 + 0 + (4-3)^2) / 2 = 1,
//     d(2) = 0.25 each: reported d = 0.25 + 1 = 1.25;
//   outside P1(3) = 1.0, 1.2, 1.1, d(3) = 0.5: mean 1.1,
//     variance (3.65 - 1.1 x 3.3) / 2 = 0.01, reported d = 0.51;
//   gamma(1) = 2.0, 2.6, 2.3 in the rounds: mean 2.3,
//     sd sqrt((0.09 + 0.09 + 0) / 2) = 0.3.
TEST_F(ImputeRounds, RoundsAverageSolutionsAndParametersAfterTheBurnIn) {
  ImputeState st;
  st.start(3, 1, 1);
  const double p1_stage[] = {0, 9, 9, 9, 2, 3, 4};
  const double p1_outside[] = {0, 5, 5, 5, 1.0, 1.2, 1.1};
  const double gammas[] = {0, 7, 7, 7, 2.0, 2.6, 2.3};
  std::vector<double> p1, p2, d, gamma, fallback = {0, 1.0};
  std::string error;
  for (int32_t i = 1; i <= 6; ++i) {
    p1 = {0, 0, p1_stage[i], p1_outside[i]};  // [equation]
    p2 = {0, 0, 0.5, 0};
    d = {0, 0, 0.25, 0.5};
    if (i >= 2) q7vimpaccum(2, 2, st, p1, p2, d, 1.0, i > 3);
    EXPECT_EQ(p1[2], i >= 2 ? 0.0 : p1_stage[i]);
    gamma = {0, gammas[i]};
    const ImputeIteration it{
        .iteration = i, .burn_in = 3, .pull = 0, .p1 = p1, .p2 = p2, .d = d, .gamma = gamma, .fallback = fallback};
    ASSERT_TRUE(q7vimps(it, st, files, error)) << error;
  }
  EXPECT_EQ(st.rounds, 3);
  EXPECT_DOUBLE_EQ(st.current[2], 4.5);
  double sigma2 = 1.0;
  std::vector<double> out_p1(4, 0.0), out_d(4, 0.0);
  q7vimpt(out_p1, out_d, st, sigma2, gamma, files);
  EXPECT_NEAR(out_p1[2], 3.0, 1e-12);
  EXPECT_NEAR(out_d[2], 1.25, 1e-12);
  EXPECT_NEAR(out_p1[3], 1.1, 1e-12);
  EXPECT_NEAR(out_d[3], 0.51, 1e-12);
  EXPECT_NEAR(gamma[1], 2.3, 1e-12);
  EXPECT_NEAR(st.parameter_sum_squares[1], 0.3, 1e-12);
  EXPECT_DOUBLE_EQ(sigma2, 1.0);
  // The read-back charts the one parameter over records B = 3 .. 6 (the
  // last burn-in record, 7, sets the top); its mean is over the rounds.
  q7vimplt(6, files);
  const std::string report = joined(report_lines());
  EXPECT_NE(report.find(" Variance parameter summary from    3 iterations"), std::string::npos) << report;
  EXPECT_NE(report.find("     1   2.30000      0.300000    "), std::string::npos) << report;
  EXPECT_NE(report.find(" Solutions reported in the .sln file are averages of     3 rounds of imputation"),
            std::string::npos);
  // The parameter trace: K, then labels 1 - R .. 3 with gamma x sigma^2.
  EXPECT_EQ(file_text(folder / "job.aiv"),
            "     1\n    -2   7.00000    \n    -1   7.00000    \n     0   7.00000    \n"
            "     1   2.00000    \n     2   2.60000    \n     3   2.30000    \n");
  // The solution trace: every non-zero P2, burn-in included.
  fio::close(files.solution_channel);
  const std::string bui = file_text(folder / "job.bui");
  EXPECT_EQ(bui.rfind("   1     2  0.500000    \n   2     2  0.500000    \n", 0), 0u) << bui;
  EXPECT_NE(report.find("Monitoring convergence of parameters under RBGIBBS\nwith BURNIN of 3. Each column represents "
                        "5 rounds.\nParameter 1 [   2.00000       2.30000       7.00000    ]"),
            std::string::npos)
      << report;
}

// Burn-in 2 (even): no solution trace.  "!IMR" 100 pulls every listed
// parameter to its fall-back value after each round; a parameter at or
// below 1e-20 leaves the list; sigma^2 is listed first when gamma(1) is 0.
TEST_F(ImputeRounds, PullListAndEvenBurnIn) {
  ImputeState st;
  st.start(2, 3, 1);
  std::vector<double> p1(3, 0.0), p2(3, 0.0), d(3, 0.0);
  std::vector<double> gamma = {0, 0.0, 0.8, 1e-21}, fallback = {0, 0.0, 0.5, 0.3};
  std::string error;
  for (int32_t i = 1; i <= 3; ++i) {
    const ImputeIteration it{.iteration = i,
                             .burn_in = 2,
                             .pull = 100,
                             .sigma2 = 2.5,
                             .p1 = p1,
                             .p2 = p2,
                             .d = d,
                             .gamma = gamma,
                             .fallback = fallback};
    ASSERT_TRUE(q7vimps(it, st, files, error)) << error;
    EXPECT_EQ(st.listed_count, 2);
    EXPECT_DOUBLE_EQ(st.listed[1], 2.5);
    EXPECT_DOUBLE_EQ(st.listed[2], 2.5 * 0.8);  // listed before the pull
  }
  EXPECT_DOUBLE_EQ(gamma[2], 0.5);  // pulled after round 1 (iteration 3)
  EXPECT_DOUBLE_EQ(gamma[3], 1e-21);
  EXPECT_FALSE(std::filesystem::exists(folder / "job.bui"));
}

// A trace file that ends before the records expected: the failure line,
// and no chart when fewer than half were read.
TEST_F(ImputeRounds, ShortTraceFileGivesTheFailureLineOnly) {
  {
    std::ofstream out(folder / "job.aiv");
    out << "     1\n";
    for (int label = -1; label <= 7; ++label) out << std::setw(6) << label << "   " << 1.0 + label * 0.1 << "\n";
  }
  q7vimplt(20, files);
  const std::string text = joined(report_lines());
  EXPECT_EQ(text, "Failed reading variances back:     7    20    10\n");
}

}  // namespace
}  // namespace ostrel
