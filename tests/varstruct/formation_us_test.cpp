// Unstructured (US) structures in the formation driver.
//
// Reference figures: the property cases compare the formed inverse, read
// back row by row, with the fixture's Gauss-Jordan inverse of V built from
// the parameter values (R R^-1 = I), log det V with the dense one, and the
// traces and derivative objects with central differences of the formed
// log det V and V^-1 in each packed element.  The pattern inverses are
// compared with the dense inverse of each pattern's present-trait block
// padded with zeros, and their log-determinant with the record-weighted
// sum of the blocks' dense log-determinants.  The repaired and stepped-back
// values are worked by hand beside each case (single-precision constants
// written as sp(...)).
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "shared/numbers.h"
#include "support/channel_capture.h"
#include "support/formation_fixture.h"
#include "varstruct/formation_us.h"
#include "varstruct/q7vvsf.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

using testing_support::Dense;
using testing_support::FormationTest;

// Positive definite matrices by their packed lower triangles.
const std::vector<std::vector<double>> kPositiveDefinite = {
    {2.5},
    {4.0, 1.2, 3.0},
    {4.0, 1.0, 3.0, 0.5, -0.7, 2.0},
    {5.0, 1.5, 4.0, -0.8, 0.6, 3.0, 0.3, -1.1, 0.9, 2.5},
};

int32_t order_of(std::size_t packed) { return static_cast<int32_t>((std::sqrt(8.0 * packed + 1) - 1) / 2); }

class FormationUsTest : public FormationTest {
 public:
  void SetUp() override {
    FormationTest::SetUp();
    patterns.assign(1, ResidualPattern{});
    weights.assign(1, 0.0);
    weighting_mode = 0;
    weighted_count = 0;
    adjustment = 0.0;
    residual_structures = 0;
    asuv_mode = 0;
    repair_listing = false;
  }

  // The dense V of the T parameters from f, times sigma^2 at `scale` (none
  // when 0).
  static Dense us_model(const std::vector<double>& g, int32_t f, int32_t n, int32_t scale = 0) {
    const std::vector<double> p(g.begin() + f, g.begin() + f + packed_length(n));
    const Dense v = Dense::from_packed(p, n);
    return scale > 0 ? v.scaled(g[static_cast<std::size_t>(scale)]) : v;
  }

  // A US structure of order n on new parameters `values`.
  int32_t add_us(const std::vector<double>& values, int32_t extra = 0) {
    const int32_t n = order_of(values.size());
    const int32_t f = add_parameters(values);
    return add_structure(n, form_class::kUs, f, static_cast<int32_t>(packed_length(n)) + extra);
  }

  std::vector<double> values_of(int32_t s) {
    const StructureRecord r = record(s);
    return std::vector<double>(gamma_.begin() + r.first_parameter(),
                               gamma_.begin() + r.first_parameter() + r.model_parameter_count());
  }

  // The multivariate residual settings of the next call (form_residual).
  std::vector<ResidualPattern> patterns{ResidualPattern{}};
  std::vector<double> weights{0.0};
  int32_t weighting_mode = 0;
  int64_t weighted_count = 0;
  double adjustment = 0.0;
  int32_t residual_structures = 0;
  int32_t asuv_mode = 0;
  bool repair_listing = false;
  std::vector<double> mask;

  void add_pattern(int32_t s, int32_t present, int64_t records, double weight = 0.0) {
    patterns.push_back(ResidualPattern{present, s * kPatternStructureFactor + records, {}});
    weights.push_back(weight);
  }

  void form_residual() {
    args_ = std::make_unique<FormationArgs>(make_args());
    FormationArgs& a = *args_;
    mask.assign(static_cast<std::size_t>(trait_count) + 1, -5.0);
    a.residual.patterns = patterns;
    a.residual.count = static_cast<int32_t>(patterns.size()) - 1;
    a.residual.record_weights = weights;
    a.residual.weighting_mode = weighting_mode;
    a.residual.weighted_count = weighted_count;
    a.residual.adjustment = adjustment;
    a.residual.mask = mask;
    a.residual_structure_count = residual_structures;
    a.asuv_mode = asuv_mode;
    a.repair_listing = repair_listing;
    q7vvsf(a);
  }

