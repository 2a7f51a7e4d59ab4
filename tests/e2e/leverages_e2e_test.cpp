// Hat values in the fitted-value file, the inverse-coefficient file
// (".cii") and "!CALC" programs run between iterations.
//
// Reference figures (scripts in tests/e2e/refs):
// - dyestuff_hat_cii.py (/usr/bin/python3, dense numpy): the Dyestuff REML
//   fit gamma 0.719653252645, s2 2451.24999; every hat value x_r' C^-1 x_r
//   of the ratio-scale coefficient matrix is 0.163754455021539, which is
//   also the closed form 1/(an) + k(a-1)/(an), k = n g / (n g + 1), a = 6,
//   n = 5; their sum 4.91263365064616; the Batch block of C^-1 times s2
//   has the diagonal 613.703112127378.
// - dyestuff_hat_calc.R (Rscript, lme4): hatvalues(lmer(Yield ~ 1 +
//   (1|Batch))) gives 0.163754454569 for every record (sum 4.912633637),
//   and the reweighting scheme w = 1 / (1 + r^2 / 20000), r the
//   conditional residuals of the previous lmer fit with weights w, reaches
//   gamma 0.933977509299 and s2 2042.88073053; calc_reweighting.py (numpy,
//   the same scheme on dense REML fits) gives 0.93397761 and 2042.88070.
// - calc_weights_no_field.R (Rscript, dense weighted REML written out,
//   lme4 for the fixed weights): the fits of "!CALC" weight programs in a
//   model without a weight field.
// - penicillin_cii.R (Rscript, lme4 variances, then solve() of the dense
//   ratio-scale coefficient matrix, times s2).
// - dyestuff_outliers.R (Rscript, lme4 variances, then the dense marginal
//   model): the "!OUT" statistics of the Dyestuff fit.
// - met_coruh_outliers.py (/usr/bin/python3, a dense REML fit by scipy
//   and the marginal model): the "!OUT" statistics of the CORUH term.
// - animal_outliers.py (/usr/bin/python3, A by the tabular method, a dense
//   REML fit and the marginal model): the "!OUT" statistics of the
//   animal-model example's NRM term.
// - field_ar_outliers.py (/usr/bin/python3, the marginal model at the
//   dense REML optimum of field_ar_reml.py): the residual statistics under
//   an ar1 x ar1 residual.
// - twotraits_outliers.py (/usr/bin/python3, the marginal model at the
//   dense REML optimum of examples/twotraits/reference.py): the residual
//   statistics under a US residual over two traits with missing values.
// - field_twotraits_reml.py (/usr/bin/python3, the marginal model at its
//   own dense REML optimum): the residual statistics of two traits taken
//   one row per trait observation ("!ASUV") under ar1 x ar1 x US.
// - met_xfa_zero_inverse.py (/usr/bin/python3, the marginal model at the
//   reduced model's REML optimum of met_xfa_reml.py): hat values,
//   prediction error covariances and "!OUT" statistics of the XFA1 fit
//   with psi(E10) = 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/fit_figures.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const fs::path kExamples = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples";

// The example job `job` (folder/file under examples) with `added` written
// after the first `after` on its data line; empty when `after` is absent.
std::string example_with(const std::string& job, const std::string& after, const std::string& added) {
  std::string text = read_file(kExamples / job);
  const auto at = text.find(after);
  if (at == std::string::npos) return {};
  return text.insert(at + after.size(), added);
}

struct JobRun {
  int exit_status = -1;
  std::string report, yht, res, rsv, sln_csv;
  std::map<std::pair<int, int>, double> cii;  // (row, column) -> value
  bool cii_written = false;
};

// Runs `job` (the job file's text) as "<name>.os" in a fresh folder that
// holds the named example data files.
JobRun run_job(const std::string& name, const std::string& job, const std::vector<std::string>& data) {
  TempFolder folder("leverages");
  for (const std::string& d : data) {
    for (const char* example : {"dyestuff", "dyestuff_weighted", "penicillin", "met", "animal", "field_ar", "met_xfa",
                                "twotraits", "field_twotraits"}) {
      const fs::path from = kExamples / example / d;
      if (fs::exists(from)) fs::copy(from, folder.path() / d, fs::copy_options::overwrite_existing);
    }
  }
  write_file(folder.path() / (name + ".os"), job);
  JobRun r;
  r.exit_status = run_ostrel({name + ".os"}, folder.path()).exit_status;
  r.report = read_file(folder.path() / (name + ".osr"));
  r.yht = read_file(folder.path() / (name + ".yht"));
  r.res = read_file(folder.path() / (name + ".res"));
  r.rsv = read_file(folder.path() / (name + ".rsv"));
  if (fs::exists(folder.path() / (name + "_sln.csv"))) r.sln_csv = read_file(folder.path() / (name + "_sln.csv"));
  const fs::path cii = folder.path() / (name + ".cii");
  r.cii_written = fs::exists(cii);
  for (const std::string& line : lines_of(read_file(cii))) {
    if (line.size() < 13) continue;
    r.cii[{std::atoi(line.substr(0, 6).c_str()), std::atoi(line.substr(6, 6).c_str())}] =
        std::strtod(line.c_str() + 12, nullptr);
  }
  return r;
}

