// The Wald F table at the end of a fit: the incremental statistics, the
// conditional statistics that respect marginality, the probabilities at
// the residual df, and the details file ".aov".
//
// Data: a two-factor trial (A 2 levels x B 3 levels) in six random blocks,
// one plot per block and cell (made once with numpy, seed 20261215: block
// effects N(0, 1.5^2), plot errors N(0, 1), y rounded to 2 decimals); the
// unbalanced set leaves out plots 3, 20 and 29.  Model y ~ mu A B A.B with
// Block random.
//
// Reference figures (R 4.2, lme4 1.1-31, options(digits = 17)):
//   fit <- lmer(y ~ A*B + (1|Block), d, REML = TRUE); vc <- VarCorr(fit)
//   V <- sb Z Z' + s2 I at lme4's components, Vi <- solve(V);
//   R(X) = y'Vi X (X'Vi X)^- X'Vi y for the design of a model formula X;
//   sequential (incremental) F of a term = (R(with) - R(without)) / df, the
//   terms entering as mu, A, B, A:B (lme4's anova(fit) gives the same F for
//   A, B and A:B); conditional F respecting marginality: A | mu B =
//   (R(~A+B) - R(~B)) / 1, B | mu A = (R(~A+B) - R(~A)) / 2, A:B | all =
//   (R(~A*B) - R(~A+B)) / 2, which is also the Wald statistic of lme4's
//   A:B coefficients, b' vcov^-1 b / 2.
//   Denominator df: Kenward-Roger (pbkrtest 0.5.2, contrasts contr.sum),
//   each term in its test model X_k (incremental: the terms up to it;
//   conditional: the terms its marginality pattern keeps, mu A B for A and
//   for B) at the full fit's variance parameters and with its W:
//     SG <- pbkrtest:::get_SigmaG(fit); Phi <- solve(t(X_k) solve(SG$Sigma) X_k)
//     PhiA <- pbkrtest:::vcovAdj_internal(Phi, SG, X_k)
//     attr(PhiA, "W") <- attr(vcovAdj(fit), "W")
//     pbkrtest:::.KR_adjust(PhiA, Phi, L, b, 0)$ddf
//   The balanced trial has the stratum df: 5 for mu (blocks), 25 for A, B
//   and A.B (plots within blocks); the unbalanced one 4.996 for mu and
//   22.02 for the others (lambda within 3e-8 of 1).
//   Probabilities: pf(lambda F, df, round(DenDF), lower.tail = FALSE).
// The table prints F in F9.2 and p in F6.3: F is held to the printed
// rounding plus 1e-4 relative (the fit agrees with lme4's components to
// about 1e-5), p to the printed rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

const char* const kPlots[] = {
    "12.37,a1,b1,k1", "13.54,a1,b2,k1", "11.45,a1,b3,k1", "13.89,a2,b1,k1", "17.12,a2,b2,k1", "14.72,a2,b3,k1",
    "6.82,a1,b1,k2",  "6.34,a1,b2,k2",  "6.23,a1,b3,k2",  "7.61,a2,b1,k2",  "7.71,a2,b2,k2",  "8.04,a2,b3,k2",
    "10.82,a1,b1,k3", "11.40,a1,b2,k3", "10.38,a1,b3,k3", "11.78,a2,b1,k3", "12.90,a2,b2,k3", "11.09,a2,b3,k3",
    "8.32,a1,b1,k4",  "9.35,a1,b2,k4",  "9.34,a1,b3,k4",  "9.35,a2,b1,k4",  "11.33,a2,b2,k4", "9.47,a2,b3,k4",
    "11.71,a1,b1,k5", "10.25,a1,b2,k5", "10.62,a1,b3,k5", "9.23,a2,b1,k5",  "11.59,a2,b2,k5", "10.75,a2,b3,k5",
    "12.36,a1,b1,k6", "12.41,a1,b2,k6", "10.84,a1,b3,k6", "13.33,a2,b1,k6", "16.54,a2,b2,k6", "12.86,a2,b3,k6"};

