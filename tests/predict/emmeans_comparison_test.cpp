// Predicted values of fitted mixed models against R's emmeans: the
// mixed-model equations of each model are built from its data at the
// variance ratios of the lme4 REML fit (gamma = theta^2, so the random
// terms add 1/theta^2 to their diagonals), absorbed, and swept by the
// prediction work; sigma^2 times the prediction variances are emmeans'
// variance matrix.
//
// Reference: tests/predict/emmeans_reference.R (Rscript
// tests/predict/emmeans_reference.R from the repository root), lme4 fits
// with emm_options(lmer.df = "asymptotic"), printed to 17 digits.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "predict/q7vpra.h"
#include "predict/q7vprz.h"
#include "predict/q7vsed.h"
#include "prediction_fixture.h"
#include "support/absorb_fixture.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

using testing_support::Absorption;
using testing_support::System;

// Reads past one header line, then splits the rest at plain commas, so a quoted field holding a
// comma would break apart. Fields stay text; callers convert the numeric ones with stod.
std::vector<std::vector<std::string>> read_csv(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  std::vector<std::vector<std::string>> rows;
  while (std::getline(in, line)) {
    std::vector<std::string> row;
    std::stringstream s(line);
    for (std::string item; std::getline(s, item, ',');) row.push_back(item);
    rows.push_back(row);
  }
  return rows;
}

// Level numbers of a column's values in sorted order (R's factor levels).
std::map<std::string, int> levels(const std::vector<std::vector<std::string>>& rows, std::size_t column) {
  std::map<std::string, int> out;
  for (const auto& r : rows) out[r[column]] = 0;
  int n = 0;
  // The first pass only inserts keys; numbers can be given out once the map holds them all in
  // order. The order is that of text, so a level "10" would come before "2".
  for (auto& [name, level] : out) level = ++n;
  return out;
}

using Coefficients = std::vector<std::pair<int, double>>;

// One model as equations plus the predictions wanted from it. codes has one entry per equation,
// the number of the term it belongs to (0 for equation 1), and sizes has the number of equations
// of each term, so the two must agree. A prediction is a list of (equation, coefficient) pairs.
struct Fit {
  System sys;
  std::vector<int32_t> codes, sizes;
  std::vector<Coefficients> predictions;
};

// The sweep of a fit's predictions: values, the variance store and the
// PCODE table (all predictions in one block).
struct Swept {
  predict_design_t design;
  // pv and var are references into design, so the checks read the same vectors that are handed to
  // the sweep.
  std::vector<double>& pv = design.predicted_value;  // 1-based
  std::vector<double>& var = design.variance;        // 1-based
  int32_t status = 0;

  // Absorbs the equations, loads the prediction rows, then sweeps. A failed absorption is recorded
  // with EXPECT, since gtest's fatal assertions can't be used in a constructor; callers test
  // status before reading results.
  explicit Swept(const Fit& fit) {
    Absorption ab(fit.sys, 2, fit.codes, fit.sizes);
    EXPECT_EQ(ab.run(), 0);
    const std::size_t p = fit.predictions.size();
    design.prepare(fit.sys.n, static_cast<int32_t>(p), 20000);
    PredictionRows rows{design.node, design.node_counter, design.node_capacity};
    test::add_prediction_rows(rows, fit.predictions);
    // A common group puts the predictions in one block, which is what makes a covariance available
    // for every pair in v().
    for (std::size_t k = 1; k <= p; ++k) design.pcode[k].group = 1;
    pv.assign(p + 1, 0.0);
    // Must follow the assign above, which would reset the mark to 0.
    pv[1] = kPredictionPending;
    // Room for a packed lower triangle and the unused word 0: 12 predictions need 78 words, so 79
    // are allocated.
    var.assign(p * (p + 1) / 2 + 1, 0.0);
    PredictWorkArgs a;
    a.store = &ab.buffers.store;
    a.table = ab.table.table;
    a.pivots = ab.pivots;
    a.rows = &rows;
    a.pcode = pcode();
    a.pv = pv;
    a.var = var;
    status = q7vpra(a);
  }
  PcodeTable pcode() { return PcodeTable{design.pcode}; }
  double v(int64_t k, int64_t j) {
    // Only the half with j <= k is stored, so the larger number has to select the row. With rows
    // packed as in prediction_fixture.h, first_word(3) is 3 and v(2, 3) reads word 5.
    if (j > k) std::swap(k, j);
    return var[static_cast<std::size_t>(pcode().first_word(k) + j)];
  }
};

