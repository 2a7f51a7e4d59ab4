// q7vaig against dense references built here: genetic groups against
// Quaas' augmented inverse formed from a tabular A and group proportions;
// the inheritance variants against A = T D T' formed densely row by row
// from the parent coefficients and D of each variant, inverted by
// Gauss-Jordan elimination (pedigree_fixture.h).
#include "genetics/group_inverse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pedigree_fixture.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

using testing_support::Dense;
using testing_support::Pedigree;

struct Build {
  std::vector<int32_t> nodes, low, high, links, sex;
  std::vector<double> values, f, d, l, one_plus_f, weight, x;
  InverseRowStore store;
  GroupInverseArgs args;
  int32_t status = -99;
};

// Runs q7vaig over p with the settings already in b.args.
void run(const Pedigree& p, Build& b, int64_t stack_depth = -1) {
  const auto m = static_cast<size_t>(p.n) + 2;
  const int64_t cap = group_inverse_node_capacity(p.n, b.args.groups);
  b.nodes.assign(2 * cap + 1, 0);
  b.values.assign(cap + 1, 0.0);
  b.store.nodes = b.nodes;
  b.store.values = b.values;
  b.store.capacity = cap;
  for (auto* v : {&b.f, &b.d, &b.l, &b.one_plus_f}) v->assign(m, 0.0);
  const auto depth = stack_depth < 0 ? m : static_cast<size_t>(stack_depth);
  b.weight.assign(depth, 0.0);
  b.low.assign(depth, 0);
  b.high.assign(depth, 0);
  b.links.assign(m, 0);
  if (b.x.size() < m) b.x.resize(m, 0.0);
  if (b.sex.size() < m) b.sex.resize(m, 0);
  GroupInverseArgs& a = b.args;
  a.store = &b.store;
  a.n = p.n;
  a.parents = p.parents;
  a.x = b.x;
  a.sex = b.sex;
  a.one_plus_f = b.one_plus_f;
  a.f = b.f;
  a.d = b.d;
  a.l = b.l;
  a.links = b.links;
  a.stack_low = b.low;
  a.stack_high = b.high;
  a.stack_weight = b.weight;
  b.status = q7vaig(a);
}

// The rows of the store as a dense symmetric matrix.
Dense dense_store(const InverseRowStore& store, int32_t n) {
  Dense out(n);
  for (int32_t r = 1; r <= n; ++r) {
    for (int64_t k = r;; k = store.link(k)) {
      const int32_t c = store.column(k);
      out(r, c) += store.value(k);
      if (c != r) out(c, r) += store.value(k);
      if (store.link(k) <= 0) break;
    }
  }
  return out;
}

double worst_difference(const Dense& a, const Dense& b) {
  double worst = 0.0;
  for (int32_t i = 1; i <= a.n; ++i)
    for (int32_t j = 1; j <= a.n; ++j) worst = std::max(worst, std::fabs(a(i, j) - b(i, j)));
  return worst;
}

// A generated pedigree (fixture) behind g groups: each unknown parent of
// an individual becomes a group drawn at random.
Pedigree with_groups(int32_t n, int32_t g, uint32_t seed) {
  const Pedigree base = testing_support::generate_pedigree(n, seed, false);
  std::mt19937 gen(seed + 1);
  std::uniform_int_distribution<int32_t> group(1, g);
  Pedigree p;
  for (int32_t k = 1; k <= g; ++k) p.add(0, 0);
  for (int32_t k = 1; k <= base.n; ++k) {
    const int32_t s = base.sire(k) > 0 ? base.sire(k) + g : group(gen);
    const int32_t d = base.dam(k) > 0 ? base.dam(k) + g : group(gen);
    p.add(s, d);
  }
  return p;
}

