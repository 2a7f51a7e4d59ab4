// An interrupt signal sent while a fit iterates ends the run promptly: the
// program is started on a job whose iterations take seconds, its screen
// is watched until the first iteration line shows, SIGINT is sent, and
// the run must end within a couple of seconds with status 128 + 2, the
// abort text on the screen and as the last line of the report, and no
// normal end in the report.
//
// The screen is a pseudo-terminal, as a user's would be: standard output
// is then written line by line, so the iteration line shows as soon as
// the program writes it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "e2e/field_job.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The program started in `folder` on job.os, its standard output and
// errors on the slave side of a new pseudo-terminal, standard input from
// /dev/null.
struct TerminalRun {
  pid_t pid = 0;
  int master = -1;
  std::string screen;

  ~TerminalRun() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (master >= 0) ::close(master);
  }

  bool start(const fs::path& folder) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
    const std::string slave = ::ptsname(master);
    pid = ::fork();
    if (pid == 0) {
      ::setsid();  // a session of its own: only the signals this test sends reach it
      const int tty = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
      const int none = ::open("/dev/null", O_RDONLY);
      if (tty < 0 || none < 0 || ::chdir(folder.c_str()) != 0) ::_exit(127);
      ::dup2(none, 0);
      ::dup2(tty, 1);
      ::dup2(tty, 2);
      ::signal(SIGINT, SIG_DFL);  // a test run from a background job starts with it ignored
      sigset_t none_blocked;
      sigemptyset(&none_blocked);
      ::sigprocmask(SIG_SETMASK, &none_blocked, nullptr);
      ::execl(OSTREL_BINARY, OSTREL_BINARY, "job.os", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid > 0;
  }

  // Reads what the program wrote for up to `wait`; false once the
  // program has closed its side (it ended).
  bool read_screen(std::chrono::milliseconds wait) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) return false;
    screen.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  // Reads the screen until it shows `text`, the program ends or `limit`
  // passes; true when the text showed.
  bool wait_for_text(const std::string& text, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (screen.find(text) != std::string::npos) return true;
      if (!read_screen(std::chrono::milliseconds(50))) break;
    }
    return screen.find(text) != std::string::npos;
  }

  // Reads the screen until the program ends or `limit` passes: its exit
  // status, -1 when it did not exit by itself (it is then killed).
  int wait_for_end(std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    int status = 0;
    while (Clock::now() < end) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        pid = 0;
        while (read_screen(std::chrono::milliseconds(0)) && screen.size() < (1u << 20)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      read_screen(std::chrono::milliseconds(20));
    }
    return -1;
  }
};

// The last line of a text that is not blank.
std::string last_line(const std::string& text) {
  std::string last;
  for (const std::string& line : lines_of(text))
    if (line.find_first_not_of(" \r") != std::string::npos) last = line;
  return last;
}

TEST(InterruptE2e, SigintDuringTheIterationsEndsTheRunWithinSeconds) {
  TempFolder folder("interrupt-iterations");
  write_field_job(folder.path());
  TerminalRun run;
  ASSERT_TRUE(run.start(folder.path()));
  // The first iteration line ("   1 LogL=..."); the later iterations are
  // still to come.  A loaded machine may take long to get there.
  ASSERT_TRUE(run.wait_for_text("   1 LogL=", std::chrono::seconds(120))) << run.screen;
  ASSERT_EQ(run.screen.find("Finished:"), std::string::npos) << "the fit ended before the signal:\n" << run.screen;
  const auto sent = Clock::now();
  ASSERT_EQ(::kill(run.pid, SIGINT), 0);
  const int status = run.wait_for_end(std::chrono::seconds(20));
  const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
  EXPECT_EQ(status, 128 + SIGINT) << run.screen;
  // The program looks for the signal at least once per iteration and
  // every few thousand rows of its long passes: a fraction of a second
  // here; the limit leaves room for a loaded machine.
  EXPECT_LT(seconds, 3.0) << run.screen;
  const std::string abort_text = " Run aborted: interrupted by signal 2 (SIGINT)";
  EXPECT_NE(run.screen.find(abort_text), std::string::npos) << run.screen;
  const std::string report = read_file(folder.path() / "job.osr");
  EXPECT_EQ(last_line(report), abort_text) << report;
  EXPECT_NE(report.find("   1 LogL="), std::string::npos) << report;
  EXPECT_EQ(report.find("Finished:"), std::string::npos) << report;
  EXPECT_EQ(report.find("LogL Converged"), std::string::npos) << report;
}

// SIGTERM during the Kenward-Roger pass: the pass looks for the signal
// in each of its long loops (each a few hundredths of a second here), so
// the run ends within a second as it does in the iterations, whatever
// the size of the residual's derivatives.  The progress lines (every
// tenth of a second here) show when the pass has started.
TEST(InterruptE2e, SigtermDuringTheKenwardRogerPassEndsTheRunWithinASecond) {
  TempFolder folder("interrupt-kenward-roger");
  write_spatial_kr_job(folder.path());
  ::setenv("OSTREL_PROGRESS_SECONDS", "0.1", 1);
  TerminalRun run;
  const bool started = run.start(folder.path());
  ::unsetenv("OSTREL_PROGRESS_SECONDS");
  ASSERT_TRUE(started);
  ASSERT_TRUE(run.wait_for_text(" Kenward-Roger pass:", std::chrono::seconds(120))) << run.screen;
  ASSERT_EQ(run.screen.find("Wald F statistics"), std::string::npos) << "the pass ended before the signal:\n"
                                                                     << run.screen;
  const auto sent = Clock::now();
  ASSERT_EQ(::kill(run.pid, SIGTERM), 0);
  const int status = run.wait_for_end(std::chrono::seconds(60));
  const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
  EXPECT_EQ(status, 128 + SIGTERM) << run.screen;
  EXPECT_LT(seconds, 1.0) << run.screen;
  const std::string abort_text = " Run aborted: interrupted by signal 15 (SIGTERM)";
  EXPECT_NE(run.screen.find(abort_text), std::string::npos) << run.screen;
  const std::string report = read_file(folder.path() / "job.osr");
  EXPECT_EQ(last_line(report), abort_text) << report;
  EXPECT_EQ(report.find("Wald F statistics"), std::string::npos) << report;
  EXPECT_EQ(report.find("LogL Converged"), std::string::npos) << report;
}

}  // namespace
}  // namespace ostrel::e2e
