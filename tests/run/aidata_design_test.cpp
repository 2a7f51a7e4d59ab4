// The lines before the variance header and the iteration settings the
// header stretch starts from.  Expected classes and values are written by
// hand from the documented rules.
#include <gtest/gtest.h>

#include "run/aidata_design.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

TEST(VarianceHeader, FirstTwoLettersClassifyTheLine) {
  struct Case {
    const char* line;
    HeaderLine kind;
  };
  const Case cases[] = {
      {"predict Variety", HeaderLine::kPredict},  // lower case is recognised
      {"PREDICT Variety", HeaderLine::kPredict},
      {"TP !AV Site", HeaderLine::kPredictQualifiers},
      {"tabulate yield ~ Variety", HeaderLine::kTabulate},
      {"residual units", HeaderLine::kResidual},
      {"CR units", HeaderLine::kResidual},        // "CR" counts as "RE"
      {"VC", HeaderLine::kNoStructures},
      {"vs", HeaderLine::kNoStructures},
      {"MO something", HeaderLine::kNoStructures},  // "MO" counts as "VS"
      {"1 2 1", HeaderLine::kHeader},
      {"0 0 1 !ROW row", HeaderLine::kHeader},
      {"", HeaderLine::kHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(classify_header_line(c.line), c.kind);
  }
}

TEST(VarianceHeader, IterationLimitAndStepFactorDefaults) {
  struct Case {
    int32_t distribution, traits, limit_in;
    double step_in;
    int32_t limit;
    double step;
  };
  const Case cases[] = {
      {1, 1, -2, 0.0, 10, sp(0.316f)},  // univariate normal
      {1, 2, -2, 0.0, 20, sp(0.3f)},    // bivariate normal
      {2, 1, -2, 0.0, 20, sp(0.316f)},  // any generalized model
      {1, 1, 30, 0.5, 30, 0.5},         // given values stay
      {1, 1, 2, 0.5, 2, 1.0},           // fewer than 3 iterations: full steps
  };
  for (const Case& c : cases) {
    int32_t limit = c.limit_in;
    double step = c.step_in;
    default_iteration_settings(c.distribution, c.traits, limit, step);
    EXPECT_EQ(limit, c.limit);
    EXPECT_EQ(step, c.step);
  }
}

}  // namespace
}  // namespace ostrel
