// Distance structures split into sub-sections by a data field, and values
// and constraint letters written inside a structure term, on the trial of
// examples/two_sites: 48 plots of two sites (24 each, the records sorted
// by site) whose (x, y) lie in the same area, yield ~ mu site trt, and an
// exponential correlation theta^d in the Euclidean distance d (ieuc) as
// the residual.  Values are read from the restart file (.rsv: parameter 5
// is theta), S2 from the last iteration line and the REML log-likelihood
// from the XML report; the program's log-likelihood omits
// -(nu/2) ln(2 pi), nu = 48 - 4, and is compared with the reference's
// figure without it.
//
// Reference figures: R 4, Rscript tests/e2e/refs/two_sites_reml.R, a dense
// REML written out (s2 profiled, theta by optimize), whose "sub" fit nlme
// confirms (gls(yield ~ factor(site) + trt, correlation = corExp(form =
// ~ x + y | site)), theta = exp(-1/range)):
//   sub   theta 0.2247773445 S2 2.6948190812 LogL -41.9459784370
//   whole theta 0.2696138751 S2 2.9007561724 LogL -39.8636275109
//   fixed theta 0.9048000000 S2 29.1954476957 LogL -42.0639921067
// "sub" makes plots of different sites independent; "whole" (no
// sub-sections) is there to show that the blocks change the fit (its
// log-likelihood is 2.08 higher); "fixed" is the whole correlation with
// theta fixed at 0.9048.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e/example_fit.h"
#include "e2e/fit_figures.h"

