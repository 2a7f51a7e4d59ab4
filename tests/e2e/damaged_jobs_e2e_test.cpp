// Damaged jobs that ended badly before: words read saturated (a count
// written as "-1e308", "1e10" or "99999999999999999999" became 2^31 - 1,
// -2^31 or some other count), negative declared counts, a qualifier value
// that is not a number, a job file that is a named pipe and many copies of
// one point of a spatial layout.  Before, these overflowed integers (the
// sanitizer build stopped at the negation of -2^31 in the structure-line
// reader and at 2^31 - 1 + 1 in a relationship code), allocated 8 Gbytes
// for a G structure header's lines, wrote outside the workspace (negative
// header counts), read "!MAXIT abc" as a count without a word, waited for
// ever on a named pipe, or took minutes to move a thousand repeated
// points one step at a time.  Now each ends the run with a text that
// names the word or the file and the failure status (1 for a run, 2 for a
// job file that cannot be read at all).
//
// The jobs are the examples' own with one line changed.  The test build
// runs under the sanitizers: a sanitizer stop leaves the report without its
// "Finished:" line, which each case checks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "e2e/example_fit.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Case {
  const char* what;
  const char* example;  // folder under examples/
  const char* job;      // the job file in it
  const char* line;     // text of the job file ...
  const char* changed;  // ... and what it becomes
  const char* shown;    // an error line in the report ("" when only the failure text names the word) ...
  bool on_screen;       // ... and on the screen
  const char* fault;    // the failure text of the closing line
};

const Case kCases[] = {
    // The dimension field read saturated at -2^31.
    {"a structure dimension of -1e10", "met_fa", "metfa_facv.os", "\n4 0 FACV1", "\n-1e10 0 FACV1",
     " Error: The structure line's dimension -1e10 is beyond the 100000000 levels a structure may have.", true,
     "Failed to parse G structure line: -1e10 0 FACV1"},
    {"a structure dimension of 2^31 - 1", "met_fa", "metfa_facv.os", "\n36 0 IDEN", "\n2147483647 0 IDEN",
     " Error: The structure line's dimension 2147483647 is beyond the 100000000 levels a structure may have.", true,
     "Failed to parse G structure line: 2147483647 0 IDEN"},
    // The G structure header's line count: each line takes a structure
    // record, so a count was the size of an allocation.
    {"a G header count beyond 32 bits", "sleepstudy", "sleepstudy_us.os", "\nSubject 2\n",
     "\nSubject 99999999999999999999\n",
     " Error: The G structure header of Subject word 99999999999999999999 is not a count (a whole number from 0 "
     "to 2147483647 is expected).",
     true, "The G structure header of Subject word 99999999999999999999 is not a count"},
    {"a G header count of -1e308", "met_fa", "metfa_facv.os", "\nev 2\n", "\nev -1e308\n",
     " Error: The G structure header of ev word -1e308 is not a count (a whole number from 0 to 2147483647 is "
     "expected).",
     true, "The G structure header of ev word -1e308 is not a count"},
    {"a negative G header count", "met_fa", "metfa_facv.os", "\nev 2\n", "\nev -3\n",
     " Error: The G structure header of ev asks for -3 structure lines; a count cannot be negative.", true,
     "G structure header: -3 structure lines for ev"},
    // sleepstudy_us: mu, Days, Subject, Subject.Days and one residual
    // structure: 3 x (2 + 1) + 1 + 5 records, one used by the residual.
    {"more G lines than the model has structures", "sleepstudy", "sleepstudy_us.os", "\nSubject 2\n",
     "\nSubject 500000\n",
     " Error: The G structure header of Subject asks for 500000 structure lines; the model's structures leave "
     "room for 14.",
     true, "G structure header: 500000 structure lines for Subject"},
    // The parameters of a 10^5 x 10^5 US matrix: 5 x 10^9 overflowed.
    {"a US matrix of 10^10 / 2 parameters", "sleepstudy", "sleepstudy_us_far.os", "\n2 0 US 600 10 35",
     "\n100000 0 US 600 10 35", " The number of variance parameters [2147483647 ] exceeds the space available [2500 ].",
     false, "Failed to parse G structure line: 100000 0 US 600 10 3"},
    // The variance header's sections, dimensions and G structures.
    {"variance header counts of -1e308", "met_fa", "metfa_facv.os", "\n1 1 1\n", "\n-1e308 -1e308 -1e308\n",
     " Error: The variance header word -1e308 is not a count (a whole number from 0 to 2147483647 is expected).", true,
     "The variance header word -1e308 is not a count"},
    {"a variance header count of 1e10", "sleepstudy", "sleepstudy_us.os", "\n1 1 1\n", "\n1e10 1 1\n",
     " Error: The variance header word 1e10 is not a count (a whole number from 0 to 2147483647 is expected).", true,
     "The variance header word 1e10 is not a count"},
    {"a negative count of residual sections", "met_fa", "metfa_facv.os", "\n1 1 1\n", "\n-1 1 1\n",
     " Error: The variance header asks for -1 residual sections; a count cannot be negative.", true,
     "Negative count of residual sections in the header"},
    {"a negative count of G structures", "sleepstudy", "sleepstudy_us.os", "\n1 1 1\n", "\n1 1 -2\n",
     " Error: The variance header asks for -2 G structures; a count cannot be negative.", true,
     "Negative count of G structures in the header"},
    // A negative dimension on a CORGH line with its variances: the
    // parameters before the variances, 2^31 - 1 less -999999, overflowed.
    {"a CORGH dimension of -999999", "met", "met_corgh.os", "\n4 0 CORGH", "\n-999999 0 CORGH", "", false,
     "Failed to parse G structure line: -999999 0 CORGH"},
    // A factor's declared level count.
    {"a negative level count", "met_fa", "metfa_facv.os", " ev !A 144\n", " ev !A -1e308\n",
     " Error at line 5 of metfa_facv.os: ev declares -2147483648 levels; a level count cannot be negative.", false,
     "Negative level count declared for ev"},
    // Level counts beyond 64 bits: the look over the job that sizes the
    // workspace summed them without a bound (2^63 - 1 + 2^63 - 1).
    {"declared level counts beyond 64 bits", "sleepstudy", "sleepstudy_us.os", " Days\n Subject !A 18\n",
     " Days !I 99999999999999999999\n Subject !A 99999999999999999999\n", "", false,
     "Too many alphanumeric (!A) factor level labels"},
    // The relationship number of giv(): 2^31 - 1 + 1 overflowed.
    {"a relationship number beyond 32 bits", "animal_sex", "xlink.os", "giv(animal,1)",
     "giv(animal,99999999999999999999)", "", false, "No .giv file for giv(animal,99999999999999999999)"},
    // A parameter number of a constraint line read saturated: its range of
    // parameters overflowed.
    {"a constraint on parameter 2^63 - 1", "penicillin", "penicillin_tied.os", "\n2 3", "\n9223372036854775807 3",
     // (the number does not fit the text's four places)
     "**** is invalid as the number of a variance parameter to be constrained.", false,
     "Failed to process !VCC constraint lines"},
    // "!MAXIT abc" was the count 1 (the qualifier's default) without a word.
    {"an iteration count that is a word", "met_fa", "metfa_facv.os", "!MAXIT 40", "!MAXIT abc", "", false,
     "!MAXIT abc: the iteration count cannot be read (a whole number is expected)"},
    {"an iteration count of 1e10", "met_fa", "metfa_facv.os", "!MAXIT 40", "!MAXIT 1e10", "", false,
     "!MAXIT 1e10: the iteration count cannot be read (a whole number is expected)"},
};

