// A later run of a job file starts from the state its first run started
// from: what one run sets (its data-file line's options, the records it
// kept, its cycle value, its design) does not reach the next, so a section
// or a cycle value gives the same report and design whether it runs after
// another one or alone.
//
// The data are four hand-made records (y, x, g) with g labelled a, b, a,
// c.  Every job asks for the design matrix ("!DES") of y ~ mu x g, which
// ends its runs normally after the design.  The expected design rows are
// written by hand: a 1 for mu, the value of x, then g's indicators in the
// order its labels are first met (a, b, c).
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/design_file.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

constexpr char kRecords[] = "3.1 5 a\n2.4 0 b\n5.0 12 a\n4.2 7 c\n";

// The same records after a heading line.
const std::string kHeadedRecords = std::string("y x g\n") + kRecords;

const DesignRows kAllRecords = {
    {1, 5, 1, 0, 0},
    {1, 0, 0, 1, 0},
    {1, 12, 1, 0, 0},
    {1, 7, 0, 0, 1},
};

// The fields and the model of every job, around its data-file line.
std::string job_lines(const std::string& title, const std::string& data_line) {
  return title + "\n y\n x\n g !A\n" + data_line + "\ny ~ mu x g\n";
}

// A report with its run stamps blanked and the output base name replaced
// by "<job>".
std::string normalised_report(const std::string& report, const std::string& base) {
  static const std::regex stamp(R"(\d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d\.\d{3})");
  const std::string text = std::regex_replace(report, stamp, "<stamp>");
  return std::regex_replace(text, std::regex("\\b" + base + "\\b"), "<job>");
}

// The first section sets options of its data-file line (heading lines
// skipped, a filter, the brief level), a cycle value and a string; the
// second sets none of them.  The second section runs as a new job of the same process
// and must report and design exactly as a job file holding it alone.
TEST(SecondRun, SectionRunsAsTheJobFileOfThatSectionAlone) {
  TempFolder folder("second-section");
  write_file(folder.path() / "d.txt", kRecords);
  write_file(folder.path() / "headed.txt", kHeadedRecords);
  const std::string second = job_lines("Second <$I> <$W>", "d.txt !DES");
  write_file(folder.path() / "job.os",
             "!CYCLE 7\n!ASSIGN W kept\n" +
                 job_lines("First <$I> <$W>", "headed.txt !SKIP 1 !FILTER g !SELECT 1 !BRIEF !DES") + "!JOB 2\n" +
                 second);
  write_file(folder.path() / "alone.os", second);

  const ProgramRun both = run_ostrel({"job.os"}, folder.path());
  const ProgramRun alone = run_ostrel({"alone.os"}, folder.path());
  ASSERT_EQ(both.exit_status, 0) << both.out;
  ASSERT_EQ(alone.exit_status, 0) << alone.out;

  // The first section kept the two records of level a.
  EXPECT_EQ(design_rows(read_file(folder.path() / "job.des")), (DesignRows{kAllRecords[0], kAllRecords[2]}));
  EXPECT_EQ(design_rows(read_file(folder.path() / "job_2.des")), kAllRecords);
  EXPECT_EQ(read_file(folder.path() / "job_2.des"), read_file(folder.path() / "alone.des"));

  const std::string report = read_file(folder.path() / "job_2.osr");
  EXPECT_NE(report.find(" QUALIFIERS: !DES\n"), std::string::npos) << report;
  EXPECT_NE(report.find(" Reading d.txt FREE FORMAT skipping     0 lines\n"), std::string::npos) << report;
  EXPECT_NE(report.find(" Summary of 4 records retained of 4 read\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("<7>"), std::string::npos) << report;
  EXPECT_EQ(report.find("<kept>"), std::string::npos) << report;
  EXPECT_NE(read_file(folder.path() / "job.osr").find(" First <7> <kept>\n"), std::string::npos);
  EXPECT_EQ(normalised_report(report, "job_2"), normalised_report(read_file(folder.path() / "alone.osr"), "alone"));
}

// The first value of a cycle filters the records on level a; the second
// value (0) selects nothing, and its run must keep and design every record
// as the job of that value alone does.
TEST(SecondRun, LaterCycleValueDesignsAsTheJobOfThatValueAlone) {
  TempFolder folder("second-cycle");
  write_file(folder.path() / "headed.txt", kHeadedRecords);
  const std::string data_line = "headed.txt !SKIP 1 !FILTER g !SELECT $I !DES";
  write_file(folder.path() / "job.os", "!CYCLE 1 0\n" + job_lines("Cycle <$I>", data_line));
  write_file(folder.path() / "alone.os", "!CYCLE 0\n" + job_lines("Cycle <$I>", data_line));

  const ProgramRun both = run_ostrel({"job.os"}, folder.path());
  const ProgramRun alone = run_ostrel({"alone.os"}, folder.path());
  ASSERT_EQ(both.exit_status, 0) << both.out;
  ASSERT_EQ(alone.exit_status, 0) << alone.out;

  // The second run wrote the design last.
  EXPECT_EQ(design_rows(read_file(folder.path() / "job.des")), kAllRecords);
  EXPECT_EQ(read_file(folder.path() / "job.des"), read_file(folder.path() / "alone.des"));

  // Both runs of the cycle append to one report, each with its own count.
  const std::string report = read_file(folder.path() / "job.osr");
  const auto first = report.find(" Summary of 2 records retained of 4 read\n");
  const auto second = report.find(" Summary of 4 records retained of 4 read\n");
  EXPECT_NE(first, std::string::npos) << report;
  EXPECT_NE(second, std::string::npos) << report;
  EXPECT_LT(first, second) << report;
  EXPECT_NE(read_file(folder.path() / "alone.osr").find(" Summary of 4 records retained of 4 read\n"),
            std::string::npos);
}

}  // namespace
}  // namespace ostrel::e2e
