// The re-gathering of per-value weights into the sorted record order.
#include <gtest/gtest.h>

#include <vector>

#include "reml/sortwts.h"

namespace ostrel {
namespace {

// Five weights in data order and the map of a sort that put data values
// 3, 1, 5, 2, 4 first to last: value k of the sorted order takes the
// weight of data value index(k), worked out by hand.
TEST(Sortwts, GathersEachWeightFromItsDataValue) {
  const std::vector<double> a{0.0, 1.5, 2.5, 3.5, 4.5, 5.5};
  const std::vector<int32_t> index{0, 3, 1, 5, 2, 4};
  std::vector<double> b(6, -1.0);
  ASSERT_TRUE(sortwts(a, b, index, 5));
  EXPECT_EQ(b, (std::vector<double>{-1.0, 3.5, 1.5, 5.5, 2.5, 4.5}));  // [0] untouched
}

// Only the first nval values move; the identity map copies them.
TEST(Sortwts, TakesNvalValues) {
  const std::vector<double> a{0.0, 7.0, 8.0, 9.0};
  std::vector<double> b(4, 0.0);
  ASSERT_TRUE(sortwts(a, b, std::vector<int32_t>{0, 2, 1, 3}, 2));
  EXPECT_EQ(b, (std::vector<double>{0.0, 8.0, 7.0, 0.0}));
  ASSERT_TRUE(sortwts(a, b, std::vector<int32_t>{0, 1, 2, 3}, 3));
  EXPECT_EQ(b, (std::vector<double>{0.0, 7.0, 8.0, 9.0}));
}

// A map entry outside the source, or spans shorter than nval + 1, are
// refused before anything is written.
TEST(Sortwts, RefusesIndexesOutsideTheSource) {
  const std::vector<double> a{0.0, 1.0, 2.0};
  const struct {
    std::vector<int32_t> index;
    std::size_t target;
  } cases[] = {{{0, 2, 3}, 3}, {{0, 0, 1}, 3}, {{0, 2, -1}, 3}, {{0, 2}, 3}, {{0, 2, 1}, 2}};
  for (const auto& c : cases) {
    std::vector<double> b(c.target, -1.0);
    EXPECT_FALSE(sortwts(a, b, c.index, 2));
    EXPECT_EQ(b, std::vector<double>(c.target, -1.0));
  }
}

}  // namespace
}  // namespace ostrel
