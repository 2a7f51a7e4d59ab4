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

// Hardcopies asked for on the command line ("-h21", PNG) open no window:
// the files are named on one screen line all the same (the line used to be
// written only when a window found no display).  A plain "!PLOT" on a
// PREDICT line draws the predictions along the statement's factor and
// says how to choose the x axis (it used to speak only of SUPERIMPOSE and
// CONDITION lists that the job never set).
TEST(BatchPlotsE2e, PngHardcopiesAndAPlainPredictionPlotAreNamed) {
  unsetenv("DISPLAY");
  TempFolder folder("batch-plots-png");
  const fs::path source = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "field_ar";
  fs::copy(source / "field_ar.csv", folder.path() / "field_ar.csv");
  write_file(folder.path() / "field.os", read_file(source / "field_ar.os") + "PREDICT trt !PLOT\n");
  const ProgramRun run = run_ostrel({"-h21", "field.os"}, folder.path());
  EXPECT_EQ(run.exit_status, 0) << run.out;
  const std::vector<std::string> files = {"field_V__1.png", "field_S__1.png", "field_RvE_1.png", "fieldPV_1.png"};
  for (const std::string& f : files) EXPECT_EQ(read_file(folder.path() / f).substr(1, 3), "PNG") << f;
  std::vector<std::string> named;
  for (const std::string& line : lines_of(run.out))
    if (line.rfind(" Plot files written: ", 0) == 0) named.push_back(line);
  ASSERT_EQ(named.size(), 1u) << run.out;
  for (const std::string& f : files) EXPECT_NE(named[0].find(" " + f), std::string::npos) << named[0];
  const std::string hint =
      "  !Plot: \"!PLOT ^XAXIS factor\" sets the factor along the x axis; without it the first factor of the "
      "statement that no list names is taken.";
  EXPECT_NE(run.out.find("\n" + hint + "\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("SUPERIMPOSE/CONDITION"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace ostrel::e2e
