// SEDs, their summaries, the t statistics and the second-stage weights of
// the fixture of prediction_fixture.h.  The reference figures are printed
// by tests/predict/sed_reference.py (/usr/bin/python3 sed_reference.py):
// sqrt(V(k,k) + V(j,j) - 2 V(k,j)) and the inverse of V in numpy.
#include "predict/q7vsed.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "prediction_fixture.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

constexpr int kChannel = 27;

struct SedRun {
  int32_t e, r, s;
  test::PredictionFixture fx;
  std::vector<double> work;
  std::vector<int32_t> list;

  SedRun(int32_t e_, int32_t r_, int32_t s_) : e(e_), r(r_), s(s_), fx(e_, r_ * s_) {
    work.assign(static_cast<std::size_t>(q7vsed_work_size(static_cast<int64_t>(r) * s)), 0.0);
    list.assign(static_cast<std::size_t>(r * s), 0);
  }
  SedArgs args(int32_t code, bool omit = true, double scale = 1.0) {
    SedArgs a;
    a.results = fx.results();
    a.scale = scale;
    a.e = e;
    a.r = r;
    a.s = s;
    a.channel = kChannel;
    a.omit = omit;
    a.sed_code = code;
    a.work = work;
    a.list = list;
    a.outer_name = "Variety";
    a.inner_name = "Nitrogen_level_of_plot";
    a.decimals = 0;
    a.separator = ',';
    return a;
  }
};

// The numbers of a line, read back as the program wrote them.
std::vector<double> numbers(const std::string& line) {
  std::vector<double> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) {
    char* end = nullptr;
    const double v = std::strtod(w.c_str(), &end);
    if (end != w.c_str() && *end == '\0') out.push_back(v);
  }
  return out;
}

void expect_set(const SedSummarySet& set, double mn, double mean, double mx, int count) {
  EXPECT_NEAR(set.minimum, mn, 1e-12);
  EXPECT_NEAR(set.sum, mean, 1e-12);
  EXPECT_NEAR(set.maximum, mx, 1e-12);
  EXPECT_EQ(set.count, count);
}

TEST(Sed, OneWayTableSedListingSummaryAndTStatistics) {
  SedRun run(2, 1, 5);
  testing_support::ChannelCapture out(kChannel);
  const SedSummary sum = q7vsed(run.args(kSedListing | kSedTStatistics));
  expect_set(sum[0], 1.3373481222179959, 1.5635516246755354, 1.731415605797753, 10);
  EXPECT_EQ(sum[1].count, 0);
  const auto lines = out.lines();
  // Listing of SEDs: the fifth row holds PV(5) and its SEDs with rows 1-4
  // (general 18.9, even decimals): one line of five values.
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[1], " Predicted values with SED(PV)");
  const std::vector<double> row5 = numbers(lines[6]);
  const double sed5[] = {1.731415605797753, 1.7310401497365682, 1.6807736313971611, 1.4840822079655829};
  ASSERT_EQ(row5.size(), 5u);
  for (int j = 0; j < 4; ++j) EXPECT_NEAR(row5[j + 1], sed5[j], 5e-9);
  EXPECT_EQ(lines[7], " SED: Standard Error of Difference: Min,     1.3373,   Mean,     1.5636,   Max,     1.7314,");
  // t statistics in F7.2 after PV in F12.4.
  EXPECT_EQ(lines[9], " Predicted values with t statistics");
  const std::vector<double> t5 = numbers(lines[14]);
  const double tref[] = {-3.1195200969235217, -3.2377441420520405, -1.9634606270124231, -0.40857934608410384};
  ASSERT_EQ(t5.size(), 5u);
  for (int j = 0; j < 4; ++j) EXPECT_NEAR(t5[j + 1], tref[j], 0.005);
}

