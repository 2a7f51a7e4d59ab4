// "PREDICT ... !PLOT" as a user meets it on the oats job: a hardcopy-only
// run (-H) draws every page of the plot of predicted values into its file
// without a display and without waiting, and copies the last page to the
// SAVEPLOT name.  The names are the documented page names worked by hand:
// output base "job", statement 1 on one page gives the suffix PV_1;
// statement 2, nitrogen along x and LAYOUT 1 1 over the three varieties,
// gives pages _2_1 to _2_3.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

TEST(PredictPlotE2E, HardcopyOnlyRunWritesEveryPageAndTheSavedCopy) {
  unsetenv("DISPLAY");
  TempFolder folder("pplot");
  const std::string root = std::string(OSTREL_SOURCE_ROOT) + "/../examples/oats/";
  write_file(folder.path() / "oats.csv", read_file(root + "oats.csv"));
  write_file(folder.path() / "job.os", read_file(root + "oats.os") +
                                           "PREDICT nitrogen variety !PLOT ^ADD ^SEMULT 2 ^SAVEPLOT last.eps\n"
                                           "PREDICT nitrogen variety !PLOT ^XAXIS nitrogen ^LAYOUT 1 1\n");
  const ProgramRun run = run_ostrel({"-H", "job.os"}, folder.path());
  EXPECT_EQ(run.exit_status, 0) << run.out;
  // No list was set: the screen says how to choose the x axis, not that
  // SUPERIMPOSE/CONDITION lists lack one.
  EXPECT_NE(run.out.find("  !Plot: \"!PLOT ^XAXIS factor\" sets the factor along the x axis"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("set with no XAXIS factor set"), std::string::npos) << run.out;
  EXPECT_TRUE(fs::exists(folder.path() / "jobPV_1.eps")) << run.out;
  EXPECT_TRUE(fs::exists(folder.path() / "last.eps"));
  EXPECT_EQ(fs::file_size(folder.path() / "last.eps"), fs::file_size(folder.path() / "jobPV_1.eps"));
  for (int p = 1; p <= 3; ++p)
    EXPECT_TRUE(fs::exists(folder.path() / ("job_2_" + std::to_string(p) + ".eps"))) << p << "\n" << run.out;
  EXPECT_FALSE(fs::exists(folder.path() / "job_2_4.eps"));
  // The predictions are printed as before the plot.
  const std::string pvs = read_file(folder.path() / "job.pvs");
  EXPECT_NE(pvs.find(" 0               Victory                 71.5000         9.1070 E"), std::string::npos) << pvs;
}

// Strokes of a page: every raw data point is one stroked marker.
int strokes(const std::string& eps) {
  int n = 0;
  for (std::size_t at = eps.find(" S\n"); at != std::string::npos; at = eps.find(" S\n", at + 1)) ++n;
  return n;
}

// "^ADD" draws the data records behind the predicted values, but only those
// at a level of an averaged factor that has weight: averaged over variety
// with weights 1 0 0, the 24 records of the first variety (of 72) are
// drawn.  The count of data points is the page's strokes with "^ADD" less
// those without; the axes of the wider data range may gain or lose a tick.
TEST(PredictPlotE2E, RawDataFollowTheWeightsOfAnAveragedFactor) {
  unsetenv("DISPLAY");
  const std::string root = std::string(OSTREL_SOURCE_ROOT) + "/../examples/oats/";
  const auto page = [&](const std::string& weights, const std::string& add) {
    TempFolder folder("pplot-weights");
    write_file(folder.path() / "oats.csv", read_file(root + "oats.csv"));
    write_file(folder.path() / "job.os",
               read_file(root + "oats.os") + "PREDICT nitrogen !AVERAGE variety " + weights + " !PLOT " + add + "\n");
    const ProgramRun run = run_ostrel({"-H", "job.os"}, folder.path());
    EXPECT_EQ(run.exit_status, 0) << run.out;
    return strokes(read_file(folder.path() / "jobPV_1.eps"));
  };
  const struct {
    const char* weights;
    int records;
  } cases[] = {{"1 0 0", 24}, {"1 1 1", 72}};
  for (const auto& c : cases) EXPECT_NEAR(page(c.weights, "^ADD") - page(c.weights, ""), c.records, 2) << c.weights;
}

}  // namespace
}  // namespace ostrel::e2e
