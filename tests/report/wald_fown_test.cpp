// User-defined conditional tests ("!FOWN") on the unbalanced two-factor
// fixture of wald_tests_test.cpp: mu + A + B + A.B, cell (1,1) empty.
// Reference figures from R (data and calls as in that file):
//   A against mu only: (rss(y~1)-rss(y~A))/1/1.7 = 6.4133660130718964
//   A against mu and B: (rss(y~B)-rss(y~A+B))/1/1.7 = 1.0000980392156882
//   B against mu and A: (rss(y~A)-rss(y~A+B))/2/1.7 = 2.8472058823529429
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/messages.h"
#include "support/block_start.h"
#include "support/channel_capture.h"
#include "support/wald_fixture.h"

namespace ostrel {
namespace {

class Fown : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::start_first_run();
    q7verror("", 0);
  }
  // Runs q7vfcon with the list; returns the held messages.
  std::vector<std::string> run(std::vector<int32_t> list) {
    fown_ = std::move(list);
    fit_ = wald_fixture::fit(wald_fixture::unbalanced());
    ConditionalTests c = wald_fixture::conditional(fit_, fcon_, codes_, fown_, 0);
    q7vfcon(c);
    testing_support::ChannelCapture cap(32);
    q7vcormsg("", 32);
    return cap.lines();
  }
  wald_fixture::Fit fit_;
  std::vector<double> fcon_;
  std::vector<int32_t> codes_, fown_;
};

bool holds(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

// Model-term numbers: 1 mu, 2 A, 3 B, 4 A.B, 5 a random term; storage
// indices: 1 A.B, 2 B, 3 A, 4 mu.

TEST_F(Fown, TestedAgainstItsBackgroundAndKeptFromTheUsualTests) {
  run({0, 5, 2, 2, -1});  // A tested, mu background
  EXPECT_NEAR(fcon_[3], 6.4133660130718964, 1e-9 * 6.4);
  EXPECT_EQ(codes_[3], kFownFirstCode);                   // "O"
  EXPECT_NEAR(fcon_[2], 2.8472058823529429, 1e-9 * 2.8);  // B: the usual test
  EXPECT_EQ(codes_[2], 1);
}

TEST_F(Fown, GroupThatWouldChangeNumDfFallsBackAndLaterGroupsStillRead) {
  // A.B against mu alone would leave A and B out, whose absorption changes
  // the df of A.B: refused for both; the next group (A | mu) runs as "O".
  const auto held = run({0, 8, 2, 4, -1, 2, 2, -1});
  EXPECT_TRUE(holds(held, "An FOWN test is not calculated if any term in the test model,"));
  EXPECT_TRUE(holds(held, "tested or background, would have changed NUMdf."));
  EXPECT_TRUE(holds(held, "The usual conditional tests are performed instead."));
  EXPECT_TRUE(holds(held, "The FOWN test of A.B is not calculated. Move B"));
  EXPECT_TRUE(holds(held, "The FOWN test of A.B is not calculated. Move A"));
  EXPECT_TRUE(holds(held, "to follow A.B in the fitted model to obtain it."));
  EXPECT_EQ(fown_[2], -2);  // marked as not performed, extent kept
  EXPECT_EQ(codes_[1], 2);  // A.B: its usual test at level 2
  EXPECT_EQ(codes_[3], kFownFirstCode);
  EXPECT_NEAR(fcon_[3], 6.4133660130718964, 1e-9 * 6.4);
}

TEST_F(Fown, MemberOutsideTheFixedModelIsReportedAndLeftOut) {
  const auto held = run({0, 6, 3, 5, 2, -1});
  EXPECT_TRUE(holds(held, "Site is in an !FOWN list but does not appear in the FIXED model."));
  EXPECT_NEAR(fcon_[3], 6.4133660130718964, 1e-9 * 6.4);
}

TEST_F(Fown, BackgroundPlacedBeforeTheTestedTermIsChecked) {
  // B tested with A.B as background: A.B lies before B in storage order
  // and B's absorption changes its df, so the group is refused with the
  // "to before" advice; B then gets its usual test (B | mu, A).
  const auto held = run({0, 6, 3, 3, -4, -1});
  EXPECT_TRUE(holds(held, "The FOWN test of B is not calculated.  Move A.B"));
  EXPECT_TRUE(holds(held, "to before B in the fitted model to obtain it."));
  EXPECT_NEAR(fcon_[2], 2.8472058823529429, 1e-9 * 2.8);
}

}  // namespace
}  // namespace ostrel
