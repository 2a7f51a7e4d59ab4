// Test helper: runs code that must end in the fatal stop, in the test's own
// process, and then closes as the program does after one.
#pragma once
#include <gtest/gtest.h>

#include "shared/stop.h"

namespace ostrel::testing_support {

// Runs `f`, which must throw FatalStop, then makes main's closing after a
// fatal stop: every channel closed and kept, every stream flushed, exit
// status 2.  What `f` wrote can be read back from the files afterwards.
template <class F>
void expect_fatal_stop(F&& f) {
  EXPECT_THROW(f(), FatalStop);
  EXPECT_EQ(fatal_stop_closing(), kExitFatal);
}

}  // namespace ostrel::testing_support
