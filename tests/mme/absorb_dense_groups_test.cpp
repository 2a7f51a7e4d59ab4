// The dense block eliminated in groups of m rows (left-looking) against
// the elimination that updates every row at each pivot (m = 1), on
// systems with dense blocks small and large against 10 m, singular
// (aliased) dense equations, dense swaps (also repeated from an earlier
// iteration), a pivot that is only the rounding of larger aliased rows,
// and dense equations with term code 0.
//
// Every figure of m = 2, 3, 8 and 32 must be that of m = 1 to 1e-12
// relative: pivots, ln|C|, y'Py, solutions, order words and singular
// marks, per-term reductions and ranks, the swap notices, the dense
// triangle and the sparse factor rows, and what the denominator-df
// routine sees of the dense block at its marks.  m = 1 itself is checked
// against the dense calculation of support/mme_systems.h (Gaussian
// elimination with partial pivoting of the coefficient matrix without the
// equations found singular; y'Py as the data column's Schur complement),
// which shares nothing with the code under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "mme/absorb_systems.h"
#include "shared/fio/channel_numbers.h"
#include "support/absorb_fixture.h"
#include "support/block_start.h"
#include "support/channel_capture.h"
#include "shared/span1.h"

namespace ostrel::testing_support {
namespace {

// Mean (2), covariate (3), A and B levels: every equation dense, or the
// first `ndense` of them.
Case crossed_dense(int a, int b, int records, int ndense = 0) {
  Case c = crossed_with_covariate(a, b, records);
  c.ndense = ndense > 0 ? ndense : c.sys.n;
  return c;
}

// B levels (2..1+b, random), fixed A levels (2+b..1+a+b, no diagonal),
// covariate x and the mean last, all dense.  The mean is the sum of the A
// levels: the A level eliminated last (position 2+b, above NDENSE/2 as
// b >= a) has no pivot left, and as the block is positive semi-definite
// its row is empty too, so the search finds no swap and it is singular.
Case aliased_levels() {
  const int a = 8;
  const int b = 14;
  const int n = 3 + a + b;
  Case c{"AliasedLevels", System(n), n, {0}, {b, a, 1, 1}};
  for (int i = 0; i < b; ++i) c.codes.push_back(1);
  for (int i = 0; i < a; ++i) c.codes.push_back(2);
  c.codes.push_back(3);
  c.codes.push_back(4);
  Values v;
  for (int r = 0; r < 60; ++r) {
    const int la = r % a;
    const int lb = (r * 5 + r / a) % b;
    const double x = v.next();
    c.sys.add_record(0.4 * x + 0.3 * la - 0.2 * lb + v.next(),
                     {{2 + lb, 1.0}, {2 + b + la, 1.0}, {n - 1, x}, {n, 1.0}});
  }
  for (int i = 0; i < b; ++i) c.sys.add_diagonal(2 + i, 2.0);
  return c;
}

// The crossed system all dense (68 equations) and three Lagrange
// equations after it (69..71: zero diagonal) holding A levels 40, 45 and
// 50 at 0.  Each Lagrange equation is reached before the level it holds
// and has no pivot: the search swaps it with that level (the first
// position below with a coupling, all above NDENSE/2 = 35), which is
// announced on the report (two terms), and it is eliminated at the
// level's position with the level's fill as its (negative) pivot.
Case lagrange_swaps() {
  Case c = crossed_with_covariate(40, 25, 300);
  const int n = c.sys.n + 3;
  System sys(n);
  for (int i = 1; i <= c.sys.n; ++i)
    for (int j = 1; j <= c.sys.n; ++j) sys.at(i, j) = c.sys.at(i, j);
  for (int k = 0; k < 3; ++k) sys.at(n - 2 + k, 40 + 5 * k) = sys.at(40 + 5 * k, n - 2 + k) = 1.0;
  c.sys = sys;
  c.ndense = n;
  for (int k = 0; k < 3; ++k) c.codes.push_back(5);
  c.sizes.push_back(3);
  c.name = "LagrangeSwaps";
  return c;
}

// Herds (2..5), mean (6), animals sparse after them; the first herd has
// one light record (weight 1) against the others' heavy ones (10^4): its
// pivot, eliminated last, is only the rounding of the heavy rows and must
// be found singular.  `all_dense`: the animals in the dense block too.
Case light_level(bool all_dense) {
  const int herds = 4;
  const int animals = 300;
  const int mean = herds + 2;
  const int n = mean + animals;
  Case c{"LightLevel", System(n), all_dense ? n : mean, {}, {herds, 1, animals}};
  c.codes.assign(static_cast<size_t>(n), 3);
  c.codes[0] = 0;
  for (int e = 2; e <= herds + 1; ++e) c.codes[static_cast<size_t>(e - 1)] = 1;
  c.codes[static_cast<size_t>(mean - 1)] = 2;
  Values v;
  for (int a = 0; a < animals; ++a) {
    const int herd = a == 0 ? 2 : 3 + a % (herds - 1);
    const double x = a == 0 ? 1.0 : 100.0;
    c.sys.add_record(x * (3.0 + v.next()), {{herd, x}, {mean, x}, {mean + 1 + a, x}});
    c.sys.add_diagonal(mean + 1 + a, 2.3);
  }
  return c;
}

// The crossed system all dense with the B levels under term code 0 and
// one more equation (the last) with no entries at all, also code 0.
Case term_code_zero() {
  const int a = 12;
  const int b = 9;
  Case c = crossed_with_covariate(a, b, 90);
  System sys(c.sys.n + 1);
  for (int i = 1; i <= c.sys.n; ++i)
    for (int j = 1; j <= c.sys.n; ++j) sys.at(i, j) = c.sys.at(i, j);
  c.sys = sys;
  c.ndense = sys.n;
  for (int i = 0; i < b; ++i) c.codes[static_cast<size_t>(3 + a + i)] = 0;
  c.codes.push_back(0);
  c.sizes.push_back(1);
  c.name = "TermCodeZero";
  return c;
}

struct GroupCase {
  std::string name;
  Case (*make)();
  int singular;       // equations found singular
  int swaps;          // dense swaps made
  double rel;         // agreement of m = 1 with the dense calculation
  bool repeat_order;  // a second iteration from the order the first one left
};

void PrintTo(const GroupCase& k, std::ostream* os) { *os << k.name; }

// The dense block as the denominator-df routine sees it at each mark; the
// mark moves back one term per call.
struct Seen {
  int32_t nt = 0;
  std::vector<std::vector<double>> blocks;
};

void see_block(void* context, RowStore& store, std::span<int32_t>, int32_t& mark, int32_t& term,
               std::span<const int32_t> sizes, std::span<const double>) {
  auto* seen = static_cast<Seen*>(context);
  seen->blocks.emplace_back(store.val.begin() + 1, store.val.begin() + 1 + seen->nt);
  mark -= sizes[static_cast<size_t>(term)];
  --term;
}

// One absorption of the case with m rows per group, its report lines and
// what the denominator-df routine saw.
struct GroupedRun {
  Absorption ab;
  std::vector<int32_t> ddf_work;
  Seen seen;
  std::vector<std::string> report;

