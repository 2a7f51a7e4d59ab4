// The margin of the working variables of a generalized mixed model ("!MAR"
// on the model line) and the screen line of the prediction design, end to
// end.
//
// Margin fits: the Poisson GLMM of examples/poisson_glmm (count ~ mu x
// !r farm).  With "!MAR farm" the working variate and weight are taken at
// the fixed part of the predictor alone; the bare "!MAR" keeps the dense
// equations (mu and x), which is the same model here; "!MAR x" names a
// fixed term and is ignored.  References, penalized quasi-likelihood with
// the dispersion fixed at 1 by dense REML in R:
//   conditioned on the margin: Rscript tests/e2e/refs/poisson_margin_pql.R
//     (from the repository root): mu 0.201528842995856,
//     x 0.753612145182379, farm variance 0.219888604484604,
//     LogL -5.80199020218654;
//   without the margin: Rscript poisson_glmm.R in examples/poisson_glmm:
//     mu 0.126344157762531, x 0.754232324991921, farm variance
//     0.213640586318628, LogL -5.60052847229561.
// Both LogLs omit -(n - p)/2 log(2 pi), as the program's does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/example_fit.h"
#include "e2e/fit_figures.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The <Effect> values of the XML report in the order of the solution file
// (x first, then mu).
std::vector<double> xml_effects(const std::string& xml) {
  std::vector<double> out;
  for (std::size_t at = xml.find("<Effect>"); at != std::string::npos; at = xml.find("<Effect>", at + 1))
    out.push_back(std::strtod(xml.c_str() + at + 8, nullptr));
  return out;
}

TEST(GlmMarginE2E, WorkingVariablesWithoutTheMarginFactor) {
  const struct {
    const char* qualifier;
    std::vector<std::string> notice;
    double mu, x, variance, logl;
  } cases[] = {
      {"!MAR farm",
       {" Notice: GLMM Working variable calculated ignoring farm"},
       0.201528842995856,
       0.753612145182379,
       0.219888604484604,
       -5.80199020218654},
      {"!MAR",
       {" Notice: GLMM Working variable based on FIXED(DENSE) model",
        "          assuming all SPARSE effects are RANDOM."},
       0.201528842995856,
       0.753612145182379,
       0.219888604484604,
       -5.80199020218654},
      {"!MAR x",
       {" Notice: GLMM !MARGIN qualifier factor MUST be RANDOM but",
        "          x is not fitted as random. Qualifier is ignored."},
       0.126344157762531,
       0.754232324991921,
       0.213640586318628,
       -5.60052847229561},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.qualifier);
    TempFolder folder("margin");
    copy_example_folder("poisson_glmm", folder.path());
    std::string job = read_file(folder.path() / "poisson_glmm.os");
    const auto at = job.find("count !POISSON");
    ASSERT_NE(at, std::string::npos) << job;
    job.insert(at + 14, std::string(" ") + c.qualifier);
    write_file(folder.path() / "margin.os", job);
    const Fit f = run_job_in(folder.path(), "margin");
    ASSERT_EQ(f.exit_status, 0) << f.report;
    EXPECT_TRUE(has(f.report, "LogL Converged")) << f.report;
    std::string lines;
    for (const std::string& l : c.notice) lines += l + "\n";
    EXPECT_TRUE(has(f.report, lines)) << f.report;
    const std::vector<double> effects = xml_effects(f.xml);
    ASSERT_GE(effects.size(), 2u) << f.xml;
    EXPECT_NEAR(effects[0], c.x, 1e-6);
    EXPECT_NEAR(effects[1], c.mu, 1e-6);
    const std::vector<double> gamma = rsv_values(f.rsv);
    ASSERT_GT(gamma.size(), 3u) << f.rsv;
    EXPECT_NEAR(gamma[3], c.variance, 1e-6);
    EXPECT_NEAR(last_logl(f.xml), c.logl, 1e-4);
  }
}

// The prediction design is announced on the screen when it is formed: " Done"
// for the oats job with a PREDICT statement; " FAILED" when the variance
// store of a PREDICT with standard errors of differences for 3000 levels
// (3000 x 3001 / 2 words, two records each) exceeds the 32 Mbyte workspace, and the fit
// goes on without predictions; no line without PREDICT.  The denominator
// df are not asked for, as they would take most of the test's time.
TEST(GlmMarginE2E, PredictDesignScreenLine) {
  const std::string root = std::string(OSTREL_SOURCE_ROOT) + "/../examples/oats/";
  std::string many = "g,y\n";
  // Two records per level, so that the variance of g is estimable.
  for (int i = 1; i <= 6000; ++i)
    many +=
        std::to_string((i + 1) / 2) + "," + std::to_string(10 + ((i + 1) / 2 * 37 % 101) / 50.0 + (i % 7) / 7.0) + "\n";
  const std::string many_job =
      "Predictions of a factor of many levels\n g *\n y\nmany.csv !SKIP 1 !DDF -1\ny ~ mu !r g\nPREDICT g !SED\n";
  const struct {
    std::string name, job, data_name, data, screen;
  } cases[] = {
      {"done", read_file(root + "oats.os") + "PREDICT variety nitrogen\n", "oats.csv", read_file(root + "oats.csv"),
       " Predict Design Done\n"},
      {"failed", many_job, "many.csv", many, " Predict Design FAILED\n"},
      {"none", read_file(root + "oats.os"), "oats.csv", read_file(root + "oats.csv"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder("predict-screen");
    write_file(folder.path() / c.data_name, c.data);
    write_file(folder.path() / "job.os", c.job);
    const ProgramRun run = run_ostrel({"job.os"}, folder.path());
    EXPECT_EQ(run.exit_status, 0) << run.out;
    const std::string report = read_file(folder.path() / "job.osr");
    EXPECT_TRUE(has(report, "LogL Converged")) << report;
    if (c.screen.empty()) EXPECT_FALSE(has(run.out, "Predict Design")) << run.out;
    else EXPECT_TRUE(has(run.out, c.screen)) << run.out;
    EXPECT_EQ(has(report, "Prediction design failed"), c.name == "failed") << report;
  }
}

}  // namespace
}  // namespace ostrel::e2e
