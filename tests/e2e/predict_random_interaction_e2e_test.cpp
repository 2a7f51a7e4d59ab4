// Predictions of a model whose random interaction holds a factor that is
// in no other term (angle ~ ... !r recipe.replicate): completing the model
// line appends that factor as a term of submodel 1, which is no part of the
// fitted model.  A prediction that neither classifies nor averages the
// factor leaves the random interaction out (the factor is in the ignored
// set), as it does when the factor is a random term of its own, so the
// predictions and their standard errors are the marginal means of the
// fixed factors.  The appended term used to count as a fixed factor: the
// factor stood in the simple averaging set and the interaction's effects
// were averaged in, with standard errors 3.6 times too small on the cake
// data.
//
// References: tests/e2e/predict_random_interaction_reference.R
// (Rscript tests/e2e/predict_random_interaction_reference.R, lme4 REML
// fits, emmeans with asymptotic df):
//   cake, angle ~ recipe * temp + (1 | recipe:replicate), emmeans(~ recipe):
//     33.12222222 31.64444444 31.60000000, SE 1.736833397 each
//   oats, yield ~ variety * nitrogen + (1 | block:variety):
//     emmeans(~ variety) 104.5000000 109.7916667 97.6250000, SE 7.79753942
//     emmeans(~ nitrogen) 79.38888889 98.88888889 114.22222222 123.38888889, SE 5.257915861
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/pvs_table.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

struct Expected {
  const char* what;
  std::string preamble;                 // a line the table's preamble holds
  std::map<std::string, double> means;  // by level label
  double se;
};

// Predicted values are printed with 4 decimals; the standard errors
// follow the REML variance ratio, converged to about 1e-5 relative.
void expect_table(const std::string& pvs, int k, const Expected& e) {
  SCOPED_TRACE(e.what);
  EXPECT_NE(pvs.find(e.preamble), std::string::npos) << pvs;
  const std::vector<PvsRow> rows = pvs_table(pvs, k);
  ASSERT_EQ(rows.size(), e.means.size()) << pvs;
  for (const PvsRow& r : rows) {
    ASSERT_TRUE(e.means.count(r.labels)) << r.labels;
    EXPECT_NEAR(r.value, e.means.at(r.labels), 6e-5) << r.labels;
    EXPECT_NEAR(r.se, e.se, 1e-4) << r.labels;
  }
}

std::string run_job(const std::string& job, const std::string& data_name, const fs::path& data) {
  TempFolder folder("prandom");
  write_file(folder.path() / data_name, read_file(data));
  write_file(folder.path() / "job.os", job);
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  EXPECT_EQ(run.exit_status, 0) << run.out;
  return read_file(folder.path() / "job.pvs");
}

const fs::path kRoot = fs::path(OSTREL_SOURCE_ROOT) / "..";

TEST(PredictRandomInteractionE2E, CakeRecipesLeaveTheReplicateInteractionOut) {
  const std::string pvs = run_job(
      "Cake breaking angles\n replicate !I\n recipe !A\n temp !I\n angle\ncake.csv !SKIP 1\n"
      "angle ~ mu recipe temp recipe.temp !r recipe.replicate\nresidual units\nPREDICT recipe\n",
      "cake.csv", kRoot / "tests" / "e2e" / "refs" / "cake.csv");
  EXPECT_NE(pvs.find(" The SIMPLE averaging set:  temp\n"), std::string::npos) << pvs;
  expect_table(
      pvs, 1,
      {"recipe", " The ignored set: replicate\n", {{"A", 33.12222222}, {"B", 31.64444444}, {"C", 31.6}}, 1.736833397});
}

TEST(PredictRandomInteractionE2E, OatsWithBlockOnlyInsideTheInteraction) {
  const std::string pvs = run_job(
      "Oats split plot\n yield\n block !A\n variety !A\n nitrogen !A\noats.csv !SKIP 1\n"
      "yield ~ mu variety nitrogen variety.nitrogen !r block.variety\nresidual units\n"
      "PREDICT variety\nPREDICT nitrogen\n",
      "oats.csv", kRoot / "examples" / "oats" / "oats.csv");
  expect_table(pvs, 1,
               {"variety",
                " The ignored set: block\n",
                {{"Golden_Rain", 104.5}, {"Marvellous", 109.7916667}, {"Victory", 97.625}},
                7.79753942});
  expect_table(pvs, 2,
               {"nitrogen",
                " The ignored set: block\n",
                {{"0", 79.38888889}, {"0.2", 98.88888889}, {"0.4", 114.22222222}, {"0.6", 123.38888889}},
                5.257915861});
}

}  // namespace
}  // namespace ostrel::e2e
