// Generalized linear and generalized linear mixed models fitted end to
// end: the example jobs of examples/*_glm and *_glmm against R.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/example_fit.h"
#include "e2e/fit_figures.h"
#include "e2e/sln_csv.h"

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
//  gamma_glm: Rscript examples/gamma_glm/gamma_glm.R, i.e.
//    glm(time ~ x, family = Gamma(link = "log")) converged to epsilon 1e-14;
//    deviance 14.5796593506738 on 34 df.
//  negbin_glm: Rscript examples/negbin_glm/negbin_glm.R, i.e.
//    glm(count ~ x, family = MASS::negative.binomial(2)) with "!PHI 2";
//    deviance 61.661431859707 on 38 df.
//  poisson_offset: Rscript examples/poisson_offset/poisson_offset.R, i.e.
//    glm(count ~ x + offset(logtime), family = poisson); deviance
//    49.5013025523239 on 38 df.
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
       36.3010561025264 / 36,
       0,
       0.0,
       1e-6},
      {"binomial_glm", {0.767152837371759, -0.552899053285905}, 33.2039054920226 / 28, 0, 0.0, 1e-6},
      {"gamma_glm", {-0.224904191943695, 0.663132492321601}, 14.5796593506738 / 34, 0, 0.0, 1e-6},
      {"negbin_glm", {0.703657654753997, 0.664547265456661}, 61.661431859707 / 38, 0, 0.0, 1e-6},
      {"poisson_offset", {0.63297845437477, 0.34427079007560}, 49.5013025523239 / 38, 0, 0.0, 1e-6},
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

// The values of the report's solution table in its order (six
// significant digits): the lines under the "Solution" heading that hold a
// level number and a value.
std::vector<double> report_solutions(const std::string& report) {
  std::vector<double> out;
  const auto heading = report.rfind("Solution       Standard Error");
  if (heading == std::string::npos) return out;
  std::istringstream in(report.substr(heading));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line) && line.find("Finished") == std::string::npos) {
    std::istringstream words(line);
    int level = 0;
    double value = 0.0;
    if (line.size() > 20 && line.compare(0, 20, std::string(20, ' ')) == 0 && words >> level >> value)
      out.push_back(value);
  }
  return out;
}

// The deviance of the "Deviance from GLM fit" line (two decimals).
double glm_deviance(const std::string& report) {
  const auto at = report.rfind("Deviance from GLM fit");
  if (at == std::string::npos) return 0.0;
  std::istringstream words(report.substr(at + 21));
  double df = 0.0, deviance = 0.0;
  words >> df >> deviance;
  return deviance;
}

