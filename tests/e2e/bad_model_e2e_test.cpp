// Model lines, terms and qualifier lines with out-of-range arguments: each
// job must end with a clear failure text and exit status 1 (or end
// normally where the documented behaviour goes on), never with undefined
// arithmetic, a read past a record or a crash.  The build used for the
// tests runs under the sanitizers, which stop the program at an overflow
// or a bad read; such a stop may also give status 1, but it leaves the
// report without the closing "Finished:" line that every run writes, so
// each case checks for that line as well.
//
// Every job reads the same eight records (y, x, g, k; g declared with 12
// levels) and asks for the design matrix with "!DES" on the data-file
// line, so a job that is accepted ends after the design; each case also
// runs without "!DES", where the run must end the same way up to the
// design (the later phases end with a failure of their own, status 1).
#include <gtest/gtest.h>

#include <string>

#include "e2e/design_file.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

const auto& kData = kEightRecords;

using Outcome = DesignRun;

Outcome run_job(const std::string& data_line_qualifiers, const std::string& extra_lines, const std::string& model,
                const std::string& data = kData) {
  TempFolder folder("badmodel");
  write_file(folder.path() / "d.txt", data);
  write_file(folder.path() / "job.os",
             "Bad model\n y\n x\n g 12\n k\nd.txt" + data_line_qualifiers + "\n" + extra_lines + model + "\n");
  return run_design_job(folder.path());
}

// Integer arguments at the ends of the 32-bit range: the sizes and work
// counts derived from them used to overflow (a column size plus the added
// levels, the work of a polynomial or spline basis, an at() level range
// ending at the largest integer), and a second coordinate named by a
// record position far past the record was read from beyond the record.
// Each now ends the run with a failure text naming the term.
TEST(BadModelE2E, HugeIntegerArgumentsEndWithAFailureText) {
  struct Case {
    const char* extra;  // qualifier lines before the model line
    const char* model;
    const char* text;  // expected in the report
  };
  const Case cases[] = {
      {"", "y ~ mu xfa(g,2147483647)", "Too many levels in xfa(g,2147483647)"},
      {"", "y ~ mu pol(x,2147483647)", "Unable to form pol(x,2147483647)"},
      {"", "y ~ mu pol(x,-2147483648)", "Unable to form pol(x,-2147483648)"},
      {"", "y ~ mu leg(x,2147483647)", "Unable to form leg(x,2147483647)"},
      {"", "y ~ mu spl(x,2147483647)", "Unable to form spl(x,2147483647)"},
      {"", "y ~ mu at(g,2147483646:2147483647).x", "is not valid/recognised."},
      {"", "y ~ mu fac(x,2147483647)",
       "\n Error: The second coordinate of fac(x,2147483647) is field 2147483647 of records of 4 fields\n"},
      {"", "y ~ mu dev(x,-2147483648)", "Unable to form dev(x,-2147483648)"},
      {"", "y ~ mu xfa2147483647(g)", "Too many levels in xfa2147483647(g)"},
      {"", "y ~ mu dev(x,99)", "\n Error: The second coordinate of dev(x,99) is field 99 of records of 4 fields\n"},
      {"!GROUP gg g 1e30 1 1 1 1 1 1 1 1 1 1 1\n", "y ~ mu gg", "Error in   !GROUP  label factor values"},
  };
  for (const Case& c : cases) {
    for (const char* des : {" !DES", ""}) {
      SCOPED_TRACE(std::string(c.model) + des);
      const Outcome out = run_job(des, c.extra, c.model);
      EXPECT_EQ(out.run.exit_status, 1) << out.run.out << out.report;
      EXPECT_NE(out.report.find(c.text), std::string::npos) << out.report;
      EXPECT_NE(out.report.find("\n Finished: "), std::string::npos) << out.report;
      EXPECT_EQ(out.report.find("Design matrix written"), std::string::npos) << out.report;
    }
  }
}

// A group number that is no integer at all (1e30) is refused with its own
// line before the declaration's failure text.
TEST(BadModelE2E, GroupNumberBeyondTheIntegersIsRefused) {
  const Outcome out = run_job(" !DES", "!GROUP gg g 1e30 1 1 1 1 1 1 1 1 1 1 1\n", "y ~ mu gg");
  EXPECT_EQ(out.run.exit_status, 1) << out.run.out << out.report;
  EXPECT_NE(out.report.find("\n Error: Group number"), std::string::npos) << out.report;
  EXPECT_NE(out.report.find("is too large in !GROUP gg\n"), std::string::npos) << out.report;
}

// Factor codes in the data beyond what a column size can count: a code
// of 1e10 or 2^31 in g, or codes whose interaction g.g has more than 2^31
// levels (99999 x 99999).  The sizes used to be cut to 32 bits or to
// overflow; the summary now stops the run naming the term.
TEST(BadModelE2E, FactorCodesBeyondTheColumnSizeEndWithAFailureText) {
  struct Case {
    const char* code;  // g of the second record
    const char* model;
    const char* text;
  };
  const Case cases[] = {
      {"1e10", "y ~ mu g", "Too many levels in g\n"},
      {"2147483648", "y ~ mu x.g", "Too many levels in g\n"},
      {"2147483648", "y ~ mu con(g)", "Too many levels in g\n"},
      {"99999", "y ~ mu g.g", "Too many levels in g.g\n"},
  };
  for (const Case& c : cases) {
    const std::string data = std::string("3.1 5 7 20\n2.4 0 ") + c.code + " 10\n5.0 12 12 30\n4.2 3 3 20\n";
    for (const char* des : {" !DES", ""}) {
      SCOPED_TRACE(std::string(c.model) + " with g = " + c.code + des);
      const Outcome out = run_job(des, "", c.model, data);
      EXPECT_EQ(out.run.exit_status, 1) << out.run.out << out.report;
      EXPECT_NE(out.report.find(c.text), std::string::npos) << out.report;
      EXPECT_NE(out.report.find("\n Finished: "), std::string::npos) << out.report;
    }
  }
}

}  // namespace
}  // namespace ostrel::e2e
