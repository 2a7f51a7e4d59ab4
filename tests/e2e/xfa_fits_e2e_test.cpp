// Extended factor-analytic fits of the generated multi-environment trial
// (examples/met_xfa: 10 environments, 80 varieties, unbalanced, two true
// factors): the XFA2 fit against a dense REML of the same model, the FACV2
// fit of the same covariance model against the XFA2 fit, the eigen
// summary of the fitted matrix, and an XFA1 fit with a specific variance
// held at zero against the reduced model.
//
// Reference figures: tests/e2e/refs/met_xfa_reml.py (numpy/scipy, exact
// gradient, BFGS then Newton to a gradient below 1e-9), run as
//   /usr/bin/python3 tests/e2e/refs/met_xfa_reml.py
// It fits G* = L L' + Psi (ratios to sigma^2, loading (1, 2) held at 0 to
// take out the rotation) and prints G* packed, Psi, s2, the REML
// log-likelihood without the constant -(nu/2) ln(2 pi) (which this
// program omits too) and numpy.linalg.eigh of s2 G*.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/example_fit.h"

namespace ostrel::e2e {
namespace {

constexpr int kEnv = 10;

// Position of element (i, j), j <= i, 0-based, in a packed lower triangle.
std::size_t packed(int i, int j) { return static_cast<std::size_t>(i * (i + 1) / 2 + j); }

// Packed lower triangle of G* at the optimum.
const std::vector<double> kG{
    4.496634343303873, 2.279628639822867, 4.552711065152613, 4.667167737102074, 2.743619715548652, 8.231431868710988,
    2.368220709299316, 3.145852310236284, 2.853601685990341, 4.994032767644761, 3.152965033907773, 2.904830508095701,
    4.190119639475797, 3.012149693436971, 4.687423299426467, 1.971095384825168, 0.196820874778107, 3.112670076219402,
    0.213059539541541, 1.283653126444245, 4.932515864237242, 4.000205596264618, 3.812504156883611, 5.277338946787807,
    3.952653461163503, 4.329436094305062, 1.52954921261352,  6.529171042196181, 3.149498638527594, 2.13724413609459,
    4.418345865434173, 2.220438104902686, 2.971965811413515, 1.877816437099941, 3.769009477266355, 4.827887045316426,
    1.904848398684415, 3.062797466592548, 2.133068621653832, 3.168709639689625, 2.691799093903714, -0.243501529679916,
    3.566340650393102, 1.779445663383031, 4.927114584552122, 4.703836344487567, 2.003897179210636, 6.960782758562935,
    2.090833831541538, 3.83842773027871,  3.730273429062156, 4.765398676140686, 4.462403648373794, 1.244138678060047,
    8.318014504794458,
};
const std::vector<double> kPsi{
    1.165601831705972, 1.513928922769336, 1.554988260838119, 1.737295520926872, 1.325575503390719,
    2.868474586552424, 0.943960995306708, 1.849806312283175, 1.744925197183235, 0.67690643159693,
};
// numpy.linalg.eigh(s2 * G*)[::-1], the ten roots.
const std::vector<double> kEigen{
    34.28414827145255, 9.54051736439053,  2.556294847748438, 1.782058979404723, 1.727923162531735,
    1.578177210940628, 1.393248087894371, 1.261741070170551, 1.044292805996896, 0.993325806321314,
};
constexpr double kS2 = 0.994066779547;
constexpr double kLogl = -926.557242542;

struct Parameters {
  std::vector<std::vector<double>> g;  // G* = L L' + Psi, 0-based
  std::vector<double> psi;
  std::vector<std::vector<double>> l;  // loadings, trait by factor
};

// The parameters from the restart values.  XFA2: the residual variance at
// position 6 (after the five entries of the fixed and the two single-
// structure terms), psi at 7..16, then the loadings column by column.
// FACV2: the residual variance at 5, the loadings at 6..25, psi at 26..35.
// Values are read with at(): the short restart file of a failed run fails
// the test instead of being read past its end.
Parameters parameters(const std::vector<double>& gamma, bool xfa) {
  Parameters p;
  const int psi0 = xfa ? 7 : 6 + 2 * kEnv, l0 = xfa ? 7 + kEnv : 6;
  p.g.assign(kEnv, std::vector<double>(kEnv, 0.0));
  p.l.assign(kEnv, std::vector<double>(2, 0.0));
  for (int i = 0; i < kEnv; ++i) {
    p.psi.push_back(gamma.at(static_cast<std::size_t>(psi0 + i)));
    for (int f = 0; f < 2; ++f) p.l[i][f] = gamma.at(static_cast<std::size_t>(l0 + f * kEnv + i));
  }
  for (int i = 0; i < kEnv; ++i)
    for (int j = 0; j < kEnv; ++j)
      p.g[i][j] = p.l[i][0] * p.l[j][0] + p.l[i][1] * p.l[j][1] + (i == j ? p.psi[i] : 0.0);
  return p;
}

// Each element of G* to 1e-5 of the scale of its row and column
// (sqrt(G*ii G*jj): a covariance near zero is compared on the scale of its
// variances), and each specific variance to `psi_tolerance` relative.
void expect_reference_matrix(const Parameters& p, double psi_tolerance, const std::string& context,
                             double g_tolerance = 1e-5) {
  std::size_t k = 0;
  for (int i = 0; i < kEnv; ++i)
    for (int j = 0; j <= i; ++j, ++k) {
      const double scale = std::sqrt(kG[packed(i, i)] * kG[packed(j, j)]);
      EXPECT_NEAR(p.g[i][j], kG[k], g_tolerance * scale) << context << " G* " << i + 1 << "," << j + 1;
    }
  for (int i = 0; i < kEnv; ++i) EXPECT_NEAR(p.psi[i], kPsi[i], psi_tolerance * kPsi[i]) << context << " psi " << i + 1;
}

Fit fitted(const std::string& job, std::size_t values) {
  Fit f = run_example("met_xfa", job);
  EXPECT_EQ(f.exit_status, 0) << f.report;
  EXPECT_NE(f.report.find("LogL Converged"), std::string::npos) << f.report;
  EXPECT_EQ(rsv_values(f.rsv).size(), values + 1) << f.rsv;
  return f;
}

// The eigenvalues on the "Eigen values" line of the summary in the
// residual-statistics file.
std::vector<double> summary_eigenvalues(const std::string& res) {
  const auto at = res.find(" Eigen values");
  if (at == std::string::npos) return {};
  std::istringstream line(res.substr(at + 13, res.find('\n', at) - at - 13));
  std::vector<double> v;
  for (double x; line >> x;) v.push_back(x);
  return v;
}

// The XFA2 job run once more as a continuation from the restart file its
// first run wrote ("!CONTINUE" on the data line).
Fit continued(const std::string& job) {
  TempFolder folder("fit-" + job + "-continued");
  copy_example_folder("met_xfa", folder.path());
  const std::filesystem::path os = folder.path() / (job + ".os");
  EXPECT_EQ(run_ostrel({"-X", job + ".os"}, folder.path()).exit_status, 0);
  std::string text = read_file(os);
  const std::string data = "!MAXIT 80";
  text.replace(text.find(data), data.size(), data + " !CONTINUE");
  write_file(os, text);
  Fit f;
  f.exit_status = run_ostrel({"-X", job + ".os"}, folder.path()).exit_status;
  f.report = read_file(folder.path() / (job + ".osr"));
  f.rsv = read_file(folder.path() / (job + ".rsv"));
  f.xml = read_file(folder.path() / (job + ".xml"));
  return f;
}

TEST(XfaFitsE2E, TwoFactorXfaMatchesTheDenseReml) {
  const Fit f = fitted("metxfa_xfa2", 36);
  const Parameters p = parameters(rsv_values(f.rsv), true);
  // One run only to 2e-5 in G* and 3e-4 in the specific variances: the
  // drift averaging of the XFA schedule replaces each iteration's values
  // by their mean with the previous ones once the log-likelihood rises by
  // less than 0.001, so the last iterations close only about 0.3 of the
  // remaining distance each (psi(E10): 0.675534, 0.675931, 0.676214,
  // 0.676416, 0.676558 against 0.676906), and the run (converged by the
  // rule on the log-likelihood, then its 9 extra iterations) ends with
  // psi(E10) 2.1e-4 short.  The continuation below reaches 1e-5.
  expect_reference_matrix(p, 3e-4, "XFA2", 2e-5);
  EXPECT_NEAR(last_s2(f.report), kS2, 5e-5 * kS2) << f.report;
  EXPECT_NEAR(last_logl(f.xml), kLogl, 1e-4) << f.xml;
  // The loadings are rotated to the principal axes before each update: L'L
  // is diagonal up to the last update's step.
  double c11 = 0.0, c12 = 0.0, c22 = 0.0;
  for (int i = 0; i < kEnv; ++i) {
    c11 += p.l[i][0] * p.l[i][0];
    c12 += p.l[i][0] * p.l[i][1];
    c22 += p.l[i][1] * p.l[i][1];
  }
  EXPECT_LT(std::fabs(c12), 1e-4 * std::sqrt(c11 * c22)) << f.rsv;
  // The eigen summary of the trait block (the factor rows dropped) against
  // numpy's eigh of s2 G*, to the 3 decimals it prints.
  ASSERT_NE(f.res.find(" Eigen Analysis of XFA matrix for xfa(env,2).variety"), std::string::npos) << f.res;
  const std::vector<double> roots = summary_eigenvalues(f.res);
  ASSERT_EQ(roots.size(), kEigen.size()) << f.res;
  for (std::size_t i = 0; i < roots.size(); ++i) EXPECT_NEAR(roots[i], kEigen[i], 1.5e-3) << i;
}

// Continued from its own restart file, the XFA2 fit reaches the optimum:
// G* and every specific variance to 1e-5 (the restart file holds the
// values to 7 digits).
TEST(XfaFitsE2E, ContinuedTwoFactorXfaReachesTheDenseReml) {
  const Fit f = continued("metxfa_xfa2");
  ASSERT_EQ(f.exit_status, 0) << f.report;
  EXPECT_NE(f.report.find("LogL Converged"), std::string::npos) << f.report;
  ASSERT_EQ(rsv_values(f.rsv).size(), 37u) << f.rsv;
  expect_reference_matrix(parameters(rsv_values(f.rsv), true), 1e-5, "XFA2 continued");
  EXPECT_NEAR(last_s2(f.report), kS2, 5e-5 * kS2) << f.report;
  EXPECT_NEAR(last_logl(f.xml), kLogl, 1e-4) << f.xml;
}

// The same covariance model fitted as FACV2 (the factor-analytic class,
// loading (1, 2) fixed at 0) reaches the same optimum and log-likelihood.
TEST(XfaFitsE2E, FactorCovarianceFitOfTheSameModelAgrees) {
  const Fit f = fitted("metxfa_facv2", 35);
  expect_reference_matrix(parameters(rsv_values(f.rsv), false), 1e-5, "FACV2");
  EXPECT_NEAR(last_logl(f.xml), kLogl, 1e-4) << f.xml;
}

// XFA1 with the specific variance of E10 held at 0 (examples/met_xfa/
// metxfa_xfa1z.os): the E10 effects are exact multiples of the factor, the
// forming folds their equations into the factor equations, and the fit
// must reach the optimum of that reduced model, fitted directly by
// tests/e2e/refs/met_xfa_reml.py (the block "XFA1, psi(E10) = 0": G* =
// l l' + Psi with psi(E10) absent from the parameters).
const std::vector<double> kPsiZero{
    1.381941124787677, 3.328019619781331, 1.666665375828863, 3.783777552409754, 2.250025218171404,
    3.164872527017895, 2.595775292576923, 1.826680627545906, 3.678317994488037, 0.0,
};
const std::vector<double> kLoadingsZero{
    1.57117486967777,  0.960589556469442, 2.4670426261373,   0.911328386727195, 1.452152770893515,
    1.198563791173433, 2.010050110859119, 1.619324770482487, 0.779505091577043, 2.786557980268267,
};
constexpr double kS2Zero = 1.06613868098;
constexpr double kLoglZero = -975.305996506;

// G* = l l' + Psi of the XFA1 restart values (residual variance at 6, psi
// at 7..16, the loadings at 17..26) against the reference, each element to
// `tolerance` of sqrt(G*ii G*jj), each non-zero psi to `tolerance`
// relative, and psi(E10) exactly 0.
void expect_reduced_model(const std::vector<double>& gamma, double tolerance, const std::string& context) {
  ASSERT_EQ(gamma.size(), 27u) << context;
  const auto psi = [&](int i) { return gamma.at(static_cast<std::size_t>(7 + i)); };
  const auto l = [&](int i) { return gamma.at(static_cast<std::size_t>(17 + i)); };
  const auto ref = [&](int i, int j) {
    return kLoadingsZero[static_cast<std::size_t>(i)] * kLoadingsZero[static_cast<std::size_t>(j)] +
           (i == j ? kPsiZero[static_cast<std::size_t>(i)] : 0.0);
  };
  for (int i = 0; i < kEnv; ++i)
    for (int j = 0; j <= i; ++j) {
      const double g = l(i) * l(j) + (i == j ? psi(i) : 0.0);
      EXPECT_NEAR(g, ref(i, j), tolerance * std::sqrt(ref(i, i) * ref(j, j)))
          << context << " G* " << i + 1 << "," << j + 1;
    }
  for (int i = 0; i + 1 < kEnv; ++i)
    EXPECT_NEAR(psi(i), kPsiZero[static_cast<std::size_t>(i)], tolerance * kPsiZero[static_cast<std::size_t>(i)])
        << context << " psi " << i + 1;
  EXPECT_EQ(psi(kEnv - 1), 0.0) << context;
}

// (effect, standard error) of the xfa(env,1).variety levels first..last
// in the solution file.
std::vector<std::pair<double, double>> sln_effects(const std::string& sln, int first, int last) {
  std::vector<std::pair<double, double>> out;
  std::istringstream in(sln);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string term;
    int level = 0;
    double effect = 0.0, se = 0.0;
    if (!(words >> term >> level >> effect >> se) || term != "xfa(env,1).variety") continue;
    if (level >= first && level <= last) out.emplace_back(effect, se);
  }
  return out;
}

// The iterations stop by the convergence rule on the log-likelihood while
// the drift averaging of the XFA schedule halves the last steps (as it
// does for the XFA2 fit above), so the parameters come within 3e-4 from
// the plain start and 1e-4 from a start rounded to three digits; the
// log-likelihood (without the constant) equals the optimum's to 1e-4.
TEST(XfaFitsE2E, ZeroSpecificVarianceFitMatchesTheReducedModel) {
  const Fit f = fitted("metxfa_xfa1z", 26);
  expect_reduced_model(rsv_values(f.rsv), 3e-4, "plain start");
  EXPECT_NEAR(last_logl(f.xml), kLoglZero, 1e-4) << f.xml;
  EXPECT_NEAR(last_s2(f.report), kS2Zero, 3e-4 * kS2Zero) << f.report;
  // E10's effects are lambda(E10) times the factor's, so their standard
  // errors in the solution file are too (to the 4 digits printed).
  const double l10 = rsv_values(f.rsv).at(26);
  const std::vector<std::pair<double, double>> e10 = sln_effects(f.sln, 721, 800);
  const std::vector<std::pair<double, double>> factor = sln_effects(f.sln, 801, 880);
  ASSERT_EQ(e10.size(), 80u) << f.sln;
  ASSERT_EQ(factor.size(), 80u) << f.sln;
  for (std::size_t v = 0; v < 80; ++v) {
    EXPECT_NEAR(e10[v].first, l10 * factor[v].first, 1e-3 * std::fabs(l10 * factor[v].first) + 1e-3) << v;
    EXPECT_NEAR(e10[v].second, l10 * factor[v].second, 1e-3 * l10 * factor[v].second) << v;
  }
  const Fit near = fitted("metxfa_xfa1z_near", 26);
  expect_reduced_model(rsv_values(near.rsv), 1e-4, "near start");
  EXPECT_NEAR(last_logl(near.xml), kLoglZero, 1e-4) << near.xml;
}

// The XFA1 model with psi(E10) = 0 and two residual variances, one for
// the records of E01-E05 and one for E06-E10.  The data rows still name
// the E10 equations that the forming dropped; the residual scores must read
// them through the loadings at the factor equations.  Reference:
// tests/e2e/refs/met_xfa_sections_reml.py (numpy/scipy, exact gradient
// 3e-13), run as /usr/bin/python3 tests/e2e/refs/met_xfa_sections_reml.py.
// Before the residual scores read the dropped equations through the
// loadings the fit ended at LogL -977.99 with the second residual variance
// 1.604.
const std::vector<double> kSectionsLoadings{
    1.633568266091685, 1.004548637817023, 2.552236244642341, 0.954197929290524, 1.509777149901594,
    1.23467184835149,  2.081897782930002, 1.679268095057986, 0.810030457786478, 2.865642417970029,
};
const std::vector<double> kSectionsPsi{
    1.47203798416803,  3.559237932305593, 1.774734087064229, 4.039654953374569, 2.397896716562992,
    3.352628121909606, 2.693923056570991, 1.886413947340084, 3.872951972036484, 0.0,
};
constexpr double kSectionsResidual[] = {1.025415726758206, 1.122605470135985};
constexpr double kSectionsLogl = -975.19260733;

TEST(XfaFitsE2E, ZeroSpecificVarianceWithTwoResidualSections) {
  namespace fs = std::filesystem;
  TempFolder folder("fit-xfa-sections");
  const fs::path source = fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "met_xfa" / "metxfa.csv";
  // The data with a column "half": 1 for E01-E05, 2 for E06-E10.
  std::istringstream in(read_file(source));
  std::string data, line;
  std::getline(in, line);
  data += line + ",half\n";
  std::array<int, 3> rows{};
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const int env = std::stoi(line.substr(line.find(",E") + 2, 2));
    const int half = env <= 5 ? 1 : 2;
    ++rows[static_cast<std::size_t>(half)];
    data += line + "," + std::to_string(half) + "\n";
  }
  write_file(folder.path() / "met2.csv", data);
  write_file(folder.path() / "sections.os",
             "XFA1 with psi(E10) = 0 and two residual variances\n yield\n env !A 10\n variety !A 80\n half 2\n"
             "met2.csv !SKIP 1 !MAXIT 80 !EXT 9\n"
             "yield ~ mu env !r xfa(env,1).variety\n"
             "2 1 1 !SECTION half\n" +
                 std::to_string(rows[1]) + " 0 IDEN\n" + std::to_string(rows[2]) +
                 " 0 IDEN\n"
                 "xfa(env,1).variety 2\n"
                 "11 0 XFA1 1 1 1 1 1 1 1 1 1 0  1.5 1.5 1.5 1.5 1.5 1.5 1.5 1.5 1.5 1.5 !GP 9P F 10P\n"
                 "80 0 IDEN\n");
  ASSERT_EQ(run_ostrel({"-X", "sections.os"}, folder.path()).exit_status, 0)
      << read_file(folder.path() / "sections.osr");
  const std::string report = read_file(folder.path() / "sections.osr");
  EXPECT_NE(report.find("LogL Converged"), std::string::npos) << report;
  // The values: the two residual variances at 6 and 7, psi at 8..17, the
  // loadings at 18..27.
  const std::vector<double> gamma = rsv_values(read_file(folder.path() / "sections.rsv"));
  ASSERT_EQ(gamma.size(), 28u);
  // One run stops 4e-4 short (the drift averaging of the XFA schedule, as
  // in the fits above): G = l l' + Psi to 5e-4 of the scale of its
  // variances, the residual variances to 5e-4 relative.
  const auto g = [](const auto& l, const auto& psi, int i, int j) { return l(i) * l(j) + (i == j ? psi(i) : 0.0); };
  const auto fl = [&](int i) { return gamma.at(static_cast<std::size_t>(18 + i)); };
  const auto fpsi = [&](int i) { return gamma.at(static_cast<std::size_t>(8 + i)); };
  const auto rl = [&](int i) { return kSectionsLoadings[static_cast<std::size_t>(i)]; };
  const auto rpsi = [&](int i) { return kSectionsPsi[static_cast<std::size_t>(i)]; };
  for (int i = 0; i < kEnv; ++i)
    for (int j = 0; j <= i; ++j)
      EXPECT_NEAR(g(fl, fpsi, i, j), g(rl, rpsi, i, j), 5e-4 * std::sqrt(g(rl, rpsi, i, i) * g(rl, rpsi, j, j)))
          << "G " << i + 1 << "," << j + 1;
  EXPECT_EQ(fpsi(kEnv - 1), 0.0);
  for (int k = 0; k < 2; ++k)
    EXPECT_NEAR(gamma.at(static_cast<std::size_t>(6 + k)), kSectionsResidual[k], 5e-4 * kSectionsResidual[k]) << k;
  EXPECT_NEAR(last_logl(read_file(folder.path() / "sections.xml")), kSectionsLogl, 1e-4);
}

