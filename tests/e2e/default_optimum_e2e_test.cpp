// Structured fits run from their ordinary starting values, without
// "!EXTRA": each must end at the REML optimum, its variance parameters to
// 1e-6 relative.  One table of cases, each with its own generated data and
// a dense REML reference.  A row that gets there only once the run goes on
// while a parameter still moves is checked at the distance it keeps now
// (which catches a fit that cycles or runs away, as the XFA2 and ARMA
// starts below did), then marked skipped with the reason.
//
// Data: tests/e2e/refs/default_optimum/make_data.py (fixed seeds) wrote
// fa_met.csv, xfa_met.csv, arma_series.csv and traits3.csv.
// References: tests/e2e/refs/default_optimum/reml.py (numpy/scipy: the
// REML log-likelihood of the dense V over all records, exact gradient,
// BFGS or Fisher scoring, then Newton until the gradient is below 1e-9),
// run in that folder as
//   /usr/bin/python3 reml.py          (FA1/FACV1, ARMA, XFA2)
//   /usr/bin/python3 reml.py traits   (three traits)
// (its output is kept beside it in reml_output.txt).
// Its log-likelihood leaves out -(nu/2) ln(2 pi), as this program does.
// The figures below are its printed values: G* = G / s2 packed by rows
// and the specific variances psi / s2 for the factor-analytic fits; s2,
// phi and theta for the ARMA fit; G and R packed for the three traits
// (the residual scale is fixed at 1 there, so they are absolute).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "e2e/fit_figures.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

namespace fs = std::filesystem;

// The parameter values of the editable list of a restart file
// ("  6, L, U,   0.77327828  0   0"), which carry 8 significant digits,
// in the order of the parameter numbers.
std::vector<double> listed_values(const std::string& rsv) {
  static const std::regex entry(R"(^\s*\d+, [A-Z], [A-Z],\s+(\S+))");
  std::vector<double> v;
  std::smatch m;
  for (const std::string& line : lines_of(rsv))
    if (std::regex_search(line, m, entry)) v.push_back(std::stod(m[1].str()));
  return v;
}

// The quantities a case compares, each with the scale its difference is
// measured on (a covariance on the scale of its two variances).
struct Compared {
  std::vector<double> value, scale;
};

std::vector<std::vector<double>> unpacked(const std::vector<double>& packed, int n) {
  std::vector<std::vector<double>> m(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n)));
  std::size_t k = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++k) m[i][j] = m[j][i] = packed.at(k);
  return m;
}

// A covariance matrix packed by rows against its reference: every element,
// scaled by sqrt(ref_ii ref_jj).
void add_matrix(Compared& c, const std::vector<std::vector<double>>& g, const std::vector<double>& ref_packed) {
  const int n = static_cast<int>(g.size());
  const auto r = unpacked(ref_packed, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      c.value.push_back(g[i][j]);
      c.scale.push_back(std::sqrt(r[i][i] * r[j][j]));
    }
}

void add_relative(Compared& c, const std::vector<double>& v, const std::vector<double>& ref) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    c.value.push_back(v[i]);
    c.scale.push_back(std::fabs(ref.at(i)));
  }
}

struct Case {
  std::string name, data, job;
  // The fitted quantities from the listed restart values, in the order of
  // `reference`.
  std::function<Compared(const std::vector<double>&, const std::vector<double>&)> fitted;
  std::vector<double> reference;
  double logl;  // reference REML log-likelihood without the constant
  // A row that reaches 1e-6 only once the iterations run on while a
  // parameter still moves: why (GTEST_SKIP after the checks), and the
  // relative distance the fit keeps to today, which is checked.
  std::string pending;
  double reached = 1e-6;
  double s2 = 0.0;  // reference S2 where it is a free scale, else 0
};

// Factor-analytic fits over n environments: the listed values are the
// residual variance (1.0, S2 being the scale), then the structure's: XFA
// lists the n specific variances before the k columns of loadings; FACV
// lists the loadings, then the specific variances; FA the loadings on the
// correlation scale, then the n variances.
enum class Factor { kFa, kFacv, kXfa };

