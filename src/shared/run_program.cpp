/*
 * Each run is reduced to a pair, how it ended and a code, and failure_text reads the code as an
 * errno, signal number or exit status according to that end.
 */
#include "shared/run_program.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace ostrel {

std::string ProgramRun::failure_text() const {
  switch (end) {
    case End::kNotStarted: return " could not be started: " + std::string(std::strerror(code));
    case End::kSignalled: return " was stopped by signal " + std::to_string(code);
    case End::kExited: return code == 0 ? std::string() : " ended with exit status " + std::to_string(code);
  }
  return {};
}

ProgramRun run_program(const std::vector<std::string>& argv) {
  ProgramRun run;
  if (argv.empty() || argv.front().empty()) {
    // The end stays kNotStarted, so failure_text reports an empty name like a program that was not
    // found.
    run.code = ENOENT;
    return run;
  }
  // posix_spawnp wants writable char pointers and a closing null; copies must stay unchanged while
  // pointers refers into it.
  std::vector<std::string> copies(argv);
  std::vector<char*> pointers;
  pointers.reserve(copies.size() + 1);
  for (std::string& a : copies) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, pointers.front(), nullptr, nullptr, pointers.data(), environ);
  if (started != 0) {
    run.code = started;
    return run;
  }
  int status = 0;
  // A signal handled by the caller can interrupt the wait with EINTR, which says nothing about the
  // child, so the wait is repeated.
  while (waitpid(pid, &status, 0) == -1) {
    if (errno != EINTR) {
      run.code = errno;
      return run;
    }
  }
  if (WIFSIGNALED(status)) {
    run.end = ProgramRun::End::kSignalled;
    run.code = WTERMSIG(status);
  } else {
    run.end = ProgramRun::End::kExited;
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  }
  return run;
}

}  // namespace ostrel
