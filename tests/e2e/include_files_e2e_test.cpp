// Include files: their lines are read as the job's own lines wherever the
// include line stands (among the field definitions, in place of the data
// line, between the data line and the model line, ...), and a job that
// would include itself is refused with a text that says so.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/example_fit.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

// The iteration lines of a report ("   1 LogL=..." and the rest of the
// line), in order.
std::vector<std::string> iteration_lines(const std::string& report) {
  std::vector<std::string> lines;
  for (const std::string& line : lines_of(report))
    if (line.find(" LogL=") != std::string::npos) lines.push_back(line);
  return lines;
}

// The examples' dyestuff job with its data line, model line and residual
// line moved into one include file fits the same model as the plain job:
// the same iteration lines, and the plain job's final LogL and S2, which
// fits_e2e_test.cpp checks against lme4 (REML logLik -133.177921 without
// the constant, residual 2451.25).  Before, no model line was read from
// the include file: a dummy model "Yield ~ mu mv" was fitted and reported
// as "LogL Converged".
TEST(IncludeFilesE2e, DataModelAndResidualLinesInOneIncludeFileFitTheJob) {
  TempFolder plain("include-plain");
  copy_example_folder("dyestuff", plain.path());
  ASSERT_EQ(run_ostrel({"dyestuff.os"}, plain.path()).exit_status, 0);
  const std::string plain_report = read_file(plain.path() / "dyestuff.osr");

  const std::string body = "dyestuff.csv !SKIP 1\nYield ~ mu !r Batch\nresidual units\n";
  const std::string top =
      "Dyestuff: yield of dyestuff from six batches of an intermediate product\n Batch  !A\n Yield\n";
  struct Case {
    const char* what;
    std::string job, include;
  };
  const std::vector<Case> cases = {
      {"data, model and residual lines", top + "!INCLUDE lines.txt\n", body},
      {"model and residual lines after the data line", top + "dyestuff.csv !SKIP 1\nINCLUDE lines.txt\n",
       "Yield ~ mu !r Batch\nresidual units\n"},
      {"a field definition with the rest", "Dyestuff\n Batch  !A\ninclude lines.txt\n", " Yield\n" + body},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("include");
    copy_example_folder("dyestuff", folder.path());
    write_file(folder.path() / "dyestuff.os", c.job);
    write_file(folder.path() / "lines.txt", c.include);
    const ProgramRun run = run_ostrel({"dyestuff.os"}, folder.path());
    EXPECT_EQ(run.exit_status, 0) << run.out;
    const std::string report = read_file(folder.path() / "dyestuff.osr");
    EXPECT_EQ(report.find("dummy model"), std::string::npos) << report;
    EXPECT_EQ(iteration_lines(report), iteration_lines(plain_report)) << report;
    EXPECT_NEAR(last_report_logl(report), -133.178, 5e-4);
    EXPECT_NEAR(last_s2(report), 2451.25, 0.06);
    EXPECT_NE(report.find(" LogL Converged"), std::string::npos) << report;
  }
}

// A job that includes itself, directly or through include files that
// name one another, would read the same lines without end.  The run stops
// at the include line with a text naming it (status 1), at once, without
// fitting anything: before, the job file was refused as "Failed to open"
// and its include line read as a data line ("No data file found"), or an
// include file that names itself stopped the program (status 2).
TEST(IncludeFilesE2e, AJobThatIncludesItselfIsRefused) {
  const std::string top = "Title\n y\n g 3\n";
  struct Case {
    const char* what;
    std::string job;
    std::vector<std::pair<std::string, std::string>> includes;  // name, text
    std::string named;                                          // the name the include line gives
  };
  const std::vector<Case> cases = {
      {"the job file before its data line", top + "!INCLUDE job.os\nd.txt\ny ~ mu !r g\n", {}, "job.os"},
      {"the job file after its data line", top + "d.txt\n!INCLUDE job.os\ny ~ mu !r g\n", {}, "job.os"},
      {"an include file that names itself",
       top + "INCLUDE a.txt\nd.txt\ny ~ mu !r g\n",
       {{"a.txt", "INCLUDE a.txt\n"}},
       "a.txt"},
      {"two include files that name each other",
       top + "INCLUDE a.txt\n",
       {{"a.txt", "d.txt\nINCLUDE b.txt\n"}, {"b.txt", "INCLUDE a.txt\ny ~ mu !r g\n"}},
       "a.txt"},
      {"an include file that names the job file",
       top + "INCLUDE a.txt\n",
       {{"a.txt", "d.txt\n!INCLUDE job.os\n"}},
       "job.os"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("include-self");
    write_file(folder.path() / "job.os", c.job);
    write_file(folder.path() / "d.txt", "1 4.5\n2 5.1\n3 6.2\n1 4.9\n2 5.6\n3 6.0\n");
    for (const auto& [name, text] : c.includes) write_file(folder.path() / name, text);
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = run_ostrel({"job.os"}, folder.path());
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30.0);
    EXPECT_EQ(run.exit_status, 1) << run.out;
    const std::string report = read_file(folder.path() / "job.osr");
    EXPECT_NE(report.find(" * ERROR * !INCLUDE " + c.named + " (line "), std::string::npos) << report;
    EXPECT_NE(report.find("names a file that is being read already"), std::string::npos) << report;
    const std::size_t finished = report.rfind(" Finished: ");
    ASSERT_NE(finished, std::string::npos) << report;
    const std::string closing = report.substr(finished, report.find('\n', finished) - finished);
    EXPECT_TRUE(closing.ends_with("   !INCLUDE " + c.named + " includes itself")) << closing;
    EXPECT_EQ(report.find(" LogL="), std::string::npos) << report;
    EXPECT_EQ(report.find("dummy model"), std::string::npos) << report;
  }
}

}  // namespace
}  // namespace ostrel::e2e
