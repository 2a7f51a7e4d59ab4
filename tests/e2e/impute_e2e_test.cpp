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
  std::string screen, report, res, aiv, sln, bui;
  bool has_bui = false;
};

// Runs "job.os" with the data file `data_name` in a fresh folder.
ImputeRun run_impute_job(const std::string& job, const std::string& data_name, const std::string& data) {
  TempFolder folder("impute");
  write_file(folder.path() / data_name, data);
  write_file(folder.path() / "job.os", job);
  ImputeRun r;
  const ProgramRun run = run_ostrel({"-X", "job.os"}, folder.path());
  r.exit_status = run.exit_status;
  r.screen = run.out;
  r.report = read_file(folder.path() / "job.osr");
  if (fs::exists(folder.path() / "job.res")) r.res = read_file(folder.path() / "job.res");
  if (fs::exists(folder.path() / "job.aiv")) r.aiv = read_file(folder.path() / "job.aiv");
  if (fs::exists(folder.path() / "job_sln.csv")) r.sln = read_file(folder.path() / "job_sln.csv");
  r.has_bui = fs::exists(folder.path() / "job.bui");
  if (r.has_bui) r.bui = read_file(folder.path() / "job.bui");
  return r;
}

// The job seeds the random streams ("!SEED 4711" on the first field), so
// the companion draws are the same in every run.
// `transform` follows the seed on the response's field line.
ImputeRun run_impute(const std::string& qualifiers, const std::string& model, const std::string& transform = "") {
  return run_impute_job("Penicillin in imputation stages\n diameter !SEED 4711" + transform +
                            "\n plate !A\n sample !A\npen.csv !SKIP 1 " + qualifiers + "\n" + model +
                            "\nresidual units\n",
                        "pen.csv", penicillin_with_gaps());
}

// Poisson counts of two crossed factors, four of them missing
// (tests/e2e/refs/impute_poisson.csv), in a generalized model whose
// stages are a (1) and b (2).
ImputeRun run_poisson_impute(const std::string& qualifiers, const std::string& terms) {
  return run_impute_job(
      "Poisson counts in imputation stages\n a !A\n b !A\n count !SEED 4711\ncounts.csv !SKIP 1 " + qualifiers +
          "\ncount !POISSON ~ mu !r " + terms + "\nresidual units\n",
      "counts.csv", read_file(fs::path(OSTREL_SOURCE_ROOT) / ".." / "tests" / "e2e" / "refs" / "impute_poisson.csv"));
}

// The figures of tests/e2e/refs/impute_rounds.txt, the output of
// /usr/bin/python3 tests/e2e/refs/impute_rounds.py (the documented rounds
// with their companion draws, computed in numpy with the random generator
// written out in Python): lines "bui i j value", "trace label values...",
// "parameter k mean sd", "solution name effect se".
struct RoundsReference {
  std::vector<std::vector<double>> bui, trace;
  std::map<int, std::pair<double, double>> parameters;
  std::map<std::string, std::pair<double, double>> solutions;
};

RoundsReference rounds_reference(const std::string& name = "impute_rounds.txt") {
  RoundsReference ref;
  std::istringstream in(read_file(fs::path(OSTREL_SOURCE_ROOT) / ".." / "tests" / "e2e" / "refs" / name));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "solution") {
      std::string name;
      double m = 0.0, se = 0.0;
      fields >> name >> m >> se;
      ref.solutions[name == "mu" ? "mu.1" : name] = {m, se};
      continue;
    }
    std::vector<double> v;
    for (double x; fields >> x;) v.push_back(x);
    if (kind == "bui") ref.bui.push_back(v);
    if (kind == "trace") ref.trace.push_back(v);
    if (kind == "parameter" && v.size() == 3) ref.parameters[static_cast<int>(v[0])] = {v[1], v[2]};
  }
  return ref;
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

