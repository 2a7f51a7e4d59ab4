// Default prediction levels of a covariate that enters the model through a
// spline: "PREDICT x" without a list predicts at the spline's design
// points, which the model design lays at the distinct data values and on
// an evenly spaced grid of 21 points from the smallest to the largest
// value (the "!PP" default).  Here x runs from 0 to 20 with the values
// 0 2.5 3 5 8 12 15 20, so the points are 0, 1, ..., 20 and 2.5: 22 levels.
// The predictions at the points that a second statement lists by hand
// must be the same (the same rows over the same basis).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

// The (label, value text) pairs of table k of a ".pvs" file.
std::vector<std::pair<std::string, std::string>> table(const std::string& pvs, int k) {
  std::vector<std::pair<std::string, std::string>> rows;
  const std::size_t at = pvs.find("----    " + std::to_string(k) + "  ----");
  if (at == std::string::npos) return rows;
  std::istringstream in(pvs.substr(at));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line) && line.find("SED:") == std::string::npos && line.find("---- ----") == std::string::npos) {
    std::istringstream words(line);
    std::string label, value, se, code;
    if (words >> label >> value >> se >> code && code == "E") rows.emplace_back(label, value + " " + se);
  }
  return rows;
}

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
  const auto defaults = table(pvs, 1);
  const auto listed = table(pvs, 2);
  std::vector<std::string> labels;
  for (const auto& [label, numbers] : defaults) labels.push_back(label);
  // Whole values are labelled as integers, others in four decimals.
  EXPECT_EQ(labels, (std::vector<std::string>{"0",  "1",  "2",  "2.5000", "3",  "4",  "5",  "6",  "7",  "8",  "9",
                                              "10", "11", "12", "13",     "14", "15", "16", "17", "18", "19", "20"}))
      << pvs;
  ASSERT_EQ(listed.size(), 8u) << pvs;
  for (const auto& [label, numbers] : listed) {
    bool found = false;
    for (const auto& [l, n] : defaults)
      if (l == label) {
        EXPECT_EQ(n, numbers) << label;
        found = true;
      }
    EXPECT_TRUE(found) << label;
  }
}

}  // namespace
}  // namespace ostrel::e2e