// Quaas: with A among the individuals (groups as unknown parents) and Q
// their expected group proportions, q_i = (q_s + q_d)/2 and a group's own
// row the unit vector, the augmented inverse is
// [[Q'A^-1 Q, -Q'A^-1], [-A^-1 Q, A^-1]] (groups first); random groups add
// their precision to the group block.
Dense quaas_inverse(const Pedigree& p, int32_t g, double precision, double& logdet) {
  const int32_t m = p.n - g;
  Pedigree individuals;
  for (int32_t k = g + 1; k <= p.n; ++k)
    individuals.add(p.sire(k) > g ? p.sire(k) - g : 0, p.dam(k) > g ? p.dam(k) - g : 0);
  Dense a = testing_support::tabular_a(individuals);
  const Dense ainv = testing_support::gauss_jordan_inverse(a);
  logdet = testing_support::cholesky_logdet(a);
  std::vector<std::vector<double>> q(static_cast<size_t>(p.n) + 1,
                                     std::vector<double>(static_cast<size_t>(g) + 1, 0.0));
  for (int32_t k = 1; k <= g; ++k) q[static_cast<size_t>(k)][static_cast<size_t>(k)] = 1.0;
  for (int32_t k = g + 1; k <= p.n; ++k)
    for (int32_t h = 1; h <= g; ++h)
      q[static_cast<size_t>(k)][static_cast<size_t>(h)] =
          0.5 * (q[static_cast<size_t>(p.sire(k))][static_cast<size_t>(h)] +
                 q[static_cast<size_t>(p.dam(k))][static_cast<size_t>(h)]);
  auto qq = [&](int32_t i, int32_t h) { return q[static_cast<size_t>(i + g)][static_cast<size_t>(h)]; };
  Dense out(p.n);
  for (int32_t i = 1; i <= m; ++i)
    for (int32_t j = 1; j <= m; ++j) out(i + g, j + g) = ainv(i, j);
  for (int32_t h = 1; h <= g; ++h) {
    for (int32_t j = 1; j <= m; ++j) {
      double v = 0.0;
      for (int32_t i = 1; i <= m; ++i) v += qq(i, h) * ainv(i, j);
      out(h, j + g) = out(j + g, h) = -v;
    }
    for (int32_t k = 1; k <= g; ++k) {
      double v = 0.0;
      for (int32_t i = 1; i <= m; ++i)
        for (int32_t j = 1; j <= m; ++j) v += qq(i, h) * ainv(i, j) * qq(j, k);
      out(h, k) = v + (h == k ? precision : 0.0);
    }
  }
  if (precision > 0.0) logdet -= g * std::log(precision);
  return out;
}

struct GroupCase {
  int32_t n, g;
  uint32_t seed;
  double precision;  // 0 fixed groups, above 0 random ("!GRV" 1/precision)
};

class GeneticGroups : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GeneticGroups, InverseEqualsQuaasAugmentedInverse) {
  const GroupCase c = GetParam();
  const Pedigree p = with_groups(c.n, c.g, c.seed);
  Build b;
  b.args.groups = c.g;
  b.args.goffset = c.precision;
  run(p, b);
  ASSERT_EQ(b.status, 0);
  EXPECT_EQ(b.args.groups, c.g);
  double logdet = 0.0;
  const Dense want = quaas_inverse(p, c.g, c.precision, logdet);
  EXPECT_LT(worst_difference(dense_store(b.store, p.n), want), 1e-9);
  EXPECT_NEAR(b.args.logdet, logdet, 1e-9);
  // Inbreeding is that of the individuals, the groups being unknown parents.
  Pedigree individuals;
  for (int32_t k = c.g + 1; k <= p.n; ++k)
    individuals.add(p.sire(k) > c.g ? p.sire(k) - c.g : 0, p.dam(k) > c.g ? p.dam(k) - c.g : 0);
  const Dense a = testing_support::tabular_a(individuals);
  for (int32_t k = 1; k <= individuals.n; ++k) EXPECT_NEAR(b.f[static_cast<size_t>(k + c.g)], a(k, k) - 1.0, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Pedigrees, GeneticGroups,
                         ::testing::Values(GroupCase{40, 3, 11u, 0.0}, GroupCase{120, 5, 12u, 0.0},
                                           GroupCase{120, 5, 12u, 0.5}, GroupCase{60, 2, 13u, 4.0}));

// Groups 1-3 parent individuals; group 4, empty three groups after the
// start, becomes the constraint that groups 1-3 sum to zero (value 1 at
// their columns, zero diagonal) and counts as two groups fewer; group 5,
// empty right after it, is only dropped.  Groups 1 and 2 parent three
// individuals together: 4 x 3 x 0.25 = 3 on the report.
TEST(GeneticGroups, EmptyGroupsAndGroupsMatedTogether) {
  Pedigree p;
  for (int k = 1; k <= 5; ++k) p.add(0, 0);
  p.add(1, 2);
  p.add(1, 2);
  p.add(2, 1);
  p.add(3, 6);
  testing_support::ChannelCapture report(7);
  Build b;
  b.args.groups = 5;
  run(p, b);
  ASSERT_EQ(b.status, 0);
  EXPECT_EQ(b.args.groups, 2);
  const std::vector<std::string> lines = report.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "      3 direct progeny of groups 1 and 2");
  std::vector<std::pair<int32_t, double>> row4;
  for (int64_t k = 4;; k = b.store.link(k)) {
    row4.emplace_back(b.store.column(k), b.store.value(k));
    if (b.store.link(k) <= 0) break;
  }
  const std::vector<std::pair<int32_t, double>> constraint{{1, 1.0}, {2, 1.0}, {3, 1.0}, {4, 0.0}};
  EXPECT_EQ(row4, constraint);
  // With a negative precision the empty groups are dropped, no constraint.
  Build dropped;
  dropped.args.groups = 5;
  dropped.args.goffset = -1.0;
  dropped.args.report_channel = 0;
  run(p, dropped);
  ASSERT_EQ(dropped.status, 0);
  EXPECT_EQ(dropped.args.groups, 3);
  EXPECT_EQ(dropped.store.column(4), 4);
  EXPECT_EQ(dropped.store.link(4), 0);
}

