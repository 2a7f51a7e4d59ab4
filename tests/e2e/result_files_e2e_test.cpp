// Result files after runs that do not end well: a full disk, files and
// folders that cannot be written, interrupts and kills.  A file the run
// could not write is named with the reason and the run fails; a file it
// did not finish keeps its earlier complete copy; the report keeps every
// line written before the end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/example_fit.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

// A started ostrel whose screen goes into a pipe (which no cap on file
// sizes limits).
struct Started {
  pid_t pid = 0;
  int screen = -1;
};

// Starts ostrel with `args` in `folder`; `file_size_cap` above 0 caps the
// size of every file it writes (RLIMIT_FSIZE, as "ulimit -f" sets it).  The
// signal SIGXFSZ keeps its default action, which ends a process at such a
// write: the program itself must ignore it, so that the write fails with
// EFBIG as one fails on a full disk.
Started start_in(const fs::path& folder, const std::vector<std::string>& args, rlim_t file_size_cap = 0) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    if (file_size_cap > 0) {
      ::signal(SIGXFSZ, SIG_DFL);
      const rlimit cap{file_size_cap, file_size_cap};
      ::setrlimit(RLIMIT_FSIZE, &cap);
    }
    ::signal(SIGINT, SIG_DFL);  // a test run from a background job starts with it ignored
    std::vector<std::string> words{OSTREL_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execv(OSTREL_BINARY, argv.data());
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  return {pid, pipe_ends[0]};
}

// Reads the screen to its end and waits for the program: its exit status
// (-1 when a signal ended it) and what it printed.
ProgramRun finish(const Started& s) {
  ProgramRun run;
  char buf[4096];
  for (ssize_t n; (n = ::read(s.screen, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    run.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(s.screen);
  int status = 0;
  ::waitpid(s.pid, &status, 0);
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The hidden files that a result file is written under until it is
// complete.
std::vector<std::string> unfinished_files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".ostrel-new-")) names.push_back(name);
  }
  return names;
}

// Every result file that links to /dev/full (each write fails with
// ENOSPC): the run names the file with the reason and ends with status 1,
// the report included (its failure goes to the screen).
TEST(ResultFilesE2e, FullDiskIsAnErrorNamingTheFile) {
  for (const std::string extension : {".sln", ".yht", ".vvp", ".res", ".veo", ".osr"}) {
    SCOPED_TRACE(extension);
    TempFolder folder("full-disk");
    copy_example_folder("dyestuff", folder.path());
    fs::create_symlink("/dev/full", folder.path() / ("dyestuff" + extension));
    const ProgramRun run = finish(start_in(folder.path(), {"dyestuff.os"}));
    EXPECT_EQ(run.exit_status, 1) << run.out;
    const auto at = run.out.find(" Error: Could not write ");
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
    EXPECT_TRUE(line.ends_with("dyestuff" + extension + ": No space left on device")) << line;
    if (extension != ".osr") {
      EXPECT_NE(read_file(folder.path() / "dyestuff.osr").find(line), std::string::npos);
    }
    EXPECT_TRUE(fs::is_symlink(folder.path() / ("dyestuff" + extension)));
  }
}

