// OWN structures end to end: examples/own_ar1 fits the sleep-study model
// with random subject effects whose covariance g s2 C(rho),
// C(rho)_ij = rho^|i - j|, comes from the user's program
// (tests/helpers/own_ar1_program.cpp, copied beside the job as own_ar1);
// the program is run before every iteration.  Also: programs that fail or
// leave no answer end the run with error 4, and a job name holding shell
// syntax runs nothing else.
//
// Reference figures: a dense numpy maximisation of the same profiled REML
// log-likelihood (tests/e2e/refs/own_ar1_subjects_reml.py, run from the
// source root with /usr/bin/python3) gives
//   rho -0.1236189844  g 1.4172297595  s2 960.4454903625  logL -729.5571705028
// without the constant -(nu/2) ln(2 pi), which the program omits too.  The
// parameters are read from the restart file (8 significant digits; the
// exchange files carry 8 as well), S2 from the last iteration line (5
// digits) and the LogL from the XML report (7 digits).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/fit_figures.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The example's folder copied with the user's program beside the job.
void prepare(const TempFolder& folder) {
  const fs::path source = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "own_ar1";
  for (const auto& e : fs::directory_iterator(source)) fs::copy(e.path(), folder.path() / e.path().filename());
  fs::copy(OSTREL_OWN_HELPER, folder.path() / "own_ar1");
}

TEST(OwnE2E, UsersProgramFitMatchesDenseReml) {
  TempFolder folder("own-fit");
  prepare(folder);
  const ProgramRun run = run_ostrel({"-X", "own_ar1.os"}, folder.path());
  const std::string report = read_file(folder.path() / "own_ar1.osr");
  ASSERT_EQ(run.exit_status, 0) << report;
  EXPECT_TRUE(has(report, "LogL Converged")) << report;
  // The exchange files of the last iteration: stem own_ar1 and letter B.
  EXPECT_TRUE(fs::exists(folder.path() / "own_ar1B.own"));
  EXPECT_TRUE(fs::exists(folder.path() / "own_ar1B.gdg"));
  const std::vector<double> gamma = rsv_values(read_file(folder.path() / "own_ar1.rsv"));
  ASSERT_GE(gamma.size(), 7u);
  EXPECT_NEAR(gamma[5], -0.1236189844, 1e-5 * 0.1236189844);
  EXPECT_NEAR(gamma[6], 1.4172297595, 1e-5 * 1.4172297595);
  EXPECT_NEAR(last_s2(report), 960.4454903625, 5e-5 * 960.4454903625) << report;
  EXPECT_NEAR(last_logl(read_file(folder.path() / "own_ar1.xml")), -729.5571705028, 1e-4);
}

// The OWN program as the residual correlation over the four ages of each
// child (examples/own_ar1/orthodont_own.os) fits as the built-in AR(1)
// residual of examples/orthodont/orthodont_ar1.os, whose figures equal
// nlme's gls with corAR1 (fits_ar_e2e_test.cpp): rho 0.625867139783,
// S2 5.29688124005, LogL -126.235601562915.  The exchange files carry 8
// significant digits, so the parameters agree to about 1e-7.
TEST(OwnE2E, ResidualFromTheUsersProgramMatchesTheBuiltInAr1) {
  TempFolder folder("own-residual");
  prepare(folder);
  const ProgramRun run = run_ostrel({"-X", "orthodont_own.os"}, folder.path());
  const std::string report = read_file(folder.path() / "orthodont_own.osr");
  ASSERT_EQ(run.exit_status, 0) << report;
  EXPECT_TRUE(has(report, "LogL Converged")) << report;
  const std::vector<double> gamma = rsv_values(read_file(folder.path() / "orthodont_own.rsv"));
  ASSERT_GE(gamma.size(), 6u);
  EXPECT_NEAR(gamma[5], 0.625867139783, 1e-6);
  EXPECT_NEAR(last_s2(report), 5.29688124005, 5e-5 * 5.29688124005) << report;
  EXPECT_NEAR(last_logl(read_file(folder.path() / "orthodont_own.xml")), -126.235601562915, 1e-4);
}

// A complete answer for the example's structure (n = 18, q = 2): the
// identity and two zero derivatives, as packed triangles.
std::string stale_answer() {
  std::string text = "   18    2    1    0\n 0.3000000D+00 0.1000000D+01\n";
  int in_record = 0;
  for (int x = 0; x <= 2; ++x) {
    for (int i = 1; i <= 18; ++i)
      for (int j = 1; j <= i; ++j) {
        text += x == 0 && i == j ? " 0.1000000D+01" : " 0.0000000D+00";
        if (++in_record == 6) {
          text += "\n";
          in_record = 0;
        }
      }
    if (in_record != 0) text += "\n";
    in_record = 0;
  }
  return text;
}

// A program that fails, or ends well but leaves no answer, ends the run
// with the failure of the exchange: no stale answer is read.
TEST(OwnE2E, FailingProgramEndsTheRun) {
  struct Case {
    const char* program;
    std::string text;
  };
  const Case cases[] = {
      {"false", " Error: OWN program false ended with exit status 1"},
      {"true", "Failed to open own_ar1B.gdg"},
      {"./no_such_program", " Error: OWN program ./no_such_program could not be started"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    TempFolder folder("own-fail");
    prepare(folder);
    std::string job = read_file(folder.path() / "own_ar1.os");
    job.replace(job.find("./own_ar1"), 9, c.program);
    write_file(folder.path() / "own_ar1.os", job);
    // A complete answer of an earlier run lies ready: V = I, no change.
    write_file(folder.path() / "own_ar1B.gdg", stale_answer());
    const ProgramRun run = run_ostrel({"own_ar1.os"}, folder.path());
    const std::string report = read_file(folder.path() / "own_ar1.osr");
    EXPECT_EQ(run.exit_status, 1) << report;
    EXPECT_TRUE(has(report, c.text)) << report;
    EXPECT_TRUE(has(report, "Failed to process VURUZERA files")) << report;
    EXPECT_FALSE(has(report, "LogL Converged")) << report;
  }
}

// A job whose name holds shell syntax: the user's program receives the
// name as one argument and nothing else is run.
TEST(OwnE2E, ShellSyntaxInTheJobNameRunsNothing) {
  TempFolder folder("own-shell");
  prepare(folder);
  const std::string job = "t;touch${IFS}made$(touch${IFS}made2)";
  fs::rename(folder.path() / "own_ar1.os", folder.path() / (job + ".os"));
  const ProgramRun run = run_ostrel({job + ".os"}, folder.path());
  EXPECT_EQ(run.exit_status, 0) << read_file(folder.path() / (job + ".osr"));
  EXPECT_FALSE(fs::exists(folder.path() / "made"));
  EXPECT_FALSE(fs::exists(folder.path() / "made2"));
  EXPECT_EQ(read_file(folder.path() / (job + "B.args")), job + "B\n");
}

}  // namespace
}  // namespace ostrel::e2e
