// Run stamp layout.
#include <gtest/gtest.h>

#include "run/startup.h"

namespace ostrel {
namespace {

TEST(Startup, RunStampLayout) {
  // Expected texts written by hand from the layout: day, blank and month,
  // blank, year, blank, hh:mm:ss.mmm.
  struct Case {
    ClockReading clock;
    const char* stamp;
  };
  const Case cases[] = {
      {{2026, 12, 13, 0, 26, 4, 123}, "13 Dec 2026 00:26:04.123"},
      {{2027, 1, 5, 23, 59, 59, 999}, "05 Jan 2027 23:59:59.999"},
      {{2026, 7, 31, 9, 0, 0, 7}, "31 Jul 2026 09:00:00.007"},
  };
  for (const auto& c : cases) EXPECT_EQ(make_runstamp(c.clock), c.stamp);
}

}  // namespace
}  // namespace ostrel