// The solution trace against the reference's "bui" lines: one line per
// companion value, every iteration.  The files print 6 significant digits,
// hence 5e-6 of the value (and 5e-7 absolute for the draws, whose smallest
// magnitudes print in exponent form).
void expect_solution_trace(const std::string& text, const RoundsReference& ref) {
  const std::vector<std::string> bui = lines_of(text);
  ASSERT_EQ(bui.size(), ref.bui.size()) << text;
  for (std::size_t k = 0; k < bui.size(); ++k) {
    ASSERT_EQ(bui[k].size(), 24u) << bui[k];
    EXPECT_EQ(std::stoi(bui[k].substr(0, 4)), static_cast<int>(ref.bui[k][0])) << bui[k];
    EXPECT_EQ(std::stoi(bui[k].substr(4, 6)), static_cast<int>(ref.bui[k][1])) << bui[k];
    EXPECT_NEAR(std::stod(bui[k].substr(10)), ref.bui[k][2], 5e-6 * std::fabs(ref.bui[k][2]) + 5e-7) << bui[k];
  }
}

// The averaged solutions of the ".sln" table against the reference's, with
// standard errors from the mean prediction-error variance plus the
// variance between rounds.
void expect_averaged_solutions(const std::string& sln_text, const RoundsReference& ref) {
  const auto sln = sln_csv_effects(sln_text);
  for (const auto& [name, v] : ref.solutions) {
    ASSERT_TRUE(sln.count(name)) << name << "\n" << sln_text;
    expect_close(sln.at(name).first, v.first, 5e-6, name);
    expect_close(sln.at(name).second, v.second, 5e-6, name + " se");
  }
}

// The lines of a text that start with `prefix`.
std::string lines_starting(const std::string& text, const std::string& prefix) {
  std::string out;
  for (const std::string& line : lines_of(text))
    if (line.rfind(prefix, 0) == 0) out += line + "\n";
  return out;
}

// With the variance ratios held (plate 0.2, sample 8) every stage is a
// solve of known equations plus the companion draws, so the rounds are
// plain linear algebra on a known random sequence (RoundsReference):
// burn-in 1, 8 iterations, 7 rounds.  The files print 6 significant
// digits, hence 5e-6 of the value (and 5e-7 absolute for the draws, whose
// smallest magnitudes print in exponent form).
TEST(ImputeE2E, RoundsWithHeldRatiosEqualTheDocumentedComputation) {
  const ImputeRun r = run_impute("!IMP 1 !MAXIT 8 !SLN 2", "diameter ~ mu !r !SM 1 plate 0.2 !GF !SM 2 sample 8 !GF");
  ASSERT_EQ(r.exit_status, 0) << r.report;
  const RoundsReference ref = rounds_reference();
  ASSERT_EQ(ref.bui.size(), 240u);
  // The elimination order the reference assumes: each stage's equations
  // from the highest number down after mu (the one dense equation), the
  // other stage's equations last; listed in iterations 1 and 2.
  const std::string stage1 =
      " EQ  32  31  30  29  28  27  26  25  24  23  22  21  20  19  18  17  16  15\n"
      " EQ  14  13  12  11  10   9   3   4   5   6   7   8\n";
  const std::string stage2 =
      " EQ   8   7   6   5   4   3   9  10  11  12  13  14  15  16  17  18  19  20\n"
      " EQ  21  22  23  24  25  26  27  28  29  30  31  32\n";
  EXPECT_EQ(lines_starting(r.screen, " EQ"), stage1 + stage2 + stage1 + stage2) << r.screen;
  expect_solution_trace(r.bui, ref);
  // The parameter trace: sigma^2, then sigma^2 times each ratio and the residual's 1.
  EXPECT_EQ(r.aiv.substr(0, 7), "     4\n") << r.aiv;
  const auto trace = trace_records(r.aiv);
  ASSERT_EQ(trace.size(), ref.trace.size()) << r.aiv;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    ASSERT_EQ(trace[i].size(), 5u) << r.aiv;
    for (std::size_t k = 0; k < 5; ++k) expect_close(trace[i][k], ref.trace[i][k], 5e-6, "trace " + std::to_string(i));
  }
  const auto summary = summary_lines(r.report);
  ASSERT_EQ(summary.size(), ref.parameters.size()) << r.report;
  for (const auto& [k, v] : ref.parameters) {
    expect_close(summary.at(k).first, v.first, 5e-6, "mean " + std::to_string(k));
    expect_close(summary.at(k).second, v.second, 5e-6, "sd " + std::to_string(k));
  }
  EXPECT_NE(r.report.find(" Variance parameter summary from    7 iterations"), std::string::npos) << r.report;
  EXPECT_NE(r.report.find(" Solutions reported in the .sln file are averages of     7 rounds of imputation\n"
                          "         with SE based on sampling variance"),
            std::string::npos)
      << r.report;
  ASSERT_EQ(ref.solutions.size(), 31u);
  expect_averaged_solutions(r.sln, ref);
  // Every iteration reports both stages; the report names the seed and
  // the states of stream 1 that "!SEED 4711" gives (37 x 4 + 17 x 1,
  // 17 x 1, 17 x 7 from its digits).
  EXPECT_NE(r.report.find("  8 1 LogL="), std::string::npos) << r.report;
  EXPECT_NE(r.report.find("  8 2 LogL="), std::string::npos) << r.report;
  EXPECT_NE(r.res.find(" Itn    SM      LogL       Sigma^2  "), std::string::npos) << r.res;
  EXPECT_NE(r.report.find(" 165 17 119\n"), std::string::npos) << r.report;
}

