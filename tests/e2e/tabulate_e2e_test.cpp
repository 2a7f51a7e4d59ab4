// TABULATE statements as a user meets them: the ".tab" file of a job with
// weights, missing values, a filter and labelled factors, and the
// warnings of statements that are refused.
//
// The golden file tests/e2e/refs/tabulate_job.tab holds the tables of the
// job below; its figures are those of the pandas groupby reference
// (tests/predict/tabulate_reference.py on tests/data/tabulate.csv), rounded
// to the decimals printed.  Its first line holds the run stamp and is
// matched by pattern.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

const char* kJob =
    "Tabulate check\n"
    " A !A\n"
    " B !I 2\n"
    " y1\n"
    " y2\n"
    " w\n"
    " F\n"
    "tabulate.csv !SKIP 1\n"
    "F ~ mu\n"
    "residual units\n"
    "TABULATE y1 y2 ~ A B !WT w !STATS\n"
    "TABULATE y1 ~ A !FILTER F !SELECT 1 !DEC 3 !COUNT !wt w\n"
    "TABULATE y1 ~ A B A A A A A\n"
    "TABULATE y1 ~ A !XYZ\n"
    "TABULATE y1 A\n";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(TabulateE2E, TablesOfAJobMatchTheGoldenFile) {
  TempFolder folder("tabulate");
  write_file(folder.path() / "tabulate.csv", read_file(std::string(OSTREL_TEST_DATA) + "/tabulate.csv"));
  write_file(folder.path() / "job.os", kJob);
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  EXPECT_EQ(run.exit_status, 0) << run.out;
  const std::string tab = read_file(folder.path() / "job.tab");
  const std::string golden = read_file(std::string(OSTREL_SOURCE_ROOT) + "/../tests/e2e/refs/tabulate_job.tab");
  ASSERT_FALSE(golden.empty());
  const std::size_t first = tab.find('\n');
  ASSERT_NE(first, std::string::npos) << tab;
  EXPECT_TRUE(std::regex_match(tab.substr(0, first), std::regex(R"( Tabulate check +\d\d [A-Z][a-z]{2} \d{4} .*)")))
      << tab.substr(0, first);
  EXPECT_EQ(tab.substr(first), golden.substr(golden.find('\n'))) << tab;

  const std::string report = read_file(folder.path() / "job.osr");
  // Seven factors; an unknown qualifier; no "~".
  EXPECT_TRUE(has(report,
                  " Warning: TABULATE ignored because of invalid variable, syntax,\n"
                  "          too many factors or too large.\n"))
      << report;
  EXPECT_TRUE(has(report, "         1         6\n TABULATE y1 ~ A B A A A A A\n")) << report;
  EXPECT_TRUE(has(report, " Warning: TABULATE ignored because of unrecognised qualifier\n TABULATE y1 ~ A !X\n"))
      << report;
  EXPECT_TRUE(has(report, "         2         0\n TABULATE y1 A\n")) << report;
  EXPECT_FALSE(has(report, "tables are not formed yet")) << report;
}

}  // namespace
}  // namespace ostrel::e2e
