// Counts that a job declares and that size the tables of a run: the size
// written after a field's name (a response's traits, a factor's levels),
// the "!I" and "!G" level counts, and the section, dimension and G counts
// of the variance header.  A count that no data or model can use ends the
// run with a text that names the field or header item, the count and the
// limit, the failure status 1 and the report's closing line.  Before, such
// counts ran out of memory (a million traits), threw an uncaught
// std::length_error (a factor of 2^31 - 1 levels), wrote outside the
// workspace (a binomial response of a million traits) or overflowed the
// structure table's size (2^31 - 1 residual sections, a segmentation fault).
//
// The jobs are the examples' own (sleepstudy: 180 records; binomial_glm)
// with one line changed.  The test build runs under the sanitizers, which
// stop the program at a bad access; such a stop leaves the report without
// its "Finished:" line, which each case therefore checks.
#include <gtest/gtest.h>

#include <string>

#include "e2e/example_fit.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

struct Case {
  const char* what;
  const char* example;  // folder under examples/
  const char* job;      // the job file in it
  const char* line;     // a line of the job file ...
  const char* changed;  // ... and what it becomes
  const char* screen;   // the error line, on the screen and in the report
  const char* fault;    // the failure text of the closing
};

const Case kCases[] = {
    {"a response of a million traits", "sleepstudy", "sleepstudy.os", " Reaction\n", " Reaction 1000000\n",
     " Error: The responses declare 1000000 traits with Reaction; at most 200 traits may be analysed together.",
     "Too many traits [max 200] declared for Reaction"},
    {"one trait past the limit", "sleepstudy", "sleepstudy.os", " Reaction\n", " Reaction 201\n",
     " Error: The responses declare 201 traits with Reaction; at most 200 traits may be analysed together.",
     "Too many traits [max 200] declared for Reaction"},
    {"a binomial response of a million traits", "binomial_glm", "binomial_glm.os", " dead\n", " dead 1000000\n",
     " Error: The responses declare 1000000 traits with dead; at most 200 traits may be analysed together.",
     "Too many traits [max 200] declared for dead"},
    {"a factor of 2^31 - 1 levels", "sleepstudy", "sleepstudy.os", " Days\n", " Days 2147483647\n",
     " Error: Days has 2147483647 levels; a model term may have at most 100000000 levels.",
     "Too many levels [max 100000000] for Days"},
    // The word is read saturated at 2^31 - 1: the text shows that count.
    {"a level count beyond 32 bits", "sleepstudy", "sleepstudy.os", " Days\n", " Days 999999999999\n",
     " Error: Days has 2147483647 levels; a model term may have at most 100000000 levels.",
     "Too many levels [max 100000000] for Days"},
    {"one level past the limit", "sleepstudy", "sleepstudy.os", " Days\n", " Days 100000001\n",
     " Error: Days has 100000001 levels; a model term may have at most 100000000 levels.",
     "Too many levels [max 100000000] for Days"},
    // !G k m: a group of k fields with m levels each makes k x m levels.
    {"a group factor of 3 x 10^8 levels", "sleepstudy", "sleepstudy.os", " Days\n", " Days !G 1 300000000\n",
     " Error: Days has 300000000 levels; a model term may have at most 100000000 levels.",
     "Too many levels [max 100000000] for Days"},
    // Each "!I" factor reserves its levels and one end code.
    {"an integer-coded factor of 2 x 10^8 levels", "sleepstudy", "sleepstudy.os", " Days\n", " Days !I 200000000\n",
     " Error: The integer-coded (!I) factors reserve 200000001 level codes together; at most 100000000 are allowed.",
     "Too many integer-coded (!I) factor levels [max 100000000]"},
    {"2^31 - 1 residual sections", "sleepstudy", "sleepstudy_us.os", "\n1 1 1\n", "\n2147483647 1 0\n",
     " Error: The variance header asks for 2147483647 residual sections; the design has only 180 records.",
     "Too many residual sections [max 180] in the header"},
    {"one section more than the records", "sleepstudy", "sleepstudy_us.os", "\n1 1 1\n", "\n181 1 1\n",
     " Error: The variance header asks for 181 residual sections; the design has only 180 records.",
     "Too many residual sections [max 180] in the header"},
    {"2^31 - 1 residual dimensions", "sleepstudy", "sleepstudy_us.os", "\n1 1 1\n", "\n1 2147483647 1\n",
     " Error: The variance header asks for 2147483647 dimensions of each residual structure; at most 3 are allowed.",
     "Too many dimensions of each residual structure [max 3] in the header"},
    // mu, Days, Subject and Subject.Days: four terms.
    {"2^31 - 1 G structures", "sleepstudy", "sleepstudy_us.os", "\n1 1 1\n", "\n1 1 2147483647\n",
     " Error: The variance header asks for 2147483647 G structures; the model has only 4 terms.",
     "Too many G structures [max 4] in the header"},
};

TEST(DeclaredCountsE2E, CountsNoModelCanUseEndTheRunWithTheLimit) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("declared-counts");
    const ChangedRun changed = run_changed_example(folder.path(), c.example, c.job, c.line, c.changed);
    ASSERT_TRUE(changed.changed) << c.line;
    const ProgramRun& run = changed.run;
    const std::string& report = changed.report;
    EXPECT_EQ(run.exit_status, 1) << run.out;
    EXPECT_NE(run.out.find(std::string(c.screen) + "\n"), std::string::npos) << run.out;
    EXPECT_NE(report.find(std::string(c.screen) + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find(std::string("\n Finished: ")), std::string::npos) << report;
    EXPECT_NE(report.find(c.fault), std::string::npos) << report;
    EXPECT_EQ(report.find("LogL="), std::string::npos) << "no iteration may run: " << report;
  }
}

}  // namespace
}  // namespace ostrel::e2e
