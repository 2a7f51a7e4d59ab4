// Kenward-Roger denominator df of the incremental Wald tests, end to end:
// the oats split plot of examples/oats (6 blocks, 3 varieties on whole
// plots, 4 nitrogen rates on subplots; random block and block.variety),
// balanced and without plots 3, 10, 25, 40 and 61.  The details file
// (".aov") lists each term's F, lambda and DenDF to four decimals.
//
// Reference figures (R 4.2, lme4, pbkrtest 0.5.2, contrasts contr.sum):
//   m <- lmer(yield ~ Variety*nf + (1|Block) + (1|Block:Variety), REML = TRUE)
// For each term k, X_k the columns of the terms up to k (the incremental
// test model), at the full model's variance parameters and with its W:
//   SG <- pbkrtest:::get_SigmaG(m); Phi <- solve(t(X_k) solve(SG$Sigma) X_k)
//   PhiA <- pbkrtest:::vcovAdj_internal(Phi, SG, X_k)
//   attr(PhiA, "W") <- attr(vcovAdj(m), "W")
//   pbkrtest:::.KR_adjust(PhiA, Phi, L, b, 0): ddf and F.scaling (lambda),
// L picking term k's columns; F = b_k' (L Phi L')^-1 b_k / l.  For the
// last term this is KRmodcomp(m, L) itself.  The balanced design gives
// the classical stratum df: 5 for the mean (block stratum), 10 for
// varieties (whole plots), 45 for nitrogen and the interaction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/kenward_roger_tables.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

struct KrCase {
  std::string label;
  std::vector<int> left_out;  // data rows (1-based) left out
  std::vector<TermWant> terms;
};

std::vector<KrCase> kr_cases() {
  return {
      {"balanced",
       {},
       {{"mu", 245.137360318, 1.0, 5.0},
        {"variety", 1.48534108914, 1.0, 10.0},
        {"nitrogen", 37.6857039449, 1.0, 45.0},
        {"variety.nitrogen", 0.302823986521, 1.0, 45.0}}},
      {"unbalanced",
       {3, 10, 25, 40, 61},
       {{"mu", 266.727510197, 1.0, 4.98690196146},
        {"variety", 1.16972226217, 0.999963466268, 9.88419928392},
        {"nitrogen", 31.0705624819, 0.999999437343, 40.4713854146},
        {"variety.nitrogen", 0.115472904213, 0.99998782825, 40.619891908}}},
  };
}

class KenwardRogerE2E : public ::testing::TestWithParam<KrCase> {};

struct OatsRun {
  int exit_status = -1;
  std::string report, aov, msv, vrb;
};

// Runs examples/oats without the data rows `left_out` (1-based), with
// `qualifiers` added to the data line.
OatsRun run_oats(const std::vector<int>& left_out, const std::string& qualifiers = "") {
  namespace fs = std::filesystem;
  TempFolder folder("kr");
  const fs::path source = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "oats";
  std::string job = read_file(source / "oats.os");
  const auto at = job.find("!DDF");
  if (at != std::string::npos && !qualifiers.empty()) job.insert(at + 4, " " + qualifiers);
  write_file(folder.path() / "oats.os", job);
  const std::vector<std::string> lines = lines_of(read_file(source / "oats.csv"));
  std::string data;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    bool out = false;
    for (const int j : left_out) out = out || static_cast<std::size_t>(j) == k;  // line 0 is the header
    if (!out && !lines[k].empty()) data += lines[k] + "\n";
  }
  write_file(folder.path() / "oats.csv", data);
  OatsRun r;
  r.exit_status = run_ostrel({"oats.os"}, folder.path()).exit_status;
  r.report = read_file(folder.path() / "oats.osr");
  r.aov = read_file(folder.path() / "oats.aov");
  r.msv = read_file(folder.path() / "oats.msv");
  r.vrb = std::filesystem::exists(folder.path() / "oats.vrb") ? read_file(folder.path() / "oats.vrb") : "";
  return r;
}