// The Hat column of the fitted-value file.
std::vector<double> hat_column(const std::string& yht) {
  std::vector<double> hats;
  for (const std::string& line : lines_of(yht)) {
    std::istringstream in(line);
    double record, fitted, residual, hat;
    if (in >> record >> fitted >> residual >> hat) hats.push_back(hat);
  }
  return hats;
}

double trace_of(const std::string& res) {
  const auto at = res.find("Trace of W(W'R^W+G^)^W'");
  return at == std::string::npos ? 0.0 : std::strtod(res.c_str() + at + 23, nullptr);
}

double batch_gamma(const std::string& rsv) {
  const std::vector<double> g = rsv_values(rsv);
  return g.size() > 2 ? g[2] : 0.0;
}

const std::string kDyestuffHead = " Batch !A\n Yield\n";

// The unweighted Dyestuff model with `lines` before the data-file line and
// `options` on it.
JobRun run_dyestuff(const std::string& name, const std::string& lines, const std::string& options) {
  return run_job(name,
                 "Dyestuff\n" + kDyestuffHead + lines + "dyestuff.csv !SKIP 1" + options +
                     "\nYield ~ mu !r Batch\nresidual units\n",
                 {"dyestuff.csv"});
}

// Hat values equal lme4's hatvalues and the closed form; the random part
// of C^-1 times s2 goes to a file named from the whole output base (here
// one with a blank), announced on the report.  The fit stops within about
// 1e-6 of the optimum, which bounds the tolerances.
TEST(LeveragesE2E, DyestuffHatValuesAndTheInverseCoefficientFile) {
  const JobRun r = run_dyestuff("dye stuff", "", " !CI");
  ASSERT_EQ(r.exit_status, 0) << r.report;
  EXPECT_TRUE(has(r.report, " Notice: All random terms     portion of C-Inverse written to file.")) << r.report;
  const std::vector<double> hats = hat_column(r.yht);
  ASSERT_EQ(hats.size(), 30u) << r.yht;
  for (const double h : hats) EXPECT_NEAR(h, 0.163754455, 5e-5) << r.yht;  // printed to 4 digits
  EXPECT_FALSE(has(r.yht, "RinvRes")) << r.yht;                            // no outlier columns without "!OUT"
  EXPECT_NEAR(trace_of(r.res), 4.91263365, 1e-6 * 4.91263365) << r.res;
  ASSERT_TRUE(r.cii_written);
  // Batches are coupled only through the dense mean: only the diagonal of
  // their block is held.
  ASSERT_EQ(r.cii.size(), 6u);
  for (int i = 1; i <= 6; ++i) EXPECT_NEAR(r.cii.at({i, i}), 613.703112, 1e-6 * 613.703112) << i;
}

// Crossed random terms fill the sample block and the plate-sample rows; a
// term selector lists its own block only.  Equations: the mean, samples
// A-F (block rows 1-6), plates a-x (rows 7-30).  Every held element equals the
// dense inverse (lme4's variances; the fits differ by about 2e-6).
TEST(LeveragesE2E, PenicillinBlocksEqualTheDenseInverse) {
  const std::string head = "Penicillin\n diameter\n plate !A\n sample !A\npenicillin.csv !SKIP 1 ";
  const std::string model = "\ndiameter ~ mu !r plate sample\nresidual units\n";
  const JobRun all = run_job("pen", head + "!CI" + model, {"penicillin.csv"});
  ASSERT_EQ(all.exit_status, 0) << all.report;
  ASSERT_TRUE(all.cii_written);
  // The held elements are the factor's pattern, which follows the
  // elimination order: the minimum-degree order eliminates 18 plates, then
  // the samples, then the last 6 plates, whose 15 couplings fill in
  // (24 x 7 + 21 + 15 elements; eliminating every plate first holds 189).
  EXPECT_EQ(all.cii.size(), 204u);
  struct Element {
    int row, column;
    double value;
  };
  for (const Element e : {Element{1, 1, 0.632284790257}, Element{2, 1, 0.619726559618}, Element{6, 5, 0.619726559618},
                          Element{7, 7, 0.0750007846082}, Element{30, 30, 0.0750007846082}, Element{30, 3, 0.0}}) {
    ASSERT_TRUE(all.cii.count({e.row, e.column})) << e.row << "," << e.column;
    EXPECT_NEAR(all.cii.at({e.row, e.column}), e.value, 1e-5 * std::fabs(e.value) + 1e-9) << e.row << "," << e.column;
  }
  for (const auto& [at, v] : all.cii) EXPECT_LE(at.second, at.first);

  // "!CI 3" names the term of column 3 (sample): its whole triangle.
  const JobRun sample = run_job("pen", head + "!CI 3" + model, {"penicillin.csv"});
  ASSERT_EQ(sample.exit_status, 0) << sample.report;
  EXPECT_TRUE(has(sample.report, " Notice: sample               portion of C-Inverse written to file."))
      << sample.report;
  ASSERT_EQ(sample.cii.size(), 21u);
  EXPECT_NEAR(sample.cii.at({6, 6}), 0.632284790257, 1e-5 * 0.632284790257);
  EXPECT_NEAR(sample.cii.at({6, 5}), 0.619726559618, 1e-5 * 0.619726559618);
}