// The data file without the plots numbered (1-based) in `left_out`.
std::string data_file(const std::vector<int>& left_out) {
  std::string text = "y,A,B,Block\n";
  for (int k = 1; k <= 36; ++k) {
    bool out = false;
    for (const int j : left_out) out = out || j == k;
    if (!out) text += std::string(kPlots[k - 1]) + "\n";
  }
  return text;
}

struct WaldRun {
  int exit_status = -1;
  std::string report, aov, vrb;
};

// Runs the trial with the fixed model `fixed` and the statement lines
// `before_header` between the model line and the residual line.
WaldRun run_trial(const std::vector<int>& left_out, const std::string& qualifiers,
                  const std::string& fixed = "mu A B A.B", const std::string& before_header = "") {
  TempFolder folder("wald");
  write_file(folder.path() / "trial.csv", data_file(left_out));
  write_file(folder.path() / "trial.os",
             "Two factors in six random blocks\n y\n A !A\n B !A\n Block !A\ntrial.csv !SKIP 1 " + qualifiers +
                 "\ny ~ " + fixed + " !r Block\n" + before_header + "residual units\n");
  WaldRun r;
  r.exit_status = run_ostrel({"trial.os"}, folder.path()).exit_status;
  r.report = read_file(folder.path() / "trial.osr");
  r.aov = read_file(folder.path() / "trial.aov");
  r.vrb = read_file(folder.path() / "trial.vrb");
  return r;
}