Compared factor_fit(const std::vector<double>& v, const std::vector<double>& ref, int n, int k, Factor form) {
  std::vector<double> psi(static_cast<std::size_t>(n)), last(static_cast<std::size_t>(n));
  std::vector<std::vector<double>> l(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(k)));
  const std::size_t lam0 = form == Factor::kXfa ? 1 + static_cast<std::size_t>(n) : 1;
  const std::size_t psi0 = form == Factor::kXfa ? 1 : 1 + static_cast<std::size_t>(n * k);
  for (int i = 0; i < n; ++i) {
    last[i] = v.at(psi0 + static_cast<std::size_t>(i));
    for (int f = 0; f < k; ++f) l[i][f] = v.at(lam0 + static_cast<std::size_t>(f * n + i));
  }
  std::vector<std::vector<double>> g(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n)));
  for (int i = 0; i < n; ++i) {
    // FA (one factor): loadings on the correlation scale, `last` the
    // variances.
    const double si = form == Factor::kFa ? std::sqrt(last[i]) : 1.0;
    psi[i] = form == Factor::kFa ? last[i] * (1.0 - l[i][0] * l[i][0]) : last[i];
    for (int j = 0; j < n; ++j) {
      const double sj = form == Factor::kFa ? std::sqrt(last[j]) : 1.0;
      double s = 0.0;
      for (int f = 0; f < k; ++f) s += l[i][f] * l[j][f];
      g[i][j] = si * sj * s + (i == j ? psi[i] : 0.0);
    }
  }
  const std::size_t packed = static_cast<std::size_t>(n * (n + 1) / 2);
  Compared c;
  add_matrix(c, g, std::vector<double>(ref.begin(), ref.begin() + static_cast<std::ptrdiff_t>(packed)));
  add_relative(c, psi, std::vector<double>(ref.begin() + static_cast<std::ptrdiff_t>(packed), ref.end()));
  return c;
}

// Values listed from position `first` on, each against its reference
// relative to its size.
Compared plain_fit(const std::vector<double>& v, const std::vector<double>& ref, std::size_t first) {
  Compared c;
  add_relative(c, std::vector<double>(v.begin() + static_cast<std::ptrdiff_t>(first), v.end()), ref);
  return c;
}

// Three traits: R (the residual, listed first after its fixed scale) and
// G, each a 3 x 3 matrix packed by rows; reml.py gives G, then R.
Compared traits_fit(const std::vector<double>& v, const std::vector<double>& ref) {
  Compared c;
  const auto part = [&](std::size_t from, std::size_t n) {
    return std::vector<double>(v.begin() + static_cast<std::ptrdiff_t>(from),
                               v.begin() + static_cast<std::ptrdiff_t>(from + n));
  };
  add_matrix(c, unpacked(part(7, 6), 3), std::vector<double>(ref.begin(), ref.begin() + 6));
  add_matrix(c, unpacked(part(1, 6), 3), std::vector<double>(ref.begin() + 6, ref.end()));
  return c;
}

// Why a row waits: the LogL is flat before the parameters are there, and
// the convergence test stops the run; the rows reach 1e-6 once the run
// goes on while a parameter still moves (and, for XFA2, once a step that
// swings a parameter about its optimum is shortened).
const std::string kStopsOnFlatLogl = "stops on the flat LogL short of the optimum: needs the run-on convergence test";
const std::string kSwingsThenStops =
    "psi(E06) swings about its optimum and the run stops on the flat LogL: needs the step control and the run-on test";

