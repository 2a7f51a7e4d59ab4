// Imputation rounds ("!IMPUTE"): the model terms fall into stages by their
// "!SM" numbers, every iteration fits the stages in turn on partial
// residuals, and the rounds after the burn-in give the averaged parameters
// and solutions, the trace files and the convergence chart.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"
#include "e2e/sln_csv.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

// The penicillin data with the diameters of every 7th record from the 4th
// and every 11th from the 6th missing (32 of 144).
std::string penicillin_with_gaps() {
  std::istringstream in(read_file(fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "penicillin" / "penicillin.csv"));
  std::string line, out;
  std::getline(in, line);
  out = line + "\n";
  for (int i = 0; std::getline(in, line); ++i) {
    if (i % 7 == 3 || i % 11 == 5) line = "NA" + line.substr(line.find(','));
    out += line + "\n";
  }
  return out;
}

struct ImputeRun {
  int exit_status = -1;
  std::string report, res, aiv, sln;
  bool bui = false;
};

ImputeRun run_impute(const std::string& qualifiers, const std::string& model) {
  TempFolder folder("impute");
  write_file(folder.path() / "pen.csv", penicillin_with_gaps());
  write_file(folder.path() / "job.os", "Penicillin in imputation stages\n diameter\n plate !A\n sample !A\npen.csv !SKIP 1 " +
                                           qualifiers + "\n" + model + "\nresidual units\n");
  ImputeRun r;
  r.exit_status = run_ostrel({"-X", "job.os"}, folder.path()).exit_status;
  r.report = read_file(folder.path() / "job.osr");
  if (fs::exists(folder.path() / "job.res")) r.res = read_file(folder.path() / "job.res");
  if (fs::exists(folder.path() / "job.aiv")) r.aiv = read_file(folder.path() / "job.aiv");
  if (fs::exists(folder.path() / "job_sln.csv")) r.sln = read_file(folder.path() / "job_sln.csv");
  r.bui = fs::exists(folder.path() / "job.bui");
  return r;
}

// The records of the parameter-trace file after its count line: label, values.
std::vector<std::vector<double>> trace_records(const std::string& aiv) {
  std::istringstream in(aiv);
  std::string line;
  std::getline(in, line);
  std::vector<std::vector<double>> out;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<double> v;
    for (double x; fields >> x;) v.push_back(x);
    if (!v.empty()) out.push_back(v);
  }
  return out;
}

// The summary lines "k mean sd" of the report, by parameter.
std::map<int, std::pair<double, double>> summary_lines(const std::string& report) {
  std::map<int, std::pair<double, double>> out;
  const auto at = report.find("Mean      StndDevn\n");
  if (at == std::string::npos) return out;
  std::istringstream in(report.substr(at + 19));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    int k = 0;
    double mean = 0.0, sd = 0.0;
    if (!(fields >> k >> mean >> sd)) break;
    out[k] = {mean, sd};
  }
  return out;
}

void expect_close(double got, double want, double rel, const std::string& what) {
  EXPECT_NEAR(got, want, rel * std::fabs(want) + 1e-12) << what;
}

// With the variance ratios held (plate 0.2, sample 8) every stage is a
// solve of known equations, so the rounds are plain linear algebra.  The
// figures are those of tests/e2e/refs/impute_rounds.py, which computes the
// documented rounds in numpy (/usr/bin/python3 tests/e2e/refs/impute_rounds.py):
// burn-in 1, 8 iterations, 7 rounds.  The files print 6 significant
// digits, hence 5e-6 of the value.
TEST(ImputeE2E, RoundsWithHeldRatiosEqualTheDocumentedComputation) {
  const ImputeRun r =
      run_impute("!IMP 1 !MAXIT 8 !SLN 2", "diameter ~ mu !r !SM 1 plate 0.2 !GF !SM 2 sample 8 !GF");
  ASSERT_EQ(r.exit_status, 0) << r.report;
  // The parameter trace: sigma^2, then sigma^2 times each ratio and the residual's 1.
  const std::vector<std::vector<double>> want_trace = {
      {0, 1.01828265, 8.14626123, 0.203656531, 1.01828265},   {1, 0.471789551, 3.77431641, 0.0943579102, 0.471789551},
      {2, 0.435824093, 3.48659274, 0.0871648185, 0.435824093}, {3, 0.435324637, 3.4825971, 0.0870649274, 0.435324637},
      {4, 0.435296, 3.482368, 0.0870592, 0.435296},            {5, 0.435294682, 3.48235745, 0.0870589363, 0.435294682},
      {6, 0.435294626, 3.48235701, 0.0870589253, 0.435294626}, {7, 0.435294624, 3.48235699, 0.0870589248, 0.435294624}};
  EXPECT_EQ(r.aiv.substr(0, 7), "     4\n") << r.aiv;
  const auto trace = trace_records(r.aiv);
  ASSERT_EQ(trace.size(), want_trace.size()) << r.aiv;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    ASSERT_EQ(trace[i].size(), 5u) << r.aiv;
    for (std::size_t k = 0; k < 5; ++k) expect_close(trace[i][k], want_trace[i][k], 5e-6, "trace " + std::to_string(i));
  }
  const auto summary = summary_lines(r.report);
  const std::map<int, std::pair<double, double>> want_summary = {
      {2, {3.52470653, 0.110078697}}, {3, {0.0881176632, 0.00275196741}}, {4, {0.440588316, 0.0137598371}}};
  ASSERT_EQ(summary.size(), want_summary.size()) << r.report;
  for (const auto& [k, v] : want_summary) {
    expect_close(summary.at(k).first, v.first, 5e-6, "mean " + std::to_string(k));
    expect_close(summary.at(k).second, v.second, 5e-6, "sd " + std::to_string(k));
  }
  EXPECT_NE(r.report.find(" Variance parameter summary from    7 iterations"), std::string::npos) << r.report;
  EXPECT_NE(r.report.find(" Solutions reported in the .sln file are averages of     7 rounds of imputation\n"
                          "         with SE based on sampling variance"),
            std::string::npos)
      << r.report;
  // Averaged solutions, with standard errors from the mean prediction-error
  // variance plus the variance between rounds.
  const std::map<std::string, std::pair<double, double>> want_sln = {
      {"mu.1", {22.9935674, 0.76902684}},        {"sample.A", {2.20298229, 0.779220758}},
      {"sample.B", {-1.1080004, 0.778452611}},   {"sample.C", {1.98322791, 0.778678195}},
      {"sample.D", {-0.0866651802, 0.779510803}}, {"sample.E", {-0.106158394, 0.779508905}},
      {"sample.F", {-2.88538622, 0.780920798}},  {"plate.a", {0.493864835, 0.363936128}},
      {"plate.b", {0.489776645, 0.32995775}}};
  const auto sln = sln_csv_effects(r.sln);
  for (const auto& [name, v] : want_sln) {
    ASSERT_TRUE(sln.count(name)) << name << "\n" << r.sln;
    expect_close(sln.at(name).first, v.first, 5e-6, name);
    expect_close(sln.at(name).second, v.second, 5e-6, name + " se");
  }
  // Every iteration reports both stages; an odd burn-in creates the
  // solution trace, empty as no companion values are drawn.
  EXPECT_NE(r.report.find("  8 1 LogL="), std::string::npos) << r.report;
  EXPECT_NE(r.report.find("  8 2 LogL="), std::string::npos) << r.report;
  EXPECT_NE(r.res.find(" Itn    SM      LogL       Sigma^2  "), std::string::npos) << r.res;
  EXPECT_TRUE(r.bui);
}

