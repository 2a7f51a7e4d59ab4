// Iteration option 57 reaches the absorption as the number of dense rows
// brought up to date together, at least 1, and does not change the
// iteration's results (the log-likelihood of the penicillin model, whose
// fixed terms are dense, to the last bit).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "reml/iteration_steps.h"
#include "support/iteration_fixture.h"

namespace ostrel::testing_support {
namespace {

namespace io = iteration_option;

TEST(IterationDenseGroup, OptionWordReachesTheAbsorptionAtLeastOne) {
  start_first_run();
  double logl_one_row = 0.0;
  for (const auto& [word, group] : {std::pair{0, 1}, {-3, 1}, {1, 1}, {8, 8}, {32, 32}}) {
    SCOPED_TRACE(word);
    IterationModelFixture f(penicillin(), {0.0, 2.364, 10.37});
    f.options[io::kAbsorptionControl] = word;
    IterationArgs a = f.args(1);
    int32_t seen = 0;
    a.hooks.after_absorption = [&](const AbsorbArgs& ab, std::span<const FoldedXfaTerm>) {
      seen = ab.dense_group;
      return 0;
    };
    q7vitr(a, f.kept);
    ASSERT_EQ(a.error, 0);
    EXPECT_EQ(seen, group);
    if (word == 0) logl_one_row = a.results.logl;
    EXPECT_EQ(a.results.logl, logl_one_row);
  }
}

}  // namespace
}  // namespace ostrel::testing_support
