// The routines that prepare the pool rows of the AI step: the XFA
// transfer (q7vwvb) and the two-block merge (q7vwvc), on hand-made rows.
// Expected rows are formed in the test by the rule itself applied to dense
// copies of the rows (target += loading x source, or pool row += random
// row), not by the code's node walks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "reml/ai_wrapper.h"
#include "reml/wv_residual.h"
#include "support/block_start.h"
#include "support/fatal_stop.h"
#include "support/mme_fixture.h"
#include "support/wv_fixture.h"

namespace ostrel {
namespace {

using testing_support::NodeArea;
using testing_support::read_rows;

constexpr int32_t kColumns = 4;
using Rows = std::vector<std::vector<double>>;  // [equation][column]

// A pool of `neq` rows with room for `capacity` nodes, rows put in by the
// insert rule from (equation, column, value) triples.
struct PoolFixture {
  NodeArea area;
  WvPool pool;
  int32_t neq;
  PoolFixture(int32_t rows, int64_t capacity) : area(capacity + 2), neq(rows) {
    pool = WvPool{area.view()};
    pool.capacity = capacity;
    pool.start(rows);
  }
  void put(int32_t e, int32_t column, double value) {
    int64_t no_cursor = 0;
    q7vwvs(pool.nodes, pool.used, no_cursor, e, column, value);
  }
  Rows rows() const { return read_rows(pool.nodes, neq, kColumns); }
};

struct Entry {
  int32_t e, column;
  double value;
};

// Dense rows of the entries.
Rows dense(int32_t neq, const std::vector<Entry>& entries) {
  Rows r(static_cast<size_t>(neq) + 1, std::vector<double>(kColumns + 1, 0.0));
  for (const Entry& x : entries) r[static_cast<size_t>(x.e)][static_cast<size_t>(x.column)] += x.value;
  return r;
}

void expect_rows(const Rows& got, const Rows& want) {
  for (size_t e = 1; e < want.size(); ++e)
    for (int32_t c = 1; c <= kColumns; ++c)
      EXPECT_DOUBLE_EQ(got[e][static_cast<size_t>(c)], want[e][static_cast<size_t>(c)])
          << "row " << e << " column " << c;
}

// An XFA structure of order 3: traits 1 and 2, one factor.  Parameters
// [1] psi_1, [2] psi_2, [3] lambda_1, [4] lambda_2 (loading of trait i at
// l p + i).
struct XfaCase {
  const char* name;
  int32_t layout;
  double psi1, psi2;
  std::vector<int32_t> source_of_trait1;  // equations of trait 1 for j = 1, 2
  std::vector<int32_t> source_of_trait2;
  std::vector<int32_t> factor;  // equations of the factor level for j = 1, 2
};

TEST(XfaTransferTest, RowsOfZeroVarianceTraitsGoIntoTheFactorRows) {
  // Layout 1 (XFA first, m = 2): equation 1 + (i - 1) 2 + j.  Layout 2 (XFA
  // last, m = 2): equation 1 + i + (j - 1) 3.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const XfaCase cases[] = {
      {"layout 1, trait 1 zero", 1, 0.0, 0.5, {2, 3}, {4, 5}, {6, 7}},
      {"layout 2, trait 1 minus zero, trait 2 not-a-number", 2, -0.0, nan, {2, 5}, {3, 6}, {4, 7}},
      {"layout 2, both traits zero", 2, 0.0, 0.0, {2, 5}, {3, 6}, {4, 7}},
      {"layout 1, a tiny variance transfers nothing", 1, 1e-300, 0.7, {2, 3}, {4, 5}, {6, 7}},
  };
  const double lambda[] = {1.5, -0.25};
  for (const XfaCase& c : cases) {
    SCOPED_TRACE(c.name);
    PoolFixture f(7, 60);
    // Sources with columns on both sides of the target's entries; the
    // first factor row has one entry (column 2), the second is empty.
    std::vector<Entry> entries = {{c.source_of_trait1[0], 1, 1.0},  {c.source_of_trait1[0], 3, 2.0},
                                  {c.source_of_trait1[1], 2, -1.0}, {c.source_of_trait2[0], 4, 3.0},
                                  {c.source_of_trait2[1], 1, 0.5},  {c.factor[0], 2, 4.0}};
    for (const Entry& x : entries) f.put(x.e, x.column, x.value);
    Rows want = dense(7, entries);
    const double psi[] = {c.psi1, c.psi2};
    const std::vector<int32_t>* sources[] = {&c.source_of_trait1, &c.source_of_trait2};
    for (int i = 0; i < 2; ++i) {
      if (!(psi[i] == 0.0)) continue;
      for (int j = 0; j < 2; ++j)
        for (int32_t col = 1; col <= kColumns; ++col)
          want[static_cast<size_t>(c.factor[static_cast<size_t>(j)])][static_cast<size_t>(col)] +=
              lambda[i] * want[static_cast<size_t>((*sources[i])[static_cast<size_t>(j)])][static_cast<size_t>(col)];
    }
    const std::vector<double> xfa = {0.0, c.psi1, c.psi2, lambda[0], lambda[1]};
    const int32_t first = c.layout == 1 ? 3 : 2, second = c.layout == 1 ? 2 : 3;
    EXPECT_EQ(q7vwvb(f.pool, 1, first, second, c.layout, 1, xfa, 2), 0);
    expect_rows(f.rows(), want);
  }
}

TEST(XfaTransferTest, ZeroProductsAreStoredAndAFullPoolReturnsOne) {
  // A zero loading still inserts its products: the empty factor row gets
  // the source's two columns, valued 0.
  PoolFixture f(7, 60);
  f.put(2, 1, 1.0);
  f.put(2, 3, 2.0);
  const int64_t before = f.pool.used;
  const std::vector<double> xfa = {0.0, 0.0, 0.5, 0.0, 1.0};
  ASSERT_EQ(q7vwvb(f.pool, 1, 3, 2, 1, 1, xfa, 2), 0);
  EXPECT_EQ(f.pool.nodes.column(6), 1);
  EXPECT_EQ(f.pool.nodes.value(6), 0.0);
  EXPECT_EQ(f.pool.used, before + 1);  // column 3 appended after the head

  // New nodes only from the high-water mark: none left below the capacity.
  PoolFixture g(7, 10);
  g.put(2, 1, 1.0);
  g.put(2, 3, 2.0);
  g.put(6, 2, 1.0);
  EXPECT_EQ(q7vwvb(g.pool, 1, 3, 2, 1, 1, xfa, 2), 1);
}

// Terms: a fixed term (code 0, 1 equation), a two-block term (structures
// 1 and 2, orders 2 x 2, block count 2 on the second), a term with block
// count 1 (structure 3, order 2) and a two-block term of another submodel
// (structure 4, order 2).  Equations: 2 | 3..6 | 7..8 | 9..10.
class TwoBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::start_first_run();
    owner.add_structure(2, form_class::kUs);
    owner.add_structure(2, form_class::kIdentity);
    owner.add_structure(2, form_class::kIdentity);
    owner.add_structure(2, form_class::kDiag);
    owner.record(2).level_divisor() = 2;
    owner.record(4).level_divisor() = 2;
    table = owner.table();
  }

  testing_support::FormedOwner owner;
  StructureTable table = owner.table();
  std::vector<int32_t> sizes = {0, 1, 4, 2, 2}, codes = {0, 0, 20001, 10003, 10004}, submodels = {0, 0, 0, 1, 2};
};

