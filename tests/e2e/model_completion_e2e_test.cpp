// A random interaction whose factors are not model terms of their own
// (yield ~ mu env !r env.variety): completing the model line appends
// variety to the term list so that its column is known, but the appended
// term is no part of the fitted model.  It used to be fitted as a fixed
// term, taking 35 residual degrees of freedom and the variety main effect
// out of the random term.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/example_fit.h"
#include "e2e/fit_figures.h"

namespace ostrel::e2e {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Reference: R lme4 1.1-31, lmer(yield ~ env + (1|env:variety), REML,
// bobyqa with rhoend 1e-12) on examples/met_fa/metfa.csv: env:variety
// 6.1525273085, residual 1.3201697828 (ratio 4.6604060998), logLik
// -406.1098 (-248.0523978 after adding 172/2 log(2 pi)).
TEST(ModelCompletionE2E, AppendedTermsAreNotFitted) {
  const Fit f = run_example("met_fa", "metfa_nested");
  ASSERT_EQ(f.exit_status, 0) << f.report;
  EXPECT_TRUE(has(f.report, "LogL Converged")) << f.report;
  EXPECT_TRUE(has(f.report, "        172 df")) << f.report;
  EXPECT_TRUE(has(f.report, "   3 variety                               0 effects fitted (+      36 singular)"))
      << f.report;
  const std::vector<double> gamma = rsv_values(f.rsv);
  ASSERT_GE(gamma.size(), 5u) << f.rsv;
  EXPECT_NEAR(gamma[4], 4.6604060998, 1e-5 * 4.6604060998) << f.rsv;
  EXPECT_NEAR(last_s2(f.report), 1.3201697828, 5e-5 * 1.3201697828) << f.report;
  EXPECT_NEAR(last_logl(f.xml), -248.0523978, 1e-4) << f.xml;
}

}  // namespace
}  // namespace ostrel::e2e
