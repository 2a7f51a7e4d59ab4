// Power and distance structures (form class 6) in the formation driver.
//
// Reference figures:
//  - The correlation matrices of the exponential, Gaussian, linear and
//    spherical models are nlme's corMatrix over the same points, printed
//    with 17 digits by R 4 (nlme 3.1):
//      p2 <- data.frame(x = c(0, 1, 2.5, 0.5, 3), y = c(0, 0.5, 1, 2, 3))
//      p1 <- data.frame(x = c(0, 1, 2.5, 4, 4.5))
//      corMatrix(Initialize(corExp(2, form = ~ x + y), data = p2))   # and so on
//    with nlme's range R mapped to the program's parameter: exponential
//    theta = exp(-1/R) (theta^d), Gaussian theta = exp(-1/R^2)
//    (theta^(d^2)), spherical theta = R, linear theta = 1/R, linear
//    variance theta = R.
//  - The other figures are dense constructions written out in the test from
//    the element formulas (the circular model, exponents, two-parameter
//    forms, block-diagonal layouts); inverses and log-determinants come
//    from the fixture's own Gauss-Jordan, derivatives from central
//    differences of the formed matrix and of its inverse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <numbers>
#include <string>
#include <vector>

#include "shared/numbers.h"
#include "support/formation_fixture.h"
#include "varstruct/formation_distance.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

using testing_support::Dense;
using testing_support::FormationTest;

const std::vector<double> kPlane = {0, 0, 1, 0.5, 2.5, 1, 0.5, 2, 3, 3};  // (x, y) of five points
const std::vector<double> kLine = {0, 1, 2.5, 4, 4.5};

class FormationDistanceTest : public FormationTest {
 public:
  // A distance structure of model code M over `points` (per_point
  // coordinates each) with parameters `theta`; `blocks` lists the first
  // point of every block (empty: one block).  Returns the structure.
  int32_t add_distance(const std::vector<double>& points, int32_t per_point, int32_t model,
                       const std::vector<double>& theta, const std::vector<int32_t>& blocks = {}) {
    const int32_t n = static_cast<int32_t>(points.size()) / per_point;
    const int32_t f = add_parameters(theta);
    const int32_t s = add_structure(n, form_class::kDistance, f, static_cast<int32_t>(theta.size()));
    record(s).sub_kind() = model;
    std::vector<int32_t> ints = {model, per_point, 1, blocks.empty() ? 1 : static_cast<int32_t>(blocks.size())};
    int32_t first = 1;
    for (int32_t i = 1; i <= n; ++i) {
      for (int32_t b : blocks)
        if (b <= i) first = b;
      ints.push_back(0);
      ints.push_back(blocks.empty() ? 1 : first);
    }
    const auto position = static_cast<int32_t>(special_ints_.size());
    const int32_t block_table = blocks.empty() ? 0 : position + static_cast<int32_t>(ints.size());
    for (std::size_t b = 0; b < 2 * blocks.size(); ++b) ints.push_back(-1);
    const int32_t e = add_special(n, special_kind::kCoordinatesBase + s, 0.0, points, ints, block_table);
    if (!blocks.empty()) record(s).sub_structure_count() = -e;
    return s;
  }

  std::vector<double> coordinates(int32_t e) {
    const int32_t p = specials().entry(e).real_position();
    return {special_reals_.begin() + p, special_reals_.end()};
  }
};

// Distance between points i and j (1-based) of a layout.
double euclid(const std::vector<double>& pts, int32_t k, int32_t i, int32_t j) {
  double s = 0.0;
  for (int32_t c = 0; c < k; ++c) {
    const double d = pts[static_cast<std::size_t>((i - 1) * k + c)] - pts[static_cast<std::size_t>((j - 1) * k + c)];
    s += d * d;
  }
  return std::sqrt(s);
}
double axis(const std::vector<double>& pts, int32_t k, int32_t i, int32_t j, int32_t c) {
  return std::fabs(pts[static_cast<std::size_t>((i - 1) * k + c)] - pts[static_cast<std::size_t>((j - 1) * k + c)]);
}

// A dense correlation matrix from an element formula of (i, j).
template <typename F>
Dense by_pairs(int32_t n, F element) {
  Dense r(n);
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= n; ++j) r(i, j) = i == j ? 1.0 : element(i, j);
  return r;
}