// yield ~ variety * nitrogen + (1 | block) + (1 | block:variety).
// Equations: 2 mu, 3-5 variety, 6-9 nitrogen, 10-21 variety:nitrogen,
// 22-27 block, 28-45 block:variety.  Cell k = v + 3 (n - 1), variety
// changing fastest as emmeans lists them.
Fit oats(const std::vector<int>& dropped, double theta_bv, double theta_b, bool drop_first_cell = false) {
  const auto rows = read_csv(std::string(OSTREL_SOURCE_ROOT) + "/../examples/oats/oats.csv");
  // Levels are numbered from the full file, before any record is dropped, so the equation numbers
  // stay the same in every variant of the data.
  const auto block = levels(rows, 1), variety = levels(rows, 2), nitrogen = levels(rows, 3);
  // The sizes add up to 44, the equations 2 to 45. The loops below extend codes to 45 entries;
  // changing a term means changing its size, its loop and the offsets in add_record together.
  Fit fit{System(45), {0, 1, 2, 2, 2}, {1, 3, 4, 12, 6, 18}, {}};
  for (int i = 0; i < 4; ++i) fit.codes.push_back(3);
  for (int i = 0; i < 12; ++i) fit.codes.push_back(4);
  for (int i = 0; i < 6; ++i) fit.codes.push_back(5);
  for (int i = 0; i < 18; ++i) fit.codes.push_back(6);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // dropped holds record numbers counted from 1 after the header.
    if (std::find(dropped.begin(), dropped.end(), static_cast<int>(r + 1)) != dropped.end()) continue;
    const int b = block.at(rows[r][1]), v = variety.at(rows[r][2]), n = nitrogen.at(rows[r][3]);
    // Removes this cell in every block, which leaves its interaction equation 10 without data.
    if (drop_first_cell && v == 1 && n == 1) continue;
    // For block 2, variety 3, nitrogen 2 the equations are 2, 5, 7, 15, 23 and 33.
    fit.sys.add_record(
        std::stod(rows[r][0]),
        {{2, 1.0}, {2 + v, 1.0}, {5 + n, 1.0}, {9 + v + 3 * (n - 1), 1.0}, {21 + b, 1.0}, {27 + (b - 1) * 3 + v, 1.0}});
  }
  // A theta_b of 1.1005 adds 0.8256 to each block equation. The fixed equations 2 to 21 get no
  // addition. theta_bv comes before theta_b in the argument list, and swapping them would still
  // compile.
  for (int e = 22; e <= 27; ++e) fit.sys.add_diagonal(e, 1.0 / (theta_b * theta_b));
  for (int e = 28; e <= 45; ++e) fit.sys.add_diagonal(e, 1.0 / (theta_bv * theta_bv));
  // The random equations are left out, so a prediction is for an average block and plot, as in
  // emmeans. The push order sets the prediction numbers that the expected lists and the margins
  // rely on.
  for (int n = 1; n <= 4; ++n)
    for (int v = 1; v <= 3; ++v)
      fit.predictions.push_back({{2, 1.0}, {2 + v, 1.0}, {5 + n, 1.0}, {9 + v + 3 * (n - 1), 1.0}});
  return fit;
}

// Figures on the scale of the data, with sigma the residual standard deviation of the same fit as
// the thetas.
struct Expected {
  double sigma;
  std::vector<double> emmean, se, vcov_row2;
  double sed_min, sed_mean, sed_max;
};

