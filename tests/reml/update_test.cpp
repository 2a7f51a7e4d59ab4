// The average-information update against dense calculations.
//
// Reference figures: the Newton values theta + AI^-1 s and the inverses
// come from numpy (/usr/bin/python3, numpy.linalg.solve and .inv on the
// matrices written in each test); the boundary values follow from the
// rules by hand, the arithmetic written next to each case.  Positions are
// the parameter numbers.  Unless a test says otherwise the update runs in
// iteration 2 after a small rise of the log-likelihood (step factor 1, no
// loading inflation), so the plain Newton step is taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "reml/update.h"
#include "support/run_tables.h"
#include "shared/messages.h"
#include "support/block_start.h"
#include "support/channel_capture.h"
#include "support/dense_inverse.h"
#include "support/update_fixture.h"
#include "varstruct/structure_record.h"

namespace ostrel {
namespace {

using testing_support::UpdateSystem;

constexpr double kK = 15.81138801574707;  // the growth factor sqrt(250) in single precision
constexpr double kRel = 1e-12;            // small well-conditioned systems: rounding only

void expect_near_rel(double got, double want, const char* what) {
  EXPECT_NEAR(got, want, kRel * std::max(1.0, std::fabs(want))) << what;
}

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::start_first_run(); }
};

// Four free parameters (two variances, a covariance, a correlation) whose
// Newton values lie inside every rule: the update is the Newton step and
// the generalised inverse is the inverse.
TEST_F(UpdateTest, FreeParametersTakeTheNewtonStep) {
  // AI = [[4,1,.5,.2],[1,3,.4,.1],[.5,.4,5,.3],[.2,.1,.3,6]], s = (.8,-1.2,.3,.5)
  UpdateSystem u({1.0, 2.0, 0.3, 0.2}, {1, 1, 3, 1}, {1, 1, 4, 3}, {4.0, 1.0, 3.0, 0.5, 0.4, 5.0, 0.2, 0.1, 0.3, 6.0},
                 {0.8, -1.2, 0.3, 0.5});
  u.run();
  // numpy: g + solve(A, s)
  const double want[] = {0, 1.3172264200237458, 1.4829935577925237, 0.36495017028291227, 0.2781283848551875};
  for (int p = 1; p <= 4; ++p) expect_near_rel(u.g(p), want[p], "value");
  // numpy: inv(A), packed
  const double inv[] = {0.2750311542265152,    -0.08878760859816362, 0.3656999481511853,    -0.019998828520505076,
                        -0.02024985984084614,  0.20417214054406854,  -0.006687970238222525, -0.002122919190538661,
                        -0.009204481745839155, 0.16738520508174168};
  for (int k = 1; k <= 10; ++k) expect_near_rel(u.ginverse[k], inv[k - 1], "ginverse");
  // The reference values become the entry values; the changes are
  // measured from them.
  const double old[] = {0, 1.0, 2.0, 0.3, 0.2};
  for (int p = 1; p <= 4; ++p) {
    EXPECT_EQ(u.code(p), p == 3 ? 3 : 1);
    EXPECT_EQ(u.reference[static_cast<std::size_t>(p)], old[p]);
    expect_near_rel(u.changes[static_cast<std::size_t>(p)], want[p] - old[p], "change");
  }
  // Percent changes (numpy): 60.5, 85.5 (|d| 100 / SE), 21.7, 39.1 (the
  // correlation's new value is below 0.9 SE, so |d| 100 / |old|).
  EXPECT_EQ(u.args.change_status, 85);
  EXPECT_EQ(u.args.held_count, 0);
  EXPECT_EQ(u.args.words.singular_count, 0);
  EXPECT_EQ(u.args.words.step_permille, 1000);
  EXPECT_EQ(u.args.step_factor, 1.0);
  EXPECT_EQ(u.args.error_word, 0);
  EXPECT_EQ(u.args.parameter_count, 4.0);
}

