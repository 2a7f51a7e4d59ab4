// What a fitted run leaves beside its report, and the runs that stop
// early on request: the binary copy of the data with the residuals of the
// fit (read back as the data file of a later job), the restart file of a
// job whose variance parameters are tied by a constraint line, and a
// "!BLUP" run that solves the equations once without estimating the
// variance parameters.
//
// Reference figures:
//  - Dyestuff fitted values: R 4.2, lme4 1.1-31,
//      fit <- lmer(Yield ~ 1 + (1|Batch), Dyestuff, REML = TRUE); fitted(fit)
//    one value per batch, listed below; the residuals checked are the
//    yields less those values, formed in the test.
//  - Penicillin with the plate ratio tied to twice the sample ratio: a
//    dense numpy maximisation of the profiled REML log-likelihood over the
//    sample ratio g (V = s2 (I + g Zs Zs' + 2 g Zp Zp'), golden section then
//    Newton steps on central differences to a gradient of 3e-7):
//    g = 3.223622232616307, s2 = 0.30194691191629003, logL (without
//    -(nu/2) ln 2 pi) = -41.59761959901712.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/binary_data.h"
#include "e2e/fit_figures.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A copy of an example's folder with its job file changed by `edit`.
void copy_example(const std::string& name, const fs::path& folder) {
  const fs::path source = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / name;
  for (const auto& e : fs::directory_iterator(source)) fs::copy(e.path(), folder / e.path().filename());
}

void replace_in(const fs::path& file, const std::string& from, const std::string& to) {
  std::string text = read_file(file);
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  write_file(file, text);
}

// The value block of a restart file (the line after its comments).
std::string rsv_value_block(const std::string& rsv) {
  std::istringstream in(rsv);
  std::string line;
  bool comments = false;
  while (std::getline(in, line)) {
    const bool comment = line.rfind('#', 0) == 0;
    if (comments && !comment) return line;
    comments = comments || comment;
  }
  return {};
}

TEST(RunOutputsE2E, DataCopyHoldsTheResidualsAndReadsBackToTheSameFit) {
  TempFolder folder("drs");
  copy_example("dyestuff", folder.path());
  replace_in(folder.path() / "dyestuff.os", "dyestuff.csv !SKIP 1", "dyestuff.csv !SKIP 1 !RES 2");
  ASSERT_EQ(run_ostrel({"-X", "dyestuff.os"}, folder.path()).exit_status, 0);
  const std::string report = read_file(folder.path() / "dyestuff.osr");
  // "!RES 2" writes doubles: the batch code and the yield, then a residual.
  EXPECT_TRUE(has(report, "     2 data and  1 residual field(s) written to dyestuff.drs in double precision binary\n"))
      << report;

  // lme4's fitted values by batch (A .. F, coded 1 .. 6 in the copy).
  const std::map<int, double> fitted{{1, 1509.89314863}, {2, 1527.89126336}, {3, 1556.06222555},
                                     {4, 1504.41546154}, {5, 1584.23318774}, {6, 1482.50471317}};
  const auto records = double_records(folder.path() / "dyestuff.drs");
  ASSERT_EQ(records.size(), 30u);
  const std::string csv = read_file(folder.path() / "dyestuff.csv");
  std::istringstream lines(csv);
  std::string line;
  std::getline(lines, line);  // heading
  for (const auto& r : records) {
    ASSERT_TRUE(std::getline(lines, line));
    ASSERT_EQ(r.size(), 3u);
    const int batch = line[0] - 'A' + 1;
    const double yield = std::stod(line.substr(2));
    EXPECT_EQ(r[0], static_cast<double>(batch)) << line;
    EXPECT_EQ(r[1], yield) << line;
    // The residuals come from the last iteration's solutions, whose ratio
    // lies within 1e-5 of lme4's: the fitted values agree to 1e-4.
    EXPECT_NEAR(r[2], yield - fitted.at(batch), 1e-4) << line;
  }

  // The copy is the data file of a later job: the batch codes as levels.
  TempFolder later("drs-back");
  fs::copy(folder.path() / "dyestuff.drs", later.path() / "dyestuff.drs");
  write_file(later.path() / "copy.os",
             "Dyestuff from its copy\n Batch !I 6\n Yield\n Residual\ndyestuff.drs\nYield ~ mu !r Batch\n"
             "residual units\n");
  ASSERT_EQ(run_ostrel({"-X", "copy.os"}, later.path()).exit_status, 0);
  const std::string again = read_file(later.path() / "copy.osr");
  EXPECT_TRUE(has(again, "LogL Converged")) << again;
  EXPECT_EQ(rsv_value_block(read_file(later.path() / "copy.rsv")),
            rsv_value_block(read_file(folder.path() / "dyestuff.rsv")));
  EXPECT_EQ(last_logl(read_file(later.path() / "copy.xml")), last_logl(read_file(folder.path() / "dyestuff.xml")));
  EXPECT_EQ(last_s2(again), last_s2(report));
}