  // The inverse a pattern's entry points at, as a dense matrix.
  Dense pattern_inverse(int32_t p, int32_t n) {
    const FormedObject& o = patterns[static_cast<std::size_t>(p)].inverse;
    EXPECT_EQ(o.code, storage_code::kPacked);
    EXPECT_TRUE(o.scale.is_none());
    std::vector<double> packed;
    for (int64_t k = 0; k < packed_length(n); ++k)
      packed.push_back(args().work[static_cast<std::size_t>(o.position + k)]);
    return Dense::from_packed(packed, n);
  }
};

// Inverse and log-determinant of the present traits' block, padded with
// zeros at the absent traits.
Dense padded_inverse(const Dense& v, const std::vector<bool>& present, double& logdet) {
  std::vector<int32_t> rows;
  for (int32_t i = 1; i <= v.n; ++i)
    if (present[static_cast<std::size_t>(i - 1)]) rows.push_back(i);
  Dense block(static_cast<int32_t>(rows.size()));
  for (int32_t a = 1; a <= block.n; ++a)
    for (int32_t b = 1; b <= block.n; ++b) block(a, b) = v(rows[a - 1], rows[b - 1]);
  const Dense inv = testing_support::dense_inverse(block, &logdet);
  Dense out(v.n);
  for (int32_t a = 1; a <= block.n; ++a)
    for (int32_t b = 1; b <= block.n; ++b) out(rows[a - 1], rows[b - 1]) = inv(a, b);
  return out;
}

TEST_F(FormationUsTest, InverseLogDeterminantTracesAndEntriesMatchTheDenseMatrix) {
  for (const auto& values : kPositiveDefinite) {
    const int32_t n = order_of(values.size());
    for (bool common_variance : {false, true}) {
      SCOPED_TRACE("order " + std::to_string(n) + (common_variance ? " with sigma^2" : ""));
      SetUp();
      trait_count = 2;  // variances get type V
      const int32_t s = add_us(values, common_variance ? 1 : 0);
      const int32_t f = record(s).first_parameter();
      const int32_t t = static_cast<int32_t>(packed_length(n));
      int32_t scale = 0;
      if (common_variance) {
        scale = add_parameters({1.7});
        ASSERT_EQ(scale, f + t);
        record(s).scale_parameter() = scale;
      }
      std::vector<ParameterRead> reads;
      for (int32_t k = 0; k < t; ++k) reads.push_back({f + k, 0, 0});
      if (common_variance) reads.push_back({scale, 1, -1});
      // The first object of the structure is not V (its values are the
      // parameters), so the property check reads the inverse side only.
      check_formed_structure(
          s, n, [f, n, scale](const std::vector<double>& g) { return us_model(g, f, n, scale); }, reads, true);
      const Dense r = us_model(gamma_, f, n, scale);
      const ResultEntry entry = structure_entries_[static_cast<std::size_t>(s)];
      EXPECT_EQ(entry.first.code, storage_code::kIdentityMultiple);
      EXPECT_EQ(entry.first.position, 0);
      EXPECT_EQ(entry.second.code, storage_code::kPacked);
      EXPECT_LT(relative_difference(r * expand(entry.second, s, n), Dense::identity(n)), 1e-10);
      for (int32_t i = 1; i <= n; ++i)
        for (int32_t j = 1; j <= i; ++j) {
          const int32_t k = f + static_cast<int32_t>(packed_index(i, j)) - 1;
          const ResultEntry pe = parameter_entries_[static_cast<std::size_t>(k)];
          EXPECT_EQ(pe.first.code, 1000 + packed_index(i, j));
          EXPECT_EQ(pe.second.position, entry.second.position);
          // dR/dtheta is the unit pair (i, j) (times sigma^2).
          Dense unit(n);
          unit(i, j) = unit(j, i) = 1.0;
          EXPECT_LT(relative_difference(expand(pe.first, s, n), common_variance ? unit.scaled(1.7) : unit), 1e-15);
          EXPECT_EQ(type_[static_cast<std::size_t>(k)], i == j ? type_code::kVariance : type_code::kCovariance);
        }
      EXPECT_EQ(record(s).model_parameter_count(), t);
    }
  }
}

