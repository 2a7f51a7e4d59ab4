// Jobs with a marker file: a GBLUP model fitted through the genomic
// relationship matrix formed from 300 genotypes x 500 markers with missing
// codes equals a dense REML computed in numpy; the saved inverse is named
// after the job and the marker file; the marker effects and their
// standard errors in the marker-effects file equal numpy's; a faulty
// marker line ends the run with its text.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/fit_figures.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct JobRun {
  ProgramRun run;
  std::string report, rsv, xml;
};

// The fixture of tests/data/gblup_markers (written by
// tests/e2e/refs/gblup_markers_reml.py) in a folder of its own, and a job
// on it whose marker line is `marker_line`.
JobRun run_job(const TempFolder& folder, const std::string& marker_line, const std::string& model = "y ~ mu !r giv(id,1)",
               const std::string& job = "job") {
  for (const char* f : {"geno.grr", "data.txt"})
    if (!fs::exists(folder.path() / f)) fs::copy_file(fs::path(OSTREL_TEST_DATA) / "gblup_markers" / f, folder.path() / f);
  std::ofstream(folder.path() / (job + ".os")) << "GBLUP from markers\n id !I 300\n y\n"
                                               << marker_line << "\ndata.txt !SKIP 1 !EXT 4\n"
                                               << model << "\nresidual units\n";
  JobRun j;
  j.run = run_ostrel({"-X", job + ".os"}, folder.path());
  j.report = read_file(folder.path() / (job + ".osr"));
  j.rsv = read_file(folder.path() / (job + ".rsv"));
  j.xml = read_file(folder.path() / (job + ".xml"));
  return j;
}

// Reference (tests/e2e/refs/gblup_markers_reml.py: G = X X' / s as the
// reader forms it by default, dense REML with V = s2g G + s2e I, X = 1,
// Newton steps in log gamma to a gradient below 1e-9):
// gamma = 1.81522925148886, logL = -284.111715378543 (without the constant
// -(nu/2) log 2 pi, as the program reports it).  "!EXT 4" runs four
// iterations past convergence so that the ratio is at the maximum to 1e-5.
constexpr double kGamma = 1.81522925148886;
constexpr double kLogL = -284.111715378543;
// The same script: effects a = W X' G^-1 g-hat of markers 1, 2 and 500 and
// their standard errors from PEV(a) = s2g W - s2g^2 W X' P X W of the dense
// model (not from the program's equations).
constexpr double kEffects[3] = {0.0092375975483971, -0.0507407608862184, 0.0193927895282348};
constexpr double kErrors[3] = {0.0841685092358833, 0.0896939576705297, 0.0843198505702972};

// Lines 1, 2 and 500 of the marker-effects file: label, effect, standard
// error, weight, in fields of 16 columns.
std::vector<std::vector<double>> mef_lines(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::vector<std::vector<double>> out;
  for (int k = 0; std::getline(in, line); ++k)
    if ((k == 1 || k == 2 || k == 500) && line.size() >= 64)
      out.push_back({std::stod(line.substr(16, 16)), std::stod(line.substr(32, 16)), std::stod(line.substr(48, 16))});
  return out;
}

TEST(MarkerFilesE2E, GblupFromAMarkerFileMatchesTheDenseReml) {
  TempFolder folder("gblup-markers");
  const JobRun j = run_job(folder, "geno.grr !SA");
  ASSERT_EQ(j.run.exit_status, 0) << j.report;
  EXPECT_TRUE(has(j.report, "LogL Converged")) << j.report;
  EXPECT_TRUE(has(j.report, " Marker data [0/1/2] for 300 genotypes and 500 markers read from ")) << j.report;
  const std::vector<double> gamma = rsv_values(j.rsv);
  ASSERT_GE(gamma.size(), 3u) << j.rsv;
  EXPECT_NEAR(gamma[2], kGamma, 1e-5 * kGamma);
  EXPECT_NEAR(last_logl(j.xml), kLogL, 1e-4);  // the XML report holds 4 decimals
  // "!SA" (bare: 1, text rows) writes the inverse as job_geno.giv.
  EXPECT_TRUE(fs::exists(folder.path() / "job_geno.giv"));
  EXPECT_FALSE(fs::exists(folder.path() / "GRR.giv"));
  // The effects follow the fitted ratio (to 1e-5) and the file keeps 7
  // significant digits.
  const std::vector<std::vector<double>> mef = mef_lines(folder.path() / "job.mef");
  ASSERT_EQ(mef.size(), 3u) << read_file(folder.path() / "job.mef").substr(0, 400);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(mef[k][0], kEffects[k], 1e-4 * std::fabs(kEffects[k]) + 1e-8) << k;
    EXPECT_NEAR(mef[k][1], kErrors[k], 1e-4 * kErrors[k]) << k;
    EXPECT_NEAR(mef[k][2], 1.0 / 182.545349010678, 1e-9) << k;  // 1/s
  }
}

// A marker value as a covariate: snp(id,1) is the value of marker 1 for
// the record's genotype.  Reference (the same script): least squares of y
// on 1 and that value (code x 0.01 - 1, missing codes at the code nearest
// to the mean): slope 0.039367263369422.
TEST(MarkerFilesE2E, MarkerValueAsCovariate) {
  TempFolder folder("gblup-markers-snp");
  const JobRun j = run_job(folder, "geno.grr", "y ~ mu snp(id,1)");
  ASSERT_EQ(j.run.exit_status, 0) << j.report;
  const std::string sln = read_file(folder.path() / "job.sln");
  const auto at = sln.find("snp(id,1)");
  ASSERT_NE(at, std::string::npos) << sln;
  std::istringstream line(sln.substr(at, sln.find('\n', at) - at));
  std::string name;
  double level = 0.0, effect = 0.0;
  line >> name >> level >> effect;
  // The file holds 4 significant digits (0.3937E-01).
  EXPECT_NEAR(effect, 0.039367263369422, 6e-6) << sln;
  // No model term uses the matrix: no marker-effects file.
  EXPECT_FALSE(fs::exists(folder.path() / "job.mef"));
}

TEST(MarkerFilesE2E, FaultyMarkerLinesEndTheRunWithTheirTexts) {
  struct Case {
    const char* line;
    const char* text;
  };
  for (const Case c : {Case{"geno.grr 12", " Error at ?? in geno.grr ??12"},
                       // 300 genotypes and 20 markers: G has rank 20.
                       Case{"geno.grr !MA 20 !CEN !NSD 0", "Specify !NSD "},
                       Case{"geno.grr !FBA", "Marker reweighting (!FBA, !FBB): not built yet"}}) {
    TempFolder folder("gblup-markers-bad");
    const JobRun j = run_job(folder, c.line);
    EXPECT_EQ(j.run.exit_status, 1) << c.line << "\n" << j.report;
    EXPECT_TRUE(has(j.report, c.text)) << c.line << "\n" << j.report;
  }
}

}  // namespace
}  // namespace ostrel::e2e