// Runs job `job` of examples/<folder> (data file `data`, without its data
// rows `left_out`, 1-based after the heading) with the text `from` of the
// job file replaced by `to`.  `continued`: the job is run a second time
// from the first run's parameters ("!CONTINUE" after `to`), so that the
// final iteration is taken at the converged values, and the second run's
// files are returned.
ExampleRun run_example_job(const std::string& folder_name, const std::string& name, const std::string& data,
                           const std::vector<int>& left_out, const std::string& from, const std::string& to,
                           bool continued = false) {
  namespace fs = std::filesystem;
  TempFolder folder("kr" + name);
  const fs::path source = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / folder_name;
  std::string job = read_file(source / (name + ".os"));
  const auto at = job.find(from);
  if (at != std::string::npos) job.replace(at, from.size(), to);
  write_file(folder.path() / (name + ".os"), job);
  if (left_out.empty()) {
    fs::copy_file(source / data, folder.path() / data);
  } else {
    const std::vector<std::string> lines = lines_of(read_file(source / data));
    std::string kept;
    for (std::size_t k = 0; k < lines.size(); ++k)
      if (std::find(left_out.begin(), left_out.end(), static_cast<int>(k)) == left_out.end() && !lines[k].empty())
        kept += lines[k] + "\n";
    write_file(folder.path() / data, kept);
  }
  ExampleRun r;
  r.exit_status = run_ostrel({name + ".os"}, folder.path()).exit_status;
  if (continued && r.exit_status == 0) {
    job.replace(job.find(to), to.size(), to + " !CONTINUE");
    write_file(folder.path() / (name + ".os"), job);
    r.exit_status = run_ostrel({name + ".os"}, folder.path()).exit_status;
  }
  r.report = read_file(folder.path() / (name + ".osr"));
  r.aov = read_file(folder.path() / (name + ".aov"));
  return r;
}

ExampleRun run_example(const std::string& name, const std::string& data, const std::string& from,
                       const std::string& to) {
  return run_example_job(name, name, data, {}, from, to);
}

// DenDF and lambda to 1e-4 relative (the fit matches lme4's components to
// about 1e-5; the table prints four decimals).
TEST_P(KenwardRogerE2E, DenominatorDfEqualPbkrtest) {
  const KrCase& c = GetParam();
  const OatsRun r = run_oats(c.left_out);
  ASSERT_EQ(r.exit_status, 0) << r.report;
  const std::vector<TableRow> rows = incremental_table(r.aov);
  ASSERT_EQ(rows.size(), c.terms.size()) << r.aov << r.report;
  for (const TermWant& w : c.terms) {
    const TableRow* row = find_row(rows, w.name);
    ASSERT_NE(row, nullptr) << w.name << "\n" << r.aov;
    EXPECT_NEAR(row->dendf, w.dendf, 1e-4 * w.dendf + 5e-5) << w.name;
    EXPECT_NEAR(row->lambda, w.lambda, 1e-4 * w.lambda + 5e-5) << w.name;
    // F comes from the fit's sums of squares; the mean's F moves with the
    // block variance, which agrees with lme4's to about 1e-5: 2e-4.
    EXPECT_NEAR(row->f, w.f, 2e-4 * w.f + 5e-5) << w.name;
    EXPECT_NEAR(row->lambda_f, w.lambda * w.f, 2e-4 * w.f + 5e-5) << w.name;
  }
}

// The approximate stratum variance decomposition in the report: on the
// balanced plots the classical strata, by hand: blocks 12 s_b + 4 s_bv +
// s_e with 5 df, whole plots 4 s_bv + s_e with 10 df, subplots s_e with
// 45 df; at lme4's components (s_b 214.480954712582, s_bv
// 106.061800551953, s_e 177.083066028192) the variances are 3175.06,
// 601.330 and 177.083 (the fit's agree to 1e-5).
TEST(KenwardRogerE2EStrata, BalancedPlotsGiveTheClassicalStrata) {
  const OatsRun r = run_oats({});
  ASSERT_EQ(r.exit_status, 0) << r.report;
  const auto at = r.report.find("Approximate stratum variance decomposition");
  ASSERT_NE(at, std::string::npos) << r.report;
  const std::vector<std::string> lines = lines_of(r.report.substr(at));
  ASSERT_GE(lines.size(), 5u);
  struct Want {
    std::string first, second;
    double df, variance, c1, c2, c3;
  };
  const Want want[] = {{"block", "", 5.0, 3175.06, 12.0, 4.0, 1.0},
                       {"block.variety", "", 10.0, 601.330, 0.0, 4.0, 1.0},
                       {"Residual", "Variance", 45.0, 177.083, 0.0, 0.0, 1.0}};
  for (int k = 0; k < 3; ++k) {
    std::istringstream in(lines[static_cast<std::size_t>(k) + 2]);
    std::string name, second;
    in >> name;
    if (!want[k].second.empty()) in >> second;
    double df = 0.0, variance = 0.0, c1 = 0.0, c2 = 0.0, c3 = 0.0;
    in >> df >> variance >> c1 >> c2 >> c3;
    EXPECT_EQ(name, want[k].first);
    EXPECT_EQ(second, want[k].second);
    EXPECT_NEAR(df, want[k].df, 0.005);
    EXPECT_NEAR(variance, want[k].variance, 2e-4 * want[k].variance);
    EXPECT_NEAR(c1, want[k].c1, 0.05);
    EXPECT_NEAR(c2, want[k].c2, 0.05);
    EXPECT_NEAR(c3, want[k].c3, 0.05);
  }
}