// XFA1 with psi(E10) = 0 under an AR1 residual over the records in file
// order (sorted by environment, then variety): neighbouring records of
// different varieties have correlated residuals, so the data link the
// dropped E10 equations of different varieties, and with the XFA structure
// first those links lie between the E10 rows and the factor rows.
// Reference: tests/e2e/refs/met_xfa_zero_ar1.py (numpy, the marginal
// model; no mixed-model equations): the profiled REML log-likelihood and s2
// at the start values (metxfa_xfa1z_near.os, AR1 0.3), which the first
// iteration prints.  Before the fold carried those links the first
// iteration printed LogL -952.720.
std::string ar1_job(int iterations) {
  std::string job =
      read_file(std::filesystem::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "met_xfa" / "metxfa_xfa1z_near.os");
  const std::string maxit = "!MAXIT 80";
  job.replace(job.find(maxit), maxit.size(), "!MAXIT " + std::to_string(iterations));
  const std::string identity = "\n0 0 IDEN\n";
  job.replace(job.find(identity), identity.size(), "\n0 0 AR1 0.3\n");
  return job;
}

TEST(XfaFitsE2E, ZeroSpecificVarianceWithDataLinkingLevels) {
  namespace fs = std::filesystem;
  TempFolder folder("fit-xfa-ar1");
  fs::copy(fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "met_xfa" / "metxfa.csv", folder.path() / "metxfa.csv");
  write_file(folder.path() / "first.os", ar1_job(1));
  run_ostrel({"-X", "first.os"}, folder.path());
  const std::string first = read_file(folder.path() / "first.osr");
  EXPECT_NEAR(last_logl(read_file(folder.path() / "first.xml")), -983.9211867234762, 2e-4) << first;
  // LogL printed to 4 decimals, S2 to 5 digits.
  EXPECT_NEAR(last_s2(first), 1.205084339843275, 1e-4) << first;
}