TEST_F(FormationUsTest, ConstraintCodesAndVarianceTypeOfAUnivariateAnalysis) {
  // One trait without !ASUV: the variances are ratios (G); a constraint
  // code of 0 or less becomes P.
  const int32_t s = add_us({4.0, 1.0, 3.0});
  constraint_[1] = 0;
  constraint_[2] = -3;
  constraint_[3] = 3;
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_EQ(type_[1], type_code::kRatio);
  EXPECT_EQ(type_[2], type_code::kCovariance);
  EXPECT_EQ(type_[3], type_code::kRatio);
  EXPECT_EQ(constraint_[1], constraint_code::kPositive);
  EXPECT_EQ(constraint_[2], constraint_code::kPositive);
  EXPECT_EQ(constraint_[3], constraint_code::kUnbounded);
  EXPECT_EQ(record(s).us_step_backs(), 0);
}

TEST_F(FormationUsTest, FirstIterationPreparesZeroCovariances) {
  // Order 3, iteration 1.  (2,1) = 0 coded P becomes 1e-5 x var 2;
  // (3,1) = 0 coded Z is fixed at 0; (3,2) = 0 coded U becomes 1e-5 x
  // var 3; a zero covariance coded F stays 0 (checked on iteration 2).
  const int32_t s = add_us({4.0, 0.0, 3.0, 0.0, 0.0, 2.0});
  constraint_[4] = constraint_code::kZero;
  constraint_[5] = constraint_code::kUnbounded;
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_EQ(gamma_[2], sp(1e-5f) * 3.0);
  EXPECT_EQ(gamma_[4], 0.0);
  EXPECT_EQ(constraint_[4], constraint_code::kFixed);
  EXPECT_EQ(gamma_[5], sp(1e-5f) * 2.0);
  EXPECT_LT(relative_difference(expand(structure_entries_[1].second, s, 3),
                                testing_support::dense_inverse(us_model(gamma_, 1, 3))),
            1e-12);
  // On later iterations zero covariances are left alone.
  SetUp();
  add_us({4.0, 0.0, 3.0});
  iteration = 2;
  form();
  EXPECT_EQ(gamma_[2], 0.0);
}