// r is the number of inner levels of the table and must divide the number of predictions; the
// outer number follows, 12 / 3 = 4.
void expect_emmeans(const Fit& fit, const Expected& x, int32_t r) {
  Swept s(fit);
  ASSERT_EQ(s.status, 0);
  // The sweep works in units of sigma^2: variances are multiplied by s2, standard errors and SEDs
  // by sigma.
  const double s2 = x.sigma * x.sigma;
  const std::size_t p = x.emmean.size();
  for (std::size_t k = 1; k <= p; ++k) {
    EXPECT_NEAR(s.pv[k], x.emmean[k - 1], 1e-6) << "emmean " << k;
    EXPECT_NEAR(std::sqrt(s2 * s.v(k, k)), x.se[k - 1], 1e-6) << "SE " << k;
    EXPECT_NEAR(s2 * s.v(2, k), x.vcov_row2[k - 1], 1e-6) << "vcov(2, " << k << ")";
  }
  // Every SED, through the SED routine: min, mean and max over all pairs.
  std::vector<double> work(static_cast<std::size_t>(q7vsed_work_size(static_cast<int64_t>(p))));
  std::vector<int32_t> list(p);
  SedArgs a;
  a.results = PredictionResults{s.pv, s.var, s.pcode()};
  a.r = r;
  a.s = static_cast<int32_t>(p) / r;
  a.work = work;
  a.list = list;
  a.channel = 27;
  // Has to use the same channel as a.channel and be alive during the q7vsed call, which prints
  // there.
  testing_support::ChannelCapture out(27);
  const SedSummary sum = q7vsed(a);
  double mn = 1e300, mx = 0.0, total = 0.0, count = 0.0;
  for (const SedSummarySet& set : sum) {
    // A set without pairs has no minimum or maximum to merge.
    if (set.count == 0) continue;
    mn = std::min(mn, set.minimum);
    mx = std::max(mx, set.maximum);
    // Weighting by count matters: means 2 over 3 pairs and 4 over 1 pair give 10 / 4 = 2.5, not 3.
    total += set.sum * set.count;  // set.sum holds the set's mean once printed
    count += set.count;
  }
  // Shows that no pair was missed or counted twice: 66 pairs for 12 predictions, 3 for 3.
  EXPECT_EQ(count, static_cast<double>(p * (p - 1) / 2));
  EXPECT_NEAR(x.sigma * mn, x.sed_min, 1e-6);
  EXPECT_NEAR(x.sigma * total / count, x.sed_mean, 1e-6);
  EXPECT_NEAR(x.sigma * mx, x.sed_max, 1e-6);
}

TEST(EmmeansComparison, BalancedSplitPlot) {
  expect_emmeans(oats({}, 0.77391093196641658, 1.10054004731074961),
                 {13.307256142269264,
                  {80.000000000000526, 86.666666666666899, 71.500000000000242, 98.500000000000512, 108.500000000000242,
                   89.666666666666899, 114.666666666667197, 117.166666666666899, 110.833333333333570,
                   124.833333333333854, 126.833333333333570, 118.500000000000242},
                  std::vector<double>(12, 9.1070103147280879),
                  {35.746825777314918, 82.937636872563587, 35.746825777314875, 35.746825777314932, 53.423792533236387,
                   35.746825777314882, 35.746825777314911, 53.423792533236394, 35.746825777314868, 35.746825777314925,
                   53.423792533236394, 35.746825777314868},
                  7.6829479159144602,
                  9.1608188440522653,
                  9.7150204421039454},
                 3);
}

// The thetas and sigma come from a refit without the four records, so they must be replaced
// together if the list changes. Cells 3, 5, 9 and 12 differ in mean and SE from the other eight,
// which keep their balanced means.
TEST(EmmeansComparison, UnbalancedSplitPlot) {
  expect_emmeans(oats({3, 10, 25, 40}, 0.80393920317837331, 1.02962672313340464),
                 {13.475945401172847,
                  {79.999999999999304, 86.666666666666103, 69.404837194115515, 98.499999999999517, 105.918997206966367,
                   89.666666666666259, 114.666666666666174, 117.166666666666160, 109.330047736605167,
                   124.833333333332831, 126.833333333332817, 116.399408595838366},
                  {9.0507293066585568, 9.0507293066586012, 9.4606020335093444, 9.0507293066585959, 9.4589464501754588,
                   9.0507293066586048, 9.0507293066585941, 9.0507293066586012, 9.4608044972939194, 9.0507293066585941,
                   9.0507293066586012, 9.4606020335093426},
                  {32.086832464711264, 81.915700982408879, 32.086832464711527, 32.086832464711435, 51.648850239843640,
                   32.086832464711534, 32.086832464711449, 51.648850239843632, 32.086832464711506, 32.086832464711442,
                   51.648850239843625, 32.086832464711520},
                  7.7803407049518336,
                  9.6488322478829343,
                  10.7183321291736142},
                 3);
}

