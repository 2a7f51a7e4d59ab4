// Continuation runs from a restart file (".rsv"): an unchanged model
// continued from its own file, a model whose structure changed form and a
// model with a term dropped, each continuing from an earlier fit.
//
// Reference figures: the first runs' own files (the continued values are
// copies of them, or the documented conversion of them computed here), and
// the met example's US fit: REML log-likelihood -173.6235 (the program's,
// without -(nu/2) log(2 pi), as its XML report prints it with 7 significant
// digits; the example's reference fit).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "e2e/fit_figures.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The parameter lines of a restart file: number -> value (8 significant
// digits).
std::map<int, double> rsv_parameters(const std::string& rsv) {
  std::map<int, double> out;
  static const std::regex line(R"(^ *(\d+), [A-Za-z], [A-Za-z], *([-+0-9.Ee]+))");
  for (const std::string& l : lines_of(rsv)) {
    std::smatch m;
    if (std::regex_search(l, m, line)) out[std::stoi(m[1])] = std::strtod(m[2].str().c_str(), nullptr);
  }
  return out;
}

// The values of a parameter table: GN -> value (the fifth field).
std::map<int, double> table_values(const std::string& table) {
  std::map<int, double> out;
  for (const std::string& l : lines_of(table)) {
    if (l.empty() || l[0] == '#') continue;
    std::vector<std::string> f;
    std::size_t from = 0;
    for (std::size_t at; (at = l.find(", ", from)) != std::string::npos; from = at + 2)
      f.push_back(l.substr(from, at - from));
    f.push_back(l.substr(from));
    if (f.size() >= 5) out[std::atoi(f[0].c_str())] = std::strtod(f[4].c_str(), nullptr);
  }
  return out;
}

// The REML log-likelihoods of the XML report, iteration by iteration.
std::vector<double> xml_logls(const std::string& xml) {
  std::vector<double> out;
  for (std::size_t at = 0; (at = xml.find("<REML_LogL>", at)) != std::string::npos; at += 11)
    out.push_back(std::strtod(xml.c_str() + at + 11, nullptr));
  return out;
}

class Continuation : public ::testing::Test {
 protected:
  void copy_example(const std::string& example, const std::vector<std::string>& names) {
    const fs::path source = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / example;
    for (const std::string& name : names) fs::copy(source / name, folder_.path() / name);
  }
  // The job file with `from` replaced by `to`.
  void edit(const std::string& job, const std::string& from, const std::string& to) {
    std::string text = file(job);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, from.size(), to);
    write_file(folder_.path() / job, text);
  }
  ProgramRun run(const std::string& job) { return run_ostrel({"-X", job}, folder_.path()); }
  std::string file(const std::string& name) const { return read_file(folder_.path() / name); }

  TempFolder folder_{"continue"};
};

TEST_F(Continuation, AnUnchangedModelStartsAtItsOptimumAndEndsThere) {
  copy_example("met", {"met_us.os", "met.csv"});
  edit("met_us.os", " !EXT 6", "");  // no extra iterations after convergence
  ASSERT_EQ(run("met_us.os").exit_status, 0) << file("met_us.osr");
  const std::string first_rsv = file("met_us.rsv");
  const std::vector<double> first = xml_logls(file("met_us.xml"));
  ASSERT_GT(first.size(), 2u);
  EXPECT_NEAR(first.back(), -173.6235, 1e-4);

  edit("met_us.os", "!MAXIT 30", "!MAXIT 30 !CONTINUE");
  const ProgramRun again = run("met_us.os");
  const std::string report = file("met_us.osr");
  ASSERT_EQ(again.exit_status, 0) << report;
  EXPECT_TRUE(has(report, " Notice: ReStartValues taken from met_us.rsv")) << report;
  EXPECT_TRUE(has(again.out, " Restarting iteration using met_us.rsv")) << again.out;
  // The first iteration is already at the optimum: its log-likelihood is
  // the first run's last one as printed (7 significant digits), and the
  // run stops at the first convergence test that can compare two
  // iterations.
  const std::vector<double> logls = xml_logls(file("met_us.xml"));
  ASSERT_EQ(logls.size(), 2u) << report;
  EXPECT_EQ(logls[0], first.back());
  EXPECT_EQ(logls[1], first.back());
  // The values it ends with are those it started from, to the 8 digits of
  // the parameter lines.
  const std::map<int, double> before = rsv_parameters(first_rsv), after = rsv_parameters(file("met_us.rsv"));
  ASSERT_EQ(before.size(), 11u);
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [k, v] : before) EXPECT_NEAR(after.at(k), v, 2e-8 * std::fabs(v)) << "parameter " << k;
}