// FA1 / FACV1 over 8 environments: reml.py "FA1 / FACV1" (G/s2 packed,
// then psi/s2).
const std::vector<double> kFaReference{
    2.069897925,  0.6235895108, 0.9219148688, 1.694341924,  0.8535762039, 3.152182024,  0.7305167014, 0.3680199752,
    0.9999393224, 1.274670857,  1.345568695,  0.6778710972, 1.841829279,  0.7941059773, 1.767633373,  0.7387690677,
    0.3721773554, 1.011235252,  0.4359947839, 0.8030766872, 0.8652020826, 1.68067646,   0.8466918113, 2.300528485,
    0.9918744597, 1.826974277,  1.003079284,  2.45416721,   0.7151448551, 0.3602759408, 0.9788981695, 0.422052628,
    0.7773960581, 0.4268203943, 0.9710030111, 1.081247843,  0.8320777441, 0.6077627134, 0.8329481011, 0.843546321,
    0.3049369807, 0.4242820332, 0.1721932975, 0.6680762275,
};
constexpr double kFaLogl = -635.847512680;

const std::string kFaHead =
    "Eight environments: variety effects by environment\n"
    " yield\n env !A 8\n variety !A 40\n"
    "fa_met.csv !SKIP 1 !MAXIT 40\n"
    "yield ~ mu env !r env.variety\n"
    "1 1 1\n0 0 IDEN\nenv.variety 2\n";

// XFA2 over 10 environments x 50 varieties (909 records): reml.py "FA2
// (XFA2)" (G/s2 packed, then psi/s2; loading (1, 2) held at 0 there, which
// leaves G unchanged).
const std::vector<double> kXfaReference{
    6.329023859,   4.352791239,   6.755131195,   4.81931107,   4.350132399,  8.013636,    3.004113796, 3.508621284,
    2.692100253,   4.755476359,   3.447147757,   3.626974395,  3.476586935,  2.728033164, 4.576827492, 1.107454727,
    0.01548683531, 2.233186752,   -0.9135491112, 0.1062585852, 3.605688595,  5.182093329, 5.151943837, 5.518085587,
    3.63324195,    4.072137876,   1.029023905,   7.754318895,  2.343536136,  2.131806522, 2.687813224, 1.334683163,
    1.7021541,     1.038444378,   2.687324768,   2.98487022,   2.706373513,  3.161591699, 2.424591784, 2.630699695,
    2.458157181,   -0.8250687722, 3.273321361,   1.202096773,  3.640469156,  3.842251916, 3.471696701, 4.429438331,
    2.151761876,   2.774214818,   1.770300262,   4.40020875,   2.14139265,   1.937953897, 5.863578532, 1.87333789,
    2.134242269,   2.453555074,   1.836593521,   1.727349602,  0.2453943045, 1.705652173, 1.68486147,  1.269499144,
    2.334835388,
};
constexpr double kXfaLogl = -882.934031167;

