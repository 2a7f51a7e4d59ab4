// PREDICT as a user meets it: the split-plot oats job (examples/oats) with
// predictions of the variety x nitrogen table, of variety averaged over
// nitrogen with "!AVERAGE", and of the random factor block.
//
// Reference figures: R's emmeans with emm_options(lmer.df = "asymptotic")
// on the lme4 fit yield ~ variety * nitrogen + (1 | block) +
// (1 | block:variety), whose REML variance components equal the program's
// (block 214.48, block.variety 106.06, residual 177.08):
//   cell emmeans are the cell means (balanced), SE 9.1070103;
//   variety emmeans 97.625, 104.5, 109.79167, SE 7.79758 (the fits agree to
//   four figures in this SE).
// The overall SED is the root of the mean variance of a difference, by hand
// from the same components: cells sqrt((18 x 2 x 177.08 / 6 +
// 48 x 2 x (106.06 + 177.08) / 6) / 66) = 9.205; varieties
// sqrt(2 (106.06 + 177.08 / 4) / 6) = 7.079 (emmeans' pairs SE 7.0789).
#include <gtest/gtest.h>

#include <string>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(PredictE2E, OatsPredictionsEqualEmmeans) {
  TempFolder folder("predict");
  const std::string root = std::string(OSTREL_SOURCE_ROOT) + "/../examples/oats/";
  write_file(folder.path() / "oats.csv", read_file(root + "oats.csv"));
  write_file(folder.path() / "job.os", read_file(root + "oats.os") +
                                           "PREDICT variety nitrogen\n"
                                           "PREDICT variety !AVERAGE nitrogen\n"
                                           "PREDICT block\n");
  const ProgramRun run = run_ostrel({"job.os"}, folder.path());
  EXPECT_EQ(run.exit_status, 0) << run.out;
  const std::string pvs = read_file(folder.path() / "job.pvs");
  const struct {
    const char* line;
  } rows[] = {
      {" Victory         0                       71.5000         9.1070 E"},
      {" Victory         0.6                    118.5000         9.1070 E"},
      {" Golden_Rain     0.2                     98.5000         9.1070 E"},
      {" Marvellous      0.4                    117.1667         9.1070 E"},
      {" Marvellous      0.6                    126.8333         9.1070 E"},
      {" SED: Overall Standard Error of Difference    9.205"},
      {" Victory                 97.6250         7.797"},
      {" Golden_Rain            104.5000         7.797"},
      {" Marvellous             109.7917         7.797"},
      {" SED: Overall Standard Error of Difference    7.079"},
      {" block           Predicted_Value Standard_Error Ecode"},
  };
  for (const auto& r : rows) EXPECT_TRUE(has(pvs, r.line)) << r.line << "\n" << pvs;
  const std::string report = read_file(folder.path() / "job.osr");
  EXPECT_FALSE(has(report, "predictions are not formed yet")) << report;
}

}  // namespace
}  // namespace ostrel::e2e