TEST_F(FormationDistanceTest, CorrelationMatricesEqualNlme) {
  struct Case {
    std::string name;
    bool plane;
    int32_t model;
    double theta;
    std::vector<double> nlme;  // packed lower triangle, row by row
  };
  const std::vector<Case> cases = {
      {"corExp range 2, Euclidean",
       true,
       3,
       std::exp(-0.5),
       {1, 0.57177084164178738, 1, 0.26020351561720156, 0.4535864427910235, 1, 0.35672988565382863, 0.4535864427910235,
        0.32692189535175792, 1, 0.11987325010376206, 0.20173888639771587, 0.35672988565382863, 0.26020351561720156, 1}},
      {"corExp range 2, manhattan",
       true,
       1,
       std::exp(-0.5),
       {1, 0.47236655274101469, 1, 0.17377394345044514, 0.36787944117144233, 1, 0.28650479686019009,
        0.36787944117144233, 0.22313016014842982, 1, 0.049787068367863944, 0.10539922456186433, 0.28650479686019009,
        0.17377394345044514, 1}},
      {"corExp range 2, line",
       false,
       1,
       std::exp(-0.5),
       {1, 0.60653065971263342, 1, 0.28650479686019009, 0.47236655274101469, 1, 0.1353352832366127, 0.22313016014842982,
        0.47236655274101469, 1, 0.10539922456186433, 0.17377394345044514, 0.36787944117144233, 0.77880078307140488, 1}},
      {"corGaus range 2",
       true,
       2,
       std::exp(-0.25),
       {1, 0.73161562894664178, 1, 0.16324551245395844, 0.53526142851899017, 1, 0.34559075257697452,
        0.53526142851899017, 0.28650479686019004, 1, 0.011108996538242316, 0.077111719968316714, 0.34559075257697452,
        0.16324551245395844, 1}},
      {"corGaus range 2, line",
       false,
       2,
       std::exp(-0.25),
       {1, 0.77880078307140488, 1, 0.20961138715109781, 0.56978282473092301, 1, 0.018315638888734179,
        0.10539922456186433, 0.56978282473092301, 1, 0.006329715427485747, 0.04677062238395898, 0.36787944117144233,
        0.93941306281347581, 1}},
      {"corLin range 3 as LIN",
       true,
       6,
       1.0 / 3.0,
       {1, 0.62732200375003511, 1, 0.10247253214424934, 0.47295372330527008, 1, 0.31281572906372324,
        0.47295372330527008, 0.2546440075000701, 1, 0, 0, 0.31281572906372324, 0.10247253214424934, 1}},
      {"corLin range 3 as LVR",
       true,
       7,
       3.0,
       {1, 0.62732200375003511, 1, 0.10247253214424934, 0.47295372330527008, 1, 0.31281572906372324,
        0.47295372330527008, 0.2546440075000701, 1, 0, 0, 0.31281572906372324, 0.10247253214424934, 1}},
      {"corSpher range 3",
       true,
       4,
       3.0,
       {1, 0.4668634220313001, 1, 0.015212917213829169, 0.28263145672106205, 1, 0.13147543534442799,
        0.28263145672106205, 0.089009342500085631, 1, 0, 0, 0.13147543534442799, 0.015212917213829169, 1}},
      {"corSpher range 3, line",
       false,
       4,
       3.0,
       {1, 0.51851851851851849, 1, 0.039351851851851916, 0.3125, 1, 0, 0, 0.3125, 1, 0, 0, 0.14814814814814811,
        0.75231481481481477, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const int32_t s = add_distance(c.plane ? kPlane : kLine, c.plane ? 2 : 1, c.model, {c.theta});
    form();
    ASSERT_EQ(args().error, 0);
    const Dense r = expand(structure_entries_[1].first, s, 5);
    EXPECT_LT(relative_difference(r, Dense::from_packed(c.nlme, 5)), 1e-12);
    EXPECT_EQ(structure_entries_[1].first.code, storage_code::kPacked);
  }
}

// Inverse, log-determinant, derivative objects and traces of every model
// form against dense constructions and central differences.
TEST_F(FormationDistanceTest, InverseDerivativesAndTracesMatchDenseConstructions) {
  using Model = std::function<double(const std::vector<double>&, int32_t, int32_t, const std::vector<double>&)>;
  struct Case {
    std::string name;
    bool plane;
    int32_t model;
    std::vector<double> theta;
    Model element;  // (points, i, j, theta (0-based))
  };
  const auto pw = [](double t, double d) { return std::pow(t, d); };
  const std::vector<Case> cases = {
      {"city block",
       true,
       1,
       {0.6},
       [&](auto& p, int i, int j, auto& t) { return pw(t[0], axis(p, 2, i, j, 0) + axis(p, 2, i, j, 1)); }},
      {"two-parameter exponential",
       true,
       1,
       {0.6, 0.8},
       [&](auto& p, int i, int j, auto& t) { return pw(t[0], axis(p, 2, i, j, 0)) * pw(t[1], axis(p, 2, i, j, 1)); }},
      {"two-parameter Gaussian",
       true,
       2,
       {0.7, 0.85},
       [&](auto& p, int i, int j, auto& t) {
         return pw(t[0], std::pow(axis(p, 2, i, j, 0), 2)) * pw(t[1], std::pow(axis(p, 2, i, j, 1), 2));
       }},
      {"Euclidean", true, 3, {0.5}, [&](auto& p, int i, int j, auto& t) { return pw(t[0], euclid(p, 2, i, j)); }},
      {"Euclidean to the power 1.5",
       true,
       -150,
       {0.5},
       [&](auto& p, int i, int j, auto& t) { return pw(t[0], std::pow(euclid(p, 2, i, j), 1.5)); }},
      {"axes to the power 1.5",
       true,
       150,
       {0.5, 0.7},
       [&](auto& p, int i, int j, auto& t) {
         return pw(t[0], std::pow(axis(p, 2, i, j, 0), 1.5)) * pw(t[1], std::pow(axis(p, 2, i, j, 1), 1.5));
       }},
      {"line to the power 0.5",
       false,
       50,
       {0.4},
       [&](auto& p, int i, int j, auto& t) { return pw(t[0], std::sqrt(axis(p, 1, i, j, 0))); }},
      {"spherical with scale",
       true,
       4,
       {3.7, 0.8},
       [&](auto& p, int i, int j, auto& t) {
         const double d = euclid(p, 2, i, j), u = d / t[0];
         return d < t[0] ? t[1] * (1 - 1.5 * u + 0.5 * u * u * u) : 0.0;
       }},
      {"circular",
       true,
       5,
       {3.7},
       [&](auto& p, int i, int j, auto& t) {
         const double d = euclid(p, 2, i, j), u = d / t[0];
         return d < t[0] ? 1 - 2 / std::numbers::pi * (std::asin(u) + u * std::sqrt(1 - u * u)) : 0.0;
       }},
      {"linear",
       true,
       6,
       {0.28},
       [&](auto& p, int i, int j, auto& t) { return std::max(0.0, 1 - euclid(p, 2, i, j) * t[0]); }},
      {"linear variance with scale",
       false,
       7,
       {3.7, 0.6},
       [&](auto& p, int i, int j, auto& t) { return std::max(0.0, t[1] * (1 - euclid(p, 1, i, j) / t[0])); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const std::vector<double>& pts = c.plane ? kPlane : kLine;
    const int32_t s = add_distance(pts, c.plane ? 2 : 1, c.model, c.theta);
    const int32_t f = record(s).first_parameter();
    const int32_t p = static_cast<int32_t>(c.theta.size());
    std::vector<ParameterRead> reads;
    for (int32_t k = 0; k < p; ++k) reads.push_back({f + k, 0, 0});
    check_formed_structure(
        s, 5,
        [&](const std::vector<double>& g) {
          const std::vector<double> t(g.begin() + f, g.begin() + f + p);
          return by_pairs(5, [&](int32_t i, int32_t j) { return c.element(pts, i, j, t); });
        },
        reads);
    const int32_t want_type = c.model >= 4 && c.model <= 7 ? 8 : type_code::kPositive;
    EXPECT_EQ(type_[static_cast<std::size_t>(f)], want_type);
    if (p > 1) {
      EXPECT_EQ(type_[static_cast<std::size_t>(f + 1)], type_code::kPositive);
    }
  }
}

// A common variance (suffix V) scales the matrix; its trace is n / sigma^2.
TEST_F(FormationDistanceTest, CommonVarianceScalesTheMatrix) {
  const int32_t s = add_distance(kPlane, 2, 3, {0.5, 2.5});
  const int32_t f = record(s).first_parameter();
  record(s).scale_parameter() = f + 1;
  check_formed_structure(s, 5,
                         [&](const std::vector<double>& g) {
                           return by_pairs(
                                      5, [&](int32_t i, int32_t j) { return std::pow(g[f], euclid(kPlane, 2, i, j)); })
                               .scaled(g[f + 1]);
                         },
                         {{f, 0, 0}, {f + 1, 1, -1}});
}

// Three blocks: a block-diagonal matrix whose log-determinant is the sum
// of the blocks'; the block table is kept and the scan is not repeated.
TEST_F(FormationDistanceTest, BlocksFormABlockDiagonalMatrix) {
  const std::vector<double> pts = {0, 0, 1, 0.5, 2.5, 1, 0.5, 2, 3, 3, 1, 1, 4, 0.5};
  const int32_t s = add_distance(pts, 2, 4, {2.9}, {1, 3, 6});
  const auto same_block = [](int32_t i, int32_t j) {
    const auto b = [](int32_t k) { return k < 3 ? 1 : (k < 6 ? 2 : 3); };
    return b(i) == b(j);
  };
  const int32_t f = record(s).first_parameter();
  check_formed_structure(s, 7,
                         [&](const std::vector<double>& g) {
                           return by_pairs(7, [&](int32_t i, int32_t j) {
                             const double d = euclid(pts, 2, i, j), u = d / g[f];
                             return same_block(i, j) && d < g[f] ? 1 - 1.5 * u + 0.5 * u * u * u : 0.0;
                           });
                         },
                         {{f, 0, 0}});
  const int32_t ip = specials().entry(1).integer_position();
  // v = 3 + 6 + 3 stored elements; sizes 2, 3, 2 at offsets 0, 3, 9.
  EXPECT_EQ(special_ints_[static_cast<std::size_t>(ip + 2)], -12);
  const int32_t bt = specials().entry(1).fifth_word();
  EXPECT_EQ(std::vector<int32_t>(special_ints_.begin() + bt, special_ints_.begin() + bt + 6),
            (std::vector<int32_t>{2, 0, 3, 3, 2, 9}));
}

// SPH with a range below every distance: the range becomes three times the
// smallest distance and the parameter keeps the new value.
TEST_F(FormationDistanceTest, RangeBelowEveryDistanceIsReset) {
  add_distance(kLine, 1, 4, {0.4});
  std::vector<double> argument(gamma_.size(), 0.0);
  before_form = nullptr;
  args_ = std::make_unique<FormationArgs>(make_args());
  args_->distance_argument = argument;
  q7vvsf(*args_);
  ASSERT_EQ(args().error, 0);
  EXPECT_EQ(gamma_[1], 1.5);  // smallest distance 0.5
  EXPECT_NEAR(argument[1], 1.01 * 0.5, 1e-15);
  const Dense r = expand(structure_entries_[1].first, 1, 5);
  EXPECT_NEAR(r(5, 4), 1 - 1.5 / 3 + 0.5 / 27, 1e-15);
}

// The clamp of the power parameter: theta 1 forms 0.999^d and stays 1.
TEST_F(FormationDistanceTest, PowerParameterIsClampedForTheFormationOnly) {
  add_distance(kLine, 1, 1, {1.0});
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_EQ(gamma_[1], 1.0);
  const Dense r = expand(structure_entries_[1].first, 1, 5);
  EXPECT_NEAR(r(3, 1), std::pow(sp(0.999f), 2.5), 1e-15);
}

// A one-parameter power model whose start leaves the closest points all
// but uncorrelated (theta^d below 0.05 there) starts, in the first
// iteration only, from the correlation 0.5 between them: theta becomes
// 0.5^(1/d), d the smallest distance of the model's kind, with a notice.
// The grid below has its closest points 2 apart (squared distance 4).
// Figures by hand: 0.1^4 = 1e-4 and 0.3^2 = 0.09 (Euclidean, corr 0.09 at
// distance 2 stays), 0.5^(1/4) = 0.84089641525371454, 0.5^(1/2).
TEST_F(FormationDistanceTest, UncorrelatedPowerStartIsRaisedInTheFirstIteration) {
  const std::vector<double> grid = {0, 0, 2, 0, 0, 3, 2, 3, 4, 6};
  struct Case {
    std::string name;
    int32_t model;
    std::vector<double> theta;
    int32_t iteration;
    double start;  // the value after the formation
  };
  const std::vector<Case> cases = {
      {"Gaussian from 0.1", 2, {0.1}, 1, std::pow(0.5, 0.25)},
      {"Euclidean from 0.01", 3, {0.01}, 1, std::sqrt(0.5)},
      {"Euclidean from 0.3 (correlation 0.09)", 3, {0.3}, 1, 0.3},
      {"Gaussian in iteration 2", 2, {0.1}, 2, 0.1},
      {"two-parameter Gaussian", 2, {0.1, 0.1}, 1, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    iteration = c.iteration;
    const int32_t s = add_distance(grid, 2, c.model, c.theta);
    form();
    ASSERT_EQ(args().error, 0);
    EXPECT_NEAR(gamma_[1], c.start, 1e-15);
    const bool raised = c.start != c.theta[0];
    EXPECT_EQ(held_messages().size(), raised ? 1u : 0u);
    if (!raised) continue;
    EXPECT_EQ(held_messages()[0].substr(0, 46), "Closest points uncorrelated: correlation start");
    const Dense r = expand(structure_entries_[1].first, s, 5);
    EXPECT_NEAR(r(2, 1), 0.5, 1e-14);  // the closest pair
  }
}

// A point given twice on a plane: one message, and the later point moved by
// 0.01 x the smallest positive distance met before it in both coordinates.
TEST_F(FormationDistanceTest, RepeatedPointIsMovedAndReported) {
  const std::vector<double> pts = {0, 0, 2, 1, 2, 1, 5, 5};
  add_distance(pts, 2, 3, {0.5});
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_EQ(held_messages(), std::vector<std::string>{"Repeated point in spatial layout"});
  const double shift = 0.01 * std::sqrt(5.0);
  const std::vector<double> moved = coordinates(1);
  EXPECT_EQ(moved[4], 2 + shift);
  EXPECT_EQ(moved[5], 1 + shift);
}

// Points given three times far from the origin in a Gaussian layout whose
// smallest squared distance is 1e-8: 0.01 x that is below the precision of
// coordinates near 1e6, so each move must be at least a millionth of the
// coordinate.  (Before, the formation moved the point by nothing and formed
// the row again for ever.)  Every pair ends up apart.
TEST_F(FormationDistanceTest, RepeatedPointsFarFromTheOriginAreMovedApart) {
  const double far = -999999;
  const std::vector<double> pts = {0, 0, 1e-4, 0, far, far, far, far, far, far};
  add_distance(pts, 2, distance_model::kGaussian, {0.5});
  form();
  ASSERT_EQ(args().error, 0);
  ASSERT_FALSE(held_messages().empty());
  EXPECT_EQ(held_messages()[0], "Repeated point in spatial layout");
  const std::vector<double> moved = coordinates(1);
  for (int32_t i = 2; i <= 5; ++i)
    for (int32_t j = 1; j < i; ++j) EXPECT_GT(euclid(moved, 2, i, j), 1e-6) << i << "," << j;
}

// 1,500 copies of one point on a plane: each copy is moved once to a place
// of its own and its row formed again once.  Before, every copy was moved
// onto the copy moved before it and formed its row again once for each
// earlier copy: about 1500^3 / 3 = 10^9 pair distances for this layout
// (minutes under the sanitizers; formed once each, a second at most).
TEST_F(FormationDistanceTest, ManyCopiesOfOnePointAreMovedOnceEach) {
  constexpr int32_t kCopies = 1500;
  std::vector<double> pts = {0, 0, 7, 3};
  for (int32_t k = 0; k < kCopies; ++k) pts.insert(pts.end(), {2.5, 1.5});
  const int32_t n = kCopies + 2;
  const std::size_t packed = static_cast<std::size_t>(n) * (n + 1) / 2 + 1;
  std::vector<double> coordinates(pts.size() + 1), matrix(packed), d1(packed);
  std::copy(pts.begin(), pts.end(), coordinates.begin() + 1);
  PairBlock b{coordinates, 2, n, distance_model::kExponential, 1, matrix, d1, {}};
  double smallest = 1e10;
  const std::clock_t start = std::clock();
  powexp(b, 0.5, 0.5, smallest);
  const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  EXPECT_LT(seconds, 20.0);
  EXPECT_EQ(held_messages(), std::vector<std::string>{"Repeated point in spatial layout"});
  // No pair is left repeated: every distance is well above the 1e-12 at
  // which the formation takes two points as one.
  const std::vector<double> moved(coordinates.begin() + 1, coordinates.end());
  for (int32_t i = 4; i <= n; ++i)
    for (int32_t j = 1; j < i; ++j) ASSERT_GT(euclid(moved, 2, i, j), 1e-10) << i << "," << j;
}

// Model codes without a distance are refused with failure 1006 and a text.
TEST_F(FormationDistanceTest, CodesWithoutDistanceAreRefused) {
  struct Case {
    int32_t model;
    bool plane;
    int32_t parameters;
  };
  for (const Case& c :
       std::vector<Case>{{0, true, 1}, {8, true, 1}, {10, true, 1}, {-1, true, 1}, {-10, false, 1}, {1, false, 2}}) {
    SCOPED_TRACE("model " + std::to_string(c.model));
    SetUp();
    add_distance(c.plane ? kPlane : kLine, c.plane ? 2 : 1, c.model, std::vector<double>(c.parameters, 0.5));
    form();
    EXPECT_EQ(args().error, 1006);
    ASSERT_EQ(held_messages().size(), 1u);
    EXPECT_NE(held_messages()[0].find("has no distance"), std::string::npos);
  }
}

// The Matern model: rho = t^nu K_nu(t) / (2^(nu - 1) gamma(nu)), t = d/phi,
// the dense model built on the standard library's Bessel K and gamma; on
// two coordinates with three parameters the distance is
// sqrt(delta dx^2 + dy^2 / delta) (alpha 0, lambda 2).  nu = 1 takes the
// exact integer rule of the nu derivative.
double matern(double d, double phi, double nu) {
  const double t = d / phi;
  return std::pow(t, nu) * std::cyl_bessel_k(nu, t) / (std::pow(2.0, nu - 1) * std::tgamma(nu));
}

TEST_F(FormationDistanceTest, MaternMatchesTheBesselForm) {
  struct Case {
    std::string name;
    bool plane;
    std::vector<double> theta;
  };
  const std::vector<Case> cases = {
      {"phi on a line (nu 0.5)", false, {1.7}},
      {"phi and nu on a line", false, {1.7, 1.0}},
      {"phi, nu and delta on a plane", true, {1.3, 1.0, 1.6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const std::vector<double>& pts = c.plane ? kPlane : kLine;
    const int32_t k = c.plane ? 2 : 1;
    const int32_t s = add_distance(pts, k, distance_model::kMatern, c.theta);
    const int32_t f = record(s).first_parameter();
    const int32_t p = static_cast<int32_t>(c.theta.size());
    std::vector<ParameterRead> reads;
    for (int32_t j = 0; j < p; ++j) reads.push_back({f + j, 0, 0});
    check_formed_structure(
        s, 5,
        [&](const std::vector<double>& g) {
          const double nu = p > 1 ? g[f + 1] : 0.5;
          const double delta = p > 2 ? g[f + 2] : 1.0;
          return by_pairs(5, [&](int32_t i, int32_t j) {
            const double dx = axis(pts, k, i, j, 0), dy = k == 2 ? axis(pts, k, i, j, 1) : 0.0;
            return matern(std::sqrt(delta * dx * dx + dy * dy / delta), g[f], nu);
          });
        },
        reads);
    for (int32_t j = 0; j < p; ++j) EXPECT_EQ(type_[static_cast<std::size_t>(f + j)], 9 + j);
  }
}

// On one coordinate a third Matern parameter is dropped: the count becomes 2.
TEST_F(FormationDistanceTest, MaternOnOneCoordinateKeepsTwoParameters) {
  const int32_t s = add_distance(kLine, 1, distance_model::kMatern, {1.7, 1.0, 1.5});
  form();
  ASSERT_EQ(args().error, 0);
  EXPECT_EQ(record(s).parameter_count(), 2);
  const Dense r = expand(structure_entries_[1].first, s, 5);
  EXPECT_NEAR(r(2, 1), matern(1.0, 1.7, 1.0), 1e-12);
}

// Without its coordinate entry the structure cannot be formed.
TEST_F(FormationDistanceTest, MissingCoordinatesAreFailure1006) {
  const int32_t f = add_parameters({0.5});
  add_structure(5, form_class::kDistance, f, 1);
  form();
  EXPECT_EQ(args().error, 1006);
}

}  // namespace
}  // namespace ostrel
