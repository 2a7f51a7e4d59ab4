// The displays of a finished fit: the fitted variance matrices of
// structured terms in the report with their eigen analysis in the
// residual-statistics file (.res), the covariance listings of a two-factor
// term (.res) and the regression screen of the fixed terms (report).
//
// Reference figures:
//  - the variance matrices are recomputed densely from the parameters the
//    fit wrote to its restart file (.rsv, 7 significant digits) and S2 of
//    the last iteration line (5 significant digits): the variance
//    parameters are ratios to S2, so the covariance is S2 G_ij and the
//    correlation G_ij / sqrt(G_ii G_jj), with G = C_ij sqrt(v_i v_j) for a
//    general correlation C with variances v, G = lambda lambda' + diag(psi)
//    for a one-factor FACV, G the packed parameters for US;
//  - the covariance listings of examples/met_fa/metfa_evus (US(env) x
//    I(variety) on the interaction env.variety): "[FITTED]" is S2 G with G
//    the US parameters of the .rsv; "[BLUPS]" is E = U U' / (36 - 1), U the
//    4 x 36 effects read from the solution file (four significant digits);
//    the rescaled matrix is sqrt(f_i f_j) E_ij / sqrt(E_ii E_jj), f the
//    fitted variances;
//  - the regression screen of examples/screen: R 4.2,
//    lm(y ~ 0 + <columns of the factors included>) on the same design
//    (examples/screen/generate.R), summary()$r.squared, $adj.r.squared,
//    $sigma^2 and the residual sum of squares (R-squared about zero, the
//    constant being one of the factors).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/example_fit.h"
#include "e2e/fit_figures.h"

namespace ostrel::e2e {
namespace {

// The numbers of the `rows` lines after the first line that starts with
// `heading`; empty when the heading is missing.
std::vector<std::vector<double>> rows_after(const std::string& text, const std::string& heading, int rows) {
  const std::vector<std::string> lines = lines_of(text);
  std::vector<std::vector<double>> out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (!lines[k].starts_with(heading)) continue;
    for (std::size_t r = k + 1; r < lines.size() && out.size() < static_cast<std::size_t>(rows); ++r) {
      std::istringstream in(lines[r]);
      std::vector<double> v;
      for (double x; in >> x;) v.push_back(x);
      out.push_back(v);
    }
    break;
  }
  return out;
}

// The packed 4 x 4 matrix G (ratio scale) from the restart values g.
using Build = std::vector<double> (*)(const std::vector<double>& g);

std::vector<double> from_corgh(const std::vector<double>& g) {
  std::vector<double> m;
  int c = 5;
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= i; ++j)
      m.push_back((i == j ? 1.0 : g[static_cast<std::size_t>(c++)]) *
                  std::sqrt(g[static_cast<std::size_t>(10 + i)] * g[static_cast<std::size_t>(10 + j)]));
  return m;
}
std::vector<double> from_us(const std::vector<double>& g) { return std::vector<double>(g.begin() + 5, g.begin() + 15); }
std::vector<double> from_facv(const std::vector<double>& g) {
  std::vector<double> m;
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= i; ++j)
      m.push_back(g[static_cast<std::size_t>(4 + i)] * g[static_cast<std::size_t>(4 + j)] +
                  (i == j ? g[static_cast<std::size_t>(8 + i)] : 0.0));
  return m;
}

struct DisplayCase {
  const char* folder;
  const char* job;
  const char* model;  // in the heading
  Build build;
  std::size_t values;  // the restart values it needs (positions 1..values)
};