TEST_F(Continuation, AUniformCorrelationBecomesTheStartOfAnUnstructuredMatrix) {
  copy_example("met", {"met_coruh.os", "met_us.os", "met.csv"});
  ASSERT_EQ(run("met_coruh.os").exit_status, 0) << file("met_coruh.osr");
  // The CORUH structure of the term ev: the correlation (parameter 5) and
  // the four variances (6-9).
  const std::map<int, double> coruh = rsv_parameters(file("met_coruh.rsv"));
  ASSERT_TRUE(coruh.contains(5) && coruh.contains(9));

  edit("met_us.os", "!MAXIT 30", "!MAXIT 30 !CONTINUE 'met_coruh.rsv'");
  const ProgramRun us = run("met_us.os");
  const std::string report = file("met_us.osr");
  ASSERT_EQ(us.exit_status, 0) << report;
  EXPECT_TRUE(has(report, " Notice: ReStartValues taken from met_coruh.rsv")) << report;
  // The starting US (parameters 5-14, packed by rows) of the ".tsv" table:
  // r sqrt(v_i v_j) off the diagonal, v_i on it.
  const std::map<int, double> start = table_values(file("met_us.tsv"));
  const double r = coruh.at(5);
  int k = 5;
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= i; ++j, ++k) {
      const double vi = coruh.at(5 + i), vj = coruh.at(5 + j);
      const double want = i == j ? vi : r * std::sqrt(vi * vj);
      EXPECT_NEAR(start.at(k), want, 1e-7 * std::fabs(want)) << i << "," << j;
    }
  // From there the fit reaches the US optimum.
  EXPECT_NEAR(xml_logls(file("met_us.xml")).back(), -173.6235, 1e-4) << report;
}

TEST_F(Continuation, ATermOfTheEarlierRunIsFoundByItsName) {
  copy_example("penicillin", {"penicillin.os", "penicillin.csv"});
  ASSERT_EQ(run("penicillin.os").exit_status, 0) << file("penicillin.osr");
  // The earlier run: sample parameter 2, plate parameter 3.
  const std::map<int, double> earlier = rsv_parameters(file("penicillin.rsv"));
  ASSERT_TRUE(earlier.contains(3));

  // The same data with the sample term dropped: plate becomes parameter 2
  // of the new job and takes the value the file holds for it as 3.
  std::string job = file("penicillin.os");
  job.replace(job.find("!r plate sample"), 15, "!r plate");
  job.replace(job.find("penicillin.csv !SKIP 1"), 22, "penicillin.csv !SKIP 1 !CONTINUE 'penicillin.rsv'");
  write_file(folder_.path() / "plate.os", job);
  const ProgramRun again = run("plate.os");
  const std::string report = file("plate.osr");
  ASSERT_EQ(again.exit_status, 0) << report;
  EXPECT_TRUE(has(report, " Notice: ReStartValues taken from penicillin.rsv")) << report;
  const std::string table = file("plate.tsv");
  EXPECT_TRUE(has(table, "   2, \"plate\"")) << table;
  EXPECT_NEAR(table_values(table).at(2), earlier.at(3), 1e-7 * earlier.at(3)) << table;
}

}  // namespace
}  // namespace ostrel::e2e