TEST(GeneticGroups, AnIndividualWithoutFirstParentStopsTheBuild) {
  Pedigree p;
  p.add(0, 0);
  p.add(1, 1);
  p.add(0, 2);
  Build b;
  b.args.groups = 1;
  run(p, b);
  EXPECT_EQ(b.status, 3);
}

// ---- Inheritance variants against A = T D T' built densely.

// The coefficients and D of entry i, and its F as the builder reports it,
// given A over the earlier entries and their reported F (F(0) = -1).
struct Rule {
  double c1 = 0.5, c2 = 0.5, d = 1.0, f = 0.0;
};
using RuleOf = std::function<Rule(int32_t i, const Dense& a, const std::vector<double>& f)>;

// quad(i, c1, c2): c1^2 a_ss + c2^2 a_dd + 2 c1 c2 a_sd, unknown parents 0.
double quad(const Pedigree& p, const Dense& a, int32_t i, double c1, double c2) {
  const int32_t s = p.sire(i);
  const int32_t d = p.dam(i);
  double v = 0.0;
  if (s > 0) v += c1 * c1 * a(s, s);
  if (d > 0) v += c2 * c2 * a(d, d);
  if (s > 0 && d > 0) v += 2.0 * c1 * c2 * a(s, d);
  return v;
}

Dense dense_recursion(const Pedigree& p, const RuleOf& rule, std::vector<double>& f) {
  Dense a(p.n);
  f.assign(static_cast<size_t>(p.n) + 1, 0.0);
  f[0] = -1.0;
  for (int32_t i = 1; i <= p.n; ++i) {
    Rule r = rule(i, a, f);
    // The builder's bounds: D at least 5e-6, F at most 0.99999.
    r.d = std::max(r.d, 5e-6);
    r.f = std::min(r.f, 0.99999);
    const int32_t s = p.sire(i);
    const int32_t d = p.dam(i);
    for (int32_t j = 1; j < i; ++j) {
      double v = 0.0;
      if (s > 0) v += r.c1 * a(s, j);
      if (d > 0) v += r.c2 * a(d, j);
      a(i, j) = a(j, i) = v;
    }
    a(i, i) = quad(p, a, i, r.c1, r.c2) + r.d;
    f[static_cast<size_t>(i)] = r.f;
  }
  return a;
}

struct VariantRun {
  Pedigree p;
  Build b;
  RuleOf rule;
};

void expect_dense(VariantRun& v) {
  run(v.p, v.b);
  ASSERT_EQ(v.b.status, 0);
  std::vector<double> f;
  Dense a = dense_recursion(v.p, v.rule, f);
  const Dense inv = testing_support::gauss_jordan_inverse(a);
  // Elements reach 1/D, up to 2e5 for nearly inbred entries: relative
  // agreement to 1e-9 of the largest.
  double scale = 1.0;
  for (double e : inv.a) scale = std::max(scale, std::fabs(e));
  EXPECT_LT(worst_difference(dense_store(v.b.store, v.p.n), inv), 1e-9 * scale);
  EXPECT_NEAR(v.b.args.logdet, testing_support::cholesky_logdet(a), 1e-9);
  for (int32_t k = 1; k <= v.p.n; ++k)
    EXPECT_NEAR(v.b.f[static_cast<size_t>(k)], f[static_cast<size_t>(k)], 1e-12) << k;
}

