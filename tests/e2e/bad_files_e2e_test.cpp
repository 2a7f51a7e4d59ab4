// Files that cannot serve as the job or its data, and the end of a run by
// a signal, by memory that cannot be had, and at its normal end: each must
// end with a text that names the file and the job line (on the screen, not
// only in the report), and with the documented exit status.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

// The job of each case: the data-file line is line 4 of job.os.
std::string job_with_data_line(const std::string& data_line) {
  return "Title\n y\n x 3\n" + data_line + "\ny ~ mu x\n";
}

struct BadDataFile {
  const char* what;
  std::string data_line;
  std::string data;    // written to d.txt unless empty; "<folder>" makes d.txt a folder
  std::string screen;  // a line the screen must hold
};

TEST(BadFilesE2e, DataFileProblemsAreNamedOnTheScreenWithTheJobLine) {
  const std::vector<BadDataFile> cases = {
      {"missing data file", "nofile.txt !DES", "", " Error: There is no file called nofile.txt (job.os line 4"},
      {"data file that is a folder", "d.txt !DES", "<folder>", " Error: Data file d.txt is a folder (job.os line 4"},
      {"empty data file", "d.txt !DES", "<empty>", " Error: Data file d.txt is empty (job.os line 4)"},
      {"empty data file with lines to skip", "d.txt !SKIP 1 !DES", "<empty>",
       " Error: Data file d.txt is empty (job.os line 4)"},
      // Three lines in the file, five to skip.
      {"skip past the end", "d.txt !SKIP 5 !DES", "1 1\n2 2\n3 3\n",
       " Error: Data file d.txt has 3 lines; !SKIP 5 (job.os line 4)"},
  };
  for (const BadDataFile& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("bad-files");
    write_file(folder.path() / "job.os", job_with_data_line(c.data_line));
    if (c.data == "<folder>") fs::create_directory(folder.path() / "d.txt");
    else if (c.data == "<empty>") write_file(folder.path() / "d.txt", "");
    else if (!c.data.empty()) write_file(folder.path() / "d.txt", c.data);
    const ProgramRun run = run_ostrel({"job.os"}, folder.path());
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.out.find(c.screen), std::string::npos) << run.out;
    // The report says it too.
    const std::string report = read_file(folder.path() / "job.osr");
    const std::string named = c.screen.substr(0, c.screen.find(" ("));
    EXPECT_NE(report.find(named.substr(8)), std::string::npos) << report;
  }
}

struct BadJobFile {
  const char* what;
  std::string argument;
  std::string screen;
};

TEST(BadFilesE2e, JobFileProblemsSayWhatIsWrongWithWhichFile) {
  const std::vector<BadJobFile> cases = {
      {"job file that is a folder", "jobdir.os", " Error: jobdir.os is a folder, not a job file."},
      {"job name whose .os is a folder", "jobdir", " Error: jobdir.os is a folder, not a job file."},
      {"empty job file", "empty.os", " Error: The job file empty.os is empty: it has no line to read."},
      {"job file of blank lines", "blank.os", " Error: The job file blank.os is empty: it has no line to read."},
  };
  for (const BadJobFile& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("bad-job");
    fs::create_directory(folder.path() / "jobdir.os");
    write_file(folder.path() / "empty.os", "");
    write_file(folder.path() / "blank.os", "\n   \n\n");
    const ProgramRun run = run_ostrel({c.argument}, folder.path());
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_NE(run.out.find(c.screen), std::string::npos) << run.out;
  }
}

TEST(BadFilesE2e, UnreadableJobFileSaysSo) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempFolder folder("bad-job-mode");
  write_file(folder.path() / "job.os", job_with_data_line("d.txt"));
  fs::permissions(folder.path() / "job.os", fs::perms::none);
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_NE(run.out.find(" Error: Unable to read the job file job.os: Permission denied"), std::string::npos)
      << run.out;
}

// A notice held in the deferred list (the blank inside a comma-separated
// field is made an underscore) is printed when the run ends normally at
// "!DES".
TEST(BadFilesE2e, HeldMessagesArePrintedAtANormalEnd) {
  TempFolder folder("held");
  write_file(folder.path() / "job.os", "Title\n y\n x !A\nd.csv !DES\ny ~ mu x\n");
  write_file(folder.path() / "d.csv", "1,a b\n2,c\n3,a b\n");
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  EXPECT_EQ(run.exit_status, 0);
  const std::string note = "  Notice: Embedded blanks in data fields are converted to UNDERSCORE";
  EXPECT_NE(run.out.find(note), std::string::npos) << run.out;
  EXPECT_NE(read_file(folder.path() / "job.osr").find(note), std::string::npos);
}

