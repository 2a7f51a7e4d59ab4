// Structures written as functions on the model line and on the RESIDUAL
// statement, run against the same structures written as a header with
// structure lines: both spellings of one model give identical iteration
// lines, starting values written after a function's arguments reach its
// structure, and a wrong count of them is named with the count expected.
//
// Fixtures: tests/e2e/refs/arma_series.csv (60 subjects x 12 times with
// ARMA(1,1) errors, made by tests/e2e/refs/arma_series.py) and
// tests/e2e/refs/animal_twotraits.csv (two traits on the recorded animals
// of examples/animal, made by tests/e2e/refs/animal_twotraits.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

fs::path source(const std::string& relative) { return fs::path(OSTREL_SOURCE_ROOT) / ".." / relative; }

struct JobRun {
  int exit_status = -1;
  std::string report;
};

JobRun run_in(const fs::path& folder, const std::string& job) {
  write_file(folder / "job.os", job);
  JobRun r;
  r.exit_status = run_ostrel({"job.os"}, folder).exit_status;
  r.report = read_file(folder / "job.osr");
  return r;
}

// The iteration lines of a report (" LogL=" lines and restraint lines).
std::vector<std::string> iteration_lines(const std::string& report) {
  std::vector<std::string> out;
  for (const std::string& line : lines_of(report))
    if (line.find(" LogL=") != std::string::npos) out.push_back(line);
  return out;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The LogL of the last iteration line.
double last_logl(const std::vector<std::string>& lines) {
  if (lines.empty()) return std::nan("");
  const std::string& l = lines.back();
  return std::atof(l.substr(l.find("LogL=") + 5).c_str());
}

const std::string kSeriesHead =
    "ARMA errors within subjects\n"
    " subject !I 60\n"
    " group !I 2\n"
    " time !I 12\n"
    " y\n"
    "arma_series.csv !SKIP 1\n"
    "y ~ mu group\n";

JobRun run_series(const std::string& structure) {
  TempFolder folder("model-line-series");
  fs::copy(source("tests/e2e/refs/arma_series.csv"), folder.path() / "arma_series.csv");
  return run_in(folder.path(), kSeriesHead + structure);
}

struct Spellings {
  std::string name, model_line, structure_lines;
};

// The RESIDUAL term and the header form of the same residual structure.
const std::vector<Spellings> kSeriesSpellings = {
    {"ArmaDefaultStart", "residual subject.arma(time)\n", "1 2 0\n60 subject IDEN\n12 time ARMA\n"},
    {"ArmaValues", "residual subject.arma(time, 0.5 -0.3)\n", "1 2 0\n60 subject IDEN\n12 time ARMA 0.5 -0.3\n"},
    {"ArmaValuesWithComma", "residual subject.arma(time, 0.5, -0.3)\n",
     "1 2 0\n60 subject IDEN\n12 time ARMA 0.5 -0.3\n"},
    {"Ar1Value", "residual subject.ar1(time, 0.3)\n", "1 2 0\n60 subject IDEN\n12 time AR1 0.3\n"},
};

class SeriesSpelling : public ::testing::TestWithParam<Spellings> {};

TEST_P(SeriesSpelling, GivesTheIterationsOfTheStructureLines) {
  const JobRun function = run_series(GetParam().model_line);
  const JobRun lines = run_series(GetParam().structure_lines);
  EXPECT_EQ(function.exit_status, 0) << function.report;
  EXPECT_EQ(lines.exit_status, 0) << lines.report;
  const std::vector<std::string> a = iteration_lines(function.report);
  ASSERT_GE(a.size(), 3u) << function.report;
  EXPECT_EQ(a, iteration_lines(lines.report));
  EXPECT_TRUE(has(function.report, "LogL Converged")) << function.report;
}

INSTANTIATE_TEST_SUITE_P(Residual, SeriesSpelling, ::testing::ValuesIn(kSeriesSpellings),
                         [](const auto& info) { return info.param.name; });

// The ARMA(1,1) optimum from the default start.  Reference:
//   Rscript tests/e2e/refs/arma_series_nlme.R   (nlme::gls, corARMA(p = 1, q = 1), REML)
// gives phi 0.50694953, theta -0.24862530 (nlme's sign; this program
// writes e(t) = phi e(t-1) + a(t) - theta a(t-1), so its theta is
// +0.2486253), sigma^2 4.50078666 and logLik -1535.844246, that is
// -876.046379 without -(nu/2) log(2 pi), nu = 718, which this program's
// LogL omits.
TEST(ArmaStructure, DefaultStartReachesTheReferenceOptimum) {
  const JobRun run = run_series("residual subject.arma(time)\n");
  const std::vector<std::string> lines = iteration_lines(run.report);
  ASSERT_FALSE(lines.empty()) << run.report;
  EXPECT_NEAR(last_logl(lines), -876.046379, 1e-3);  // the line prints LogL to 3 decimals
  // The last line: S2 (5 significant digits), the section variance 1.000,
  // phi and theta (4 significant digits).
  EXPECT_TRUE(has(lines.back(), "S2=  4.5008 ")) << lines.back();
  EXPECT_TRUE(has(lines.back(), "0.5069     0.2486")) << lines.back();
  EXPECT_FALSE(has(run.report, "singularities")) << run.report;
}

struct WrongCount {
  std::string name, folder, data, head, term, text;
};

// Starting values inside a structure function that do not match its
// parameters: the run stops before the iterations and names the count.
const std::string kSpatialHead =
    "Spatial trial\n x\n y\n trt !A\n yield\n trend\nfield_spatial.csv !SKIP 1 !MAXIT 3\nyield ~ mu trt\n";
const std::vector<WrongCount> kWrongCounts = {
    {"ArmaOneValue", "tests/e2e/refs", "arma_series.csv", kSeriesHead, "residual subject.arma(time, 0.5)\n",
     "Structure arma(time) takes 2 starting values: 1 was written"},
    {"ArmaThreeValues", "tests/e2e/refs", "arma_series.csv", kSeriesHead, "residual subject.arma(time, 0.5 -0.3 0.1)\n",
     "Structure arma(time) takes 2 starting values: 3 were written"},
    {"MatTwoValuesWithComma", "examples/field_spatial", "field_spatial.csv", kSpatialHead,
     "residual mat(fac(x,y), 1.0, 1.0)\n", "Structure mat(fac(x,y)) takes 1 starting value: 2 were written"},
    {"Mat2OneValue", "examples/field_spatial", "field_spatial.csv", kSpatialHead, "residual mat2(fac(x,y), 1.0)\n",
     "Structure mat2(fac(x,y)) takes 2 starting values: 1 was written"},
};

class StartingValueCount : public ::testing::TestWithParam<WrongCount> {};

TEST_P(StartingValueCount, IsNamedWithTheCountExpected) {
  const WrongCount& c = GetParam();
  TempFolder folder("model-line-count");
  fs::copy(source(c.folder + "/" + c.data), folder.path() / c.data);
  const JobRun run = run_in(folder.path(), c.head + c.term);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(has(run.report, "Error: " + c.text)) << run.report;
  EXPECT_TRUE(iteration_lines(run.report).empty()) << run.report;
}

INSTANTIATE_TEST_SUITE_P(StructureFunctions, StartingValueCount, ::testing::ValuesIn(kWrongCounts),
                         [](const auto& info) { return info.param.name; });

// Two traits on a pedigree: the genetic term written as us(Trait) on the
// relationship matrix against the header form (Trait.animal with a US
// trait matrix and AINV), the residual as id(units).us(Trait) against the
// header's US; the same starting values in both.
const std::string kTwoTraitHead =
    "Two traits on an animal model\n"
    " animal !P\n"
    " sex !A\n"
    " y1\n"
    " y2\n"
    "animal_ped.txt !SORT !ALPHA\n"
    "animal_twotraits.csv !SKIP 1 !MAXIT 30\n";
const std::string kHeaderForm =
    "y1 y2 ~ Trait Trait.sex !r Trait.animal\n1 2 1\n0 0 IDEN\n2 0 US 3 1 4\nTrait.animal 2\n2 0 US 1.5 0.5 "
    "2\nanimal 0 AINV\n";

JobRun run_two_traits(const std::string& model) {
  TempFolder folder("model-line-traits");
  fs::copy(source("examples/animal/animal_ped.txt"), folder.path() / "animal_ped.txt");
  fs::copy(source("tests/e2e/refs/animal_twotraits.csv"), folder.path() / "animal_twotraits.csv");
  return run_in(folder.path(), kTwoTraitHead + model);
}

// The header form's run, made once for the tests below.
const JobRun& header_run() {
  static const JobRun run = run_two_traits(kHeaderForm);
  return run;
}

TEST(TraitStructure, UsOfTraitOnThePedigreeFitsAsTheHeaderForm) {
  const JobRun& header = header_run();
  ASSERT_EQ(header.exit_status, 0) << header.report;
  const std::vector<std::string> expected = iteration_lines(header.report);
  ASSERT_GE(expected.size(), 3u) << header.report;
  for (const std::string genetic : {"us(Trait, 1.5 0.5 2).nrm(animal)", "us(Trait, 1.5 0.5 2).animal"}) {
    const JobRun function =
        run_two_traits("y1 y2 ~ Trait Trait.sex !r " + genetic + "\nresidual id(units).us(Trait, 3 1 4)\n");
    EXPECT_EQ(function.exit_status, 0) << genetic << "\n" << function.report;
    EXPECT_EQ(iteration_lines(function.report), expected) << genetic;
    EXPECT_FALSE(has(function.report, "Check IDV")) << function.report;
  }
}

// Without starting values the functions start from the data and reach
// the header form's optimum.
TEST(TraitStructure, DefaultStartReachesTheHeaderOptimum) {
  const JobRun& header = header_run();
  const JobRun function =
      run_two_traits("y1 y2 ~ Trait Trait.sex !r us(Trait).nrm(animal)\nresidual id(units).us(Trait)\n");
  EXPECT_EQ(function.exit_status, 0) << function.report;
  EXPECT_TRUE(has(function.report, "LogL Converged")) << function.report;
  EXPECT_NEAR(last_logl(iteration_lines(function.report)), last_logl(iteration_lines(header.report)), 1e-3);
}

}  // namespace
}  // namespace ostrel::e2e