// Random pedigree: founders, then entries with each parent drawn from the
// earlier ones or unknown with probability `unknown`.
Pedigree random_pedigree(int32_t n, uint32_t seed, double unknown) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  Pedigree p;
  for (int32_t k = 1; k <= n; ++k) {
    if (k <= 4) {
      p.add(0, 0);
      continue;
    }
    std::uniform_int_distribution<int32_t> earlier(1, k - 1);
    const int32_t s = coin(gen) < unknown ? 0 : earlier(gen);
    const int32_t d = coin(gen) < unknown ? 0 : earlier(gen);
    p.add(s, d);
  }
  return p;
}

// The maternal grandsire in place of the dam: coefficients (1/2, 1/4),
// D = (11 - F(mgs) - 4 F(sire))/16, F = a_ii - 1 when both are known.
TEST(InheritanceVariants, MaternalGrandsireMatchesDenseRecursion) {
  VariantRun v;
  v.p = random_pedigree(80, 21u, 0.15);
  v.b.args.mgs = 1;
  const Pedigree& p = v.p;
  v.rule = [&p](int32_t i, const Dense& a, const std::vector<double>& f) {
    Rule r{0.5, 0.25, 1.0, 0.0};
    const int32_t s = p.sire(i), d = p.dam(i);
    if (s == 0 && d == 0) return r;
    r.d = (11.0 - f[static_cast<size_t>(d)] - 4.0 * f[static_cast<size_t>(s)]) / 16.0;
    if (s > 0 && d > 0) r.f = quad(p, a, i, r.c1, r.c2) + r.d - 1.0;
    return r;
  };
  expect_dense(v);
}

// Bee: second parent the mother queen of the drone with path coefficient
// p; D = 1 - (1 + F(s))/4 - p^2 (1 + F(d)), or 1 with a parent unknown;
// the traced F is a_ii - 0.5 - p.
TEST(InheritanceVariants, BeeMatchesDenseRecursion) {
  VariantRun v;
  v.p = random_pedigree(80, 22u, 0.1);
  v.b.args.mgs = 1;
  v.b.args.bee = 0.367;
  const Pedigree& p = v.p;
  v.rule = [&p](int32_t i, const Dense& a, const std::vector<double>& f) {
    const double pc = 0.367;
    Rule r{0.5, pc, 1.0, 0.0};
    const int32_t s = p.sire(i), d = p.dam(i);
    if (s > 0 && d > 0) {
      r.d = 1.0 - (1.0 + f[static_cast<size_t>(s)]) / 4.0 - pc * pc * (1.0 + f[static_cast<size_t>(d)]);
      r.f = quad(p, a, i, r.c1, r.c2) + r.d - 0.5 - pc;
    }
    return r;
  };
  expect_dense(v);
}

// Open pollination with selfing proportion s0: a first parent alone has
// coefficient (s0 + 1)/2, D = 1 - (s0^2 + 1)/4 (1 + F(s)) and
// F = s0 (1 + F(s))/2; the other entries are autosomal.
TEST(InheritanceVariants, SelfingProportionMatchesDenseRecursion) {
  VariantRun v;
  v.p = random_pedigree(90, 23u, 0.3);
  v.b.args.selfing = 0.5;
  const Pedigree& p = v.p;
  v.rule = [&p](int32_t i, const Dense& a, const std::vector<double>& f) {
    const double s0 = 0.5;
    Rule r{0.5, 0.5, 1.0, 0.0};
    const int32_t s = p.sire(i), d = p.dam(i);
    const double fs = f[static_cast<size_t>(s)], fd = f[static_cast<size_t>(d)];
    if (s > 0 && d == 0) {
      r.c1 = (s0 + 1.0) / 2.0;
      r.d = 1.0 - (s0 * s0 + 1.0) / 4.0 * (1.0 + fs);
      r.f = s0 * (1.0 + fs) / 2.0;
    } else if (s > 0 || d > 0) {
      r.d = 0.5 - (fs + fd) / 4.0;
      if (s > 0 && d > 0) r.f = quad(p, a, i, r.c1, r.c2) + r.d - 1.0;
    }
    return r;
  };
  expect_dense(v);
  // The documented case: s0 = 0.5, one known parent with F = 0.
  Pedigree two;
  two.add(0, 0);
  two.add(1, 0);
  Build b;
  b.args.selfing = 0.5;
  run(two, b);
  EXPECT_DOUBLE_EQ(b.d[2], 0.6875);
  EXPECT_DOUBLE_EQ(b.f[2], 0.25);
}