// A generated system of 12 variances with two fixed and one tied to
// another (ratio 0.5): against the dense solve of the reduced system
// T'AT d = T's, T mapping the free parameters onto all (the fixed rows
// zero, the member's row the ratio in its leader's column), by
// Gauss-Jordan inversion (support/dense_inverse.h).  The values are large
// against the increments, so no rule changes a step.
TEST_F(UpdateTest, GeneratedSystemAgainstDenseSolve) {
  constexpr int n = 12;
  std::mt19937 gen(17);
  std::normal_distribution<double> normal;
  testing_support::Matrix b(n, std::vector<double>(n)), a(n, std::vector<double>(n, 0.0));
  for (auto& row : b)
    for (double& v : row) v = normal(gen);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      for (int k = 0; k < n; ++k) a[i][j] += b[i][k] * b[j][k];
      if (i == j) a[i][j] += n;
    }
  std::vector<double> packed, score;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) packed.push_back(a[i][j]);
    score.push_back(normal(gen));
  }
  std::vector<int32_t> code(n, 1);
  code[3] = code[8] = 4;
  UpdateSystem u(std::vector<double>(n, 10.0), code, std::vector<int32_t>(n, 1), packed, score);
  const int leader = 5, member = 11;  // parameter numbers
  u.vc[leader] = leader;
  u.vc[member] = leader;
  u.links[member] = 0.5;
  u.run();

  std::vector<int> column(n + 1, -1);  // parameter -> column of T
  int free = 0;
  for (int p = 1; p <= n; ++p)
    if (code[p - 1] == 1 && p != member) column[p] = free++;
  testing_support::Matrix t(n, std::vector<double>(free, 0.0));
  for (int p = 1; p <= n; ++p)
    if (column[p] >= 0) t[p - 1][column[p]] = 1.0;
  t[member - 1][column[leader]] = 0.5;
  testing_support::Matrix ar(free, std::vector<double>(free, 0.0));
  std::vector<double> sr(free, 0.0);
  for (int r = 0; r < free; ++r) {
    for (int i = 0; i < n; ++i) sr[r] += t[i][r] * score[i];
    for (int c = 0; c < free; ++c)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) ar[r][c] += t[i][r] * a[i][j] * t[j][c];
  }
  const testing_support::Matrix z = testing_support::invert(ar);
  for (int p = 1; p <= n; ++p) {
    // New values: T (10 + d) over the free parameters; fixed ones stay 10.
    double v = code[p - 1] == 4 ? 10.0 : 0.0;
    for (int r = 0; r < free; ++r) {
      double d = 0.0;
      for (int c = 0; c < free; ++c) d += z[r][c] * sr[c];
      v += t[p - 1][r] * (10.0 + d);
    }
    EXPECT_NEAR(u.g(p), v, 1e-12) << "parameter " << p;
    for (int q = 1; q <= p; ++q) {
      double g = 0.0;
      for (int r = 0; r < free; ++r)
        for (int c = 0; c < free; ++c) g += t[p - 1][r] * z[r][c] * t[q - 1][c];
      EXPECT_NEAR(u.ginv(p, q), g, 1e-12) << p << "," << q;
    }
  }
  EXPECT_EQ(u.code(member), 5);
}

// A fixed parameter (code 4) takes no part: its value stays and the others
// solve the system without its row; its generalised-inverse row is zero.
TEST_F(UpdateTest, FixedParameterIsLeftOut) {
  UpdateSystem u({1.0, 1.0, 0.5}, {1, 4, 1}, {1, 1, 1}, {4.0, 1.0, 3.0, 0.5, 0.4, 5.0}, {0.8, -1.2, 0.3});
  u.run();
  // numpy: g[[0,2]] + solve(A[[0,2]][:,[0,2]], s[[0,2]]) and its inverse
  expect_near_rel(u.g(1), 1.1949367088607594, "value 1");
  EXPECT_EQ(u.g(2), 1.0);
  expect_near_rel(u.g(3), 0.540506329113924, "value 3");
  EXPECT_EQ(u.code(2), 4);
  expect_near_rel(u.ginv(1, 1), 0.25316455696202533, "g11");
  expect_near_rel(u.ginv(3, 1), -0.02531645569620253, "g31");
  expect_near_rel(u.ginv(3, 3), 0.20253164556962025, "g33");
  for (int j = 1; j <= 3; ++j) EXPECT_EQ(u.ginv(2, j), 0.0);
  // A fixed value of 1.0 is not counted among the parameters.
  EXPECT_EQ(u.args.parameter_count, 2.0);
}

// Parameter 2 is tied to parameter 1 with ratio 2: the update solves the
// folded system T'AT, T = [[1,0],[2,0],[0,1]], and the member follows its
// leader; its generalised-inverse row is twice the leader's (T Ar^-1 T').
TEST_F(UpdateTest, TiedParametersSolveTheFoldedSystem) {
  UpdateSystem u({1.0, 2.0, 0.5}, {1, 1, 1}, {1, 1, 1}, {4.0, 1.0, 3.0, 0.5, 0.4, 5.0}, {0.8, -1.2, 0.3});
  u.vc[1] = 1;
  u.vc[2] = 1;
  u.links[2] = 2.0;
  u.run();
  // numpy: Ar = T'AT, sr = T's, dr = solve(Ar, sr); leader 1 + dr[0]
  expect_near_rel(u.g(1), 0.9146577153900926, "leader");
  expect_near_rel(u.g(2), 1.829315430780185, "member");
  expect_near_rel(u.g(3), 0.5821889939985759, "free");
  EXPECT_EQ(u.code(1), 1);
  EXPECT_EQ(u.code(2), 5);
  // numpy: T inv(Ar) T', packed
  const double inv[] = {0.05085952598921778,   0.10171905197843556,   0.20343810395687112,
                        -0.013223476757196623, -0.026446953514393245, 0.20343810395687112};
  for (int k = 1; k <= 6; ++k) expect_near_rel(u.ginverse[k], inv[k - 1], "ginverse");
  // The folded scores replace the input: s1 + 2 s2, 0, s3.
  EXPECT_DOUBLE_EQ(u.scores[1], 0.8 + 2.0 * -1.2);
  EXPECT_EQ(u.scores[2], 0.0);
  EXPECT_EQ(q7verrlev(severity::kWarning), 0);
}

