// The stage table of the imputation rounds from the terms' stage numbers
// and sizes: equation 1 is the response, each term takes the next block.
#include "run/aidata_impute.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

struct StageCase {
  const char* name;
  std::vector<int32_t> submodels, sizes;  // by term [1..]
  std::vector<ImputeStage> want;          // [1..S]
  bool refused;
};

// Worked by hand from the equation blocks of the terms.
TEST(ImputeStageTable, RangesAndRefusals) {
  const std::vector<StageCase> cases = {
      // mu (no stage, equation 2), plate 24 (1), sample 6 (2): 3..26 and 27..32.
      {"two stages after a term in none", {0, 0, 1, 2}, {0, 1, 24, 6}, {{}, {2, 26}, {26, 32}}, false},
      // Two terms of stage 1 in a row span both blocks.
      {"a stage of two terms", {0, 2, 1, 1}, {0, 6, 24, 144}, {{}, {7, 175}, {1, 7}}, false},
      // Stage 2 has no term: its row stays empty.
      {"an empty stage", {0, 0, 3, 1}, {0, 1, 5, 4}, {{}, {7, 11}, {}, {2, 7}}, false},
      // A term of no stage inside stage 1's range.
      {"a term of none inside a stage", {0, 1, 0, 1}, {0, 3, 1, 2}, {}, true},
      // A term of stage 2 between the two terms of stage 1.
      {"another stage inside", {0, 1, 2, 1}, {0, 6, 24, 144}, {}, true},
      // A term without equations inside the range does not matter.
      {"an empty term inside", {0, 1, 0, 1, 2}, {0, 3, 0, 2, 4}, {{}, {1, 6}, {6, 10}}, false},
  };
  for (const StageCase& c : cases) {
    std::vector<ImputeStage> stages;
    const std::string error = impute_stage_table(c.submodels, c.sizes, stages);
    EXPECT_EQ(!error.empty(), c.refused) << c.name << ": " << error;
    if (c.refused) continue;
    ASSERT_EQ(stages.size(), c.want.size()) << c.name;
    for (std::size_t s = 1; s < stages.size(); ++s) {
      EXPECT_EQ(stages[s].first_before, c.want[s].first_before) << c.name << " stage " << s;
      EXPECT_EQ(stages[s].last, c.want[s].last) << c.name << " stage " << s;
    }
  }
  std::vector<ImputeStage> stages;
  ASSERT_TRUE(impute_stage_table(std::vector<int32_t>{0, 0, 3, 1}, std::vector<int32_t>{0, 1, 5, 4}, stages).empty());
  EXPECT_EQ(impute_stage_count(stages), 2);
}

}  // namespace
}  // namespace ostrel
