// Margins of a two-way table of predictions (3 inner x 4 outer levels of
// the fixture of prediction_fixture.h, after 2 rows of an earlier
// statement).  The reference figures are printed by
// tests/predict/margins_reference.py (/usr/bin/python3
// margins_reference.py): plain means and l'Vl for the complete table; the
// additive least-squares fit with its sandwich variance, in numpy, for the
// incomplete one.
#include "predict/q7vprz.h"

#include <gtest/gtest.h>

#include <vector>

#include "prediction_fixture.h"

namespace ostrel {
namespace {

constexpr int32_t kEarlier = 2, kR = 3, kS = 4;

struct MarginRun {
  test::PredictionFixture fx{kEarlier, kR* kS};
  std::vector<int32_t> codes = std::vector<int32_t>(2 * 16, 99);
  std::vector<double> work;
  int32_t status = 0;

  int32_t run(int32_t capacity = 16) {
    work.assign(static_cast<std::size_t>(q7vprz_work_size(kR, kS)), -7.0);
    status = q7vprz(MarginTable{fx.results(), kR, kS, kEarlier}, codes, capacity, work);
    return status;
  }
  int32_t code(int32_t m) const { return codes[static_cast<std::size_t>(2 * (m - 1))]; }
};

void expect_results(const std::vector<double>& work, const std::vector<double>& margins,
                    const std::vector<double>& variances) {
  // Same arithmetic in another order: agreement to rounding.
  for (std::size_t m = 0; m < margins.size(); ++m) {
    EXPECT_NEAR(work[m], margins[m], 1e-12) << "margin " << m + 1;
    EXPECT_NEAR(work[margins.size() + m], variances[m], 1e-12) << "variance " << m + 1;
  }
}

TEST(Margins, CompleteTableGivesRowAndColumnMeans) {
  MarginRun run;
  ASSERT_EQ(run.run(), 0);
  expect_results(run.work,
                 {10.148225482997042, 9.9548058941764168, 9.8029375578266968, 11.891888419693444, 8.0048577318300076,
                  12.058463330583926, 7.919415764559492},
                 {0.50437646960000004, 0.54013384944000009, 0.5772665131200001, 0.72859999999999991,
                  0.92129999999999979, 1.1386000000000001, 1.3805000000000001});
  for (int32_t m = 1; m <= kR + kS; ++m) EXPECT_EQ(run.code(m), 1);
}

TEST(Margins, IncompleteTableGivesTheAdditiveFitWithSandwichVariance) {
  MarginRun run;
  run.fx.not_estimable(kEarlier, 5);        // inner 2, outer 2
  run.fx.pcode().group(kEarlier + 12) = 0;  // inner 3, outer 4: an empty cell
  ASSERT_EQ(run.run(), 0);
  expect_results(run.work,
                 {10.14822548299704, 10.455657185483895, 9.4011702249691709, 11.891888419693442, 8.6726594535733135,
                  12.058463330583926, 7.3837259874161258},
                 {0.50437646959999971, 0.68869823543471009, 0.80047373899219587, 0.72859999999999958,
                  1.0460220825993578, 1.1385999999999998, 1.9147297479195866});
  // Margins spanning a missing cell carry its code: inner 2 and outer 2 the
  // aliased cell's -3, inner 3 and outer 4 the empty cell's 0.
  const int32_t expected[] = {1, -(kEarlier + 1), 0, 1, -(kEarlier + 1), 1, 0};
  for (int32_t m = 1; m <= kR + kS; ++m) EXPECT_EQ(run.code(m), expected[m - 1]) << "margin " << m;
}

TEST(Margins, FailuresLeaveTheResultsUnfilled) {
  // A whole outer level not estimable: its effect has no data, one pivot
  // is singular.
  MarginRun row;
  for (int32_t a = 1; a <= kR; ++a) row.fx.not_estimable(kEarlier, 3 * kR + a);
  EXPECT_EQ(row.run(), 1);
  EXPECT_EQ(row.work[0], -7.0);

  // More margins than the caller's list holds.
  MarginRun small;
  EXPECT_EQ(small.run(kR + kS - 1), -1);
  EXPECT_EQ(small.work[0], -7.0);
  EXPECT_EQ(small.code(1), 99);
}

}  // namespace
}  // namespace ostrel
