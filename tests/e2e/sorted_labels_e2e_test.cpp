// A text factor read with "!SORT" is fitted with its levels in the sorted
// order of its labels; every place that names a level (the solution file,
// the predictions, TABULATE, the section lines of a spatial residual)
// must name the level that was fitted there, in a run that reads the data
// and in a later run of a "!CYCLE ... !H" that reuses them.
//
// Reference figures, by hand: the six records are two per label with
// cell means c 11, a 21, b 31 (labels met in the order c, a, b).  With
// "mu g" the first fitted level is set to 0, so mu is that level's mean
// and each other effect its mean less that one.  The residual variance is
// the pooled within-cell variance, 6 x 1 / (6 - 3) = 2: a cell mean has
// standard error sqrt(2 / 2) = 1 and a difference of two sqrt(2).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/pvs_table.h"
#include "e2e/run_program.h"
#include "e2e/sln_csv.h"

namespace ostrel::e2e {
namespace {

constexpr char kRecords[] = "c 10\nc 12\na 20\na 22\nb 30\nb 32\n";

std::string job(const std::string& first_line, const std::string& qualifier, const std::string& directive) {
  return first_line + "Sorted labels\n g !A " + qualifier + "\n y\nd.txt !SLN 2\ny ~ mu g\n" + directive;
}

struct SortCase {
  const char* name;
  const char* qualifier;
  std::vector<SlnCsvLine> sln;  // term, level, effect, standard error as printed
  std::vector<PvsRow> predictions;
  std::vector<std::string> tabulated;  // the lines of the simple tabulation
};

void expect_sln(const std::string& csv, const std::vector<SlnCsvLine>& want, const std::string& what) {
  const std::vector<SlnCsvLine> got = sln_csv_lines(csv);
  ASSERT_EQ(got.size(), want.size()) << what << "\n" << csv;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].term, want[i].term) << what << " line " << i;
    EXPECT_EQ(got[i].level, want[i].level) << what << " line " << i;
    EXPECT_NEAR(std::stod(got[i].effect), std::stod(want[i].effect), 1e-9) << what << " " << want[i].level;
    EXPECT_NEAR(std::stod(got[i].se), std::stod(want[i].se), 1e-5) << what << " " << want[i].level;
  }
}

const std::vector<SortCase> kCases = {
    {"sorted",
     "!SORT",
     {{"g", "a", "0", "0"}, {"g", "b", "10", "1.41421"}, {"g", "c", "-10", "1.41421"}, {"mu", "1", "21", "1"}},
     {{"a", 21.0, 1.0}, {"b", 31.0, 1.0}, {"c", 11.0, 1.0}},
     {" a                         21.00", " b                         31.00", " c                         11.00"}},
    {"met",
     "",
     {{"g", "c", "0", "0"}, {"g", "a", "10", "1.41421"}, {"g", "b", "20", "1.41421"}, {"mu", "1", "11", "1"}},
     {{"c", 11.0, 1.0}, {"a", 21.0, 1.0}, {"b", 31.0, 1.0}},
     {" c                         11.00", " a                         21.00", " b                         31.00"}},
};

TEST(SortedLabelsE2E, EveryTableNamesTheFittedLevel) {
  for (const SortCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder(std::string("sorted-") + c.name);
    write_file(folder.path() / "d.txt", kRecords);
    write_file(folder.path() / "job.os", job("", c.qualifier, "predict g\ntabulate y ~ g\n"));
    const ProgramRun run = run_ostrel({"job.os"}, folder.path());
    ASSERT_EQ(run.exit_status, 0) << read_file(folder.path() / "job.osr");
    expect_sln(read_file(folder.path() / "job_sln.csv"), c.sln, c.name);
    expect_pvs_tables(read_file(folder.path() / "job.pvs"), {{1, c.name, c.predictions}});
    const std::string tab = read_file(folder.path() / "job.tab");
    std::string lines;
    for (const std::string& l : c.tabulated) lines += l + "\n";
    EXPECT_NE(tab.find(lines), std::string::npos) << tab;
  }
}

