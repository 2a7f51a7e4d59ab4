// Fits with a VCM line (examples/vcm, data from its generate.py): three
// crossed random factors a, b and c whose variance ratios are linear in
// two VCM parameters.  The program numbers the components c, b, a
// (parameters 2, 3, 4; the rows of the VCM files follow that order).
//
// Reference figures: examples/vcm/reference.py, a dense REML fit of each
// constrained model by Fisher scoring in numpy (/usr/bin/python3
// reference.py), written apart from the program; its log-likelihood
// omits the constant -(n - p)/2 log(2 pi) as the program's does.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/example_fit.h"

namespace ostrel::e2e {
namespace {

// The variance matrix of the components from the .vvp file: its packed
// lower triangle, row by row, after the heading line.
std::vector<double> vvp_triangle(const std::string& vvp) {
  std::istringstream in(vvp);
  std::string heading;
  std::getline(in, heading);
  std::vector<double> v{0.0};
  for (double x; in >> x;) v.push_back(x);
  return v;
}

double vvp(const std::vector<double>& t, int i, int j) {
  if (j > i) std::swap(i, j);
  return t[static_cast<std::size_t>(i * (i - 1) / 2 + j)];
}

// The place of a, emptied for the second VCM parameter, is reported
// constrained (C); c and b are the VCM parameters (P).
void expect_letters(const Fit& f) {
  EXPECT_NE(f.report.find("0 P  2\n b "), std::string::npos) << f.report;
  EXPECT_NE(f.report.find("0 C  2\n Residual"), std::string::npos) << f.report;
}

// The variance of c is that of a plus b: reference 1.023010865 (a),
// 0.4234215944 (b), 1.446432459 (c), S2 1.604447784, logL -507.1894772.
// The variance matrix of the components is mapped back from that of the
// VCM parameters (c = a + b), so var(c) = var(a) + var(b) + 2 cov(a, b)
// and cov(c, b) = cov(a, b) + var(b) to the printed digits.
TEST(VcmFitsE2E, VarianceWrittenAsTheSumOfTwoOthers) {
  const FitReference ref{
      "vcm", "vcm_sum", {{2, 1.446432459}, {3, 0.4234215944}, {4, 1.023010865}}, 1.604447784, -507.1894772};
  expect_fit_matches(ref, {}, [](const Fit& f) {
    const std::vector<double> g = rsv_values(f.rsv);
    ASSERT_GE(g.size(), 5u) << f.rsv;
    EXPECT_NEAR(g[2], g[3] + g[4], 2e-6) << f.rsv;
    const std::vector<double> t = vvp_triangle(f.vvp);
    ASSERT_GE(t.size(), 11u) << f.vvp;
    EXPECT_NEAR(vvp(t, 1, 1), vvp(t, 3, 3) + vvp(t, 2, 2) + 2.0 * vvp(t, 3, 2), 1e-5) << f.vvp;
    EXPECT_NEAR(vvp(t, 1, 2), vvp(t, 3, 2) + vvp(t, 2, 2), 1e-6) << f.vvp;
    EXPECT_GT(vvp(t, 3, 3), 0.0) << f.vvp;
    expect_letters(f);
  });
}

// The variance of b is twice that of a, and c is a plus a second VCM
// parameter: reference 0.5795743031 (a), 1.159148606 (b), 1.821784495
// (c), S2 1.605179193, logL -509.8789719.  b = 2a exactly, so its
// variance is four times a's and their covariance twice.
TEST(VcmFitsE2E, TwoVariancesInAFixedRatio) {
  const FitReference ref{
      "vcm", "vcm_ratio", {{2, 1.821784495}, {3, 1.159148606}, {4, 0.5795743031}}, 1.605179193, -509.8789719};
  expect_fit_matches(ref, {}, [](const Fit& f) {
    const std::vector<double> g = rsv_values(f.rsv);
    ASSERT_GE(g.size(), 5u) << f.rsv;
    EXPECT_NEAR(g[3], 2.0 * g[4], 2e-6) << f.rsv;
    const std::vector<double> t = vvp_triangle(f.vvp);
    ASSERT_GE(t.size(), 11u) << f.vvp;
    EXPECT_NEAR(vvp(t, 2, 2), 4.0 * vvp(t, 3, 3), 1e-5 * vvp(t, 2, 2)) << f.vvp;
    EXPECT_NEAR(vvp(t, 3, 2), 2.0 * vvp(t, 3, 3), 1e-5 * vvp(t, 2, 2)) << f.vvp;
    expect_letters(f);
  });
}

}  // namespace
}  // namespace ostrel::e2e