// Free variance ratios: the stages estimate their own parameters.  The
// summary must be the mean and between-round standard deviation of the
// trace records after the burn-in (labels 1 on), the chart heading names
// the burn-in, and the parameters a stage leaves out (singular in its AI
// matrix) do not end the run.  An even burn-in writes no solution trace.
TEST(ImputeE2E, FreeParametersAreAveragedOverTheRoundsOfTheTrace) {
  const ImputeRun r = run_impute("!IMP 2 !MAXIT 10", "diameter ~ mu !r !SM 1 plate !SM 2 sample");
  ASSERT_EQ(r.exit_status, 0) << r.report;
  EXPECT_EQ(r.report.find("singularities in AI matrix\n"), std::string::npos) << r.report;
  EXPECT_FALSE(r.bui);
  const auto trace = trace_records(r.aiv);
  ASSERT_EQ(trace.size(), 10u) << r.aiv;
  EXPECT_EQ(trace.front()[0], -1.0);
  EXPECT_EQ(trace.back()[0], 8.0);
  const auto summary = summary_lines(r.report);
  ASSERT_EQ(summary.size(), 3u) << r.report;
  for (int k = 2; k <= 4; ++k) {
    double sum = 0.0, squares = 0.0;
    int n = 0;
    for (const auto& rec : trace)
      if (rec[0] >= 1.0) {
        sum += rec[static_cast<std::size_t>(k)];
        squares += rec[static_cast<std::size_t>(k)] * rec[static_cast<std::size_t>(k)];
        ++n;
      }
    const double mean = sum / n, sd = std::sqrt((squares - sum * mean) / (n - 1));
    // The trace holds 6 digits of each value.
    expect_close(summary.at(k).first, mean, 1e-5, "mean " + std::to_string(k));
    EXPECT_NEAR(summary.at(k).second, sd, 1e-5 * mean) << k;
  }
  EXPECT_NE(r.res.find("Monitoring convergence of parameters under RBGIBBS\nwith BURNIN of 2. Each column represents 5 rounds."),
            std::string::npos)
      << r.res;
}

// Stages that cannot be fitted, and a model that is fitted whole.
TEST(ImputeE2E, StageLayouts) {
  // A stage whose range holds a term of another stage is refused (the
  // random terms stand in the order sample, plate, plate.sample).
  ImputeRun r = run_impute("!IMP 2 !MAXIT 4", "diameter ~ mu !r !SM 1 sample !SM 2 plate !SM 1 plate.sample");
  EXPECT_EQ(r.exit_status, 1) << r.report;
  EXPECT_NE(r.report.find("Terms of an imputation stage (!SM) must follow one another"), std::string::npos)
      << r.report;
  // One stage only: the ordinary fit of the whole model (the same
  // parameters as without "!IMP"), no rounds and no trace.
  auto final_values = [](const std::string& report) {
    const auto at = report.find(" Final parameter values");
    return at == std::string::npos ? std::string() : report.substr(at, report.find('\n', at) - at);
  };
  const ImputeRun plain = run_impute("!MAXIT 4", "diameter ~ mu !r plate sample");
  r = run_impute("!IMP 2 !MAXIT 4", "diameter ~ mu !r !SM 1 plate sample");
  EXPECT_EQ(r.exit_status, 0) << r.report;
  EXPECT_TRUE(r.aiv.empty()) << r.aiv;
  EXPECT_EQ(r.report.find("Variance parameter summary"), std::string::npos) << r.report;
  EXPECT_FALSE(final_values(plain.report).empty()) << plain.report;
  EXPECT_EQ(final_values(r.report), final_values(plain.report)) << r.report;
}

}  // namespace
}  // namespace ostrel::e2e
