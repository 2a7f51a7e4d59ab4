// Values in the job that cannot be used: the run stops at the line that
// holds them, names it and the value, and ends with the failure status.
// Before, an initial value that did not parse was reported and then read
// as 0 (a zero variance written past its structure's values, or with
// "1e999" an infinite one that left the US covariance out of the fit while
// the run ended with status 0).
#include <gtest/gtest.h>

#include <string>

#include "e2e/example_fit.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

// Random intercepts and slopes by subject (examples/sleepstudy) with the
// subject structure written on a line of its own.
std::string sleepstudy_job(const std::string& structure_line, const std::string& header = "1 1 1") {
  return "Sleep study\n Reaction\n Days\n Subject !A 18\nsleepstudy.csv !SKIP 1\n"
         "Reaction ~ mu Days !r Subject Subject.Days\n" +
         header + "\n0 0 IDEN\nSubject 2\n" + structure_line + "\n18 0 IDEN\n";
}

TEST(BadValuesRun, UnreadableInitialValueStopsTheRun) {
  struct Case {
    const char* line;
    const char* value;  // the start of the value the error names
  };
  const Case cases[] = {
      {"2 0 DIAG abc 0.5", "abc 0.5"},
      {"2 0 DIAG nan 0.5", "nan 0.5"},
      {"2 0 DIAG 0.5 inf", "inf"},
      {"2 0 US 1e999 0.01 0.05", "1e999 0.01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempFolder folder("bad-values");
    copy_example_folder("sleepstudy", folder.path());
    write_file(folder.path() / "t.os", sleepstudy_job(c.line));
    const ProgramRun run = run_ostrel({"t.os"}, folder.path());
    EXPECT_EQ(run.exit_status, 1) << run.out;
    // The failure text shows the line's first 20 characters.
    EXPECT_NE(run.out.find("Failed to parse G structure line: " + std::string(c.line).substr(0, 20)), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(std::string("Error: Unable to parse value at ") + c.value), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("LogL="), std::string::npos) << "no iteration may run: " << run.out;
  }
}

// A RESIDUAL statement whose words after the first hold no term: before,
// its empty term list was read as column 0 of the column table (outside
// the table); now the statement is named with the form expected.
TEST(BadValuesRun, ResidualStatementWithoutTerms) {
  for (const std::string line : {"res", "residual_igau(fac(x,y))"}) {
    SCOPED_TRACE(line);
    TempFolder folder("bad-residual");
    copy_example_folder("sleepstudy", folder.path());
    write_file(folder.path() / "t.os",
               "Sleep study\n Reaction\n Days\n Subject !A 18\nsleepstudy.csv !SKIP 1\n"
               "Reaction ~ mu Days !r Subject\n" +
                   line + "\n");
    const ProgramRun run = run_ostrel({"t.os"}, folder.path());
    EXPECT_EQ(run.exit_status, 1) << run.out;
    // The line's first two letters are the statement's own ("Re").
    EXPECT_NE(run.out.find(" Error: The RESIDUAL statement names no residual term: Re" + line.substr(2)),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Expected \"residual\" and its terms"), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace ostrel::e2e