// Whole-number codes sort as numbers: codes 30, 10, 20 met in that order
// (cell means 11, 21, 31) are fitted as 10, 20, 30.  The solution file
// numbers the levels; the predictions name each by its code.
TEST(SortedLabelsE2E, WholeNumberCodesFollowTheSort) {
  TempFolder folder("sorted-codes");
  write_file(folder.path() / "d.txt", "30 10\n30 12\n10 20\n10 22\n20 30\n20 32\n");
  write_file(folder.path() / "job.os", "Sorted codes\n g !I !SORT\n y\nd.txt !SLN 2\ny ~ mu g\npredict g\n");
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  ASSERT_EQ(run.exit_status, 0) << read_file(folder.path() / "job.osr");
  expect_sln(read_file(folder.path() / "job_sln.csv"),
             {{"g", "1", "0", "0"}, {"g", "2", "10", "1.41421"}, {"g", "3", "-10", "1.41421"}, {"mu", "1", "21", "1"}},
             "codes");
  expect_pvs_tables(read_file(folder.path() / "job.pvs"),
                    {{1, "codes", {{"10", 21.0, 1.0}, {"20", 31.0, 1.0}, {"30", 11.0, 1.0}}}});
}

// The second run of the cycle reuses the first run's records: its fit and
// its labels are the first run's, sorted (the solution file holds both).
TEST(SortedLabelsE2E, ReusingRunOfACycleKeepsTheSortedLevels) {
  TempFolder folder("sorted-cycle");
  write_file(folder.path() / "d.txt", kRecords);
  write_file(folder.path() / "job.os", job("!CYCLE 1 2 !H\n", "!SORT", ""));
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  ASSERT_EQ(run.exit_status, 0) << read_file(folder.path() / "job.osr");
  std::vector<SlnCsvLine> twice = kCases[0].sln;
  twice.insert(twice.end(), kCases[0].sln.begin(), kCases[0].sln.end());
  // The file holds a heading per run: the second one reads as a line of
  // its own, dropped here.
  std::string csv = read_file(folder.path() / "job_sln.csv");
  const std::string heading = "ModTerm,Level,Effect,seEffect\n";
  if (const std::size_t second = csv.find(heading, heading.size()); second != std::string::npos)
    csv.erase(second, heading.size());
  expect_sln(csv, twice, "cycle");
}

// A field trial at two sites, south met first: sorted, north is section 1
// (3 rows by 3 columns) and south section 2 (2 by 4), and each section
// line names its own site.
TEST(SortedLabelsE2E, SectionLinesNameTheSortedSites) {
  TempFolder folder("sorted-sections");
  write_file(folder.path() / "trial.txt",
             "south 2 4 6.43\nnorth 2 3 5.37\nsouth 2 1 7.23\nnorth 3 2 6.01\nsouth 1 3 5.79\nsouth 2 3 6.22\n"
             "south 1 1 6.53\nsouth 1 2 5.97\nnorth 3 1 5.76\nnorth 2 2 NA\nnorth 1 3 5.35\nnorth 3 3 5.34\n"
             "south 2 2 6.32\nnorth 2 1 5.47\nnorth 1 1 5.42\nsouth 1 4 5.92\nnorth 1 2 5.05\n");
  write_file(folder.path() / "job.os",
             "Field trial\n site !A !SORT\n row 3\n col 4\n yield\ntrial.txt\nyield ~ mu mv\n"
             "2 2 0 !SECTION site !ROW row !COL col\n");
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  const std::string report = read_file(folder.path() / "job.osr");
  EXPECT_EQ(run.exit_status, 0) << report;
  EXPECT_NE(report.find("    3 x   3 units in section   1; initial variance 0.99131E-01      north           \n"
                        "    2 x   4 units in section   2; initial variance 0.99131E-01      south           \n"),
            std::string::npos)
      << report;
}

}  // namespace
}  // namespace ostrel::e2e
