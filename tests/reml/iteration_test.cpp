// One iteration (q7vitr), steps 1 to 35: its log-likelihood, residual df
// and residual variance against a dense REML calculation on the data of
// tests/data/iteration, the equation-table and order bookkeeping, the
// equation-order file, the missing-value patterns and the failures.
//
// The reference log-likelihood is dense_reml (support/iteration_fixture.h):
// V formed whole from the design and the variances, its inverse and
// log-determinant by Gauss-Jordan elimination, y'Py from the projection
// P; it omits -(nu/2) ln(2 pi), as the program does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "reml/iteration_steps.h"
#include "shared/messages.h"
#include "support/channel_capture.h"
#include "support/iteration_fixture.h"

namespace ostrel::testing_support {
namespace {

namespace io = iteration_option;

// Reaction ~ Days + (1 | Subject) + (0 + Days | Subject).
ModelData sleepstudy() {
  auto c = read_csv("sleepstudy.csv");
  ModelData d;
  std::vector<double> days;
  for (const std::string& s : c["Reaction"]) d.y.push_back(std::stod(s));
  for (const std::string& s : c["Days"]) days.push_back(std::stod(s));
  const ModelTerm subject = factor_term(c["Subject"], true);
  d.terms = {mean_term(d.y.size()), covariate_term(days), subject, slope_term(subject, days)};
  return d;
}

struct LoglCase {
  std::string name;
  ModelData (*data)();
  std::vector<double> gammas;  // by term (0 for the fixed terms): variance ratios, or variances
  double fixed_residual;       // 0: the residual variance is profiled out
  int32_t ordering_code;
};

class IterationLogl : public ::testing::TestWithParam<LoglCase> {
 protected:
  void SetUp() override {
    start_first_run();
    q7vxer.reset();
  }
};

// The ratios include lme4's estimates (dyestuff 1764.05 / 2451.25 = 0.7197,
// penicillin 0.7149 / 0.3024 and 3.1351 / 0.3024, sleepstudy 627.57/653.58
// and 35.86/653.58) and values away from them.
std::vector<LoglCase> logl_cases() {
  return {
      {"DyestuffAtEstimate", dyestuff, {0.0, 0.7197}, 0.0, 0},
      {"DyestuffSmallRatio", dyestuff, {0.0, 0.05}, 0.0, 3},
      {"DyestuffFixedResidual", dyestuff, {0.0, 1500.0}, 2000.0, 0},
      {"PenicillinAtEstimate", penicillin, {0.0, 2.364, 10.37}, 0.0, 0},
      {"PenicillinAwayOrderCode8", penicillin, {0.0, 0.3, 25.0}, 0.0, 8},
      {"PenicillinFixedResidual", penicillin, {0.0, 0.8, 3.0}, 0.25, 2},
      {"SleepstudyAtEstimate", sleepstudy, {0.0, 0.0, 0.9602, 0.05487}, 0.0, 0},
      {"SleepstudyAway", sleepstudy, {0.0, 0.0, 4.0, 0.5}, 0.0, 13},
  };
}

TEST_P(IterationLogl, MatchesDenseRemlAndResidualDf) {
  const LoglCase& c = GetParam();
  IterationModelFixture f(c.data(), c.gammas);
  if (c.fixed_residual > 0) f.fix_residual(c.fixed_residual);
  f.options[io::kOrderingCode] = c.ordering_code;
  ASSERT_EQ(f.run(1), 0) << c.name;
  const IterationResults& r = f.last->results;
  const DenseReml ref = dense_reml(f.dense(), c.fixed_residual, c.fixed_residual == 0.0);
  EXPECT_NEAR(r.logl, ref.logl, 1e-8 * std::fabs(ref.logl)) << c.name;
  EXPECT_EQ(r.nedf, ref.nu) << c.name;
  EXPECT_NEAR(r.sigma2, ref.sigma2, 1e-8 * ref.sigma2) << c.name;
  // y'Py of the equations is that of V scaled to the residual variance.
  const double ypy = c.fixed_residual > 0 ? ref.ypy : ref.ypy * ref.sigma2;
  EXPECT_NEAR(f.scalars.ypy, ypy, 1e-8 * ypy) << c.name;
  EXPECT_EQ(f.scalars.previous_logl, r.logl) << c.name;
  // Every variance parameter of a random term and the residual are live.
  int32_t random = 0;
  for (int32_t code : f.codes) random += code > 0;
  EXPECT_EQ(r.ai_dimension, random + 1) << c.name;

  // A second iteration at the same values (those before the update)
  // keeps the order and the value.
  const double first = r.logl;
  f.gamma = f.used;
  const std::vector<int32_t> order(f.kept.aiopt.begin(), f.kept.aiopt.end());
  ASSERT_EQ(f.run(2), 0) << c.name;
  EXPECT_NEAR(f.last->results.logl, first, 1e-10 * std::fabs(first)) << c.name;
  EXPECT_NEAR(f.scalars.logl_change, 0.0, 1e-9 * std::fabs(first)) << c.name;
}

// Steps 37 to 50 of the program on the same data: the AI matrix after its
// scaling and the scale parameter's rows equals the dense one.
class IterationAi : public IterationLogl {};

TEST_P(IterationAi, AverageInformationMatchesDenseCalculation) {
  const LoglCase& c = GetParam();
  IterationModelFixture f(c.data(), c.gammas);
  f.options[io::kOrderingCode] = c.ordering_code;
  ASSERT_EQ(f.run(1), 0) << c.name;
  const Mat want = dense_average_information(f.dense(), f.last->results.sigma2);
  ASSERT_EQ(f.last->results.ai_dimension, want.n);
  double scale = 0.0;
  for (double v : want.a) scale = std::max(scale, std::fabs(v));
  for (int i = 1; i <= want.n; ++i)
    for (int j = 1; j <= i; ++j)
      EXPECT_NEAR(f.ai[packed_index(i, j)], want(i, j), 1e-8 * std::fabs(want(i, j)) + 1e-12 * scale)
          << c.name << " AI(" << i << ", " << j << ")";
  // The partial inverse leaves the diagonal of C^-1 by equation, C =
  // W'W + diag(0, I / g_k) with W = [X Z_1 ..] (the fixed terms come first
  // in these models), inverted densely.
  const IterationModelFixture::DenseModel d = f.dense();
  int cols = d.x.m;
  for (const Mat& z : d.z) cols += z.m;
  Mat w(d.x.n, cols);
  std::vector<double> prior(static_cast<std::size_t>(cols) + 1, 0.0);
  int at = 0;
  for (int j = 1; j <= d.x.m; ++j, ++at)
    for (int i = 1; i <= d.x.n; ++i) w(i, at + 1) = d.x(i, j);
  for (std::size_t k = 0; k < d.z.size(); ++k)
    for (int j = 1; j <= d.z[k].m; ++j, ++at) {
      prior[static_cast<std::size_t>(at + 1)] = 1.0 / d.g[k];
      for (int i = 1; i <= d.x.n; ++i) w(i, at + 1) = d.z[k](i, j);
    }
  Mat cm = multiply(transpose(w), w);
  for (int e = 1; e <= cols; ++e) cm(e, e) += prior[static_cast<std::size_t>(e)];
  const Mat ci = inverse(cm);
  for (int e = 1; e <= cols; ++e)
    EXPECT_NEAR(f.inverse_diagonal[e + 1], ci(e, e), 1e-8 * ci(e, e)) << c.name << " equation " << e + 1;
  // Residual column 1: y less the fitted value from the solutions.
  for (int i = 1; i <= d.x.n; ++i) {
    double fit = 0.0;
    for (int e = 1; e <= cols; ++e) fit += w(i, e) * f.solutions[e + 1];
    EXPECT_NEAR(f.residuals[i], d.y(i, 1) - fit, 1e-9 * std::fabs(d.y(i, 1))) << c.name << " value " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Data, IterationLogl, ::testing::ValuesIn(logl_cases()),
                         [](const auto& info) { return info.param.name; });

// The profiled cases (the parameterisation of dense_average_information).
std::vector<LoglCase> profiled_cases() {
  std::vector<LoglCase> r;
  for (const LoglCase& c : logl_cases())
    if (c.fixed_residual == 0.0) r.push_back(c);
  return r;
}
INSTANTIATE_TEST_SUITE_P(Data, IterationAi, ::testing::ValuesIn(profiled_cases()),
                         [](const auto& info) { return info.param.name; });

class IterationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_first_run();
    q7vxer.reset();
  }
};

// The equation table after a call: term codes by equation, a permutation
// of order words with the dense equations in place, option 27 the table's
// distance from the top, NDENSE given as 0 raised to 1.
TEST_F(IterationTest, EquationTableAndOrderBookkeeping) {
  IterationModelFixture f(penicillin(), {0.0, 2.364, 10.37});
  f.ndense = 0;
  ASSERT_EQ(f.run(1), 0);
  EXPECT_EQ(f.last->model.ndense, 1);
  const EquationTable t = EquationTable{iteration_detail::integer_area(f.ws, f.kept.table_position, f.neq)};
  EXPECT_EQ(t.term_code(1), 0);
  int64_t e = 1;
  for (int32_t term = 1; term <= 3; ++term)
    for (int32_t k = 1; k <= f.sizes[term]; ++k) EXPECT_EQ(t.term_code(++e), term) << "equation " << e;
  std::vector<int> seen(f.neq + 1, 0);
  for (int32_t p = 1; p <= f.neq; ++p) ++seen[t.order(p)];
  for (int32_t q = 1; q <= f.neq; ++q) EXPECT_EQ(seen[q], 1) << "equation " << q;
  EXPECT_EQ(t.order(1), 1);
  EXPECT_EQ(f.options[io::kTableDistance], f.ws.lenx() - f.kept.table_position);
  EXPECT_TRUE(f.kept.ordered);
}

// The dense reference itself against lme4: lmer(Yield ~ 1 + (1 | Batch),
// Dyestuff) prints "REML criterion at convergence: 319.6543" with variances
// 1764.0 (Batch) and 2451.3 (Residual); without the constant 29/2 ln(2 pi)
// = 26.649218 the log-likelihood is -319.6543/2 + 26.649218 = -133.17793.
TEST_F(IterationTest, DyestuffAtLme4EstimatesMatchesItsCriterion) {
  IterationModelFixture f(dyestuff(), {0.0, 1764.05 / 2451.25});
  ASSERT_EQ(f.run(1), 0);
  EXPECT_NEAR(f.last->results.logl, -133.17793, 2e-4);
  EXPECT_NEAR(f.last->results.sigma2, 2451.25, 0.1);
  EXPECT_EQ(f.last->results.nedf, 29);
}

// NEQ = NDENSE + 2: no ordering, the identity order of the table is used.
TEST_F(IterationTest, TinySystemKeepsTheIdentityOrder) {
  ModelData d;
  d.y = {1.0, 2.5, 2.0, 4.0, 3.5};
  ModelTerm g;
  g.random = true;
  g.size = 2;
  g.level = {1, 2, 1, 2, 1};
  g.coefficient.assign(5, 1.0);
  d.terms = {mean_term(5), g};
  IterationModelFixture f(d, {0.0, 1.5});
  f.ndense = 2;
  ASSERT_EQ(f.run(1), 0);
  EXPECT_FALSE(f.kept.ordered);
  const EquationTable t = EquationTable{iteration_detail::integer_area(f.ws, f.kept.table_position, f.neq)};
  for (int32_t p = 1; p <= f.neq; ++p) EXPECT_EQ(t.order(p), p);
  const DenseReml ref = dense_reml(f.dense(), 0.0, true);
  EXPECT_NEAR(f.last->results.logl, ref.logl, 1e-8 * std::fabs(ref.logl));
}

TEST_F(IterationTest, QuadratureBlockOfSevenEquationsIsError9AndOptionsComeBack) {
  ModelData d = dyestuff();
  ModelTerm seven = d.terms[1];
  seven.random = false;
  seven.size = 7;  // one level more than the data use
  d.terms = {seven};
  IterationModelFixture f(d, {0.0});
  f.ndense = 8;
  f.options[io::kQuadratureBlock] = 100;
  f.options[io::kNonPositiveKnown] = 77;
  EXPECT_EQ(f.run(1), 9);
  // Set by the pass before the failure and copied back on the way out.
  EXPECT_EQ(f.options[io::kNonPositiveKnown], 0);
}

TEST_F(IterationTest, QuadratureBlockIsCopiedToTheDenseBlock) {
  ModelData d = dyestuff();
  IterationModelFixture f(d, {0.0, 0.7197});
  f.ndense = 2;
  // The block of the data column and a first term of 1 equation: 3 values.
  // They replace the start of the dense block before the data are added,
  // so y'R^-1y grows by the first value.
  f.ws.x(100) = 1000.0;
  f.ws.x(101) = 0.0;
  f.ws.x(102) = 0.0;
  f.options[io::kQuadratureBlock] = 100;
  ASSERT_EQ(f.run(1), 0);
  const double with = f.scalars.ypy;
  IterationModelFixture g(d, {0.0, 0.7197});
  g.ndense = 2;
  ASSERT_EQ(g.run(1), 0);
  EXPECT_NEAR(with - g.scalars.ypy, 1000.0, 1e-6);
}

// Too little workspace for the areas is the workspace failure 6.
TEST_F(IterationTest, SmallWorkspaceIsError6) {
  for (int64_t words : {2000, 60000, 110000}) {
    IterationModelFixture f(penicillin(), {0.0, 2.364, 10.37}, words);
    EXPECT_EQ(f.run(1), 6) << words << " words";
  }
}

// The live parameters: zero-valued term parameters are not live, the
// residual always is; with two sections the first zero term parameter of
// type code 0 becomes the scale parameter with constraint code 5.
TEST_F(IterationTest, LiveParametersAndScale) {
  IterationModel m;
  std::vector<IterationSection> one = {{}, {10, 4, 1}};
  m.sections = one;
  m.term_count = 3;
  m.ngam = 4;
  std::vector<double> g = {0, 0.0, 1.5, kMissing, 1.0};
  std::vector<int32_t> c(5, 1), t(5, 0), held;
  IterationParameters p{g, c, t, {}, 1.0};
  LiveParameters live = find_live_parameters(m, p, kMissing);
  EXPECT_EQ(live.scale, 4);
  EXPECT_EQ(live.count, 2);
  EXPECT_EQ(live.parameter_at[1], 2);
  EXPECT_EQ(live.parameter_at[2], 4);
  EXPECT_EQ(live.position_of[1], 0);
  std::vector<IterationSection> two = {{}, {10, 4, 1}, {10, 4, 2}};
  m.sections = two;
  live = find_live_parameters(m, p, kMissing);
  EXPECT_EQ(live.scale, 1);
  EXPECT_EQ(c[1], 5);
  EXPECT_EQ(live.count, 3);
  EXPECT_EQ(live.position_of[1], 1);
}

TEST_F(IterationTest, Lenwk) {
  int32_t count = 0;
  std::vector<int32_t> words(16 * 2 + 1, 0);
  StructureTable table(words, count);
  EXPECT_EQ(iteration_lenwk(3, 100, 50, table), 5100);
  EXPECT_EQ(iteration_lenwk(101, 100, 50, table), 101 * 104 / 2);
  EXPECT_EQ(iteration_lenwk(1, 9000, 7000, table), 9000);
  count = 1;
  table.record(1).dimension() = 200;
  table.record(1).parameter_count() = 3;
  table.record(1).form_class() = form_class::kUs;
  EXPECT_EQ(iteration_lenwk(1, 10, 10, table), 200 * 201 / 2);
  table.record(1).dimension() = 6000;
  EXPECT_EQ(iteration_lenwk(1, 10, 10, table), 6000);
}

// q7vmor: pair 1 is (0, 1); a term of code -999 gets negative codes.
TEST_F(IterationTest, EquationTableOfTheTerms) {
  std::vector<int32_t> words(2 * 7 + 1, -5);
  const std::vector<int32_t> sizes = {0, 2, 3, 1};
  const std::vector<int32_t> codes = {0, 0, -999, 3};
  q7vmor(3, sizes, EquationTable{words}, codes);
  const std::vector<int32_t> want = {-5, 0, 1, 1, 2, 1, 3, -2, 4, -2, 5, -2, 6, 3, 7};
  EXPECT_EQ(words, want);
  std::vector<int32_t> one(2 * 1 + 1, -5);
  q7vmor(0, sizes, EquationTable{one}, codes);
  EXPECT_EQ(one, (std::vector<int32_t>{-5, 0, 1}));
}

// q7vemv on three traits in two sections: patterns in order of first
// appearance, matched only within a section; all-missing records get 0.
TEST_F(IterationTest, MissingValuePatterns) {
  const double m = kMissing;
  // Records (traits 1..3): section 1 records 1-4, section 2 records 5-7.
  const std::vector<double> v = {0,      1, 2, 3,      /**/ m, m, m,      /**/ 4, m, 5, /**/ 6, 7, 8,
                                 /**/ 1, m, 2, /**/ m, m,      m, /**/ 3, 4,      5};
  std::vector<int64_t> index(v.size());
  for (std::size_t k = 0; k < v.size(); ++k) index[k] = static_cast<int64_t>(k);
  const std::vector<IterationSection> sections = {{}, {12, 9, 2}, {9, 9, 5}};
  std::vector<ResidualPattern> patterns;
  std::vector<int32_t> record_patterns(8, -1);
  PatternArgs a;
  a.values = v;
  a.index = index;
  a.traits = 3;
  a.sections = sections;
  a.patterns = &patterns;
  a.record_patterns = record_patterns;
  ASSERT_EQ(q7vemv(a), 0);
  EXPECT_EQ(a.count, 4);
  EXPECT_EQ(record_patterns, (std::vector<int32_t>{-1, 1, 0, 2, 1, 3, 0, 4}));
  // Codes: bit 2 trait 1, bit 1 trait 2, bit 0 trait 3.
  EXPECT_EQ(patterns[1].present, 7);
  EXPECT_EQ(patterns[2].present, 5);
  EXPECT_EQ(patterns[3].present, 5);
  EXPECT_EQ(patterns[4].present, 7);
  EXPECT_EQ(patterns[1].structure_and_count, 3 * kPatternStructureFactor + 2);
  EXPECT_EQ(patterns[2].structure_and_count, 3 * kPatternStructureFactor + 1);
  EXPECT_EQ(patterns[3].structure_and_count, 6 * kPatternStructureFactor + 1);
  EXPECT_EQ(patterns[4].structure_and_count, 6 * kPatternStructureFactor + 1);
  // One trait builds nothing.
  a.traits = 1;
  ASSERT_EQ(q7vemv(a), 0);
  EXPECT_EQ(a.count, 0);
  // Weight sums of the first trait by pattern.
  std::vector<double> sums(5, -1.0);
  q7vemc(record_patterns, 7, v, 3, sums, 4);
  EXPECT_EQ(sums, (std::vector<double>{-1.0, 1.0 + 6.0, 4.0, 1.0, 3.0}));
}

// A pattern may not count past the packed count field: the default limit
// is 10^7 - 1 records; a lower limit shows the refusal without 10^7 records.
TEST_F(IterationTest, PatternCountOverflowIsRefused) {
  std::vector<double> v = {0.0, 1.0, 2.0};
  std::vector<int64_t> index = {0, 1, 2, 1, 2, 1, 2, 1, 2};
  const std::vector<IterationSection> sections = {{}, {8, 3, 1}};
  std::vector<ResidualPattern> patterns;
  std::vector<int32_t> record_patterns(5, 0);
  PatternArgs a;
  EXPECT_EQ(a.count_limit, 9'999'999);
  a.values = v;
  a.index = index;
  a.traits = 2;
  a.sections = sections;
  a.patterns = &patterns;
  a.record_patterns = record_patterns;
  a.count_limit = 3;
  EXPECT_EQ(q7vemv(a), 1);
  EXPECT_EQ(a.overflow_section, 1);
  EXPECT_EQ(patterns[1].structure_and_count, 2 * kPatternStructureFactor + 3);
  EXPECT_EQ(q7verrlev(4), 1);
  a.count_limit = 4;
  EXPECT_EQ(q7vemv(a), 0);
}

// The equation-order file: written, read back, and refused (then deleted
// by the iteration) when its header or its words do not fit.
class OrderFileTest : public IterationTest {
 protected:
  void SetUp() override {
    IterationTest::SetUp();
    char tmpl[] = "/tmp/ostrel_eqnordXXXXXX";
    dir_ = mkdtemp(tmpl);
    name_ = dir_ + "/EQNORD.BIN";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_, name_;
};

TEST_F(OrderFileTest, WriteReadAndChecks) {
  using namespace iteration_detail;
  const int32_t neq = 2001;
  std::vector<int32_t> words(2 * neq + 1, 0);
  EquationTable t{words};
  // A permutation that keeps 1..3 and reverses the rest.
  for (int32_t p = 1; p <= neq; ++p) t.order(p) = p <= 3 ? p : neq + 4 - p;
  const OrderFileHeader h{3, neq, 5, 1000, 9000};
  ASSERT_TRUE(write_order_file(name_, h, t));
  // 28-byte header and records of 1000, 1000 and 1 words, each framed.
  EXPECT_EQ(std::filesystem::file_size(name_), 36u + 2 * 4008u + 12u);
  std::vector<int32_t> order;
  ASSERT_EQ(read_order_file(name_, h, order), OrderFileRead::kAccepted);
  for (int32_t p = 1; p <= neq; ++p) EXPECT_EQ(order[p], t.order(p));
  // Larger current sizes are fine; a larger saved size, another count, a
  // short file or words that are no permutation are not.
  EXPECT_EQ(read_order_file(name_, OrderFileHeader{3, neq, 5, 2000, 9001}, order), OrderFileRead::kAccepted);
  EXPECT_EQ(read_order_file(name_, OrderFileHeader{3, neq, 5, 999, 9000}, order), OrderFileRead::kRejected);
  EXPECT_EQ(read_order_file(name_, OrderFileHeader{3, neq, 4, 1000, 9000}, order), OrderFileRead::kRejected);
  EXPECT_EQ(read_order_file(name_ + "x", h, order), OrderFileRead::kMissing);
  std::filesystem::resize_file(name_, std::filesystem::file_size(name_) - 6);
  EXPECT_EQ(read_order_file(name_, h, order), OrderFileRead::kRejected);
  t.order(10) = t.order(11);  // a repeated equation
  ASSERT_TRUE(write_order_file(name_, h, t));
  EXPECT_EQ(read_order_file(name_, h, order), OrderFileRead::kRejected);
  t.order(10) = 3;
  t.order(3) = neq + 4 - 10;  // a dense equation moved
  ASSERT_TRUE(write_order_file(name_, h, t));
  EXPECT_EQ(read_order_file(name_, h, order), OrderFileRead::kRejected);
}

// A model of more than 5000 equations: 5200 records over a random factor
// of 5100 levels (record i at level 1 + (7 i) mod 5100) and a covariate.
ModelData large_model() {
  ModelData d;
  std::vector<double> x;
  ModelTerm g;
  g.random = true;
  g.size = 5100;
  for (int i = 0; i < 5200; ++i) {
    x.push_back(std::sin(0.37 * i));
    d.y.push_back(10.0 + std::cos(1.3 * i) + 0.5 * x.back());
    g.level.push_back(1 + (7 * i) % 5100);
    g.coefficient.push_back(1.0);
  }
  d.terms = {mean_term(d.y.size()), covariate_term(x), g};
  return d;
}

// In a traced run of a large model the order goes to the file and a later
// first iteration takes it from there; a file that is no permutation is
// deleted and the orderer's order written in its place.
TEST_F(OrderFileTest, IterationWritesReusesAndReplacesTheFile) {
  using namespace iteration_detail;
  ChannelCapture log(19);
  auto run = [&](IterationModelFixture& f) {
    f.kept.order_file = name_;
    f.options[io::kDebug] = 1;
    f.options[io::kProgressLetters] = 1;
    f.options[io::kOrderFileChannel] = 15;
    f.options[io::kMessageChannel] = 19;
    return f.run(1);
  };
  const ModelData d = large_model();
  IterationModelFixture first(d, {0.0, 0.0, 0.4}, 1500000);
  ASSERT_EQ(run(first), 0);
  ASSERT_TRUE(std::filesystem::exists(name_));
  const EquationTable t1{integer_area(first.ws, first.kept.table_position, first.neq)};
  std::vector<int32_t> order;
  const OrderFileHeader h{1, first.neq, 3, first.ws.lenx(), first.ws.lenx()};
  ASSERT_EQ(read_order_file(name_, h, order), OrderFileRead::kAccepted);
  for (int32_t p = 1; p <= first.neq; ++p) ASSERT_EQ(order[p], t1.order(p)) << p;

  // A saved order of our own choosing (the identity) is taken as it is,
  // and the log-likelihood does not depend on the order.
  std::vector<int32_t> words(2 * first.neq + 1, 0);
  EquationTable identity{words};
  for (int32_t p = 1; p <= first.neq; ++p) identity.order(p) = p;
  std::ifstream in(name_, std::ios::binary);
  std::vector<char> header(36);
  in.read(header.data(), 36);
  in.close();
  OrderFileHeader saved;
  std::memcpy(&saved.ndense, header.data() + 4, 4);
  std::memcpy(&saved.neq, header.data() + 8, 4);
  std::memcpy(&saved.terms, header.data() + 12, 4);
  std::memcpy(&saved.node_start, header.data() + 16, 8);
  std::memcpy(&saved.free_space, header.data() + 24, 8);
  ASSERT_TRUE(write_order_file(name_, saved, identity));
  IterationModelFixture second(d, {0.0, 0.0, 0.4}, 1500000);
  ASSERT_EQ(run(second), 0);
  const EquationTable t2{integer_area(second.ws, second.kept.table_position, second.neq)};
  for (int32_t p = 1; p <= second.neq; ++p) ASSERT_EQ(t2.order(p), p) << p;
  EXPECT_NEAR(second.last->results.logl, first.last->results.logl, 1e-9 * std::fabs(first.last->results.logl));

  // A repeated equation: the file is refused, deleted and rewritten.
  identity.order(3) = 4;
  ASSERT_TRUE(write_order_file(name_, saved, identity));
  IterationModelFixture third(d, {0.0, 0.0, 0.4}, 1500000);
  ASSERT_EQ(run(third), 0);
  const EquationTable t3{integer_area(third.ws, third.kept.table_position, third.neq)};
  ASSERT_EQ(read_order_file(name_, saved, order), OrderFileRead::kAccepted);
  for (int32_t p = 1; p <= third.neq; ++p) ASSERT_EQ(order[p], t3.order(p)) << p;
  for (int32_t p = 1; p <= third.neq; ++p) ASSERT_EQ(t3.order(p), t1.order(p)) << p;
  bool closed = false;
  for (const std::string& line : log.lines()) closed = closed || line.rfind("Closed:", 0) == 0;
  EXPECT_TRUE(closed);
}

// Steps 36 to 52 through the hooks: the AI triangle the working-variate
// hook leaves is scaled by 0.5 / sigma^2, the scale parameter's row moves
// into the scores and is divided by sigma^2 (its diagonal twice), the
// update's status words reach options 23 and 25; solver option 3 stops
// before the scores.  Expected values worked by hand from those rules.
TEST_F(IterationTest, LaterStepsThroughTheHooks) {
  for (int32_t solver : {0, 3}) {
    IterationModelFixture f(dyestuff(), {0.0, 0.7197});
    f.options[io::kSolver] = solver;
    std::vector<std::string> calls;
    IterationArgs a = f.args(1);
    a.hooks.working_variates = [&](IterationArgs& x, IterationPass&) {
      calls.push_back("wv");
      x.results.ai[1] = 1.0;
      x.results.ai[2] = 2.0;
      x.results.ai[3] = 3.0;
      return 0;
    };
    a.hooks.scores = [&](IterationArgs& x, IterationPass&) {
      calls.push_back("scores");
      x.results.scores[1] = 10.0;
      x.results.scores[2] = 20.0;
      return 0;
    };
    a.hooks.update = [&](IterationArgs&, IterationPass& p, std::array<int32_t, 2>& status) {
      calls.push_back("update");
      EXPECT_EQ(p.live.scale, 3);
      status = {5, 7};
      return 0;
    };
    ASSERT_EQ(q7vitr(a, f.kept), 0);
    const double s2 = a.results.sigma2;
    const double c = 0.5 / s2;
    if (solver == 3) {
      EXPECT_EQ(calls, (std::vector<std::string>{"wv"}));
      EXPECT_DOUBLE_EQ(f.ai[3], 3.0 * c);
      continue;
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"wv", "scores", "update"}));
    EXPECT_DOUBLE_EQ(f.ai[1], 1.0 * c);
    EXPECT_DOUBLE_EQ(f.ai[2], 2.0 * c / s2);
    EXPECT_DOUBLE_EQ(f.ai[3], 3.0 * c / s2 / s2);
    EXPECT_DOUBLE_EQ(f.scores[1], 10.0 + 2.0 * c);
    EXPECT_EQ(f.scores[2], 0.0);
    EXPECT_EQ(f.options[io::kUpdateStatusA], 5);
    EXPECT_EQ(f.options[io::kUpdateStatusB], 7);
    EXPECT_EQ(f.options[io::kRemovedParameter], 0);
    EXPECT_EQ(a.results.ai_dimension, 2);
  }
}

}  // namespace
}  // namespace ostrel::testing_support
