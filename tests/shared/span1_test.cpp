// The numbered view: positions as signed numbers, conversions to and from
// std::span, and the bounds check of the debug builds.
#include "shared/span1.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace ostrel {
namespace {

int64_t sum_positions(Span1<const int32_t> v, int64_t n) {
  int64_t s = 0;
  for (int64_t k = 1; k <= n; ++k) s += v[k];
  return s;
}

TEST(Span1Test, IndexesByTheNumbersTheCallerHolds) {
  std::vector<int32_t> store = {-99, 10, 20, 30};  // position 0 unused
  Span1<int32_t> v = store;
  const int64_t big = 3;
  v[big] += 5;
  v[int32_t{1}] = 11;
  EXPECT_EQ(store[3], 35);
  EXPECT_EQ(store[1], 11);
  EXPECT_EQ(v.last(), 3);
  EXPECT_EQ(Span1<int32_t>().last(), -1);
  // The span's own last(count) is not hidden by the position: the last
  // two elements, by count and by template argument.
  EXPECT_EQ(v.last(2)[0], 20);
  EXPECT_EQ(v.last<2>()[1], 35);
  // To a read-only view, from a std::span, and back to a std::span.
  EXPECT_EQ(sum_positions(v, 3), 11 + 20 + 35);
  std::span<int32_t> plain = v;
  EXPECT_EQ(sum_positions(plain, 2), 31);
  Span1<int32_t> again = plain.subspan(1);
  EXPECT_EQ(again[0], 11);
  std::array<double, 3> fixed{0, 1.5, 2.5};
  Span1<const double> d = fixed;
  EXPECT_EQ(d[2], 2.5);
  // A read-only vector gives a read-only view.
  const std::vector<int32_t>& ro = store;
  Span1 r = ro;
  static_assert(std::is_same_v<decltype(r), Span1<const int32_t>>);
  EXPECT_EQ(r[3], 35);
}

#ifdef OSTREL_CHECK_BOUNDS
TEST(Span1DeathTest, PositionOutsideTheViewStops) {
  std::vector<double> store(4, 0.0);
  Span1<double> v = store;
  EXPECT_DEATH(v[4] = 1, "array position 4 outside 0..3");
  EXPECT_DEATH(v[-1] = 1, "array position -1 outside 0..3");
  EXPECT_DEATH(Span1<double>()[0] = 1, "outside 0..-1");
}
#endif

}  // namespace
}  // namespace ostrel
