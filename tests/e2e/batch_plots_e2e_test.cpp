// A new user's first spatial job run in batch, without a display and
// without options: the plots go to hardcopy files in the default format
// (EPS) under the output base name and the plot suffix, and one screen
// line names the files and the options that write PNG, PDF or SVG.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

TEST(BatchPlotsE2e, WithoutADisplayAFirstSpatialJobWritesItsPlotFilesAndNamesThem) {
  unsetenv("DISPLAY");
  TempFolder folder("batch-plots");
  const fs::path source = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "field_ar";
  fs::copy(source / "field_ar.csv", folder.path() / "field_ar.csv");
  fs::copy(source / "field_ar.os", folder.path() / "field_ar.os");
  const ProgramRun run = run_ostrel({"field_ar.os"}, folder.path());
  EXPECT_EQ(run.exit_status, 0) << run.out;
  // The default plots of a field: the variogram and the field plot of the
  // residuals, and the residuals against the fitted values.
  const std::vector<std::string> files = {"field_ar_V__1.eps", "field_ar_S__1.eps", "field_ar_RvE_1.eps"};
  for (const std::string& f : files) {
    EXPECT_EQ(read_file(folder.path() / f).substr(0, 19), "%!PS-Adobe-3.0 EPSF") << f;
  }
  std::vector<std::string> named;
  for (const std::string& line : lines_of(run.out))
    if (line.rfind(" Plot files written", 0) == 0) named.push_back(line);
  ASSERT_EQ(named.size(), 1u) << run.out;
  for (const std::string& f : files) EXPECT_NE(named[0].find(f), std::string::npos) << named[0];
  for (const char* option : {"-h21", "!G 23", "!G 24"}) EXPECT_NE(named[0].find(option), std::string::npos) << named[0];
}

}  // namespace
}  // namespace ostrel::e2e