// "!KAD" (with the test mode "!TE"): the incremental statistics are formed
// on the adjusted variance matrix.  For the last term that is pbkrtest's
// own statistic on the unbalanced plots: KRmodcomp(m, L)$stats$FstatU =
// 0.115138783923588 (Wald F on vcovAdj(m)) and Fstat = F.scaling x FstatU
// = 0.115137382483063, against 0.115472904213 on the unadjusted matrix;
// the table's four decimals tell the two apart.
TEST(KenwardRogerE2EAdjusted, LastTermStatisticUsesTheAdjustedMatrix) {
  const OatsRun r = run_oats({3, 10, 25, 40, 61}, "!KAD !TE");
  ASSERT_EQ(r.exit_status, 0) << r.report;
  const std::vector<TableRow> rows = incremental_table(r.aov);
  const TableRow* row = find_row(rows, "variety.nitrogen");
  ASSERT_NE(row, nullptr) << r.aov;
  EXPECT_NEAR(row->f, 0.115138783923588, 5e-5 + 1e-4 * 0.1151) << r.aov;
  EXPECT_NEAR(row->lambda_f, 0.115137382483063, 5e-5 + 1e-4 * 0.1151) << r.aov;
  EXPECT_NEAR(row->dendf, 40.619891908, 1e-4 * 40.62) << r.aov;
}

// The value of parameter `gn` in the ".msv" file (eight digits).
double msv_value(const std::string& msv, int gn) {
  for (const std::string& line : lines_of(msv)) {
    std::istringstream in(line);
    int number = 0;
    char comma = 0;
    if (!(in >> number >> comma) || number != gn) continue;
    std::string field;
    for (int k = 0; k < 3; ++k) std::getline(in, field, ',');
    double v = 0.0;
    if (in >> v) return v;
  }
  return 0.0;
}