TEST_F(TwoBlockTest, RowsOfTwoBlockTermsOfTheSubmodelAreAddedIntoThePool) {
  constexpr int32_t neq = 10;
  NodeArea random(80);
  int64_t count = neq;
  std::vector<Entry> random_entries;
  for (int32_t e = 3; e <= 10; ++e)
    for (int32_t c = 1; c <= kColumns; ++c)
      if ((e + c) % 3 != 0) random_entries.push_back({e, c, std::sin(0.9 * e + 1.7 * c)});
  for (const Entry& x : random_entries) {
    int64_t no_cursor = 0;
    q7vwvs(random.view(), count, no_cursor, x.e, x.column, x.value);
  }
  PoolFixture f(neq, 120);
  const std::vector<Entry> pool_entries = {{3, 2, 1.0}, {4, 4, -2.0}, {8, 1, 5.0}};
  for (const Entry& x : pool_entries) f.put(x.e, x.column, x.value);

  std::vector<int32_t> words(2 * neq + 1, 0);
  for (int32_t e = 1; e <= neq; ++e) words[static_cast<size_t>(2 * e)] = e;
  std::vector<double> rec(8, 0.0), rd(8, 0.0);
  std::vector<int32_t> rc(8, 0), rdc(8, 0), inv(neq + 1, 0);
  WvSpill spill{0, 0, 7, rec, rc, rd, rdc, inv, 19};
  std::vector<double> work(kColumns + 1, 0.0);
  TwoBlockMerge a;
  a.random_rows = random.view();
  a.target = WvPoolAccess{&f.pool, &spill, WvWindow{1, neq, EquationTable{words}, 0}};
  a.n = kColumns;
  a.terms = TermTables{4, sizes, codes, submodels, &table, {}};
  a.current_submodel = 1;
  a.working_row = work;
  int32_t ierr = 0;
  ASSERT_EQ(q7vwvc(a, ierr), 0);
  EXPECT_EQ(ierr, 0);

  // Only equations 3..6 (the two-block term of every submodel) receive
  // their random rows; the other terms are passed over.
  Rows want = dense(neq, pool_entries);
  for (const Entry& x : random_entries)
    if (x.e >= 3 && x.e <= 6) want[static_cast<size_t>(x.e)][static_cast<size_t>(x.column)] += x.value;
  expect_rows(f.rows(), want);
  for (int32_t c = 1; c <= kColumns; ++c) EXPECT_EQ(work[static_cast<size_t>(c)], 0.0);

  // The same with no room and spilling off: failure 6.
  PoolFixture g(neq, neq + 3);
  a.target.pool = &g.pool;
  ierr = 0;
  EXPECT_EQ(q7vwvc(a, ierr), 1);
  EXPECT_EQ(ierr, 6);
}

