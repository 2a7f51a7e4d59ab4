// Jobs with G-inverse and relationship-matrix files: a GBLUP model fitted
// through a relationship matrix given as dense text rows, as
// double-precision binary rows, inverted as it stands or with "!PSD", saved
// with "!SAV" and read back, and through its inverse given as triples; and
// files whose faults end the run with their texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

// The fixture of tests/data/gblup (written by tests/e2e/refs/gblup_reml.py)
// in a folder of its own, and a job on it whose relationship line is
// `matrix_line`.
void copy_fixture(const TempFolder& folder) {
  for (const char* f : {"gblup.grm", "gblup.giv", "gblup.dgrm", "data.txt"})
    fs::copy_file(fs::path(OSTREL_TEST_DATA) / "gblup" / f, folder.path() / f);
}

JobRun run_job(const TempFolder& folder, const std::string& matrix_line) {
  std::ofstream(folder.path() / "job.os") << "GBLUP\n id !I 80\n y\n"
                                          << matrix_line << "\ndata.txt !SKIP 1 !EXT 4\n"
                                          << "y ~ mu !r giv(id,1)\nresidual units\n";
  JobRun j;
  j.run = run_ostrel({"-X", "job.os"}, folder.path());
  j.report = read_file(folder.path() / "job.osr");
  j.rsv = read_file(folder.path() / "job.rsv");
  j.xml = read_file(folder.path() / "job.xml");
  return j;
}

// Reference (tests/e2e/refs/gblup_reml.py, dense REML in numpy with
// V = s2g Z G Z' + s2e I, X = 1, Newton steps in log gamma to a gradient
// below 1e-9): gamma = 1.75540076602766, s2e = 0.902140785007964,
// logL = -123.16235406823 (without the constant -(nu/2) log 2 pi, as the
// program reports it).  "!EXT 4" runs four iterations past convergence so
// that the ratio is at the maximum to 1e-5.
constexpr double kGamma = 1.75540076602766;
constexpr double kLogL = -123.16235406823;

void expect_reference_fit(const JobRun& j, const std::string& what) {
  ASSERT_EQ(j.run.exit_status, 0) << what << "\n" << j.report;
  EXPECT_TRUE(has(j.report, "LogL Converged")) << what << "\n" << j.report;
  const std::vector<double> gamma = rsv_values(j.rsv);
  ASSERT_GE(gamma.size(), 3u) << what << "\n" << j.rsv;
  EXPECT_NEAR(gamma[2], kGamma, 1e-5 * kGamma) << what;
  // The XML report holds the log-likelihood with 4 decimals.
  EXPECT_NEAR(last_logl(j.xml), kLogL, 1e-4) << what;
}

TEST(RelationshipFilesE2E, GblupFitsMatchTheDenseRemlInEveryForm) {
  struct Case {
    const char* line;
    const char* read_text;
  };
  for (const Case c :
       {Case{"gblup.grm", " Inverse G structure of      80 rows obtained by inverting matrix read from "},
        Case{"gblup.grm !PSD", " Inverse G structure of      80 rows obtained by inverting matrix read from "},
        Case{"gblup.dgrm", " Reading "},
        Case{"gblup.giv", " Inverse G structure of      80 rows having      3240 non zero cells read from "}}) {
    TempFolder folder("gblup-forms");
    copy_fixture(folder);
    const JobRun j = run_job(folder, c.line);
    expect_reference_fit(j, c.line);
    EXPECT_TRUE(has(j.report, c.read_text)) << c.line << "\n" << j.report;
  }
}

TEST(RelationshipFilesE2E, SavedInverseIsReadBackByTheNextJob) {
  TempFolder folder("gblup-save");
  copy_fixture(folder);
  // "!SAV" on a missing ".dgiv" rebuilds it from the ".dgrm" of its stem.
  fs::remove(folder.path() / "gblup.grm");
  const JobRun first = run_job(folder, "gblup.dgiv !SAV");
  expect_reference_fit(first, "first");
  EXPECT_TRUE(has(first.report, " Unable to open .giv file gblup.dgiv")) << first.report;
  EXPECT_TRUE(has(first.report, " G Inverse written to gblup.dgiv")) << first.report;
  ASSERT_TRUE(fs::exists(folder.path() / "gblup.dgiv"));
  fs::remove(folder.path() / "gblup.dgrm");
  const JobRun second = run_job(folder, "gblup.dgiv");
  expect_reference_fit(second, "second");
  EXPECT_TRUE(has(second.report, " Inverse G structure of      80 rows obtained from ")) << second.report;
}

TEST(RelationshipFilesE2E, FaultyFilesEndTheRunWithTheirTexts) {
  struct Case {
    const char* line;
    std::string contents;  // written to the file named first on the line
    const char* text;
  };
  const std::string le4 = std::string("\x10\0\0\0", 4);
  const std::vector<Case> cases{
      // A missing relationship matrix is found missing with the other file lines.
      {"missing.grm", "", "There is no file called missing.grm"},
      // A record that promises 16 bytes and ends after 8.
      {"cut.dgrm", le4 + std::string(8, '\0'), " Error: After 0 lines: something wrong reading cut.dgrm"},
      // Row 2 of the binary file holds one value instead of two.
      {"short.dgrm",
       std::string("\x08\0\0\0", 4) + std::string(8, '\0') + std::string("\x08\0\0\0", 4) +
           std::string("\x08\0\0\0", 4) + std::string(8, '\0') + std::string("\x08\0\0\0", 4),
       " Is the file format !DENSE? or is Row/Column reversed?"},
      {"sing.grm", "1\n1 1\n", "        1 singularities,        0 negative_pivots in G matrix of order        2"},
      {"bad.giv", "1 2 0.5\n", " Error: After 0 lines: something wrong reading bad.giv"},
      {"big.giv !DEN 3000000", "1\n", " Error: Increase Workspace for this matrix."},
  };
  for (const Case& c : cases) {
    TempFolder folder("gblup-faults");
    copy_fixture(folder);
    const std::string file = std::string(c.line).substr(0, std::string(c.line).find(' '));
    if (!c.contents.empty()) std::ofstream(folder.path() / file, std::ios::binary) << c.contents;
    const JobRun j = run_job(folder, c.line);
    EXPECT_EQ(j.run.exit_status, 1) << c.line << "\n" << j.report;
    EXPECT_TRUE(has(j.report, c.text)) << c.line << "\n" << j.report;
  }
}

}  // namespace
}  // namespace ostrel::e2e