// "!KAD" with the numerical route ("!DDF 1 !KAD !TE"): the final iteration
// inverts the equations augmented by the working variates, and both the
// incremental and the conditional statistics are formed on the dense part
// of that inverse.  The scale parameter's working variate there is
// y - X b: with y itself every statistic collapsed (mu 245 -> 7.47 on the
// balanced plots, 267 -> 7.96 on the unbalanced ones).  "!EXTRA 3" lets
// the fit settle, so that the final iteration runs at the ratios that
// ".msv" lists.  Reference: tests/e2e/refs/kadj_oats.py, the dense
// inverse of the augmented equations at those ratios (residual variance
// profiled):
//   /usr/bin/python3 kadj_oats.py oats.csv "" 1.2111647 0.59893725
//   /usr/bin/python3 kadj_oats.py oats.csv 3,10,25,40,61 1.0270263 0.64295876
// ("adjusted" lines).  The balanced plots leave every statistic as it was
// (X'V^-1 Q = 0).  On the unbalanced ones the unadjusted statistics are
// mu 266.7274, variety 1.1697 (conditional 1.3293), nitrogen 31.0706 and
// the interaction 0.1155, so the table's four decimals tell the two apart
// except for the mean (a change of 2e-5).  pbkrtest's Kenward-Roger
// matrix (vcovAdj, KRmodcomp's FstatU) moves the interaction further, to
// 0.1151388: the working variates' rank-one stand-in for the expected
// derivatives gives about half of its adjustment here.  The DenDF are
// pbkrtest's formulas at the program's components with its ".vvp" weights
// (kr_average_information.R "3,10,25,40,61" 187.493 117.378 182.559
// "24477.9,-1841.01,5772.45,-23.1392,-465.289,1669.25"); the balanced
// ones are the classical strata.
TEST(KenwardRogerE2EAdjusted, NumericalRouteTestsOnTheAugmentedInverse) {
  struct Case {
    std::string label;
    std::vector<int> left_out;
    double g_block, g_plot;
    std::vector<TermWant> incremental;  // F, lambda (unused), DenDF
    std::vector<double> conditional;    // F-con by term, in the same order
  };
  const std::vector<Case> cases = {
      {"balanced",
       {},
       1.2111647,
       0.59893725,
       {{"mu", 245.140925813, 1.0, 5.0},
        {"variety", 1.48534038596, 1.0, 10.0},
        {"nitrogen", 37.6856470068, 1.0, 45.0},
        {"variety.nitrogen", 0.302823528993, 1.0, 45.0}},
       {245.140925813, 1.48534038596, 37.6856470068, 0.302823528993}},
      {"unbalanced",
       {3, 10, 25, 40, 61},
       1.0270263,
       0.64295876,
       {{"mu", 266.722899729, 1.0, 4.95352826347},
        {"variety", 1.17318244792, 1.0, 9.8762367633},
        {"nitrogen", 31.0502991067, 1.0, 40.3859140232},
        {"variety.nitrogen", 0.115312612043, 1.0, 40.5347440145}},
       {266.722899729, 1.32901616539, 31.0502991067, 0.115312612043}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const bool conditional : {false, true}) {
      const OatsRun r = run_oats(c.left_out, conditional ? "1 !KAD !TE !FCON 9 !EXTRA 3" : "1 !KAD !TE !EXTRA 3");
      ASSERT_EQ(r.exit_status, 0) << r.report;
      EXPECT_NE(r.report.find("F-values are adjusted to account for uncertainty"), std::string::npos) << r.report;
      // The reference's ratios are the run's.
      EXPECT_NEAR(msv_value(r.msv, 5), c.g_block, 2e-7) << r.msv;
      EXPECT_NEAR(msv_value(r.msv, 6), c.g_plot, 2e-7) << r.msv;
      const std::vector<TableRow> rows = incremental_table(r.aov, conditional ? "Conditional" : "Incremental");
      ASSERT_EQ(rows.size(), c.incremental.size()) << r.aov;
      for (std::size_t k = 0; k < rows.size(); ++k) {
        const TermWant& w = c.incremental[k];
        const TableRow* row = find_row(rows, w.name);
        ASSERT_NE(row, nullptr) << w.name << "\n" << r.aov;
        // Four decimals printed.
        const double f = conditional ? c.conditional[k] : w.f;
        EXPECT_NEAR(row->f, f, 5e-5 + 1e-6 * f) << w.name << (conditional ? " conditional" : " incremental");
        if (!conditional) {
          EXPECT_NEAR(row->dendf, w.dendf, 1e-4 * w.dendf) << w.name;
        }
      }
    }
  }
}

// "!KAD 2" without a denominator-df route ("!DDF -1"; the route is
// otherwise chosen by itself for a model this small): the ".vrb" file
// ("!VR") holds the dense part of the inverse augmented by the working
// variates instead of the plain inverse.  Checked through the variance of
// each variety x nitrogen cell mean (mu + variety + nitrogen + interaction
// in the program's numbering: the interaction's 12 equations variety by
// nitrogen, then nitrogen's 4, variety's 3 and mu, levels in the order
// the data meet them), which does not depend on how the equations are
// parametrised.  Reference: tests/e2e/refs/kadj_oats.py at the run's
// ratios (".msv"), "adjusted cells" and "unadjusted cells" of
//   /usr/bin/python3 kadj_oats.py oats.csv 3,10,25,40,61 1.0270263 0.64295876 cells
// The file holds single-precision values with six digits: 2e-5 relative;
// the adjustment moves cells 1, 3, 4 and 10 by 8e-4 to 2.4e-3.
TEST(KenwardRogerE2EAdjusted, AugmentedInverseGoesToTheVrbFile) {
  struct Case {
    std::string qualifiers;
    std::vector<double> cells;
  };
  const Case cases[] = {
      {"-1 !KAD 2 !TE !VR !EXTRA 3",
       {100.5190728, 81.23818407, 88.89611815, 89.10561567, 81.23818407, 81.23818407, 81.23818407, 81.23818407,
        81.23818407, 88.96454804, 81.23818407, 81.23818407}},
      {"-1 !VR !EXTRA 3",
       {100.4342115, 81.23818407, 88.88804521, 88.89203929, 81.23818407, 81.23818407, 81.23818407, 81.23818407,
        81.23818407, 88.83139648, 81.23818407, 81.23818407}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qualifiers);
    const OatsRun r = run_oats({3, 10, 25, 40, 61}, c.qualifiers);
    ASSERT_EQ(r.exit_status, 0) << r.report;
    EXPECT_NEAR(msv_value(r.msv, 5), 1.0270263, 2e-7) << r.msv;
    EXPECT_NEAR(msv_value(r.msv, 6), 0.64295876, 2e-7) << r.msv;
    std::istringstream in(r.vrb);
    std::vector<double> packed;
    for (double v = 0.0; in >> v;) packed.push_back(v);
    constexpr int kOrder = 21;  // sigma^2 and the 20 dense equations
    ASSERT_EQ(packed.size(), static_cast<std::size_t>(kOrder * (kOrder + 1) / 2)) << r.vrb;
    // Element (i, j) of the dense block, equations 1-based.
    const auto element = [&](int i, int j) {
      const int a = std::max(i, j) + 1, b = std::min(i, j) + 1;
      return packed[static_cast<std::size_t>(a * (a - 1) / 2 + b - 1)];
    };
    for (int v = 1; v <= 3; ++v)
      for (int n = 1; n <= 4; ++n) {
        const int cell[] = {(v - 1) * 4 + n, 12 + n, 16 + v, 20};
        double variance = 0.0;
        for (const int i : cell)
          for (const int j : cell) variance += element(i, j);
        const double want = c.cells[static_cast<std::size_t>((v - 1) * 4 + n - 1)];
        EXPECT_NEAR(variance, want, 2e-5 * want) << "cell " << v << "," << n;
      }
  }
}