// An even burn-in makes the same draws but writes no solution trace: the
// first round's record equals the one of the odd burn-in (the same draws
// of iterations 1 and 2 under a shifted label).
TEST(ImputeE2E, EvenBurnInDrawsWithoutSolutionTrace) {
  const std::string model = "diameter ~ mu !r !SM 1 plate 0.2 !GF !SM 2 sample 8 !GF";
  const ImputeRun r = run_impute("!IMP 2 !MAXIT 3", model);
  ASSERT_EQ(r.exit_status, 0) << r.report;
  EXPECT_FALSE(r.has_bui);
  const RoundsReference ref = rounds_reference();
  const auto trace = trace_records(r.aiv);
  ASSERT_EQ(trace.size(), 3u) << r.aiv;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(trace[i][0], ref.trace[i][0] - 1.0) << r.aiv;
    for (std::size_t k = 1; k < 5; ++k) expect_close(trace[i][k], ref.trace[i][k], 5e-6, "trace " + std::to_string(i));
  }
}

// The draws have the sampling variance of the effects (sigma^2 times the
// inverse of the equations), so the rounds follow the units of the
// response: diameters in tenths give ten times every averaged effect and
// standard error and a hundred times every traced variance, draw for draw.
TEST(ImputeE2E, RoundsFollowTheUnitsOfTheResponse) {
  const std::string model = "diameter ~ mu !r !SM 1 plate 0.2 !GF !SM 2 sample 8 !GF";
  const ImputeRun base = run_impute("!IMP 1 !MAXIT 6 !SLN 2", model);
  const ImputeRun tenths = run_impute("!IMP 1 !MAXIT 6 !SLN 2", model, " !*10");
  ASSERT_EQ(base.exit_status, 0) << base.report;
  ASSERT_EQ(tenths.exit_status, 0) << tenths.report;
  const auto a = trace_records(base.aiv), b = trace_records(tenths.aiv);
  ASSERT_EQ(a.size(), 6u) << base.aiv;
  ASSERT_EQ(b.size(), a.size()) << tenths.aiv;
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t k = 1; k < a[i].size(); ++k) expect_close(b[i][k], 100.0 * a[i][k], 1e-5, "trace");
  const auto sa = sln_csv_effects(base.sln), sb = sln_csv_effects(tenths.sln);
  ASSERT_EQ(sa.size(), 31u) << base.sln;
  for (const auto& [name, v] : sa) {
    ASSERT_TRUE(sb.count(name)) << name;
    EXPECT_NEAR(sb.at(name).first, 10.0 * v.first, 1e-5 * std::fabs(10.0 * v.first) + 1e-4) << name;
    expect_close(sb.at(name).second, 10.0 * v.second, 1e-5, name + " se");
  }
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
  EXPECT_FALSE(r.has_bui);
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
  EXPECT_NE(
      r.res.find(
          "Monitoring convergence of parameters under RBGIBBS\nwith BURNIN of 2. Each column represents 5 rounds."),
      std::string::npos)
      << r.res;
}

