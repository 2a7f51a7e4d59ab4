// The lines after the model line: the variance header (numbers, words and
// qualifiers) and the statements that may stand before it.  A header the
// program cannot use must end the run with a clear failure text and exit
// status 1, never with a read past a table or a crash.  The test build
// runs under the sanitizers, which stop the program at a bad read; such a
// stop leaves the report without the closing "Finished:" line that every
// run writes, so each case checks for that line as well.
//
// Every job reads the same eight records (y, x, g, k; g declared with 12
// levels, so the columns are y, x, g, k and mu) and runs once with "!DES"
// on the data-file line and once without: the header is read before the
// design in both, so both must end with the same failure.
#include <gtest/gtest.h>

#include <string>

#include "e2e/design_file.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

const auto& kData = kEightRecords;

using Outcome = DesignRun;

Outcome run_job(const std::string& data_line_qualifiers, const std::string& after_model) {
  TempFolder folder("badheader");
  write_file(folder.path() / "d.txt", kData);
  write_file(folder.path() / "job.os",
             "Bad header\n y\n x\n g 12\n k\nd.txt" + data_line_qualifiers + "\ny ~ mu x !r g\n" + after_model);
  return run_design_job(folder.path());
}

// Headers that cannot be used.  The section column of a spatial header
// (!ROW and !COL both set) gives the section count through its level
// count; a column number beyond the defined columns used to be looked up
// past the end of the column table.  The other rows are the documented
// header failures: a word that names no factor, and a weight field (item
// 4) beyond the four fields of the records.
TEST(BadHeaderE2E, UnusableHeaderEndsWithAFailureText) {
  struct Case {
    const char* header;
    const char* text;  // expected in the report
  };
  const Case cases[] = {
      {"1 2 1 !ROW 2 !COL 3 !SEC 2147483647\n",
       "\n Error: !SECTION names column 2147483647 but only 5 columns are defined\n"},
      {"1 2 1 !ROW 2 !COL 3 !SEC 6\n", "\n Error: !SECTION names column 6 but only 5 columns are defined\n"},
      {"zzz yyy\n", "Error in variance header line: zzz yyy"},
      {"1 2 1 99\n", "Error in variance header line: 1 2 1 99"},
  };
  for (const Case& c : cases) {
    for (const char* des : {" !DES", ""}) {
      SCOPED_TRACE(std::string(c.header) + des);
      const Outcome out = run_job(des, c.header);
      EXPECT_EQ(out.run.exit_status, 1) << out.run.out << out.report;
      EXPECT_NE(out.report.find(c.text), std::string::npos) << out.report;
      EXPECT_NE(out.report.find(" Fault: Error in variance header line:"), std::string::npos) << out.report;
      EXPECT_NE(out.report.find("\n Finished: "), std::string::npos) << out.report;
      EXPECT_EQ(out.report.find("Design matrix written"), std::string::npos) << out.report;
    }
  }
}

// A section column inside the table keeps the run going: g has 12 levels,
// so the section count is 12 and the design is written as usual.
TEST(BadHeaderE2E, SectionColumnInsideTheTableIsAccepted) {
  const Outcome out = run_job(" !DES", "1 2 1 !ROW 2 !COL 3 !SEC 3\n");
  EXPECT_EQ(out.run.exit_status, 0) << out.run.out << out.report;
  EXPECT_NE(out.report.find(" Notice: Design matrix written to job.des"), std::string::npos) << out.report;
}

// Items behind the first run of nine blanks read as 0: the weight field 99
// written there is not read (written right after the third item it fails,
// see the table above), whether the run starts before position 10 or
// after it.
TEST(BadHeaderE2E, ItemsBehindANineBlankGapReadAsZero) {
  for (const char* header : {"1 2 1          99\n", "1000 20 1          99\n", "1000 20 1          99 !ROW 2\n"}) {
    SCOPED_TRACE(header);
    const Outcome out = run_job(" !DES", header);
    EXPECT_EQ(out.run.exit_status, 0) << out.run.out << out.report;
    EXPECT_NE(out.report.find(" Notice: Design matrix written to job.des"), std::string::npos) << out.report;
  }
}

// !FOWN statements between the model line and the header: the first one
// opens the !FOWN area and the next ones join it.  Every statement used to
// be refused with "No room in the workspace" because the driver set the
// area start itself and so kept the list reader from starting the area.
// A statement naming no known term is still refused by the term reader.
TEST(BadHeaderE2E, FownStatementsBeforeTheHeaderAreRead) {
  const Outcome out = run_job(" !DES", "!FOWN g\n!FOWN x mu\n1 2 1\n");
  EXPECT_EQ(out.run.exit_status, 0) << out.run.out << out.report;
  EXPECT_NE(out.report.find(" QUALIFIERS: !FOWN x mu\n"), std::string::npos) << out.report;
  EXPECT_EQ(out.report.find("No room in the workspace"), std::string::npos) << out.report;
  EXPECT_EQ(out.report.find("is ignored because"), std::string::npos) << out.report;
  EXPECT_EQ(out.report.find("Failed to parse !FOWN"), std::string::npos) << out.report;
  EXPECT_NE(out.report.find(" Notice: Design matrix written to job.des"), std::string::npos) << out.report;

  const Outcome bad = run_job(" !DES", "!FOWN zz\n1 2 1\n");
  EXPECT_NE(bad.report.find(" Error: Failed to parse !FOWN directive. !FOWN zz"), std::string::npos) << bad.report;
}

// A second statement written after "//" on a numeric header line is read
// as the next job line; the report says so (the run goes on).
TEST(BadHeaderE2E, SecondStatementOnTheHeaderLineIsReported) {
  const Outcome out = run_job(" !DES", "1 2 1 //more\n");
  EXPECT_EQ(out.run.exit_status, 0) << out.run.out << out.report;
  EXPECT_NE(out.report.find("\n Error: Problem parsing \"//more\"\n        Move this text onto a separate line.\n"),
            std::string::npos)
      << out.report;
}

}  // namespace
}  // namespace ostrel::e2e