// Generations of selfing in x: with no parents F from x (x = 3: 0.875,
// x = 12: 1 - 2^-10), D = 1 + F; with one parent F from x and
// D = 0.5 - (F(s) + F(d))/4 + F; with both, the traced F raised by t
// halvings of 1 - F (or to x below one generation), D moved by the same.
TEST(InheritanceVariants, SelfingGenerationsMatchDenseRecursion) {
  VariantRun v;
  v.p = random_pedigree(70, 24u, 0.25);
  const double choices[] = {0.0, 0.3, 3.0, 12.0, 1.0, 0.05, 2.0};
  v.b.x.assign(static_cast<size_t>(v.p.n) + 2, 0.0);
  for (int32_t k = 1; k <= v.p.n; ++k) v.b.x[static_cast<size_t>(k)] = choices[k % 7];
  v.b.args.fgen = 1;
  const Pedigree& p = v.p;
  const std::vector<double> x = v.b.x;
  v.rule = [&p, x](int32_t i, const Dense& a, const std::vector<double>& f) {
    Rule r{0.5, 0.5, 1.0, 0.0};
    const int32_t s = p.sire(i), d = p.dam(i);
    const double xi = x[static_cast<size_t>(i)];
    const auto t = static_cast<int32_t>(xi);
    const double fs = f[static_cast<size_t>(s)], fd = f[static_cast<size_t>(d)];
    if (s == 0 && d == 0) {
      if (xi > 0.0) r.f = xi <= 1.0 ? xi : 1.0 - std::pow(2.0, -std::min(t, 10));
      r.d = 1.0 + r.f;
    } else if (s == 0 || d == 0) {
      r.f = xi >= 1.0 ? 1.0 - std::pow(2.0, -t) : xi;
      r.d = 0.5 - (fs + fd) / 4.0 + r.f;
    } else {
      const double d0 = 0.5 - (fs + fd) / 4.0;
      const double traced = quad(p, a, i, 0.5, 0.5) + d0 - 1.0;
      r.f = traced;
      if (t > 0)
        for (int k = 0; k < t; ++k) r.f = (r.f + 1.0) / 2.0;
      else r.f = std::max(r.f, xi);
      r.d = d0 - traced + r.f;
    }
    return r;
  };
  expect_dense(v);
  EXPECT_DOUBLE_EQ(v.b.f[2], 0.875);  // x = 3, founder
  EXPECT_DOUBLE_EQ(v.b.d[2], 1.875);
  EXPECT_DOUBLE_EQ(v.b.f[3], 1.0 - 1.0 / 1024.0);  // x = 12, founder
}

// Sex-linked: a male takes the X of his dam (coefficients 0, 1/2), a
// female one X from each parent (1, 1/2); base males D = 1/2, females 1;
// F = a_ii - 1/2 for males, a_ii - 1 for females, 0 with a parent unknown.
TEST(InheritanceVariants, SexLinkedMatchesDenseRecursion) {
  std::mt19937 gen(25u);
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  VariantRun v;
  std::vector<int32_t> males, females;
  v.b.sex.assign(2, 0);
  for (int32_t k = 1; k <= 90; ++k) {
    const int32_t sex = k <= 6 ? 1 + k % 2 : (coin(gen) < 0.5 ? 1 : 2);
    int32_t s = 0, d = 0;
    if (k > 6) {
      if (coin(gen) > 0.1) s = males[static_cast<size_t>(coin(gen) * static_cast<double>(males.size()))];
      if (coin(gen) > 0.1) d = females[static_cast<size_t>(coin(gen) * static_cast<double>(females.size()))];
    }
    v.p.add(s, d);
    v.b.sex.push_back(sex);
    (sex == 1 ? males : females).push_back(k);
  }
  v.b.sex.erase(v.b.sex.begin());  // [k] holds entry k
  v.b.args.xlink = 1;
  const Pedigree& p = v.p;
  const std::vector<int32_t> sexes = v.b.sex;
  v.rule = [&p, sexes](int32_t i, const Dense& a, const std::vector<double>& f) {
    const int32_t own = sexes[static_cast<size_t>(i)];
    Rule r{own == 1 ? 0.0 : 1.0, 0.5, 1.0, 0.0};
    const int32_t s = p.sire(i), d = p.dam(i);
    if (d == 0) {
      r.d = s == 0 && own == 2 ? 1.0 : 0.5;
    } else {
      r.d = own == 2 && s == 0 ? (3.0 - f[static_cast<size_t>(d)]) / 4.0 : (1.0 - f[static_cast<size_t>(d)]) / 4.0;
      if (s > 0) r.f = quad(p, a, i, r.c1, r.c2) + r.d - (own == 1 ? 0.5 : 1.0);
    }
    return r;
  };
  expect_dense(v);
}

