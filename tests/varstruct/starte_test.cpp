// The starting trait covariance: pairwise-complete covariances (divisor
// the pair count) times 0.7 on the diagonal and 0.5 off it, the sentinel
// behind the triangle, and the report lines about traits with too little
// variance or data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_tables.h"
#include "shared/numbers.h"
#include "support/block_start.h"
#include "support/channel_capture.h"
#include "support/fatal_stop.h"
#include "varstruct/starte.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

constexpr double M = kMissing;

// Data of n records x t traits laid out as the caller's workspace might
// hold them: values trait after trait, records in reverse order, so that
// only the index table tells where a value is.
struct Layout {
  std::vector<double> values;  // [0] unused
  std::vector<int64_t> index;  // [0] unused; [(k - 1) t + i]
  int32_t t = 0;
  int64_t n = 0;
};

Layout lay_out(const std::vector<std::vector<double>>& rows) {
  Layout l;
  l.n = static_cast<int64_t>(rows.size());
  l.t = rows.empty() ? 0 : static_cast<int32_t>(rows[0].size());
  l.values.assign(static_cast<std::size_t>(l.n * l.t + 1), 0.0);
  l.index.assign(static_cast<std::size_t>(l.n * l.t + 1), 0);
  for (int64_t k = 1; k <= l.n; ++k)
    for (int32_t i = 1; i <= l.t; ++i) {
      const int64_t p = 1 + (i - 1) * l.n + (l.n - k);
      l.values[static_cast<std::size_t>(p)] = rows[static_cast<std::size_t>(k - 1)][static_cast<std::size_t>(i - 1)];
      l.index[static_cast<std::size_t>((k - 1) * l.t + i)] = p;
    }
  return l;
}

struct Result {
  std::vector<double> covariance;  // [0] unused, [1..nt], sentinel at [nt + 1]
  std::vector<std::string> report;
};

Result run_starte(const Layout& l, int32_t distribution = 1, double h = 0.7, double c = 0.5) {
  testing_support::ChannelCapture report(channel::kReport);
  const int32_t nt = static_cast<int32_t>(packed_length(l.t));
  Result r;
  r.covariance.assign(static_cast<std::size_t>(nt) + 2, 99.0);
  starte(l.values, l.index, r.covariance, nt, l.t, l.n, h, c, distribution, kMissing);
  r.report = report.lines();
  return r;
}

// A report line "<prefix><number>": the number read back.
double number_after(const std::string& line, const std::string& prefix) {
  EXPECT_EQ(line.substr(0, prefix.size()), prefix) << line;
  return std::stod(line.substr(prefix.size()));
}

class StarteTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::start_first_run(); }
};

TEST_F(StarteTest, PairwiseCompleteCovarianceTimesTheFractions) {
  // Three traits, trait 2 missing in records 2 and 5, trait 3 in records
  // 3 and 7.  Reference (numpy 1.24, NaN for missing):
  //   X = np.array([[4.1,2.0,10.5],[5.3,nan,11.0],[3.8,2.6,nan],[6.0,3.1,12.4],
  //                 [4.9,nan,9.8],[5.5,2.2,10.1],[4.4,2.9,nan],[5.0,3.5,11.7]])
  //   pc(a, b): ok = ~isnan(a) & ~isnan(b); mean(a[ok]*b[ok]) - mean(a[ok])*mean(b[ok])
  //   element (i, j) = (0.7 if i == j else 0.5) * pc(X[:, i], X[:, j])
  const Layout l = lay_out({{4.1, 2.0, 10.5},
                            {5.3, M, 11.0},
                            {3.8, 2.6, M},
                            {6.0, 3.1, 12.4},
                            {4.9, M, 9.8},
                            {5.5, 2.2, 10.1},
                            {4.4, 2.9, M},
                            {5.0, 3.5, 11.7}});
  const Result r = run_starte(l);
  const double expected[] = {0.33556250000000065, 0.06666666666666732, 0.18530555555555717,
                             0.13222222222222868, 0.2400000000000002,  0.5726388888888919};
  ASSERT_EQ(r.covariance.size(), 8u);
  for (int e = 1; e <= 6; ++e) {
    SCOPED_TRACE(e);
    // Tolerance: the two sums differ from numpy's means in rounding only.
    EXPECT_NEAR(r.covariance[static_cast<std::size_t>(e)], expected[e - 1], 1e-13);
  }
  EXPECT_EQ(r.covariance[7], kTraitCovarianceSentinel);
  // Pairwise-complete covariances need not form a positive definite
  // matrix: here trait 2 given trait 3 has a negative variance,
  // a22 - a32^2 / a33 with the raw values above (numpy:
  // 0.2647222222222245 - 0.4800000000000004**2 / 0.81805555555556 = -0.016921222...),
  // and is reported.  Trait 2 is then not eliminated, so trait 1 is taken
  // given trait 3 alone: 0.479375 - 0.264444**2 / 0.818056 = 0.394, not reported.
  ASSERT_EQ(r.report.size(), 2u);
  EXPECT_NEAR(number_after(r.report[0], " Warning: Conditional Variance of Trait 2 is "), -0.0169212, 1e-7);
  EXPECT_EQ(r.report[1], "          The analysis is likely to fail.");
}

