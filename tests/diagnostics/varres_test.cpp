// The residual covariance listing of a two-structure section.
//
// Reference: numpy on E (8 units x 3 levels), E(j, k) = sin(j + 3k) + 0.1 k:
//   (E.T @ E) * 3 / 20  (d / nedf with nedf = 20)
//   = [[0.63456944, -0.65181388, 0.57473816],
//      [-0.65181388, 0.7796186, -0.53497536],
//      [0.57473816, -0.53497536, 0.61956708]]
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "diagnostics/varres.h"
#include "shared/fio/format.h"
#include "shared/numbers.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;

// Residual of unit j at level k, both counted from 1: e(1, 1) = sin(4) + 0.1 = -0.657. The
// expected matrices below depend on this formula, so changing it means recomputing them.
double e(int j, int k) { return std::sin(j + 3.0 * k) + 0.1 * k; }

// The same 8 x 3 residuals are flattened both ways, with the dim2 index running fastest each time.
// The smaller dimension, 3, sets the side of the matrix whether it comes first or second, so one
// expected table serves both passes.
TEST(ResidualCovariance, BothStructureOrdersGiveTheNumpyMatrix) {
  // Row 0 and column 0 are padding, so k and l can index from 1. The figures are rounded to eight
  // decimals, an error of at most 5e-9, which the 1e-8 tolerance absorbs.
  const double expected[4][4] = {{0, 0, 0, 0},
                                 {0, 0.63456944, -0.65181388, 0.57473816},
                                 {0, -0.65181388, 0.7796186, -0.53497536},
                                 {0, 0.57473816, -0.53497536, 0.61956708}};
  std::vector<double> units_first, levels_first;
  for (int j = 1; j <= 8; ++j)
    for (int k = 1; k <= 3; ++k) units_first.push_back(e(j, k));
  for (int k = 1; k <= 3; ++k)
    for (int j = 1; j <= 8; ++j) levels_first.push_back(e(j, k));
  for (const bool first_smaller : {false, true}) {
    SCOPED_TRACE(first_smaller);
    VarresArgs a;
    a.residuals = first_smaller ? levels_first : units_first;
    a.dim1 = first_smaller ? 3 : 8;
    a.dim2 = first_smaller ? 8 : 3;
    a.nedf = 20;
    const std::vector<double> p = varres_products(a);
    // The matrix is symmetric, so the lower triangle with its diagonal, l <= k, covers it.
    for (int k = 1; k <= 3; ++k)
      for (int l = 1; l <= k; ++l) EXPECT_NEAR(p[static_cast<std::size_t>(packed_index(k, l))], expected[k][l], 1e-8);
  }
}

TEST(ResidualCovariance, ListingWithCorrelationsAndFittedBlock) {
  std::vector<double> r;
  for (int j = 1; j <= 8; ++j)
    for (int k = 1; k <= 3; ++k) r.push_back(e(j, k));
  // Lower triangle by rows after an unused entry 0: 1.0, then 0.5 2.0, then 0.25 -0.5 3.0. The
  // values are unrelated to the residuals, so the second block can't pass by repeating the first.
  const std::vector<double> fitted = {0, 1.0, 0.5, 2.0, 0.25, -0.5, 3.0};
  ChannelCapture res(11);
  VarresArgs a;
  a.section = 2;
  a.residuals = r;
  a.dim1 = 8;
  a.dim2 = 3;
  a.nedf = 20;
  a.fitted_code = 9;
  a.fitted = fitted;
  a.model_name = "US";
  varres(a);
  // Covariance over the root of both variances: -0.6518 / 0.7034 = -0.927. Correlations go above
  // the diagonal, covariances below it.
  const double c12 = -0.65181388 / std::sqrt(0.63456944 * 0.7796186);
  const double c13 = 0.57473816 / std::sqrt(0.63456944 * 0.61956708);
  const double c23 = -0.53497536 / std::sqrt(0.7796186 * 0.61956708);
  // Whole lines are compared, so the blanks after the model name count too.
  const std::vector<std::string> expected = {
      "",
      "  Covariance/Variance/Correlation matrix of Residuals    Section  2",
      "  " + fio::format("(3F9.3)", 0.63456944, c12, c13),
      "  " + fio::format("(3F9.3)", -0.65181388, 0.7796186, c23),
      "  " + fio::format("(3F9.3)", 0.57473816, -0.53497536, 0.61956708),
      "",
      "  Fitted Covariance/Variance matrix of Residuals    is US          ",
      "      1.000",
      "      0.500    2.000",
      "      0.250   -0.500    3.000",
  };
  EXPECT_EQ(res.lines(), expected);
}

TEST(ResidualCovariance, SingleLevelAndWideRows) {
  // One level: one number, sum e^2 / nedf.  Ten levels: rows wrap after
  // eight numbers onto a line that again starts with two blanks.  A fitted
  // block that is not held is left out.
  {
    std::vector<double> r = {1.0, -2.0, 3.0, 0.5};
    ChannelCapture res(11);
    VarresArgs a;
    a.residuals = r;
    a.dim1 = 4;
    a.dim2 = 1;
    a.nedf = 3;
    varres(a);
    const std::vector<std::string> lines = res.lines();
    // An empty line, the heading and one row; a fitted block would add lines.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "      4.750");  // (1 + 4 + 9 + 0.25) / 3
  }
  {
    std::vector<double> r;
    for (int j = 1; j <= 12; ++j)
      for (int k = 1; k <= 10; ++k) r.push_back(std::cos(j * k));
    ChannelCapture res(11);
    VarresArgs a;
    a.residuals = r;
    a.dim1 = 12;
    a.dim2 = 10;
    a.nedf = 100;
    varres(a);
    const std::vector<std::string> lines = res.lines();
    // Two opening lines, then two lines for each of the ten rows: eight numbers of width 9, then
    // the remaining two.
    ASSERT_EQ(lines.size(), 2u + 10u * 2u);
    for (std::size_t i = 2; i < lines.size(); ++i) EXPECT_EQ(lines[i].substr(0, 2), "  ");
    EXPECT_EQ(lines[2].size(), 2u + 8u * 9u);
    EXPECT_EQ(lines[3].size(), 2u + 2u * 9u);
  }
}

}  // namespace
}  // namespace ostrel
