// Whole jobs through the iterations: the dyestuff job with one iteration
// at its starting value gives the REML log-likelihood of a dense
// calculation, writes its restart file and ends normally; stop-request
// files are honoured and removed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kDyestuffJob = "Dyestuff\n Batch !A 6\n Yield\ndyestuff.csv !SKIP 1 !MAXIT 1\nYield ~ mu !r Batch\n";

// The value of the first XML element `name` ("" when absent).
std::string xml_value(const std::string& xml, const std::string& name) {
  const std::string open = "<" + name + ">";
  const auto a = xml.find(open);
  if (a == std::string::npos) return {};
  const auto b = xml.find("</" + name + ">", a);
  return xml.substr(a + open.size(), b - a - open.size());
}

TEST(IterationsE2E, DyestuffFirstIterationMatchesDenseReml) {
  TempFolder folder("iterations");
  write_file(folder.path() / "dyestuff.csv", read_file(std::string(OSTREL_TEST_DATA) + "/iteration/dyestuff.csv"));
  write_file(folder.path() / "job.os", kDyestuffJob);
  const ProgramRun run = run_ostrel({"-X", "job.os"}, folder.path());
  EXPECT_EQ(run.exit_status, 0) << run.out;
  const std::string report = read_file(folder.path() / "job.osr");
  // Reference: the REML log-likelihood of Yield ~ 1 + (1|Batch) with the
  // batch variance 0.1 times the residual variance, the residual variance
  // profiled out (V = s2 (I + 0.1 ZZ'), s2 = y'P_H y / nu, nu = 29), without
  // the constant -(nu/2) ln(2 pi), from a dense numpy calculation:
  //   H = I + 0.1 Z Z'; P_H = H^-1 - H^-1 X (X'H^-1 X)^-1 X'H^-1
  //   s2 = y'P_H y / 29 = 3324.195402299199
  //   LogL = -(29 ln s2 + ln|H| + ln|X'H^-1 X| + 29) / 2 = -134.79451408437524
  // The program prints the LogL with 6 significant digits on the
  // iteration line and 7 in the XML report; both must agree to the last
  // printed digit.
  EXPECT_TRUE(has(report, "   1 LogL=-134.795     S2=  3324.2         29 df")) << report;
  const std::string xml = read_file(folder.path() / "job.xml");
  const double logl = std::strtod(xml_value(xml, "REML_LogL").c_str(), nullptr);
  EXPECT_NEAR(logl, -134.79451408437524, 5e-5) << xml;
  EXPECT_TRUE(has(report, " Final parameter values"));
  EXPECT_TRUE(has(report, "- - - Results from analysis of Dyestuff - - -"));
  EXPECT_TRUE(fs::exists(folder.path() / "job.rsv"));
  // AIC and BIC by hand from the printed figures: p = 2 (batch ratio and
  // residual variance), AIC = 2 (2 + 134.7945141) = 273.589,
  // BIC = 2 ln 29 + 269.5890282 = 276.3237...
  EXPECT_TRUE(has(report, " Akaike Information Criterion      273.59 (assuming 2 parameters)."));
  EXPECT_TRUE(has(report, " Bayesian Information Criterion    276.32"));
}

TEST(IterationsE2E, AbortRequestStopsTheRunAndIsRemoved) {
  TempFolder folder("iterations-abort");
  write_file(folder.path() / "dyestuff.csv", read_file(std::string(OSTREL_TEST_DATA) + "/iteration/dyestuff.csv"));
  std::string job = kDyestuffJob;
  job.replace(job.find("!MAXIT 1"), 8, "!MAXIT 5");
  write_file(folder.path() / "job.os", job);
  write_file(folder.path() / "ABORTOSR.NOW", "");
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  const std::string report = read_file(folder.path() / "job.osr");
  EXPECT_TRUE(has(report, "JOB ABORTED by USER")) << report;
  EXPECT_FALSE(fs::exists(folder.path() / "ABORTOSR.NOW"));
}

}  // namespace
}  // namespace ostrel::e2e