std::string squeezed(const std::string& text) {
  std::istringstream in(text);
  std::string word, out;
  while (in >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

// One row of the table as its columns lay it out: (I4,1X,A30,I5,A10,A9,
// A10,A1,A6).
struct Row {
  std::string name;
  int numdf = 0;
  std::string dendf, finc, fcon, margin, p;
};

Row parse_row(const std::string& line) {
  const auto field = [&](std::size_t from, std::size_t width) {
    return from < line.size() ? squeezed(line.substr(from, width)) : std::string();
  };
  return Row{field(5, 30), std::atoi(field(35, 5).c_str()), field(40, 10), field(50, 9), field(59, 10), field(69, 1),
             field(70, 6)};
}

// The heading and the rows of the Wald table (rows up to the first
// empty line).
std::vector<std::string> wald_lines(const std::string& report) {
  const auto at = report.find("Wald F statistics");
  if (at == std::string::npos) return {};
  std::vector<std::string> lines;
  for (const std::string& line : lines_of(report.substr(at))) {
    if (lines.size() >= 2 && squeezed(line).empty()) break;
    lines.push_back(line);
  }
  return lines;
}

constexpr double kNone = -1.0;  // no figure checked

struct Want {
  std::string name;
  int numdf;
  std::string dendf;  // the DenDF text of the row
  double finc, fcon;  // fcon kNone: not checked; 0: "NA"
  double p;           // p of F-con with conditional tests, else of F-inc
};

struct WaldCase {
  std::string label;
  std::vector<int> left_out;
  std::string qualifiers;
  std::string heading;
  std::vector<Want> rows;
};

std::vector<WaldCase> wald_cases() {
  const std::string inc_heading = "     Source of Variation           NumDF     DenDF    F-inc            P-inc";
  const std::string con_heading = "     Source of Variation           NumDF    DenDF_con F-inc    F-con M P-con";
  return {
      // Balanced: sequential F = the analysis-of-variance F for A, B and
      // A.B.
      {"balanced_incremental",
       {},
       "",
       inc_heading,
       {{"mu", 1, "5.0", 120.664654848, kNone, 0.000108778762582},
        {"A", 1, "25.0", 20.7974845406, kNone, 0.000116443105278},
        {"B", 2, "25.0", 6.53359948129, kNone, 0.00521631228451},
        {"A.B", 2, "25.0", 3.14306633413, kNone, 0.0605831116987}}},
      // Balanced with conditional tests: every marginal F equals the
      // sequential one.
      {"balanced_conditional",
       {},
       "!FCON 9",
       con_heading,
       {{"mu", 1, "5.0", 120.664654848, kNone, kNone},
        {"A", 1, "25.0", 20.7974845406, 20.7974845406, 0.000116443105278},
        {"B", 2, "25.0", 6.53359948129, 6.53359948129, 0.00521631228451},
        {"A.B", 2, "25.0", 3.14306633413, 3.14306633413, 0.0605831116987}}},
      // Unbalanced: A's marginal F (given B) differs from its sequential F.
      {"unbalanced_conditional",
       {3, 20, 29},
       "!FCON 9",
       con_heading,
       {{"mu", 1, "5.0", 114.36987371, kNone, kNone},
        {"A", 1, "22.0", 17.3823558233, 18.1487148284, 0.000319619364104},
        {"B", 2, "22.0", 6.16970975617, 6.16970975617, 0.00746323412398},
        {"A.B", 2, "22.0", 4.24649649369, 4.24649649369, 0.0275707708599}}},
      // A setting below the number of tested terms: the main effects that
      // A.B is built from get no conditional statistic ("NA", and "NA" for
      // p as the denominator df are asked for); A.B gets the Wald
      // statistic of its own effects.
      {"unbalanced_own_effects",
       {3, 20, 29},
       "!FCON 1",
       con_heading,
       {{"A", 1, "22.0", 17.3823558233, 0.0, kNone},
        {"B", 2, "22.0", 6.16970975617, 0.0, kNone},
        {"A.B", 2, "22.0", 4.24649649369, 4.24649649369, 0.0275707708599}}},
  };
}

class WaldTableE2E : public ::testing::TestWithParam<WaldCase> {};

TEST_P(WaldTableE2E, StatisticsAndProbabilitiesEqualTheReference) {
  const WaldCase& c = GetParam();
  const WaldRun r = run_trial(c.left_out, c.qualifiers);
  ASSERT_EQ(r.exit_status, 0) << r.report;
  const std::vector<std::string> lines = wald_lines(r.report);
  ASSERT_GE(lines.size(), 6u) << r.report;
  EXPECT_EQ(lines[1], c.heading);
  for (const Want& w : c.rows) {
    const Row* found = nullptr;
    std::vector<Row> rows;
    for (std::size_t k = 2; k < lines.size(); ++k) rows.push_back(parse_row(lines[k]));
    for (const Row& row : rows)
      if (row.name == w.name) found = &row;
    ASSERT_NE(found, nullptr) << w.name << "\n" << r.report;
    const Row& row = *found;
    EXPECT_EQ(row.numdf, w.numdf) << w.name;
    EXPECT_EQ(row.dendf, w.dendf) << w.name;
    EXPECT_NEAR(std::strtod(row.finc.c_str(), nullptr), w.finc, 0.005 + 1e-4 * w.finc) << w.name;
    if (w.fcon == 0.0) {
      EXPECT_EQ(row.fcon, "NA") << w.name;
      EXPECT_EQ(row.p, "NA") << w.name;
    } else if (w.fcon > 0.0) {
      EXPECT_NEAR(std::strtod(row.fcon.c_str(), nullptr), w.fcon, 0.005 + 1e-4 * w.fcon) << w.name;
    }
    if (w.p == kNone) continue;
    if (w.p < 0.001) {
      EXPECT_EQ(row.p, "<.001") << w.name;
    } else {
      EXPECT_NEAR(std::strtod(row.p.c_str(), nullptr), w.p, 0.0005 + 1e-6) << w.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Trials, WaldTableE2E, ::testing::ValuesIn(wald_cases()),
                         [](const auto& info) { return info.param.label; });

// Without denominator df ("!DDF -1") the table has neither DenDF nor
// probabilities; the incremental F stay.  This run stops one iteration
// earlier (S2 0.81926 against the converged 0.81882), so F is held to
// 1e-3 relative.
TEST(WaldE2E, WithoutDenominatorDfNoProbabilities) {
  const WaldRun r = run_trial({}, "!DDF -1");
  ASSERT_EQ(r.exit_status, 0) << r.report;
  const std::vector<std::string> lines = wald_lines(r.report);
  ASSERT_GE(lines.size(), 6u) << r.report;
  EXPECT_EQ(lines[1], "     Source of Variation           NumDF              F-inc  ");
  const Row a = parse_row(lines[3]);
  EXPECT_EQ(a.name, "A");
  EXPECT_NEAR(std::strtod(a.finc.c_str(), nullptr), 20.7974845406, 0.005 + 1e-3 * 20.8);
  EXPECT_EQ(a.p, "");
}

// The details file holds the numerator-df table recorded during the
// first absorption, rows in model order.  Entry (i, j) is the rank of term
// i's block once the terms after term j (and Block) are absorbed, worked
// out by hand from the cell counts: with Block alone absorbed (its effects
// are shrunk, so nothing is lost) A.B keeps its 6 cells, B 3 levels, A 2
// and mu 1; after mu, A.B keeps 5, B 2 and A 1; after mu and A, A.B keeps
// 4 and B 2; after mu, A and B, A.B keeps its 2 interaction df.
TEST(WaldE2E, DetailsFileHoldsTheNumeratorDfTable) {
  const WaldRun r = run_trial({}, "");
  ASSERT_EQ(r.exit_status, 0) << r.report;
  const std::vector<std::string> lines = lines_of(r.aov);
  ASSERT_GE(lines.size(), 10u) << r.aov;
  EXPECT_EQ(lines[0], " This file reports details concerning the calculation and testing of the");
  EXPECT_EQ(squeezed(lines[5]), "Source 4 3 2 1") << r.aov;
  EXPECT_EQ(squeezed(lines[6]), "1 mu 6 3 2 1") << r.aov;
  EXPECT_EQ(squeezed(lines[7]), "2 A 5 2 1") << r.aov;
  EXPECT_EQ(squeezed(lines[8]), "3 B 4 2") << r.aov;
  EXPECT_EQ(squeezed(lines[9]), "4 A.B 2") << r.aov;
}

const char* const kNotAdjusted = "         F_con is not adjusted for following dependent terms.";

// The row of the term `name` in the Wald table of a report.
Row wald_row(const std::string& report, const std::string& name) {
  const std::vector<std::string> lines = wald_lines(report);
  for (std::size_t k = 2; k < lines.size(); ++k) {
    const Row row = parse_row(lines[k]);
    if (row.name == name) return row;
  }
  return Row{};
}

// A user's own test ("!FOWN B | mu": B tested, mu its background) on the
// unbalanced trial: B is tested against mu alone, with model code "O"; the
// other terms keep their usual conditional tests.  Reference figures (R
// 4.2, lme4 1.1-31, V and R() as at the top of this file):
//   B | mu: (R(~B) - R(~1)) / 2 = 5.7865302536301684; its Kenward-Roger
//   DenDF in the model mu B (pbkrtest, as at the top of this file)
//   22.0169501237, lambda 1 to 2e-8:
//   pf(5.7865302536301684, 2, 22, lower.tail = FALSE) = 0.00956641554404;
//   A | mu B = 18.1487148284 and A:B | all = 4.24649649369 as above.
TEST(WaldE2E, OwnTestAgainstItsBackgroundTerms) {
  const WaldRun r = run_trial({3, 20, 29}, "", "mu A B A.B", "!FOWN B | mu\n");
  ASSERT_EQ(r.exit_status, 0) << r.report;
  const Row b = wald_row(r.report, "B");
  EXPECT_NEAR(std::strtod(b.fcon.c_str(), nullptr), 5.7865302536301684, 0.005 + 1e-4 * 5.79) << r.report;
  EXPECT_EQ(b.margin, "O") << r.report;
  EXPECT_EQ(b.dendf, "22.0") << r.report;
  EXPECT_NEAR(std::strtod(b.p.c_str(), nullptr), 0.00956641554404, 0.0005 + 1e-6) << r.report;
  const Row a = wald_row(r.report, "A");
  EXPECT_NEAR(std::strtod(a.fcon.c_str(), nullptr), 18.1487148284, 0.005 + 1e-4 * 18.1) << r.report;
  EXPECT_EQ(a.margin, "A");
  const Row ab = wald_row(r.report, "A.B");
  EXPECT_NEAR(std::strtod(ab.fcon.c_str(), nullptr), 4.24649649369, 0.005 + 1e-4 * 4.2) << r.report;
  EXPECT_EQ(ab.margin, "B");
  EXPECT_NE(r.aov.find(" High Model codes (OP...) indicate F-con tests that were explicitly"), std::string::npos)
      << r.aov;
  EXPECT_EQ(r.report.find(kNotAdjusted), std::string::npos) << r.report;
}

// Conditional statistics formed in the full model: without mu, A keeps
// both its effects and gets a statistic although A.B, built from it, stays
// in the model, so the table is followed by the notice; with mu, A and B
// lose a df each and get none, and no notice is due.
TEST(WaldE2E, NoticeWhenFconKeepsALaterTermBuiltFromIt) {
  const WaldRun without_mu = run_trial({3, 20, 29}, "!FCON 1", "A B A.B");
  ASSERT_EQ(without_mu.exit_status, 0) << without_mu.report;
  EXPECT_NE(without_mu.report.find(std::string(kNotAdjusted) + "\n"), std::string::npos) << without_mu.report;
  const WaldRun with_mu = run_trial({3, 20, 29}, "!FCON 1");
  ASSERT_EQ(with_mu.exit_status, 0) << with_mu.report;
  EXPECT_EQ(with_mu.report.find(kNotAdjusted), std::string::npos) << with_mu.report;
}

// "!VR": the ".vrb" file holds the triangle of order 13 (sigma^2, then
// each dense equation's solution and its row of the inverse coefficient
// block times sigma^2) as 91 single-precision values.  The dense equations
// run A.B (a1b1 a1b2 a1b3 a2b1 a2b2 a2b3), B (b1 b2 b3), A (a1 a2), mu,
// the first levels aliased (zero rows), so the other rows hold lme4's
// coefficients and the diagonal of vcov under the same first-level
// constraints (R 4.2, lme4 1.1-31 on the unbalanced trial:
// sigma(fit)^2 = 0.75675018693969309, fixef(fit), diag(vcov(fit))).  Held
// to 1e-4 relative (the fit's agreement with lme4) plus the 6 digits of
// E15.6.
TEST(WaldE2E, VrbFileHoldsTheDenseTriangle) {
  const WaldRun r = run_trial({3, 20, 29}, "!VR");
  ASSERT_EQ(r.exit_status, 0) << r.report;
  std::istringstream in(r.vrb);
  std::vector<double> v;
  for (double x = 0; in >> x;) v.push_back(x);
  ASSERT_EQ(v.size(), 91u) << r.vrb;
  EXPECT_NEAR(v[0], 0.75675018693969309, 1e-4 * 0.757);
  struct Coefficient {
    int row;  // row of the triangle
    double solution, variance;
  };
  const Coefficient want[] = {{6, 2.154770417490253109, 0.56725007028489838},     // Aa2:Bb2
                              {7, 0.597540878940515663, 0.53473873051637411},     // Aa2:Bb3
                              {9, 0.083217539083977984, 0.28248866820314239},     // Bb2
                              {10, -0.307540878940519291, 0.28248866820314256},   // Bb3
                              {12, 0.464999999999997526, 0.25225006231323105},    // Aa2
                              {13, 10.400000000000044764, 1.16011332126812117}};  // (Intercept)
  for (const Coefficient& c : want) {
    const std::size_t first = static_cast<std::size_t>(c.row * (c.row - 1) / 2);
    EXPECT_NEAR(v[first], c.solution, 1e-4 * std::fabs(c.solution) + 1e-6) << c.row;
    EXPECT_NEAR(v[first + c.row - 1], c.variance, 1e-4 * c.variance) << c.row;
  }
  for (const int aliased : {2, 3, 4, 5, 8, 11}) {
    const std::size_t first = static_cast<std::size_t>(aliased * (aliased - 1) / 2);
    EXPECT_EQ(v[first + aliased - 1], 0.0) << aliased;
  }
}

}  // namespace
}  // namespace ostrel::e2e
