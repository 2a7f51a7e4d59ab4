// The working-variate data pass and the AI step (run_data_pass, q7vwv1,
// q7vwvx, q7vwvc, q7vwva over the pool) on small models taken through the
// whole road of one iteration (support/data_pass_fixture.h): the AI
// matrix, halved as the iteration scales it when the residual variance is
// not a scale parameter, against the dense 1/2 y'P dV_i P dV_j P y, and
// the partial inverse's diagonal against the dense inverse of C.
//
// Tolerances: the reference goes through V^-1 (Woodbury, Gauss-Jordan)
// and the code through the sparse factor of C; only rounding separates
// them, so 1e-8 relative.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "reml/ai_wrapper.h"
#include "reml/wv_data_pass.h"
#include "support/data_pass_fixture.h"

namespace ostrel {
namespace {

using testing_support::BlockModel;
using testing_support::PipelineOptions;

constexpr double kRel = 1e-8;

class DataPassTest : public testing_support::DataPassPipeline {
 protected:
  // Runs the road and compares the AI matrix and the inverse diagonal.
  // The reference is the model of the present values alone.
  void expect_dense_results(const BlockModel& full, const PipelineOptions& o) {
    ASSERT_TRUE(prepare(full, o));
    ASSERT_EQ(run(), 0);
    const BlockModel m = full.reduced();
    const testing_support::Mat want = m.average_information();
    for (int i = 1; i <= m.parameters(); ++i)
      for (int j = 1; j <= i; ++j)
        EXPECT_NEAR(0.5 * ai(i, j), want(i, j), kRel * std::fabs(want(i, j)) + 1e-12)
            << "AI (" << i << ", " << j << ")";
    const testing_support::Mat c = m.inverse_coefficients();
    for (int e = 2; e <= m.neq(); ++e)
      EXPECT_NEAR(inverse_diagonal(e), c(e - 1, e - 1), kRel * std::fabs(c(e - 1, e - 1))) << "equation " << e;
  }
};

// A univariate scaled-identity residual: every value through q7vwv1.  One
// and two random terms; the whole sparse, with a dense block of three,
// and a scrambled sparse order.
TEST_F(DataPassTest, OneComponentResidualMatchesDenseAverageInformation) {
  struct Case {
    const char* name;
    bool crossed;
    int32_t ndense;
    bool shuffled;
  };
  const Case cases[] = {
      {"one term, all sparse", false, 1, false},
      {"two terms, all sparse", true, 1, false},
      {"two terms, dense block of 3", true, 3, false},
      {"two terms, scrambled order", true, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    PipelineOptions o;
    o.ndense = c.ndense;
    o.shuffled = c.shuffled;
    expect_dense_results(testing_support::block_model(16, 1, BlockModel::Residual::kScaledIdentity, c.crossed), o);
    TearDown();
  }
}

// A residual of known per-value inverse variances d_i (a stored diagonal)
// scaled by the residual variance: each value's factor is d_i / gamma_r.
TEST_F(DataPassTest, StoredDiagonalResidualMatchesDenseAverageInformation) {
  BlockModel m = testing_support::block_model(16, 1, BlockModel::Residual::kScaledIdentity, true);
  for (int i = 1; i <= m.values(); ++i) m.stored.push_back(0.5 + 0.1 * (i % 5));
  expect_dense_results(m, PipelineOptions{});
}

// On request the step forms the dense block of the inverse augmented by
// the AI matrix before the partial inverse overwrites the factor.
TEST_F(DataPassTest, AugmentedInverseOfTheDenseBlock) {
  const BlockModel models[] = {testing_support::block_model(16, 1, BlockModel::Residual::kScaledIdentity, true),
                               testing_support::block_model(9, 2, BlockModel::Residual::kUs, true)};
  for (const BlockModel& m : models) {
    SetUp();
    PipelineOptions o;
    o.ndense = 4;
    o.request = 1;
    ASSERT_TRUE(prepare(m, o));
    ASSERT_EQ(run(), 0);
    ASSERT_EQ(step().request, 1);
    const testing_support::Mat z = m.augmented_inverse();
    const int n = m.parameters();
    for (int i = 2; i <= o.ndense; ++i)
      for (int j = 2; j <= i; ++j)
        EXPECT_NEAR(augmented(i, j), z(n + i - 1, n + j - 1), kRel * std::fabs(z(n + i - 1, n + j - 1)) + 1e-13)
            << "(" << i << ", " << j << ")";
    TearDown();
  }
}

// Residuals with a structure over traits (US, DIAG) go through the
// data-level list, the R-structure working variates and q7vwvx.
TEST_F(DataPassTest, ResidualOverTraitsMatchesDenseAverageInformation) {
  struct Case {
    const char* name;
    int t;
    BlockModel::Residual residual;
    bool crossed;
  };
  const Case cases[] = {
      {"us(2), one term", 2, BlockModel::Residual::kUs, false},
      {"us(3), two terms", 3, BlockModel::Residual::kUs, true},
      {"diag(3), two terms", 3, BlockModel::Residual::kDiag, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    expect_dense_results(testing_support::block_model(9, c.t, c.residual, c.crossed), PipelineOptions{});
    TearDown();
  }
}

// Missing traits with missing-value patterns: the multivariate rows of
// each record's present traits (q7vxxm) weight the data-level rows, and
// the missing values get the marker and no working variates.
TEST_F(DataPassTest, MissingTraitsWithPatternsMatchTheModelOfThePresentValues) {
  BlockModel m = testing_support::block_model(8, 3, BlockModel::Residual::kUs, true);
  const bool present[8][3] = {{1, 1, 1}, {1, 1, 0}, {1, 1, 1}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  for (const auto& record : present)
    for (bool p : record) m.present.push_back(p);
  expect_dense_results(m, PipelineOptions{});
  EXPECT_EQ(pass().residuals[4 * 3 - 2], kMissing);  // record 4, trait 1
}

// 501 records of two traits: w = 2, b = 1000, so the section is flushed
// after its 1000th value (with the leading identity cut to 500 records)
// and again at its end for the last 2 values.
TEST_F(DataPassTest, FlushesInBlocksOfTheBlockLength) {
  expect_dense_results(testing_support::block_model(501, 2, BlockModel::Residual::kUs, true), PipelineOptions{});
}

TEST(DataPassBlockLength, LargestMultipleOfTheRecordWidthNotAbove1000) {
  struct Case {
    int64_t values;
    int32_t order;
    int64_t want;
  };
  // By hand: w = values / order, b = w (1000 div w).
  const Case cases[] = {{2500, 10, 1000}, {1002, 501, 1000}, {2100, 7, 900}, {3, 1, 999}, {5, 8, 0}, {12, 0, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(data_pass_block_length(c.values, c.order), c.want) << c.values << " / " << c.order;
}

// A pool too small for the rows forces the spill to the scratch file, in
// the data pass and in the absorption; the AI matrix is the same, and the
// file is gone after the end of the step.
TEST_F(DataPassTest, SpilledPoolGivesTheSameAverageInformation) {
  const BlockModel m = testing_support::block_model(16, 1, BlockModel::Residual::kScaledIdentity, true);
  PipelineOptions o;
  o.pool_capacity = m.neq() + 1 + 12;
  o.spill_channel = 61;
  o.spill_length = 16;
  expect_dense_results(m, o);
  EXPECT_GT(spill().channel, 0) << "the spill file was never opened";
  EXPECT_GT(spill().records, 0);
  close_ai_spill(*step().spill);
  EXPECT_LT(spill().channel, 0);
}

// The same with the data-level route (a US residual).
TEST_F(DataPassTest, SpilledPoolOnTheDataLevelRoute) {
  const BlockModel m = testing_support::block_model(9, 2, BlockModel::Residual::kUs, true);
  PipelineOptions o;
  o.pool_capacity = m.neq() + 1 + 14;
  o.spill_channel = 62;
  o.spill_length = 20;
  expect_dense_results(m, o);
  EXPECT_GT(spill().records, 0);
}

// An equation found singular (negative term code) receives nothing from
// either route; its neighbours do.
TEST_F(DataPassTest, ASingularEquationReceivesNoCrossProducts) {
  const BlockModel models[] = {testing_support::block_model(16, 1, BlockModel::Residual::kScaledIdentity, true),
                               testing_support::block_model(9, 2, BlockModel::Residual::kUs, true)};
  for (const BlockModel& m : models) {
    SetUp();
    ASSERT_TRUE(prepare(m, PipelineOptions{}));
    const int32_t e = 1 + m.fixed() + 2;  // the second level of A
    mark_singular(e);
    ASSERT_EQ(run_pass_only(), 0);
    EXPECT_EQ(pool().nodes.column(e), 0);
    EXPECT_NE(pool().nodes.column(e - 1), 0);
    EXPECT_NE(pool().nodes.column(e + 1), 0);
    TearDown();
  }
}

// The per-value table of the correlated branch (mode 4): column 2 the
// R^-1 row times column 1, column 3 the diagonal of R^-1 over sigma^2,
// column 4 sigma^2 (1 here); the reference is the test's R^-1 = I (x)
// Sigma^-1 applied densely.
TEST_F(DataPassTest, PerValueTableOfTheCorrelatedBranch) {
  const BlockModel m = testing_support::block_model(9, 2, BlockModel::Residual::kUs, false);
  std::vector<double> column1;
  for (int k = 1; k <= m.values(); ++k) column1.push_back(std::sin(0.7 * k) + 0.2);
  ASSERT_TRUE(prepare(m, PipelineOptions{}));
  use_table(column1);
  ASSERT_EQ(run_pass_only(), 0);
  const testing_support::Vec want = m.rinv(column1);
  for (int k = 1; k <= m.values(); ++k) {
    testing_support::Vec unit(static_cast<size_t>(m.values()), 0.0);
    unit[static_cast<size_t>(k - 1)] = 1.0;
    EXPECT_NEAR(per_value(k, 2), want[static_cast<size_t>(k - 1)], 1e-12) << k;
    EXPECT_NEAR(per_value(k, 3), m.rinv(unit)[static_cast<size_t>(k - 1)], 1e-12) << k;
    EXPECT_EQ(per_value(k, 4), 1.0);
  }
}

TEST_F(DataPassTest, ProgressLetterAfterTheSection) {
  ASSERT_TRUE(
      prepare(testing_support::block_model(16, 1, BlockModel::Residual::kScaledIdentity, false), PipelineOptions{}));
  print_progress();
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(run_pass_only(), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "W");
}

// Spilling off and too little room: the pass fails with code 6.
TEST_F(DataPassTest, NoRoomWithoutSpillFailsWithCode6) {
  const BlockModel m = testing_support::block_model(16, 1, BlockModel::Residual::kScaledIdentity, true);
  PipelineOptions o;
  o.pool_capacity = m.neq() + 1 + 6;
  ASSERT_TRUE(prepare(m, o));
  EXPECT_EQ(run(), 6);
}

}  // namespace
}  // namespace ostrel
