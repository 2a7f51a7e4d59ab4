// The program starts and writes its banner; without a job file (an empty
// reply at the prompt is menu mode) the job driver writes the usage and
// the program stops with exit status 2.
#include <gtest/gtest.h>

#include <regex>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

TEST(Banner, ProgramWritesBannerAndFinishes) {
  TempFolder folder("banner");
  const ProgramRun run = run_ostrel({}, folder.path());
  EXPECT_EQ(run.exit_status, 2);
  // An empty line, then the name, version 4.1, the fixed compile-date text,
  // the build-date text with the build tag and the run stamp's first 20
  // characters.
  const std::regex banner(
      "\n Ostrel 4\\.1 \\[28 Dec 2014\\]  mx \\[[0-9]{2} [A-Z][a-z]{2} [0-9]{4}\\]  "
      "[0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\n");
  EXPECT_TRUE(std::regex_search(run.out, banner)) << run.out;
}

}  // namespace
}  // namespace ostrel::e2e
