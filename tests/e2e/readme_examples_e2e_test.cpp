// The example jobs that the README walks a new user through, run as they
// stand in examples/ (in a temporary copy of their folder) and checked
// against figures obtained independently:
//  - oats/oats_predict.os: PREDICT nitrogen !SED;
//  - oats/oats_wald.os: Wald tests with "!DDF" and "!FCON 9";
//  - dyestuff/dyestuff_maxit.os, then dyestuff/dyestuff_continue.os:
//    "!MAXIT", "!CONTINUE" from another job's restart file, "!EXTRA";
//  - field_ar/field_ar_missing.os: a field trial with two yields missing,
//    kept whole by "mv" on the model line;
//  - pedigree/pedigree.os: breeding values over a pedigree read with
//    "!ALPHA" whose unknown parents are written 0, *, . and NA;
//  - sleepstudy/sleepstudy_us.os: the structure-line block of random
//    intercepts and slopes;
//  - oats/oats_average.os and dyestuff/dyestuff_ignore.os: "!AVERAGE"
//    weights and "!IGNORE" in PREDICT statements;
//  - big_trial/big_trial.os and big_trial_nofarm.os: LogLs reported
//    relative to a base, compared with the base added.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/example_fit.h"
#include "e2e/fit_figures.h"
#include "e2e/kenward_roger_tables.h"
#include "e2e/pvs_table.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The numbers of the lines of `text` after the first line holding
// `heading`, up to the first line that holds none.
std::vector<std::vector<double>> numbers_after(const std::string& text, const std::string& heading) {
  std::vector<std::vector<double>> rows;
  const auto at = text.find(heading);
  if (at == std::string::npos) return rows;
  const std::vector<std::string> lines = lines_of(text.substr(at));
  for (std::size_t k = 1; k < lines.size(); ++k) {
    std::istringstream in(lines[k]);
    std::vector<double> row;
    for (double x; in >> x;) row.push_back(x);
    if (row.empty()) break;
    rows.push_back(row);
  }
  return rows;
}

// Reference figures: R 4.2, lme4 1.1-31 (examples/oats/oats.csv, the
// factors' levels in the order of the file):
//   fit <- lmer(yield ~ variety*nitrogen + (1|block) + (1|block:variety), d)
//   b <- fixef(fit); V <- vcov(fit)
//   L: one row per nitrogen rate, the mean of the design rows of its three
//      variety cells; p <- L %*% b; PV <- L %*% V %*% t(L)
//   p = 79.38888889, 98.88888889, 114.22222222, 123.38888889,
//   sqrt(diag(PV)) = 7.174754082 for each;
//   SED = sqrt(PV[i,i] + PV[j,j] - 2 PV[i,j]) = 4.435752047 for every pair
//   (by hand: sqrt(2 x 177.08307 / 18), the residual variance over the
//   18 plots of a rate).
// The table prints values and standard errors with four decimals and the
// SED with six figures; the fit agrees with lme4's components to about
// 1e-5 relative.
TEST(ReadmeExamplesE2E, PredictedNitrogenRatesAndTheirDifferences) {
  TempFolder folder("readme-predict");
  copy_example_folder("oats", folder.path());
  const Fit f = run_job_in(folder.path(), "oats_predict");
  ASSERT_EQ(f.exit_status, 0) << f.report;
  const std::string pvs = read_file(folder.path() / "oats_predict.pvs");
  expect_pvs_tables(pvs,
                    {{1,
                      "nitrogen",
                      {{"0", 79.38888889, 7.174754082},
                       {"0.2", 98.88888889, 7.174754082},
                       {"0.4", 114.22222222, 7.174754082},
                       {"0.6", 123.38888889, 7.174754082}}}},
                    2e-4);
  // The lower triangle: each prediction, then its SEDs with the earlier ones.
  const std::vector<std::vector<double>> sed = numbers_after(pvs, "Predicted values with SED(PV)");
  ASSERT_EQ(sed.size(), 4u) << pvs;
  for (std::size_t i = 0; i < sed.size(); ++i) {
    ASSERT_EQ(sed[i].size(), i + 1) << pvs;
    for (std::size_t j = 1; j <= i; ++j) EXPECT_NEAR(sed[i][j], 4.435752047, 2e-5) << i << " " << j;
  }
  EXPECT_TRUE(has(pvs, "SED: Standard Error of Difference: Min      4.4358    Mean      4.4358    Max      4.4358"))
      << pvs;
}

