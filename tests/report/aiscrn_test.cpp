// The regression screen of the dense fixed terms.
//
// Design (n = 12): A = rep(1:3, 4), x = (1:12)/2 + sin(1:12),
// y = 3 + c(0, 1.5, -1)[A] + 0.8 x + sin(2.7 (1:12)).  Dense equations mu,
// A (level 1 aliased with mu: its row of the inverse is zero) and x.  The
// dense block V of the fit: sigma^2 = RSS/8, the solutions and (X'X)^-1
// of the retained columns [1, A2, A3, x], from /usr/bin/python3 with numpy
// (numpy.linalg.inv(X.T @ X)).  Sub-model figures: R,
// lm(y ~ 0 + <columns of the factors included>) for each sub-model (the
// constant is a factor, so R-squared is about zero, as summary.lm gives it
// without an intercept): the residual sum of squares, r.squared,
// adj.r.squared and sigma^2 (the mean square).  y'y = 437.07044557959387
// (numpy).  Printed lines: gfortran, write with the screen's formats of
// the same figures.
#include "report/aiscrn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "shared/numbers.h"
#include "support/block_start.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

constexpr int32_t kNedf = 8;
constexpr double kYy = 437.07044557959387;

// V of order 6: the response row, then mu, A1, A2, A3, x.
std::vector<double> dense_block() {
  const double s2 = 0.8245050198552135;
  const double b[] = {3.0455370545044174, 1.2318411924044192, -0.9871218589038189, 0.8242099401453769};
  const double ci[] = {0.5277423903407461,  -0.20678935183294805, 0.5067226328423473,   -0.16220453906335178,
                       0.26365905567581305, 0.5277524901820783,   -0.09921467013587351, -0.015435635154546311,
                       -0.0313621470801414, 0.03544129780871299};
  const int rows[] = {2, 4, 5, 6};  // dense rows of the retained equations
  std::vector<double> v(static_cast<std::size_t>(packed_index(6, 6)) + 1, 0.0);
  v[1] = s2;
  int k = 0;
  for (int l = 0; l < 4; ++l) {
    v[static_cast<std::size_t>(packed_index(rows[l], 1))] = b[l];
    for (int m = 0; m <= l; ++m) v[static_cast<std::size_t>(packed_index(rows[l], rows[m]))] = ci[k++];
  }
  return v;
}

const std::vector<ScreenFactor> kFactors = {{1, 1}, {2, 2}, {1, 3}};

struct SubModel {
  uint32_t code;
  double rss, r2, adjusted, mean_square;
};
// R's figures, in the listing order for NF = 3, SCR = 1, no "!SMX".
const std::vector<SubModel> kR = {
    {0b001, 33.782725617655281, 0.92270645165024501, 0.91567976543663088, 3.0711568743322988},
    {0b011, 25.763566954867667, 0.94105397146974124, 0.92140529529298831, 2.8626185505408515},
    {0b010, 140.3750382535527, 0.67882743005557578, 0.61459291606669098, 14.03750382535527},
    {0b110, 24.171463547458853, 0.94469664148669352, 0.92626218864892473, 2.6857181719398726},
    {0b111, 6.5960401588416877, 0.98490851938045199, 0.97736277907067803, 0.82450501985521085},
    {0b101, 16.377306393278396, 0.96252936669840339, 0.95503524003808404, 1.6377306393278397},
    {0b100, 41.683669170878503, 0.90462940335487041, 0.89595934911440411, 3.7894244700798638},
};

TEST(Aiscrn, SubModelsEqualLm) {
  const ScreenMatrix p = screen_matrix(dense_block(), 6, kNedf);
  EXPECT_EQ(p.retained, 4);
  EXPECT_EQ(p.kept, (std::vector<bool>{false, true, false, true, true, true}));
  EXPECT_NEAR(p.p[1], kYy, 1e-12 * kYy);
  std::vector<uint32_t> order;
  for (const SubModel& s : kR) order.push_back(s.code);
  EXPECT_EQ(screen_sequence(3, 1, 3), order);
  for (const SubModel& s : kR) {
    const ScreenFit f = screen_fit(p.p, kFactors, s.code, kNedf);
    ASSERT_FALSE(f.singular) << s.code;
    EXPECT_NEAR(f.rss, s.rss, 1e-10 * s.rss) << s.code;
    EXPECT_NEAR(f.r2, s.r2, 1e-12) << s.code;
    EXPECT_NEAR(f.adjusted_r2, s.adjusted, 1e-12) << s.code;
    EXPECT_NEAR(f.mean_square, s.mean_square, 1e-10 * s.mean_square) << s.code;
    EXPECT_NEAR(f.regression_ss, kYy - s.rss, 1e-10 * kYy) << s.code;
  }
}

TEST(Aiscrn, GrayOrderOfSubModels) {
  // Four factors, sizes 1 to 2: {1} {1,2} {2} {2,3} {1,3} {3} {3,4} {2,4} {1,4} {4}.
  EXPECT_EQ(screen_sequence(4, 1, 2),
            (std::vector<uint32_t>{0b0001, 0b0011, 0b0010, 0b0110, 0b0101, 0b0100, 0b1100, 0b1010, 0b1001, 0b1000}));
  // One factor: the response alone, then the factor.
  EXPECT_EQ(screen_sequence(1, 0, 1), (std::vector<uint32_t>{0b0, 0b1}));
  // Eleven factors with SCR = 1 list more sub-models than the line limit.
  EXPECT_GT(screen_sequence(11, 1, 6).size(), static_cast<std::size_t>(kScreenMostLines));
}

