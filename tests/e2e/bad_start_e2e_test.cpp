// Bad starts: job names, job files and output places that cannot work.
// Every such run must end with its clear text and a failure status (never
// 0), and must leave no scratch file behind in the job's folder.
//
// The expected texts are the program's documented ones: " Unable to open
// file " with the name for a missing job file, " Error: " and what is
// wrong for an empty job file or one that is a folder, the " does not
// recognise " notice for an existing file of another kind, " Error: Unable
// to open file " with the member's name for a member of the output family
// that cannot be opened, and "FORMAT error reading data structures" as the
// conclusion of a job that ends right after its title.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

// A job that reaches the design matrix and ends normally.
constexpr const char* kGoodJob = "Title\n y\n x\nd.txt !DES\ny ~ mu x\n";
constexpr const char* kData = "3.1 5\n2.4 0\n5.0 12\n";

// Names of scratch files the run left in the folder.
std::vector<std::string> scratch_files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("ostrel_scratch_", 0) == 0 || name.rfind(".ostrel-new-", 0) == 0) names.push_back(name);
  }
  return names;
}

struct BadStart {
  const char* name;
  std::function<void(const fs::path&)> setup;  // writes the job's folder
  std::vector<std::string> args;
  int exit_status;
  std::string text;  // a part of the screen output
};

TEST(BadStartRun, EndsWithItsTextAndFailureStatus) {
  const std::string long_name(300, 'a');
  const std::vector<BadStart> cases = {
      {"empty job file",
       [](const fs::path& f) { write_file(f / "job.os", ""); },
       {"job.os"},
       2,
       "\n Error: The job file job.os is empty: it has no line to read.\n"},
      {"no such job", [](const fs::path&) {}, {"nothing.os"}, 2, "\n Unable to open file nothing.os "},
      {"name longer than a job name holds",
       [](const fs::path&) {},
       {long_name + ".os"},
       2,
       "\n Unable to open file " + long_name.substr(0, 100)},
      {"job name is a folder",
       [](const fs::path& f) { fs::create_directories(f / "job.os"); },
       {"job.os"},
       2,
       "\n Error: job.os is a folder, not a job file.\n"},
      {"file of another kind",
       [](const fs::path& f) { write_file(f / "notes.xyz", "text\n"); },
       {"notes.xyz"},
       2,
       "\n Ostrel does not recognise notes.xyz as a data file or command (.os) file.\n"},
      {"report name is a folder",
       [](const fs::path& f) {
         write_file(f / "job.os", kGoodJob);
         fs::create_directories(f / "job.osr");
       },
       {"job.os"},
       2,
       "\n Error: Unable to open file job.osr\n       Either the file does not exist, or it is owned by another "
       "process.\n"},
      {"output folder is a file",
       [](const fs::path& f) {
         write_file(f / "job.os", std::string("!OUT res\n") + kGoodJob);
         write_file(f / "res", "not a folder\n");
       },
       {"job.os"},
       2,
       "\n Error: Unable to open file res/job.osr\n"},
      {"job ends after its title",
       [](const fs::path& f) { write_file(f / "job.os", "Title only"); },
       {"job.os"},
       1,
       "   FORMAT error reading data structures\n"},
      {"prompt of the top line without a reply",
       [](const fs::path& f) { write_file(f / "job.os", "!ASK\nTitle\n y\n"); },
       {"job.os"},
       2,
       "\n No reply to the option prompt: end of input.\n"},
  };
  for (const BadStart& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder("badstart");
    write_file(folder.path() / "d.txt", kData);
    c.setup(folder.path());
    const ProgramRun run = run_ostrel(c.args, folder.path());
    EXPECT_EQ(run.exit_status, c.exit_status) << run.out;
    EXPECT_NE(run.out.find(c.text), std::string::npos) << run.out;
    EXPECT_EQ(scratch_files(folder.path()), std::vector<std::string>{});
  }
}

// The good job itself ends normally and leaves no scratch file either: the
// data records went through the scratch store of the run.
TEST(BadStartRun, NormalEndLeavesNoScratchFile) {
  TempFolder folder("goodstart");
  write_file(folder.path() / "d.txt", kData);
  write_file(folder.path() / "job.os", kGoodJob);
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_TRUE(fs::exists(folder.path() / "job.des"));
  EXPECT_EQ(scratch_files(folder.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace ostrel::e2e