// The hold parameter keeps its value while its row still takes part in
// the solve: the others take their values of the full system.
TEST_F(UpdateTest, HoldParameterKeepsItsValue) {
  UpdateSystem u({1.0, 2.0, 0.5}, {1, 1, 1}, {1, 1, 1}, {4.0, 1.0, 3.0, 0.5, 0.4, 5.0}, {0.8, -1.2, 0.3});
  u.args.hold_parameter = 2;
  u.run();
  // numpy: g + solve(A, s) = (1.3203, 1.4840, 0.5692)
  expect_near_rel(u.g(1), 1.3203480836882058, "value 1");
  EXPECT_EQ(u.g(2), 2.0);
  expect_near_rel(u.g(3), 0.5692464358452138, "value 3");
}

// The score-file request keeps the folded scores, the values (from
// element NGAM + 1) and the folded AI matrix.
TEST_F(UpdateTest, ScoreFileSaveAreas) {
  UpdateSystem u({1.0, 2.0}, {1, 1}, {1, 1}, {4.0, 1.0, 3.0}, {0.8, -1.2});
  u.vc[1] = 1;
  u.vc[2] = 1;
  u.links[2] = 2.0;
  std::vector<double> scores(5, -1.0), ai(4, -1.0);
  u.args.score_file_request = 1;
  u.args.score_save = scores;
  u.args.ai_save = ai;
  u.run();
  // Folded: s1 + 2 s2, 0; A11 + 2 (2 A22 + 2 A21) = 4 + 2 (6 + 2) = 20.
  EXPECT_DOUBLE_EQ(scores[1], 0.8 - 2.4);
  EXPECT_EQ(scores[2], 0.0);
  EXPECT_EQ(scores[3], 1.0);
  EXPECT_EQ(scores[4], 2.0);
  EXPECT_EQ(ai[1], 20.0);
  EXPECT_EQ(ai[2], 0.0);
  EXPECT_EQ(ai[3], 0.0);
}

TEST_F(UpdateTest, TieOfDifferentTypesWarnsInIterationOne) {
  UpdateSystem u({1.0, 0.5}, {1, 1}, {1, 4}, {4.0, 1.0, 3.0}, {0.1, 0.1});
  u.vc[1] = 1;
  u.vc[2] = 1;
  u.args.iteration = 1;
  u.run();
  EXPECT_EQ(q7verrlev(severity::kWarning), 1);
}

// Singular rows: a vanishing row and a row repeating another are marked S
// (code 6) and left out; only the repeated row lowers the error word.  A
// fixed row with a vanishing diagonal stays fixed.
TEST_F(UpdateTest, SingularRowsAreMarkedAndLeftOut) {
  {
    UpdateSystem u({1.0, 1.0, 0.5}, {1, 1, 1}, {1, 1, 1}, {4.0, 0.0, 0.0, 0.5, 0.0, 5.0}, {0.8, 0.0, 0.3});
    u.run();
    EXPECT_EQ(u.code(2), 6);
    EXPECT_EQ(u.g(2), 1.0);
    expect_near_rel(u.g(1), 1.1949367088607594, "value 1");  // numpy, the system of rows 1 and 3
    expect_near_rel(u.g(3), 0.540506329113924, "value 3");
    EXPECT_EQ(u.args.words.singular_count, 1);
    EXPECT_EQ(u.args.error_word, 0);
  }
  {
    // Row 2 = 2 x row 1: correlation 1 with row 1.
    UpdateSystem u({1.0, 1.0, 0.5}, {1, 1, 1}, {1, 1, 1}, {1.0, 2.0, 4.0, 0.1, 0.2, 2.0}, {0.3, 0.5, 0.4});
    u.run();
    EXPECT_EQ(u.code(2), 6);
    EXPECT_EQ(u.args.error_word, -1);
    EXPECT_EQ(u.args.words.singular_count, 1);
    // numpy: the system of rows 1 and 3 and its inverse
    expect_near_rel(u.g(1), 1.2814070351758793, "value 1");
    expect_near_rel(u.g(3), 0.6859296482412061, "value 3");
    expect_near_rel(u.ginv(1, 1), 1.0050251256281406, "g11");
    expect_near_rel(u.ginv(3, 1), -0.05025125628140703, "g31");
    expect_near_rel(u.ginv(3, 3), 0.5025125628140703, "g33");
    EXPECT_EQ(u.ginv(2, 2), 0.0);
  }
  {
    UpdateSystem u({1.0, 1.0}, {1, 4}, {1, 1}, {4.0, 0.0, 0.0}, {0.4, 0.0});
    u.run();
    EXPECT_EQ(u.code(2), 4);
    EXPECT_EQ(u.args.words.singular_count, 0);
    EXPECT_DOUBLE_EQ(u.g(1), 1.1);
  }
}