// Files that outgrow what may be written keep their earlier complete copy
// (here from a first run of the same job); files that fit are written
// whole.  The run is not ended by the file-size signal (exit status -1
// here, the report cut off): it names each file with "File too large"
// and ends with status 1, the report included.  The sizes of the first run's files are checked, so that the cap
// surely cuts the larger ones and spares the smaller ones.
TEST(ResultFilesE2e, FilesThatCannotBeWrittenWholeKeepTheirEarlierCopy) {
  constexpr rlim_t kCap = 1200;
  TempFolder folder("file-cap");
  copy_example_folder("dyestuff", folder.path());
  ASSERT_EQ(finish(start_in(folder.path(), {"dyestuff.os"})).exit_status, 0);
  std::map<std::string, std::string> first;
  for (const std::string extension : {".res", ".yht", ".sln", ".vvp"})
    first[extension] = read_file(folder.path() / ("dyestuff" + extension));
  ASSERT_GT(first[".res"].size(), kCap);
  ASSERT_GT(first[".yht"].size(), kCap);
  ASSERT_LT(first[".sln"].size(), kCap);
  ASSERT_LT(first[".vvp"].size(), kCap);
  // Stand-ins for the earlier copies of the files the cap cuts; the others
  // are removed, so that the second run must write them again.
  for (const std::string extension : {".res", ".yht"})
    write_file(folder.path() / ("dyestuff" + extension), "earlier copy of " + extension + "\n");
  for (const std::string extension : {".sln", ".vvp"}) fs::remove(folder.path() / ("dyestuff" + extension));

  const ProgramRun run = finish(start_in(folder.path(), {"dyestuff.os"}, kCap));
  EXPECT_EQ(run.exit_status, 1) << run.out;
  for (const std::string extension : {".res", ".yht"}) {
    EXPECT_NE(run.out.find("dyestuff" + extension + ": File too large"), std::string::npos) << run.out;
    EXPECT_EQ(read_file(folder.path() / ("dyestuff" + extension)), "earlier copy of " + extension + "\n");
  }
  for (const std::string extension : {".sln", ".vvp"})
    EXPECT_EQ(read_file(folder.path() / ("dyestuff" + extension)), first[extension]);
  EXPECT_EQ(unfinished_files(folder.path()), std::vector<std::string>{});
  // The report itself outgrew the cap: its failure goes to the screen.
  EXPECT_NE(run.out.find(" Error: Could not write "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("dyestuff.osr: File too large"), std::string::npos) << run.out;
}

// Files and folders that cannot be written are refused, with the reason,
// before any file of the run is emptied.  Modes do not stop a user who
// writes every file (root, as in many CI containers): then the cases are
// skipped.
TEST(ResultFilesE2e, UnwritableFileOrFolderIsNamedBeforeAnythingIsEmptied) {
  struct Case {
    const char* what;
    bool folder_read_only;  // else dyestuff.vvp is read-only
    std::string screen;     // the second line of the error
  };
  const std::vector<Case> cases = {
      {"read-only variance file", false, "       The file cannot be written: Permission denied\n"},
      {"read-only folder", true, " cannot be written: Permission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("read-only");
    copy_example_folder("dyestuff", folder.path());
    write_file(folder.path() / "dyestuff.osr", "earlier report\n");
    write_file(folder.path() / "dyestuff.vvp", "earlier variances\n");
    const fs::path locked = c.folder_read_only ? folder.path() : folder.path() / "dyestuff.vvp";
    const fs::perms before = fs::status(locked).permissions();
    fs::permissions(locked, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    if (::access(locked.c_str(), W_OK) == 0) {
      fs::permissions(locked, before);
      GTEST_SKIP() << "this user writes files and folders whatever their modes (root)";
    }
    const ProgramRun run = finish(start_in(folder.path(), {"dyestuff.os"}));
    fs::permissions(locked, before);
    EXPECT_EQ(run.exit_status, 2) << run.out;
    const std::string first = c.folder_read_only ? " Error: Unable to open file dyestuff.osr\n       The folder "
                                                 : " Error: Unable to open file dyestuff.vvp\n";
    EXPECT_NE(run.out.find(first + (c.folder_read_only ? "" : c.screen)), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.screen), std::string::npos) << run.out;
    EXPECT_EQ(read_file(folder.path() / "dyestuff.osr"), "earlier report\n");
    EXPECT_EQ(read_file(folder.path() / "dyestuff.vvp"), "earlier variances\n");
  }
}

// True when the folder's file system makes files without a name
// (O_TMPFILE): then not even a killed run leaves a hidden file behind.
bool makes_nameless_files(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool report_holds(const fs::path& report, const std::string& text, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (read_file(report).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A run ended while it reads a million records: by an interrupt, by two
// (the second ends the process at once), by a kill.  The report holds the
// lines written before the end (it is watched for the reading line, which
// must reach the file while the run goes on); the result files that the
// run had opened keep their earlier copy; the statement holder is gone.
TEST(ResultFilesE2e, EndedRunsKeepTheReportLinesAndTheEarlierResultFiles) {
  struct Case {
    const char* what;
    std::vector<int> signals;
    std::vector<int> exit_statuses;  // -1: ended by the signal
    bool abort_text;                 // the report ends with the abort text
  };
  // A second signal sent at once normally finds the first not yet acted
  // on and ends the process (143); should the run reach a safe point in
  // between, the first one ends it (130).  The files must be right either
  // way.
  const std::vector<Case> cases = {
      {"interrupt", {SIGINT}, {130}, true},
      {"second signal", {SIGINT, SIGTERM}, {143, 130}, false},
      {"kill", {SIGKILL}, {-1}, false},
  };
  std::string data;
  data.reserve(8000000);
  for (int i = 0; i < 1000000; ++i) data += std::to_string(i % 97) + " " + std::to_string(i % 13 + 1) + "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("ended");
    write_file(folder.path() / "job.os", "Title\n y\n x 13\nd.txt !DES\ny ~ mu x\n");
    write_file(folder.path() / "d.txt", data);
    for (const std::string extension : {".res", ".vvp", ".veo"})
      write_file(folder.path() / ("job" + extension), "earlier copy of " + extension + "\n");
    // 2000 MB of workspace from the start: no re-run with a larger one.
    const Started started = start_in(folder.path(), {"-w2", "job.os"});
    ASSERT_GT(started.pid, 0);
    const bool reading =
        report_holds(folder.path() / "job.osr", " Reading d.txt FREE FORMAT", std::chrono::seconds(60));
    for (const int s : c.signals) ::kill(started.pid, s);
    const ProgramRun run = finish(started);
    EXPECT_TRUE(reading) << "the reading line did not reach the report while the run went on";
    EXPECT_NE(std::find(c.exit_statuses.begin(), c.exit_statuses.end(), run.exit_status), c.exit_statuses.end())
        << run.exit_status;
    const std::string report = read_file(folder.path() / "job.osr");
    EXPECT_NE(report.find(" Reading d.txt FREE FORMAT"), std::string::npos) << report;
    if (c.abort_text) {
      EXPECT_NE(report.find(" Run aborted: interrupted by signal 2 (SIGINT)"), std::string::npos);
    }
    for (const std::string extension : {".res", ".vvp", ".veo"})
      EXPECT_EQ(read_file(folder.path() / ("job" + extension)), "earlier copy of " + extension + "\n") << extension;
    EXPECT_FALSE(fs::exists(folder.path() / "job.tmp"));
    if (c.abort_text || makes_nameless_files(folder.path())) {
      EXPECT_EQ(unfinished_files(folder.path()), std::vector<std::string>{});
    }
  }
}

// Every regular file of a folder by name with its bytes, but for `except`.
std::map<std::string, std::string> folder_files(const fs::path& folder, const std::vector<std::string>& except) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && std::find(except.begin(), except.end(), name) == except.end())
      files[name] = read_file(e.path());
  }
  return files;
}

// The names listed after " Files written by this run: " in a report (the
// list goes on over indented lines, the names separated by ", ").
std::vector<std::string> listed_files(const std::string& report) {
  const std::string head = " Files written by this run: ";
  std::vector<std::string> names;
  const std::vector<std::string> lines = lines_of(report);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with(head)) continue;
    std::string text = lines[i].substr(head.size());
    for (std::size_t k = i + 1; k < lines.size() && lines[k].starts_with(std::string(head.size(), ' ')); ++k)
      text += " " + lines[k].substr(head.size());
    std::istringstream words(text);
    for (std::string w; words >> w;) names.push_back(w.ends_with(",") ? w.substr(0, w.size() - 1) : w);
  }
  return names;
}