// The numerical route ("!DDF 1"): the model evaluated again with each
// variance parameter moved by 1.0001, the derivatives by forward
// differences, weighted by the inverse of the run's average-information
// matrix (the variance matrix of the components that ".vvp" holds).  The
// fit stops when its log-likelihood has converged, one iteration before
// the algebraic route's, so its components and their variance matrix
// differ from lme4's optimum by up to 2 % on the unbalanced plots; the
// reference is therefore pbkrtest's formulas at the program's own
// components (report, six digits) with the program's W (".vvp"),
// tests/e2e/refs/kr_average_information.R:
//   balanced:   "" 214.491 106.069 177.095
//               "28446.3,-1507.34,4607.97,1.58798,-348.494,1393.98"
//   unbalanced: "3,10,25,40,61" 187.618 117.470 182.711
//               "23946.4,-1849.05,5780.61,-4.89051,-465.953,1673.42"
// (at lme4's optimum with W = AI^-1 there, the balanced design gives the
// classical 5, 10, 45 and 45 to 1e-5).  Forward differences with a
// relative step of 1e-4: 1e-3 relative.
TEST(KenwardRogerE2ENumerical, ForwardDifferencesWithTheRunsWeights) {
  const std::vector<KrCase> cases = {
      {"balanced",
       {},
       {{"mu", 0.0, 1.0, 5.01116299082},
        {"variety", 0.0, 1.0, 9.99942874753},
        {"nitrogen", 0.0, 1.0, 44.9972582462},
        {"variety.nitrogen", 0.0, 1.0, 44.9972582462}}},
      {"unbalanced",
       {3, 10, 25, 40, 61},
       {{"mu", 0.0, 1.0, 5.07363731658},
        {"variety", 0.0, 0.999963385073, 9.87781873002},
        {"nitrogen", 0.0, 0.999999436933, 40.3519144441},
        {"variety.nitrogen", 0.0, 0.999987804147, 40.5004246884}}},
  };
  for (const KrCase& c : cases) {
    SCOPED_TRACE(c.label);
    const OatsRun r = run_oats(c.left_out, "1");
    ASSERT_EQ(r.exit_status, 0) << r.report;
    EXPECT_NE(r.report.find("numerical derivatives"), std::string::npos) << r.report;
    const std::vector<TableRow> rows = incremental_table(r.aov);
    ASSERT_EQ(rows.size(), c.terms.size()) << r.aov << r.report;
    for (const TermWant& w : c.terms) {
      const TableRow* row = find_row(rows, w.name);
      ASSERT_NE(row, nullptr) << w.name << "\n" << r.aov;
      EXPECT_NEAR(row->dendf, w.dendf, 1e-3 * w.dendf) << w.name;
      EXPECT_NEAR(row->lambda, w.lambda, 1e-4) << w.name;
    }
  }
}

