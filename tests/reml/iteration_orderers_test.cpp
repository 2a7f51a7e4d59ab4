// Every ordering code gives the same iteration: the log-likelihood, the
// residual variance, the AI matrix, the updated ratios, the solutions and
// the diagonal of the inverse coefficient matrix after one iteration with
// the variant orderers (!EQO 4 to 6, 11 to 16, 20) equal those of the
// default orderer (code 3) to 1e-10 relative.  Any valid order solves the
// same equations, so only rounding may differ.  The default's own figures
// are checked against a dense REML calculation in iteration_test.cpp;
// here the log-likelihood is checked against it once more, so that
// agreement cannot come from a shared fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "reml/iteration_steps.h"
#include "shared/messages.h"
#include "support/iteration_fixture.h"
#include "support/mme_patterns.h"

namespace ostrel::testing_support {
namespace {

namespace io = iteration_option;

// Two crossed random factors of 40 and 25 levels, 300 unbalanced records
// (a fixed seed), and a covariate: the equations are sparse enough for the
// orderers to choose different orders.
ModelData crossed() {
  mme_patterns::SplitMix64 rng(20261215);
  std::vector<std::string> a, b;
  std::vector<double> x;
  ModelData d;
  for (int i = 0; i < 300; ++i) {
    const int32_t la = rng.below(40);
    const int32_t lb = (la * 7 + rng.below(6)) % 25;
    const int32_t lf = rng.below(3);
    a.push_back("a" + std::to_string(la));
    b.push_back("b" + std::to_string(lb));
    x.push_back(static_cast<double>(lf));
    d.y.push_back(10.0 + 0.3 * la - 0.2 * lb + lf + static_cast<double>(rng.below(1000)) / 250.0);
  }
  d.terms = {mean_term(d.y.size()), covariate_term(x), factor_term(a, true), factor_term(b, true)};
  return d;
}

struct Figures {
  double logl = 0.0, sigma2 = 0.0;
  std::vector<double> ai, gamma, solutions, inverse_diagonal;
  std::vector<int32_t> order;  // the equation at each position
};

Figures one_iteration(ModelData (*data)(), const std::vector<double>& gammas, int32_t code, double* dense_logl) {
  start_first_run();
  q7vxer.reset();
  IterationModelFixture f(data(), gammas);
  f.options[io::kOrderingCode] = code;
  EXPECT_EQ(f.run(1), 0) << "code " << code;
  if (dense_logl != nullptr) *dense_logl = dense_reml(f.dense(), 0.0, true).logl;
  const EquationTable t = EquationTable{iteration_detail::integer_area(f.ws, f.kept.table_position, f.neq)};
  std::vector<int32_t> order(1, 0);
  for (int32_t p = 1; p <= f.neq; ++p) order.push_back(t.order(p));
  return {f.last->results.logl, f.last->results.sigma2, f.ai, f.gamma, f.solutions, f.inverse_diagonal, order};
}

// Each value to 1e-10 of the vector's largest value: a solution near zero
// carries the rounding of the elimination on the scale of the others.
void expect_close(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  double scale = 0.0;
  for (std::size_t i = 1; i < want.size(); ++i) scale = std::max(scale, std::fabs(want[i]));
  for (std::size_t i = 1; i < got.size(); ++i) {
    EXPECT_NEAR(got[i], want[i], 1e-10 * scale) << what << " [" << i << "]";
  }
}

TEST(IterationOrderers, EveryCodeGivesTheDefaultsIteration) {
  struct Model {
    const char* name;
    ModelData (*data)();
    std::vector<double> gammas;
  };
  const Model models[] = {
      {"penicillin", penicillin, {0.0, 2.364, 10.37}},
      {"crossed", crossed, {0.0, 0.0, 0.8, 0.4}},
  };
  for (const Model& m : models) {
    double dense = 0.0;
    const Figures base = one_iteration(m.data, m.gammas, 3, &dense);
    EXPECT_NEAR(base.logl, dense, 1e-8 * std::fabs(dense)) << m.name;
    int32_t other_orders = 0;
    for (int32_t code : {4, 5, 6, 11, 12, 13, 14, 15, 16, 20}) {
      const std::string what = std::string(m.name) + " code " + std::to_string(code);
      const Figures v = one_iteration(m.data, m.gammas, code, nullptr);
      EXPECT_NEAR(v.logl, base.logl, 1e-10 * std::fabs(base.logl)) << what;
      EXPECT_NEAR(v.sigma2, base.sigma2, 1e-10 * base.sigma2) << what;
      expect_close(v.ai, base.ai, what + " AI");
      expect_close(v.gamma, base.gamma, what + " updated ratios");
      expect_close(v.solutions, base.solutions, what + " solutions");
      expect_close(v.inverse_diagonal, base.inverse_diagonal, what + " inverse diagonal");
      if (v.order != base.order) ++other_orders;
    }
    // The comparison means something only where the orders differ.
    EXPECT_GE(other_orders, 5) << m.name;
  }
}

}  // namespace
}  // namespace ostrel::testing_support