// Reference figures: the same lme4 fit; V = s_b Zb Zb' + s_bv Zbv Zbv' +
// s_e I at its components, R(X) = y' V^-1 X (X' V^-1 X)^- X' V^-1 y:
//   F-con variety | mu nitrogen = (R(~variety+nitrogen) - R(~nitrogen)) / 2
//     = 1.48534108928,
//   F-con nitrogen | mu variety = (R(~variety+nitrogen) - R(~variety)) / 3
//     = 37.6857039433,
//   F-con variety.nitrogen | all = 0.302823986508, F of mu = R(~1)
//     = 245.137360368 (balanced plots: the conditional statistics equal the
//     incremental ones);
//   DenDF: the classical stratum df of the balanced split plot, 5 for the
//   mean, 10 for varieties, 45 for nitrogen and the interaction (pbkrtest
//   gives them, see kenward_roger_e2e_test.cpp), lambda 1;
//   P-con = pf(F, NumDF, DenDF, lower.tail = FALSE): 1.93e-5, 0.2723867,
//   2.46e-12, 0.9321985.
// The report prints F with two decimals and P with three; the details file
// prints F and DenDF with four.
TEST(ReadmeExamplesE2E, WaldTestsWithKenwardRogerDfAndConditionalStatistics) {
  TempFolder folder("readme-wald");
  copy_example_folder("oats", folder.path());
  const Fit f = run_job_in(folder.path(), "oats_wald");
  ASSERT_EQ(f.exit_status, 0) << f.report;
  EXPECT_TRUE(has(f.report, "     Source of Variation           NumDF    DenDF_con F-inc    F-con M P-con"))
      << f.report;
  for (const char* row : {"   5 mu                                1       5.0   245.14   245.14 . <.001",
                          "   3 variety                           2      10.0     1.49     1.49 A 0.272",
                          "   4 nitrogen                          3      45.0    37.69    37.69 A <.001",
                          "   6 variety.nitrogen                  6      45.0     0.30     0.30 B 0.932"})
    EXPECT_TRUE(has(f.report, row)) << row << "\n" << f.report;
  const std::string aov = read_file(folder.path() / "oats_wald.aov");
  EXPECT_TRUE(has(aov, "           Model codes:    b  A  A  B")) << aov;
  const std::vector<TableRow> rows = incremental_table(aov, "Conditional");
  const TermWant want[] = {{"mu", 245.137360368, 1.0, 5.0},
                           {"variety", 1.48534108928, 1.0, 10.0},
                           {"nitrogen", 37.6857039433, 1.0, 45.0},
                           {"variety.nitrogen", 0.302823986508, 1.0, 45.0}};
  ASSERT_EQ(rows.size(), 4u) << aov;
  for (const TermWant& w : want) {
    const TableRow* row = find_row(rows, w.name);
    ASSERT_NE(row, nullptr) << w.name << "\n" << aov;
    EXPECT_NEAR(row->f, w.f, 2e-4 * w.f + 5e-5) << w.name;
    EXPECT_NEAR(row->lambda, w.lambda, 5e-5) << w.name;
    EXPECT_NEAR(row->dendf, w.dendf, 1e-4 * w.dendf) << w.name;
  }
}

// The iteration lines of a report.
std::vector<double> iteration_logls(const std::string& report) {
  std::vector<double> logl;
  for (const std::string& line : lines_of(report)) {
    const auto at = line.find(" LogL=");
    if (at != std::string::npos && at <= 4) logl.push_back(std::strtod(line.c_str() + at + 6, nullptr));
  }
  return logl;
}