TEST(DamagedJobsE2E, WordsThatAreNoCountEndTheRunNamingThem) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("damaged-jobs");
    const ChangedRun changed = run_changed_example(folder.path(), c.example, c.job, c.line, c.changed);
    ASSERT_TRUE(changed.changed) << c.line;
    const ProgramRun& run = changed.run;
    const std::string& report = changed.report;
    EXPECT_EQ(run.exit_status, 1) << run.out;
    if (*c.shown != '\0') {
      EXPECT_TRUE(has(report, std::string(c.shown) + "\n")) << report;
      if (c.on_screen) {
        EXPECT_TRUE(has(run.out, std::string(c.shown) + "\n")) << run.out;
      }
    }
    EXPECT_TRUE(has(report, "\n Finished: ")) << report;
    EXPECT_TRUE(has(report, c.fault)) << report;
    EXPECT_FALSE(has(report, "LogL=")) << "no iteration may run: " << report;
  }
}

// Without the check the program opened the pipe and waited for a writer.
// So that the test cannot hang on such a program, a writer opens the pipe
// after 20 seconds (the program then reads an empty job) unless the run
// ended before.
TEST(DamagedJobsE2E, AJobFileThatIsANamedPipeIsRefused) {
  TempFolder folder("job-fifo");
  const std::string pipe = (folder.path() / "job.os").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::atomic<bool> ended{false};
  std::thread writer([&] {
    for (int i = 0; i < 200 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (ended) return;
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  ended = true;
  writer.join();
  EXPECT_EQ(run.exit_status, 2) << run.out;
  EXPECT_TRUE(has(run.out, " Error: The job file job.os is a named pipe (FIFO), not a regular file.\n")) << run.out;
}

}  // namespace
}  // namespace ostrel::e2e
