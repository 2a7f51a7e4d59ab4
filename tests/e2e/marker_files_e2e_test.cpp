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

// A count right-aligned in 8 columns, as the report prints it.
std::string fio_count(int n) {
  std::string s = std::to_string(n);
  return std::string(s.size() < 8 ? 8 - s.size() : 0, ' ') + s;
}

struct JobRun {
  ProgramRun run;
  std::string report, rsv, xml;
};

// A marker fixture of tests/data: its folder and number of genotypes.
struct Fixture {
  const char* folder;
  int genotypes;
};
// Written by tests/e2e/refs/gblup_markers_reml.py.
constexpr Fixture kMarkers{"gblup_markers", 300};
// Written by tests/e2e/refs/gblup_reweight_reml.py.
constexpr Fixture kReweight{"gblup_reweight", 100};

// The fixture's files in a folder of its own, and a job on them whose
// marker line is `marker_line`.
JobRun run_job(const TempFolder& folder, const std::string& marker_line,
               const std::string& model = "y ~ mu !r giv(id,1)", const std::string& job = "job",
               const Fixture& fixture = kMarkers, const std::string& data_options = "!EXT 4",
               const std::string& id_field = "") {
  for (const char* f : {"geno.grr", "data.txt"})
    if (!fs::exists(folder.path() / f))
      fs::copy_file(fs::path(OSTREL_TEST_DATA) / fixture.folder / f, folder.path() / f);
  const std::string id = id_field.empty() ? "id !I " + std::to_string(fixture.genotypes) : id_field;
  std::ofstream(folder.path() / (job + ".os")) << "GBLUP from markers\n " << id << "\n y\n"
                                               << marker_line << "\ndata.txt !SKIP 1 " << data_options << "\n"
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

// The lines of the marker-effects file after its heading: effect,
// standard error, weight (fields of 16 columns after the label).
std::vector<std::vector<double>> mef_rows(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::vector<std::vector<double>> out;
  for (int k = 0; std::getline(in, line); ++k)
    if (k >= 1 && line.size() >= 64)
      out.push_back({std::stod(line.substr(16, 16)), std::stod(line.substr(32, 16)), std::stod(line.substr(48, 16))});
  return out;
}

// Lines 1, 2 and 500 of the marker-effects file.
std::vector<std::vector<double>> mef_lines(const fs::path& file) {
  const std::vector<std::vector<double>> rows = mef_rows(file);
  if (rows.size() < 500) return {};
  return {rows[0], rows[1], rows[499]};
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
                       Case{"geno.grr !MA 20 !CEN !NSD 0", "Specify !NSD "}}) {
    TempFolder folder("gblup-markers-bad");
    const JobRun j = run_job(folder, c.line);
    EXPECT_EQ(j.run.exit_status, 1) << c.line << "\n" << j.report;
    EXPECT_TRUE(has(j.report, c.text)) << c.line << "\n" << j.report;
  }
}

// The fixture with text identities: genotype k is named "G" followed by
// 1000 + k (or, `descending`, 2000 - k, so that the names sort against the
// file's order) in the marker file and in the data, and the data records
// come in reverse order, so that the classes met first in the data are the
// last genotypes of the file.
void write_text_identity_files(const TempFolder& folder, bool descending = false) {
  const auto name = [descending](const std::string& k) {
    return "G" + std::to_string(descending ? 2000 - std::stoi(k) : 1000 + std::stoi(k));
  };
  const fs::path source = fs::path(OSTREL_TEST_DATA) / kMarkers.folder;
  std::istringstream grr(read_file(source / "geno.grr")), data(read_file(source / "data.txt"));
  std::string line, heading;
  std::ofstream out_grr(folder.path() / "geno.grr");
  for (int k = 0; std::getline(grr, line); ++k) {
    if (k == 0) {
      out_grr << line << "\n";
      continue;
    }
    const auto blank = line.find(' ');
    out_grr << name(line.substr(0, blank)) << line.substr(blank) << "\n";
  }
  std::getline(data, heading);
  std::vector<std::string> rows;
  while (std::getline(data, line))
    if (!line.empty()) {
      const auto blank = line.find(' ');
      rows.push_back(name(line.substr(0, blank)) + line.substr(blank));
    }
  std::ofstream out_data(folder.path() / "data.txt");
  out_data << heading << "\n";
  for (auto r = rows.rbegin(); r != rows.rend(); ++r) out_data << *r << "\n";
}

