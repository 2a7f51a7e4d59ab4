// The result sections written at the end of a fit of the example jobs
// (examples/<name>/, run in a temporary copy of their folder): the
// variance-component table of the report, the variance matrix of the
// components in ".vvp", the solutions in the solution file and the Wald F
// table.
//
// Reference figures:
//  - R 4.2 with lme4 1.1-31 (lmer(..., REML = TRUE)), as listed in the
//    project's reference file or computed by the R code quoted at each case;
//  - dense numpy calculations (/usr/bin/python3) at the reference variance
//    components, spelled out at each case.  With V = sum_k theta_k V_k the
//    marginal variance (V_k = Z_k Z_k' for a component, I for the residual,
//    Z_1 Z_2' + Z_2 Z_1' for a covariance) and P = V^-1 - V^-1 X (X' V^-1 X)^-1
//    X' V^-1, the average-information matrix on the component scale is
//    AI_kl = 0.5 y' P V_k P V_l P y; ".vvp" holds its inverse and "Sigma/SE"
//    is theta_k / sqrt((AI^-1)_kk).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

// The side files of one run of an example job.
struct JobRun {
  int exit_status = -1;
  std::string report, vvp, sln_csv;
};

// Runs examples/<folder>/<job>.os in a copy of its folder; `qualifiers`
// are added to the data-file line (e.g. "!SLN 2" for the comma-separated
// solution file, whose values carry six significant digits).
JobRun run_job(const std::string& folder_name, const std::string& job, const std::string& qualifiers = "") {
  TempFolder folder("report-" + job);
  const fs::path source = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / folder_name;
  for (const auto& e : fs::directory_iterator(source)) fs::copy(e.path(), folder.path() / e.path().filename());
  if (!qualifiers.empty()) {
    std::string text = read_file(folder.path() / (job + ".os"));
    const auto at = text.find(" !SKIP 1");
    if (at != std::string::npos) text.insert(at + 8, " " + qualifiers);
    write_file(folder.path() / (job + ".os"), text);
  }
  JobRun r;
  r.exit_status = run_ostrel({"-X", job + ".os"}, folder.path()).exit_status;
  r.report = read_file(folder.path() / (job + ".osr"));
  r.vvp = read_file(folder.path() / (job + ".vvp"));
  r.sln_csv = read_file(folder.path() / (job + "_sln.csv"));
  return r;
}

std::string squeezed(const std::string& text) {
  std::istringstream in(text);
  std::string word, out;
  while (in >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

// One value line of the variance-component table: the label (columns
// 2-35, blanks squeezed), gamma (36-49), the component (50-63) and the
// component / SE ratio (64-70).
struct VcRow {
  double gamma = 0.0, component = 0.0, ratio = 0.0;
};

// The table after the " Model_Term" heading, up to the first empty line.
std::map<std::string, VcRow> vc_table(const std::string& report) {
  std::map<std::string, VcRow> rows;
  const std::vector<std::string> lines = lines_of(report);
  auto it = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with(" Model_Term"); });
  if (it == lines.end()) return rows;
  for (++it; it != lines.end() && it->size() >= 70; ++it) {
    VcRow row;
    row.gamma = std::strtod(it->substr(35, 14).c_str(), nullptr);
    row.component = std::strtod(it->substr(49, 14).c_str(), nullptr);
    row.ratio = std::strtod(it->substr(63, 7).c_str(), nullptr);
    rows[squeezed(it->substr(1, 34))] = row;
  }
  return rows;
}

