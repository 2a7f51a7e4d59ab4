// Covariance listings of a two-factor term.
//
// Effects u(i, r) = sin(1.3 i + 0.7 r) + 0.05 i, h = 3, l = 14; the term's
// first factor has a US structure G = [2 .5 .3; .5 3 -.4; .3 -.4 4] held
// as ratios, shown at the scale 1.5.  References: /usr/bin/python3 with
// numpy, E = u u' / (l - 1); fitted correlations G_ji / sqrt(f_i f_j) with
// f = 1.5 diag(G); empirical correlations E_ji / sqrt(E_ii E_jj); the
// rescaled matrix sqrt(f_i f_j) E_ij / sqrt(E_ii E_jj) (what the listing's
// running replacement f_i <- sqrt(f_i / E_ii) gives when every variance is
// positive).
#include "report/covariance_listing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "shared/numbers.h"
#include "support/block_start.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

constexpr int32_t kH = 3, kL = 14;

std::vector<double> effects(int32_t l) {
  std::vector<double> u(1, 0.0);
  for (int i = 1; i <= kH; ++i)
    for (int r = 1; r <= l; ++r) u.push_back(std::sin(1.3 * i + 0.7 * r) + 0.05 * i);
  return u;
}

// Structure 1: US of order 3 from parameter 2; structure 2: identity.
struct Table {
  std::vector<int32_t> words = std::vector<int32_t>(32, 0);
  int32_t count = 2;
  StructureTable table{words, count};
  Table() {
    StructureRecord us = table.record(1);
    us.dimension() = 3;
    us.parameter_count() = 6;
    us.form_class() = form_class::kUs;
    us.first_parameter() = 2;
    table.record(2).dimension() = kL;
  }
};

const std::vector<double> kGamma = {0.0, 9.9, 2.0, 0.5, 3.0, 0.3, -0.4, 4.0};

std::vector<double> numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

void expect_row(const std::string& line, const std::vector<double>& want, const char* what) {
  const std::vector<double> got = numbers(line);
  ASSERT_EQ(got.size(), want.size()) << what << ": " << line;
  // G10.3 and G13.5 keep three and five significant digits.
  for (std::size_t k = 0; k < want.size(); ++k)
    EXPECT_NEAR(got[k], want[k], 5e-3 * std::fabs(want[k])) << what << " " << k;
}

TEST(CovarianceListing, EmpiricalMatrixEqualsNumpy) {
  const std::vector<double> e = empirical_covariance(effects(kL), kH, kL);
  const std::vector<double> want = {0.5541806566237523,   0.12690702408335913, 0.48327283297865564,
                                    -0.48691029609800596, 0.11513195963737705, 0.5634102251289483};
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(e[k + 1], want[k], 1e-14) << k;
  // A column of zero effects: its variance is floored at 1e-12.
  std::vector<double> zero = effects(kL);
  for (int r = 1; r <= kL; ++r) zero[static_cast<std::size_t>(kL + r)] = 0.0;
  EXPECT_EQ(empirical_covariance(zero, kH, kL)[3], 1e-12);
}

TEST(CovarianceListing, FittedVariancesBySource) {
  Table t;
  CovarianceListing c;
  c.first_size = kH;
  c.table = &t.table;
  c.gamma = kGamma;
  c.scale = 1.5;
  c.structure_code = 2;  // one common variance: parameter 2 (2.0)
  EXPECT_EQ(fitted_variances(c), (std::vector<double>{0.0, 3.0, 3.0, 3.0}));
  c.structure_code = 20001;  // US diagonal
  EXPECT_EQ(fitted_variances(c), (std::vector<double>{0.0, 3.0, 4.5, 6.0}));
  t.table.record(1).form_class() = form_class::kDiag;  // DIAG: parameters 2, 3, 4
  EXPECT_EQ(fitted_variances(c), (std::vector<double>{0.0, 3.0, 0.75, 4.5}));
  t.table.record(1).form_class() = form_class::kAr;  // none: 1.0
  EXPECT_EQ(fitted_variances(c), (std::vector<double>{0.0, 1.0, 1.0, 1.0}));
}

TEST(CovarianceListing, ListingsOfUsTerm) {
  testing_support::start_first_run();
  testing_support::ChannelCapture res(11);
  Table t;
  const std::vector<double> u = effects(kL);
  CovarianceListing c;
  c.effects = u;
  c.first_size = kH;
  c.second_size = kL;
  c.structure_code = 20001;
  c.table = &t.table;
  c.gamma = kGamma;
  c.scale = 1.5;
  c.term_name = "env.variety";
  EXPECT_TRUE(aiduus(c));
  const std::vector<std::string> lines = res.lines();
  ASSERT_EQ(lines.size(), 3u * 5u);
  const std::string name = "env.variety" + std::string(37, ' ');
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], " Covariance \\\\ Variance \\\\ Correlation matrix from " + name + "[FITTED]");
  expect_row(lines[2], {3.0, 0.2041241452319315, 0.10606601717798213}, "fitted 1");
  expect_row(lines[3], {0.75, 4.5, -0.11547005383792516}, "fitted 2");
  expect_row(lines[4], {0.45, -0.6, 6.0}, "fitted 3");
  EXPECT_EQ(lines[6], " Covariance \\\\ Variance \\\\ Correlation matrix from " + name + "[BLUPS]");
  expect_row(lines[7], {0.5541806566237523, 0.24522446047509697, -0.8713866747215896}, "blups 1");
  expect_row(lines[8], {0.12690702408335913, 0.48327283297865564, 0.22064157218838396}, "blups 2");
  expect_row(lines[9], {-0.48691029609800596, 0.11513195963737705, 0.5634102251289483}, "blups 3");
  EXPECT_EQ(lines[11], " Rescaled Covariance \\\\ Variance matrix from " + name);
  expect_row(lines[12], {3.0}, "rescaled 1");
  expect_row(lines[13], {0.9010122009199333, 4.5}, "rescaled 2");
  expect_row(lines[14], {-3.6969805603873938, 1.1464872398764714, 6.0}, "rescaled 3");
}

TEST(CovarianceListing, ConditionsAndSmallVariances) {
  testing_support::start_first_run();
  testing_support::ChannelCapture res(11);
  Table t;
  const std::vector<double> u13 = effects(13);
  CovarianceListing c;
  c.effects = u13;
  c.first_size = kH;
  c.second_size = 13;  // 13 is not above h + 10: nothing
  c.structure_code = 2;
  c.table = &t.table;
  c.gamma = kGamma;
  c.term_name = "a.b";
  EXPECT_FALSE(aiduus(c));
  // A common variance of 5e-7: the line on the diagonal, the row still
  // written with its absolute value; no fitted listing.
  std::vector<double> tiny = kGamma;
  tiny[2] = 5e-7;
  const std::vector<double> u = effects(kL);
  c.effects = u;
  c.second_size = kL;
  c.gamma = tiny;
  EXPECT_TRUE(aiduus(c));
  const std::vector<std::string> lines = res.lines();
  ASSERT_EQ(lines.size(), 5u + 2u + 6u);
  EXPECT_NE(lines[1].find("[BLUPS]"), std::string::npos);
  // gfortran: write(*,"(A,I3,A,G14.6,A)") of the same items.
  EXPECT_EQ(lines[7], " NEGATIVE ON DIAGONAL   1 [  0.500000E-06] IGNORED");
  // sqrt(5e-7 / E11) E11 sqrt(5e-7 / E11) = 5e-7.
  expect_row(lines[8], {5e-7}, "rescaled 1");
}

}  // namespace
}  // namespace ostrel