// A rerun that fails on its data-file line (the name misspelt) leaves every
// file of the earlier run byte for byte as it was, makes no new file but
// its report, and leaves no statement holder (".tmp") or unfinished file.
// Before, the rerun emptied ".vvp" (83 bytes to 0) and ".veo" (100 to 0),
// cut ".res" to its heading and left a ".tmp".  Its report says that it
// wrote no file.
TEST(ResultFilesE2e, RerunThatFailsKeepsEveryEarlierFile) {
  TempFolder folder("failed-rerun");
  copy_example_folder("dyestuff", folder.path());
  ASSERT_EQ(finish(start_in(folder.path(), {"dyestuff.os"})).exit_status, 0);
  const std::vector<std::string> not_compared = {"dyestuff.os", "dyestuff.osr"};
  const std::map<std::string, std::string> earlier = folder_files(folder.path(), not_compared);
  for (const std::string extension : {".vvp", ".veo", ".res", ".sln", ".yht", ".aov", ".rsv"})
    ASSERT_FALSE(earlier.at("dyestuff" + extension).empty()) << extension;

  std::string job = read_file(folder.path() / "dyestuff.os");
  job.replace(job.find("dyestuff.csv !SKIP"), 12, "dyestuf.csv");
  write_file(folder.path() / "dyestuff.os", job);
  const ProgramRun run = finish(start_in(folder.path(), {"dyestuff.os"}));
  EXPECT_EQ(run.exit_status, 1) << run.out;
  EXPECT_EQ(folder_files(folder.path(), not_compared), earlier);
  EXPECT_EQ(unfinished_files(folder.path()), std::vector<std::string>{});
  const std::string report = read_file(folder.path() / "dyestuff.osr");
  EXPECT_NE(report.find("dyestuf.csv"), std::string::npos) << report;
  EXPECT_NE(report.find(" Files written by this run: none (the files of earlier runs are as they were)\n"),
            std::string::npos)
      << report;
}

