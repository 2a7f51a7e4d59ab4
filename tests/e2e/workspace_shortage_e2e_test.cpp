// Jobs whose equations or relationship matrices do not fit in the
// workspace they start in: the program sizes the workspace for them before
// the run, and a run that still finds too little room runs again in a
// larger one with the notice that says so, never ending on a fault that
// names something else (a structure that is not positive definite, a file
// that could not be read).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The workspace of each start ("     33 Mbyte  job" on the screen).
std::vector<int> start_megabytes(const std::string& screen) {
  std::vector<int> sizes;
  for (const std::string& line : lines_of(screen)) {
    const auto at = line.find(" Mbyte  ");
    if (at == std::string::npos || at < 7) continue;
    sizes.push_back(std::atoi(line.substr(at - 7, 7).c_str()));
  }
  return sizes;
}

// The iteration lines of a report ("   1 LogL=-5589.98     S2= ...").
std::vector<std::string> iteration_lines(const std::string& report) {
  std::vector<std::string> lines;
  for (const std::string& line : lines_of(report))
    if (has(line, " LogL=") && has(line, " S2=")) lines.push_back(line);
  return lines;
}

// A field trial of 120 x 80 plots and 300 varieties (plot k has variety
// 7k mod 300 + 1) with AR1 x AR1 plot errors (0.6 down the rows, 0.5
// along them) and an independent plot error, normal values from a fixed
// seed.  With a units term the equations are the 9,600 plots and the 301
// dense ones (the mean and the varieties); the residual joins every plot
// to its neighbours, so eliminating the plots brings nearly every dense
// equation into each plot's factor row: some 2.9 million nodes, more than
// a workspace of 33 Mbytes holds.  "!MAXIT 1": one iteration shows the fit.
void write_trial(const TempFolder& folder, const std::string& option_line) {
  constexpr int kRows = 120, kCols = 80, kVarieties = 300;
  std::mt19937 rng(81003u);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> effect(kVarieties);
  for (double& v : effect) v = normal(rng);
  std::vector<double> e(static_cast<std::size_t>(kRows * kCols), 0.0);
  // e(i, j) = 0.6 e(i-1, j) + 0.5 e(i, j-1) - 0.3 e(i-1, j-1) + z(i, j)
  const auto at = [&](int i, int j) -> double {
    return i < 0 || j < 0 ? 0.0 : e[static_cast<std::size_t>(i * kCols + j)];
  };
  std::string data = "row col variety yield\n";
  char line[96];
  for (int i = 0; i < kRows; ++i)
    for (int j = 0; j < kCols; ++j) {
      const double v = 0.6 * at(i - 1, j) + 0.5 * at(i, j - 1) - 0.3 * at(i - 1, j - 1) + normal(rng);
      e[static_cast<std::size_t>(i * kCols + j)] = v;
      const int variety = (i * kCols + j) * 7 % kVarieties;
      std::snprintf(line, sizeof line, "%d %d %d %.4f\n", i + 1, j + 1, variety + 1,
                    10.0 + effect[static_cast<std::size_t>(variety)] + v + 0.5 * normal(rng));
      data += line;
    }
  write_file(folder.path() / "trial.txt", data);
  write_file(folder.path() / "job.os",
             "AR1 x AR1 trial with a units term\n row 120\n col 80\n variety 300\n yield\n"
             "trial.txt !SKIP 1 " +
                 option_line + "\nyield ~ mu variety !r units\nresidual ar1(row).ar1(col)\n");
}

struct JobRun {
  ProgramRun run;
  std::string report;
};

JobRun run_trial(const std::string& tag, const std::vector<std::string>& args, const std::string& options) {
  TempFolder folder(tag);
  write_trial(folder, options);
  JobRun j;
  j.run = run_ostrel(args, folder.path());
  j.report = read_file(folder.path() / "job.osr");
  return j;
}

// Left to the program, the workspace is sized before the run for the
// plots' factor rows (9,600 x 301 nodes of two words, beyond the 32
// Mbytes of a small job): one start ("!DES" ends the run once the design
// is written).  Formerly the job started in 32 Mbytes and ended in
// iteration 1 on "Variance structure is not positive definite" (fault
// 1164) with status 1.
TEST(WorkspaceShortageE2E, UnitsJoinedByTheResidualGetTheirWorkspaceBeforeTheRun) {
  const JobRun sized = run_trial("shortage-sized", {"job.os"}, "!DES");
  ASSERT_EQ(sized.run.exit_status, 0) << sized.run.out;
  const std::vector<int> starts = start_megabytes(sized.run.out);
  ASSERT_EQ(starts.size(), 1u) << sized.run.out;
  EXPECT_GT(starts[0], 46) << sized.run.out;  // 2 x 9,600 x 301 words of 8 bytes
  EXPECT_TRUE(has(sized.report, "Write Design Matrix")) << sized.report;
}