// One parameter, AI = (a), score s: the Newton increment is s / a and the
// standard error 1 / sqrt(a).  Each case gives the value and code the
// rules leave.
struct RuleCase {
  const char* name;
  int32_t type;
  int32_t code;
  double value;
  double reference;
  double a;
  double delta;  // s = a delta
  double want;
  int32_t want_code;
};

TEST_F(UpdateTest, RulesByParameterType) {
  const RuleCase cases[] = {
      // Variances: growth and shrinkage limited to the factor K per pass;
      // a changed step is held (code + 50).
      {"variance grows at most K-fold", 1, 1, 1.0, 1.0, 4.0, 100.0, kK, 51},
      {"variance shrinks at most K-fold", 1, 1, 1.0, 1.0, 4.0, -0.99, 1.0 / kK, 51},
      // Newton value negative, value 1 > 0.1 SE = 0.05: divided by K.
      {"variance not set to zero", 1, 1, 1.0, 1.0, 4.0, -2.0, 1.0 / kK, 51},
      // Value 1e-7 <= 0.1 SE and <= 1e-4, pass step 1: the zero boundary.
      // x = (1e-7/K - 1e-7)/0.5 x 1e4 = -0.0019 rounds to 0 and 1e-7 <
      // 1e-4 SE: bound (B, 7) at 1e-7/K.
      {"variance bound at zero", 1, 1, 1e-7, 1e-7, 4.0, -1.0, 1e-7 / kK, 7},
      // SE 100: x = (1/K - 2e-5)/100 x 1e4 = 6.3, not 0; 2e-5 >= 1e-6:
      // held at zero for this iteration (77), Z (2) at the end.
      {"variance held at zero", 1, 1, 2e-5, 1.0, 1e-4, -1.0, 2e-5 / kK, 2},
      // Unbounded variance with SE 10 > value: -(value x pass step).
      {"unbounded variance changes sign", 1, 3, 0.01, 0.01, 1e-2, -1.0, -0.01, 53},
      {"variance at zero moves a third", 1, 3, 0.0, 0.0, 4.0, 0.9, 0.9 / 3.0, 53},
      // Negative variance between -0.99 and 0, Newton value below -0.99:
      // max(-0.5 - 0.5, -0.99).
      {"negative variance stops at -0.99", 1, 3, -0.5, -0.5, 4.0, -1.0, -0.99, 53},
      // Covariance: may change sign, not below -0.3 x its value.
      {"covariance sign change limited", 4, 1, 1.0, 1.0, 4.0, -3.0, -static_cast<double>(0.3f), 51},
      {"negative covariance grows at most 100-fold", 4, 3, -1.0, -1.0, 4.0, -500.0, -101.0, 53},
      // Correlation 0.9 with a large step: (2 + 0.9) / 3.
      {"correlation kept inside", 3, 1, 0.9, 0.5, 4.0, 1.0, 2.9 / 3.0, 51},
      // Previous and reference beyond 0.994 and the step outward: bound.
      {"correlation bound near one", 3, 1, 0.996, 0.995, 4.0, 0.01, 0.996, 7},
      // Correlation 0.1 stepping to -0.2: mirrored to -0.1.
      {"correlation sign flip mirrored", 3, 1, 0.1, 0.1, 4.0, -1.0, -0.1, 51},
      // A correlation at 0 may take either sign.
      {"correlation leaves zero", 3, 3, 0.0, 0.0, 4.0, -0.2, -0.2, 3},
      // Bounded correlation whose Newton value passes 0.999: 0.1 prev +
      // 0.89991.  Once prev is above 0.999 it is also bound (B), and the
      // next pass starts from prev, which it keeps.
      {"bounded correlation approaches one", 5, 1, 0.995, 0.995, 4.0, 0.01,
       static_cast<double>(0.1f) * 0.995 + 0.8999099761605263, 51},
      {"bounded correlation bound near one", 5, 1, 0.9995, 0.9995, 4.0, 0.01, 0.9995, 7},
      {"bounded correlation below zero", 5, 1, 0.1, 0.1, 4.0, -0.5, static_cast<double>(0.1f) * 0.1, 51},
      // Range below its lower bound 0.5: (2 x 0.5 + 1) / 3.
      {"range kept above its bound", 8, 1, 1.0, 1.0, 4.0, -0.8, 2.0 / 3.0, 51},
      // Loadings take the Newton value.
      {"loading takes the Newton value", 6, 1, 1.0, 1.0, 4.0, -3.0, -2.0, 1},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateSystem u({c.value}, {c.code}, {c.type}, {c.a}, {c.a * c.delta});
    u.reference[1] = c.reference;
    u.lower[1] = 0.5;
    u.run();
    EXPECT_DOUBLE_EQ(u.g(1), c.want);
    EXPECT_EQ(u.code(1), c.want_code);
  }
}