namespace ostrel::e2e {
namespace {

constexpr int kTheta = 5;

// examples/two_sites/<job>.os with the lines after its model line
// replaced by `tail` (the model line too when `tail` starts with one), run
// in a temporary folder.
Fit run_two_sites(const std::string& job, const std::string& tail) {
  TempFolder folder("two-sites-" + job);
  copy_example_folder("two_sites", folder.path());
  std::string text = read_file(folder.path() / (job + ".os"));
  text = text.substr(0, text.find("yield ~")) + (tail.starts_with("yield ~") ? "" : "yield ~ mu site trt\n") + tail;
  write_file(folder.path() / (job + ".os"), text);
  return run_job_in(folder.path(), job);
}

void expect_figures(const Fit& f, double theta, double s2, double logl) {
  ASSERT_EQ(f.exit_status, 0) << f.report;
  EXPECT_NE(f.report.find("LogL Converged"), std::string::npos) << f.report;
  const std::vector<double> gamma = rsv_values(f.rsv);
  ASSERT_GT(gamma.size(), static_cast<std::size_t>(kTheta)) << f.rsv;
  EXPECT_NEAR(gamma[kTheta], theta, 1e-5 * theta) << f.rsv;
  EXPECT_NEAR(last_s2(f.report), s2, 5e-5 * s2) << f.report;
  EXPECT_NEAR(last_logl(f.xml), logl, 1e-4) << f.xml;
}

// The structure's line of the variance-component table: the label, the
// code and the count (columns 2-35 of the line that holds the code).
std::string component_label(const std::string& report, const std::string& code) {
  for (const std::string& line : lines_of(report))
    if (line.size() > 35 && line.find(code) != std::string::npos && line.find("Model_Term") == std::string::npos)
      return line.substr(1, 34);
  return "";
}

// "!SUB 1" (the site field) on the residual's distance structure, as a VS
// statement after the residual line and as a qualifier written in the
// structure term: each plot's site starts a new block at plot 25.
TEST(DistanceSubsectionsE2E, SitesAreIndependentBlocksOfOneCorrelation) {
  expect_figures(run_example("two_sites", "two_sites_sub"), 0.2247773445, 2.6948190812, -41.9459784370);
  expect_figures(run_two_sites("two_sites_sub", "residual ieuc(fac(x,y), !SUB 1)\n"), 0.2247773445, 2.6948190812,
                 -41.9459784370);
}

// A value and a constraint letter written in the structure term: theta
// stays at 0.9048 (letter F in the table) and only S2 is estimated.
TEST(StructureTermValuesE2E, FixedValueStaysAndTheFitMatches) {
  const Fit f = run_example("two_sites", "two_sites_fixed");
  expect_figures(f, 0.9048, 29.1954476957, -42.0639921067);
  std::string line;
  for (const std::string& l : lines_of(f.report))
    if (l.find(" EUC_P ") != std::string::npos) line = l;
  ASSERT_FALSE(line.empty()) << f.report;
  EXPECT_EQ(line.back(), 'F') << line;
}

// A failure of a statement made from the values written in a structure
// term shows that term as the user wrote it, a failing VS statement the
// statement as written, not what the reading made of them.
TEST(StructureTermValuesE2E, FailuresShowTheLineAsWritten) {
  struct Case {
    std::string tail, shown;
  };
  const std::vector<Case> cases = {
      // Two values for a structure of one parameter.
      {"residual ieuc(fac(x,y), 0.9 0.5 !GF)\n", ": for ieuc(fac(x,y), 0.9 0.5 !GF)"},
      // Sub-sections by a field the records do not have.
      {"residual ieuc(fac(x,y), !SUB 9)\n", "Last line read was: ieuc(fac(x,y), !SUB 9)"},
      {"residual ieuc(fac(x,y))\nVS ieuc(fac(x,y)) !SUB 9\n", "Last line read was: VS ieuc(fac(x,y)) !SUB 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    const Fit f = run_two_sites("two_sites_sub", c.tail);
    EXPECT_EQ(f.exit_status, 1) << f.report;
    EXPECT_NE(f.report.find(c.shown), std::string::npos) << f.report;
    EXPECT_EQ(f.report.find("DIFY"), std::string::npos) << f.report;
  }
}

// The label of the structure's line follows one rule whatever the job
// writes in the term.  A structure of one parameter whose factor column is
// its term column (the residual's ieuc(fac(x,y))) joins the label name and
// the structure's short name by ";" (both "fac(x,y)", the variance model's
// wrapper removed), cut to make room for the code, which overwrites the
// ";" of a long name ("fac(latitude,longitude);fac(lat..." shows as
// "fac(latitude,longitude) EUC_P"); a structure of two or more parameters
// (the random term's, with its variance) uses the short name alone.
// Values written in the term (read through a held statement) leave the
// label as it is.
TEST(StructureTermValuesE2E, LabelsOfTheDistanceStructure) {
  struct Case {
    std::string job, tail, label;
  };
  const std::string xy = "fac(x,y);fac(x,y)       EUC_P    1";
  const std::string latitude = "fac(latitude,longitude) EUC_P    1";
  const std::vector<Case> cases = {
      {"two_sites_sub", "residual ieuc(fac(x,y))\n", xy},
      {"two_sites_sub", "residual ieuc(fac(x,y), 0.5)\n", xy},
      {"two_sites_sub", "residual ieuc(fac(x,y), 0.9048 !GF)\n", xy},
      {"two_sites_sub", "residual ieuc(fac(x,y))\nVS ieuc(fac(x,y)) !SUB 1\n", xy},
      {"two_sites_fixed", "residual ieuc(fac(latitude,longitude))\n", latitude},
      {"two_sites_fixed", "residual ieuc(fac(latitude,longitude), 0.9048 !GF)\n", latitude},
      {"two_sites_sub", "yield ~ mu site trt !r ieuc(fac(x,y))\nresidual units\n",
       "fac(x,y)                EUC_P    1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    const Fit f = run_two_sites(c.job, c.tail);
    ASSERT_EQ(f.exit_status, status_after_fit(f.report)) << f.report;
    EXPECT_EQ(component_label(f.report, " EUC_P "), c.label) << f.report;
  }
}

}  // namespace
}  // namespace ostrel::e2e