// The same fit run to convergence, against the dense REML optimum of the
// marginal model: tests/e2e/refs/met_xfa_zero_ar1_reml.py (numpy/scipy,
// exact gradient checked against central differences, BFGS then Newton to
// a gradient below 1e-9 from the job's start values; its output is kept in
// met_xfa_zero_ar1_reml.txt).  The values: the residual variance at 6, the
// AR1 correlation at 7, psi at 8..17, the loadings at 18..27.
const std::vector<double> kAr1Loadings{
    1.524163425176484, 0.929390810994482, 2.345494305303158, 0.893381825445218, 1.403785126602039,
    1.1147141763538,   1.939762014739943, 1.555591121574929, 0.750185863240169, 2.632869866711374,
};
const std::vector<double> kAr1Psi{
    1.091832542364237, 2.948488825740192, 1.379573163385998, 3.287946647100883, 1.922020394992388,
    2.873333187500444, 2.165314805245337, 1.549352877007961, 3.286873905971046, 0.0,
};
constexpr double kAr1Rho = 0.08703331607585856;
constexpr double kAr1S2 = 1.17410517351;
constexpr double kAr1Logl = -974.8335595;

// G* = l l' + Psi to `tolerance` of sqrt(G*ii G*jj), each non-zero psi and
// the AR1 correlation to `tolerance` relative, psi(E10) exactly 0.
void expect_ar1_optimum(const std::vector<double>& gamma, double tolerance, const std::string& context) {
  ASSERT_EQ(gamma.size(), 28u) << context;
  const auto at = [](const std::vector<double>& v, int i) { return v.at(static_cast<std::size_t>(i)); };
  const auto g = [&](int i, int j) {
    return at(gamma, 18 + i) * at(gamma, 18 + j) + (i == j ? at(gamma, 8 + i) : 0.0);
  };
  const auto ref = [&](int i, int j) {
    return at(kAr1Loadings, i) * at(kAr1Loadings, j) + (i == j ? at(kAr1Psi, i) : 0.0);
  };
  for (int i = 0; i < kEnv; ++i)
    for (int j = 0; j <= i; ++j)
      EXPECT_NEAR(g(i, j), ref(i, j), tolerance * std::sqrt(ref(i, i) * ref(j, j)))
          << context << " G* " << i + 1 << "," << j + 1;
  for (int i = 0; i + 1 < kEnv; ++i)
    EXPECT_NEAR(at(gamma, 8 + i), at(kAr1Psi, i), tolerance * at(kAr1Psi, i)) << context << " psi " << i + 1;
  EXPECT_EQ(at(gamma, 17), 0.0) << context;
  EXPECT_NEAR(at(gamma, 7), kAr1Rho, tolerance * kAr1Rho) << context << " rho";
}