class DisplayE2E : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayE2E, FittedMatrixEqualsDenseRecomputation) {
  const DisplayCase& c = GetParam();
  const Fit f = run_example(c.folder, c.job);
  ASSERT_EQ(f.exit_status, 0) << f.report;
  const std::vector<double> g = rsv_values(f.rsv);
  ASSERT_GT(g.size(), c.values) << f.rsv;
  const double s2 = last_s2(f.report);
  const std::vector<double> m = c.build(g);
  const auto at = [&m](int i, int j) { return m[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)]; };
  const std::string heading = std::string(" Covariance/Variance/Correlation Matrix ") + c.model + " ev";
  const std::vector<std::vector<double>> rows = rows_after(f.report, heading, 4);
  ASSERT_EQ(rows.size(), 4u) << f.report;
  for (int i = 1; i <= 4; ++i) {
    ASSERT_EQ(rows[static_cast<std::size_t>(i - 1)].size(), 4u) << f.report;
    for (int j = 1; j <= 4; ++j) {
      const double shown = rows[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
      // Four significant digits printed, S2 known to five.
      if (j <= i) EXPECT_NEAR(shown, s2 * at(i, j), 6e-4 * std::fabs(s2 * at(i, j))) << c.job << " " << i << "," << j;
      else EXPECT_NEAR(shown, at(j, i) / std::sqrt(at(i, i) * at(j, j)), 1e-4) << c.job << " " << i << "," << j;
    }
  }
  EXPECT_NE(f.res.find(std::string(" Eigen Analysis of ") + c.model + " matrix for ev"), std::string::npos) << f.res;
}

INSTANTIATE_TEST_SUITE_P(Examples, DisplayE2E,
                         ::testing::Values(DisplayCase{"met", "met_corgh", "COR", from_corgh, 14},
                                           DisplayCase{"met", "met_us", "US", from_us, 14},
                                           DisplayCase{"met_fa", "metfa_facv", "FACV", from_facv, 12}),
                         [](const auto& info) { return std::string(info.param.job); });