// Text identities named on the marker line after a text-labelled factor
// become its class names in file order, so each record meets its own
// genotype's row of G: the fit equals the integer-coded one (the same
// dense reference as above).  A factor with integer codes gets the notice
// that says how to have the names taken from the file, and a genotype
// named twice stops the run rather than pairing rows of G with the wrong
// classes.
TEST(MarkerFilesE2E, TextIdentitiesBecomeTheClassNamesOfTheFactor) {
  {
    TempFolder folder("gblup-markers-text-ids");
    write_text_identity_files(folder);
    const JobRun j = run_job(folder, "geno.grr id", "y ~ mu !r giv(id,1)", "job", kMarkers, "!EXT 4", "id !A 300");
    ASSERT_EQ(j.run.exit_status, 0) << j.report;
    EXPECT_TRUE(has(j.report, " Class names for factor \"id\" are initialized from the .grr file.")) << j.report;
    const std::vector<double> gamma = rsv_values(j.rsv);
    ASSERT_GE(gamma.size(), 3u) << j.rsv;
    EXPECT_NEAR(gamma[2], kGamma, 1e-5 * kGamma);
    EXPECT_NEAR(last_logl(j.xml), kLogL, 1e-4);
  }
  {
    TempFolder folder("gblup-markers-int-ids");
    const JobRun j = run_job(folder, "geno.grr id");
    ASSERT_EQ(j.run.exit_status, 0) << j.report;
    EXPECT_TRUE(has(j.report,
                    " Declare factor \"id\" !A with an appropriate size\n"
                    " and Ostrel will impute class names from the .grr file."))
        << j.report;
  }
  {
    TempFolder folder("gblup-markers-repeated-id");
    write_text_identity_files(folder);
    std::string grr = read_file(folder.path() / "geno.grr");
    grr.replace(grr.find("G1002 "), 6, "G1001 ");
    std::ofstream(folder.path() / "geno.grr") << grr;
    const JobRun j = run_job(folder, "geno.grr id", "y ~ mu !r giv(id,1)", "job", kMarkers, "", "id !A 300");
    EXPECT_EQ(j.run.exit_status, 1) << j.report;
    EXPECT_TRUE(has(j.report, " Genotype G1001 in row 2 of the marker file is already class 1 of factor id"))
        << j.report;
  }
  {
    // "!SORT" would order the classes against the rows of G: the file's
    // order stands, with a warning, and the fit is the reference one.
    TempFolder folder("gblup-markers-sorted-ids");
    write_text_identity_files(folder, true);
    const JobRun j =
        run_job(folder, "geno.grr id", "y ~ mu !r giv(id,1)", "job", kMarkers, "!EXT 4", "id !A 300 !SORT");
    ASSERT_EQ(j.run.exit_status, 0) << j.report;
    EXPECT_TRUE(has(j.report,
                    " Warning: !SORT is ignored for factor \"id\": its classes keep the order of the genotypes in "
                    "the .grr file."))
        << j.report;
    const std::vector<double> gamma = rsv_values(j.rsv);
    ASSERT_GE(gamma.size(), 3u) << j.rsv;
    EXPECT_NEAR(gamma[2], kGamma, 1e-5 * kGamma);
    EXPECT_NEAR(last_logl(j.xml), kLogL, 1e-4);
  }
}