// A FIRST program sets the weights of iteration 1 on: all weights 2 halve
// gamma and double s2 of the unweighted fit (0.719653252645 / 2).  A
// program of responses works without a weight field: doubled yields keep
// gamma and give 4 s2.
TEST(LeveragesE2E, FirstProgramsSetWeightsAndResponses) {
  const JobRun w = run_job("weights",
                           "Dyestuff doubled weights\n" + kDyestuffHead +
                               " w\n!CALC W1 = 2\ndyestuff_weighted.csv !SKIP 1 !EXT 3\n"
                               "Yield !WT w ~ mu !r Batch\nresidual units\n",
                           {"dyestuff_weighted.csv"});
  ASSERT_EQ(w.exit_status, 0) << w.report;
  EXPECT_NEAR(batch_gamma(w.rsv), 0.719653252645 / 2.0, 1e-5 * 0.36) << w.rsv;
  EXPECT_NEAR(last_s2(w.report), 2.0 * 2451.24999, 0.5) << w.report;

  const JobRun y = run_dyestuff("yields", "!CALC Y1 = Y1*2\n", "");
  ASSERT_EQ(y.exit_status, 0) << y.report;
  EXPECT_NEAR(batch_gamma(y.rsv), 0.719653252645, 1e-5 * 0.72) << y.rsv;
  EXPECT_NEAR(last_s2(y.report), 4.0 * 2451.24999, 1.0) << y.report;
}

// Weights recomputed from the last iteration's residuals in every
// iteration: the fit ends at the fixed point of the scheme that the R loop
// and the dense numpy loop reach (extra iterations after the LogL
// converges let the weights settle).
TEST(LeveragesE2E, EveryIterationReweightingReachesTheSchemesFixedPoint) {
  const JobRun r = run_job("reweight",
                           "Dyestuff reweighted by residuals\n" + kDyestuffHead +
                               " w\n!CALC W1 = 1\n!IF EVERY !CALC W1 = 1/(1+R1*R1/20000)\n"
                               "dyestuff_weighted.csv !SKIP 1 !MAXIT 40 !EXT 9\n"
                               "Yield !WT w ~ mu !r Batch\nresidual units\n",
                           {"dyestuff_weighted.csv"});
  ASSERT_EQ(r.exit_status, 0) << r.report;
  EXPECT_TRUE(has(r.report, "LogL Converged")) << r.report;
  EXPECT_NEAR(batch_gamma(r.rsv), 0.933977509, 1e-5 * 0.934) << r.rsv;
  EXPECT_NEAR(last_s2(r.report), 2042.8807, 0.05) << r.report;
  // The unweighted fit would give 0.7197 and the field weights 0.78.
}

// Weights that a "!CALC" program assigns in a model without a weight field
// reach the equations as a weight field's would (starting at 1): the fit
// ends at the dense weighted REML optimum of the program's weights, its
// LogL included (the report prints 6 digits, S2 5; the fit agrees within
// about 1e-6).  calc_weights_no_field.R (Rscript, dense REML, each EVERY
// scheme iterated 80 times to its fixed point) gives the figures; lme4
// (lmer with weights exp((Yield - 1500)/50)) gives 0.391957566 and
// 3512.83870 for the first.  The third program reads the hat values of the
// weighted fit as well as its residuals.
TEST(LeveragesE2E, WeightProgramsWithoutAWeightFieldFitTheWeightedModel) {
  const struct {
    const char* what;
    std::string lines, options;
    double gamma, s2, logl;
  } cases[] = {
      {"FIRST weights from the response", "!CALC W1 = EXP((Y1-1500)/50)\n", " !EXT 3", 0.391957657206, 3512.83858739,
       -131.320037297},
      {"EVERY weights from the residuals", "!CALC W1 = 1\n!IF EVERY !CALC W1 = 1/(1+R1*R1/20000)\n",
       " !MAXIT 40 !EXT 9", 0.933977740865, 2042.88065977, -132.216045156},
      {"EVERY weights from the residuals and hat values", "!IF EVERY !CALC W1 = 1/(1+R1*R1/20000+H1)\n",
       " !MAXIT 40 !EXT 9", 1.0400659318, 1802.66533296, -132.403784642},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const JobRun r = run_dyestuff("calcweights", c.lines, c.options);
    ASSERT_EQ(r.exit_status, 0) << r.report;
    EXPECT_TRUE(has(r.report, "LogL Converged")) << r.report;
    EXPECT_NEAR(batch_gamma(r.rsv), c.gamma, 1e-5 * c.gamma) << r.rsv;
    EXPECT_NEAR(last_s2(r.report), c.s2, 0.05 + 1e-5 * c.s2) << r.report;
    EXPECT_NEAR(last_report_logl(r.report), c.logl, 5e-4 + 1e-5) << r.report;
  }
  // The unweighted fit gives gamma 0.7197: the weights did reach the fit.
}

