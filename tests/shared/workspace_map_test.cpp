// The workspace map: areas taken one after another, and their views.
#include <gtest/gtest.h>

#include "shared/workspace.h"

namespace ostrel {
namespace {

// Areas taken in turn follow each other without overlap: an integer area
// of an odd count fills its last real word, and the next area starts
// after that word (positions worked out by hand from ix(2w-1), ix(2w) in x(w)).
TEST(WorkspaceMap, AreasFollowEachOtherFromTheFirstFreeWord) {
  Workspace ws;
  ASSERT_TRUE(ws.allocate(400));
  WorkspaceMap& map = ws.map();
  EXPECT_EQ(map.next_free(), WorkspaceMap::kFirstFreeWord);

  const RealArea a = map.take_reals("a", 4);  // words 250..253
  const IntArea b = map.take_ints("b", 5);    // integers 507..511 in words 254..256
  const RealArea c = map.take_reals("c", 2);  // words 257..258
  EXPECT_EQ(a.first(), 250);
  EXPECT_EQ(a.end(), 254);
  EXPECT_EQ(b.first(), 2 * 254 - 1);
  EXPECT_EQ(b.end(), 512);
  EXPECT_EQ(c.first(), 257);
  EXPECT_EQ(map.next_free(), 259);
  EXPECT_EQ(b.name(), "b");

  // Entry k is the k-th word of the area; the integer entries lie in the
  // real words of their area.
  c.at(ws, 1) = 1.5;
  EXPECT_EQ(ws.x(257), 1.5);
  for (int64_t k = 1; k <= b.count(); ++k) b.at(ws, k) = static_cast<int32_t>(10 * k);
  EXPECT_EQ(ws.ix(507), 10);
  EXPECT_EQ(ws.ix(511), 50);
  EXPECT_EQ(ws.x(257), 1.5);  // the last integer did not reach the next area
  const std::span<int32_t> ints = b.view(ws);
  ASSERT_EQ(ints.size(), 5u);
  EXPECT_EQ(ints.front(), 10);
  EXPECT_EQ(ints.back(), 50);
  EXPECT_EQ(a.base() + 1, a.first());
  EXPECT_EQ(b.base() + 1, b.first());
}

TEST(WorkspaceMap, EmptyAndUnplacedAreasHaveNoWords) {
  Workspace ws;
  ASSERT_TRUE(ws.allocate(300));
  const RealArea none;
  EXPECT_FALSE(none.placed());
  EXPECT_TRUE(none.view(ws).empty());
  const IntArea empty = ws.map().take_ints("empty", 0);
  EXPECT_TRUE(empty.placed());
  EXPECT_TRUE(empty.view(ws).empty());
  EXPECT_EQ(ws.map().next_free(), WorkspaceMap::kFirstFreeWord);
}

TEST(WorkspaceMap, ResetFreesEveryArea) {
  Workspace ws;
  ASSERT_TRUE(ws.allocate(300));
  ws.map().take_reals("a", 10);
  ws.map().skip(3);
  EXPECT_EQ(ws.map().next_free(), 263);
  ws.map().move_to(270);
  EXPECT_EQ(ws.map().next_free(), 270);
  ws.map().reset();
  EXPECT_EQ(ws.map().next_free(), WorkspaceMap::kFirstFreeWord);
  EXPECT_EQ(WorkspaceMap{1}.next_free(), 1);
}

}  // namespace
}  // namespace ostrel