TEST_F(UpdateTest, SignFlipReturnsToThePreviousStepFactor) {
  UpdateSystem u({0.1}, {1}, {3}, {4.0}, {-4.0});
  u.memory.previous_step = 0.5;
  u.run();
  EXPECT_DOUBLE_EQ(u.g(1), -0.1);
  // The step becomes 0.5; at the end s = 0.5 < 0.51 gives sqrt(0.5).
  EXPECT_DOUBLE_EQ(u.args.step_factor, std::sqrt(0.5));
  EXPECT_EQ(u.args.held_count, 1);
}

// A variance held at zero (77) becomes Z (2) and raises the change status
// to 100; in the next update Z returns to P.
TEST_F(UpdateTest, HeldAtZeroBecomesZThenP) {
  UpdateSystem u({2e-5}, {1}, {1}, {1e-4}, {-1e-4});
  u.reference[1] = 1.0;
  u.run();
  EXPECT_EQ(u.code(1), 2);
  EXPECT_GE(u.args.change_status, 100);
  u.scores[1] = 0.0;
  u.run();
  EXPECT_EQ(u.code(1), 1);
}

// The condition restart: parameter 2's step is changed while its condition
// value A22 (A^-1)22 = 1000.25 exceeds 1000, so the AI diagonal is
// inflated by 1 + 1/1000.25, the step factor becomes 0.6 and the pass
// runs again; then parameter 2 is held at 1/K and parameter 1 is solved
// again with the score corrected for it.
TEST_F(UpdateTest, ConditionRestartInflatesTheDiagonal) {
  // A = [[1, .9995], [.9995, 1]], s = A (0.5, -5)
  UpdateSystem u({10.0, 1.0}, {1, 1}, {1, 1}, {1.0, 0.9995, 1.0}, {-4.4975000000000005, -4.50025});
  u.run();
  // numpy: c = 1000.2500625157741, Ai = A with the diagonal x (1 + 1/c);
  // value 1 = 10 + 0.6f (s1 - .9995 (1/K - 1)) / Ai11.
  expect_near_rel(u.g(1), 7.865405616888614, "value 1");
  EXPECT_DOUBLE_EQ(u.g(2), 1.0 / kK);
  EXPECT_EQ(u.code(1), 1);
  EXPECT_EQ(u.code(2), 51);
  // numpy: inv(Ai), the generalised inverse of the restarted first pass.
  expect_near_rel(u.ginv(1, 1), 333.63883569659, "g11");
  expect_near_rel(u.ginv(2, 1), -333.13896060287897, "g21");
  EXPECT_EQ(u.args.words.step_permille, 600);
  // Percent change of value 1 is 214 (> 100): s = sqrt(0.6f).
  EXPECT_EQ(u.args.change_status, 214);
  EXPECT_DOUBLE_EQ(u.args.step_factor, std::sqrt(static_cast<double>(0.6f)));
}

// The step factor and the loading inflation from the change of the
// log-likelihood, and the step factor returned.  One variance 1 with AI 4
// and score 0.4 (Newton increment 0.1, scaled by min(step, 1/step)).
struct StepCase {
  int32_t iteration;
  double delta_logl;
  int32_t percent_in;
  double step_in;
  int32_t slow;
  int32_t percent_out;
  int32_t permille;
  double step_out;
};

TEST_F(UpdateTest, StepFactor) {
  const double r05 = std::sqrt(0.5);
  const StepCase cases[] = {
      {1, -10.0, 0, 1.0, 0, 0, 1000, 1.0},  // iteration 1: nothing changes
      {2, -10.0, 0, 1.0, 0, 5, 500, r05},   // d < -5: min(IF + 5, 50), min(0.6 step, 0.5)
      {2, -10.0, 48, 1.0, 0, 50, 500, r05},
      {2, -5.0, 0, 1.0, 0, 3, 500, r05},    // -5 <= d < -0.5: IF + 3 below 8
      {2, -5.0, 10, 1.0, 0, 12, 500, r05},  // else IF + 2
      {2, -0.5, 0, 1.0, 0, 7, 1000, 1.0},   // -0.5 <= d <= 0: IF + 7
      {2, 0.0, 0, 1.0, 0, 7, 1000, 1.0},
      {2, 5.0, 9, 1.0, 0, 5, 1000, 1.0},       // 0 < d <= 5: (IF + 1) / 2
      {2, 5.5, 9, 1.0, 0, 7, 1000, 1.0},       // d > 5: (3 IF + 1) / 4
      {2, 1.0, 0, 2.0, 0, 0, 500, 1.0 / r05},  // step 2 scales like 0.5; reciprocal result
      {2, 1.0, 0, 0.6, 0, 0, 600, 1.0},        // s >= 0.51, nothing held, change 12 %
      {2, 1.0, 0, 0.3, 0, 0, 300, std::sqrt(0.3)},
      {2, 1.0, 0, 0.5, 2, 0, 500, 0.5 + static_cast<double>(0.1f / 2.0f)},  // slow: s + 0.1/SLOW
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "d " << c.delta_logl << " IF " << c.percent_in << " step " << c.step_in);
    UpdateSystem u({1.0}, {1}, {1}, {4.0}, {0.4});
    u.args.iteration = c.iteration;
    u.args.delta_logl = c.delta_logl;
    u.args.words.inflation_percent = c.percent_in;
    u.args.step_factor = c.step_in;
    u.args.slow = c.slow;
    u.run();
    EXPECT_EQ(u.args.words.inflation_percent, c.percent_out);
    EXPECT_EQ(u.args.words.step_permille, c.permille);
    const double s = std::min(c.permille / 1000.0, 1.0);
    EXPECT_NEAR(u.g(1), 1.0 + 0.1 * s, 1e-6);  // the scale within the single-precision step cut
    EXPECT_DOUBLE_EQ(u.args.step_factor, c.step_out);
    if (c.iteration == 1) {
      EXPECT_EQ(u.memory.previous_step, 1.0);
    }
  }
}

