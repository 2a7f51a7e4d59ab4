// What a user following a run sees while it goes.
//
// The screen sent to a file or a pipe (a batch queue, nohup, tee) and the
// report must show each iteration line when it is written, not at the
// end: the fit of tests/e2e/field_job.h is started with its screen to a
// file or a pipe, and both must hold the first iteration line while the
// program still runs.
//
// Long phases (reading the records, forming the design and the equations,
// absorbing the equations, the Kenward-Roger pass) tell their progress on the screen,
// never in the report.  A line comes only after a phase has run for the
// interval (5 s); the environment variable OSTREL_PROGRESS_SECONDS sets a
// shorter one, so that a job of a second shows the lines.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/field_job.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ostrel started in `folder` on job.os, standard output on `out_fd`,
// standard input and errors on /dev/null; 0 when it could not start.
pid_t start_job(const fs::path& folder, int out_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::string program = OSTREL_BINARY, job = "job.os";
  char* argv[] = {program.data(), job.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, OSTREL_BINARY, &actions, nullptr, argv, environ) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

enum class ScreenTo { kFile, kPipe };

TEST(LiveOutputE2e, IterationLinesReachTheScreenAndReportWhileTheFitGoes) {
  const std::string first_iteration = "   1 LogL=";
  for (const ScreenTo to : {ScreenTo::kFile, ScreenTo::kPipe}) {
    SCOPED_TRACE(to == ScreenTo::kFile ? "screen to a file" : "screen to a pipe");
    TempFolder folder("live-output");
    write_field_job(folder.path());
    const fs::path screen_file = folder.path() / "screen.txt";
    int pipe_ends[2] = {-1, -1};
    int out_fd = -1;
    if (to == ScreenTo::kFile) {
      out_fd = ::open(screen_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } else {
      ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
      out_fd = pipe_ends[1];
    }
    ASSERT_GE(out_fd, 0);
    const pid_t pid = start_job(folder.path(), out_fd);
    ::close(out_fd);
    ASSERT_GT(pid, 0);

    std::string screen, report;
    bool seen = false, ended = false;
    const auto limit = Clock::now() + std::chrono::seconds(120);  // a loaded machine is slow to the first line
    while (!seen && !ended && Clock::now() < limit) {
      if (to == ScreenTo::kFile) {
        screen = read_file(screen_file);
      } else {
        pollfd p{pipe_ends[0], POLLIN, 0};
        while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
          char buffer[4096];
          const ssize_t n = ::read(pipe_ends[0], buffer, sizeof buffer);
          if (n <= 0) break;
          screen.append(buffer, static_cast<std::size_t>(n));
        }
      }
      report = read_file(folder.path() / "job.osr");
      const bool both =
          screen.find(first_iteration) != std::string::npos && report.find(first_iteration) != std::string::npos;
      // Still running after both showed the line: it was written as the
      // fit went (the fit runs seconds more).
      int status = 0;
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      seen = both && !ended;
      if (!seen && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (pipe_ends[0] >= 0) ::close(pipe_ends[0]);
    EXPECT_TRUE(seen) << (ended ? "the run ended before" : "the time ran out before")
                      << " the first iteration line showed in both.\nScreen:\n"
                      << screen << "\nReport:\n"
                      << report;
    // The report then already holds everything up to that line: the
    // header and the data summary that come before it.
    EXPECT_LT(report.find(" Summary of 4200 records retained of 4200 read"), report.find(first_iteration)) << report;
  }
}

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~ScopedEnvironment() { ::unsetenv(name_); }

 private:
  const char* name_;
};

// 4000 plots in 400 blocks (a random term, so 400 sparse equations) of 10
// treatments; effects and errors from a fixed seed.  The algebraic
// denominator df ask for the Kenward-Roger pass.  About 3 CPU seconds in
// the test build.
void write_block_job(const fs::path& folder) {
  constexpr int kPlots = 4000, kBlocks = 400, kTreatments = 10;
  write_file(folder / "job.os",
             "Blocks\n block 400\n trt 10\n yield\nblocks.txt !DDF 2\n"
             "yield ~ mu trt !r block\n");
  std::mt19937 rng(20261217u);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> block_effect(kBlocks + 1);
  for (double& v : block_effect) v = 0.7 * normal(rng);
  std::string data;
  for (int k = 0; k < kPlots; ++k) {
    const int b = 1 + k % kBlocks, t = 1 + (k / kBlocks + k) % kTreatments;
    data += std::to_string(b) + " " + std::to_string(t) + " " +
            std::to_string(10.0 + 0.1 * t + block_effect[static_cast<std::size_t>(b)] + normal(rng)) + "\n";
  }
  write_file(folder / "blocks.txt", data);
}

TEST(LiveOutputE2e, LongPhasesTellTheirProgressOnTheScreenOnly) {
  TempFolder folder("progress-lines");
  write_block_job(folder.path());
  // Every phase of this job takes well over a millisecond in any build.
  const ScopedEnvironment interval("OSTREL_PROGRESS_SECONDS", "0.001");
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  const std::string report = read_file(folder.path() / "job.osr");
  EXPECT_EQ(run.exit_status, status_after_fit(report)) << run.out;
  struct Phase {
    const char* what;
    std::regex line;
  };
  const Phase phases[] = {
      {"reading", std::regex(R"(\n Reading the data: \d+ records read, \d+ s\n)")},
      {"design", std::regex(R"(\n Forming the design: \d+ of 4000 records \(\d+%\), \d+ s\n)")},
      {"equations", std::regex(R"(\n Forming the equations: \d+ of 4000 data values \(\d+%\), \d+ s\n)")},
      // The 411 equations of mu, 10 treatments and 400 blocks (the
      // report's "Forming 411 equations"; the response's row is not one).
      {"absorbing", std::regex(R"(\n Absorbing the equations: \d+ of 411 equations absorbed \(\d+%\), \d+ s\n)")},
      {"Kenward-Roger", std::regex(R"(\n Kenward-Roger pass: \d+ of \d+ matrices formed \(\d+%\), \d+ s\n)")},
  };
  for (const Phase& p : phases) EXPECT_TRUE(std::regex_search(run.out, p.line)) << p.what << "\n" << run.out;
  for (const char* text : {"Reading the data:", "Forming the design:", "Forming the equations:",
                           "Absorbing the equations:", "Kenward-Roger pass:"})
    EXPECT_EQ(report.find(text), std::string::npos) << text << "\n" << report;
}

}  // namespace
}  // namespace ostrel::e2e