// One run stops by the convergence rule on the log-likelihood while the
// drift averaging of the XFA schedule halves the last steps (the AR1
// correlation creeps by 2e-5 an iteration: 0.08692, 0.08694, 0.08696 in
// iterations 13-15), so its components are within 1e-3 of the optimum and
// its log-likelihood within 1e-4.  Continued from its restart file the fit
// reaches the optimum's components to 1e-4: the iterations' fixed point is
// the dense optimum, the working variates of the AR1 and XFA parameters
// with the dropped E10 equations are right.
TEST(XfaFitsE2E, ZeroSpecificVarianceWithDataLinkingLevelsReachesTheDenseOptimum) {
  namespace fs = std::filesystem;
  TempFolder folder("fit-xfa-ar1-converged");
  fs::copy(fs::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "met_xfa" / "metxfa.csv", folder.path() / "metxfa.csv");
  const std::string job = ar1_job(80);
  write_file(folder.path() / "ar.os", job);
  ASSERT_EQ(run_ostrel({"-X", "ar.os"}, folder.path()).exit_status, 0) << read_file(folder.path() / "ar.osr");
  const std::string report = read_file(folder.path() / "ar.osr");
  EXPECT_NE(report.find("LogL Converged"), std::string::npos) << report;
  expect_ar1_optimum(rsv_values(read_file(folder.path() / "ar.rsv")), 1e-3, "one run");
  EXPECT_NEAR(last_logl(read_file(folder.path() / "ar.xml")), kAr1Logl, 1e-4);
  // S2 printed to 5 digits; one run is 2.6e-4 short of it.
  EXPECT_NEAR(last_s2(report), kAr1S2, 5e-4 * kAr1S2) << report;

  std::string continued = job;
  const std::string maxit = "!MAXIT 80";
  continued.replace(continued.find(maxit), maxit.size(), maxit + " !CONTINUE");
  write_file(folder.path() / "ar.os", continued);
  ASSERT_EQ(run_ostrel({"-X", "ar.os"}, folder.path()).exit_status, 0) << read_file(folder.path() / "ar.osr");
  const std::string again = read_file(folder.path() / "ar.osr");
  EXPECT_NE(again.find("LogL Converged"), std::string::npos) << again;
  expect_ar1_optimum(rsv_values(read_file(folder.path() / "ar.rsv")), 1e-4, "continued");
  EXPECT_NEAR(last_logl(read_file(folder.path() / "ar.xml")), kAr1Logl, 1e-4);
  EXPECT_NEAR(last_s2(again), kAr1S2, 1e-4) << again;
}

}  // namespace
}  // namespace ostrel::e2e