// A structured residual (examples/field_ar: yield ~ mu trt, residual
// ar1(row).ar1(col)) with "!DDF 1": the numerical route gives the DenDF,
// weighted by the inverse of the average information.  Reference: tests/e2e/refs/field_ar_kr.py, dense
// Kenward-Roger at the REML estimates of field_ar_reml.py with W the
// inverse of y'P V_i P V_j P y / 2 over (s2, pr, pc):
//   mu | mu 14.01276884 (lambda 1), trt | mu trt 76.37640003 (lambda
//   0.9990124048).
// The fit's correlations agree with the reference's to 1e-5; forward
// differences: 1e-3 relative.
TEST(KenwardRogerE2ENumerical, StructuredResidualByTheNumericalRoute) {
  const ExampleRun r = run_example("field_ar", "field_ar.csv", "!EXTRA 4", "!DDF 1 !EXTRA 4");
  ASSERT_EQ(r.exit_status, 0) << r.report;
  EXPECT_NE(r.report.find("numerical derivatives"), std::string::npos) << r.report;
  const std::vector<TableRow> rows = incremental_table(r.aov);
  const TermWant want[] = {{"mu", 0.0, 1.0, 14.01276884}, {"trt", 0.0, 0.9990124048, 76.37640003}};
  for (const TermWant& w : want) {
    const TableRow* row = find_row(rows, w.name);
    ASSERT_NE(row, nullptr) << w.name << "\n" << r.report;
    EXPECT_NEAR(row->dendf, w.dendf, 1e-3 * w.dendf) << w.name;
    EXPECT_NEAR(row->lambda, w.lambda, 1e-4) << w.name;
  }
}

// Two traits (examples/twotraits: US group and residual covariances over
// the traits, some trait values missing) with "!DDF 1": the six
// covariance parameters are perturbed in turn.  Reference:
// tests/e2e/refs/twotraits_kr.py (run in examples/twotraits), dense
// Kenward-Roger at the REML optimum of examples/twotraits/reference.py,
// W the inverse of the average information: Trait (the two means, 2 df)
// DenDF 8.032497688, lambda 0.8887695031.  The fit's parameters agree
// with the reference's to about 1e-6; forward differences: 1e-3.
TEST(KenwardRogerE2ENumerical, TwoTraitsByPerturbingEveryCovariance) {
  const std::string data_line = "twotraits.txt !SM 1 !EXTRA 4";
  const ExampleRun r = run_example("twotraits", "twotraits.txt", data_line, data_line + " !DDF 1");
  ASSERT_EQ(r.exit_status, 0) << r.report;
  const std::vector<TableRow> rows = incremental_table(r.aov);
  const TableRow* row = find_row(rows, "Trait");
  ASSERT_NE(row, nullptr) << r.report;
  EXPECT_NEAR(row->dendf, 8.032497688, 1e-3 * 8.03) << r.report;
  EXPECT_NEAR(row->lambda, 0.8887695031, 1e-3) << r.report;
}

// The numerical route with conditional tests ("!DDF 1 !FCON 9") on the
// unbalanced plots: each term in its maximal conditional incremental
// model (the mean alone, variety and nitrogen in the main-effects model,
// the interaction in the full model), which differs from the incremental
// model for variety only.  Reference: tests/e2e/refs/kr_conditional.R
// (pbkrtest's formulas) at the program's components and ".vvp" weights:
//   "3,10,25,40,61" 187.618 117.470 182.711
//   "23946.4,-1849.05,5780.61,-4.89051,-465.953,1673.42"
// Forward differences: 1e-3 relative.
TEST(KenwardRogerE2ENumerical, ConditionalTestsInTheirMaximalConditionalModels) {
  const OatsRun r = run_oats({3, 10, 25, 40, 61}, "1 !FCON 9");
  ASSERT_EQ(r.exit_status, 0) << r.report;
  const auto at = r.aov.find("Conditional Wald F statistics - calculation of Denominator degrees of freedom");
  ASSERT_NE(at, std::string::npos) << r.aov;
  EXPECT_NE(r.aov.find("(MCIM) which includes I, * and C terms", at), std::string::npos) << r.aov;
  const TermWant want[] = {{"mu", 0.0, 1.0, 5.07363731658},
                           {"variety", 0.0, 0.999958624089, 9.90336385081},
                           {"nitrogen", 0.0, 0.999999436933, 40.3519144441},
                           {"variety.nitrogen", 0.0, 0.999987804147, 40.5004246884}};
  const std::vector<TableRow> rows = incremental_table(r.aov, "Conditional");
  for (const TermWant& w : want) {
    const TableRow* row = find_row(rows, w.name);
    ASSERT_NE(row, nullptr) << w.name << "\n" << r.aov;
    EXPECT_NEAR(row->dendf, w.dendf, 1e-3 * w.dendf) << w.name;
    EXPECT_NEAR(row->lambda, w.lambda, 1e-4) << w.name;
  }
}