// The report of a run that finished lists exactly the files of the folder
// that the run wrote: all but the jobs, the data, the report itself and the
// plot file (named on the screen).
TEST(ResultFilesE2e, TheReportListsTheFilesTheRunWrote) {
  TempFolder folder("written-list");
  copy_example_folder("dyestuff", folder.path());
  ASSERT_EQ(finish(start_in(folder.path(), {"dyestuff.os"})).exit_status, 0);
  std::vector<std::string> listed = listed_files(read_file(folder.path() / "dyestuff.osr"));
  std::vector<std::string> present;
  for (const auto& [name, bytes] : folder_files(folder.path(), {"dyestuff.csv", "dyestuff.osr"}))
    if (!name.ends_with(".eps") && !name.ends_with(".os")) present.push_back(name);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, present);
  for (const std::string extension : {".vvp", ".veo", ".res", ".sln", ".yht", ".rsv"})
    EXPECT_NE(std::find(listed.begin(), listed.end(), "dyestuff" + extension), listed.end()) << extension;
}

// A job of 3,000 groups of 20 records, whose fit takes about ten iterations
// of a fraction of a second each: y = 10 + u(group) + e with u of standard
// deviation 8 and e of 1 (the start value of the variance ratio, 0.1, lies
// far from the ratio near 64).
void write_groups_job(const fs::path& folder) {
  std::string data;
  uint64_t state = 20240601;
  auto uniform = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>((state >> 11) + 1) / 9007199254740993.0;
  };
  auto normal = [&uniform] { return std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform()); };
  for (int g = 1; g <= 3000; ++g) {
    const double u = 8.0 * normal();
    for (int r = 0; r < 20; ++r) data += std::to_string(g) + " " + std::to_string(10.0 + u + normal()) + "\n";
  }
  write_file(folder / "d.txt", data);
  write_file(folder / "job.os", "Groups\n g 3000\n y\nd.txt\ny ~ mu !r g\nresidual units\n");
}

// Number of iteration lines (" LogL=") in a text.
int iteration_count(const std::string& text) {
  int n = 0;
  for (std::size_t at = text.find(" LogL="); at != std::string::npos; at = text.find(" LogL=", at + 1)) ++n;
  return n;
}

