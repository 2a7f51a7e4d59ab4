// The sire-group builder: inbreeding against ancestor tracing
// (inbreeding_meuwissen_luo, itself checked against the tabular A in
// inbreeding_test.cpp) on generated pedigrees of a few thousand entries,
// and the inverse against the dense inverse of the tabular A.
#include "genetics/sire_groups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "genetics/inbreeding.h"
#include "pedigree_fixture.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

using testing_support::Pedigree;

struct SireBuild {
  std::vector<int32_t> nodes, numbers, order, mates, ups;
  std::vector<double> values, f, d, work;
  InverseRowStore store;
  SireGroupArgs args;
  int32_t status = -99;
};

void run(const Pedigree& p, SireBuild& b) {
  const auto m = static_cast<size_t>(p.n) + 1;
  const int64_t cap = 4 * static_cast<int64_t>(p.n);
  b.nodes.assign(2 * cap + 1, 0);
  b.values.assign(cap + 1, 0.0);
  b.store.nodes = b.nodes;
  b.store.values = b.values;
  b.store.capacity = cap;
  for (auto* v : {&b.f, &b.d, &b.work}) v->assign(m, 0.0);
  for (auto* v : {&b.numbers, &b.order, &b.mates}) v->assign(m, 0);
  b.ups.assign(2 * m, 0);
  SireGroupArgs& a = b.args;
  a.parents = p.parents;
  a.n = p.n;
  a.store = &b.store;
  a.f = b.f;
  a.d = b.d;
  a.work = b.work;
  a.parent_number = b.numbers;
  a.order = b.order;
  a.largest_mate = b.mates;
  a.parent_parents = b.ups;
  b.status = q7vaisic(a);
}

std::vector<double> traced_f(const Pedigree& p) {
  const auto m = static_cast<size_t>(p.n) + 1;
  std::vector<double> f(m), d(m), l(m);
  std::vector<int32_t> waiting(static_cast<size_t>(inbreeding_int_words(p.n)));
  InbreedingArgs t;
  t.parents = p.parents;
  t.n = p.n;
  t.f = f;
  t.d = d;
  t.l = l;
  t.waiting = waiting;
  EXPECT_EQ(inbreeding_meuwissen_luo(t), 0);
  return f;
}

class SireGroupPedigrees : public ::testing::TestWithParam<std::tuple<int32_t, uint32_t, bool>> {};

TEST_P(SireGroupPedigrees, InbreedingEqualsAncestorTracing) {
  const auto [n, seed, selfing] = GetParam();
  const Pedigree p = testing_support::generate_pedigree(n, seed, selfing);
  SireBuild b;
  run(p, b);
  ASSERT_EQ(b.status, 0);
  const std::vector<double> want = traced_f(p);
  double worst = 0.0;
  double largest = 0.0;
  for (int32_t k = 1; k <= p.n; ++k) {
    worst = std::max(worst, std::fabs(b.f[static_cast<size_t>(k)] - want[static_cast<size_t>(k)]));
    largest = std::max(largest, want[static_cast<size_t>(k)]);
  }
  EXPECT_LT(worst, 1e-12);
  EXPECT_GT(largest, 0.1);  // the pedigree is inbred enough to tell
}

INSTANTIATE_TEST_SUITE_P(Generated, SireGroupPedigrees,
                         ::testing::Values(std::make_tuple(3000, 31u, false), std::make_tuple(4000, 32u, false),
                                           std::make_tuple(2000, 33u, true)));

// A small pedigree: every element of the inverse and log |A| against the
// dense inverse and Cholesky factor of the tabular A.
TEST(SireGroups, InverseEqualsDenseInverse) {
  const Pedigree p = testing_support::generate_pedigree(150, 34u, false);
  SireBuild b;
  run(p, b);
  ASSERT_EQ(b.status, 0);
  testing_support::Dense a = testing_support::tabular_a(p);
  const testing_support::Dense inv = testing_support::gauss_jordan_inverse(a);
  testing_support::Dense got(p.n);
  for (int32_t r = 1; r <= p.n; ++r)
    for (int64_t k = r;; k = b.store.link(k)) {
      got(r, b.store.column(k)) += b.store.value(k);
      if (b.store.column(k) != r) got(b.store.column(k), r) += b.store.value(k);
      if (b.store.link(k) <= 0) break;
    }
  double worst = 0.0;
  for (int32_t i = 1; i <= p.n; ++i)
    for (int32_t j = 1; j <= p.n; ++j) worst = std::max(worst, std::fabs(got(i, j) - inv(i, j)));
  EXPECT_LT(worst, 1e-9);
  EXPECT_NEAR(b.args.logdet, testing_support::cholesky_logdet(a), 1e-9);
}

// Offspring of a sire and his daughter: 1/4; an entry with only its dam
// known takes the base value; full sibs share one F.
TEST(SireGroups, SmallCases) {
  Pedigree p;
  p.add(0, 0);  // 1 sire
  p.add(0, 0);  // 2 dam
  p.add(1, 2);  // 3 daughter
  p.add(1, 3);  // 4
  p.add(1, 3);  // 5 full sib of 4
  p.add(0, 3);  // 6 dam only
  SireBuild b;
  b.args.base_inbreeding = 0.05;
  run(p, b);
  ASSERT_EQ(b.status, 0);
  EXPECT_DOUBLE_EQ(b.f[4], 0.25);
  EXPECT_DOUBLE_EQ(b.f[5], 0.25);
  EXPECT_DOUBLE_EQ(b.f[6], 0.05);
}

// An inbreeding outside 0..1 lists the entry and its ancestors on the
// screen and stops the build with the entry's number.
TEST(SireGroups, InbreedingOutsideZeroToOneStopsWithTheEntry) {
  Pedigree p;
  p.add(0, 0);
  p.add(1, 0);
  testing_support::ChannelCapture screen(6);
  SireBuild b;
  b.args.base_inbreeding = -0.1;
  run(p, b);
  EXPECT_EQ(b.status, 1);
  const std::vector<std::string> lines = screen.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("-0.1"), std::string::npos) << lines[0];
}

TEST(SireGroups, QuicksortOrdersByFirstParent) {
  std::mt19937 gen(35u);
  Pedigree p;
  for (int32_t k = 1; k <= 5000; ++k) p.add(std::uniform_int_distribution<int32_t>(0, 300)(gen), 0);
  std::vector<int32_t> order(5001);
  for (int32_t k = 1; k <= 5000; ++k) order[static_cast<size_t>(k)] = k;
  EXPECT_TRUE(myquicksort(p.parents, order, 5000, 6));
  for (int32_t k = 2; k <= 5000; ++k)
    EXPECT_LE(p.sire(order[static_cast<size_t>(k - 1)]), p.sire(order[static_cast<size_t>(k)]));
  std::vector<int32_t> sorted(order.begin() + 1, order.end());
  std::sort(sorted.begin(), sorted.end());
  for (int32_t k = 1; k <= 5000; ++k) EXPECT_EQ(sorted[static_cast<size_t>(k - 1)], k);
}

}  // namespace
}  // namespace ostrel