// Started in 33 Mbytes the absorption of iteration 1 runs out of room:
// that is a workspace shortage, so the job runs again in four times the
// workspace (128 Mbytes) and makes its iteration.  Formerly it ended
// there on "Variance structure is not positive definite" (fault 1164),
// status 1.  The shortage arises inside the absorption only when the
// factor rows outgrow the equations' first rows many times over, as
// here; smaller trials are caught before it by the check of the
// equations' room, which already asked for more.
TEST(WorkspaceShortageE2E, AShortageInTheAbsorptionRunsTheJobAgain) {
  const JobRun j = run_trial("shortage-rerun", {"-w33", "job.os"}, "!MAXIT 1");
  EXPECT_EQ(j.run.exit_status, 0) << j.run.out;
  EXPECT_EQ(start_megabytes(j.run.out), (std::vector<int>{33, 128})) << j.run.out;
  EXPECT_TRUE(has(j.run.out, " Notice: Resize Workspace  !WORKSPACE          128\n")) << j.run.out;
  EXPECT_FALSE(has(j.run.out, "not positive definite")) << j.run.out;
  EXPECT_FALSE(has(j.run.out, "FAULT")) << j.run.out;
  EXPECT_EQ(iteration_lines(j.report).size(), 1u) << j.report;
}

// A G-inverse of 3,000 rows as double-precision binary rows (the
// identity; 4.5 million words packed), more than a workspace of 32 or 33
// Mbytes holds.  "!DES" ends the run once the design is written.
void write_giv_job(const TempFolder& folder) {
  constexpr int64_t kOrder = 3000;
  std::string rows;
  rows.reserve(static_cast<std::size_t>(8 * kOrder * (kOrder + 1) / 2 + 8 * kOrder));
  for (int64_t i = 1; i <= kOrder; ++i) {
    const auto bytes = static_cast<int32_t>(8 * i);
    std::vector<double> row(static_cast<std::size_t>(i), 0.0);
    row.back() = 1.0;
    rows.append(reinterpret_cast<const char*>(&bytes), 4);
    rows.append(reinterpret_cast<const char*>(row.data()), static_cast<std::size_t>(bytes));
    rows.append(reinterpret_cast<const char*>(&bytes), 4);
  }
  write_file(folder.path() / "big.dgiv", rows);
  std::string data = "id y\n";
  for (int k = 0; k < 200; ++k) data += std::to_string(k * 13 % kOrder + 1) + " " + std::to_string(k % 17) + "\n";
  write_file(folder.path() / "data.txt", data);
  write_file(folder.path() / "job.os",
             "GBLUP\n id !I 3000\n y\nbig.dgiv\ndata.txt !SKIP 1 !DES\ny ~ mu !r giv(id,1)\nresidual units\n");
}

// The matrix file is counted when the workspace is sized (4 x 4.5 million
// words, a quarter to spare: 181 Mbytes), and a workspace chosen too small
// for it asks for that much and runs the job again.  Formerly the job ran
// in 32 Mbytes and ended on " Error: Increase Workspace for this matrix."
// and "Failed reading relationship file big.dgiv" with status 1.
TEST(WorkspaceShortageE2E, RelationshipMatrixFilesAreCountedAndAShortageRunsAgain) {
  TempFolder folder("shortage-giv");
  write_giv_job(folder);
  const ProgramRun sized = run_ostrel({"job.os"}, folder.path());
  EXPECT_EQ(sized.exit_status, 0) << sized.out;
  EXPECT_EQ(start_megabytes(sized.out), std::vector<int>{181}) << sized.out;
  EXPECT_TRUE(has(read_file(folder.path() / "job.osr"), " Inverse G structure of    3000 rows obtained from big.dgiv"));

  const ProgramRun rerun = run_ostrel({"-w33", "job.os"}, folder.path());
  EXPECT_EQ(rerun.exit_status, 0) << rerun.out;
  EXPECT_EQ(start_megabytes(rerun.out), (std::vector<int>{33, 181})) << rerun.out;
  EXPECT_TRUE(has(rerun.out, " Notice: Resize Workspace  !WORKSPACE          181\n")) << rerun.out;
  EXPECT_FALSE(has(rerun.out, "Error")) << rerun.out;
  EXPECT_FALSE(has(rerun.out, "Failed reading relationship file")) << rerun.out;
  EXPECT_TRUE(has(read_file(folder.path() / "job.osr"), "Write Design Matrix"));
}

}  // namespace
}  // namespace ostrel::e2e
