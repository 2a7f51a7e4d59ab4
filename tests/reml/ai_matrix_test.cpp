// The AI matrix and the augmented dense inverse against dense
// calculations on record-level models (support/ai_model.h).
//
// Reference of the AI matrix: V = sum gamma_t Z_t Z_t' + sigma^2 I,
// P = V^-1 - V^-1 X (X'V^-1 X)^-1 X'V^-1, Q_i = dV_i P y and
// 1/2 Q'PQ = 1/2 y'P dV_i P dV_j P y, all by Gauss-Jordan inverses and
// plain products in the test.  The code sees only the mixed-model
// equations (absorbed by q7vxxa), Q'R^-1 Q and W'R^-1 Q; it returns Q'PQ
// unscaled, which the test halves.  Agreement to 1e-8 relative (the
// reference goes through V^-1 of order 16, the code through C^-1).
//
// Reference of the augmented inverse: the matrix of the working variates
// and equations 2..NEQ, [Q'R^-1 Q, Q'R^-1 W; W'R^-1 Q, C], inverted by
// Gauss-Jordan; its rows and columns of the dense equations.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>

#include "reml/ai_matrix.h"
#include "reml/augmented_inverse.h"
#include "support/absorb_fixture.h"
#include "support/ai_model.h"
#include "shared/fio/channel_numbers.h"
#include "support/block_start.h"
#include "support/channel_capture.h"
#include "support/dense_wv_rows.h"

namespace ostrel {
namespace {

using namespace testing_support;

constexpr double kRel = 1e-8;

void expect_relative(double got, double want, double rel, const char* what) {
  EXPECT_NEAR(got, want, rel * std::fabs(want) + 1e-13) << what;
}

// One model absorbed in a given order, with the data pass's products.
struct AiRun {
  AiModel model;
  System sys;
  Matrix q;  // records x parameters
  Absorption ab;
  DenseWvRows rows;
  std::vector<double> ai, working_row, dense_rows;
  AiAbsorbArgs args;
  int32_t ierr = 0;

  AiRun(AiModel m, int32_t ndense, bool shuffled)
      : model(std::move(m)),
        sys(model.equations()),
        q(model.working_variates(model.projection())),
        ab(sys, ndense, codes(model), sizes(model)),
        rows(model.neq, model.parameters()) {
    std::vector<int> order(static_cast<size_t>(model.neq + 1));
    std::iota(order.begin(), order.end(), 0);
    if (shuffled) std::shuffle(order.begin() + ndense + 1, order.end(), std::mt19937(5));
    ab.set_order(order);
    const int n = model.parameters();
    ai.assign(static_cast<size_t>(n * (n + 1) / 2 + 1), 0.0);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= i; ++j)
        for (int r = 0; r < model.records(); ++r) ai[packed_index(i, j)] += q[r][i - 1] * q[r][j - 1] / model.sigma2;
    working_row.assign(static_cast<size_t>(model.neq + 1), 0.0);
    dense_rows.assign(static_cast<size_t>(ndense * n + 1), 0.0);
  }

  static std::vector<int32_t> codes(const AiModel& m) {
    std::vector<int32_t> c(static_cast<size_t>(m.neq), 1);
    c[0] = 0;
    for (size_t t = 0; t < m.terms.size(); ++t)
      for (int e = m.terms[t].first; e <= m.terms[t].second; ++e) c[e - 1] = static_cast<int32_t>(t + 2);
    return c;
  }
  static std::vector<int32_t> sizes(const AiModel& m) {
    std::vector<int32_t> s = {m.fixed_last - 1};
    for (const auto& t : m.terms) s.push_back(t.second - t.first + 1);
    return s;
  }

  // W'R^-1 Q of equation e.
  double wrq(int e, int i) const {
    double sum = 0.0;
    for (int r = 0; r < model.records(); ++r) sum += model.w[r][e] * q[r][i - 1] / model.sigma2;
    return sum;
  }

