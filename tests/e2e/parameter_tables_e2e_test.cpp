// The parameter tables of a real job: the Dyestuff example writes its
// ".tsv" table at set-up and its ".msv" table after every iteration; a
// rerun that continues from an edited ".msv" table ("!CONTINUE 3" on the
// data-file line) starts from the edited values and keeps a parameter
// whose letter was changed to F fixed.
//
// The program fits the batch variance as a ratio gamma to the residual
// variance (parameter 2) with the residual variance S2 profiled out.
//
// Reference figures: a dense numpy computation (/usr/bin/python3) of the
// REML fit of Yield ~ 1 + (1|Batch) on examples/dyestuff/dyestuff.csv with
// V = S2 (I + gamma Z Z'):
//   H = I + g Z Z';  P = H^-1 - H^-1 X (X'H^-1X)^-1 X'H^-1
//   S2 = y'Py / (n - 1);
//   logL = -0.5 ((n-1) log S2 + log|H| + log|X'H^-1X| + (n-1))
// (the program's log-likelihood, without -(nu/2) log(2 pi)).  With gamma
// fixed at 0.5 this gives S2 = 2583.8669950740, logL = -133.2596207828;
// at the free optimum gamma = 1764.05 / 2451.25 it gives S2 = 2451.25 and
// logL = -133.1779209582 (the figures of the example's reference fit).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/fit_figures.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The table line of the parameter labelled `label` ("" when missing).
std::string table_line(const std::string& table, const std::string& label) {
  for (const std::string& l : lines_of(table))
    if (!l.starts_with("#") && has(l, "\"" + label + "\"")) return l;
  return {};
}

// The fields of a table line split at ", ".
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (std::size_t at; (at = line.find(", ", from)) != std::string::npos; from = at + 2)
    out.push_back(line.substr(from, at - from));
  out.push_back(line.substr(from));
  return out;
}

std::string joined(const std::vector<std::string>& fields) {
  std::string s;
  for (std::size_t i = 0; i < fields.size(); ++i) s += (i > 0 ? ", " : "") + fields[i];
  return s;
}

class DyestuffTables : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path source = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "dyestuff";
    for (const char* name : {"dyestuff.os", "dyestuff.csv"}) fs::copy(source / name, folder_.path() / name);
    first_ = run_ostrel({"-X", "dyestuff.os"}, folder_.path());
    job_ = read_file(folder_.path() / "dyestuff.os");
  }

  // Reruns the job continuing from the ".msv" table.
  ProgramRun rerun_from_latest_table() {
    std::string job = job_;
    const std::string data_line = "dyestuff.csv !SKIP 1";
    const auto at = job.find(data_line);
    EXPECT_NE(at, std::string::npos) << job;
    if (at != std::string::npos) job.insert(at + data_line.size(), " !CONTINUE 3");
    write_file(folder_.path() / "dyestuff.os", job);
    return run_ostrel({"-X", "dyestuff.os"}, folder_.path());
  }

  std::string file(const std::string& name) const { return read_file(folder_.path() / name); }

  TempFolder folder_{"tables"};
  ProgramRun first_;
  std::string job_;
};

TEST_F(DyestuffTables, FirstRunWritesBothTablesWithTheBatchAndResidualLines) {
  ASSERT_EQ(first_.exit_status, 0) << file("dyestuff.osr");
  const std::string tsv = file("dyestuff.tsv");
  const std::string msv = file("dyestuff.msv");
  EXPECT_TRUE(tsv.starts_with("# This .tsv file is a mechanism for resetting initial parameter values\n")) << tsv;
  EXPECT_TRUE(msv.starts_with("# This .msv file is a mechanism for resetting initial parameter values\n")) << msv;
  // The starting value of the batch ratio is the job's default 0.1; the
  // latest one the fitted ratio 1764.05 / 2451.25 = 0.71965324 (numpy).
  const std::vector<std::string> start = fields_of(table_line(tsv, "Batch"));
  const std::vector<std::string> latest = fields_of(table_line(msv, "Batch"));
  ASSERT_EQ(start.size(), 7u) << tsv;
  ASSERT_EQ(latest.size(), 7u) << msv;
  EXPECT_NEAR(std::strtod(start[4].c_str(), nullptr), 0.1, 1e-7) << tsv;
  EXPECT_NEAR(std::strtod(latest[4].c_str(), nullptr), 1764.05 / 2451.25, 1e-5 * 0.72) << msv;
  EXPECT_EQ(latest[3], "P") << msv;
  EXPECT_FALSE(table_line(msv, "Variance 1").empty()) << msv;
  EXPECT_TRUE(has(msv, "# Notice that this file is overwritten if not being read.")) << msv;
}