// The pivot of a loading is inflated by 1 + IF%/100 (single precision);
// with IF% 1 unchanged the factor moves halfway from the last one.
TEST_F(UpdateTest, LoadingPivotInflation) {
  {
    UpdateSystem u({1.0}, {1}, {6}, {4.0}, {0.4});
    u.args.delta_logl = -0.3;  // IF% 0 -> 7
    u.run();
    EXPECT_DOUBLE_EQ(u.g(1), 1.0 + 0.4 / (4.0 * static_cast<double>(1.0f + 0.01f * 7.0f)));
  }
  {
    UpdateSystem u({1.0}, {1}, {6}, {4.0}, {0.4});
    u.args.words.inflation_percent = 1;  // d = 1: (1 + 1) / 2 = 1, unchanged
    u.run();
    const double f = (1.0 + static_cast<double>(1.0001f)) / 2.0;
    EXPECT_DOUBLE_EQ(u.g(1), 1.0 + 0.4 / (4.0 * f));
    EXPECT_DOUBLE_EQ(u.memory.previous_inflation, f);
  }
}

// The loading step limit after a first pass in which a rule changed a
// step.  Variance 1 (AI 1, score 100) grows past 15.81 x its value, so
// its step is changed and held; loading 2 (value 0.1, AI 1, score s, SE 1)
// moves by s, maxrel = s / max(0.3 SE, 0.1) = s / 0.3.  The values below
// follow the rule by hand:
//  - iteration 1, s = 2 (maxrel 6.7 > 5 x step 1): IF% = max(0 + 10, 40)
//    = 40, XFAIF = 140 x 0.01 (single precision), the step 0.3 (single);
//    the second pass scales the score by 0.3 and divides by XFAIF;
//  - iteration 2, s = 1.2 (maxrel 4 > 3), IF% 1 held: the step becomes
//    0.75 and XFAIF (1 + 1.0001)/2 is raised to 1.1;
//  - iteration 2, s = 0.6 (maxrel 2): neither.
TEST_F(UpdateTest, LoadingStepLimitAfterChangedSteps) {
  struct Case {
    int32_t iteration;
    double score;
    int32_t percent_in;
    int32_t percent_out;
    double step;       // the step of the second pass
    double inflation;  // XFAIF of the second pass
  };
  const double f40 = static_cast<double>(140.0f * 0.01f);
  const double small = (1.0 + static_cast<double>(1.0001f)) / 2.0;
  const Case cases[] = {
      {1, 2.0, 0, 40, static_cast<double>(0.3f), f40},
      {2, 1.2, 1, 1, 0.75, 1.1},
      {2, 0.6, 1, 1, 1.0, small},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "iteration " << c.iteration << " score " << c.score);
    UpdateSystem u({1.0, 0.1}, {1, 1}, {1, 6}, {1.0, 0.0, 1.0}, {100.0, c.score});
    u.args.iteration = c.iteration;
    u.args.words.inflation_percent = c.percent_in;
    u.run();
    EXPECT_DOUBLE_EQ(u.g(1), 15.81138801574707);
    EXPECT_EQ(u.args.words.inflation_percent, c.percent_out);
    EXPECT_DOUBLE_EQ(u.memory.previous_inflation, c.inflation);
    EXPECT_NEAR(u.g(2), 0.1 + c.step * c.score / c.inflation, 1e-14);
  }
}