// Cumulative-link models of ordered categories: each record gives one row
// per threshold, fitted with the record's tri-diagonal weight block.
// Solutions in the report's order: covariates last to first, then the
// thresholds (Trait).  References:
//  ordinal_glm (logit) and ordinal_probit: Rscript ordinal_glm.R in
//    examples/ordinal_glm, i.e. MASS::polr(factor(y) ~ x1 + x2,
//    weights = n, method = "logistic" / "probit"); polr writes
//    F(zeta_j - x'b), so the covariate effects are minus its coefficients.
//    tests/e2e/refs/ordinal_pql.py (Fisher scoring in numpy) agrees with
//    polr to 2e-8.
//  ordinal_glmm: penalized quasi-likelihood with the dispersion fixed at 1
//    by the dense REML loop of tests/e2e/refs/ordinal_pql.py
//    (/usr/bin/python3 tests/e2e/refs/ordinal_pql.py); the group variance
//    is the .rsv value 3.
//  ordinal_written: the logit model with "residual units.mthr(Trait)"
//    written out, the same fit.
//  The LogL figures are the working model's REML log-likelihood at the
//    fit, printed by the same script.
// Solutions are printed with six significant digits (1e-5), the deviance
// with two decimals (5e-3); the iteration stops on the LogL change, which
// leaves the variance within 1e-5 of the fixed point.
TEST(GlmFitsE2E, OrdinalFitsEqualPolrAndTheQuasiLikelihoodLoop) {
  struct Case {
    const char* folder;
    const char* job;
    std::vector<double> solutions;
    double deviance;
    double variance;  // of the random term (0: none)
    double logl;      // REML log-likelihood of the working model
  };
  const Case cases[] = {
      {"ordinal_glm",
       "ordinal_glm",
       {0.900389646276854, -0.492468649502298, -1.189075627894456, 0.125658486728473, 1.182358182802733},
       444.030343004375,
       0.0,
       -362.947982},
      {"ordinal_glm",
       "ordinal_written",
       {0.900389646276854, -0.492468649502298, -1.189075627894456, 0.125658486728473, 1.182358182802733},
       444.030343004375,
       0.0,
       -362.947982},
      {"ordinal_glm",
       "ordinal_probit",
       {0.523641992080204, -0.286649611173937, -0.7007670093262314, 0.0935340875723801, 0.7339941446348688},
       443.940261138684,
       0.0,
       -237.325422},
      {"ordinal_glmm",
       "ordinal_glmm",
       {-0.97699264051, -0.681191906939, 1.184917216553},
       280.3579120012,
       2.412019362048,
       -303.197697},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    const Fit f = run_example(c.folder, c.job);
    ASSERT_EQ(f.exit_status, 0) << f.report;
    EXPECT_NE(f.report.find("LogL Converged"), std::string::npos) << f.report;
    // The thresholds' covariance only holds their place: it is neither
    // repaired nor estimated, and "units" by the thresholds is the layout
    // the weight blocks serve.
    EXPECT_EQ(f.report.find("US matrix is not positive definite"), std::string::npos) << f.report;
    EXPECT_EQ(f.report.find("Multiple threshold model not allowed"), std::string::npos) << f.report;
    if (c.variance == 0.0) {
      EXPECT_NE(f.report.find("Final parameter values                         1.000      0.000      0.000"),
                std::string::npos)
          << f.report;
    }
    // log|R| is the records' blocks': the LogL (4 decimals in the XML) is
    // the working model's REML log-likelihood without -(nu/2) ln(2 pi).
    EXPECT_NEAR(last_logl(f.xml), c.logl, 5e-4);
    const std::vector<double> solutions = report_solutions(f.report);
    ASSERT_EQ(solutions.size(), c.solutions.size()) << f.report;
    for (std::size_t i = 0; i < c.solutions.size(); ++i) EXPECT_NEAR(solutions[i], c.solutions[i], 1e-5) << i;
    EXPECT_NEAR(glm_deviance(f.report), c.deviance, 5e-3) << f.report;
    if (c.variance > 0.0) {
      const std::vector<double> gamma = rsv_values(f.rsv);
      ASSERT_GT(gamma.size(), 3u) << f.rsv;
      EXPECT_NEAR(gamma[3], c.variance, 1e-5);
    }
  }
}