TEST(EmmeansComparison, MarginsOfTheCompleteTableAreTheOneWayMeans) {
  // The 12 cells: variety (3) inner, nitrogen (4) outer.
  Swept s(oats({}, 0.77391093196641658, 1.10054004731074961));
  ASSERT_EQ(s.status, 0);
  std::vector<double> work(static_cast<std::size_t>(q7vprz_work_size(3, 4)));
  // Two code words for each of the 3 + 4 margins; the 7 passed below is the capacity in margins,
  // not words.
  std::vector<int32_t> codes(14);
  ASSERT_EQ(q7vprz(MarginTable{PredictionResults{s.pv, s.var, s.pcode()}, 3, 4, 0}, codes, 7, work), 0);
  const double sigma = 13.307256142269264;
  // Variety margins come first, then nitrogen: (80 + 98.5 + 114.67 + 124.83) / 4 = 104.5 and (80 +
  // 86.67 + 71.5) / 3 = 79.39.
  const double emmean[] = {104.500000000000526, 109.791666666666899, 97.625000000000242,  // emmeans(~ variety)
                           79.388888888889227,  98.888888888889213,  114.222222222222555, 123.388888888889227};
  const double se[] = {7.7975799847175908, 7.7975799847175784, 7.7975799847175784,  // ... and (~ nitrogen)
                       7.1747540823639255, 7.1747540823639255, 7.1747540823639255, 7.1747540823639255};
  for (int m = 0; m < 7; ++m) {
    EXPECT_NEAR(work[static_cast<std::size_t>(m)], emmean[m], 1e-6) << "margin " << m + 1;
    // The variances follow the 7 means in work and are still in units of sigma^2.
    EXPECT_NEAR(sigma * std::sqrt(work[static_cast<std::size_t>(7 + m)]), se[m], 1e-6) << "margin SE " << m + 1;
  }
}

TEST(EmmeansComparison, EmptyCellIsNotEstimableAsEmmeansShowsNonEst) {
  // The thetas are those of the complete data; that is enough here, as the test looks at signs of
  // the group codes and compares no values.
  Swept s(oats({}, 0.77391093196641658, 1.10054004731074961, true));
  ASSERT_EQ(s.status, 0);
  EXPECT_LT(s.pcode().group(1), 0);  // emmeans: nonEst row 1 only
  for (int k = 2; k <= 12; ++k) EXPECT_GT(s.pcode().group(k), 0) << k;
}

// Reaction ~ Days + (Days || Subject): equations 2 mu, 3 Days, 4-21 the
// subjects' intercepts, 22-39 their slopes; predictions at Days 0, 4.5, 9.
TEST(EmmeansComparison, RandomRegressionAtGivenCovariateValues) {
  const auto rows = read_csv(std::string(OSTREL_TEST_DATA) + "/sleepstudy.csv");
  const auto subject = levels(rows, 2);
  const double theta_int = 0.97989652791423731, theta_slope = 0.23423122534704488;
  Fit fit{System(39), {0, 1, 2}, {1, 1, 18, 18}, {}};
  for (int i = 0; i < 36; ++i) fit.codes.push_back(i < 18 ? 3 : 4);
  for (const auto& r : rows) {
    const double days = std::stod(r[1]);
    const int s = subject.at(r[2]);
    // Days is the coefficient of both the fixed and the subject's slope: subject 1 at day 3 has 1
    // in equations 2 and 4, and 3 in equations 3 and 22.
    fit.sys.add_record(std::stod(r[0]), {{2, 1.0}, {3, days}, {3 + s, 1.0}, {21 + s, days}});
  }
  // Intercepts and slopes get separate diagonals and no term linking them, because || fits them as
  // uncorrelated.
  for (int e = 4; e <= 21; ++e) fit.sys.add_diagonal(e, 1.0 / (theta_int * theta_int));
  for (int e = 22; e <= 39; ++e) fit.sys.add_diagonal(e, 1.0 / (theta_slope * theta_slope));
  for (const double d : {0.0, 4.5, 9.0}) fit.predictions.push_back({{2, 1.0}, {3, d}});
  // With r = 1 the table is 1 by 3. The predictions lie on a line, so the SED doubles with the
  // distance: 7.018 for 4.5 days, 14.036 for 9, mean 9.357.
  expect_emmeans(fit,
                 {25.565279201569599,
                  {251.40510484848289, 298.50789166666499, 345.61067848484714},
                  {6.8853808172372117, 8.8790001582950229, 14.4489161315120462},
                  {38.495966716730329, 78.836643811003043, 119.177320905275764},
                  7.0180609413085433,
                  9.3574145884113911,
                  14.0361218826170866},
                 1);
}

}  // namespace
}  // namespace ostrel