// The re-inflation of an XFA structure's loadings in the structure loop.
// XFA1 of two traits: specific variances 1 and 2, loadings 3 and 4 (all
// values 1, AI the identity, no step changed by a rule), iteration 2 with
// a fall of the log-likelihood of 0.3: IF% 0 -> 7, XFAIF = 1.07.
//  - loading scores 1.5: the steps 1.5/1.07 sum to 2.80 > 2 = the sum of
//    the loadings, and XFAIF does not exceed its value at the pass start:
//    IF% = int(100.1 x (1.07 - 1) + 10) = 17, XFAIF = 1.17 and the pass is
//    solved again with it.  In that second pass maxrel = 1.28 > 1 and
//    XFAIF equals its value at the start: IF% = int(100.1 x 0.17 + 10) =
//    27 for the next update, the values stay those of the second pass.
//  - loading scores 0.5: steps 0.93 < 2 and maxrel 0.47: nothing changes.
TEST_F(UpdateTest, XfaLoadingsAreReinflated) {
  const double f7 = static_cast<double>(1.0f + 0.01f * 7.0f);
  const double f17 = static_cast<double>(117.0f * 0.01f);
  struct Case {
    double score;
    int32_t percent_out;
    double inflation;  // of the last pass
  };
  for (const Case& c : {Case{1.5, 27, f17}, Case{0.5, 7, f7}}) {
    SCOPED_TRACE(c.score);
    UpdateSystem u({1.0, 1.0, 1.0, 1.0}, {1, 1, 1, 1}, {1, 1, 6, 6}, {1.0, 0.0, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0},
                   {0.1, 0.1, c.score, c.score});
    u.add_structure(3, 4, form_class::kXfa, 1);
    u.table.record(1).sub_kind() = 1;
    u.args.delta_logl = -0.3;
    u.run();
    EXPECT_EQ(u.args.words.inflation_percent, c.percent_out);
    EXPECT_DOUBLE_EQ(u.memory.previous_inflation, c.inflation);
    for (int32_t p = 3; p <= 4; ++p) EXPECT_NEAR(u.g(p), 1.0 + c.score / c.inflation, 1e-14) << p;
    for (int32_t p = 1; p <= 2; ++p) EXPECT_NEAR(u.g(p), 1.1, 1e-14) << p;
  }
}

// A 2 x 2 US matrix (variance, covariance, variance: parameters 1-3).
// The Newton step would leave it indefinite; with its second variance
// bound (B) the update pulls the matrix two thirds of the way back to the
// previous values, which are positive definite.
TEST_F(UpdateTest, IndefiniteUsMatrixIsPulledBack) {
  UpdateSystem u({1.0, 0.5, 1.0}, {1, 1, 7}, {1, 4, 1}, {2.0, 0.0, 2.0, 0.0, 0.0, 2.0}, {0.2, 2.0, 0.0});
  u.add_structure(2, 3, form_class::kUs, 1);
  u.run();
  // Newton values 1.1 and 1.5 (numpy), then (2 x reference + value) / 3.
  EXPECT_DOUBLE_EQ(u.g(1), (2.0 + 1.1) / 3.0);
  EXPECT_DOUBLE_EQ(u.g(2), (1.0 + 1.5) / 3.0);
  EXPECT_DOUBLE_EQ(u.g(3), 1.0);
  EXPECT_GT(u.g(1) * u.g(3) - u.g(2) * u.g(2), 0.0);
  EXPECT_EQ(u.args.em_counter, 1);
}

// A covariance held at K x its value would leave the US matrix indefinite:
// the step factor is halved and the pass runs again with the covariance
// held at its old value; the variances take the halved Newton step of the
// system without it.
TEST_F(UpdateTest, HeldCovarianceOfUsMatrixHalvesTheStep) {
  // A = [[2,.1,.2],[.1,1,.1],[.2,.1,2]], s = (.2, 2, .3); first-pass
  // increments (numpy) -0.0048, 1.9954 (covariance 0.05 -> min(2.045,
  // 0.79), indefinite with variances 0.5), 0.0507.
  UpdateSystem u({0.5, 0.05, 0.5}, {1, 1, 1}, {1, 4, 1}, {2.0, 0.1, 1.0, 0.2, 0.1, 2.0}, {0.2, 2.0, 0.3});
  u.add_structure(2, 3, form_class::kUs, 1);
  u.run();
  // numpy: g[[0,2]] + solve(A[[0,2]][:,[0,2]], 0.5 s[[0,2]])
  expect_near_rel(u.g(1), 0.5429292929292929, "variance 1");
  EXPECT_EQ(u.g(2), 0.05);
  expect_near_rel(u.g(3), 0.5707070707070707, "variance 2");
  EXPECT_EQ(u.code(2), 51);
  EXPECT_EQ(u.args.words.step_permille, 500);
  EXPECT_GT(u.g(1) * u.g(3) - u.g(2) * u.g(2), 0.0);
  EXPECT_DOUBLE_EQ(u.args.step_factor, std::sqrt(0.5));
}