// The plate ratio (parameter 3) is tied to twice the sample ratio
// (parameter 2, the leader): the update keeps the tie, so the fit is the
// constrained maximum, and the restart file names the leader and the link
// ratio of both parameters.
TEST(RunOutputsE2E, TiedParametersFitTheConstrainedMaximumAndShowTheirLinkRatios) {
  TempFolder folder("tied");
  copy_example("penicillin", folder.path());
  replace_in(folder.path() / "penicillin.os", "residual units", "residual units !CON 1\n3*2 2");
  ASSERT_EQ(run_ostrel({"-X", "penicillin.os"}, folder.path()).exit_status, 0);
  const std::string report = read_file(folder.path() / "penicillin.osr");
  const std::string rsv = read_file(folder.path() / "penicillin.rsv");
  EXPECT_TRUE(has(report, "LogL Converged")) << report;
  // I4, G16.8, then the leader as I4 and the link ratio as G13.6.
  EXPECT_TRUE(has(rsv, "   2, G, P,    3.22362")) << rsv;
  EXPECT_TRUE(has(rsv, "       2  1.00000    \n")) << rsv;
  EXPECT_TRUE(has(rsv, "   3, G, C,    6.44724")) << rsv;
  EXPECT_TRUE(has(rsv, "       2  2.00000    \n")) << rsv;
  std::istringstream block(rsv_value_block(rsv));
  std::vector<double> gamma(5, 0.0);
  for (std::size_t k = 1; k < gamma.size(); ++k) block >> gamma[k];
  // The value block holds single-precision values: 1e-6 relative.
  EXPECT_NEAR(gamma[2], 3.223622232616307, 1e-6 * 3.22);
  EXPECT_NEAR(gamma[3], 2.0 * 3.223622232616307, 1e-6 * 6.45);
  EXPECT_NEAR(last_s2(report), 0.30194691191629003, 5e-5 * 0.302);  // S2 shows 5 digits
  EXPECT_NEAR(last_logl(read_file(folder.path() / "penicillin.xml")), -41.59761959901712, 1e-4);
}

// "!BLUP 1": one iteration solves the equations at the starting values
// and the run ends with the notice; the parameters keep their starting
// values, and no information criteria are formed without residual df.
TEST(RunOutputsE2E, BlupRunSolvesOnceAndKeepsTheStartingValues) {
  TempFolder folder("blup");
  copy_example("dyestuff", folder.path());
  replace_in(folder.path() / "dyestuff.os", "dyestuff.csv !SKIP 1", "dyestuff.csv !SKIP 1 !BLUP 1 !MAXIT 9");
  ASSERT_EQ(run_ostrel({"-X", "dyestuff.os"}, folder.path()).exit_status, 0);
  const std::string report = read_file(folder.path() / "dyestuff.osr");
  EXPECT_EQ(count(report, " LogL="), 1) << report;
  EXPECT_TRUE(has(report, "0 df   0.1000")) << report;  // the Batch ratio's starting value
  EXPECT_TRUE(has(report,
                  " Notice:  Variance parameters were not estimated because the !BLUP qualifier was "
                  "specified.\n"))
      << report;
  EXPECT_TRUE(has(report, "BLUP run done")) << report;
  EXPECT_FALSE(has(report, "Bayesian Information Criterion")) << report;
  EXPECT_FALSE(has(report, "ABORTED")) << report;
}

// A weighted analysis runs through its iterations to a finished fit (its
// figures are checked against a dense weighted fit in fits_e2e_test.cpp).
TEST(RunOutputsE2E, WeightedAnalysisRunsToItsFit) {
  TempFolder folder("weighted");
  write_file(folder.path() / "w.csv", "Batch,Yield,w\nA,1545,1\nA,1440,2\nB,1540,1\nB,1555,3\nC,1595,2\nC,1580,1\n");
  write_file(folder.path() / "w.os",
             "Weighted\n Batch !A\n Yield\n w\nw.csv !SKIP 1\nYield !WT w ~ mu !r Batch\nresidual units\n");
  const ProgramRun run = run_ostrel({"w.os"}, folder.path());
  EXPECT_EQ(run.exit_status, 0) << run.out;
  const std::string report = read_file(folder.path() / "w.osr");
  EXPECT_FALSE(has(report, "not built yet")) << report;
  EXPECT_TRUE(has(report, " LogL=")) << report;
}

}  // namespace
}  // namespace ostrel::e2e