// Reference figures: lme4, lmer(Yield ~ 1 + (1|Batch), Dyestuff,
// REML = TRUE): Batch 1764.05, residual 2451.25, REMLcrit(fit) =
// 319.65427684 (= -2 logLik(fit)).  The program's LogL leaves out
// -(nu/2) ln(2 pi) with nu = 30 - 1: LogL = -REMLcrit/2 + (29/2) ln(2 pi)
// = -133.17792096.
TEST(ReadmeExamplesE2E, MaxitStopsEarlyAndContinueFinishesTheFit) {
  TempFolder folder("readme-continue");
  copy_example_folder("dyestuff", folder.path());

  const Fit stopped = run_job_in(folder.path(), "dyestuff_maxit");
  ASSERT_EQ(stopped.exit_status, 0) << stopped.report;
  EXPECT_TRUE(has(stopped.report, " Warning: LogL not converged")) << stopped.report;
  const std::vector<double> first = iteration_logls(stopped.report);
  ASSERT_EQ(first.size(), 2u) << stopped.report;
  // The batch component still moved in the last iteration: its % C is not 0.
  const auto batch = stopped.report.find(" Batch                   IDV_V    6");
  ASSERT_NE(batch, std::string::npos) << stopped.report;
  std::istringstream line(lines_of(stopped.report.substr(batch))[0]);
  std::string name, code;
  int size = 0, change = 0;
  double gamma = 0.0, sigma = 0.0, ratio = 0.0;
  line >> name >> code >> size >> gamma >> sigma >> ratio >> change;
  EXPECT_GT(change, 0) << stopped.report;

  const Fit continued = run_job_in(folder.path(), "dyestuff_continue");
  ASSERT_EQ(continued.exit_status, 0) << continued.report;
  EXPECT_TRUE(has(continued.report, "Notice: ReStartValues taken from dyestuff_maxit.rsv")) << continued.report;
  EXPECT_TRUE(has(continued.report, "LogL Converged")) << continued.report;
  // It starts where the stopped run ended, above that run's last LogL (a
  // start from the job's own values begins below it).
  const std::vector<double> second = iteration_logls(continued.report);
  ASSERT_GE(second.size(), 3u) << continued.report;
  EXPECT_GT(second.front(), first.back()) << continued.report;
  const std::vector<double> values = rsv_values(continued.rsv);
  ASSERT_GE(values.size(), 3u) << continued.rsv;
  EXPECT_NEAR(values[2], 1764.05 / 2451.25, 1e-5 * 1764.05 / 2451.25) << continued.rsv;
  EXPECT_NEAR(last_s2(continued.report), 2451.25, 5e-5 * 2451.25) << continued.report;
  EXPECT_NEAR(last_logl(continued.xml), -319.65427684 / 2 + 29.0 / 2 * std::log(2 * M_PI), 1e-4) << continued.xml;

  // "!EXTRA 2" runs two iterations past convergence; without it the run
  // ends with one final iteration after convergence.
  std::string job = read_file(folder.path() / "dyestuff_continue.os");
  job.replace(job.find(" !EXTRA 2"), 9, "");
  write_file(folder.path() / "no_extra.os", job);
  const Fit plain = run_job_in(folder.path(), "no_extra");
  ASSERT_EQ(plain.exit_status, 0) << plain.report;
  EXPECT_EQ(second.size(), iteration_logls(plain.report).size() + 1) << continued.report << plain.report;
}

// Reference figures: examples/pedigree/reference.R (R 4.2; run in
// examples/pedigree: Rscript reference.R): the relationship matrix A by
// the tabular method over the pedigree in file order, the variance ratio
// held at 0.5, V = s2 (0.5 Z A Z' + I); s2 = y'Py / 13, the mixed-model
// equations solved densely, standard errors sqrt(diag(C^-1) s2).
// Inbreeding: Ivy 0.125 (half sibs), Mia 0.25 (full sibs).  The solution
// file prints four significant figures.
TEST(ReadmeExamplesE2E, BreedingValuesOverAnAlphanumericPedigree) {
  TempFolder folder("readme-pedigree");
  copy_example_folder("pedigree", folder.path());
  const Fit f = run_job_in(folder.path(), "pedigree");
  ASSERT_EQ(f.exit_status, 0) << f.report;
  // "0", "*", "." and "NA" are unknown parents, not identities.
  EXPECT_TRUE(has(f.report, "20 identities in the pedigree over 3 generations.")) << f.report;
  EXPECT_NEAR(last_s2(f.report), 4.980423925, 5e-5 * 4.980423925) << f.report;
  EXPECT_NEAR(last_logl(f.xml), -20.98007455, 1e-4) << f.xml;
  const double want[][2] = {
      {-0.01432016, 1.47720252}, {0.70611788, 1.47101463},  {-0.69179771, 1.43671509}, {0.35916251, 1.43572051},
      {0.41712225, 1.45479225},  {0.11246805, 1.36005589},  {1.53554311, 1.38662111},  {-0.24534816, 1.33413165},
      {0.24703400, 1.35081718},  {-0.29374407, 1.32198855}, {1.04111979, 1.35749110},  {-0.81136821, 1.36003240},
      {-0.62267842, 1.33732357}, {0.72614644, 1.41724465},  {0.24707254, 1.40472888},  {0.78589226, 1.38471094},
      {-0.33473912, 1.37241819}, {-0.59962702, 1.43943057}, {0.48707254, 1.40472888},  {-0.93261809, 1.36417665}};
  std::vector<std::pair<double, double>> got;
  double mu = 0.0, male = 0.0;
  for (const std::string& text : lines_of(f.sln)) {
    std::istringstream in(text);
    std::string term, level;
    double effect = 0.0, se = 0.0;
    if (!(in >> term >> level >> effect >> se)) continue;
    if (term == "nrm(animal)") got.emplace_back(effect, se);
    if (term == "mu") mu = effect;
    if (term == "sex" && level == "M") male = effect;
  }
  EXPECT_NEAR(mu, 19.86529013, 5e-4 * 19.86529013) << f.sln;
  EXPECT_NEAR(male, 2.87973708, 5e-4 * 2.87973708) << f.sln;
  ASSERT_EQ(got.size(), 20u) << f.sln;
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_NEAR(got[k].first, want[k][0], 5e-4 * std::fabs(want[k][0]) + 1e-6) << "animal " << k + 1 << "\n" << f.sln;
    EXPECT_NEAR(got[k].second, want[k][1], 5e-4 * want[k][1]) << "animal " << k + 1 << "\n" << f.sln;
  }
}