  // Absorbs C, puts each equation's row at its position, absorbs the rows.
  int32_t run() {
    if (ab.run() != 0) return -1;
    const int n = model.parameters();
    for (int p = 1; p <= model.neq; ++p)
      for (int i = 1; i <= n; ++i) rows.row(p)[i] = wrq(ab.table.table.order(p), i);
    args.store = &ab.buffers.store;
    args.table = ab.table.table;
    args.pivots = ab.pivots;
    args.n = n;
    args.ai = ai;
    args.working_row = working_row;
    args.dense_rows = dense_rows;
    absorb_working_variates(args, rows, ierr);
    return ierr;
  }
};

class AiMatrixModels : public ::testing::TestWithParam<std::tuple<bool, int, bool>> {
 protected:
  void SetUp() override { start_first_run(); }
};

TEST_P(AiMatrixModels, HalfTheAbsorbedMatrixIsTheDenseAverageInformation) {
  const auto [crossed, ndense, shuffled] = GetParam();
  AiRun run(ai_model(crossed), ndense, shuffled);
  ASSERT_EQ(run.run(), 0);
  const Matrix want = AiModel::half_qpq(run.q, run.model.projection());
  const int n = run.model.parameters();
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= i; ++j) expect_relative(0.5 * run.ai[packed_index(i, j)], want[i - 1][j - 1], kRel, "AI");
  for (int p = 2; p <= run.model.neq; ++p) EXPECT_TRUE(run.rows.consumed(p)) << p;
  EXPECT_FALSE(run.rows.consumed(1));  // the data column is never absorbed
}

// ndense 1 (all sparse), 3 (the fixed effects dense), 5 (some random
// levels dense too); identity and shuffled sparse orders.
INSTANTIATE_TEST_SUITE_P(Models, AiMatrixModels,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(1, 3, 5), ::testing::Bool()));

class AiMatrixEdges : public ::testing::Test {
 protected:
  void SetUp() override { start_first_run(); }
};

TEST_F(AiMatrixEdges, NoRoomForAnEliminationFailsWithCode6) {
  AiRun run(ai_model(false), 3, false);
  run.rows.room = 2;
  EXPECT_EQ(run.run(), kAiNoRoom);
}

TEST_F(AiMatrixEdges, ARowOfAnEquationThatTakesNoPartIsNeitherReadNorConsumed) {
  AiRun run(ai_model(false), 3, false);
  ASSERT_EQ(run.ab.run(), 0);
  run.ab.table.table.term_code(5) = -2;  // marked as found singular
  const int n = run.model.parameters();
  for (int i = 1; i <= n; ++i) run.rows.row(5)[i] = 1.0;
  run.args = {&run.ab.buffers.store, run.ab.table.table, run.ab.pivots, n, run.ai, run.working_row, {}, 19};
  absorb_working_variates(run.args, run.rows, run.ierr);
  EXPECT_EQ(run.ierr, 0);
  EXPECT_FALSE(run.rows.consumed(5));
}

TEST_F(AiMatrixEdges, AColumnZeroInAFactorRowIsReportedAndLeftOut) {
  AiRun run(ai_model(false), 1, false);
  ASSERT_EQ(run.ab.run(), 0);
  RowStore& s = run.ab.buffers.store;
  const int32_t p = s.neq;
  s.column(s.istart(p) - 1) = 0;  // an off-diagonal entry below the top
  const int n = run.model.parameters();
  run.args = {&s, run.ab.table.table, run.ab.pivots, n, run.ai, run.working_row, {}, 19};
  for (int i = 1; i <= n; ++i) run.rows.row(p)[i] = 1.0;
  ChannelCapture log(19);
  absorb_working_variates(run.args, run.rows, run.ierr);
  EXPECT_EQ(run.ierr, 0);
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines()[0].rfind("aiwva WVA line 631 calling VWVV ", 0), 0u) << log.lines()[0];
}

// The augmented dense inverse after the absorption loop.
class AugmentedInverse : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { start_first_run(); }
};

