// "!CONTINUE" followed by a file name written without quotes, on the data
// file line of the README's continuation example (examples/dyestuff:
// dyestuff_maxit.os stops after two iterations, dyestuff_continue.os goes
// on from its restart file).  A word that names a file (as written, or with
// the ".rsv" ending the run adds to a name without one) is taken as the
// quoted name is; a word that names no file is warned about on the screen
// and in the report, with the advice to quote it.  Before, the word was
// dropped without a message and the run started from the job's own values.
//
// Reference figures: none are computed here.  Each continued run must give
// the iteration history of the same job with the name quoted (the README's
// own text, whose figures readme_examples_e2e_test.cpp checks against
// lme4), and a run whose word is not taken must give the history of the
// job with the qualifier left out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/example_fit.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kQuoted = "!CONTINUE \"dyestuff_maxit.rsv\"";

// The iteration lines of the screen ("   3 LogL=-133.500 ..."), as written.
std::vector<std::string> iteration_lines(const std::string& screen) {
  std::vector<std::string> out;
  for (const std::string& line : lines_of(screen)) {
    const auto at = line.find(" LogL=");
    if (at != std::string::npos && at <= 4) out.push_back(line);
  }
  return out;
}

struct JobRun {
  ProgramRun program;
  std::string report;
};

// dyestuff_continue.os with its continuation qualifier replaced by
// `qualifier`, run as `job` in `folder`.
JobRun run_with(const fs::path& folder, const std::string& job, const std::string& qualifier) {
  std::string text = read_file(folder / "dyestuff_continue.os");
  const std::size_t at = text.find(kQuoted);
  EXPECT_NE(at, std::string::npos) << text;
  if (at != std::string::npos) text.replace(at, kQuoted.size(), qualifier);
  write_file(folder / (job + ".os"), text);
  JobRun r;
  r.program = run_ostrel({job + ".os"}, folder);
  r.report = read_file(folder / (job + ".osr"));
  return r;
}

TEST(ContinueFileName, AnUnquotedNameOfAFileIsTakenAndAnyOtherWordIsWarnedAbout) {
  TempFolder folder("continue-name");
  copy_example_folder("dyestuff", folder.path());
  ASSERT_EQ(run_ostrel({"dyestuff_maxit.os"}, folder.path()).exit_status, 0);

  const JobRun quoted = run_with(folder.path(), "quoted", kQuoted);
  ASSERT_EQ(quoted.program.exit_status, 0) << quoted.program.out;
  ASSERT_TRUE(has(quoted.report, " Notice: ReStartValues taken from dyestuff_maxit.rsv")) << quoted.report;
  const std::vector<std::string> continued = iteration_lines(quoted.program.out);
  const JobRun plain = run_with(folder.path(), "plain", "");
  ASSERT_EQ(plain.program.exit_status, 0) << plain.program.out;
  const std::vector<std::string> from_start = iteration_lines(plain.program.out);
  // The two histories differ, so that each case below tells them apart.
  ASSERT_FALSE(continued.empty());
  ASSERT_NE(continued, from_start);

  struct Case {
    const char* qualifier;
    const char* taken_from;  // the file named in the notice; "" when the word is not taken
    std::vector<const char*> warning;
  };
  const Case cases[] = {
      {"!CONTINUE dyestuff_maxit.rsv", "dyestuff_maxit.rsv", {}},
      {"!CONTINUE dyestuff_maxit", "dyestuff_maxit.rsv", {}},
      {"!CONTINUE ./dyestuff_maxit.rsv", "./dyestuff_maxit.rsv", {}},
      {"!CONT dyestuff_maxit.rsv", "dyestuff_maxit.rsv", {}},
      // A misspelt name: no such file.
      {"!CONTINUE dyestuf_maxit.rsv",
       "",
       {" Warning: !CONTINUE dyestuf_maxit.rsv: no file dyestuf_maxit.rsv was found, so the word is not taken as "
        "the file to continue from.",
        "          Write a file name in quotes: !CONTINUE 'dyestuf_maxit.rsv'"}},
      // A folder is no restart file.
      {"!CONTINUE sub.rsv",
       "",
       {" Warning: !CONTINUE sub.rsv: no file sub.rsv was found, so the word is not taken as the file to "
        "continue from."}},
  };
  fs::create_directory(folder.path() / "sub.rsv");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qualifier);
    const JobRun r = run_with(folder.path(), "unquoted", c.qualifier);
    EXPECT_EQ(r.program.exit_status, 0) << r.program.out;
    const std::string taken = std::string(c.taken_from);
    if (!taken.empty()) {
      EXPECT_TRUE(has(r.report, " Notice: ReStartValues taken from " + taken + "\n")) << r.report;
      EXPECT_EQ(iteration_lines(r.program.out), continued) << r.program.out;
      EXPECT_FALSE(has(r.program.out, "Warning: !CON")) << r.program.out;
    } else {
      EXPECT_FALSE(has(r.report, "ReStartValues taken from")) << r.report;
      EXPECT_EQ(iteration_lines(r.program.out), from_start) << r.program.out;
    }
    for (const char* line : c.warning) {
      EXPECT_TRUE(has(r.program.out, std::string(line) + "\n")) << line << "\n" << r.program.out;
      EXPECT_TRUE(has(r.report, std::string(line) + "\n")) << line << "\n" << r.report;
    }
  }
}

}  // namespace
}  // namespace ostrel::e2e