// Reference figures: R 4.2, lme4 1.1-31,
//   f <- lmer(Reaction ~ Days + (Days|Subject), sleepstudy)
//   VarCorr(f)$Subject: 612.100158025, 9.604408951, 35.071714451;
//   sigma(f)^2 = 654.940008260.
TEST(ReadmeExamplesE2E, StructureLinesOfRandomInterceptsAndSlopes) {
  TempFolder folder("readme-structure-lines");
  copy_example_folder("sleepstudy", folder.path());
  const Fit f = run_job_in(folder.path(), "sleepstudy_us");
  ASSERT_EQ(f.exit_status, 0) << f.report;
  const struct {
    const char* row;
    double sigma;
  } rows[] = {{" Subject                  US_V 1  1", 612.100158025},
              {" Subject                  US_C 2  1", 9.604408951},
              {" Subject                  US_V 2  2", 35.071714451}};
  for (const auto& r : rows)
    EXPECT_NEAR(last_component(f.report, r.row), r.sigma, 1e-4 * r.sigma) << r.row << "\n" << f.report;
  EXPECT_NEAR(last_s2(f.report), 654.940008260, 1e-4 * 654.94) << f.report;
}

// Reference figures: R 4.2, lme4 1.1-31 and emmeans 1.8 (variety levels in
// the order of the file: Victory, Golden_Rain, Marvellous),
//   f <- lmer(yield ~ variety*nitrogen + (1|block) + (1|block:variety), d)
//   em <- emmeans(f, ~ variety | nitrogen, lmer.df = "asymptotic")
//   contrast(em, method = list(w = c(0.5, 0.25, 0.25)))
//   estimates 77.41667, 96.58333, 113.37500, 122.16667, SE 7.310498 each
//   (by hand too: the weighted means of the cell means of the balanced
//   plots);
//   g <- lmer(Yield ~ 1 + (1|Batch), Dyestuff): coef(g)$Batch = 1509.893149,
//   1527.891263, 1556.062226, 1504.415462, 1584.233188, 1482.504713;
//   fixef(g) = 1527.5, sqrt(vcov(g)) = 19.38341218.
// The tables print four decimals.
TEST(ReadmeExamplesE2E, AveragingWeightsAndIgnoredTermsInPredictions) {
  TempFolder folder("readme-average-ignore");
  copy_example_folder("oats", folder.path());
  copy_example_folder("dyestuff", folder.path());
  const Fit oats = run_job_in(folder.path(), "oats_average");
  ASSERT_EQ(oats.exit_status, 0) << oats.report;
  const std::string weighted = read_file(folder.path() / "oats_average.pvs");
  EXPECT_TRUE(has(weighted, " variety levels are weighted with weights")) << weighted;
  expect_pvs_tables(weighted,
                    {{1,
                      "nitrogen",
                      {{"0", 77.41666667, 7.310498},
                       {"0.2", 96.58333333, 7.310498},
                       {"0.4", 113.375, 7.310498},
                       {"0.6", 122.16666667, 7.310498}}}},
                    2e-4);
  const Fit dye = run_job_in(folder.path(), "dyestuff_ignore");
  ASSERT_EQ(dye.exit_status, 0) << dye.report;
  const std::string pvs = read_file(folder.path() / "dyestuff_ignore.pvs");
  EXPECT_TRUE(has(pvs, "  Model term Batch is ignored in this prediction")) << pvs;
  const double blup[] = {1509.893149, 1527.891263, 1556.062226, 1504.415462, 1584.233188, 1482.504713};
  const std::vector<PvsRow> with = pvs_table(pvs, 1), without = pvs_table(pvs, 2);
  ASSERT_EQ(with.size(), 6u) << pvs;
  ASSERT_EQ(without.size(), 6u) << pvs;
  for (std::size_t b = 0; b < 6; ++b) {
    EXPECT_EQ(with[b].labels, std::string(1, static_cast<char>('A' + b)));
    EXPECT_NEAR(with[b].value, blup[b], 2e-3) << with[b].labels;
    EXPECT_NEAR(without[b].value, 1527.5, 1e-4) << without[b].labels;
    EXPECT_NEAR(without[b].se, 19.38341218, 2e-4) << without[b].labels;
  }
}