TEST_F(StarteTest, OneTraitAndFractionsOutsideTheirRanges) {
  // One trait 2, 4, 4, 4, 5, 5, 7, 9: mean 5, variance (divisor 8) 4 by hand.
  const Layout l = lay_out({{2}, {4}, {4}, {4}, {5}, {5}, {7}, {9}});
  struct Case {
    double h, c, element;
  };
  const Case cases[] = {
      {0.7, 0.5, 0.7 * 4},
      {1.2, 0.5, sp(0.9f) * 4},  // h outside [0.5, 1]: the single-precision 0.9
      {0.4, 0.5, sp(0.9f) * 4},
      {1.0, 0.5, 1.0 * 4},
  };
  for (const Case& c : cases) {
    const Result r = run_starte(l, 1, c.h, c.c);
    EXPECT_DOUBLE_EQ(r.covariance[1], c.element);
    EXPECT_EQ(r.covariance[2], kTraitCovarianceSentinel);
  }
  // Two traits: trait 2 = 2 x trait 1 + 1, covariance 8 and variance 16 by hand.
  const Layout two = lay_out({{2, 5}, {4, 9}, {4, 9}, {4, 9}, {5, 11}, {5, 11}, {7, 15}, {9, 19}});
  struct TwoCase {
    double h, c, covariance;
  };
  const TwoCase two_cases[] = {
      {0.7, 0.5, 0.5 * 8},
      {0.7, 0.8, sp(0.9f) * 0.7 * 8},   // c above h: 0.9 h
      {0.7, 0.05, sp(0.9f) * 0.7 * 8},  // c below 0.1
      {0.7, 0.7, 0.7 * 8},              // c = h is allowed
  };
  for (const TwoCase& c : two_cases) {
    const Result r = run_starte(two, 1, c.h, c.c);
    EXPECT_DOUBLE_EQ(r.covariance[1], c.h * 4);
    EXPECT_DOUBLE_EQ(r.covariance[2], c.covariance);
    EXPECT_DOUBLE_EQ(r.covariance[3], c.h * 16);
    EXPECT_EQ(r.covariance[4], kTraitCovarianceSentinel);
  }
}

TEST_F(StarteTest, ConstantTraitGetsTheFloorAndBothWarnings) {
  // Trait 2 constant: variance 0, covariance with trait 1 0.
  const Layout l = lay_out({{1, 3}, {2, 3}, {4, 3}, {M, 3}, {5, 3}});
  for (int32_t distribution : {1, 9}) {
    SCOPED_TRACE(distribution);
    const Result r = run_starte(l, distribution);
    // Trait 1 over records 1, 2, 3, 5: mean 3, variance 10/4 by hand.
    EXPECT_DOUBLE_EQ(r.covariance[1], 0.7 * 2.5);
    EXPECT_EQ(r.covariance[2], 0.0);
    EXPECT_EQ(r.covariance[3], 1e-5);
    const std::size_t lines = distribution == 9 ? 2 : 4;  // no conditional warning for a multinomial response
    ASSERT_EQ(r.report.size(), lines);
    EXPECT_EQ(number_after(r.report[0], " Warning: Variance of Trait 2 is "), 0.0);
    EXPECT_EQ(r.report[1], "          The analysis is likely to fail.");
    if (distribution == 1) {
      EXPECT_EQ(number_after(r.report[2], " Warning: Conditional Variance of Trait 2 is "), 0.0);
      EXPECT_EQ(r.report[3], "          The analysis is likely to fail.");
    }
  }
}

