// Default prediction levels of a covariate that enters the model through a
// spline: "PREDICT x" without a list predicts at the spline's design
// points, which the model design lays at the distinct data values and on
// an evenly spaced grid of 21 points from the smallest to the largest
// value (the "!PP" default).  Here x runs from 0 to 20 with the values
// 0 2.5 3 5 8 12 15 20, so the points are 0, 1, ..., 20 and 2.5: 22 levels.
// The predictions at the points that a second statement lists by hand
// must be the same (the same rows over the same basis).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/pvs_table.h"
#include "e2e/run_program.h"
#include "e2e/sln_csv.h"

namespace ostrel::e2e {
namespace {

TEST(PredictDefaultsE2E, SplineCovariatesArePredictedAtTheDesignPoints) {
  TempFolder folder("pdefaults");
  write_file(folder.path() / "spl.csv",
             "y,x\n3.1,5\n2.4,0\n5.0,12\n4.2,3\n1.7,20\n2.9,5\n3.8,8\n4.6,15\n3.3,12\n2.2,3\n3.0,2.5\n");
  write_file(folder.path() / "job.os",
             "Spline defaults\n y\n x\nspl.csv !SKIP 1\ny ~ mu x !r spl(x)\nresidual units\n"
             "PREDICT x !DEC 6\n"
             "PREDICT x 0 2.5 3 5 8 12 15 20 !DEC 6\n");
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  const std::string pvs = read_file(folder.path() / "job.pvs");
  EXPECT_EQ(pvs.find("Default levels to predict"), std::string::npos) << pvs;
  const std::vector<PvsRow> defaults = pvs_table(pvs, 1);
  const std::vector<PvsRow> listed = pvs_table(pvs, 2);
  std::vector<std::string> labels;
  for (const PvsRow& row : defaults) labels.push_back(row.labels);
  // Whole values are labelled as integers, others in four decimals.
  EXPECT_EQ(labels, (std::vector<std::string>{"0",  "1",  "2",  "2.5000", "3",  "4",  "5",  "6",  "7",  "8",  "9",
                                              "10", "11", "12", "13",     "14", "15", "16", "17", "18", "19", "20"}))
      << pvs;
  ASSERT_EQ(listed.size(), 8u) << pvs;
  for (const PvsRow& row : listed) {
    bool found = false;
    for (const PvsRow& d : defaults)
      if (d.labels == row.labels) {
        EXPECT_EQ(d.value, row.value) << row.labels;
        EXPECT_EQ(d.se, row.se) << row.labels;
        found = true;
      }
    EXPECT_TRUE(found) << row.labels;
  }
}

// A group of four marker fields M with the map "!MM 10 25 45 60" (read as
// Morgans 0.10 0.25 0.45 0.60), fitted as random: "PREDICT M" without a
// list predicts a putative locus at each marker, its design values the
// expected codes exp(-2 |x_i - x_j|) of the four markers, so prediction i
// is mu + sum_j K_ij u_j over the solutions of mu and M.  K from numpy:
//   x = np.array([0.10, 0.25, 0.45, 0.60]); np.exp(-2 * abs(x[:, None] - x[None, :]))
// The data (tests/e2e/refs/marker_group.txt, 24 records y M1..M4 z) were
// drawn once with numpy (default_rng(42)): y = 3 + 0.8 M2 - 0.5 M3 +
// noise.  The solutions are printed to six significant digits, the
// predictions to six decimals: they agree to 2e-5.
TEST(PredictDefaultsE2E, MarkerGroupsArePredictedAtEachMarker) {
  TempFolder folder("pmarkers");
  const std::string refs = std::string(OSTREL_SOURCE_ROOT) + "/../tests/e2e/refs/";
  write_file(folder.path() / "markers.txt", read_file(refs + "marker_group.txt"));
  write_file(folder.path() / "job.os",
             "Marker group predictions\n y\n M !G 4 !MM 10 25 45 60\n z\nmarkers.txt !SLN 2\n"
             "y ~ mu !r M\nresidual units\nPREDICT M !DEC 6\n");
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  const std::string pvs = read_file(folder.path() / "job.pvs");
  const std::vector<PvsRow> rows = pvs_table(pvs, 1);
  ASSERT_EQ(rows.size(), 4u) << pvs;
  const auto effects = sln_csv_effects(read_file(folder.path() / "job_sln.csv"));
  ASSERT_EQ(effects.count("mu.1"), 1u);
  const double kernel[4][4] = {{1, 0.740818220681718, 0.49658530379141, 0.367879441171442},
                               {0.740818220681718, 1, 0.670320046035639, 0.49658530379141},
                               {0.49658530379141, 0.670320046035639, 1, 0.740818220681718},
                               {0.367879441171442, 0.49658530379141, 0.740818220681718, 1}};
  for (int i = 0; i < 4; ++i) {
    double want = effects.at("mu.1").first;
    for (int j = 0; j < 4; ++j) want += kernel[i][j] * effects.at("M." + std::to_string(j + 1)).first;
    EXPECT_NEAR(rows[static_cast<std::size_t>(i)].value, want, 2e-5) << "locus " << i + 1 << "\n" << pvs;
  }
}

}  // namespace
}  // namespace ostrel::e2e