ScreenArgs args(const ScreenMatrix& p, int32_t nedf, int32_t scr) {
  ScreenArgs a;
  a.screen = p.p;
  a.factors = kFactors;
  a.nedf = nedf;
  a.scr = scr;
  a.report_channel = 7;
  a.screen_channel = 6;
  return a;
}

TEST(Aiscrn, ReportAndScreenLines) {
  testing_support::start_first_run();
  testing_support::ChannelCapture report(7);
  testing_support::ChannelCapture screen(6);
  const ScreenMatrix p = screen_matrix(dense_block(), 6, kNedf);
  aiscrn(args(p, kNedf, 1), 3, 0);
  const std::vector<std::string> lines = report.lines();
  // Two headings, seven sub-models, a star line under each new best
  // (sub-models 1, 2, 4 and 5).
  ASSERT_EQ(lines.size(), 2u + 7u + 4u);
  EXPECT_EQ(lines[0], "  LINE  REGRESSION            RESIDUAL                     ADJUSTED    FACTORS INCLUDED");
  EXPECT_EQ(lines[1], "   NO   DF SUM OF SQUARES     DF    MEAN SQUARE R-SQUARED R-SQUARED     1  2  3");
  EXPECT_EQ(lines[2], "    1    1  0.4032877D+03     11  0.3071157D+01   0.92271   0.91568     1  0  0");
  EXPECT_EQ(lines[3], std::string(52, ' ') + "*****     *****");
  const std::vector<std::string> echo = screen.lines();
  ASSERT_EQ(echo.size(), 1u + 4u);
  EXPECT_EQ(echo[0], " ADJ R-SQU  DF   ERROR MS  FACTORS INCLUDED");
  EXPECT_EQ(echo[1], "  0.9157    11  3.071       1  0  0");
}

TEST(Aiscrn, NoResidualDegreesOfFreedomShowNotAvailable) {
  testing_support::start_first_run();
  testing_support::ChannelCapture report(7);
  testing_support::ChannelCapture screen(6);
  const ScreenMatrix p = screen_matrix(dense_block(), 6, kNedf);
  // With no residual df the full model leaves f = 0: its mean square and
  // adjusted R^2 are not available, and it cannot be the best.  SCR = 3
  // lists sizes 2 and 3: {1,2} {2,3} {1,2,3} {1,3}.
  aiscrn(args(p, 0, 3), 3, 0);
  const std::vector<std::string> lines = report.lines();
  std::vector<std::string> listed;
  for (const std::string& l : lines)
    if (l.find("*****") == std::string::npos) listed.push_back(l);
  ASSERT_EQ(listed.size(), 2u + 4u);
  EXPECT_EQ(listed[4], "    3    4  0.4304744D+03      0             NA   0.98491        NA     1  2  1");
  for (std::size_t k = 1; k < lines.size(); ++k) {
    if (lines[k].find("*****") != std::string::npos) {
      EXPECT_NE(lines[k - 1], listed[4]);
    }
  }
}

TEST(Aiscrn, SingularSubModelStopsTheScreen) {
  testing_support::start_first_run();
  testing_support::ChannelCapture report(7);
  testing_support::ChannelCapture screen(6);
  // The row of x made equal to the row of mu: {mu, A, x} cannot be
  // inverted; it is the fifth sub-model, reached by mu entering {A, x}.
  ScreenMatrix p = screen_matrix(dense_block(), 6, kNedf);
  const auto at = [](int i, int j) { return static_cast<std::size_t>(packed_index(std::max(i, j), std::min(i, j))); };
  for (int j = 1; j <= 4; ++j) p.p[at(5, j)] = p.p[at(2, j)];
  p.p[at(5, 5)] = p.p[at(2, 2)];
  aiscrn(args(p, kNedf, 1), 3, 0);
  const std::vector<std::string> lines = report.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), " *ERROR* SINGULARITY IN INTRODUCING THE NEXT FACTOR.");
  int listed = 0;
  for (const std::string& l : lines) listed += l.find("D+") != std::string::npos ? 1 : 0;
  EXPECT_EQ(listed, 4);
  EXPECT_EQ(screen.lines().back(), " *ERROR* SINGULARITY IN INTRODUCING THE NEXT FACTOR.");
}

TEST(Aiscrn, WarningsAndLimits) {
  testing_support::start_first_run();
  testing_support::ChannelCapture report(7);
  const ScreenMatrix p = screen_matrix(dense_block(), 6, kNedf);
  std::vector<ScreenFactor> many(21, ScreenFactor{1, 9});
  ScreenArgs a = args(p, kNedf, 1);
  a.factors = many;
  aiscrn(a, 3, 1);
  const std::vector<std::string> want = {
      "",
      " Warning: The following screen ignores marginality which should",
      "          be considered in comparing models involving interactions.",
      "          It is generally not valid to drop a main effect unless all",
      "          interactions involving it have also been dropped.",
      " Regression Screen was requested for  21 terms in DENSE equations",
      " but is not performed for more than 20 are specified.",
      " Use the !DENSE qualifier to move some into the sparse equations",
  };
  EXPECT_EQ(report.lines(), want);
}

}  // namespace
}  // namespace ostrel
