// The example fits of a crossed model (examples/penicillin) and an animal
// model (examples/animal) with every ordering code ("!EQO" 4 to 6, 11 to
// 16 and 20 on the data line; codes from 5 up need "!TEST") give the
// default's fit: the same iteration lines, the same ratios in the restart
// file, the same solutions, fitted values and residual statistics, to the
// digits these files print (8 significant digits for the ratios; the
// residual statistics' percentage changes to their sign at zero, the mean
// residual of the residual checks to its size below 1e-8).  The
// in-memory figures of one iteration are compared to 1e-10 in
// tests/reml/iteration_orderers_test.cpp; the default's fits themselves
// against lme4 and numpy in fits_e2e_test.cpp.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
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

struct CodeFit {
  int exit_status = -1;
  std::string iterations, rsv, sln, yht, res, report;
};

// The lines of the report that show an iteration ("LogL=").
std::string iteration_lines(const std::string& report) {
  std::istringstream in(report);
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.find("LogL=") != std::string::npos) out += line + "\n";
  }
  return out;
}

// The residual statistics print the last change of each ratio in percent
// to one decimal: a change of a few 1e-10 % shows as 0.0 or -0.0 by the
// rounding of the order, so a negative zero is read as zero.
std::string without_negative_zeros(std::string text) {
  for (std::size_t at = text.find(" -0.0"); at != std::string::npos; at = text.find(" -0.0", at + 1)) {
    const std::size_t after = at + 5;
    if (after == text.size() || !std::isdigit(static_cast<unsigned char>(text[after]))) text[at + 1] = ' ';
  }
  return text;
}

// The mean of the residuals in the residual checks is zero up to
// rounding, and its last bits follow the order of the equations: a mean
// below 1e-8 in size reads as 0.
std::string without_rounding_means(std::string text) {
  const std::string head = " Min Mean Max ";
  for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
    const std::size_t mean = at + head.size() + 12;
    if (mean + 12 > text.size()) break;
    if (std::fabs(std::strtod(text.substr(mean, 12).c_str(), nullptr)) < 1e-8) text.replace(mean, 12, "      0     ");
  }
  return text;
}

// Runs examples/<folder>/<job>.os with the qualifiers `extra` added to its
// data line (the line naming `data_file`).
CodeFit run_with(const std::string& folder_name, const std::string& job, const std::string& data_file,
                 const std::string& extra) {
  TempFolder folder("eqo-" + job);
  const fs::path source = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / folder_name;
  for (const auto& e : fs::directory_iterator(source)) fs::copy(e.path(), folder.path() / e.path().filename());
  const fs::path os = folder.path() / (job + ".os");
  std::string text = read_file(os);
  const std::size_t at = text.find(data_file);
  EXPECT_NE(at, std::string::npos);
  const std::size_t end = text.find('\n', at);
  text.insert(end, " " + extra);
  std::ofstream(os, std::ios::binary) << text;
  CodeFit f;
  f.exit_status = run_ostrel({"-X", job + ".os"}, folder.path()).exit_status;
  f.report = read_file(folder.path() / (job + ".osr"));
  f.iterations = iteration_lines(f.report);
  f.rsv = read_file(folder.path() / (job + ".rsv"));
  f.sln = read_file(folder.path() / (job + ".sln"));
  f.yht = read_file(folder.path() / (job + ".yht"));
  f.res = without_rounding_means(without_negative_zeros(read_file(folder.path() / (job + ".res"))));
  return f;
}

TEST(OrderingCodesE2E, EveryCodeFitsAsTheDefault) {
  struct Example {
    const char* folder;
    const char* job;
    const char* data_file;
  };
  const Example examples[] = {{"penicillin", "penicillin", "penicillin.csv"}, {"animal", "animal", "animal.csv"}};
  for (const Example& x : examples) {
    const CodeFit base = run_with(x.folder, x.job, x.data_file, "");
    ASSERT_EQ(base.exit_status, 0) << base.report;
    ASSERT_FALSE(base.iterations.empty()) << base.report;
    for (int code : {4, 5, 6, 11, 12, 13, 14, 15, 16, 20}) {
      SCOPED_TRACE(testing::Message() << x.job << " !EQO " << code);
      const CodeFit f = run_with(x.folder, x.job, x.data_file, "!EQO " + std::to_string(code) + " !TEST");
      ASSERT_EQ(f.exit_status, 0) << f.report;
      EXPECT_NE(f.report.find("LogL Converged"), std::string::npos) << f.report;
      EXPECT_EQ(f.iterations, base.iterations);
      // The restart file's ratios, 8 significant digits.
      const std::vector<double> got = rsv_values(f.rsv), want = rsv_values(base.rsv);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "ratio " << i;
      EXPECT_EQ(f.sln, base.sln);
      EXPECT_EQ(f.yht, base.yht);
      EXPECT_EQ(f.res, base.res);
    }
  }
}

}  // namespace
}  // namespace ostrel::e2e