// The algebraic route ("!DDF") on models whose random terms are
// structured or whose residual is known up to its scale: a random
// regression (US 2 x 2 of intercepts and slopes by subject), a CORUH
// variety-by-environment term, and known weights, the first and last also
// with data rows left out.  Reference: tests/e2e/refs/structured_kr.py,
// dense Kenward-Roger at the components the reports print (Sigma column)
// with W the inverse of the expected information, as pbkrtest's vcovAdj
// weights; the components print six digits: 1e-4 relative.
struct StructuredCase {
  std::string label, folder, job, data;
  std::vector<int> left_out;
  std::vector<TermWant> terms;
};

TEST(KenwardRogerE2EStructured, AlgebraicRouteCoversStructuredTermsAndWeights) {
  const StructuredCase cases[] = {
      {"random_regression",
       "sleepstudy",
       "sleepstudy_us",
       "sleepstudy.csv",
       {},
       {{"mu", 0.0, 1.0, 17.0}, {"Days", 0.0, 1.0, 17.0}}},
      {"random_regression_unbalanced",
       "sleepstudy",
       "sleepstudy_us",
       "sleepstudy.csv",
       {3, 50, 77, 120, 161},
       {{"mu", 0.0, 1.0, 16.98900765}, {"Days", 0.0, 1.0, 16.98893023}}},
      {"coruh",
       "met",
       "met_coruh",
       "met.csv",
       {},
       {{"mu", 0.0, 1.0, 25.83265173}, {"env", 0.0, 0.9800979163, 49.66263314}}},
      {"weights_unbalanced",
       "dyestuff_weighted",
       "dyestuff_weighted",
       "dyestuff_weighted.csv",
       {1, 2, 7},
       {{"mu", 0.0, 1.0, 4.995009182}}},
  };
  for (const StructuredCase& c : cases) {
    SCOPED_TRACE(c.label);
    expect_algebraic_table(run_example_job(c.folder, c.job, c.data, c.left_out, "!SKIP 1", "!SKIP 1 !DDF"), c.terms,
                           false);
  }
}

