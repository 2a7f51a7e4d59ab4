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
  const std::vector<std::vector<double>> want = {{}, {8.0, 1.0 / 6.0, 0.0625}, {2.0, 18.0, -1.0 / 6.0}, {1.0, -4.0, 32.0}};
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

}  // namespace
}  // namespace ostrel