// A weight program may stand before or after the model line: "!CALC W1 =
// 2" gives the same fit wherever it stands up to the residual line, the
// dense weighted REML fit of constant weights 2 (calc_weights_no_field.R,
// "FIRST W1 = 2": gamma 0.359826606318, s2 4902.50002344, LogL
// -133.177920958; the Batch variance gamma s2 stays the unweighted
// 1764.05).  After the residual line the residual is formed without
// weights, so the job stops before the iterations instead of fitting
// another model than it asks for.
TEST(LeveragesE2E, WeightProgramsFitWhereverTheyStandBeforeTheResidualLine) {
  const std::string head = "Dyestuff\n" + kDyestuffHead;
  const std::string data = "dyestuff.csv !SKIP 1\n", model = "Yield ~ mu !r Batch\n", calc = "!CALC W1 = 2\n";
  const struct {
    const char* where;
    std::string job;
  } cases[] = {
      {"before the data-file line", head + calc + data + model + "residual units\n"},
      {"after the model line", head + data + model + calc + "residual units\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const JobRun r = run_job("calc", c.job, {"dyestuff.csv"});
    ASSERT_EQ(r.exit_status, 0) << r.report;
    EXPECT_TRUE(has(r.report, "LogL Converged")) << r.report;
    EXPECT_NEAR(batch_gamma(r.rsv), 0.359826606318, 1e-5 * 0.36) << r.rsv;
    EXPECT_NEAR(last_s2(r.report), 4902.50002344, 0.05 + 1e-5 * 4902.5) << r.report;
    EXPECT_NEAR(last_report_logl(r.report), -133.177920958, 5e-4 + 1e-5) << r.report;
  }

  const JobRun late = run_job("late", head + data + model + "residual units\n" + calc, {"dyestuff.csv"});
  EXPECT_EQ(late.exit_status, 1) << late.report;
  EXPECT_TRUE(has(late.report, "!CALC weights without a weight field: put !CALC before the residual line"))
      << late.report;
  EXPECT_FALSE(has(late.report, "LogL=")) << late.report;
}

// A weight field named on the variance header ("!WT w") weighs the records
// as the model line's "!WT w" does: the weighted Dyestuff reference of
// lme4 (lmer(Yield ~ 1 + (1|Batch), weights = w): gamma 0.77996315,
// residual 3104.91536, logLik -133.4630747 without the constant; see
// fits_e2e_test.cpp).  The weight list used to be laid out before the
// header was read, and the run stopped in iteration 1 with an internal
// fault.
TEST(LeveragesE2E, HeaderWeightFieldWeighsTheRecords) {
  const JobRun r = run_job("header",
                           "Dyestuff header weights\n" + kDyestuffHead +
                               " w\ndyestuff_weighted.csv !SKIP 1\nYield ~ mu !r Batch\n1 1 1 !WT w\n30 0 IDEN\n"
                               "Batch 1\n6 0 IDEN 0.1\n",
                           {"dyestuff_weighted.csv"});
  ASSERT_EQ(r.exit_status, 0) << r.report;
  EXPECT_TRUE(has(r.report, "LogL Converged")) << r.report;
  // The header's structures number the Batch ratio 4.
  const std::vector<double> gamma = rsv_values(r.rsv);
  ASSERT_GE(gamma.size(), 5u) << r.rsv;
  EXPECT_NEAR(gamma[4], 0.77996315, 1e-5 * 0.78) << r.rsv;
  EXPECT_NEAR(last_s2(r.report), 3104.91536, 2e-4 * 3104.91536) << r.report;
  EXPECT_NEAR(last_report_logl(r.report), -133.4630747, 5e-4 + 1e-5) << r.report;
}

// The columns after the Hat column of the fitted-value file (RinvRes and
// AOMstat with "!OUT").
std::vector<std::vector<double>> yht_rows(const std::string& yht) {
  std::vector<std::vector<double>> rows;
  for (const std::string& line : lines_of(yht)) {
    std::istringstream in(line);
    std::vector<double> v;
    double x;
    while (in >> x) v.push_back(x);
    if (v.size() >= 6) rows.push_back(v);
  }
  return rows;
}

// The last two fields (GiEffect, AOMstat) of the comma-separated
// solution lines of term `term`.
std::vector<std::pair<double, double>> sln_outlier_columns(const std::string& csv, const std::string& term) {
  std::vector<std::pair<double, double>> out;
  for (const std::string& line : lines_of(csv)) {
    if (line.rfind(" " + term + ",", 0) != 0) continue;
    std::vector<std::string> f;
    std::stringstream in(line);
    for (std::string x; std::getline(in, x, ',');) f.push_back(x);
    // The last two: a term name may hold commas.
    if (f.size() >= 6)
      out.emplace_back(std::strtod(f[f.size() - 2].c_str(), nullptr), std::strtod(f.back().c_str(), nullptr));
  }
  return out;
}

// "!OUT": the G-inverse effects and their statistics equal the marginal
// model's at lme4's variances (dyestuff_outliers.R: u / su2 over the
// square root of (Z'PZ)_ii, the closed form k(a-1)/(a(s2 + k su2)) too;
// printed to 6 digits, the fit within about 1e-6); the mean gets none.
// The residual columns are e / s2 and e / (sigma sqrt(1 - h)) (printed to
// 4 digits).  The variance parameterisation ("!SIGMA") gives the same
// statistics and hat values: the scale of the statistics is the residual
// variance, wherever the model keeps it.
TEST(LeveragesE2E, DyestuffOutlierStatisticsEqualTheMarginalModel) {
  const std::vector<double> gi = {-0.00998092564598, 0.000221798347689, 0.0161912793813,
                                  -0.0130861025136,  0.0321607604148,   -0.0255068099842};
  const std::vector<double> aom = {-0.519119439476, 0.0115359875439, 0.842127090705,
                                   -0.68062326509,  1.67271819387,   -1.32663856755};
  const std::vector<double> rinv = {0.0143220197649, -0.0285132680822, -0.0285132680822, 0.00412314170611,
                                    0.0286004490473};
  const std::vector<double> raom = {0.775409583723, -1.54373906034, -1.54373906034, 0.223231335135, 1.54845913174};
  for (const bool sigma : {false, true}) {
    const JobRun r = run_job("dyeout",
                             "Dyestuff\n" + kDyestuffHead + "dyestuff.csv !SKIP 1 !OUT !SLN 2\nYield ~ mu" +
                                 (sigma ? " !SIGMA" : "") + " !r Batch\nresidual units\n",
                             {"dyestuff.csv"});
    ASSERT_EQ(r.exit_status, 0) << r.report;
    EXPECT_TRUE(has(r.sln_csv, "Model_Term,Level,Effect,seEffect,GiEffect,AOMstat")) << r.sln_csv;
    EXPECT_TRUE(has(r.sln_csv, " mu,1,")) << r.sln_csv;
    EXPECT_TRUE(has(r.sln_csv, ",NA,NA")) << r.sln_csv;
    const auto batches = sln_outlier_columns(r.sln_csv, "Batch");
    ASSERT_EQ(batches.size(), 6u) << r.sln_csv;
    for (std::size_t k = 0; k < 6; ++k) {
      EXPECT_NEAR(batches[k].first, gi[k], 1e-5 * std::fabs(gi[k])) << sigma << " " << k;
      EXPECT_NEAR(batches[k].second, aom[k], 1e-5 * std::fabs(aom[k]) + 1e-6) << sigma << " " << k;
    }
    EXPECT_TRUE(has(r.yht, "     RinvRes     AOMstat")) << r.yht;
    const auto rows = yht_rows(r.yht);
    ASSERT_EQ(rows.size(), 30u) << r.yht;
    // The hat values too: the variance parameterisation keeps the residual
    // variance in the residual structure, which the hat values now read.
    for (const auto& row : rows) EXPECT_NEAR(row[3], 0.163754455, 5e-5) << sigma << r.yht;
    for (std::size_t k = 0; k < 5; ++k) {
      EXPECT_NEAR(rows[k][4], rinv[k], 5e-4 * std::fabs(rinv[k])) << sigma << " " << k;
      EXPECT_NEAR(rows[k][5], raom[k], 5e-4 * std::fabs(raom[k])) << sigma << " " << k;
    }
    EXPECT_FALSE(has(r.report, "Alternative Outlier Method")) << r.report;  // no statistic beyond 3
  }
}

// A yield moved far from its batch gives an AOM statistic beyond 3: its
// line is copied to the residual-statistics file and the report counts it.
TEST(LeveragesE2E, LargeOutlierStatisticsAreListedAndCounted) {
  TempFolder folder("outliers");
  std::string data = read_file(kExamples / "dyestuff" / "dyestuff.csv");
  const auto first = data.find("1545");
  ASSERT_NE(first, std::string::npos);
  data.replace(first, 4, "1945");
  write_file(folder.path() / "dyestuff.csv", data);
  write_file(folder.path() / "big.os",
             "Dyestuff\n" + kDyestuffHead + "dyestuff.csv !SKIP 1 !OUT\nYield ~ mu !r Batch\nresidual units\n");
  ASSERT_EQ(run_ostrel({"big.os"}, folder.path()).exit_status, 0);
  const std::string report = read_file(folder.path() / "big.osr");
  const std::string res = read_file(folder.path() / "big.res");
  EXPECT_TRUE(has(report, " The Alternative Outlier Method identified 1 possible outliers")) << report;
  EXPECT_TRUE(has(res, " The following lines copied from the .yht file have large")) << res;
}

// "!OUT" on a direct-product term (CORUH(env) x ID(variety), examples/met):
// the G-inverse effects and statistics equal the dense REML fit's Z'Py
// and (Z'Py)_i / sqrt((Z'PZ)_ii) (met_coruh_outliers.py; its optimum is
// known to about 1e-5, its gradient being 2e-4, which sets the
// tolerance); the fixed terms get none.  E1V03's statistic is beyond 3:
// the report counts it and the residual-statistics file lists it.
TEST(LeveragesE2E, DirectProductTermOutlierStatistics) {
  const std::string job = example_with("met/met_coruh.os", "!MAXIT 30", " !OUT !SLN 2");
  ASSERT_FALSE(job.empty());
  const JobRun r = run_job("metout", job, {"met.csv"});
  ASSERT_EQ(r.exit_status, 0) << r.report;
  const std::vector<std::pair<std::string, std::pair<double, double>>> levels = {
      {"E1V01", {-0.7781216914523598, -0.9042967575301413}},
      {"E1V03", {2.6039553650411746, 3.0261955414259494}},
      {"E2V10", {0.4739352129837274, 0.767856945912799}},
      {"E3V05", {-0.5520983632629711, -0.5766843360185423}},
      {"E4V24", {0.19861656520896664, 0.25660539020146406}}};
  for (const auto& [name, figures] : levels) {
    const auto line = r.sln_csv.find(" ev," + name + ",");
    ASSERT_NE(line, std::string::npos) << name << r.sln_csv;
    const auto columns = sln_outlier_columns(r.sln_csv.substr(line, r.sln_csv.find('\n', line) - line), "ev");
    ASSERT_EQ(columns.size(), 1u) << name;
    EXPECT_NEAR(columns[0].first, figures.first, 2e-5 * std::fabs(figures.first)) << name;
    EXPECT_NEAR(columns[0].second, figures.second, 2e-5 * std::fabs(figures.second)) << name;
  }
  const auto env = r.sln_csv.find(" env,E2,");
  ASSERT_NE(env, std::string::npos) << r.sln_csv;
  EXPECT_NE(r.sln_csv.substr(env, r.sln_csv.find('\n', env) - env).find(",NA,NA"), std::string::npos) << r.sln_csv;
  EXPECT_TRUE(has(r.report, " The Alternative Outlier Method identified 1 possibly oversize")) << r.report;
  EXPECT_TRUE(has(r.res, "have large random")) << r.res;
  const auto rows = yht_rows(r.yht);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_NEAR(rows[0][4], 0.082682750476, 5e-4 * 0.0827) << r.yht;  // printed to 4 digits
  EXPECT_NEAR(rows[1][5], -1.12162960525, 5e-4 * 1.122) << r.yht;
}

// "!OUT" on the animal model (examples/animal): rows of A^-1 pair
// progeny of one parent that the factor does not couple, so the statistics
// come by elimination through the factor.  GiEffect and AOMstat equal the
// dense marginal model's Z'Py and (Z'Py)_i / sqrt((Z'PZ)_ii)
// (animal_outliers.py; printed to 6 digits, hence 2e-5).  The rows carry
// the animals' identities; their levels are the lines of the sorted
// pedigree "animal_ped.txt.SRT": 49 G1A00, 76 G2A17, 230 G3A41, 268 G3A79.  From the sparse inverse alone G1A00's statistic
// was 0.497, its missing pairs read as 0.
TEST(LeveragesE2E, RelationshipTermOutlierStatisticsThroughTheFactor) {
  const std::string job = example_with("animal/animal.os", "!EXT 4", " !OUT !SLN 2");
  ASSERT_FALSE(job.empty());
  const JobRun r = run_job("animout", job, {"animal.csv", "animal_ped.txt"});
  ASSERT_EQ(r.exit_status, 0) << r.report;
  const std::vector<std::pair<std::string, std::pair<double, double>>> levels = {
      {"G1A00", {0.7802609709747762, 1.9610792458949031}},
      {"G2A17", {0.013926164409230314, 0.03451708993457955}},
      {"G3A41", {-0.1223182727603553, -0.3233559347525987}},
      {"G3A79", {0.23782493872625077, 0.6269738138855308}}};
  for (const auto& [level, figures] : levels) {
    const std::string key = " nrm(animal)," + level + ",";
    const auto line = r.sln_csv.find(key);
    ASSERT_NE(line, std::string::npos) << level << r.sln_csv;
    const auto columns = sln_outlier_columns(r.sln_csv.substr(line, r.sln_csv.find('\n', line) - line), "nrm(animal)");
    ASSERT_EQ(columns.size(), 1u) << level;
    EXPECT_NEAR(columns[0].first, figures.first, 2e-5 * std::fabs(figures.first)) << level;
    EXPECT_NEAR(columns[0].second, figures.second, 2e-5 * std::fabs(figures.second)) << level;
  }
}

// "!OUT" under residuals that are not diagonal: RinvRes and AOMstat equal
// P y and (P y)_i / sqrt(P_ii) of the marginal model (printed to 4 digits,
// hence 5e-4); a missing value gets 0.  Before, these residuals got no
// residual columns.
// - ar1(row).ar1(col), examples/field_ar (field_ar_outliers.py);
// - a US residual over two traits, examples/twotraits, 40 records, trait 1
//   missing in record 4 and trait 2 in record 7, the model over the present
//   values (twotraits_outliers.py); data value 2 (record - 1) + trait.
// - two traits on a 6 x 8 field one row per trait observation ("!ASUV"),
//   residual ar1(row) x ar1(col) x US(traits), five values missing and
//   fitted by mv, examples/field_twotraits (field_twotraits_reml.py);
//   design row 2 (plot - 1) + trait.  Before, the fit stopped in its first
//   iteration: the rows were taken as records of a units x US residual.
struct ResidualColumns {
  const char* name;
  const char* job;
  const char* data;
  std::size_t values;
  std::vector<std::pair<int, std::pair<double, double>>> figures;
  std::vector<int> missing;
};

TEST(LeveragesE2E, NonDiagonalResidualOutlierStatistics) {
  const ResidualColumns cases[] = {
      {"arout",
       "field_ar/field_ar.os",
       "field_ar.csv",
       120,
       {{1, {-0.29243415506506654, -0.5924312902332843}},
        {2, {-0.3193148841802341, -0.617807441282736}},
        {14, {0.2528709294029027, 0.4637810955903934}},
        {61, {0.28124171437891815, 0.5473344849859502}},
        {120, {-1.5320221492066644, -3.0701455900430066}}},
       {}},
      {"mvout",
       "twotraits/twotraits.os",
       "twotraits.txt",
       80,
       {{1, {-0.04033017291791667, -0.0466743719752005}},
        {2, {-0.2116866591088615, -0.17935001805321238}},
        {8, {-1.5394512247806578, -1.4522221783466356}},
        {12, {-1.4248202377404606, -1.2548432306249082}},
        {20, {1.644474920910853, 1.393269693966605}},
        {29, {1.6304446160603838, 2.0335148000511842}},
        {79, {1.311864177469647, 1.469504580008665}},
        {80, {-0.0433971662665078, -0.03822000760193478}}},
       {7, 14}},
      {"asuvout",
       "field_twotraits/field_twotraits.os",
       "field_twotraits.txt",
       96,
       {{1, {-0.17617034477578275, -0.15237673549459932}},
        {2, {-0.23518083865067413, -0.13683299333960364}},
        {10, {0.3852534945626638, 0.2977279665149319}},
        {27, {0.48856934098881566, 0.37702116817877845}},
        {60, {-0.5612640262073261, -0.28946654638942887}},
        {96, {-2.2281887188844927, -1.3358575334851486}}},
       {9, 26, 43, 62, 79}},
  };
  for (const ResidualColumns& c : cases) {
    const std::string job = example_with(c.job, "!EXTRA 4", " !OUT");
    ASSERT_FALSE(job.empty()) << c.name;
    const JobRun r = run_job(c.name, job, {c.data});
    ASSERT_EQ(r.exit_status, 0) << r.report;
    EXPECT_TRUE(has(r.yht, "     RinvRes     AOMstat")) << r.yht;
    const auto rows = yht_rows(r.yht);
    ASSERT_EQ(rows.size(), c.values) << r.yht;
    for (const auto& [value, figures] : c.figures) {
      const std::vector<double>& row = rows[static_cast<std::size_t>(value - 1)];
      EXPECT_NEAR(row[4], figures.first, 5e-4 * std::fabs(figures.first)) << c.name << " " << value;
      EXPECT_NEAR(row[5], figures.second, 5e-4 * std::fabs(figures.second)) << c.name << " " << value;
    }
    for (const int value : c.missing) {
      EXPECT_EQ(rows[static_cast<std::size_t>(value - 1)][4], 0.0) << c.name << " " << value;
      EXPECT_EQ(rows[static_cast<std::size_t>(value - 1)][5], 0.0) << c.name << " " << value;
    }
  }
}

// XFA1 with psi(E10) = 0 (examples/met_xfa/metxfa_xfa1z_near.os): the
// forming drops the E10 equations (term levels 721..800) and the factor
// equations (801..880) stand for them.  Hat values and the term's block
// of the inverse-coefficient file ("!CI 6", the term's column) equal the
// marginal model's 1 - s2 P(r, r) and prediction error covariances
// (met_xfa_zero_inverse.py; the fit stops within about 1e-4 of the
// optimum, hence 5e-4).  Before, the dropped equations' off-diagonal
// elements were read as 0: record 770 (E10) had the hat value 2.112, and
// the block held 2.132 at (721, 721) and 0 at (801, 721).
TEST(LeveragesE2E, DroppedXfaEquationsComeFromTheWholeInverse) {
  const std::string job = example_with("met_xfa/metxfa_xfa1z_near.os", "!EXT 9", " !CI 6");
  ASSERT_FALSE(job.empty());
  const JobRun r = run_job("xfacii", job, {"metxfa.csv"});
  ASSERT_EQ(r.exit_status, 0) << r.report;
  const std::vector<double> hats = hat_column(r.yht);
  ASSERT_EQ(hats.size(), 859u) << r.yht;
  const std::vector<std::pair<int, double>> hat_refs = {{1, 0.3770156809333548},
                                                        {700, 0.44168215632843977},
                                                        {770, 0.31704595507412736},
                                                        {771, 0.31704595507412736},
                                                        {859, 0.5039014065966565}};
  for (const auto& [record, h] : hat_refs)
    EXPECT_NEAR(hats[static_cast<std::size_t>(record - 1)], h, 5e-4 * h) << record;
  ASSERT_TRUE(r.cii_written);
  const std::vector<std::pair<std::pair<int, int>, double>> cii_refs = {
      {{1, 1}, 0.45638056388555226},     {{721, 1}, 0.1097183435139657},    {{721, 81}, 0.05151574790930713},
      {{721, 721}, 0.43743818187220285}, {{801, 1}, 0.0393741469909803},    {{801, 721}, 0.15698154675758902},
      {{880, 800}, 0.30483963509232526}, {{801, 801}, 0.056335288147306484}};
  for (const auto& [cell, v] : cii_refs) {
    const auto found = r.cii.find(cell);
    ASSERT_NE(found, r.cii.end()) << cell.first << "," << cell.second;
    EXPECT_NEAR(found->second, v, 5e-4 * v) << cell.first << "," << cell.second;
  }
}

// "!OUT" on the same XFA1 fit: the trait and factor effects get the
// documented statistics (the XFA g-inverse H over s2: H u and H - H C^-1
// H), and the dropped E10 effects (levels 721..800), whose G-inverse rows
// are 0, the values as psi(E10) tends to 0, (W'P y)_k / sqrt((W'P W)_kk)
// (met_xfa_zero_inverse.py; printed to 4 digits, the fit within about 1e-4
// of the optimum, hence 5e-4).  Before, the E10 levels printed 0 and 0.
TEST(LeveragesE2E, DroppedXfaEquationsGetOutlierStatistics) {
  const std::string job = example_with("met_xfa/metxfa_xfa1z_near.os", "!EXT 9", " !OUT !SLN 2");
  ASSERT_FALSE(job.empty());
  const JobRun r = run_job("xfaout", job, {"metxfa.csv"});
  ASSERT_EQ(r.exit_status, 0) << r.report;
  const auto levels = sln_outlier_columns(r.sln_csv, "xfa(env,1).variety");
  ASSERT_EQ(levels.size(), 880u) << r.sln_csv;
  const std::vector<std::pair<int, std::pair<double, double>>> refs = {
      {1, {-0.6636891337258106, -0.9770497800553898}},   {641, {1.338266414298882, 2.8598246222787442}},
      {721, {-1.4750894473537557, -1.7804271275606967}}, {722, {-0.9102630053858622, -1.153076517810111}},
      {800, {0.7176648794614368, 1.377995082661829}},    {801, {-4.110422271133086, -1.7804271275606878}},
      {880, {1.9998147970215268, 1.3779950826618317}}};
  for (const auto& [level, figures] : refs) {
    const auto& [gi, aom] = levels[static_cast<std::size_t>(level - 1)];
    EXPECT_NEAR(gi, figures.first, 5e-4 * std::fabs(figures.first)) << level;
    EXPECT_NEAR(aom, figures.second, 5e-4 * std::fabs(figures.second)) << level;
  }
}

}  // namespace
}  // namespace ostrel::e2e