// The packed triangle after " Variance of Variance components" in ".vvp".
std::vector<double> vvp_matrix(const std::string& vvp, int& order) {
  std::vector<double> v;
  const auto at = vvp.find(" Variance of Variance components");
  order = 0;
  if (at == std::string::npos) return v;
  std::istringstream in(vvp.substr(at + 33));
  in >> order;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

// The solution file lines "term,level,effect,se" by "term,level".
struct Effect {
  double value = 0.0, se = 0.0;
};
std::map<std::string, Effect> solutions(const std::string& csv) {
  std::map<std::string, Effect> out;
  for (const std::string& line : lines_of(csv)) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string part; std::getline(in, part, ',');) f.push_back(squeezed(part));
    if (f.size() < 4 || f[0] == "ModTerm") continue;
    out[f[0] + "," + f[1]] = Effect{std::strtod(f[2].c_str(), nullptr), std::strtod(f[3].c_str(), nullptr)};
  }
  return out;
}

// ---------------------------------------------------------------------------
// The variance-component table against the reference fits.

struct TableCase {
  std::string folder, job;
  std::vector<std::pair<std::string, double>> components;  // label, component
};

std::vector<TableCase> table_cases() {
  return {
      // lmer(Yield ~ 1 + (1|Batch)): Batch 1764.05, residual 2451.25.
      {"dyestuff", "dyestuff", {{"Batch IDV_V 6", 1764.05}, {"Residual SCA_V 30", 2451.25}}},
      // lmer(diameter ~ 1 + (1|plate) + (1|sample)) stops 6e-5 short of the
      // maximum (see fits_e2e_test.cpp); the dense numpy maximisation gives
      // the ratios 12.33706099 (sample) and 2.37060705 (plate) with
      // S2 = 0.30241546: components are those ratios times S2.
      {"penicillin",
       "penicillin",
       {{"sample IDV_V 6", 12.33706099 * 0.30241546},
        {"plate IDV_V 24", 2.37060705 * 0.30241546},
        {"Residual SCA_V 144", 0.30241546}}},
      // lmer(Reaction ~ Days + (1|Subject)): Subject 1378.1785, residual 960.45658.
      {"sleepstudy", "sleepstudy", {{"Subject IDV_V 18", 1378.1785}, {"Residual SCA_V 180", 960.45658}}},
      // Reaction ~ Days + (Days|Subject): numpy maximum (see
      // fits_e2e_test.cpp), ratios 0.9345726, 0.01466443, 0.05354934 with
      // S2 = 654.9410266 (lme4: 612.10016, 9.604409, 35.071714, 654.94001).
      {"sleepstudy",
       "sleepstudy_us",
       {{"Subject US_V 1 1", 0.9345726 * 654.9410266},
        {"Subject US_C 2 1", 0.01466443 * 654.9410266},
        {"Subject US_V 2 2", 0.05354934 * 654.9410266},
        {"Residual SCA_V 180", 654.9410266}}},
      // lmer(distance ~ age + Sex + (1|Subject)): Subject 3.2667837, residual 2.049456.
      {"orthodont", "orthodont", {{"Subject IDV_V 27", 3.2667837}, {"Residual SCA_V 108", 2.049456}}},
  };
}

class ReportTableE2E : public ::testing::TestWithParam<TableCase> {};