  GroupedRun(const Case& c, int32_t m, const std::vector<int>& order, int32_t iteration)
      : ab(c.sys, c.ndense, c.codes, c.sizes), ddf_work(c.sizes.size() * c.sizes.size() + 2, 0) {
    if (!order.empty()) ab.set_order(order);
    ab.args.dense_group = m;
    ab.args.iteration = iteration;
    ddf_work[1] = -113;
    seen.nt = c.ndense * (c.ndense + 1) / 2;
    ab.args.ddf = DdfHook{see_block, &seen, ddf_work};
    ChannelCapture capture(channel::kReport);
    EXPECT_EQ(ab.run(), 0);
    report = capture.lines();
  }
};

// The equations whose positions got no pivot.
std::set<int> singular_equations(const Absorption& ab) {
  std::set<int> s;
  for (int32_t p = 2; p <= ab.buffers.store.neq; ++p)
    if (ab.pivots[p] == 0.0) s.insert(ab.table.table.order(p));
  return s;
}

void expect_same(double got, double want, double scale, const std::string& what) {
  EXPECT_LE(std::fabs(got - want), 1e-12 * std::max(std::fabs(got), std::fabs(want)) + 1e-15 * scale)
      << what << ": " << got << " against " << want;
}

void expect_same_results(const Case& c, const GroupedRun& got, const GroupedRun& want) {
  const Absorption& g = got.ab;
  const Absorption& w = want.ab;
  double scale = 1.0;
  for (int e = 1; e <= c.sys.n; ++e) scale = std::max(scale, std::fabs(c.sys.at(e, e)));
  EXPECT_EQ(g.table.words, w.table.words);  // order words and singular marks
  EXPECT_EQ(g.args.singular_count, w.args.singular_count);
  EXPECT_EQ(g.args.swap_count, w.args.swap_count);
  EXPECT_EQ(g.term_rank, w.term_rank);
  EXPECT_EQ(got.report, want.report);
  expect_same(g.args.logdet, w.args.logdet, scale, "ln|C|");
  expect_same(g.ypy(), w.ypy(), scale, "y'Py");
  for (size_t t = 1; t < g.term_ss.size(); ++t)
    expect_same(g.term_ss[t], w.term_ss[t], scale, "reduction of term " + std::to_string(t));
  for (int p = 2; p <= c.sys.n; ++p) {
    expect_same(g.pivots[p], w.pivots[p], scale, "1/pivot at " + std::to_string(p));
    expect_same(g.solutions[p], w.solutions[p], scale, "solution " + std::to_string(p));
  }
  const RowStore& a = g.buffers.store;
  const RowStore& b = w.buffers.store;
  for (int i = 1; i <= c.ndense; ++i)
    for (int j = 1; j <= i; ++j)
      expect_same(a.dense(i, j), b.dense(i, j), scale, "dense (" + std::to_string(i) + "," + std::to_string(j) + ")");
  ASSERT_EQ(a.ltop, b.ltop);
  for (int p = c.ndense + 1; p <= c.sys.n; ++p) {
    ASSERT_EQ(a.istart(p), b.istart(p)) << "factor row of position " << p;
    for (int64_t k = a.istart(p); k > a.istart(p - 1); --k) {
      ASSERT_EQ(a.column(k), b.column(k)) << "position " << p;
      expect_same(a.value(k), b.value(k), scale, "factor row " + std::to_string(p));
    }
  }
  ASSERT_EQ(got.seen.blocks.size(), want.seen.blocks.size());
  for (size_t call = 0; call < got.seen.blocks.size(); ++call)
    for (size_t i = 0; i < got.seen.blocks[call].size(); ++i)
      expect_same(got.seen.blocks[call][i], want.seen.blocks[call][i], scale,
                  "dense block at denominator-df call " + std::to_string(call));
}

// m = 1 against the dense calculation without the equations it found
// singular.
void expect_matches_reference(const Case& c, const GroupCase& k, const Absorption& ab) {
  const std::set<int> singular = singular_equations(ab);
  EXPECT_EQ(static_cast<int>(singular.size()), k.singular);
  EXPECT_EQ(ab.args.singular_count, k.singular);
  EXPECT_EQ(ab.args.swap_count, k.swaps);
  const Reference ref = reference_solve(c.sys, singular);
  expect_close(ab.args.logdet, ref.logdet, k.rel, "ln|C|");
  expect_close(ab.ypy(), ref.ypy, k.rel, "y'Py");
  for (int e = 2; e <= c.sys.n; ++e) expect_close(ab.solutions[e], ref.solutions[e], k.rel, "solution");
}

class DenseGroupsTest : public ::testing::TestWithParam<std::tuple<GroupCase, int>> {
 protected:
  void SetUp() override { start_first_run(); }
};

TEST_P(DenseGroupsTest, GivesTheResultsOfOneRowAtATime) {
  const auto& [k, m] = GetParam();
  const Case c = k.make();
  std::vector<int> order;
  int32_t iteration = 1;
  if (k.repeat_order) {
    const GroupedRun first(c, 1, {}, 1);
    order = first.ab.order();
    iteration = 2;
  }
  const GroupedRun one(c, 1, order, iteration);
  const GroupedRun grouped(c, m, order, iteration);
  if (m == 1) expect_matches_reference(c, k, one.ab);
  expect_same_results(c, grouped, one);
  EXPECT_EQ(one.report.size(), static_cast<size_t>(k.swaps));
}

// Singular counts: one per exact linear dependence of the system; swaps:
// one per Lagrange equation reached before the level it holds.
const GroupCase kCases[] = {
    {"OneWay", one_way, 0, 0, 1e-10, false},
    {"Covariate", [] { return covariate(); }, 0, 0, 1e-10, false},
    {"DenseBlock", dense_block, 0, 0, 1e-10, false},
    {"AliasedCovariate", aliased_covariate, 1, 0, 1e-10, false},
    {"RedundantLevel", redundant_level, 1, 0, 1e-10, false},
    {"CrossedPartlyDense", [] { return crossed_dense(40, 25, 300, 30); }, 0, 0, 1e-10, false},
    {"CrossedAllDense", [] { return crossed_dense(40, 25, 300); }, 0, 0, 1e-10, false},
    // The mean beside the sums of 300 and 400 levels: the solutions of
    // both calculations carry rounding of a few 1e-9.
    {"CrossedWideDense", [] { return crossed_dense(300, 400, 2400); }, 0, 0, 1e-7, false},
    {"AliasedLevels", aliased_levels, 1, 0, 1e-9, false},
    {"LagrangeSwaps", lagrange_swaps, 0, 3, 1e-10, false},
    {"LagrangeSwapsRepeated", lagrange_swaps, 0, 3, 1e-10, true},
    {"LightLevel", [] { return light_level(false); }, 1, 0, 1e-6, false},
    {"LightLevelAllDense", [] { return light_level(true); }, 1, 0, 1e-6, false},
    {"TermCodeZero", term_code_zero, 1, 0, 1e-10, false},
};

INSTANTIATE_TEST_SUITE_P(Systems, DenseGroupsTest,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(1, 2, 3, 8, 32)),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + "M" + std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace ostrel::testing_support