// The three listings of the interaction env.variety.
TEST(DisplayE2E, CovarianceListingsOfInteraction) {
  const Fit f = run_example("met_fa", "metfa_evus");
  ASSERT_EQ(f.exit_status, 0) << f.report;
  const std::vector<double> g = rsv_values(f.rsv);
  ASSERT_GE(g.size(), 16u) << f.rsv;
  const double s2 = last_s2(f.report);
  const auto G = [&](int i, int j) {
    return s2 * g[static_cast<std::size_t>(5 + std::max(i, j) * (std::max(i, j) - 1) / 2 + std::min(i, j))];
  };
  // The effects: the solution lines of env.variety, environment slowest.
  std::vector<double> u;
  for (const std::string& l : lines_of(f.sln)) {
    std::istringstream in(l);
    std::string term;
    double level = 0.0, effect = 0.0;
    if (in >> term >> level >> effect && term == "env.variety") u.push_back(effect);
  }
  ASSERT_EQ(u.size(), 144u) << f.sln;
  const auto E = [&](int i, int j) {
    double s = 0.0;
    for (int r = 0; r < 36; ++r)
      s += u[static_cast<std::size_t>(36 * (i - 1) + r)] * u[static_cast<std::size_t>(36 * (j - 1) + r)];
    return s / 35.0;
  };
  const std::string from = " Covariance \\\\ Variance \\\\ Correlation matrix from env.variety";
  const auto fitted = rows_after(f.res, from, 4);
  ASSERT_EQ(fitted.size(), 4u) << f.res;
  const auto blups = rows_after(f.res.substr(f.res.find("[FITTED]")), from, 4);
  ASSERT_EQ(blups.size(), 4u) << f.res;
  const auto rescaled = rows_after(f.res, " Rescaled Covariance \\\\ Variance matrix from env.variety", 4);
  ASSERT_EQ(rescaled.size(), 4u) << f.res;
  for (int i = 1; i <= 4; ++i) {
    const auto row = [&](const std::vector<std::vector<double>>& m, int j) {
      return m[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
    };
    ASSERT_EQ(fitted[static_cast<std::size_t>(i - 1)].size(), 4u);
    ASSERT_EQ(blups[static_cast<std::size_t>(i - 1)].size(), 4u);
    ASSERT_EQ(rescaled[static_cast<std::size_t>(i - 1)].size(), static_cast<std::size_t>(i));
    for (int j = 1; j <= 4; ++j) {
      // G10.3 keeps three significant digits; the effects have four.
      if (j <= i) {
        EXPECT_NEAR(row(fitted, j), G(i, j), 2e-3 * std::fabs(G(i, j))) << i << "," << j;
        EXPECT_NEAR(row(blups, j), E(i, j), 3e-3 * std::fabs(E(i, j))) << i << "," << j;
        const double r = std::sqrt(G(i, i) * G(j, j)) * E(i, j) / std::sqrt(E(i, i) * E(j, j));
        EXPECT_NEAR(row(rescaled, j), r, 2e-3 * std::fabs(r)) << i << "," << j;
      } else {
        EXPECT_NEAR(row(fitted, j), G(j, i) / std::sqrt(G(i, i) * G(j, j)), 1e-3) << i << "," << j;
        EXPECT_NEAR(row(blups, j), E(j, i) / std::sqrt(E(i, i) * E(j, j)), 2e-3) << i << "," << j;
      }
    }
  }
}

// The screen of mu, A (first level aliased with mu) and x.  The factors
// follow the dense equations, whose first term is the last of the model
// (x, A, mu): one line per sub-model in the order {x} {x,A} {A} {A,mu}
// {x,A,mu} {x,mu} {mu}.
TEST(DisplayE2E, RegressionScreenEqualsLm) {
  const Fit f = run_example("screen", "screen");
  ASSERT_EQ(f.exit_status, 0) << f.report;
  struct Line {
    int regression_df, residual_df;
    double rss, r2, adjusted, mean_square;
  };
  const double yy = 437.07044557959387;  // sum of y^2 (numpy)
  const std::vector<Line> want = {
      {1, 11, 41.683669170878503, 0.90462940335487041, 0.89595934911440411, 3.7894244700798638},
      {3, 9, 24.171463547458853, 0.94469664148669352, 0.92626218864892473, 2.6857181719398726},
      {2, 10, 140.3750382535527, 0.67882743005557578, 0.61459291606669098, 14.03750382535527},
      {3, 9, 25.763566954867667, 0.94105397146974124, 0.92140529529298831, 2.8626185505408515},
      {4, 8, 6.5960401588416877, 0.98490851938045199, 0.97736277907067803, 0.82450501985521085},
      {2, 10, 16.377306393278396, 0.96252936669840339, 0.95503524003808404, 1.6377306393278397},
      {1, 11, 33.782725617655281, 0.92270645165024501, 0.91567976543663088, 3.0711568743322988},
  };
  std::vector<std::vector<double>> lines;
  for (const std::string& l : lines_of(f.report)) {
    if (l.size() < 70 || l.find("D+") == std::string::npos) continue;
    std::string t = l;
    for (char& ch : t)
      if (ch == 'D') ch = 'E';
    std::istringstream in(t);
    std::vector<double> v;
    for (double x; in >> x;) v.push_back(x);
    lines.push_back(v);
  }
  ASSERT_EQ(lines.size(), want.size()) << f.report;
  for (std::size_t k = 0; k < want.size(); ++k) {
    const std::vector<double>& v = lines[k];
    ASSERT_GE(v.size(), 7u) << k;
    EXPECT_EQ(v[0], static_cast<double>(k + 1));
    EXPECT_EQ(v[1], want[k].regression_df) << k;
    EXPECT_NEAR(v[2], yy - want[k].rss, 5e-7 * yy) << k;  // D15.7: seven digits
    EXPECT_EQ(v[3], want[k].residual_df) << k;
    EXPECT_NEAR(v[4], want[k].mean_square, 5e-7 * want[k].mean_square) << k;
    EXPECT_NEAR(v[5], want[k].r2, 5e-6) << k;  // F10.5
    EXPECT_NEAR(v[6], want[k].adjusted, 5e-6) << k;
  }
}

}  // namespace
}  // namespace ostrel::e2e