TEST_F(FormationUsTest, FirstIterationInflatesTheDiagonalOfAMatrixThatIsNotPositiveDefinite) {
  // Variances 1 and 0.0005 with covariance 0.1: det = 0.0005 - 0.01 < 0.
  // Coded P: 0.0005 <= 0.001 becomes 0.5, both are multiplied by 1.1
  // (single precision): (1.1, 0.55), det = 0.605 - 0.01 > 0.
  const int32_t s = add_us({1.0, 0.1, 0.0005});
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_EQ(gamma_[1], sp(1.1f));
  EXPECT_EQ(gamma_[2], 0.1);
  EXPECT_EQ(gamma_[3], 0.5 * sp(1.1f));
  EXPECT_EQ(held_messages(), std::vector<std::string>{"US matrix is not positive definite! Modified"});
  EXPECT_NEAR(logdets_[1], std::log(sp(1.1f) * 0.5 * sp(1.1f) - 0.01), 1e-12);
  EXPECT_LT(relative_difference(expand(structure_entries_[1].second, s, 2),
                                testing_support::dense_inverse(us_model(gamma_, 1, 2))),
            1e-12);

  // A singular matrix coded U is inflated until it is regular:
  // [[1, 1], [1, 1]] -> [[1.1, 1], [1, 1.1]], det 0.21.
  SetUp();
  add_us({1.0, 1.0, 1.0});
  constraint_[1] = constraint_code::kUnbounded;
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_EQ(gamma_[1], sp(1.1f));
  EXPECT_EQ(gamma_[3], sp(1.1f));

  // Coded U and only a negative pivot: kept as it is, the inverse of the
  // indefinite matrix and log|det| formed from it.
  // [[1, 2], [2, 1]]: det -3, inverse [[-1, 2], [2, -1]] / 3.
  SetUp();
  const int32_t u = add_us({1.0, 2.0, 1.0});
  constraint_[1] = constraint_code::kUnbounded;
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_EQ(gamma_[1], 1.0);
  EXPECT_NEAR(logdets_[1], std::log(3.0), 1e-12);
  Dense want(2);
  want(1, 1) = want(2, 2) = -1.0 / 3;
  want(1, 2) = want(2, 1) = 2.0 / 3;
  EXPECT_LT(relative_difference(expand(structure_entries_[1].second, u, 2), want), 1e-12);
  EXPECT_EQ(record(u).us_step_backs(), 0);
}

TEST_F(FormationUsTest, LaterIterationsStepBackTowardsThePreviousValues) {
  // Iteration 5, coded P: (1, 2, 1) with previous (1, 0, 1).  One step
  // gives covariance 1 (singular), a second 0.5 (positive definite).
  const int32_t s = add_us({1.0, 2.0, 1.0});
  previous_ = {0.0, 1.0, 0.0, 1.0};
  iteration = 5;
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_EQ(values_of(s), (std::vector<double>{1.0, 0.5, 1.0}));
  EXPECT_EQ(held_messages(), std::vector<std::string>{"NonPosDef US matrix modified"});
  EXPECT_NEAR(logdets_[1], std::log(0.75), 1e-12);
  EXPECT_EQ(record(s).us_step_backs(), 0);  // accepted positive definite
}

