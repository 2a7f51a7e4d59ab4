// Generalized linear and generalized linear mixed models fitted end to
// end: the example jobs of examples/*_glm and *_glmm against R.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/example_fit.h"
#include "e2e/fit_figures.h"

namespace ostrel::e2e {
namespace {

// The <Effect> values of the XML report in the order of the solution file
// (fixed decimals: 7 for magnitudes up to 1).
std::vector<double> xml_effects(const std::string& xml) {
  std::vector<double> out;
  for (std::size_t at = xml.find("<Effect>"); at != std::string::npos; at = xml.find("<Effect>", at + 1))
    out.push_back(std::strtod(xml.c_str() + at + 8, nullptr));
  return out;
}

// Dev/DF of the last iteration line.
double last_dev_df(const std::string& report) {
  const auto at = report.rfind("Dev/DF=");
  return at == std::string::npos ? 0.0 : std::strtod(report.c_str() + at + 7, nullptr);
}

struct GlmCase {
  const char* job;
  std::vector<double> effects;  // in the solution file's order
  double dev_df;                // deviance / residual df
  int variance_position = 0;    // of the random-term variance in the .rsv block (0: none)
  double variance = 0.0;
  double tolerance = 0.0;
};

// References:
//  poisson_glm: Rscript examples/poisson_glm/poisson_glm.R, i.e.
//    glm(count ~ site + x, family = poisson); the program's solutions are
//    x, site c (aliased, 0), b, a and mu, so site b - site c = 0.527832353744370 + 0.297335538284289,
//    site a - site c = 0.297335538284289 and mu = 0.548335079752995 - 0.297335538284289;
//    deviance 36.3010561025264 on 36 df.
//  binomial_glm: Rscript examples/binomial_glm/binomial_glm.R, i.e.
//    glm(cbind(dead, total - dead) ~ dose, family = binomial); deviance
//    33.2039054920226 on 28 df.
//  poisson_glmm, binomial_glmm: penalized quasi-likelihood with the
//    dispersion fixed at 1 by the dense REML loop of examples/pql_reference.R
//    (Rscript poisson_glmm.R / binomial_glmm.R in their folders); the first
//    two solutions are the covariate and mu, the random variance is the .rsv
//    value 3.  The program agrees with it to the last printed digit (1e-7).
TEST(GlmFitsE2E, FitsEqualTheReferenceFits) {
  const std::vector<GlmCase> cases = {
      {"poisson_glm",
       {0.651679524087130, 0.0, 0.527832353744370 + 0.297335538284289, 0.297335538284289,
        0.548335079752995 - 0.297335538284289},
       36.3010561025264 / 36, 0, 0.0, 1e-6},
      {"binomial_glm", {0.767152837371759, -0.552899053285905}, 33.2039054920226 / 28, 0, 0.0, 1e-6},
      {"poisson_glmm", {0.754232324991921, 0.126344157762531}, 0.0, 3, 0.213640586318628, 1e-6},
      {"binomial_glmm", {0.728056484620525, -0.006147142173023}, 0.0, 3, 0.282293925094419, 1e-6},
  };
  for (const GlmCase& c : cases) {
    SCOPED_TRACE(c.job);
    const Fit f = run_example(c.job, c.job);
    ASSERT_EQ(f.exit_status, 0) << f.report;
    EXPECT_NE(f.report.find("LogL Converged"), std::string::npos) << f.report;
    const std::vector<double> effects = xml_effects(f.xml);
    ASSERT_GE(effects.size(), c.effects.size()) << f.xml;
    for (std::size_t i = 0; i < c.effects.size(); ++i) EXPECT_NEAR(effects[i], c.effects[i], c.tolerance) << i;
    // Dev/DF is printed with four significant digits.
    if (c.dev_df > 0.0) {
      EXPECT_NEAR(last_dev_df(f.report), c.dev_df, 5e-4);
    }
    if (c.variance_position > 0) {
      const std::vector<double> gamma = rsv_values(f.rsv);
      ASSERT_GT(gamma.size(), static_cast<std::size_t>(c.variance_position)) << f.rsv;
      EXPECT_NEAR(gamma[static_cast<std::size_t>(c.variance_position)], c.variance, 1e-6);
    }
    EXPECT_NE(f.report.find(" Distribution and link: "), std::string::npos);
  }
}

}  // namespace
}  // namespace ostrel::e2e
