// Jobs and data files that once made the program hang, overflow or code
// nonsense.  Each must now end promptly with the documented outcome: the
// exit status and a line of the report (<job>.osr) given in the table.
//
// The expected texts are the program's documented messages; the design
// rows of the one job that runs through (three records of a factor with
// labels a, b, a) are worked out by hand: mu, then the indicator of the
// record's level in the order first met (a = 1, b = 2).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/binary_data.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

struct BadJob {
  const char* what;
  std::string job;        // job.os
  std::string data_name;  // the data file, written as text unless `binary` is set
  std::string data;
  std::vector<std::vector<double>> binary;  // double-precision records
  int exit_status;
  std::string report_line;  // a report line that must be there
};

std::vector<BadJob> bad_jobs() {
  return {
      // A "!CSKIP" count of two thousand million: the skip passes over what
      // is left of each line (it used to step through every item, for
      // minutes); no record gets its second field.
      {"skip count larger than any line",
       "Title\n y\n !CSKIP 2000000000\n x\nd.txt !DES\ny ~ mu\n",
       "d.txt",
       "1 2\n3 4\n5 6\n",
       {},
       1,
       " Fault: No data records retained; analysis aborted."},
      // "!LL" far beyond the longest possible label: the width stops at
      // the job-line length instead of asking for a table of gigabytes.
      {"label width beyond any line",
       "Title\n y\n x !A !LL 999999999\nd.txt !DES\ny ~ mu x\n",
       "d.txt",
       "1 a\n3 b\n5 a\n",
       {},
       0,
       " Notice: Design matrix written to job.des"},
      // A declared size near 2^31 used to overflow the label-slot counter.
      {"alphanumeric size near 2^31",
       "Title\n y\n x 2147483647 !A\nd.txt !DES\ny ~ mu x\n",
       "d.txt",
       "1 a\n3 b\n5 a\n",
       {},
       1,
       "Too many alphanumeric (!A) factor level labels"},
      {"three sizes of a thousand million",
       "Title\n y\n a !A 1000000000\n b !A 1000000000\n c !A 1000000000\nd.txt !DES\ny ~ mu a\n",
       "d.txt",
       "1 a b c\n3 b b c\n5 a b c\n",
       {},
       1,
       "Too many alphanumeric (!A) factor level labels"},
      // A binary factor value of 1e30 has no integer code: the record fails
      // (it used to be coded by an undefined conversion).
      {"binary factor value without an integer part",
       "Title\n y\n herd !I\nd.dbl !DES !RECODE\ny ~ mu herd\n",
       "d.dbl",
       "",
       {{1.5, 907}, {2.5, 1e30}, {3.5, 12}},
       1,
       " Error at field 2 [datafile] of record       2 [line       0]"},
      // An include file that includes itself was read again and again
      // without end; the run now stops at the include line (status 1).
      {"include file that includes itself",
       "Title\n y\nINCLUDE a.txt\nd.txt !DES\ny ~ mu\n",
       "a.txt",
       "INCLUDE a.txt\n",
       {},
       1,
       " * ERROR * !INCLUDE a.txt (line 1 of a.txt) names a file that is being read already,"},
  };
}

TEST(BadDataE2e, EndsPromptlyWithTheDocumentedOutcome) {
  for (const BadJob& c : bad_jobs()) {
    SCOPED_TRACE(c.what);
    TempFolder folder("bad-data");
    write_file(folder.path() / "job.os", c.job);
    if (c.binary.empty()) write_file(folder.path() / c.data_name, c.data);
    else write_binary_data(folder.path() / c.data_name, c.binary, Precision::kDouble);
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = run_ostrel({"job.os"}, folder.path());
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_LT(seconds, 30.0);
    const std::string report = read_file(folder.path() / "job.osr");
    EXPECT_NE(report.find(c.report_line), std::string::npos) << report;
  }
}

// Binary data are not coded through the pedigree: a code of 9 for a
// pedigree of 5 identities stops the design.  The design pass says why on
// the report and leaves the closing text to the phase, which must still
// name it: without that wording the conclusion would be blank.
TEST(BadDataE2e, PedigreeCodeBeyondThePedigreeStopsTheDesignPhase) {
  TempFolder folder("bad-data-ped");
  write_file(folder.path() / "ped.txt", "1 0 0\n2 0 0\n3 1 2\n4 1 2\n5 0 0\n");
  write_binary_data(folder.path() / "d.dbl", {{1, 3}, {2, 9}, {3, 2}, {4, 1}}, Precision::kDouble);
  write_file(folder.path() / "job.os", "Title\n y\n animal !P\nped.txt\nd.dbl !DES\ny ~ mu animal\n");
  EXPECT_EQ(run_ostrel({"job.os"}, folder.path()).exit_status, 1);
  const std::string report = read_file(folder.path() / "job.osr");
  EXPECT_NE(report.find("\n Recoded pedigree identifier  9  in data record  2  exceeds maximum ( 5 )"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\n Fault: Forming design matrices\n"), std::string::npos) << report;
  const std::size_t finished = report.rfind("\n Finished: ");
  ASSERT_NE(finished, std::string::npos) << report;
  const std::string closing = report.substr(finished + 1, report.find('\n', finished + 1) - finished - 1);
  EXPECT_TRUE(closing.ends_with("   Forming design matrices")) << closing;
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "job.des"));
}

TEST(BadDataE2e, WideLabelWidthStillCodesTheLevels) {
  TempFolder folder("bad-data-ll");
  write_file(folder.path() / "job.os", "Title\n y\n x !A !LL 999999999\nd.txt !DES\ny ~ mu x\n");
  write_file(folder.path() / "d.txt", "1 a\n3 b\n5 a\n");
  ASSERT_EQ(run_ostrel({"job.os"}, folder.path()).exit_status, 0);
  // mu, then the indicators of levels a and b.
  EXPECT_EQ(read_file(folder.path() / "job.des"), "  1  1 0 \n  1 0  1 \n  1  1 0 \n");
}

}  // namespace
}  // namespace ostrel::e2e
