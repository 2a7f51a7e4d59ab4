// The start-up as a user meets it: quiet mode without a job file, the
// prompt with its replies, and the arguments handed to the job.
//
// The jobs here have a title and one more line, so that the job driver
// reaches its trace (letter E) of the option word, the job file and the
// arguments; the phases after it are not built yet, so each run ends
// through the failure closing and the program with exit status 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

std::string real_path(const std::filesystem::path& p) { return std::filesystem::canonical(p).string(); }

// A job that reaches the driver's trace.
constexpr const char* kJob = "title\n a\n";

TEST(StartupRun, QuietModeWithoutJobFileShowsUsageAndStops) {
  TempFolder folder("quiet");
  const ProgramRun run = run_ostrel({"-q"}, folder.path());
  EXPECT_EQ(run.exit_status, 2);
  const std::string usage =
      " Ostrel run aborted because no input filename specified\n"
      " Usage: Ostrel [-options] filename [arguments]\n"
      "        where filename is the name of an Ostrel .os command file\n";
  EXPECT_TRUE(run.out.ends_with(usage)) << run.out;
}

TEST(StartupRun, PromptListsJobFilesAndTakesReply) {
  TempFolder folder("prompt");
  for (const char* name : {"beta.os", "alpha.os", "notes.txt", ".hidden.os"})
    std::ofstream(folder.path() / name) << kJob;
  const ProgramRun run = run_ostrel({}, folder.path(), "-e alpha.os a1 a2\n");
  EXPECT_EQ(run.exit_status, 1);
  const auto lines = lines_of(run.out);
  const auto at = std::find(lines.begin(), lines.end(), " Working Folder is: " + real_path(folder.path()));
  ASSERT_NE(at, lines.end()) << run.out;
  // The listing, sorted, then the prompt; the reply is typed after " : ".
  ASSERT_GE(lines.end() - at, 4);
  EXPECT_EQ(at[1], "alpha.os");
  EXPECT_EQ(at[2], "beta.os");
  EXPECT_EQ(at[3], " Ostrel Command prompt: -[options] [path/]OS_file [arguments]");
  // The job driver's trace shows the option word, the job and the arguments.
  EXPECT_EQ(count_of(run.out, "\n !E alpha.os a1 a2\nAIDATA calling AIDTIN: alpha\n"), 1u) << run.out;
}

TEST(StartupRun, PromptReplyWithFolderChangesWorkingFolder) {
  TempFolder folder("folder");
  std::filesystem::create_directories(folder.path() / "sub");
  std::ofstream(folder.path() / "sub" / "job.os") << kJob;
  const ProgramRun run = run_ostrel({}, folder.path(), "sub/ -e job.os a1  a2\n");
  EXPECT_EQ(run.exit_status, 1);
  const std::string top = " Working Folder is: " + real_path(folder.path()) + "\n";
  const std::string sub = " Working Folder is: " + real_path(folder.path() / "sub") + "\n";
  const auto p_top = run.out.find(top), p_sub = run.out.find(sub);
  ASSERT_NE(p_top, std::string::npos) << run.out;
  ASSERT_NE(p_sub, std::string::npos) << run.out;
  EXPECT_LT(p_top, p_sub);
  // The words after the job name are passed as typed.
  EXPECT_NE(run.out.find("!E job.os a1  a2\nAIDATA calling AIDTIN: job\n"), std::string::npos) << run.out;
}

TEST(StartupRun, PromptReplyOfFolderOnlyAsksAgainThere) {
  TempFolder folder("again");
  std::filesystem::create_directories(folder.path() / "data");
  std::ofstream(folder.path() / "data" / "inner.os") << kJob;
  const ProgramRun run = run_ostrel({}, folder.path(), "data/\n-e inner.os\n");
  EXPECT_EQ(run.exit_status, 1);
  const std::string sub = " Working Folder is: " + real_path(folder.path() / "data") + "\n";
  // Shown after the change, and again at the start of the second dialogue,
  // which lists the folder's job file.
  EXPECT_EQ(count_of(run.out, sub), 2u) << run.out;
  EXPECT_NE(run.out.find(sub + "inner.os\n"), std::string::npos) << run.out;
  EXPECT_EQ(count_of(run.out, "AIDATA calling AIDTIN: inner\n"), 1u) << run.out;
}

TEST(StartupRun, PromptReplyWithMissingFolder) {
  TempFolder folder("missing");
  std::ofstream(folder.path() / "job.os") << kJob;
  const ProgramRun run = run_ostrel({}, folder.path(), "nosuch/ -e job.os\n");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.out.find(" Failed to reset working folder.\n Working Folder is: " + real_path(folder.path()) + "\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(count_of(run.out, "AIDATA calling AIDTIN: job\n"), 1u);
}

TEST(StartupRun, PromptKeepsJobNameOfCommandLine) {
  TempFolder folder("named");
  std::ofstream(folder.path() / "given.os") << kJob;
  const ProgramRun run = run_ostrel({"-a", "given.os", "ignored"}, folder.path(), "-e x y\n");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.out.find(" Ostrel Command prompt: -[options]  [arguments]           OS_file is: given.os"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("!E given.os x y\n"), std::string::npos) << run.out;
}

TEST(StartupRun, BlankReplyIsMenuModeAndRunsOnce) {
  TempFolder folder("menu");
  // Menu mode without a job name: the driver writes the usage and stops.
  const ProgramRun run = run_ostrel({}, folder.path(), "\n");
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(count_of(run.out, " Ostrel Command prompt:"), 1u);
  // Menu mode from the command line with the trace letter: one run.
  std::ofstream(folder.path() / "job.os") << kJob;
  const ProgramRun menu = run_ostrel({"-me", "job.os"}, folder.path());
  EXPECT_EQ(menu.exit_status, 1);
  EXPECT_EQ(count_of(menu.out, "AIDATA calling AIDTIN: job\n"), 1u) << menu.out;
}

TEST(StartupRun, CommandLineArgumentsReachTheJob) {
  TempFolder folder("args");
  std::ofstream(folder.path() / "job.os") << kJob;
  const ProgramRun run = run_ostrel({"-e", "job.os", "a", "b c", "d"}, folder.path());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.out.find("\n !E job.os a b c d\nAIDATA calling AIDTIN: job\n"), std::string::npos) << run.out;
}

// "-P name" asks for the functions of variance components of name.pin,
// from the report name.osr.  Without the report the run fails with the
// failure exit, never as if the functions had been evaluated.
TEST(StartupRun, FunctionsOfVarianceComponentsWithoutAReportFail) {
  TempFolder folder("pin");
  std::ofstream(folder.path() / "a.pin") << "F phen 1 + 2\n";
  const ProgramRun run = run_ostrel({"-P", "a"}, folder.path());
  EXPECT_EQ(run.exit_status, 1) << run.out;
  EXPECT_EQ(count_of(run.out, " Unable to open a.osr\n"), 1u) << run.out;
}

}  // namespace
}  // namespace ostrel::e2e