// A 2 x 2 US matrix of unbounded parameters (codes U): the first
// variance's Newton step (AI = 2I, s = (-4, 2, 0): increments -2, 1, 0)
// passes zero, so the rule holds it at 1 / K; the covariance takes its
// step to 1.5, and the matrix (1/K, 1.5, 1) is indefinite although the
// values the iteration used (1, 0.5, 1) are not.  By hand: pulled two
// thirds back to those values until positive definite,
//   (2 + 1/K) / 3 = 0.6877, (1 + 1.5) / 3 = 0.8333: 0.6877 - 0.6944 < 0;
//   (2 + 0.6877) / 3 = 0.8959, (1 + 0.8333) / 3 = 0.6111: positive definite;
// and every parameter of it is held.
TEST_F(UpdateTest, UnboundedUsMatrixLeftIndefiniteByHeldStepsIsPulledBack) {
  UpdateSystem u({1.0, 0.5, 1.0}, {3, 3, 3}, {1, 4, 1}, {2.0, 0.0, 2.0, 0.0, 0.0, 2.0}, {-4.0, 2.0, 0.0});
  u.add_structure(2, 3, form_class::kUs, 1);
  u.run();
  const double v1 = (2.0 + (2.0 + 1.0 / kK) / 3.0) / 3.0;
  const double c = (1.0 + (1.0 + 1.5) / 3.0) / 3.0;
  expect_near_rel(u.g(1), v1, "variance 1");
  expect_near_rel(u.g(2), c, "covariance");
  expect_near_rel(u.g(3), 1.0, "variance 2");
  EXPECT_GT(u.g(1) * u.g(3) - u.g(2) * u.g(2), 0.0);
  for (int32_t p = 1; p <= 3; ++p) EXPECT_EQ(u.code(p), 53) << p;
}

// The held marks that an update leaves, and the mark 61 of a US matrix
// updated by EM, are cleared by the next iteration; other codes (the 8 of
// a matrix the EM update fixed among them) stay.
TEST_F(UpdateTest, HeldMarksAreReleased) {
  std::vector<int32_t> codes = {0, 51, 52, 53, 77, 61, 7, 1, 50, 54, 8};
  release_held_marks(codes, 10);
  EXPECT_EQ(codes, (std::vector<int32_t>{0, 1, 2, 3, 77, 1, 7, 1, 50, 54, 8}));
}

// Without the release a parameter held in one update would be frozen in
// every later one; released, it moves again.
TEST_F(UpdateTest, ReleasedParameterMovesInTheNextUpdate) {
  UpdateSystem u({1.0}, {1}, {1}, {4.0}, {400.0});
  u.run();
  ASSERT_EQ(u.code(1), 51);
  release_held_marks(u.codes, 1);
  u.scores[1] = 0.4;
  u.run();
  EXPECT_DOUBLE_EQ(u.g(1), kK + 0.1);
}

// The trace of one update on the log: the entry state, the R dump of the
// system, the step scale, the update line, the changed step and the hold.
TEST_F(UpdateTest, TraceOnTheLog) {
  testing_support::ChannelCapture log(channel::kLog);
  UpdateSystem u({1.0}, {1}, {1}, {4.0}, {400.0});
  u.args.trace = true;
  u.args.trace_channel = channel::kLog;
  u.run();
  // Layouts by hand: 2X,A6,I4; G15.7 of 1 is F11.6 and 4 blanks;
  // A,F8.2,2F7.4,I4; 4I4 and G14.6 (F10.5, F10.3, F10.3, F10.6, each and
  // 4 blanks); A,2I5 and G12.4 (F8.3 / F8.2 and 4 blanks).
  const std::vector<std::string> want = {
      "  tgamma   1",
      "  rgmstr   1",
      "   1.000000    ",
      ");AIM <- matrix(0,1,1);AIM[t(lower.tri(AIM,T))] <- AIV ; AIM <- AIM+t(AIM)-diag(diag(AIM))",
      "CN2 <- diag(AIM)*diag(solve(AIM))",
      "XFAIF     1.00 1.0000 1.0000   0",
      "  I II TGAM RGMSTR GAMMA_I    UPDATE    GAMMA_I+1    SQRT(AI(K+I))",
      "   1   1   1   1   1.00000       100.000       101.000      0.500000    ",
      " Update Temp Fix    1   51   1.000       15.81       14.81    ",
  };
  const std::vector<std::string> lines = log.lines();
  auto at = lines.begin();
  for (const std::string& w : want) {
    at = std::find(at, lines.end(), w);
    ASSERT_NE(at, lines.end()) << "missing or out of order: " << w;
  }
  EXPECT_EQ(lines.front().rfind(" StepSz", 0), 0u);
}

// Without the trace flag and with the trace on the screen, nothing goes
// to the log.
TEST_F(UpdateTest, NoTraceWithoutTheFlag) {
  testing_support::ChannelCapture log(channel::kLog);
  UpdateSystem u({1.0}, {1}, {1}, {4.0}, {400.0});
  u.args.trace_channel = channel::kScreen;
  u.run();
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace ostrel