TEST_F(DyestuffTables, RerunFromTheEditedLatestTableKeepsTheBatchRatioFixed) {
  ASSERT_EQ(first_.exit_status, 0) << file("dyestuff.osr");
  std::string msv = file("dyestuff.msv");
  const std::string batch = table_line(msv, "Batch");
  std::vector<std::string> f = fields_of(batch);
  ASSERT_EQ(f.size(), 7u) << msv;
  f[3] = "F";
  f[4] = "0.5";
  msv.replace(msv.find(batch), batch.size(), joined(f));
  write_file(folder_.path() / "dyestuff.msv", msv);

  const ProgramRun rerun = rerun_from_latest_table();
  const std::string report = file("dyestuff.osr");
  ASSERT_EQ(rerun.exit_status, 0) << report;
  EXPECT_TRUE(has(report, " Notice: Restart values taken from dyestuff.msv")) << report;
  EXPECT_TRUE(has(report, "         and 1 parameter constraint codes were changed.")) << report;
  // The ratio stays where the table put it, still fixed.
  const std::vector<std::string> after = fields_of(table_line(file("dyestuff.msv"), "Batch"));
  ASSERT_EQ(after.size(), 7u);
  EXPECT_EQ(after[3], "F");
  EXPECT_DOUBLE_EQ(std::strtod(after[4].c_str(), nullptr), 0.5);
  // The ".tsv" table of the rerun holds the values it started from.
  const std::vector<std::string> start = fields_of(table_line(file("dyestuff.tsv"), "Batch"));
  ASSERT_EQ(start.size(), 7u);
  EXPECT_EQ(start[3], "F");
  EXPECT_DOUBLE_EQ(std::strtod(start[4].c_str(), nullptr), 0.5);
  // S2 is printed with 5 significant digits, the log-likelihood with 7.
  EXPECT_NEAR(last_s2(report), 2583.8669950740, 5e-5 * 2583.87) << report;
  EXPECT_NEAR(last_logl(file("dyestuff.xml")), -133.2596207828, 1e-4);
}

TEST_F(DyestuffTables, RerunFromTheUneditedLatestTableReproducesTheFit) {
  ASSERT_EQ(first_.exit_status, 0) << file("dyestuff.osr");
  const double first_logl = last_logl(file("dyestuff.xml"));
  EXPECT_NEAR(first_logl, -133.1779209582, 1e-4);
  const ProgramRun rerun = rerun_from_latest_table();
  const std::string report = file("dyestuff.osr");
  ASSERT_EQ(rerun.exit_status, 0) << report;
  EXPECT_TRUE(has(report, " Notice: Restart values taken from dyestuff.msv")) << report;
  // Started at the optimum, the rerun ends at the same log-likelihood: the
  // XML figure has 7 significant digits, so equal figures agree to 1e-6
  // of their printed value and the difference is below 1e-6 when read.
  EXPECT_NEAR(last_logl(file("dyestuff.xml")), first_logl, 1e-6) << report;
  EXPECT_NEAR(last_s2(report), 2451.25, 5e-5 * 2451.25) << report;
}

}  // namespace
}  // namespace ostrel::e2e