// A generalized model under imputation: every stage makes its own
// working-variable pass from the effects as the stages left them (the
// latest mu, the current effects of both stages) and fits its partial
// residuals, the working variates less the other stage's fit.  With the
// variances held (a 0.3, b 0.5) the rounds are the computation of
// tests/e2e/refs/impute_poisson.txt, the output of
// /usr/bin/python3 tests/e2e/refs/impute_poisson.py (the passes, solves and
// companion draws in numpy, the random stream as in impute_rounds.py):
// burn-in 1, 6 iterations, 5 rounds.  The files print 6 significant digits.
TEST(ImputeE2E, PoissonRoundsWithHeldVariancesEqualTheDocumentedComputation) {
  const ImputeRun r = run_poisson_impute("!IMP 1 !MAXIT 6 !SLN 2", "!SM 1 a 0.3 !GF !SM 2 b 0.5 !GF");
  ASSERT_EQ(r.exit_status, 0) << r.report;
  // The equations: mu 2, b 3..7, a 8..13; each stage's own from the
  // highest down, the other stage's last (the order the reference assumes).
  const std::string stage1 = " EQ  13  12  11  10   9   8   3   4   5   6   7\n";
  const std::string stage2 = " EQ   7   6   5   4   3   8   9  10  11  12  13\n";
  EXPECT_EQ(lines_starting(r.screen, " EQ"), stage1 + stage2 + stage1 + stage2) << r.screen;
  const RoundsReference ref = rounds_reference("impute_poisson.txt");
  ASSERT_EQ(ref.bui.size(), 66u);
  expect_solution_trace(r.bui, ref);
  // The dispersion is 1 and not listed: each record holds b, a and the
  // residual's 1 (by hand: the held values).
  EXPECT_EQ(r.aiv.substr(0, 7), "     3\n") << r.aiv;
  const auto trace = trace_records(r.aiv);
  ASSERT_EQ(trace.size(), 6u) << r.aiv;
  for (std::size_t i = 0; i < trace.size(); ++i)
    EXPECT_EQ(trace[i], (std::vector<double>{static_cast<double>(i), 0.5, 0.3, 1.0})) << r.aiv;
  EXPECT_NE(r.report.find(" Solutions reported in the .sln file are averages of     5 rounds of imputation"),
            std::string::npos)
      << r.report;
  ASSERT_EQ(ref.solutions.size(), 12u);
  expect_averaged_solutions(r.sln, ref);
}

// Free variances of a generalized model: the stages estimate them from
// their working variates, the run ends normally with the deviance line,
// and the summary is the mean and between-round standard deviation of
// the trace records after the burn-in (labels 1 on), computed here from
// the trace file.
TEST(ImputeE2E, PoissonFreeVariancesAreAveragedOverTheRoundsOfTheTrace) {
  const ImputeRun r = run_poisson_impute("!IMP 2 !MAXIT 12", "!SM 1 a !SM 2 b");
  ASSERT_EQ(r.exit_status, 0) << r.report;
  EXPECT_NE(r.report.find(" Deviance from GLM fit"), std::string::npos) << r.report;
  const auto trace = trace_records(r.aiv);
  ASSERT_EQ(trace.size(), 12u) << r.aiv;
  EXPECT_EQ(trace.front()[0], -1.0);
  const auto summary = summary_lines(r.report);
  ASSERT_EQ(summary.size(), 3u) << r.report;
  for (int k = 2; k <= 3; ++k) {
    double sum = 0.0, squares = 0.0;
    int n = 0;
    for (const auto& rec : trace)
      if (rec[0] >= 1.0) {
        sum += rec[static_cast<std::size_t>(k - 1)];
        squares += rec[static_cast<std::size_t>(k - 1)] * rec[static_cast<std::size_t>(k - 1)];
        ++n;
      }
    ASSERT_EQ(n, 10);
    const double mean = sum / n, sd = std::sqrt((squares - sum * mean) / (n - 1));
    // The trace holds 6 digits of each value; a variance moves between rounds.
    EXPECT_GT(sd, 0.0) << k;
    expect_close(summary.at(k).first, mean, 1e-5, "mean " + std::to_string(k));
    EXPECT_NEAR(summary.at(k).second, sd, 1e-5 * mean) << k;
  }
  // The dispersion stays 1.
  EXPECT_EQ(summary.at(4), (std::pair<double, double>{1.0, 0.0})) << r.report;
}

