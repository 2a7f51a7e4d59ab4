// Whole variance-structure jobs run through the built program up to the
// iterations: a variance-component job, a random regression, a two-trait
// job, a field trial in sections and a VCM constraint model read from a
// file.  Each reaches the iterations (its report has the line of
// iteration 1) with the
// structure table, the parameter list and the section records that the
// report and the option-E listing on the screen show; each has a bad input
// that ends the run with its own text.  Expected lines are worked out by
// hand from the layouts and the set-up rules, as each test says.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kNotBuilt = "Iterations: not built yet";

struct Outcome {
  ProgramRun run;
  std::string report;
};

// Runs job.os with the option letter E (the set-up listing on the screen)
// in a fresh folder holding the given files.
Outcome run_job(const std::string& job, const std::vector<std::pair<std::string, std::string>>& files) {
  TempFolder folder("variance");
  for (const auto& [name, text] : files) write_file(folder.path() / name, text);
  write_file(folder.path() / "job.os", job);
  Outcome out;
  out.run = run_ostrel({"-E", "job.os"}, folder.path());
  out.report = read_file(folder.path() / "job.osr");
  return out;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The first line the iterations write to the screen: the progress letters
// of iteration 1 (capital letters only), a time line or a fault line.
bool iteration_output(const std::string& line) {
  if (line.starts_with(" >>>>>") || line.starts_with(" FAULT") || line.find(" LogL=") != std::string::npos) return true;
  return !line.empty() && std::all_of(line.begin(), line.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The lines of the option-E listing from its "Sections:" line up to the
// iterations' output, as the test compares them.
std::vector<std::string> listing(const std::string& screen) {
  std::vector<std::string> lines;
  bool in = false;
  for (const std::string& line : lines_of(screen)) {
    if (line.starts_with("Sections:")) in = true;
    if (!in) continue;
    if (line == " " + kNotBuilt || iteration_output(line)) break;
    lines.push_back(line);
  }
  return lines;
}

// The run reached the iterations: the line of iteration 1 is reported.
bool reached_iterations(const Outcome& out) { return has(out.report, "   1 LogL="); }

void expect_failed_with(const Outcome& out, const std::string& text) {
  EXPECT_EQ(out.run.exit_status, 1) << out.run.out;
  EXPECT_TRUE(has(out.report, " Fault: " + text)) << out.report;
  EXPECT_FALSE(has(out.report, kNotBuilt)) << out.report;
}

// Two treatments in three blocks on two days, one plot each.
const std::string kTrial =
    "10.1 1 1 1\n11.2 1 1 2\n 9.8 1 2 1\n10.5 1 2 2\n12.0 2 1 1\n11.7 2 1 2\n"
    "12.9 2 2 1\n12.2 2 2 2\n 9.5 1 3 1\n10.0 1 3 2\n11.1 2 3 1\n11.9 2 3 2\n";
const std::string kVcJob =
    "Variance components\n y\n trt !I 2\n block !I 3\n day !I 2\ntrial.txt\ny ~ mu trt !r block day\n"
    "residual units\n";

// One fixed factor, two random factors and a residual of units: the
// equations are mu 1 + trt 2 + block 3 + day 2 = 8 (mu and trt dense, 3);
// the model terms in the order the term checks leave (trt, mu, day,
// block) hold parameters 1-4, fixed ones at 0 and random ones at the
// default 0.1 with type G (2: one trait, one section), each on its own
// scaled identity (term code = its place); the residual is one identity
// record over the 12 records (units, column 6) with the section variance
// 1.0 (type V, 1) as parameter 5.
TEST(VarianceJobsE2E, VarianceComponents) {
  const Outcome out = run_job(kVcJob, {{"trial.txt", kTrial}});
  EXPECT_TRUE(has(out.report, " Forming        8 equations:   3 dense.\n")) << out.report;
  // The parameters shown at the end are the two random-term variances
  // (3 and 4); the residual variance that follows the terms is not shown.
  const auto final_line = out.report.find(" Final parameter values" + std::string(23, ' '));
  ASSERT_NE(final_line, std::string::npos) << out.report;
  std::istringstream shown(out.report.substr(final_line + 46, out.report.find('\n', final_line) - final_line - 46));
  EXPECT_EQ(std::distance(std::istream_iterator<double>(shown), std::istream_iterator<double>()), 2) << out.report;
  EXPECT_TRUE(has(out.report, " Finished: ")) << out.report;
  EXPECT_TRUE(reached_iterations(out)) << out.report;
  EXPECT_EQ(listing(out.run.out), (std::vector<std::string>{
                                      "Sections:     1     1     0",
                                      "    12   0   0   0   0     1   1   0   0   0   0   0   0   6   1   6",
                                      " 0.000E+00     1     0     0",
                                      " 0.000E+00     1     0     0",
                                      " 0.100E+00     1     2     0",
                                      " 0.100E+00     1     2     0",
                                      " 0.100E+01     1     1     0",
                                      "trt                        0   0",
                                      "mu                         0   0",
                                      "day                        3   0",
                                      "block                      4   0",
                                      "     0     0     0     0     0",
                                  }));
}

// A VS statement naming a fixed term: it has no structure to change.
TEST(VarianceJobsE2E, VarianceComponentsVsStatementOnAFixedTerm) {
  const Outcome out = run_job(kVcJob + "VS trt !GP\n", {{"trial.txt", kTrial}});
  expect_failed_with(out, "Parsing final directives");
  EXPECT_TRUE(has(out.report, " Error: trt is not listed as a RANDOM term in the model.\n")) << out.report;
}

// Random regression on the sleep study: Subject heads a G structure of an
// unstructured 2 x 2 over intercept and slope by an identity over the 18
// subjects, 36 levels, which also cover Subject.Days.  The numeric header
// keeps the places of the overlaid terms' own parameters missing (3 and 4);
// the residual variance is 5 and the US parameters 6-8 take the values of
// the line (constraint U, 3; type G, 2).  Structure records: the 180-record
// residual identity, the US (first parameter 6) and the identity; the
// term codes 20002 (two records from record 2) and -1 (overlaid by G
// structure 1).
TEST(VarianceJobsE2E, RandomRegression) {
  const std::string job =
      "Sleep study\n Reaction\n Days\n Subject !A 18\nsleepstudy.csv !SKIP 1\n"
      "Reaction ~ mu Days !r Subject Subject.Days\n1 1 1\n0 0 IDEN\nSubject 2\n2 0 US 600 10 35\n";
  const std::string sleep = read_file(fs::path(OSTREL_TEST_DATA) / "sleepstudy.csv");
  const Outcome out = run_job(job + "18 0 IDEN\n", {{"sleepstudy.csv", sleep}});
  EXPECT_TRUE(has(out.report,
                  "    180          ID\n"
                  "      2          US [  6:  8]   600.0000   10.0000   35.0000\n"
                  "     18          ID\n"
                  " Structure for Subject has      36 levels defined\n"
                  " Structure for Subject also overlays Subject.Days\n"))
      << out.report;
  EXPECT_TRUE(reached_iterations(out)) << out.report;
  EXPECT_EQ(listing(out.run.out), (std::vector<std::string>{
                                      "Sections:     1     1     1",
                                      "   180   0   0   0   0     1   0   0   0   0   0   0   0   0   1   0",
                                      "     2   3   9   6   0     1   0   0   0   0   0   0   0   0   1   0",
                                      "    18   0   0   0   0     1   0   0   0   0   0   0   0   0   1   0",
                                      " 0.000E+00     1     0     0",
                                      " 0.000E+00     1     0     0",
                                      "-0.100E-36     1     2     0",
                                      "-0.100E-36     1     2     0",
                                      " 0.100E+01     1     1     0",
                                      " 0.600E+03     3     2     0",
                                      " 0.100E+02     3     2     0",
                                      " 0.350E+02     3     2     0",
                                      "Days                       0   0",
                                      "mu                         0   0",
                                      "Subject                20002   0",
                                      "Subject.Days              -1   0",
                                      "     0     0     0     0     0",
                                  }));

  // An identity over 17 subjects leaves 2 x 17 = 34 levels, which end
  // inside Subject.Days.
  expect_failed_with(run_job(job + "17 0 IDEN\n", {{"sleepstudy.csv", sleep}}), " Structure / Factor mismatch");
}

// Two traits with an identity over the 6 records by an unstructured
// trait matrix: the structure records are the identity of order 6 and the
// US of order 2 with parameters 5-7 (3 = 2 x 3 / 2), behind Trait (fixed),
// g (added by the term checks, fixed) and Trait.g (0.1) and the section
// variance 4 at 1.0.  Equations: 2 + 3 + 6 = 11.
TEST(VarianceJobsE2E, TwoTraits) {
  const std::string data = "4.1 10.2 1\n5.3 11.0 1\n3.8 9.1 2\n6.0 12.5 2\n5.5 11.9 3\n4.9 10.4 3\n";
  const std::string head = "Two traits\n y1\n y2\n g !I 3\ndata.txt\ny1 y2 ~ Trait !r Trait.g\n";
  const Outcome out = run_job(head + "residual id(units).us(Trait)\n", {{"data.txt", data}});
  EXPECT_TRUE(has(out.report, "  id(units).us(Trait)              [  4:  7] initialized.\n")) << out.report;
  EXPECT_TRUE(has(out.report, " Forming       11 equations:   2 dense.\n")) << out.report;
  EXPECT_TRUE(reached_iterations(out)) << out.report;
  const std::vector<std::string> lines = listing(out.run.out);
  ASSERT_EQ(lines.size(), 1u + 2u + 7u + 3u + 1u) << out.run.out;
  EXPECT_EQ(lines[0], "Sections:     1     2     0");
  EXPECT_EQ(lines[1].substr(0, 22), "     6   0   0   0   0");
  EXPECT_EQ(lines[2].substr(0, 22), "     2   3   9   5   0");
  EXPECT_EQ(lines[6], " 0.100E+01     1     1     0");
  EXPECT_EQ(lines[12], "Trait.g                    3   0");

  // Structure lines of another form than I x US need !ASUV.
  const Outcome refused = run_job(head + "1 2 0\n0 0 AR1 0.3\n2 0 US 1 0.5 1\n", {{"data.txt", data}});
  expect_failed_with(refused, " REQUIRE !ASUV qualifier for this R structure");
  EXPECT_TRUE(has(refused.report, "  The Residual variance structure specified is not I x US!\n")) << refused.report;
}

// A field trial at two sites in shuffled order, one plot without a yield
// (kept by mv).  The sites are labelled in the order met (south 1, north
// 2); south has 2 rows by 4 columns, north 3 by 3, and every side longer
// than the "!IDL" threshold of 1 is AR1 (0.1, constraint and type 3).
// The sections' initial variance is 0.33 (single precision) times the
// variance of the 16 yields:
//   /usr/bin/python3 -c "import numpy as np; y=np.array([6.43,5.37,7.23,
//   6.01,5.79,6.22,6.53,5.97,5.76,5.35,5.34,6.32,5.47,5.42,5.92,5.05]);
//   n=len(y); print(np.float32(0.33)*(np.sum(y*y)-np.sum(y)**2/n)/n)"
// gives 0.0991315, 0.99131E-01 in G12.5.  Each section line carries its
// label in 20 characters (the 16-character label right-aligned).
const std::string kField =
    "south 2 4 6.43\nnorth 2 3 5.37\nsouth 2 1 7.23\nnorth 3 2 6.01\nsouth 1 3 5.79\nsouth 2 3 6.22\n"
    "south 1 1 6.53\nsouth 1 2 5.97\nnorth 3 1 5.76\nnorth 2 2 NA\nnorth 1 3 5.35\nnorth 3 3 5.34\n"
    "south 2 2 6.32\nnorth 2 1 5.47\nnorth 1 1 5.42\nsouth 1 4 5.92\nnorth 1 2 5.05\n";
const std::string kFieldJob =
    "Field trial\n site !A\n row 3\n col 4\n yield\ntrial.txt\nyield ~ mu mv\n2 2 0 !SECTION site !ROW row !COL col\n";

TEST(VarianceJobsE2E, FieldTrialInSections) {
  const Outcome out = run_job(kFieldJob, {{"trial.txt", kField}});
  EXPECT_TRUE(has(out.report,
                  "    2 x   4 units in section   1; initial variance 0.99131E-01      south           \n"
                  "    3 x   3 units in section   2; initial variance 0.99131E-01      north           \n"))
      << out.report;
  EXPECT_TRUE(has(out.report, " Initial updates will be shrunk by factor    0.100\n")) << out.report;
  EXPECT_TRUE(reached_iterations(out)) << out.report;
  EXPECT_EQ(listing(out.run.out), (std::vector<std::string>{
                                      "Sections:     2     2     0",
                                      "     2   1   1   4   1     1   0   0   0   0   0   0   0   0   1   0",
                                      "     4   1   1   5   1     1   0   0   0   0   0   0   0   0   1   0",
                                      "     3   1   1   7   1     1   0   0   0   0   0   0   0   0   1   0",
                                      "     3   1   1   8   1     1   0   0   0   0   0   0   0   0   1   0",
                                      " 0.000E+00     1     0     0",
                                      " 0.000E+00     1     0     0",
                                      " 0.991E-01     1     1     0",
                                      " 0.100E+00     3     3     0",
                                      " 0.100E+00     3     3     0",
                                      " 0.991E-01     1     1     0",
                                      " 0.100E+00     3     3     0",
                                      " 0.100E+00     3     3     0",
                                      "mu                         0   0",
                                      "mv_estimates               0   0",
                                      "     0     0     0     0     0",
                                  }));

  // Without the plot at row 1, column 4 of the south site its grid has a
  // hole.
  std::string holed = kField;
  holed.erase(holed.find("south 1 4 5.92\n"), 15);
  const Outcome refused = run_job(kFieldJob, {{"trial.txt", holed}});
  expect_failed_with(refused, "Coordinates 1 4 missing from section 1");
  EXPECT_TRUE(has(refused.report, " Error: Coordinates     1     4 missing from section   1\n")) << refused.report;
}

// The same trial, its sites one after the other, with one R structure
// line per section: each section line names the site's label.  The
// starting variances are 0.4 (single precision) times the variance of each
// site's yields, the missing one left out:
//   /usr/bin/python3 -c "import numpy as np; print(np.float32(0.4)*np.var(
//   [6.43,7.23,5.79,6.22,6.53,5.97,6.32,5.92]), np.float32(0.4)*np.var(
//   [5.37,6.01,5.76,5.35,5.34,5.47,5.42,5.05]))"
// gives 0.0727444 and 0.0297944.
TEST(VarianceJobsE2E, FieldTrialSectionsByStructureLines) {
  std::string south, north;
  for (const std::string& line : lines_of(kField)) (line.starts_with("south") ? south : north) += line + "\n";
  const std::string job =
      "Field trial\n site !A\n row 3\n col 4\n yield\ntrial.txt\nyield ~ mu mv\n"
      "2 1 0 !SECTION site\n8 0 IDEN\n9 0 IDEN\n";
  const Outcome out = run_job(job, {{"trial.txt", south + north}});
  EXPECT_TRUE(has(out.report,
                  "      8          ID\n"
                  "       8 units in section   1; initial variance 0.72744E-01      south           \n"
                  "      9          ID\n"
                  "       9 units in section   2; initial variance 0.29794E-01      north           \n"))
      << out.report;
  EXPECT_TRUE(reached_iterations(out)) << out.report;
}

// A VCM line read from a file ties the variances of day and block
// (parameters 3 and 4) as 1 : 2 multiples of one parameter: a single
// column that scales each parameter becomes a tie, both led by parameter 3
// (VC code 3).  A file that is not there fails the run.
TEST(VarianceJobsE2E, VcmModelFromAFile) {
  const Outcome out = run_job(kVcJob + "VCM 3 4 1 vcm.txt\n", {{"trial.txt", kTrial}, {"vcm.txt", "1\n2\n"}});
  EXPECT_TRUE(reached_iterations(out)) << out.report;
  const std::vector<std::string> lines = listing(out.run.out);
  ASSERT_GE(lines.size(), 7u) << out.run.out;
  EXPECT_EQ(lines[4], " 0.100E+00     1     2     3");
  EXPECT_EQ(lines[5], " 0.100E+00     1     2     3");
  EXPECT_EQ(lines[6], " 0.100E+01     1     1     0");

  const Outcome refused = run_job(kVcJob + "VCM 3 4 1 nofile.txt\n", {{"trial.txt", kTrial}});
  expect_failed_with(refused, "VCM Gamma Constraint READ error");
  EXPECT_TRUE(has(refused.report, " Error: Failed to parse/process VCM line\n")) << refused.report;
}

}  // namespace
}  // namespace ostrel::e2e
