// Runs an outside program without a shell: the program is found on PATH
// (or taken as a path when its name holds "/"), started with posix_spawnp
// and exactly the argument vector given, and waited for.  No text of the
// arguments is ever interpreted, so names holding ";", "$(...)" or blanks
// reach the program as they are and run nothing else.
//
// The one place where the program starts processes of its own (besides
// the "!CALL" lines, which run the user's text through the shell).
#pragma once
#include <string>
#include <vector>

namespace ostrel {

struct ProgramRun {
  enum class End { kNotStarted, kExited, kSignalled };
  End end = End::kNotStarted;
  int code = 0;  // the exit status, the signal number, or the errno of the failed start

  bool succeeded() const { return end == End::kExited && code == 0; }
  // " ended with exit status 3", " was stopped by signal 9", " could not be
  // started: No such file or directory"; empty when the run succeeded.
  std::string failure_text() const;
};

// Runs argv[0] with the arguments argv (argv[0] included) and waits for it
// to end.  The caller's standard channels are inherited.
ProgramRun run_program(const std::vector<std::string>& argv);

}  // namespace ostrel