// The pool seen by position (PoolRows): rows spilled to the scratch file
// and rows in memory with a chain added since are read whole and consumed
// (their chains go to the free list); a spilled head whose entry count
// runs past its record ends in the fatal stop instead of a read beyond it.
class PoolRowsTest : public ::testing::Test {
 protected:
  static constexpr int32_t kNeq = 6;
  void SetUp() override {
    testing_support::start_first_run();
    for (int32_t e = 2; e <= kNeq; ++e)
      for (int32_t c = 1; c <= kColumns; ++c)
        if ((e * c) % 4 != 1) entries.push_back({e, c, 0.5 * e - 0.3 * c});
    for (const Entry& x : entries) f.put(x.e, x.column, x.value);
    words.assign(2 * kNeq + 1, 1);
    for (int32_t p = 1; p <= kNeq; ++p) words[static_cast<size_t>(2 * p)] = p;
    spill = WvSpill{-64, 0, 16, rec, rc, rd, rdc, inv, 19};
    window = WvWindow{1, kNeq, EquationTable{words}, 1};
    q7vwvt(f.pool, kColumns, window, spill);  // spills every row of the window
    f.put(3, 2, 10.0);                        // a chain after the spill
    entries.push_back({3, 2, 10.0});
  }
  void TearDown() override { wv_close_spill(spill); }

  PoolFixture f{kNeq, 60};
  std::vector<Entry> entries;
  std::vector<int32_t> words;
  std::vector<double> rec = std::vector<double>(17, 0.0), rd = std::vector<double>(17, 0.0);
  std::vector<int32_t> rc = std::vector<int32_t>(17, 0), rdc = std::vector<int32_t>(17, 0),
                       inv = std::vector<int32_t>(kNeq + 1, 0);
  WvSpill spill;
  WvWindow window;
};

TEST_F(PoolRowsTest, SpilledRowsAreReadWholeAndConsumed) {
  ASSERT_GT(spill.channel, 0);
  PoolRows rows(f.pool, spill, window, kColumns);
  const Rows want = dense(kNeq, entries);
  for (int32_t p = 2; p <= kNeq; ++p) {
    ASSERT_LT(f.pool.nodes.column(p), 0) << p;
    const int64_t free_before = f.pool.free_count;
    std::vector<double> row(kColumns + 1, 0.0);
    ASSERT_TRUE(rows.take(p, row));
    for (int32_t c = 1; c <= kColumns; ++c)
      EXPECT_DOUBLE_EQ(row[static_cast<size_t>(c)], want[static_cast<size_t>(p)][static_cast<size_t>(c)])
          << p << " " << c;
    EXPECT_EQ(f.pool.nodes.next(p), -1);
    EXPECT_EQ(f.pool.free_count, free_before + (p == 3 ? 1 : 0));  // the chain's node is freed
  }
  std::vector<double> empty(kColumns + 1, 0.0);
  EXPECT_FALSE(rows.take(1, empty));
}

TEST_F(PoolRowsTest, ADamagedSpilledHeadEndsInTheFatalStop) {
  PoolRows rows(f.pool, spill, window, kColumns);
  f.pool.nodes.value(4) = spill.length + 5.01;
  std::vector<double> row(kColumns + 1, 0.0);
  testing_support::expect_fatal_stop([&] { rows.take(4, row); });
}

}  // namespace
}  // namespace ostrel
