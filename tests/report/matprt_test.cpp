// The variance-matrix display of a US structure held as parameters.
//
// Matrix (packed by rows) [4; 1 9; 0.5 -2 16] at sigma^2 = 2, by hand:
// covariances m_ij x 2 on and below the diagonal (8; 2 18; 1 -4 32),
// correlations above it: 1/(2 x 3) = 1/6, 0.5/(2 x 4) = 0.0625 and
// -2/(3 x 4) = -1/6.  The printed rows are gfortran's output of the same
// values under (8G12.4) (write(*,'(8G12.4)') 8.0d0, 1.0d0/6.0d0, 0.0625d0
// and so on).
#include "report/matprt.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "support/block_start.h"
#include "support/channel_capture.h"
#include "varstruct/structure_record.h"

namespace ostrel {
namespace {

// Parameters 1 and 2 belong to another structure; the US block starts at 3.
const std::vector<double> kGamma = {0.0, 0.3, 0.7, 4.0, 1.0, 9.0, 0.5, -2.0, 16.0};

MatrixDisplay us_display(const std::vector<double>& gamma) {
  MatrixDisplay d;
  d.gamma = gamma;
  d.dimension = 3;
  d.form_class = form_class::kUs;
  d.first_parameter = 3;
  d.display_name = "Sire";
  d.sigma2 = 2.0;
  d.channel = 7;
  return d;
}

TEST(Matprt, RowsHoldCovariancesBelowAndCorrelationsAbove) {
  const std::vector<double> m = {0.0, 4.0, 1.0, 9.0, 0.5, -2.0, 16.0};
  const auto rows = display_rows(m, 3, 2.0);
  const std::vector<std::vector<double>> want = {
      {}, {8.0, 1.0 / 6.0, 0.0625}, {2.0, 18.0, -1.0 / 6.0}, {1.0, -4.0, 32.0}};
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(rows[i].size(), 3u);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(rows[i][j], want[i][j], 1e-15) << i << "," << j;
  }
}

TEST(Matprt, ZeroVarianceRowHasNoCorrelations) {
  // Second variance 0: its correlations with the others are 0 in both
  // directions, the covariances stay.
  const std::vector<double> m = {0.0, 4.0, 0.0, 0.0, 0.5, 0.0, 16.0};
  const auto rows = display_rows(m, 3, 1.0);
  EXPECT_EQ(rows[1], (std::vector<double>{4.0, 0.0, 0.0625}));
  EXPECT_EQ(rows[2], (std::vector<double>{0.0, 0.0, 0.0}));
  EXPECT_EQ(rows[3], (std::vector<double>{0.5, 0.0, 16.0}));
}

TEST(Matprt, WritesHeadingAndRows) {
  testing_support::start_first_run();
  testing_support::ChannelCapture report(7);
  EXPECT_TRUE(matprt(us_display(kGamma)));
  const std::vector<std::string> want = {
      " Covariance/Variance/Correlation Matrix US Sire",
      "   8.000      0.1667      0.6250E-01",
      "   2.000       18.00     -0.1667    ",
      "   1.000      -4.000       32.00    ",
  };
  EXPECT_EQ(report.lines(), want);
}

TEST(Matprt, NothingShownForOtherFormsAndHeldIdentities) {
  testing_support::start_first_run();
  testing_support::ChannelCapture report(7);
  MatrixDisplay ar = us_display(kGamma);
  ar.form_class = form_class::kAr;
  EXPECT_FALSE(matprt(ar));
  const std::vector<double> identity = {0.0, 0.3, 0.7, 1.0, 0.0, 1.0, 0.0, 0.0, 1.0};
  EXPECT_FALSE(matprt(us_display(identity)));
  // A block reaching past the parameters is not read.
  MatrixDisplay past = us_display(kGamma);
  past.first_parameter = 5;
  EXPECT_FALSE(matprt(past));
  EXPECT_TRUE(report.lines().empty());
}

// --- Formed matrices held in the formation's store ---
//
// Correlation store (a CORGH-like structure): C = [1 .5 .2; .5 1 -.3;
// .2 -.3 1] with per-row factors s = (2, 3, 0.5) at sigma^2 = 1.5.  By
// hand: below and on the diagonal s_i 1.5 c_ij s_j (6; 4.5 13.5; 0.3
// -0.675 0.375), above it c_ji.  Printed lines: gfortran, write(*,'(8G12.4)')
// of the same values.  Eigen lines: /usr/bin/python3 with numpy,
// eigh(1.5 * C) sorted descending, shares 100 w / trace, vectors oriented
// with at most half of the elements negative, under "%10.3f"/"%10.4f".
StoredStructure correlation_store() {
  StoredStructure s;
  s.first.present = true;
  s.first.order = 3;
  s.first.values = {0.0, 1.0, 0.5, 1.0, 0.2, -0.3, 1.0};
  s.first.scale = {0.0, 2.0, 3.0, 0.5};
  return s;
}

MatrixDisplay store_display(const StoredStructure& s, int32_t form_class) {
  MatrixDisplay d;
  d.dimension = s.first.order > 0 ? s.first.order : s.second.order;
  d.form_class = form_class;
  d.stored = &s;
  d.display_name = "Env.Variety         ";
  d.sigma2 = 1.5;
  return d;
}

TEST(Matprt, CorrelationStoreGolden) {
  testing_support::start_first_run();
  testing_support::ChannelCapture report(7);
  testing_support::ChannelCapture res(11);
  const StoredStructure s = correlation_store();
  EXPECT_TRUE(matprt(store_display(s, form_class::kCorrelation)));
  const std::vector<std::string> want = {
      " Covariance/Variance/Correlation Matrix COR Env.Variety",
      "   6.000      0.5000      0.2000    ",
      "   4.500       13.50     -0.3000    ",
      "  0.3000     -0.6750      0.3750    ",
  };
  EXPECT_EQ(report.lines(), want);
  const std::vector<std::string> eigen = {
      "",
      " Eigen Analysis of COR matrix for Env.Variety",
      " Eigen values     2.269     1.757     0.474",
      " Percentage      50.428    39.036    10.536",
      "      1          0.6504    0.4559   -0.6076",
      "      2          0.7384   -0.1917    0.6466",
      "      3         -0.1783    0.8691    0.4613",
  };
  EXPECT_EQ(res.lines(), eigen);
}

TEST(Matprt, StoreChoice) {
  testing_support::start_first_run();
  testing_support::ChannelCapture report(7);
  // A packed matrix without row factors of a class up to DIAG: nothing.
  StoredStructure plain = correlation_store();
  plain.first.scale.clear();
  EXPECT_FALSE(matprt(store_display(plain, form_class::kCorrelation)));
  // The same matrix of a class above DIAG (FACV): ordinary rows.
  EXPECT_TRUE(matprt(store_display(plain, form_class::kFacv)));
  // Two blocks whose matrix is not packed: the packed inverse is shown.
  StoredStructure two;
  two.second = plain.first;
  MatrixDisplay d = store_display(two, form_class::kAr);
  d.block_count = 2;
  d.dimension = 6;
  EXPECT_TRUE(matprt(d));
  d.block_count = 1;
  EXPECT_FALSE(matprt(d));
  const std::vector<std::string> lines = report.lines();
  // FACV rows at sigma^2 = 1.5: 1.5 c_ij below, c_ji / sqrt(c_ii c_jj) = c_ji above.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], " Covariance/Variance/Correlation Matrix FACV Env.Variety");
  EXPECT_EQ(lines[2], "  0.7500       1.500     -0.3000    ");
  EXPECT_EQ(lines[4], " Covariance/Variance/Correlation Matrix AR Env.Variety");
}

TEST(Matprt, FactorCountOfXfaMatrices) {
  // (order m, parameters P, k): P = v + v k - k(k - 1)/2 with m = v + k
  // gives k for one and two factors; the other rows by the rule itself.
  const std::vector<std::array<int32_t, 3>> table = {{5, 8, 1}, {6, 11, 2}, {4, 6, 1}, {3, 4, 1}, {8, 17, 2}};
  for (const auto& [m, p, k] : table) EXPECT_EQ(xfa_factor_count(m, p), k) << m << " " << p;
}

TEST(Matprt, FactorRowsScaleTraitColumnsBySigma) {
  // Order 4: traits 1-3 and one factor row.  sigma^2 = 4 (sigma = 2).  By
  // hand: trait rows as ordinary rows (m_ij 4 below, m_ji / sqrt(m_ii
  // m_jj) above, the factor's variance 1 in the correlations); the factor
  // row m_4j x 2 for the traits and m_44 unscaled.
  const std::vector<double> m = {0.0, 2.0, 0.6, 3.0, 0.4, 0.5, 1.5, 0.8, -0.5, 0.3, 1.0};
  const DisplayRows rows = factor_rows(m, 4, 1, 4.0);
  const std::vector<std::vector<double>> want = {
      {},
      {8.0, 0.6 / std::sqrt(6.0), 0.4 / std::sqrt(3.0), 0.8 / std::sqrt(2.0)},
      {2.4, 12.0, 0.5 / std::sqrt(4.5), -0.5 / std::sqrt(3.0)},
      {1.6, 2.0, 6.0, 0.3 / std::sqrt(1.5)},
      {1.6, -1.0, 0.6, 1.0}};
  for (int i = 1; i <= 4; ++i) {
    ASSERT_EQ(rows[i].size(), 4u);
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(rows[i][j], want[i][j], 1e-15) << i << "," << j;
  }
}

TEST(Matprt, TenByTenRowTakesTwoLines) {
  testing_support::start_first_run();
  testing_support::ChannelCapture report(7);
  std::vector<double> gamma(1, 0.0);
  for (int i = 1; i <= 10; ++i)
    for (int j = 1; j <= i; ++j) gamma.push_back(i == j ? 2.0 : 0.5);
  MatrixDisplay d;
  d.gamma = gamma;
  d.dimension = 10;
  d.form_class = form_class::kUs;
  d.first_parameter = 1;
  d.display_name = "Trait";
  EXPECT_TRUE(matprt(d));
  const std::vector<std::string> lines = report.lines();
  ASSERT_EQ(lines.size(), 1u + 20u);
  EXPECT_EQ(lines[1].size(), 96u);
  EXPECT_EQ(lines[2].size(), 24u);
}

}  // namespace
}  // namespace ostrel
