// Workspace views and fixed-length texts.
#include <gtest/gtest.h>

#include "shared/fixed_text.h"
#include "shared/int32.h"
#include "shared/numbers.h"
#include "shared/workspace.h"

namespace ostrel {
namespace {

TEST(Workspace, IntegerViewsOverlayRealWords) {
  Workspace w;
  ASSERT_TRUE(w.allocate(10));
  EXPECT_EQ(w.lenx(), 10);
  w.ix(3) = 7;   // lies in x(2)
  w.ix(4) = -1;  // the other half of x(2)
  EXPECT_EQ(w.ix(3), 7);
  double copy = w.x(2);
  Workspace v;
  ASSERT_TRUE(v.allocate(10));
  v.x(2) = copy;
  EXPECT_EQ(v.ix(3), 7);
  EXPECT_EQ(v.ix(4), -1);
  // Upper half begins at word lenx/2 + 1 = 6.
  w.xu(1) = 2.5;
  EXPECT_EQ(w.x(6), 2.5);
  w.ixu(2) = 11;
  EXPECT_EQ(w.ix(12), 11);
}

TEST(Workspace, FailedAllocationLeavesItEmpty) {
  Workspace w;
  EXPECT_FALSE(w.allocate(0));
  EXPECT_FALSE(w.allocated());
  // A request far beyond any machine fails without throwing.
  EXPECT_FALSE(w.allocate(int64_t{1} << 60));
  EXPECT_EQ(w.lenx(), 0);
}

TEST(FixedText, PadsCutsAndComparesBlankExtended) {
  FixedText<6> t("abc");
  EXPECT_EQ(t.view(), "abc   ");
  EXPECT_EQ(t.len_trim(), 3u);
  EXPECT_TRUE(t == "abc");
  EXPECT_TRUE(t == "abc     ");
  EXPECT_FALSE(t == "abcd");
  t = "abcdefgh";
  EXPECT_EQ(t.view(), "abcdef");
  t.set(2, 3, "Z");
  EXPECT_EQ(t.view(), "aZ def");
  EXPECT_EQ(t.sub(2, 4), "Z d");
  EXPECT_EQ(t.index("de"), 4u);
  EXPECT_EQ(t.index("q"), 0u);
  FixedText<4> u("a\xE9z");  // Latin-1 byte kept, only ASCII upper-cased
  u.upper();
  EXPECT_EQ(u.view(), "A\xE9Z ");
}

TEST(Numbers, IntegerRulesAndPackedIndex) {
  EXPECT_EQ(nint(2.5), 3);
  EXPECT_EQ(nint(-2.5), -3);
  EXPECT_EQ(idiv(-7, 2), -3);
  EXPECT_EQ(imod(-7, 2), -1);
  EXPECT_EQ(packed_index(1, 1), 1);
  EXPECT_EQ(packed_index(3, 2), 5);
  EXPECT_EQ(packed_index(2, 3), 5);
  EXPECT_EQ(packed_length(4), 10);
  EXPECT_EQ(wrap_mul32(65536, 65536), 0);
  EXPECT_EQ(wrap_add32(INT32_MAX, 1), INT32_MIN);
  EXPECT_EQ(wrap32(int64_t{1} << 32 | 5), 5);
}

}  // namespace
}  // namespace ostrel