// Reference figures: examples/big_trial/reference.R (R 4.2, lme4 1.1-31;
// run in examples/big_trial): REMLcrit 35340.1210268 with the farm effect,
// 36244.3652858 without (lm's REML log-likelihood); with nu = 3999 the
// program's LogLs are -REMLcrit/2 + (nu/2) ln(2 pi) = -13995.2253191 and
// -14447.3474486; the farm and plot variances 118.312060396 and
// 389.035294271.
TEST(ReadmeExamplesE2E, LogLRelativeToABaseIsComparedWithTheBaseAdded) {
  TempFolder folder("readme-logl-base");
  copy_example_folder("big_trial", folder.path());
  double logl[2] = {0, 0};
  const char* jobs[] = {"big_trial", "big_trial_nofarm"};
  for (int k = 0; k < 2; ++k) {
    const Fit f = run_job_in(folder.path(), jobs[k]);
    ASSERT_EQ(f.exit_status, 0) << f.report;
    const std::string notice = " Notice: LogL values are reported relative to a base of";
    const auto at = f.report.find(notice);
    ASSERT_NE(at, std::string::npos) << f.report;
    const double base = std::strtod(f.report.c_str() + at + notice.size(), nullptr);
    EXPECT_EQ(base, -10000.0) << f.report;
    logl[k] = last_report_logl(f.report) + base;
  }
  EXPECT_NEAR(logl[0], -13995.2253191, 0.01);
  EXPECT_NEAR(logl[1], -14447.3474486, 0.01);
  EXPECT_NEAR(2 * (logl[0] - logl[1]), 36244.3652858 - 35340.1210268, 0.02);
}

// Reference figures: the dense REML of the observed plots, the missing
// ones integrated out (tests/e2e/refs/field_ar_missing_reml.py, run from
// the repository root with /usr/bin/python3):
//   n 118 p 6 pr 0.3594715342 pc 0.3349422618 s2 4.974332924
//   LogL -141.9270018286
//   mv 21.11434259 21.46258713 (the missing yields given the others)
// The mv term's two fixed effects give the same REML likelihood (the
// script says why), so the fit with them must reach these figures; the
// .rsv holds the section's scale at 4 and the correlations at 5 and 6.
// The ".sln" prints the estimates with four significant digits.
TEST(ReadmeExamplesE2E, MissingPlotsOfAFieldAreEstimatedThroughMv) {
  // The README shows the job as it stands in examples/.
  const fs::path root = fs::path(OSTREL_SOURCE_ROOT) / "..";
  const std::string job = read_file(root / "examples" / "field_ar" / "field_ar_missing.os");
  ASSERT_FALSE(job.empty());
  EXPECT_TRUE(has(read_file(root / "README.md"), "```\n" + job + "```\n")) << job;
  expect_fit_matches(
      {"field_ar", "field_ar_missing", {{5, 0.3594715342}, {6, 0.3349422618}}, 4.974332924, -141.9270018286}, {},
      [](const Fit& f) {
        EXPECT_EQ(f.report.find(" Error:"), std::string::npos) << f.report;
        std::vector<double> mv;
        for (const std::string& line : lines_of(f.sln)) {
          std::istringstream in(line);
          std::string term;
          double level = 0, value = 0;
          if (in >> term >> level >> value && term == "mv_estimates") mv.push_back(value);
        }
        ASSERT_EQ(mv.size(), 2u) << f.sln;
        EXPECT_NEAR(mv[0], 21.11434259, 0.006) << f.sln;
        EXPECT_NEAR(mv[1], 21.46258713, 0.006) << f.sln;
      });
}

}  // namespace
}  // namespace ostrel::e2e
