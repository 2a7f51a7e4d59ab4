// The graphics start-up of a run that asks for plots (the two-trait
// example: the data plots are asked for whenever there are several
// traits), without a display: a screen run says that no screen is there
// and goes on, a hardcopy-only run opens no screen at all, a run with N
// starts nothing; none of them waits for a key or fails.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

ProgramRun run_twotraits(const std::string& options, TempFolder& folder) {
  const fs::path source = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "twotraits";
  for (const auto& e : fs::directory_iterator(source)) fs::copy(e.path(), folder.path() / e.path().filename());
  return run_ostrel({options, "twotraits.os"}, folder.path());
}

TEST(GraphicsE2e, WithoutADisplayPlottingIsSkippedAndTheRunFinishes) {
  unsetenv("DISPLAY");
  struct Case {
    const char* options;
    bool requested, not_available;
  };
  const Case cases[] = {{"-X", true, true}, {"-XH", false, false}, {"-XN", false, false}};
  for (const Case& c : cases) {
    TempFolder folder("graphics");
    const ProgramRun run = run_twotraits(c.options, folder);
    EXPECT_EQ(run.exit_status, 0) << c.options;
    EXPECT_EQ(run.out.find(" Graphics screen requested") != std::string::npos, c.requested) << c.options;
    EXPECT_EQ(run.out.find(" Graphics screen not available  1") != std::string::npos, c.not_available) << c.options;
    EXPECT_NE(run.out.find("LogL"), std::string::npos) << c.options;  // the fit went on
  }
}

}  // namespace
}  // namespace ostrel::e2e
