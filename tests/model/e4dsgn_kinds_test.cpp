// Design entries of the kinds whose columns come from a set-up basis.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "design_fixture.h"
#include "model/aispline.h"

namespace ostrel {
namespace {

using testing_support::DesignFixture;

class DesignKindsTest : public DesignFixture {};

// bis(x,y): one grid point at (1, 1) (spacing 1, origin 0) carrying all
// three levels (phase 8: (8 + 1) is a multiple of 3 and of 9), squared
// radii 1.5^2, 4.5^2 and 13.5^2.  Basis value (1 - d2/R)^2, by hand:
//   (1.5, 1): d2 = 0.25: (8/9)^2, (80/81)^2, (728/729)^2;
//   (3, 1):   d2 = 4:    level 1 outside its radius (no entry),
//             (16.25/20.25)^2, (178.25/182.25)^2;
//   (20, 1):  outside every radius: no entries;
//   (1, missing): no entries, the record is counted as missing.
TEST_F(DesignKindsTest, BisquareTermTakesTheNonZeroBasisValues) {
  bisqucom.reset();
  bisqucom.spacing = 1.0;
  bisqucom.nx = bisqucom.ny = 1;
  bisqucom.hx = bisqucom.hy = 8;
  bisqucom.r1 = 1.5 * 1.5;
  bisqucom.r2 = 4.5 * 4.5;
  bisqucom.r3 = 13.5 * 13.5;
  bisqucom.offset2 = 1;
  bisqucom.offset3 = 2;
  bisqucom.total = 3;

  field("y", 1);
  field("x", 2);
  field("z", 3);
  const int32_t b = add_column("bis(x,z,1)", 3, 1, column_kind::kBisquare, 1, 1, 3);
  store({{1, 1.5, 1}, {2, 3, 1}, {3, 20, 1}, {4, 1, kMissing}});
  input.missing_value_mode = 1;  // missing design values count as zero
  run({b}, {1});
  ASSERT_EQ(workin.job_status, 0) << outcome.text();
  ASSERT_EQ(rows.equation_count, 4);

  auto p2 = [](double v) { return v * v; };
  const std::vector<std::vector<std::pair<int32_t, double>>> expected = {
      {{1, 1}, {2, p2(8.0 / 9.0)}, {3, p2(80.0 / 81.0)}, {4, p2(728.0 / 729.0)}},
      {{1, 2}, {3, p2(16.25 / 20.25)}, {4, p2(178.25 / 182.25)}},
      {{1, 3}},
      {{1, 4}},
  };
  ASSERT_EQ(rows.row_count, 4);
  for (int r = 0; r < 4; ++r) {
    SCOPED_TRACE(r + 1);
    const auto got = entries(r + 1);
    ASSERT_EQ(got.size(), expected[r].size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, expected[r][i].first);
      EXPECT_NEAR(got[i].second, expected[r][i].second, 1e-12);
    }
  }
}

// Functions of a zero value: only the comparisons write an entry with
// coefficient 0; abs(0) and the other non-comparisons of value 0 give no
// entry (by hand: |0| = 0, sin(0) = 0, 0 > 1 false, 0 < 1 true).
TEST_F(DesignKindsTest, ZeroValuesOfFunctionsWriteOnlyComparisons) {
  using K = std::vector<std::pair<int32_t, double>>;
  const struct {
    const char* name;
    int32_t kind;
    double a;
    K expected;
  } cases[] = {
      {"abs(x)", column_kind::kAbs, 0.0, {}},
      {"sin(x,4)", column_kind::kSin, 4.0, {}},
      {"agt(x,1)", column_kind::kGreaterThan, 1.0, {{2, 0.0}}},
      {"alt(x,1)", column_kind::kLessThan, 1.0, {{2, 1.0}}},
  };
  for (const auto& k : cases) {
    SetUp();
    SCOPED_TRACE(k.name);
    store({{5.0, 0.0}});
    const int32_t c = add_column(k.name, 1, 1, k.kind, 0, 1, 0, k.a);
    run({c}, {1});
    ASSERT_EQ(workin.job_status, 0) << outcome.text();
    const auto got = entries(1);
    ASSERT_EQ(got.size(), k.expected.size() + 1);
    for (std::size_t i = 0; i < k.expected.size(); ++i) EXPECT_EQ(got[i + 1], k.expected[i]);
    TearDown();
  }
}

}  // namespace
}  // namespace ostrel