// "!FBA 3": the weights follow the effects after every iteration,
// w_j = (a_j^2 / s2g + 3 / s) / 4, and G = X W X' is formed again.
// Reference (tests/e2e/refs/gblup_reweight_reml.py): the joint fixed point
// of a full dense REML and the weights: gamma = 2.61293280966012, logL =
// -68.9978354638929, weights of markers 1, 2, 200 and of the largest
// (marker 92).  The run stops on its LogL rule while the weights still
// creep (each iteration closes about a quarter of the distance): the ratio
// and the weights agree to 1e-4 and 2e-4, the LogL to 5e-3.
TEST(MarkerFilesE2E, ReweightingReachesTheFixedPointOfFitAndWeights) {
  TempFolder folder("gblup-reweight");
  const JobRun j = run_job(folder, "geno.grr !FBA 3", "y ~ mu !r giv(id,1)", "job", kReweight, "!EXT 30 !MAXIT 80");
  ASSERT_EQ(j.run.exit_status, 0) << j.report;
  EXPECT_TRUE(has(j.report, "LogL Converged")) << j.report;
  EXPECT_TRUE(has(j.report, " The model was fitted using [u^2_j/S^2 + (k-t)/s]/(k+1) as effect variance")) << j.report;
  const std::vector<double> gamma = rsv_values(j.rsv);
  ASSERT_GE(gamma.size(), 3u) << j.rsv;
  EXPECT_NEAR(gamma[2], 2.61293280966012, 1e-4 * 2.61293280966012);
  EXPECT_NEAR(last_logl(j.xml), -68.9978354638929, 5e-3);
  const std::vector<std::vector<double>> mef = mef_rows(folder.path() / "job.mef");
  ASSERT_EQ(mef.size(), 200u);
  const struct {
    int marker;
    double weight;
  } expected[] = {{1, 0.010434052114326}, {2, 0.0103133208149216}, {200, 0.0102956369512032}, {92, 0.0663732752739628}};
  for (const auto& e : expected)
    EXPECT_NEAR(mef[static_cast<std::size_t>(e.marker - 1)][2], e.weight, 2e-4 * e.weight) << "marker " << e.marker;
}

// "!FBB 20" (method 4, Bayes B): weights below the growing threshold are
// set to 0, so their markers leave G and have no effect; the report, the
// ".res" "Bayes B" line and the marker-effects file count the same
// markers.  A second run starts from the weights of the first run's file.
TEST(MarkerFilesE2E, BayesBZeroesTheSmallestWeightsAndTheNextRunStartsFromThem) {
  TempFolder folder("gblup-bayesb");
  const JobRun j = run_job(folder, "geno.grr !FBB 20", "y ~ mu !r giv(id,1)", "job", kReweight, "!MAXIT 80");
  ASSERT_EQ(j.run.exit_status, 0) << j.report;
  const std::vector<std::vector<double>> mef = mef_rows(folder.path() / "job.mef");
  ASSERT_EQ(mef.size(), 200u);
  int zeroed = 0;
  for (const std::vector<double>& row : mef)
    if (row[2] == 0.0) {
      ++zeroed;
      EXPECT_EQ(row[0], 0.0);  // a zero weight gives a zero effect
    }
  ASSERT_GT(zeroed, 0);
  ASSERT_LT(zeroed, 200);
  EXPECT_TRUE(has(j.report, fio_count(zeroed) + " relative marker variances less than")) << j.report;
  const std::string res = read_file(folder.path() / "job.res");
  const std::size_t last = res.rfind(" Bayes B");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(std::stoi(res.substr(last + 8, 6)), zeroed) << res.substr(last, 80);

  const JobRun again = run_job(folder, "geno.grr !FBB 20", "y ~ mu !r giv(id,1)", "job", kReweight, "!MAXIT 80");
  ASSERT_EQ(again.run.exit_status, 0) << again.report;
  EXPECT_TRUE(has(again.report, " Note: FBA Weights initialized from previous .mef file")) << again.report;
}

}  // namespace
}  // namespace ostrel::e2e