// Generalized models of several traits: the traits' rows are taken as one
// univariate set of records whose residual is the working weights'
// (dispersion fixed at 1), each row evaluated with its own record and its
// trait's start value; rows of missing traits are left out.  And a
// cumulative logit model whose categories are counted in four fields, each
// record weighted by its total.  Solutions in the report's order (Trait.x
// or x first, then Trait), six significant digits (1e-5); the deviance
// with two decimals.  References:
//  poisson_twotraits: penalized quasi-likelihood by the dense REML loop of
//    tests/e2e/refs/multitrait_glm.py (/usr/bin/python3
//    tests/e2e/refs/multitrait_glm.py): Fisher scoring of the group
//    covariance S (parameters 7, 8, 9 of the .rsv block), BLUP predictor,
//    repeated to a change below 1e-11; LogL the working model's REML
//    log-likelihood at the fit.
//  poisson_twotraits_fixed: no random term, so one Poisson glm per trait:
//    Rscript poisson_twotraits.R in examples/poisson_twotraits (total
//    deviance 90.9967486044 + 65.8702368836).
//  binomial_twotraits: one binomial glm per trait, Rscript
//    binomial_twotraits.R in its folder; the numpy loop of the same script
//    agrees to 1e-12.
//  ordinal_counts: MASS::polr on one weighted record per record and
//    category (Rscript ordinal_counts.R in its folder; polr's covariate
//    effect negated) and the Fisher scoring of multitrait_glm.py agree to
//    2e-8; the deviance is against the records' own proportions (the
//    script's second deviance), LogL that of the records' weight blocks.
TEST(GlmFitsE2E, SeveralTraitsAndCountedCategoriesEqualTheReferenceFits) {
  struct Case {
    const char* folder;
    const char* job;
    std::vector<double> solutions;
    double deviance;
    std::vector<double> covariance;  // S11 S21 S22 (empty: no random term)
    double logl;                     // 0: not checked
  };
  const Case cases[] = {
      {"poisson_twotraits",
       "poisson_twotraits",
       {0.428692164901, 0.199903053311, 0.222248971776, -0.550225301227},
       105.5680323561,
       {0.317923814472, 0.117054636827, 0.129341896255},
       -55.001867},
      {"poisson_twotraits",
       "poisson_twotraits_fixed",
       {0.298350855831, 0.175776533424, 0.473286964789, -0.506587947637},
       90.9967486044 + 65.8702368836,
       {},
       0.0},
      {"binomial_twotraits",
       "binomial_twotraits",
       {1.077378987053, -0.769200580454, 0.334699018131, -0.633566156320},
       62.1882073246 + 44.2776716870,
       {},
       0.0},
      {"ordinal_counts",
       "ordinal_counts",
       {-0.721542964017, -0.897829345253, 0.027719204585, 1.109359993662},
       98.3635768359,
       {},
       -21.916669},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    const Fit f = run_example(c.folder, c.job);
    ASSERT_EQ(f.exit_status, 0) << f.report;
    EXPECT_NE(f.report.find("LogL Converged"), std::string::npos) << f.report;
    const std::vector<double> solutions = report_solutions(f.report);
    ASSERT_EQ(solutions.size(), c.solutions.size()) << f.report;
    for (std::size_t i = 0; i < c.solutions.size(); ++i) EXPECT_NEAR(solutions[i], c.solutions[i], 1e-5) << i;
    EXPECT_NEAR(glm_deviance(f.report), c.deviance, 5e-3) << f.report;
    if (!c.covariance.empty()) {
      // Seven significant digits in the .rsv block.
      const std::vector<double> gamma = rsv_values(f.rsv);
      ASSERT_GT(gamma.size(), 9u) << f.rsv;
      for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(gamma[7 + i], c.covariance[i], 2e-6) << i;
    }
    if (c.logl != 0.0) {
      EXPECT_NEAR(last_logl(f.xml), c.logl, 5e-4);
    }
  }
}