TEST(Sed, TwoWayTableSummariesBySetWithAnOmittedRow) {
  SedRun run(0, 3, 4);
  run.fx.not_estimable(0, 5);
  testing_support::ChannelCapture out(kChannel);
  const SedSummary sum = q7vsed(run.args(kSedVariances));
  expect_set(sum[1], 1.3373481222179959, 1.7000247737913348, 2.1076052761368769, 10);
  expect_set(sum[0], 1.667699013611269, 1.9667461801999424, 2.1830116811414455, 15);
  expect_set(sum[2], 1.4347473645210154, 1.9294874595362836, 2.1921021873991187, 30);
  const auto lines = out.lines();
  // Var(PV) listing: 11 rows (row 12 has 11 covariances and its variance:
  // three lines of five), the warning, then the three summary lines.
  std::vector<std::string> tail(lines.end() - 4, lines.end());
  EXPECT_EQ(tail[0], " Warning:    1 nonestimable predictions omitted");
  EXPECT_EQ(tail[1], " SED: for same level of Variety      : Min     1.3373   Mean     1.7000   Max     2.1076");
  EXPECT_EQ(tail[2], " SED: for same level of Nitrogen_leve: Min     1.6677   Mean     1.9667   Max     2.1830");
  EXPECT_EQ(tail[3], " SED: for different levels of factors: Min     1.4347   Mean     1.9295   Max     2.1921");
}

TEST(Sed, NotOmittedNonEstimableRowStillPairsWithEarlierRows) {
  // With the omit flag false row 5 is listed and its pairs with earlier
  // estimable rows count (those with it as the earlier row do not).
  SedRun run(0, 3, 4);
  run.fx.not_estimable(0, 5);
  testing_support::ChannelCapture out(kChannel);
  const SedSummary sum = q7vsed(run.args(0, false));
  EXPECT_EQ(sum[0].count + sum[1].count + sum[2].count, 55 + 4);
}

TEST(Sed, SecondStageWeightsAndEffectiveReplication) {
  {
    SedRun run(2, 1, 5);
    testing_support::ChannelCapture out(kChannel);
    q7vsed(run.args(kSedWeights, true, 2.5));
    const auto lines = out.lines();
    const double ref[] = {2.1728564922667917, 2.2369410246382553, 2.0850319079762909, 1.9456483323231277,
                          1.6208536099760131};
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[2], " Predicted values with Effective Replication (ER)");
    EXPECT_EQ(lines[3], " Divide ER by variance (  2.500000    ) to get weights.");
    for (int k = 1; k <= 5; ++k) {
      // " Quillet:", k, PV, ER joined by the separator; G14.6 keeps six digits.
      const std::string& line = lines[3 + k];
      ASSERT_EQ(line.rfind(" Quillet:,", 0), 0u) << line;
      EXPECT_EQ(std::stoi(line.substr(10, 5)), k);
      EXPECT_NEAR(std::stod(line.substr(line.rfind(',') + 1)), ref[k - 1], 5e-6 * ref[k - 1]);
    }
  }
  {
    SedRun run(0, 3, 4);
    run.fx.not_estimable(0, 5);
    testing_support::ChannelCapture out(kChannel);
    q7vsed(run.args(kSedWeights));
    const auto lines = out.lines();
    EXPECT_EQ(lines[lines.size() - 12], " Predicted values with Second Stage Weights");
    const std::string last = lines.back().substr(lines.back().rfind(',') + 1);
    EXPECT_NEAR(std::stod(last), 0.41990948535564115, 5e-6);
  }
}

TEST(Sed, SingularVarianceMatrixStopsOnlyTheWeights) {
  SedRun run(0, 1, 3);
  // Row 3 the copy of row 2: V singular.
  // Packed positions: V(2,1) at 2, V(2,2) at 3, V(3,1) at 4, V(3,2) at 5, V(3,3) at 6.
  run.fx.var[4] = run.fx.var[2];
  run.fx.var[5] = run.fx.var[3];
  run.fx.var[6] = run.fx.var[3];
  testing_support::ChannelCapture out(kChannel);
  q7vsed(run.args(kSedWeights));
  const auto lines = out.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), " Notice: !QUILLET predict option failed    0    1    3");
}

}  // namespace
}  // namespace ostrel
