// A virtual X display for the tests that draw on a screen: Xvfb started
// on a display number of its own choosing (-displayfd), so that tests run
// side by side never share a server, and DISPLAY pointing at it until the
// object goes.  `ready()` is false when Xvfb is missing or did not start.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

extern char** environ;

namespace ostrel::testing_support {

class VirtualDisplay {
 public:
  VirtualDisplay() {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    std::string args[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(),
                    args[5].data(), args[6].data(), args[7].data(), nullptr};
    if (posix_spawn(&server_, "/usr/bin/Xvfb", &actions, nullptr, argv, environ) != 0) server_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    // The server writes its display number and a newline once it listens.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (server_ > 0 && poll(&p, 1, 10000) == 1) {
      char c = 0;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) return;
    name_ = ":" + number;
    const char* saved = std::getenv("DISPLAY");
    had_display_ = saved != nullptr;
    if (had_display_) saved_ = saved;
    setenv("DISPLAY", name_.c_str(), 1);
  }
  ~VirtualDisplay() {
    if (!name_.empty()) {
      if (had_display_) setenv("DISPLAY", saved_.c_str(), 1);
      else unsetenv("DISPLAY");
    }
    if (server_ > 0) {
      kill(server_, SIGTERM);
      int status = 0;
      waitpid(server_, &status, 0);
    }
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  bool ready() const { return !name_.empty(); }
  const std::string& name() const { return name_; }

 private:
  pid_t server_ = 0;
  std::string name_, saved_;
  bool had_display_ = false;
};

}  // namespace ostrel::testing_support