// Inbred lines and their crosses: every line has a_ii = 2, so A is the
// tabular A with the diagonal held at 2; the lines report the base F.
TEST(InheritanceVariants, InbredLinesMatchTabularAWithDiagonalTwo) {
  const Pedigree p = random_pedigree(70, 26u, 0.1);
  Pedigree crosses;  // no line selfed
  for (int32_t k = 1; k <= p.n; ++k) crosses.add(p.sire(k), p.sire(k) == p.dam(k) ? 0 : p.dam(k));
  Build b;
  b.args.inbred = 1;
  b.args.base_inbreeding = 0.9999;
  run(crosses, b);
  ASSERT_EQ(b.status, 0);
  Dense a(crosses.n);
  for (int32_t i = 1; i <= crosses.n; ++i) {
    for (int32_t j = 1; j < i; ++j) {
      const double v = 0.5 * ((crosses.sire(i) > 0 ? a(crosses.sire(i), j) : 0.0) +
                              (crosses.dam(i) > 0 ? a(crosses.dam(i), j) : 0.0));
      a(i, j) = a(j, i) = v;
    }
    a(i, i) = 2.0;
  }
  EXPECT_LT(worst_difference(dense_store(b.store, crosses.n), testing_support::gauss_jordan_inverse(a)), 1e-9);
  for (int32_t k = 1; k <= crosses.n; ++k) EXPECT_EQ(b.f[static_cast<size_t>(k)], 0.9999);
  // Stacks too shallow for the coancestry expansion: workspace status, not
  // a write past them.
  Build shallow;
  shallow.args.inbred = 1;
  run(crosses, shallow, 3);
  EXPECT_EQ(shallow.status, kAinvWorkspace);
}

struct StopCase {
  const char* name;
  std::vector<int32_t> parents;  // pairs from entry 1
  std::vector<int32_t> sex;      // [k - 1]: sex of entry k (sex-linked cases)
  int32_t inbred, xlink, status;
};

class InheritanceStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(InheritanceStops, ReturnTheEntry) {
  const StopCase& c = GetParam();
  Pedigree p;
  for (size_t k = 0; k + 1 < c.parents.size(); k += 2) p.add(c.parents[k], c.parents[k + 1]);
  Build b;
  b.args.inbred = c.inbred;
  b.args.xlink = c.xlink;
  b.sex.assign(1, 0);
  b.sex.insert(b.sex.end(), c.sex.begin(), c.sex.end());
  run(p, b);
  EXPECT_EQ(b.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, InheritanceStops,
                         ::testing::Values(StopCase{"selfed_line", {0, 0, 1, 1}, {}, 1, 0, 2},
                                           StopCase{"invalid_sex", {0, 0, 0, 0, 1, 2}, {1, 2, 3}, 0, 1, 3},
                                           StopCase{"female_sire", {0, 0, 0, 0, 2, 1}, {1, 2, 1}, 0, 1, 3},
                                           StopCase{"male_dam", {0, 0, 0, 0, 1, 1}, {1, 2, 2}, 0, 1, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bounds: D is raised to 5e-6 and F lowered to 0.99999 (x = 12 generations
// behind a parent of F = 0.875 gives D = 0.5 - 0.875/4 + F, F = 1 - 2^-12;
// a selfing chain drives F to the bound).
TEST(InheritanceVariants, InbreedingIsBoundedBelowOne) {
  Pedigree p;
  p.add(0, 0);
  for (int32_t k = 2; k <= 25; ++k) p.add(k - 1, k - 1);
  Build b;
  b.args.fgen = 1;
  b.x.assign(27, 0.0);
  for (int32_t k = 2; k <= 25; ++k) b.x[static_cast<size_t>(k)] = 12.0;
  run(p, b);
  ASSERT_EQ(b.status, 0);
  EXPECT_EQ(b.f[25], 0.99999);
  EXPECT_GE(b.d[25], 5e-6);
}

}  // namespace
}  // namespace ostrel