TEST_F(FormationUsTest, AtMostNineStepBacks) {
  // Variances 1, covariance 2 at iteration 5, coded P, previous variances
  // 1 and previous covariance c_p: after k passes the covariance is
  // 2 - D (1 - 2^-k), D = 2 - c_p, and the matrix is positive definite
  // once it is below 1.
  struct Case {
    const char* what;
    double previous;  // c_p
    int32_t error;
    double covariance;
  };
  const double d = 1.003;  // c_8 = 1.000918 still fails, c_9 = 0.998959 passes
  const Case cases[] = {
      {"ninth pass succeeds", 2.0 - d, 0, 2.0 - d * (1.0 - std::ldexp(1.0, -9))},
      // D = 1536: c_k = -1534 + 1536 / 2^k never lies in (-1, 1); the
      // tenth pass moves the values once more and fails.
      {"tenth pass fails", 2.0 - 1536.0, 1009, -1534.0 + 1536.0 / 1024.0},
      // Previous values as bad as the current ones.
      {"no move", 2.0, 1009, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const int32_t s = add_us({1.0, 2.0, 1.0});
    add_structure(2, form_class::kIdentity, 0, 0);
    previous_ = {0.0, 1.0, c.previous, 1.0};
    iteration = 5;
    form();
    EXPECT_EQ(args().error, c.error);
    EXPECT_NEAR(gamma_[2], c.covariance, 1e-12);
    EXPECT_EQ(record(s).us_step_backs(), 0);
    // A failure forms no later structure.
    EXPECT_EQ(structure_entries_[2] == ResultEntry{}, c.error != 0);
  }
}

TEST_F(FormationUsTest, UnboundedMatricesAreAcceptedAfterTheirPassesAndWord12Counts) {
  // First parameter coded U, only negative pivots: iterations 2 and 3 step
  // back once and then accept (word 12 grows by 1); from iteration 4 on
  // the matrix is accepted at once (word 12 unchanged).  A singular
  // matrix at iteration 4 fails.
  struct Case {
    int32_t iteration;
    std::vector<double> values;
    int32_t error;
    int32_t word12;
    double covariance;
  };
  const Case cases[] = {
      {2, {1.0, 2.0, 1.0}, 0, 1, 2.0},  // previous = current: still indefinite
      {3, {1.0, 2.0, 1.0}, 0, 1, 2.0}, {4, {1.0, 2.0, 1.0}, 0, 0, 2.0},
      {9, {1.0, 2.0, 1.0}, 0, 0, 2.0}, {4, {1.0, 1.0, 1.0}, 1009, 0, 1.0},  // singular
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("iteration " + std::to_string(c.iteration));
    SetUp();
    const int32_t s = add_us(c.values);
    previous_ = {0.0, c.values[0], c.values[1], c.values[2]};
    constraint_[1] = constraint_code::kUnbounded;
    iteration = c.iteration;
    form();
    EXPECT_EQ(args().error, c.error);
    EXPECT_EQ(record(s).us_step_backs(), c.word12);
    EXPECT_EQ(gamma_[2], c.covariance);
  }
}

TEST_F(FormationUsTest, BeyondTwoAcceptedPassesEveryParameterIsMarkedB) {
  // Word 12 already 3: the step back of iteration 2 marks all three
  // parameters B; the matrix (still indefinite) is then accepted and word
  // 12 becomes 4.
  const int32_t s = add_us({1.0, 2.0, 1.0});
  record(s).us_step_backs() = 3;
  previous_ = {0.0, 1.0, 2.0, 1.0};
  constraint_[1] = constraint_code::kUnbounded;
  iteration = 2;
  form();
  ASSERT_EQ(args().error, 0);
  for (int32_t k = 1; k <= 3; ++k) EXPECT_EQ(constraint_[static_cast<std::size_t>(k)], constraint_code::kBoundary);
  EXPECT_EQ(record(s).us_step_backs(), 4);
}

TEST_F(FormationUsTest, ExtraEvaluationsFailOnSingularPivots) {
  struct Case {
    std::vector<double> values;
    int32_t code;
    int32_t error;
  };
  const Case cases[] = {
      {{1.0, 1.0, 1.0}, constraint_code::kUnbounded, 1009},  // singular
      {{1.0, 1.0, 1.0}, constraint_code::kPositive, 1009},
      {{1.0, 2.0, 1.0}, constraint_code::kUnbounded, 0},  // indefinite: accepted
  };
  for (const Case& c : cases) {
    SetUp();
    add_us(c.values);
    previous_ = {0.0, c.values[0], c.values[1], c.values[2]};
    constraint_[1] = c.code;
    iteration = 2001;
    form();
    EXPECT_EQ(args().error, c.error);
  }
}

TEST_F(FormationUsTest, LevelDivisorTwoPassesTheMatrixOn) {
  // Dimension 6 with level divisor 2: order 3.  Iteration 1 fixes the row
  // of a variance coded Z at zero; a later iteration the row of a variance
  // coded B.  The values go unchanged (but for those rows) into the place
  // of the inverse; nothing else is formed.
  for (const auto& [iter, code] : {std::pair{1, constraint_code::kZero}, std::pair{3, constraint_code::kBoundary}}) {
    SCOPED_TRACE(iter);
    SetUp();
    const int32_t f = add_parameters({4.0, 1.0, 3.0, 0.5, -0.7, 2.0});
    const int32_t s = add_structure(6, form_class::kUs, f, 6);
    record(s).level_divisor() = 2;
    constraint_[3] = code;  // variance 2: row 2 is (2,1), (2,2)
    iteration = iter;
    form();
    ASSERT_EQ(args().error, 0);
    const ResultEntry entry = structure_entries_[1];
    EXPECT_EQ(entry.first, (FormedObject{storage_code::kIdentityMultiple, ScaleRef::none(), 0, 0}));
    EXPECT_EQ(entry.second.code, storage_code::kPacked);
    const std::vector<double> want = {4.0, 0.0, 0.0, 0.5, -0.7, 2.0};
    for (int32_t k = 0; k < 6; ++k)
      EXPECT_EQ(args().work[static_cast<std::size_t>(entry.second.position + k)], want[static_cast<std::size_t>(k)]);
    EXPECT_EQ(constraint_[2], constraint_code::kFixed);
    EXPECT_EQ(constraint_[3], constraint_code::kFixed);
    EXPECT_EQ(logdets_[1], 0.0);
    for (int32_t k = 1; k <= 6; ++k) {
      EXPECT_EQ(traces_[static_cast<std::size_t>(k)], 0.0);
      EXPECT_EQ(parameter_entries_[static_cast<std::size_t>(k)], ResultEntry{});
    }
  }
}

TEST_F(FormationUsTest, PatternInversesOfAThreeTraitResidual) {
  // Patterns (first trait in the highest bit): all present (7) in 10
  // records, trait 1 alone (4) in 3, traits 1 and 3 (5) in 4, traits 2
  // and 3 (3) in 2; one pattern of another structure.
  const std::vector<double> values = {4.0, 1.0, 3.0, 0.5, -0.7, 2.0};
  trait_count = 3;
  residual_structures = 1;
  const int32_t s = add_us(values);
  add_pattern(s, 7, 10);
  add_pattern(s, 4, 3);
  add_pattern(2, 7, 99);
  add_pattern(s, 5, 4);
  add_pattern(s, 3, 2);
  const std::vector<std::vector<bool>> present = {
      {true, true, true}, {true, false, false}, {}, {true, false, true}, {false, true, true}};
  const std::vector<double> records = {10, 3, 0, 4, 2};
  form_residual();
  ASSERT_EQ(args().error, 0);
  const Dense v = us_model(gamma_, 1, 3);
  double logdet = 0.0;
  Dense trace_sum(3);
  for (std::size_t p = 0; p < present.size(); ++p) {
    if (present[p].empty()) continue;
    SCOPED_TRACE(p + 1);
    double block_logdet = 0.0;
    const Dense want = padded_inverse(v, present[p], block_logdet);
    EXPECT_LT(relative_difference(pattern_inverse(static_cast<int32_t>(p + 1), 3), want), 1e-12);
    logdet += records[p] * block_logdet;
    trace_sum = trace_sum + want.scaled(records[p]);
  }
  EXPECT_EQ(patterns[3].inverse, FormedObject{});  // another structure's
  EXPECT_NEAR(logdets_[1], logdet, 1e-12 * std::fabs(logdet));
  // tr(sum r V_p^- dV/dv_ij): the element for a variance, twice it for a
  // covariance.
  for (int32_t i = 1; i <= 3; ++i)
    for (int32_t j = 1; j <= i; ++j)
      EXPECT_NEAR(traces_[static_cast<std::size_t>(packed_index(i, j))], (i == j ? 1 : 2) * trace_sum(i, j), 1e-12);
  const ResultEntry entry = structure_entries_[1];
  EXPECT_EQ(entry.first, (FormedObject{storage_code::kIdentityMultiple, ScaleRef::none(), 5, 0}));  // 4 patterns + 1
  EXPECT_EQ(entry.second, (FormedObject{storage_code::kPacked, ScaleRef::none(), patterns[5].inverse.position, 0}));

  // The traces are the central differences of the formed log det in each
  // packed element.
  const std::vector<double> traces(traces_.begin() + 1, traces_.begin() + 7);
  for (int32_t k = 1; k <= 6; ++k) {
    SCOPED_TRACE(k);
    const double value = gamma_[static_cast<std::size_t>(k)];
    const double step = 1e-5 * std::fabs(value);
    gamma_[static_cast<std::size_t>(k)] = value + step;
    form_residual();
    const double up = logdets_[1];
    gamma_[static_cast<std::size_t>(k)] = value - step;
    form_residual();
    const double down = logdets_[1];
    gamma_[static_cast<std::size_t>(k)] = value;
    const double fd = (up - down) / (2 * step);
    EXPECT_NEAR(traces[static_cast<std::size_t>(k - 1)], fd, 1e-6 * std::max(1.0, std::fabs(fd)));
  }
}

TEST_F(FormationUsTest, WeightedPatternsAndTheirAdjustment) {
  // Weighting on: each pattern's share is its record weight, plus the
  // adjustment where no trait is absent.  Patterns 7 (weight 2.5) and 6
  // (traits 1 and 2, weight 1.5), adjustment 0.25:
  // log det = (2.5 + 0.25) l(all) + 1.5 l(1, 2).  The adjustment with an
  // absent trait is an Error.
  trait_count = 3;
  const int32_t s = add_us({4.0, 1.0, 3.0, 0.5, -0.7, 2.0});
  add_pattern(s, 7, 10, 2.5);
  add_pattern(s, 6, 4, 1.5);
  weighting_mode = 1;
  weighted_count = 14;
  adjustment = 0.25;
  form_residual();
  ASSERT_EQ(args().error, 0);
  const Dense v = us_model(gamma_, 1, 3);
  double all = 0.0, two = 0.0;
  const Dense inv_all = padded_inverse(v, {true, true, true}, all);
  const Dense inv_two = padded_inverse(v, {true, true, false}, two);
  EXPECT_NEAR(logdets_[1], 2.75 * all + 1.5 * two, 1e-12);
  EXPECT_NEAR(traces_[2], 2 * (2.75 * inv_all(2, 1) + 1.5 * inv_two(2, 1)), 1e-12);
  EXPECT_NEAR(traces_[6], 2.75 * inv_all(3, 3), 1e-12);
  EXPECT_EQ(held_messages(), std::vector<std::string>{" You must use the !ASUV form with !ADJWTS"});
}

TEST_F(FormationUsTest, PatternsFormedOnlyWhereTheyBelong) {
  // The structure's order is the trait count and patterns exist, but none
  // of them is this structure's: the plain inverse stays and the common
  // finish is skipped (no entry for sigma^2).
  trait_count = 2;
  const int32_t s = add_us({4.0, 1.0, 3.0}, 1);
  record(s).scale_parameter() = add_parameters({2.0});
  add_pattern(s + 1, 3, 5);
  form_residual();
  ASSERT_EQ(args().error, 0);
  EXPECT_EQ(structure_entries_[1].second.code, storage_code::kPacked);
  EXPECT_EQ(parameter_entries_[4], ResultEntry{});
  EXPECT_EQ(traces_[4], 0.0);
  EXPECT_NEAR(logdets_[1], std::log(11.0), 1e-12);  // 12 - 1, without 2 log 2
}

TEST_F(FormationUsTest, AFirstParameterCodedPIsBentBeforeThePatterns) {
  // Traits 1 and 2 correlated 0.999999 (sd 1), trait 3 apart: positive
  // definite, but the correlation check fails, so V is bent with factor
  // 0.99 (single precision): the correlation eigenvalues are 1.999999, 1
  // and 0.000001 (mean 1), so the covariance becomes sp(0.99) and the
  // variances stay.  The repair is listed only when asked for.
  for (bool listed : {false, true}) {
    SCOPED_TRACE(listed);
    SetUp();
    trait_count = 3;
    const int32_t s = add_us({1.0, 0.999999, 1.0, 0.0, 0.0, 1.0});
    add_pattern(s, 7, 10);
    repair_listing = listed;
    testing_support::ChannelCapture screen(6);
    form_residual();
    ASSERT_EQ(args().error, 0);
    EXPECT_EQ(args().repair_count, 1);
    EXPECT_NEAR(gamma_[2], sp(0.99f), 1e-12);
    EXPECT_NEAR(gamma_[1], 1.0, 1e-14);
    double logdet = 0.0;
    padded_inverse(us_model(gamma_, 1, 3), {true, true, true}, logdet);
    EXPECT_NEAR(logdets_[1], 10 * logdet, 1e-10);
    const std::vector<std::string> lines = screen.lines();
    if (!listed) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    // Repairs 1, structure 1, word 5 (6) and word 12 (0).
    ASSERT_EQ(lines.size(), 1u);
    std::istringstream words(lines[0]);
    std::vector<std::string> tokens{std::istream_iterator<std::string>(words), {}};
    EXPECT_EQ(tokens, (std::vector<std::string>{"1", "1", "6", "0", "pre", "US", "(2)", "failed/modified"}));
  }
  // Coded U: no bending.
  SetUp();
  trait_count = 3;
  add_us({1.0, 0.999999, 1.0, 0.0, 0.0, 1.0});
  constraint_[1] = constraint_code::kUnbounded;
  add_pattern(1, 7, 10);
  form_residual();
  ASSERT_EQ(args().error, 0);
  EXPECT_EQ(args().repair_count, 0);
  EXPECT_EQ(gamma_[2], 0.999999);
}

TEST_F(FormationUsTest, AdjustScalesTheResidualLogDeterminantAndTraces) {
  // No patterns: g = (first record weight / n + adjustment) / dimension of
  // structure 1 = (6 / 2 + 1) / 2 = 2 multiplies log det V and the traces.
  for (int32_t asuv : {0, 2}) {
    SCOPED_TRACE(asuv);
    SetUp();
    trait_count = 2;
    residual_structures = 1;
    asuv_mode = asuv;
    add_us({4.0, 1.0, 3.0});
    weights = {0.0, 6.0};
    adjustment = 1.0;
    form_residual();
    ASSERT_EQ(args().error, 0);
    const double g = asuv > 1 ? 1.0 : 2.0;
    EXPECT_NEAR(logdets_[1], g * std::log(11.0), 1e-12);
    EXPECT_NEAR(traces_[1], g * 3.0 / 11.0, 1e-12);
    EXPECT_NEAR(traces_[2], g * 2 * -1.0 / 11.0, 1e-12);
    if (asuv > 1) {
      EXPECT_EQ(held_messages(), std::vector<std::string>{" You may not use !ADJUST with !ASUV"});
    } else {
      EXPECT_TRUE(held_messages().empty());
    }
  }
}

TEST_F(FormationUsTest, Failures) {
  // A parameter count other than n(n + 1)/2.
  add_structure(2, form_class::kUs, add_parameters({1.0, 0.0}), 2);
  form();
  EXPECT_EQ(args().error, 1009);

  // Too little room below the mark for the scratch and the inverse.
  SetUp();
  add_us({4.0, 1.0, 3.0, 0.5, -0.7, 2.0});
  free_mark = 20;
  form();
  EXPECT_EQ(args().error, 6);

  // A pattern whose present block is singular to the inverse's tolerance
  // (1e-7 of the diagonal): the all-present pattern of traits 1 and 2
  // correlated 1 - 1e-9 finds one singular row where no trait is absent.
  SetUp();
  trait_count = 2;
  add_us({1.0, 1.0 - 1e-9, 1.0});
  constraint_[1] = constraint_code::kUnbounded;  // no bending first
  add_pattern(1, 3, 5);
  form_residual();
  EXPECT_EQ(args().error, 1009);

  // No room for the pattern inverses: T x patterns not below the mark.
  SetUp();
  trait_count = 2;
  add_us({4.0, 1.0, 3.0});
  for (int p = 0; p < 40; ++p) add_pattern(1, 3, 1);
  free_mark = 119;  // the inverse leaves 116; 3 x 40 = 120 is not below it
  form_residual();
  EXPECT_EQ(args().error, 6);
}

}  // namespace
}  // namespace ostrel