TEST_P(ReportTableE2E, ComponentsEqualTheReferenceFit) {
  const TableCase& c = GetParam();
  const JobRun r = run_job(c.folder, c.job);
  ASSERT_EQ(r.exit_status, 0) << r.report;
  const std::map<std::string, VcRow> rows = vc_table(r.report);
  ASSERT_EQ(rows.size(), c.components.size()) << r.report;
  const double residual = c.components.back().second;
  for (const auto& [label, component] : c.components) {
    ASSERT_TRUE(rows.contains(label)) << label << "\n" << r.report;
    const VcRow& row = rows.at(label);
    // The fit's ratios agree to 1e-5 (fits_e2e_test.cpp); G14.6 keeps six
    // significant digits.
    EXPECT_NEAR(row.component, component, 2e-5 * std::fabs(component)) << c.job << " " << label;
    // Gamma form: the first value column holds component / residual.
    EXPECT_NEAR(row.gamma, component / residual, 2e-5 * std::fabs(component / residual)) << c.job << " " << label;
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, ReportTableE2E, ::testing::ValuesIn(table_cases()),
                         [](const auto& info) { return info.param.job; });

// ---------------------------------------------------------------------------
// "Sigma/SE" and ".vvp" against the inverse of the dense AI matrix on the
// component scale at the reference components (numpy, as in the heading).

struct AiCase {
  std::string folder, job;
  std::vector<std::pair<std::string, double>> ratios;  // label, theta_k / sqrt((AI^-1)_kk)
  std::vector<double> inverse;                         // AI^-1, packed rows in the table's order
};

std::vector<AiCase> ai_cases() {
  return {
      // Z the Batch incidence; theta = (1764.05000643, 2451.24999861).
      {"dyestuff",
       "dyestuff",
       {{"Batch IDV_V 6", 1.23123256487}, {"Residual SCA_V 30", 3.46410161612}},
       {2052776.1678164054, -100143.77587130509, 500718.8793565254}},
      // Z the Subject incidence, X = (1, age, Sex = Female);
      // theta = (3.26678373039, 2.04945601726).
      {"orthodont",
       "orthodont",
       {{"Subject IDV_V 27", 3.047458363447}, {"Residual SCA_V 108", 6.324555322279}},
       {1.149119532124, -0.026251687276, 0.105006749103}},
      // Z1 the Subject incidence, Z2 = Z1 times Days, X = (1, Days);
      // theta = (S2, v11, c21, v22) = 654.9410266 x (1, 0.9345726,
      // 0.01466443, 0.05354934); the residual is listed first here.
      {"sleepstudy",
       "sleepstudy_us",
       {{"Residual SCA_V 180", 8.485281377298},
        {"Subject US_V 1 1", 2.119552302331},
        {"Subject US_C 2 1", 0.205755177351},
        {"Subject US_V 2 2", 2.372582468061}},
       {5957.607611313, -2058.082629363, 83395.42095624, 324.9604151625, -2688.407728621, 2178.879545833,
        -72.21342559167, 105.2099427264, -136.1057240442, 218.5093391576}},
  };
}

class ReportAiE2E : public ::testing::TestWithParam<AiCase> {};

TEST_P(ReportAiE2E, RatiosAndVvpMatrixAreTheInverseAiMatrix) {
  const AiCase& c = GetParam();
  const JobRun r = run_job(c.folder, c.job);
  ASSERT_EQ(r.exit_status, 0) << r.report;
  const std::map<std::string, VcRow> rows = vc_table(r.report);
  for (const auto& [label, ratio] : c.ratios) {
    ASSERT_TRUE(rows.contains(label)) << label << "\n" << r.report;
    EXPECT_NEAR(rows.at(label).ratio, ratio, 0.0051) << c.job << " " << label;  // printed with 2 decimals
  }
  int order = 0;
  const std::vector<double> v = vvp_matrix(r.vvp, order);
  ASSERT_EQ(static_cast<std::size_t>(order), c.ratios.size()) << r.vvp;
  ASSERT_EQ(v.size(), c.inverse.size()) << r.vvp;
  // Six significant digits, and an AI matrix formed one update before the
  // final parameters: 1e-4 of the largest element.
  const double big = std::fabs(*std::max_element(c.inverse.begin(), c.inverse.end()));
  for (std::size_t k = 0; k < v.size(); ++k) EXPECT_NEAR(v[k], c.inverse[k], 1e-4 * big) << c.job << " element " << k;
}

INSTANTIATE_TEST_SUITE_P(Examples, ReportAiE2E, ::testing::ValuesIn(ai_cases()),
                         [](const auto& info) { return info.param.job; });

// The variance-component block of the Dyestuff report as text.  Its
// figures: gamma 1764.05 / 2451.25 = 0.719653, the components of the
// reference fit, the ratios of the dense AI inverse above, "% C" 0 since
// the converged fit moved its values by far less than 1% of an SE in the
// last iteration, and P for the positive components.
TEST(ReportE2E, DyestuffTableBlockAsText) {
  const JobRun r = run_job("dyestuff", "dyestuff");
  ASSERT_EQ(r.exit_status, 0) << r.report;
  const std::string block =
      "\n"
      " Model_Term                             Gamma         Sigma   Sigma/SE   % C\n"
      " Batch                   IDV_V    6  0.719653       1764.05       1.23   0 P\n"
      " Residual                SCA_V   30   1.00000       2451.25       3.46   0 P\n";
  EXPECT_NE(r.report.find(block), std::string::npos) << r.report;
  // ".vvp" starts with the matrix of the two listed components.
  EXPECT_TRUE(r.vvp.starts_with(" Variance of Variance components     2\n")) << r.vvp;
}

// ---------------------------------------------------------------------------
// Solutions and their standard errors in the solution file.

struct SolutionCase {
  std::string folder, job;
  std::vector<std::pair<std::string, Effect>> effects;  // "term,level", value and SE
};

std::vector<SolutionCase> solution_cases() {
  return {
      // Fixed: fixef and sqrt(diag(vcov)) of lmer(Yield ~ 1 + (1|Batch)).
      // Random: ranef of that fit; their SEs are the square roots of the
      // diagonal of the inverse of the dense mixed-model coefficient matrix
      // [X'X, X'Z; Z'X, Z'Z + s2/sb I] / s2 at sb = 1764.05000643,
      // s2 = 2451.24999861 (numpy).  lme4's condVar (19.5866) leaves out
      // the uncertainty of the fixed effects and is not this figure.
      {"dyestuff",
       "dyestuff",
       {{"mu,1", {1527.5, 19.3834121788}},
        {"Batch,A", {-17.606851366879, 24.773031862366}},
        {"Batch,B", {0.391263363708, 24.773031862366}},
        {"Batch,C", {28.562225550712, 24.773031862366}},
        {"Batch,E", {56.733187737718, 24.773031862366}},
        {"Batch,F", {-44.995286826467, 24.773031862366}}}},
      // o$Sex <- relevel(factor(o$Sex), "Male"); fit <- lmer(distance ~ age
      // + Sex + (1|Subject), o); fixef(fit); sqrt(diag(vcov(fit))).  The
      // first level of Sex met in the data (Male) is aliased with mu: 0.
      // Random: ranef(fit) and the dense C^-1 as above at Subject
      // 3.26678373039, residual 2.04945601726 (the boys' and girls' SEs
      // differ since Sex is estimated).
      {"orthodont",
       "orthodont",
       {{"mu,1", {17.706712962963, 0.833922474121}},
        {"age,1", {0.660185185185, 0.061605916281}},
        {"Sex,Female", {-2.321022727273, 0.761416849305}},
        {"Sex,Male", {0.0, 0.0}},
        {"Subject,M01", {2.4041775786399, 0.787014741082}},
        {"Subject,M10", {3.9169185269977, 0.787014741082}},
        {"Subject,F10", {-3.5853925074713, 0.836430623763}},
        {"Subject,F05", {-0.0196459863424, 0.836430623763}}}},
      // fit <- lmer(Reaction ~ Days + (Days|Subject), sleepstudy);
      // fixef(fit); sqrt(diag(vcov(fit))).
      {"sleepstudy",
       "sleepstudy_us",
       {{"mu,1", {251.4051048485, 6.82459669495}}, {"Days,1", {10.4672859596, 1.54578964391}}}},
  };
}

class ReportSolutionsE2E : public ::testing::TestWithParam<SolutionCase> {};

TEST_P(ReportSolutionsE2E, SolutionsAndStandardErrorsEqualTheReference) {
  const SolutionCase& c = GetParam();
  const JobRun r = run_job(c.folder, c.job, "!SLN 2");
  ASSERT_EQ(r.exit_status, 0) << r.report;
  const std::map<std::string, Effect> sln = solutions(r.sln_csv);
  for (const auto& [key, want] : c.effects) {
    ASSERT_TRUE(sln.contains(key)) << key << "\n" << r.sln_csv;
    const Effect& got = sln.at(key);
    // 1e-5 relative; a random effect near 0 is held to 1e-5 of its SE,
    // the scale on which the fit's 1e-5 agreement of the ratios moves it.
    EXPECT_NEAR(got.value, want.value, 1e-5 * std::max(std::fabs(want.value), want.se)) << c.job << " " << key;
    EXPECT_NEAR(got.se, want.se, 1e-5 * want.se) << c.job << " " << key;
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, ReportSolutionsE2E, ::testing::ValuesIn(solution_cases()),
                         [](const auto& info) { return info.param.job; });

// ---------------------------------------------------------------------------
// The Wald F table: the incremental F of each fixed term, in the order the
// terms enter (mu, age, Sex).  Reference: the sequential GLS reductions
// R(term | earlier terms) / df with V = 3.26678373039 Z Z' + 2.04945601726 I
// (numpy); lme4's anova(fit) gives the same F for age (114.83829) and Sex
// (9.29210).  The problem is small, so denominator df are asked for:
// Kenward-Roger, each term in the model of the terms up to it at the fit's
// variance parameters (pbkrtest 0.5.2: pbkrtest:::.KR_adjust on
// vcovAdj_internal(Phi_k, get_SigmaG(fit), X_k) with the fit's W, as in
// kenward_roger_e2e_test.cpp): 25 for mu and Sex (between children), 80
// for age (within), lambda 1; p = pf(F, 1, DenDF, lower.tail = FALSE)
// (R: 2.8e-29, 4.0e-17, 0.0053750559602).
TEST(ReportE2E, WaldTableHoldsTheIncrementalFOfEachFixedTerm) {
  const JobRun r = run_job("orthodont", "orthodont");
  ASSERT_EQ(r.exit_status, 0) << r.report;
  const auto at = r.report.find("Wald F statistics");
  ASSERT_NE(at, std::string::npos) << r.report;
  const std::vector<std::string> lines = lines_of(r.report.substr(at));
  ASSERT_GE(lines.size(), 5u) << r.report;
  EXPECT_EQ(lines[1], "     Source of Variation           NumDF     DenDF    F-inc            P-inc");
  struct Row {
    std::string name;
    double f;
    std::string dendf, p;
  };
  const std::vector<Row> want = {{"mu", 4123.155685208725, "25.0", "<.001"},
                                 {"age", 114.83828710468151, "80.0", "<.001"},
                                 {"Sex", 9.292098825116227, "25.0", "0.005"}};
  for (std::size_t k = 0; k < want.size(); ++k) {
    const std::string& line = lines[2 + k];
    ASSERT_GE(line.size(), 49u) << line;
    EXPECT_EQ(squeezed(line.substr(5, 30)), want[k].name) << line;
    EXPECT_EQ(std::atoi(line.substr(35, 5).c_str()), 1) << line;  // NumDF
    // F9.2 in columns 51-59; 0.005 of rounding and 1e-5 relative for the fit.
    EXPECT_NEAR(std::strtod(line.substr(50, 9).c_str(), nullptr), want[k].f, 0.005 + 1e-5 * want[k].f) << line;
    EXPECT_EQ(squeezed(line.substr(40, 10)), want[k].dendf) << line;
    EXPECT_EQ(squeezed(line.substr(69)), want[k].p) << line;
  }
  // The random term follows the fixed-effect table with its count of
  // effects: the 27 children.
  bool subject = false;
  for (const std::string& line : lines) subject = subject || squeezed(line) == "3 Subject 27 effects fitted";
  EXPECT_TRUE(subject) << r.report;
}

}  // namespace
}  // namespace ostrel::e2e