// A rerun killed in the middle of its fit leaves the files the earlier run
// wrote whole: those the rerun rewrites only at its end byte for byte, the
// restart file as one complete file (of the rerun's first iteration: the
// same heading and layout as the earlier one); no statement holder is left.
TEST(ResultFilesE2e, RerunKilledDuringTheFitLeavesTheEarlierFilesWhole) {
  TempFolder folder("killed-fit");
  write_groups_job(folder.path());
  const ProgramRun first = finish(start_in(folder.path(), {"job.os"}));
  ASSERT_EQ(first.exit_status, 0) << first.out;
  ASSERT_GE(iteration_count(first.out), 5) << first.out;
  const std::map<std::string, std::string> earlier = folder_files(folder.path(), {});

  const Started rerun = start_in(folder.path(), {"job.os"});
  ASSERT_GT(rerun.pid, 0);
  const bool iterating = report_holds(folder.path() / "job.osr", "   1 LogL=", std::chrono::seconds(120));
  ::kill(rerun.pid, SIGKILL);
  const ProgramRun killed = finish(rerun);
  ASSERT_TRUE(iterating) << "the rerun did not reach its first iteration";
  EXPECT_EQ(killed.exit_status, -1);
  for (const std::string extension : {".res", ".vvp", ".sln", ".yht"})
    EXPECT_EQ(read_file(folder.path() / ("job" + extension)), earlier.at("job" + extension)) << extension;
  const std::vector<std::string> restart = lines_of(read_file(folder.path() / "job.rsv"));
  const std::vector<std::string> earlier_restart = lines_of(earlier.at("job.rsv"));
  ASSERT_EQ(restart.size(), earlier_restart.size());
  EXPECT_EQ(restart.front(), earlier_restart.front());
  EXPECT_EQ(restart.back(), earlier_restart.back());
  EXPECT_FALSE(fs::exists(folder.path() / "job.tmp"));
  if (makes_nameless_files(folder.path())) {
    EXPECT_EQ(unfinished_files(folder.path()), std::vector<std::string>{});
  }
}

// The job's folder removed during the fit: the restart file of the next
// accepted iteration cannot be written, and the iterations stop there
// (status 1) with the file and the reason named, rather than going on to
// the end of the fit with a warning each iteration.  The run is held
// (SIGSTOP) from the moment its first iteration line reaches the report
// until the folder is gone, so that at most the iteration it was in
// finishes: the fit of about ten iterations stops at the second or third.
TEST(ResultFilesE2e, RestartFileThatCannotBeWrittenStopsTheIterations) {
  TempFolder holder("removed-folder");
  const fs::path folder = holder.path() / "job";
  fs::create_directories(folder);
  write_groups_job(folder);
  const Started run = start_in(folder, {"job.os"});
  ASSERT_GT(run.pid, 0);
  const bool iterating = report_holds(folder / "job.osr", "   1 LogL=", std::chrono::seconds(120));
  ::kill(run.pid, SIGSTOP);
  fs::remove_all(folder);
  ::kill(run.pid, SIGCONT);
  const ProgramRun ended = finish(run);
  ASSERT_TRUE(iterating) << "the run did not reach its first iteration";
  EXPECT_EQ(ended.exit_status, 1) << ended.out;
  EXPECT_LE(iteration_count(ended.out), 3) << ended.out;
  // The reason is named: with the file when it could not be made or opened
  // again, at the end when the new file could not be given its name.
  EXPECT_NE(ended.out.find("Error: Could not write the restart file job.rsv"), std::string::npos) << ended.out;
  EXPECT_NE(ended.out.find(": No such file or directory"), std::string::npos) << ended.out;
  EXPECT_NE(ended.out.find("   Restart file could not be written\n"), std::string::npos) << ended.out;
  EXPECT_EQ(ended.out.find("LogL Converged"), std::string::npos) << ended.out;
}

}  // namespace
}  // namespace ostrel::e2e