// The algebraic route ("!DDF") on residuals with parameters of their own:
// ar1(row).ar1(col) on the 10 x 12 field (examples/field_ar), the same with
// a random units term, the oats split plot with one residual variance per
// nitrogen rate (examples/oats/oats_sections.os, run again from its own
// parameters so that the last iteration is taken at the optimum), and two
// traits with US group and residual matrices and some trait values
// missing (examples/twotraits).
// Reference: tests/e2e/refs/structured_residual_kr.py, dense Kenward-Roger
// at the parameters of the runs' ".msv" files (8 digits) with W the inverse
// of the expected information, as pbkrtest's vcovAdj weights, and the
// incremental Wald F at the REML scale of those parameters.  The last
// iteration's parameters differ from the listed ones by about 1e-5: 1e-4
// relative on DenDF and F.
TEST(KenwardRogerE2EStructured, AlgebraicRouteCoversResidualsWithParameters) {
  struct Case {
    std::string label, folder, job, data, from, to;
    bool continued;
    std::vector<TermWant> terms;
  };
  const Case cases[] = {
      {"ar1_by_ar1",
       "field_ar",
       "field_ar",
       "field_ar.csv",
       "!EXTRA 4",
       "!EXTRA 4 !DDF",
       false,
       {{"mu", 3199.675106, 1.0, 14.66609791}, {"trt", 13.13068354, 0.9990717223, 77.78877815}}},
      {"ar1_by_ar1_and_units",
       "field_ar",
       "field_ar_units",
       "field_ar.csv",
       "!MAXIT 40",
       "!MAXIT 40 !DDF",
       false,
       {{"mu", 2681.167156, 1.0, 6.488536651}, {"trt", 12.23740243, 0.9970347882, 67.45331676}}},
      {"sections",
       "oats",
       "oats_sections",
       "oats.csv",
       "!DDF",
       "!DDF",
       true,
       {{"mu", 233.6016944, 1.0, 5.0},
        {"variety", 1.813819293, 1.0, 10.0},
        {"nitrogen", 42.59453068, 0.934485694, 21.00699479},
        {"variety.nitrogen", 0.3058839356, 0.9207455105, 24.47853131}}},
      {"two_traits",
       "twotraits",
       "twotraits",
       "twotraits.txt",
       "!EXTRA 4",
       "!EXTRA 4 !DDF",
       false,
       {{"Trait", 199.1996208, 0.8888810795, 7.998275814}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    expect_algebraic_table(run_example_job(c.folder, c.job, c.data, {}, c.from, c.to, c.continued), c.terms, true);
  }
}

// "!KAD" on the ar1 x ar1 residual, alone and with the units term: the
// last term's statistic on the adjusted matrix, whose second-order sum
// takes the residual's pieces.  Reference: adjusted_last_term of
// tests/e2e/refs/structured_residual_kr.py (pbkrtest's vcovAdj without
// second derivatives, W the inverse expected information) at the
// parameters of the runs' ".msv" files; the unadjusted F values are
// 13.1307 and 12.2374.  The table prints four decimals.
TEST(KenwardRogerE2EAdjusted, StructuredResidualLastTermUsesTheAdjustedMatrix) {
  struct Case {
    std::string job, from;
    double f;
  };
  const Case cases[] = {{"field_ar", "!EXTRA 4", 12.71748427}, {"field_ar_units", "!MAXIT 40", 11.31829154}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    const ExampleRun r = run_example_job("field_ar", c.job, "field_ar.csv", {}, c.from, c.from + " !DDF !KAD !TE");
    ASSERT_EQ(r.exit_status, 0) << r.report;
    const std::vector<TableRow> rows = incremental_table(r.aov);
    const TableRow* row = find_row(rows, "trt");
    ASSERT_NE(row, nullptr) << r.aov;
    EXPECT_NEAR(row->f, c.f, 1e-4 * c.f) << r.aov;
  }
}

INSTANTIATE_TEST_SUITE_P(Oats, KenwardRogerE2E, ::testing::ValuesIn(kr_cases()),
                         [](const auto& info) { return info.param.label; });

// The Wald table of a report and what follows it up to the last line
// (which tells the time).
std::string wald_table(const std::string& report) {
  const auto at = report.find("Wald F statistics");
  if (at == std::string::npos) return {};
  const auto end = report.find(" Finished:", at);
  return report.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The DenDF that a small model gets by default are left out in a
// workspace above 100 Mbytes: the report then says why and names "!DDF",
// which gives the same table in any workspace.  (oats without its "!DDF";
// the workspace only chooses, so no figure depends on it.)
TEST(KenwardRogerE2EWorkspace, DefaultDenDfLeftOutOnlyWithANotice) {
  const ExampleRun base = run_example_job("oats", "oats", "oats.csv", {}, "!DDF", "");
  ASSERT_EQ(base.exit_status, 0) << base.report;
  const std::string table = wald_table(base.report);
  ASSERT_NE(table.find("DenDF"), std::string::npos) << base.report;
  const std::string notice = " Notice: DenDF are not calculated: they are calculated by default only in a";
  struct Case {
    const char* qualifiers;
    bool left_out;  // no DenDF, and the notice
  };
  const Case cases[] = {{"!WORKSPACE 100", false}, {"!WORKSPACE 101", true}, {"!DDF !WORKSPACE 101", false}};
  for (const Case& c : cases) {
    const ExampleRun r = run_example_job("oats", "oats", "oats.csv", {}, "!DDF", c.qualifiers);
    ASSERT_EQ(r.exit_status, 0) << c.qualifiers << "\n" << r.report;
    EXPECT_EQ(r.report.find(notice) != std::string::npos, c.left_out) << c.qualifiers << "\n" << r.report;
    if (c.left_out) {
      EXPECT_EQ(wald_table(r.report).find("DenDF"), std::string::npos) << c.qualifiers << "\n" << r.report;
      EXPECT_NE(r.report.find("         workspace of at most 100 Mbytes and this run has 101 Mbytes."),
                std::string::npos)
          << r.report;
      EXPECT_NE(r.report.find("         Use !DDF to calculate them in any workspace (!DDF -1: none)."),
                std::string::npos)
          << r.report;
    } else {
      EXPECT_EQ(wald_table(r.report), table) << c.qualifiers;
    }
  }
}

}  // namespace
}  // namespace ostrel::e2e