namespace ostrel::e2e {
namespace {

// The table of fixed-effect solutions under the Wald table: per fixed term
// a line with its number and name, then per non-singular effect its level,
// solution and standard error (G15.6) and t-value (F10.2).  Reference:
// lme4 as in the solution file test (o$Sex <- relevel(factor(o$Sex),
// "Male"); fit <- lmer(distance ~ age + Sex + (1|Subject), o); fixef(fit);
// sqrt(diag(vcov(fit)))); the aliased level Male has no row.  Six
// significant digits are printed: held to 1e-5 relative.
TEST(ReportE2E, FixedSolutionTableHoldsTheFixedEffectsAndTheirErrors) {
  const JobRun r = run_job("orthodont", "orthodont");
  ASSERT_EQ(r.exit_status, 0) << r.report;
  const auto at = r.report.find("Solution       Standard Error    T-value     T-prev");
  ASSERT_NE(at, std::string::npos) << r.report;
  std::map<std::string, std::vector<std::vector<std::string>>> rows;  // term -> rows of fields
  std::string term;
  for (const std::string& line : lines_of(r.report.substr(at))) {
    if (line.find("Solution ") != std::string::npos) continue;
    if (squeezed(line).empty() || line.find("effects fitted") != std::string::npos) break;
    if (line.size() < 51) {  // a term line: number and name
      term = squeezed(line.substr(5));
      continue;
    }
    rows[term].push_back({squeezed(line.substr(0, 21)), line.substr(21, 15), line.substr(36, 15), line.substr(51, 10)});
  }
  struct Want {
    std::string term, level;
    double b, se;
  };
  const Want want[] = {{"mu", "1", 17.706712962963, 0.833922474121},
                       {"age", "1", 0.660185185185, 0.061605916281},
                       {"Sex", "Female", -2.321022727273, 0.761416849305}};
  for (const Want& w : want) {
    ASSERT_EQ(rows[w.term].size(), 1u) << w.term << "\n" << r.report;
    const std::vector<std::string>& f = rows[w.term][0];
    EXPECT_EQ(f[0], w.level) << w.term;
    EXPECT_NEAR(std::strtod(f[1].c_str(), nullptr), w.b, 1e-5 * std::fabs(w.b)) << w.term;
    EXPECT_NEAR(std::strtod(f[2].c_str(), nullptr), w.se, 1e-5 * w.se) << w.term;
    EXPECT_NEAR(std::strtod(f[3].c_str(), nullptr), w.b / w.se, 0.005 + 1e-5 * std::fabs(w.b / w.se)) << w.term;
  }
}

// The variance matrix of the US structure of sleepstudy_us: covariances
// on and below the diagonal, the correlation above it, in G12.4.  The
// numpy maximum of the table test above: S2 = 654.9410266 times the ratios
// 0.9345726, 0.01466443, 0.05354934 gives 612.08994, 9.6043368 and
// 35.071660; the correlation 0.01466443 / sqrt(0.9345726 x 0.05354934) =
// 0.065551344 (lme4: 612.10016, 9.604409, 35.071714, 0.06555124).  Held
// to the four significant digits printed.
TEST(ReportE2E, UnstructuredMatrixIsDisplayed) {
  const JobRun r = run_job("sleepstudy", "sleepstudy_us");
  ASSERT_EQ(r.exit_status, 0) << r.report;
  const std::string heading = " Covariance/Variance/Correlation Matrix US Subject\n";
  const std::size_t at = r.report.find(heading);
  ASSERT_NE(at, std::string::npos) << r.report;
  std::istringstream rows(r.report.substr(at + heading.size()));
  std::vector<double> v(4, 0.0);
  for (double& x : v) rows >> x;
  const double want[] = {612.08994, 0.065551344, 9.6043368, 35.071660};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(v[k], want[k], 5e-4 * want[k]) << k << "\n" << r.report;
}

}  // namespace
}  // namespace ostrel::e2e