TEST_P(AugmentedInverse, EqualsTheDenseBlockOfTheAugmentedInverse) {
  const int32_t ndense = 5;
  AiRun run(ai_model(GetParam()), ndense, true);
  ASSERT_EQ(run.run(), 0);
  const int n = run.model.parameters();
  const int big_n = n + ndense;
  std::vector<double> work(static_cast<size_t>(big_n * (big_n + 1) / 2 + big_n + 1), 0.0);
  std::vector<double> result(static_cast<size_t>(ndense * (ndense + 1) / 2 + 1), 0.0);
  AugmentedInverseArgs a{&run.ab.buffers.store, n, run.ai, run.dense_rows, work, result, 1};
  q7vwvk(a);
  ASSERT_EQ(a.request, 1);

  // [Q'R^-1 Q, Q'R^-1 W; W'R^-1 Q, C] over parameters 1..n, equations 2..NEQ.
  const int neq = run.model.neq;
  const size_t m = static_cast<size_t>(n + neq - 1);
  Matrix aug(m, std::vector<double>(m, 0.0));
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      for (int r = 0; r < run.model.records(); ++r)
        aug[i - 1][j - 1] += run.q[r][i - 1] * run.q[r][j - 1] / run.model.sigma2;
  for (int e = 2; e <= neq; ++e) {
    for (int i = 1; i <= n; ++i) aug[n + e - 2][i - 1] = aug[i - 1][n + e - 2] = run.wrq(e, i);
    for (int f = 2; f <= neq; ++f) aug[n + e - 2][n + f - 2] = run.sys.at(e, f);
  }
  const Matrix z = invert(aug);
  EXPECT_DOUBLE_EQ(result[1], run.ab.ypy());
  for (int i = 2; i <= ndense; ++i) {
    EXPECT_DOUBLE_EQ(result[packed_index(i, 1)], run.ab.buffers.store.dense(i, 1));
    for (int j = 2; j <= i; ++j)
      expect_relative(result[packed_index(i, j)], z[n + i - 2][n + j - 2], kRel, "augmented");
  }
}

INSTANTIATE_TEST_SUITE_P(Models, AugmentedInverse, ::testing::Bool());

TEST_F(AiMatrixEdges, TheAugmentedInverseWithoutRoomClearsTheRequest) {
  AiRun run(ai_model(false), 3, false);
  ASSERT_EQ(run.run(), 0);
  std::vector<double> work(10, 0.0), result(7, -1.0);
  AugmentedInverseArgs a{&run.ab.buffers.store, 3, run.ai, run.dense_rows, work, result, 1};
  q7vwvk(a);
  EXPECT_EQ(a.request, 0);
  EXPECT_EQ(result[1], -1.0);  // nothing computed
}

TEST_F(AiMatrixEdges, ASingularAiPivotLeavesTheOtherRowsAsIfItWereAbsent) {
  // The last working variate made absent (zero AI row and column, zero
  // cross-products with the dense rows): its pivot fails the relative
  // test, and the result equals that of the other n - 1 variates alone.
  AiRun run(ai_model(false), 3, false);
  ASSERT_EQ(run.run(), 0);
  const int n = run.model.parameters();
  for (int j = 1; j <= n; ++j) run.ai[packed_index(n, j)] = 0.0;
  for (int i = 1; i <= 3; ++i) run.dense_rows[i * n] = 0.0;
  std::vector<double> work(static_cast<size_t>((n + 3) * (n + 4) / 2 + n + 4), 0.0);
  std::vector<double> with(7, 0.0), without(7, 0.0);
  AugmentedInverseArgs a{&run.ab.buffers.store, n, run.ai, run.dense_rows, work, with, 1};
  q7vwvk(a);
  std::vector<double> rows2(static_cast<size_t>(3 * (n - 1) + 1), 0.0);
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k < n; ++k) rows2[static_cast<size_t>((i - 1) * (n - 1) + k)] = run.dense_rows[(i - 1) * n + k];
  AugmentedInverseArgs b{&run.ab.buffers.store, n - 1, run.ai, rows2, work, without, 1};
  q7vwvk(b);
  ASSERT_EQ(b.request, 1);
  for (int k = 1; k <= 6; ++k) EXPECT_NEAR(with[k], without[k], 1e-12 * std::fabs(without[k])) << k;
  EXPECT_NE(with[packed_index(3, 3)], 0.0);
}

}  // namespace
}  // namespace ostrel