// Starts ostrel on job.os in `folder` with stdout to a file; `limit_bytes`
// above 0 sets the address-space limit of the child first; `option`, when
// given, goes before the job's name.
pid_t start_ostrel(const fs::path& folder, rlim_t limit_bytes = 0, const char* option = nullptr) {
  const std::string out = (folder / "stdout.captured").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    if (std::freopen(out.c_str(), "w", stdout) == nullptr) ::_exit(127);
    if (limit_bytes > 0) {
      const rlimit limit{limit_bytes, limit_bytes};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    ::signal(SIGINT, SIG_DFL);  // a test run from a background job starts with it ignored
    if (option != nullptr) ::execl(OSTREL_BINARY, OSTREL_BINARY, option, "job.os", static_cast<char*>(nullptr));
    else ::execl(OSTREL_BINARY, OSTREL_BINARY, "job.os", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

int exit_status_of(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A million records of two fields: reading them takes seconds, so a
// signal sent soon after the run has started arrives mid-run.  In the
// default workspace the run starts again three times, each time with a
// larger one, and a signal that lands between two starts finds a report
// without the reading line: the test gives the run 2000 MB ("-w2") from
// the start.
void write_long_job(const fs::path& folder) {
  write_file(folder / "job.os", "Title\n y\n x 13\nd.txt !DES\ny ~ mu x\n");
  std::string data;
  data.reserve(8000000);
  for (int i = 0; i < 1000000; ++i) data += std::to_string(i % 97) + " " + std::to_string(i % 13 + 1) + "\n";
  write_file(folder / "d.txt", data);
}

bool wait_for_file(const fs::path& file, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (fs::exists(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(BadFilesE2e, SignalMidRunWritesTheAbortTextAndExitsWith128PlusTheSignal) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    TempFolder folder("signal");
    write_long_job(folder.path());
    const pid_t pid = start_ostrel(folder.path(), 0, "-w2");
    ASSERT_GT(pid, 0);
    // The crash flag is written (and flushed) when the run opens its
    // outputs; the records are read a little later.
    EXPECT_TRUE(wait_for_file(folder.path() / "job.osh", std::chrono::seconds(60)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, sig);
    EXPECT_EQ(exit_status_of(pid), 128 + sig);
    const std::string text = " Run aborted: interrupted by signal " + std::to_string(sig);
    const std::string report = read_file(folder.path() / "job.osr");
    EXPECT_NE(report.find(" Reading d.txt FREE FORMAT"), std::string::npos) << report;
    EXPECT_NE(report.find(text), std::string::npos) << report;
    EXPECT_NE(read_file(folder.path() / "stdout.captured").find(text), std::string::npos);
    EXPECT_FALSE(fs::exists(folder.path() / "job.osh"));
    EXPECT_FALSE(fs::exists(folder.path() / "job.des"));  // the run did not get to write it
  }
}

TEST(BadFilesE2e, RefusedMemoryEndsWithAFatalTextAndStatus2) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer cannot run under a small address-space limit";
#else
  // A labelled factor declared with thirty million levels asks for a label
  // table of about 530 MB, beyond a 400 MB address space.
  TempFolder folder("memory");
  write_file(folder.path() / "job.os", "Title\n y\n x !A 30000000\nd.txt !DES\ny ~ mu x\n");
  write_file(folder.path() / "d.txt", "1 a\n3 b\n4 a\n");
  const pid_t pid = start_ostrel(folder.path(), rlim_t{400} * 1000 * 1000);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(exit_status_of(pid), 2);
  const std::string text = " * FATAL * Not enough memory for the level-label table";
  EXPECT_NE(read_file(folder.path() / "stdout.captured").find(text), std::string::npos);
  EXPECT_NE(read_file(folder.path() / "job.osr").find(text), std::string::npos);
#endif
}

// Two runs of one job in one folder at the same time: neither may take the
// other's temporary design file, so both write the design and end well.
TEST(BadFilesE2e, TwoRunsOfOneJobInOneFolderBothFinish) {
  TempFolder folder("race");
  write_file(folder.path() / "job.os", "Title\n y\n x 13\nd.txt !DES\ny ~ mu x\n");
  std::string data;
  for (int i = 0; i < 20000; ++i) data += std::to_string(i % 97) + " " + std::to_string(i % 13 + 1) + "\n";
  write_file(folder.path() / "d.txt", data);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ProgramRun first, second;
    std::thread other([&] { second = run_ostrel({"job.os"}, folder.path()); });
    first = run_ostrel({"job.os"}, folder.path());
    other.join();
    EXPECT_EQ(first.exit_status, 0);
    EXPECT_EQ(second.exit_status, 0);
    EXPECT_NE(read_file(folder.path() / "job.osr").find(" Notice: Design matrix written to job.des"),
              std::string::npos);
    // 20000 design rows and no temporary file left.
    EXPECT_EQ(lines_of(read_file(folder.path() / "job.des")).size(), 20000u);
    for (const auto& entry : fs::directory_iterator(folder.path()))
      EXPECT_EQ(entry.path().filename().string().find("ostrel-new"), std::string::npos);
  }
}

}  // namespace
}  // namespace ostrel::e2e