TEST_F(StarteTest, ConditionalVarianceOfACollinearTrait) {
  // Trait 3 = trait 1 + trait 2: each variance is fine, but trait 1 given
  // traits 2 and 3 has no variance left (the Schur complement of the
  // lower 2 x 2 block is 0 up to rounding); trait 2 given trait 3 keeps
  // some (1 - corr(2,3)^2 > 0 for these values).
  const Layout l = lay_out({{1, 2, 3}, {2, 1, 3}, {4, 4, 8}, {3, 7, 10}, {5, 2, 7}});
  const Result r = run_starte(l);
  ASSERT_EQ(r.report.size(), 2u);
  EXPECT_NEAR(number_after(r.report[0], " Warning: Conditional Variance of Trait 1 is "), 0.0, 1e-12);
}

TEST_F(StarteTest, TraitsWithFewOrNoValues) {
  struct Case {
    int64_t records;
    std::vector<std::string> counts;  // the count lines expected for trait 2
  };
  // Trait 2 present in records 10 and 20 only (values 1 and 3); trait 1
  // (k mod 7) + 0.5 (k mod 3) in record k.  By hand: var(trait 2) = 1,
  // cov = ((3.5 - 5.25)(1 - 2) + (7 - 5.25)(3 - 2)) / 2 = 1.75.
  // Variance of trait 1, numpy: k = np.arange(1, n + 1); np.var((k % 7) + 0.5 * (k % 3))
  //   n = 200: 4.10619375, n = 201: 4.097014925373134
  const Case cases[] = {
      {200, {}},  // 2 records: not below 0.01 x 200
      {201, {" Warning: For trait 2, only 2 records have data."}},
  };
  const double trait1_variance[] = {4.10619375, 4.097014925373134};
  for (std::size_t ci = 0; ci < 2; ++ci) {
    const Case& c = cases[ci];
    SCOPED_TRACE(c.records);
    std::vector<std::vector<double>> rows;
    for (int64_t k = 1; k <= c.records; ++k)
      rows.push_back({static_cast<double>(k % 7) + 0.5 * static_cast<double>(k % 3), k == 10   ? 1.0
                                                                                     : k == 20 ? 3.0
                                                                                               : M});
    const Result r = run_starte(lay_out(rows));
    EXPECT_NEAR(r.covariance[1], 0.7 * trait1_variance[ci], 1e-12);
    EXPECT_DOUBLE_EQ(r.covariance[2], 0.5 * 1.75);
    EXPECT_DOUBLE_EQ(r.covariance[3], 0.7 * 1.0);
    EXPECT_EQ(r.report, c.counts);
  }
  // Trait 2 missing throughout: the variance warning, the error line, the
  // floor, and the conditional-variance warning.
  const Result r = run_starte(lay_out({{1, M}, {2, M}, {4, M}}));
  EXPECT_EQ(r.covariance[2], 0.0);
  EXPECT_EQ(r.covariance[3], 1e-5);
  ASSERT_EQ(r.report.size(), 5u);
  EXPECT_EQ(number_after(r.report[0], " Warning: Variance of Trait 2 is "), 0.0);
  EXPECT_EQ(r.report[2], " Error: All data is missing for trait 2");
  EXPECT_EQ(number_after(r.report[3], " Warning: Conditional Variance of Trait 2 is "), 0.0);
}

TEST_F(StarteTest, AWrongElementCountIsAFatalStop) {
  const Layout l = lay_out({{1, 2}, {2, 3}});
  std::vector<double> covariance(6, 0.0);
  testing_support::expect_fatal_stop([&] { starte(l.values, l.index, covariance, 4, 2, 2, 0.7, 0.5, 1, kMissing); });
  // The counts ask for more entries than the spans hold.
  std::vector<double> short_covariance(4, 0.0);  // no room for the sentinel
  testing_support::expect_fatal_stop(
      [&] { starte(l.values, l.index, short_covariance, 3, 2, 2, 0.7, 0.5, 1, kMissing); });
  testing_support::expect_fatal_stop([&] { starte(l.values, l.index, covariance, 3, 2, 3, 0.7, 0.5, 1, kMissing); });
}

}  // namespace
}  // namespace ostrel
