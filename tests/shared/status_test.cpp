// A failure keeps the text of the step that failed; its caller's wording
// only fills in a failure that came without one.
#include "shared/status.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(Status, CallerTextFillsOnlyAFailureWithoutText) {
  struct Case {
    Status outcome;
    bool failed;
    std::string text;
  };
  Case cases[] = {
      {Status::success().or_text("Invalid definition of yield"), false, ""},
      {Status::failure().or_text("Invalid definition of yield"), true, "Invalid definition of yield"},
      {Status::failure("Failed opening file a.txt").or_text("Invalid definition of yield"), true,
       "Failed opening file a.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.outcome.failed(), c.failed);
    EXPECT_EQ(c.outcome.ok(), !c.failed);
    EXPECT_EQ(c.outcome.text(), c.text);
  }
}

}  // namespace
}  // namespace ostrel