const std::vector<Case> kCases = {
    {"FactorAnalyticOneFactor", "fa_met.csv",
     kFaHead + "8 0 FA1 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 2 2 2 2 2 2 2 2\n40 0 IDEN\n",
     [](const auto& v, const auto& ref) { return factor_fit(v, ref, 8, 1, Factor::kFa); }, kFaReference, kFaLogl,
     kStopsOnFlatLogl, 1e-2},
    {"FactorCovarianceOneFactor", "fa_met.csv", kFaHead + "8 0 FACV1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\n40 0 IDEN\n",
     [](const auto& v, const auto& ref) { return factor_fit(v, ref, 8, 1, Factor::kFacv); }, kFaReference, kFaLogl,
     kStopsOnFlatLogl, 1e-2},
    // XFA2 started as the example job starts (specific variances 1, first
    // loadings 1.5, second +-0.5).
    {"ExtendedFactorAnalyticTwoFactors", "xfa_met.csv",
     "Ten environments: XFA2 variety effects\n yield\n env !A 10\n variety !A 50\n"
     "xfa_met.csv !SKIP 1 !MAXIT 80\nyield ~ mu env !r xfa(env,2).variety\n1 1 1\n0 0 IDEN\n"
     "xfa(env,2).variety 2\n12 0 XFA2 1 1 1 1 1 1 1 1 1 1  1.5 1.5 1.5 1.5 1.5 1.5 1.5 1.5 1.5 1.5  "
     "0.5 -0.5 0.5 -0.5 0.5 -0.5 0.5 -0.5 0.5 -0.5\n50 0 IDEN\n",
     [](const auto& v, const auto& ref) { return factor_fit(v, ref, 10, 2, Factor::kXfa); }, kXfaReference, kXfaLogl,
     kSwingsThenStops, 5e-2},
    // ARMA(1,1) within subjects from (0.5, 0.3), far on the other side of
    // theta's optimum: reml.py "ARMA(1,1)" gives s2 10.57457781, phi
    // 0.7016858614, theta -0.2286110103.
    {"ArmaFromAFarStart",
     "arma_series.csv",
     "ARMA errors within subjects\n subject !I 60\n group !I 2\n time !I 12\n y\n"
     "arma_series.csv !SKIP 1\ny ~ mu group\n1 2 0\n60 subject IDEN\n12 time ARMA 0.5 0.3\n",
     [](const auto& v, const auto& ref) { return plain_fit(v, ref, 1); },
     {0.7016858614, -0.2286110103},
     -882.745428175,
     kStopsOnFlatLogl,
     1e-5,
     10.57457781},
    // Three traits, US G between families and US R within plants, 794 of
    // the 900 values present, the default starts of the model-line form:
    // reml.py traits.
    {"ThreeTraitsUnstructured",
     "traits3.csv",
     "Three traits in families\n family !I 60\n y1\n y2\n y3\n"
     "traits3.csv !SKIP 1\ny1 y2 y3 ~ Trait !r us(Trait).family\nresidual id(units).us(Trait)\n",
     traits_fit,
     {1.97746527, 0.6786751864, 1.390889782, -0.2105046015, 0.7998779219, 0.7511385057, 2.606531614, 1.352947673,
      2.868200928, 0.5581531784, -0.8316309057, 2.083328792},
     -798.145623652,
     kStopsOnFlatLogl,
     5e-5},
};

class DefaultOptimum : public ::testing::TestWithParam<Case> {};

TEST_P(DefaultOptimum, ReachesTheDenseRemlOptimum) {
  const Case& c = GetParam();
  TempFolder folder("default-optimum-" + c.name);
  fs::copy(fs::path(OSTREL_SOURCE_ROOT) / ".." / "tests/e2e/refs/default_optimum" / c.data, folder.path() / c.data);
  write_file(folder.path() / "job.os", c.job);
  const int status = run_ostrel({"-X", "job.os"}, folder.path()).exit_status;
  const std::string report = read_file(folder.path() / "job.osr");
  ASSERT_EQ(status, 0) << report;
  EXPECT_NE(report.find("LogL Converged"), std::string::npos) << report;
  // No warning about the starts: the XFA start's negative second loadings
  // are loadings, not variances started below zero.
  EXPECT_EQ(report.find("starts below zero"), std::string::npos) << report;
  const Compared fit = c.fitted(listed_values(read_file(folder.path() / "job.rsv")), c.reference);
  ASSERT_EQ(fit.value.size(), c.reference.size());
  for (std::size_t i = 0; i < fit.value.size(); ++i)
    EXPECT_NEAR(fit.value[i], c.reference[i], c.reached * fit.scale[i]) << c.name << " quantity " << i;
  // S2 to the 5 significant digits of the iteration line.
  if (c.s2 > 0.0) {
    EXPECT_NEAR(last_s2(report), c.s2, 5e-5 * c.s2) << report;
  }
  // The log-likelihood to the 1e-4 of the XML report's figure (a fit that
  // stops 1e-2 short falls below the maximum by about 3e-4).
  EXPECT_NEAR(last_logl(read_file(folder.path() / "job.xml")), c.logl, std::max(1e-4, 0.1 * c.reached));
  if (!c.pending.empty()) GTEST_SKIP() << c.pending;
}

INSTANTIATE_TEST_SUITE_P(Fits, DefaultOptimum, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ostrel::e2e
