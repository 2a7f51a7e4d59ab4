// Running an outside program without a shell: exit status, signals, a
// program that cannot be started, and arguments that reach the program as
// they stand.
#include "shared/run_program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

TEST(RunProgram, HowTheProgramEnded) {
  struct Case {
    std::vector<std::string> argv;
    ProgramRun::End end;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {{"true"}, ProgramRun::End::kExited, 0, ""},
      {{"false"}, ProgramRun::End::kExited, 1, " ended with exit status 1"},
      {{"sh", "-c", "exit 7"}, ProgramRun::End::kExited, 7, " ended with exit status 7"},
      {{"sh", "-c", "kill -TERM $$"}, ProgramRun::End::kSignalled, 15, " was stopped by signal 15"},
      {{"no_such_program_for_ostrel"},
       ProgramRun::End::kNotStarted,
       ENOENT,
       " could not be started: No such file or directory"},
      {{""}, ProgramRun::End::kNotStarted, ENOENT, " could not be started: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.front());
    const ProgramRun run = run_program(c.argv);
    EXPECT_EQ(run.end, c.end);
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.failure_text(), c.text);
    EXPECT_EQ(run.succeeded(), c.text.empty());
  }
}

// "touch" with one argument holding shell syntax creates one file of that
// very name, and nothing that the syntax would have run.
TEST(RunProgram, ArgumentsAreNotInterpreted) {
  const fs::path folder = fs::temp_directory_path() / ("ostrel_run_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string name = (folder / "a;touch b$(touch c)").string();
  EXPECT_TRUE(run_program({"touch", name}).succeeded());
  EXPECT_TRUE(fs::exists(name));
  EXPECT_FALSE(fs::exists(folder / "b"));
  EXPECT_FALSE(fs::exists("b"));
  EXPECT_FALSE(fs::exists(folder / "c"));
  EXPECT_FALSE(fs::exists("c"));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace ostrel