// Threshold models of count fields that cannot be fitted end in failure
// with their reason: fewer count fields than categories, and a weight
// field besides the counts (the record's total is the sum of its counts).
TEST(GlmFitsE2E, CountedCategoriesNeedOneFieldPerCategoryAndNoWeights) {
  struct Case {
    const char* model;
    const char* error_text;
  };
  const Case cases[] = {
      {"c1 c2 c3 !MULTINOMIAL 4 ~ Trait x", "need one count field per category"},
      {"c1 c2 c3 c4 !MULTINOMIAL 4 !WT n ~ Trait x", "give the record totals: no weight field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    TempFolder folder("counts-refused");
    write_file(folder.path() / "job.os",
               std::string("Counted categories\n x\n n\n c1\n c2\n c3\n c4\njob.dat\n") + c.model + "\n");
    write_file(folder.path() / "job.dat", "0.1 4 1 2 1 0\n0.5 4 0 1 2 1\n0.9 4 0 0 2 2\n1.3 4 1 1 1 1\n");
    const ProgramRun run = run_ostrel({"job.os"}, folder.path());
    const std::string report = read_file(folder.path() / "job.osr");
    EXPECT_EQ(run.exit_status, 1) << report;
    EXPECT_NE(report.find(c.error_text), std::string::npos) << report;
  }
}

// Invalid responses are listed with their records in the first pass and
// the run ends in failure, never with status 0; so does a threshold model
// without its thresholds.
TEST(GlmFitsE2E, InvalidDataAndModelsNotBuiltEndInFailure) {
  struct Case {
    const char* what;
    const char* model;
    const char* data;
    const char* report_text;
  };
  const Case cases[] = {
      {"negative Poisson count", "y !POISSON ~ mu x", "1 0.1\n2 0.4\n-1 0.9\n3 1.2\n0 1.5\n",
       " INVALID data values for GLMM"},
      {"binomial count above its total", "y !BINOMIAL !WT n ~ mu x", "1 0.1 4\n5 0.4 3\n2 0.9 6\n0 1.2 2\n",
       "Invalid Binomial/mltinomial proportion"},
      {"category outside 1 .. K + 1", "y !MULTINOMIAL 3 ~ Trait x", "1 0.1 1\n2 0.4 1\n3 0.9 1\n2.5 1.2 1\n",
       " Invalid multinomial category"},
      {"threshold model without Trait", "y !MULTINOMIAL 3 ~ x", "1 0.1 1\n2 0.4 1\n3 0.9 1\n2 1.2 1\n",
       "must be fitted in !MULTINOMIAL models"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("glm-invalid");
    const bool weighted = std::string(c.model).find("!WT") != std::string::npos ||
                          std::string(c.model).find("MULTI") != std::string::npos;
    write_file(folder.path() / "job.os", std::string("Invalid generalized data\n y\n x\n") + (weighted ? " n\n" : "") +
                                             "job.dat\n" + c.model + "\n");
    write_file(folder.path() / "job.dat", c.data);
    const ProgramRun run = run_ostrel({"job.os"}, folder.path());
    const std::string report = read_file(folder.path() / "job.osr");
    EXPECT_EQ(run.exit_status, 1) << report;
    EXPECT_NE(report.find(c.report_text), std::string::npos) << report;
  }
}

// Fits by quadrature over 20 fixed Gauss-Hermite nodes: a Poisson and a
// binomial model with one random intercept (the pseudo-covariate "one"
// stands last among the fixed terms, so that the reversed dense block
// makes it the first equation).  References: the maximum of the same
// fixed-node likelihood by scipy, tests/e2e/refs/quad_fit_reference.py
// (/usr/bin/python3 tests/e2e/refs/quad_fit_reference.py):
//   poisson_quad  b0 b1 theta = 0.0755947755 0.3554156464 0.3349259065, logL -84.8768096263
//   binomial_quad b0 b1 theta = 0.1899347699 0.7866204651 0.8053154841, logL -80.4874846028
// The log-likelihood includes every constant (log y!, binomial
// coefficients).  lme4's glmer(nAGQ = 20) adapts its nodes per group: on
// the Poisson data it agrees with these to 1e-5, on the binomial data
// (sharper posteriors) only in the second decimal (tests/model/quad_reference.py).
TEST(GlmFitsE2E, QuadratureFitsReachTheQuadratureMaximum) {
  struct Case {
    const char* job;
    std::vector<double> effects;  // theta, slope, intercept (the solution file's order)
    double logl;
  };
  const Case cases[] = {
      {"poisson_quad", {0.3349259065, 0.3554156464, 0.0755947755}, -84.8768096263},
      {"binomial_quad", {0.8053154841, 0.7866204651, 0.1899347699}, -80.4874846028},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    const Fit f = run_example(c.job, c.job);
    ASSERT_EQ(f.exit_status, 0) << f.report;
    EXPECT_NE(f.report.find("LogL Converged"), std::string::npos) << f.report;
    EXPECT_NE(f.report.find(" Using   20 point Quadrature"), std::string::npos) << f.report;
    const std::vector<double> effects = xml_effects(f.xml);
    ASSERT_EQ(effects.size(), c.effects.size()) << f.xml;
    // Effects are written with 7 decimals.
    for (std::size_t i = 0; i < c.effects.size(); ++i) EXPECT_NEAR(effects[i], c.effects[i], 1e-6) << i;
    // The LogL is written with 6 significant digits.
    EXPECT_NEAR(last_logl(f.xml), c.logl, 1e-4) << f.xml;
  }
}

// A fit by quadrature that cannot be made ends in failure with its text:
// a first term that is not the pseudo-covariate of the dimension, a family
// the quadrature does not integrate, and records of one group apart.
TEST(GlmFitsE2E, QuadratureRefusalsEndInFailure) {
  struct Case {
    const char* what;
    const char* model;
    const char* data;
    const char* report_text;
  };
  const char* const kData = "a 0.1 1 1\na 0.4 2 1\nb 0.9 0 1\nb 1.2 3 1\nc 0.3 1 1\nc 0.8 4 1\n";
  const Case cases[] = {
      {"first term of two equations", "y !POISSON !QUA g ~ mu x g", kData, "may not be correct for quadrature"},
      {"gamma family", "y !GAMMA !QUA g ~ mu x one", "a 0.1 1 1\na 0.4 2 1\nb 0.9 0.5 1\nb 1.2 3 1\n",
       "Gamma Quadrature not enabled"},
      {"group a apart", "y !POISSON !QUA g ~ mu x one", "a 0.1 1 1\nb 0.4 2 1\na 0.9 0 1\nb 1.2 3 1\n",
       "Quadrature grouping factor invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("quad-refused");
    write_file(folder.path() / "job.os",
               std::string("Refused quadrature fit\n g !A\n x\n y\n one\njob.dat\n") + c.model + "\n");
    write_file(folder.path() / "job.dat", c.data);
    const ProgramRun run = run_ostrel({"job.os"}, folder.path());
    const std::string report = read_file(folder.path() / "job.osr");
    EXPECT_EQ(run.exit_status, 1) << report;
    EXPECT_NE(report.find(c.report_text), std::string::npos) << report;
  }
}

// The rows of the analysis-of-deviance table: name, df, change, F.
struct AodRow {
  std::string term;
  int df = 0;
  double change = 0.0, f = 0.0;
};
std::vector<AodRow> aod_rows(const std::string& report) {
  std::vector<AodRow> rows;
  std::size_t at = report.find("  Source of Variation               df    Deviance   Derived F");
  if (at == std::string::npos) return rows;
  std::istringstream in(report.substr(report.find('\n', at) + 1));
  for (std::string line; std::getline(in, line) && line.rfind(" Deviance from GLM fit", 0) != 0;) {
    AodRow r;
    std::istringstream words(line);
    if (words >> r.term >> r.df >> r.change >> r.f) rows.push_back(r);
  }
  return rows;
}

// "!AOD" on the examples' GLMs: the refits leave the last terms of the
// model out one by one and the table gives R's sequential analysis of
// deviance; the results reported are those of the full model, fitted again.
// References: Rscript tests/e2e/refs/aod_reference.R, i.e.
// anova(glm(...), test = "Chisq") with F = (change / df) / (deviance / df.residual):
//   poisson_glm: site 2 21.10237446 F 10.46368291; x 1 19.82834243 F 19.66389973;
//                full deviance 36.30105610 on 36 df
//   binomial_glm: dose 1 37.04614439 F 31.2400613; full deviance 33.20390549 on 28 df
TEST(GlmFitsE2E, AnalysisOfDevianceEqualsSequentialAnova) {
  struct Case {
    const char* job;
    std::vector<AodRow> rows;
    const char* deviance_line;
    std::vector<double> effects;  // of the full model, as in FitsEqualTheReferenceFits
  };
  const Case cases[] = {
      {"poisson_glm",
       {{"site", 2, 21.10237446, 10.46368291}, {"x", 1, 19.82834243, 19.66389973}},
       " Deviance from GLM fit              36       36.30",
       {0.651679524087130, 0.0, 0.527832353744370 + 0.297335538284289, 0.297335538284289,
        0.548335079752995 - 0.297335538284289}},
      {"binomial_glm",
       {{"dose", 1, 37.04614439, 31.2400613}},
       " Deviance from GLM fit              28       33.20",
       {0.767152837371759, -0.552899053285905}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    TempFolder folder("aod");
    const std::filesystem::path source = std::filesystem::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / c.job;
    for (const auto& e : std::filesystem::directory_iterator(source))
      std::filesystem::copy(e.path(), folder.path() / e.path().filename());
    std::string job = read_file(folder.path() / (std::string(c.job) + ".os"));
    job.replace(job.rfind(" ~"), 2, " !AOD ~");
    write_file(folder.path() / (std::string(c.job) + ".os"), job);
    const ProgramRun run = run_ostrel({"-X", std::string(c.job) + ".os"}, folder.path());
    const std::string report = read_file(folder.path() / (std::string(c.job) + ".osr"));
    ASSERT_EQ(run.exit_status, 0) << report;
    EXPECT_NE(report.find("LogL Converged"), std::string::npos) << report;
    const std::vector<AodRow> rows = aod_rows(report);
    ASSERT_EQ(rows.size(), c.rows.size()) << report;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].term, c.rows[i].term);
      EXPECT_EQ(rows[i].df, c.rows[i].df);
      // Printed with 2 and 3 decimals.
      EXPECT_NEAR(rows[i].change, c.rows[i].change, 5e-3);
      EXPECT_NEAR(rows[i].f, c.rows[i].f, 5e-4);
    }
    EXPECT_NE(report.find(c.deviance_line), std::string::npos) << report;
    const std::vector<double> effects = xml_effects(read_file(folder.path() / (std::string(c.job) + ".xml")));
    ASSERT_GE(effects.size(), c.effects.size());
    for (std::size_t i = 0; i < c.effects.size(); ++i) EXPECT_NEAR(effects[i], c.effects[i], 1e-6) << i;
  }
}

// "!TESTMODE" on a Poisson fit with "!AOD": with the dispersion free
// ("!DIS") the residual variance becomes the heterogeneity factor
// deviance / df, and the standard errors are glm's at that dispersion;
// with the dispersion held at 1 nothing changes.  References from
// Rscript tests/e2e/refs/aod_reference.R: summary(glm(count ~ site + x,
// poisson), dispersion = 36.30105610 / 36)$coefficients, and at dispersion 1.
TEST(GlmFitsE2E, TestModeScalesByTheDevianceDispersion) {
  struct Case {
    const char* model_qualifiers;
    const char* residual_sigma;  // the report's residual line, from "SCA_V"
    std::map<std::string, double> se;
  };
  const Case cases[] = {
      {"!POISSON !DIS",
       "SCA_V   40   1.00000       1.00836",
       {{"mu.1", 0.259521441989}, {"site.a", 0.217936464726}, {"site.b", 0.202386000750}, {"x.1", 0.153741306727}}},
      {"!POISSON",
       "SCA_V   40   1.00000       1.00000",
       {{"mu.1", 0.258443054915}, {"site.a", 0.217030875328}, {"site.b", 0.201545028052}, {"x.1", 0.153102466882}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model_qualifiers);
    TempFolder folder("testmode");
    const std::filesystem::path source = std::filesystem::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "poisson_glm";
    std::filesystem::copy(source / "poisson_glm.csv", folder.path() / "poisson_glm.csv");
    write_file(folder.path() / "job.os", std::string("Poisson counts\n site !A\n x\n count\n") +
                                             "poisson_glm.csv !SKIP 1 !AOD !TESTMODE !SLN 2\ncount " +
                                             c.model_qualifiers + " ~ mu site x\n");
    const ProgramRun run = run_ostrel({"-X", "job.os"}, folder.path());
    const std::string report = read_file(folder.path() / "job.osr");
    ASSERT_EQ(run.exit_status, 0) << report;
    EXPECT_NE(report.find(c.residual_sigma), std::string::npos) << report;
    // The table's F uses the same dispersion as before.
    const std::vector<AodRow> rows = aod_rows(report);
    ASSERT_EQ(rows.size(), 2u) << report;
    EXPECT_NEAR(rows[0].f, 10.46368291, 5e-4);
    const auto sln = sln_csv_effects(read_file(folder.path() / "job_sln.csv"));
    for (const auto& [name, want] : c.se) {
      ASSERT_TRUE(sln.count(name)) << name;
      // Six significant digits in the file.
      EXPECT_NEAR(sln.at(name).second, want, 5e-6 * want) << name;
    }
  }
}

}  // namespace
}  // namespace ostrel::e2e
