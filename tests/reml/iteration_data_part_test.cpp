// The data part kept from one iteration to the next: a run of several
// iterations (q7vitr with its update) that restores the data part of the
// first forming must follow the same run forced to form it in every call
// (DataPartRoute::kFormEveryCall): the same log-likelihood, residual
// variance, residual df, parameter values, solutions, AI matrix and
// scores at every iteration, to 1e-10 relative (the restored elements
// differ from formed ones at most by the rounding of one product when the
// residual's factor changed; the kept run also reads the scale's half
// trace of the R scores from the kept data part, where the other walks the
// data rows).  Cases:
//  - crossed random factors (penicillin, y ~ 1 + plate + sample) in the
//    variance-ratio form (the factor stays 1: the restore is a copy);
//  - the variance form (dyestuff; the residual identity's own variance is
//    estimated, so its factor changes every iteration and the copy is
//    scaled);
//  - weights through a stored variance vector, one weight 0 (the value
//    skipped by the forming must be counted in the restored calls too,
//    which the residual df shows);
//  - a generalized response (working weights that change: the model's
//    reweighted mark), where the data part must be formed every time;
//  - a kept copy that is over the word limit: no copy, every call forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "support/iteration_fixture.h"

namespace ostrel::testing_support {
namespace {

struct KeptCase {
  std::string name;
  std::function<ModelData()> data;
  std::vector<double> gammas;
  enum Setup { kRatio, kVarianceForm, kStoredWeights, kGeneralized, kOverLimit } setup;
  int64_t restored;  // calls of the kept run expected to restore the copy
};

constexpr int32_t kIterations = 4;

void set_up(IterationModelFixture& f, KeptCase::Setup setup) {
  if (setup == KeptCase::kVarianceForm) {
    // The scale fixed at 1, the residual identity's own parameter g.
    f.residual_variance_parameter(2000.0);
  }
  if (setup == KeptCase::kStoredWeights) {
    const int32_t n = static_cast<int32_t>(f.values.size()) - 1;
    const double cycle[] = {1.0, 2.0, 0.5, 1.5, 3.0};
    f.weights.resize(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i) f.weights[static_cast<std::size_t>(i)] = cycle[i % 5];
    f.weights[7] = 0.0;
    f.special_count = 1;
    SpecialMatrixEntry e = SpecialMatrixTable(f.special_words, 1).entry(1);
    e.order() = n;
    e.kind() = 8;
    e.real_position() = 1;
    f.special_reals.assign(1, 0.0);
    f.special_reals.insert(f.special_reals.end(), f.weights.begin(), f.weights.end());
    StructureTable(f.structure_words, f.structure_count).record(1).form_class() = form_class::kWeightedIdentity;
  }
}

// One call as IterationModelFixture::run makes it, with the generalized
// mark when the case asks for it.
int32_t run_call(IterationModelFixture& f, int32_t iteration, bool generalized) {
  f.used = f.gamma;
  f.last = std::make_unique<IterationArgs>(f.args(iteration));
  f.last->model.reweighted = generalized;
  q7vitr(*f.last, f.kept);
  f.ndense = f.last->model.ndense;
  return f.last->error;
}

// |a - b| within 1e-10 of the larger of |a|, |b| and `scale`.
void expect_close(double a, double b, double scale, const std::string& what) {
  EXPECT_LE(std::fabs(a - b), 1e-10 * std::max({std::fabs(a), std::fabs(b), scale})) << what << ": " << a << " " << b;
}

double largest(std::span<const double> v) {
  double m = 0.0;
  for (std::size_t k = 1; k < v.size(); ++k) m = std::max(m, std::fabs(v[k]));
  return m;
}

// Vectors compared against their largest element, or `floor` when that is
// larger.
void expect_close(std::span<const double> a, std::span<const double> b, const std::string& what, double floor = 0.0) {
  ASSERT_EQ(a.size(), b.size()) << what;
  const double scale = std::max(largest(b), floor);
  for (std::size_t k = 1; k < a.size(); ++k) expect_close(a[k], b[k], scale, what + "[" + std::to_string(k) + "]");
}

class KeptDataPartTest : public ::testing::TestWithParam<KeptCase> {
 protected:
  void SetUp() override {
    start_first_run();
    q7vxer.reset();
  }
};

TEST_P(KeptDataPartTest, FollowsTheRunThatFormsEveryCall) {
  const KeptCase& c = GetParam();
  IterationModelFixture kept(c.data(), c.gammas);
  IterationModelFixture formed(c.data(), c.gammas);
  set_up(kept, c.setup);
  set_up(formed, c.setup);
  formed.kept.data_part_route = DataPartRoute::kFormEveryCall;
  if (c.setup == KeptCase::kOverLimit) kept.kept.data_part_word_limit = 10;
  const bool generalized = c.setup == KeptCase::kGeneralized;
  // Near convergence a score is the small difference of its trace and
  // quadratic parts, so it carries their rounding: the scores are compared
  // against the scores of the first iteration, whose size is that of the
  // parts.
  double score_floor = 0.0;
  for (int32_t it = 1; it <= kIterations; ++it) {
    const std::string at = c.name + " iteration " + std::to_string(it);
    ASSERT_EQ(run_call(formed, it, generalized), 0) << at;
    ASSERT_EQ(run_call(kept, it, generalized), 0) << at;
    const IterationResults& k = kept.last->results;
    const IterationResults& f = formed.last->results;
    expect_close(k.logl, f.logl, 0.0, at + " LogL");
    expect_close(k.sigma2, f.sigma2, 0.0, at + " sigma2");
    EXPECT_EQ(k.nedf, f.nedf) << at;
    EXPECT_EQ(k.ai_dimension, f.ai_dimension) << at;
    expect_close(kept.gamma, formed.gamma, at + " gamma");
    expect_close(kept.solutions, formed.solutions, at + " solutions");
    expect_close(kept.ai, formed.ai, at + " AI");
    if (it == 1) score_floor = largest(formed.scores);
    expect_close(kept.scores, formed.scores, at + " scores", score_floor);
  }
  EXPECT_EQ(kept.kept.data_part_restored, c.restored) << c.name;
  EXPECT_EQ(formed.kept.data_part_restored, 0) << c.name;
  if (c.restored == 0) {
    EXPECT_EQ(kept.kept.data_part, nullptr) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Models, KeptDataPartTest,
    ::testing::Values(KeptCase{"CrossedRatios", penicillin, {0.0, 1.5, 4.0}, KeptCase::kRatio, kIterations - 1},
                      KeptCase{"VarianceForm", dyestuff, {0.0, 1500.0}, KeptCase::kVarianceForm, kIterations - 1},
                      KeptCase{"StoredWeights", dyestuff, {0.0, 0.5}, KeptCase::kStoredWeights, kIterations - 1},
                      KeptCase{"Generalized", dyestuff, {0.0, 0.5}, KeptCase::kGeneralized, 0},
                      KeptCase{"OverWordLimit", penicillin, {0.0, 1.5, 4.0}, KeptCase::kOverLimit, 0}),
    [](const auto& info) { return info.param.name; });

// The weight 0 is counted by the restored calls: the residual df of the
// weighted run are one fewer than without the zero weight.
TEST(KeptDataPartSkips, ZeroWeightIsCountedWhenRestored) {
  start_first_run();
  q7vxer.reset();
  IterationModelFixture f(dyestuff(), {0.0, 0.5});
  set_up(f, KeptCase::kStoredWeights);
  ASSERT_EQ(f.run(1), 0);
  const int64_t first = f.last->results.nedf;
  ASSERT_EQ(f.run(2), 0);
  EXPECT_EQ(f.kept.data_part_restored, 1);
  EXPECT_EQ(f.last->results.nedf, first);
  // dyestuff: 30 records, one mean; one of them weighted 0.
  EXPECT_EQ(first, 28);
}

}  // namespace
}  // namespace ostrel::testing_support