// A Poisson model fitted by quadrature over the farms of
// examples/poisson_quad, in two stages (x 1, mu 2) with THETA, the farm
// effects' scale carried by the pseudo-covariate "one" (equation 2), in
// none: every stage makes one quadrature pass from the effects as the
// stages left them and the latest THETA, and fits its partial residuals.
// The rounds are the computation of tests/e2e/refs/impute_quadrature.txt,
// the output of /usr/bin/python3 tests/e2e/refs/impute_quadrature.py (the
// passes as the weighted least squares of the data replicated over the 20
// nodes with their posterior weights, the companion draws and the random
// stream as in impute_rounds.py): burn-in 3, 20 iterations, 17 rounds.
// The stages draw the effects they hold (x 3, mu 4); the grouping factor
// that the quadrature integrates out is not drawn, so THETA has no line in
// the solution trace.  The files print 6 significant digits.
ImputeRun run_quadrature_impute(const std::string& model) {
  return run_impute_job(
      "Quadrature in stages\n farm !A\n x\n count !SEED 4711\n one\n"
      "q.csv !SKIP 1 !IMP 3 !MAXIT 20 !SLN 2\ncount !POISSON !QUA farm !NQP 20 ~ " +
          model + "\n",
      "q.csv", read_file(fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "poisson_quad" / "poisson_quad.csv"));
}

TEST(ImputeE2E, QuadratureRoundsEqualTheDocumentedComputation) {
  const ImputeRun r = run_quadrature_impute("one !SM 1 x !SM 2 mu");
  ASSERT_EQ(r.exit_status, 0) << r.report;
  EXPECT_NE(r.report.find(" Using   20 point Quadrature"), std::string::npos) << r.report;
  const RoundsReference ref = rounds_reference("impute_quadrature.txt");
  ASSERT_EQ(ref.bui.size(), 40u);
  ASSERT_TRUE(r.has_bui);
  expect_solution_trace(r.bui, ref);
  for (const std::vector<double>& line : ref.bui) EXPECT_TRUE(line[1] == 3.0 || line[1] == 4.0) << line[1];
  EXPECT_NE(r.report.find(" Solutions reported in the .sln file are averages of    17 rounds of imputation"),
            std::string::npos)
      << r.report;
  ASSERT_EQ(ref.solutions.size(), 3u);
  expect_averaged_solutions(r.sln, ref);
  // The run closes as the other imputation runs do, not with the label of
  // a set-up step.
  EXPECT_NE(r.report.find(" Warning: LogL not converged"), std::string::npos) << r.report;
  EXPECT_EQ(r.report.find("Setting up quadrature points"), std::string::npos) << r.report;
}

// THETA in a stage would be drawn: the term that carries it is refused there.
TEST(ImputeE2E, QuadratureThetaInAStageIsRefused) {
  const ImputeRun r = run_quadrature_impute("!SM 1 one x !SM 2 mu");
  EXPECT_EQ(r.exit_status, 1) << r.report;
  EXPECT_NE(r.report.find("THETA of the quadrature (term one) may not be in an !SM stage"), std::string::npos)
      << r.report;
}

// Stages that cannot be fitted, and a model that is fitted whole.
TEST(ImputeE2E, StageLayouts) {
  // A stage whose range holds a term of another stage is refused (the
  // random terms stand in the order sample, plate, plate.sample).
  ImputeRun r = run_impute("!IMP 2 !MAXIT 4", "diameter ~ mu !r !SM 1 sample !SM 2 plate !SM 1 plate.sample");
  EXPECT_EQ(r.exit_status, 1) << r.report;
  EXPECT_NE(r.report.find("Terms of an imputation stage (!SM) must follow one another"), std::string::npos) << r.report;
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
