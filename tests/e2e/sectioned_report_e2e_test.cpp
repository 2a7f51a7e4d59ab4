// The variance-component report of a residual of two sections (each its
// own variance; the section scale is fixed): the standard errors and the
// ".vvp" matrix come from the inverse of the AI matrix by parameter.  The
// table read that inverse by position, and with two sections the first
// position belongs to the fixed scale, so the random term's Sigma/SE showed
// 0.00 with "?" and every ".vvp" row was shifted.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/fit_figures.h"
#include "e2e/run_program.h"
#include "e2e/two_fields.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// batch section yield weight: dyestuff, the plots split into two sections.
const std::string kData =
    "3 1 1605 0.5\n"
    "3 1 1560 3.0\n"
    "1 1 1580 3.0\n"
    "6 1 1480 1.5\n"
    "5 1 1515 0.5\n"
    "5 1 1625 3.0\n"
    "4 1 1465 1.5\n"
    "1 1 1545 1.0\n"
    "3 1 1595 1.0\n"
    "2 1 1560 1.5\n"
    "2 1 1555 2.0\n"
    "4 1 1440 2.0\n"
    "5 1 1595 1.0\n"
    "6 1 1455 2.0\n"
    "1 1 1440 0.5\n"
    "4 2 1595 0.5\n"
    "1 2 1520 1.5\n"
    "6 2 1450 0.5\n"
    "4 2 1545 3.0\n"
    "3 2 1510 1.5\n"
    "6 2 1520 1.0\n"
    "5 2 1635 1.5\n"
    "2 2 1490 0.5\n"
    "1 2 1440 2.0\n"
    "4 2 1445 1.0\n"
    "2 2 1540 1.0\n"
    "6 2 1445 3.0\n"
    "5 2 1630 2.0\n"
    "2 2 1495 3.0\n"
    "3 2 1550 2.0\n";

// Reference: numpy, V = g_b ZZ' + g_1 I_1 + g_2 I_2 at the program's
// estimates (1766.327, 2345.007, 2556.821), X = 1, AI = 0.5 y'P dV_i P dV_j P y,
// inverted (P = V^-1 - V^-1 X (X'V^-1 X)^-1 X'V^-1).
const double kInverse[3][3] = {{2054458.755, -110033.544, -88508.904},
                               {-110033.544, 1038436.673, -116199.681},
                               {-88508.904, -116199.681, 1198283.406}};

TEST(SectionedResidualReportE2E, StandardErrorsComeFromTheirOwnRowsOfTheAiInverse) {
  TempFolder folder("sectioned-report");
  write_file(folder.path() / "data.txt", kData);
  write_file(folder.path() / "job.os",
             "Dyestuff in two residual sections\n Batch 6\n sec 2\n Yield\n w\ndata.txt\nYield ~ mu !r Batch\n"
             "residual at(sec,1).units + at(sec,2).units\n");
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  const std::string report = read_file(folder.path() / "job.osr");
  // Sigma / sqrt(variance): 1766.33 / 1433.3 = 1.23, 2345.01 / 1019.0 =
  // 2.30, 2556.82 / 1094.7 = 2.34.
  EXPECT_TRUE(has(report, " Batch                   IDV_V    6   1766.33       1766.33       1.23   0 P")) << report;
  EXPECT_TRUE(has(report, " Residual_1              SCA_V   30   2345.01       2345.01       2.30   0 P")) << report;
  EXPECT_TRUE(has(report, " Residual_2              SCA_V   30   2556.82       2556.82       2.34   0 P")) << report;
  std::istringstream vvp(read_file(folder.path() / "job.vvp"));
  std::string heading;
  std::getline(vvp, heading);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) {
      double v = 0.0;
      ASSERT_TRUE(static_cast<bool>(vvp >> v)) << heading;
      // Six significant digits, at estimates that the reference takes
      // as printed (8 digits): 3e-5 of the diagonal.
      EXPECT_NEAR(v, kInverse[i][j], 3e-5 * kInverse[i][i]) << i << " " << j;
    }
}

// The component lines of the table: (label columns 2-35, component
// columns 50-63) between the "Model_Term" heading and the first blank line.
std::vector<std::pair<std::string, double>> component_lines(const std::string& report) {
  std::vector<std::pair<std::string, double>> out;
  const auto start = report.find(" Model_Term");
  if (start == std::string::npos) return out;
  std::istringstream in(report.substr(start));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line) && line.find_first_not_of(' ') != std::string::npos) {
    if (line.size() < 63 || line.find(" effects") != std::string::npos) continue;
    out.emplace_back(line.substr(1, 34), std::strtod(line.substr(49, 14).c_str(), nullptr));
  }
  return out;
}

// A residual whose dimensions both carry parameters (ar1 x ar1) lists its
// scale too.  Two sections: the table has a line for every parameter of
// the restart file's structure list (4 and 7 the section variances, 5, 6,
// 8, 9 the correlations), in that order, each with the listed value
// (printed to 6 digits).  One section (examples/field_ar): the residual
// variance line shows s2 = 4.920586806 of the dense REML fit
// tests/e2e/refs/field_ar_reml.py ("plain").  Before, neither table had a
// variance line.
TEST(SectionedResidualReportE2E, ArByArSectionsListTheirVariances) {
  TempFolder folder("sectioned-ar");
  write_file(folder.path() / "f2.csv", two_fields_csv());
  write_file(folder.path() / "f2.os", two_fields_job("!MAXIT 40"));
  ASSERT_EQ(run_ostrel({"f2.os"}, folder.path()).exit_status, 0);
  const std::string report = read_file(folder.path() / "f2.osr");
  const std::vector<double> gamma = rsv_values(read_file(folder.path() / "f2.rsv"));
  ASSERT_EQ(gamma.size(), 10u);
  const auto lines = component_lines(report);
  const std::vector<std::pair<std::string, int>> expected = {
      {"Residual_1              SCA_V", 4}, {"row                      AR_R", 5}, {"col                      AR_R", 6},
      {"Residual_2              SCA_V", 7}, {"row                      AR_R", 8}, {"col                      AR_R", 9}};
  ASSERT_EQ(lines.size(), expected.size()) << report;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(lines[i].first.substr(0, expected[i].first.size()), expected[i].first) << report;
    const double g = gamma[static_cast<std::size_t>(expected[i].second)];
    EXPECT_NEAR(lines[i].second, g, 1e-5 * std::fabs(g)) << i;
  }

  TempFolder single("single-ar");
  const fs::path example = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "field_ar";
  for (const char* name : {"field_ar.os", "field_ar.csv"}) fs::copy(example / name, single.path() / name);
  ASSERT_EQ(run_ostrel({"field_ar.os"}, single.path()).exit_status, 0);
  const auto one = component_lines(read_file(single.path() / "field_ar.osr"));
  ASSERT_EQ(one.size(), 3u);
  EXPECT_EQ(one[0].first.substr(0, 29), "Residual                SCA_V");
  EXPECT_NEAR(one[0].second, 4.920586806, 2e-6 * 4.92);
}

}  // namespace
}  // namespace ostrel::e2e
