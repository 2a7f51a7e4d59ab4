// The working-variate buffer: rows accumulated in the pool, spilled to the
// scratch file and merged, read back and compared with sums formed
// directly in the test; the failure paths end in the fatal stop.
#include "reml/wv_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "reml/wv_buffer_steps.h"
#include "shared/fio/channels.h"
#include "support/fatal_stop.h"

namespace ostrel {
namespace {

constexpr int32_t kNeq = 6;
constexpr int32_t kN = 4;  // working-variate columns

class WvBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { make(400, 0, 6800); }
  void TearDown() override { wv_close_spill(spill); }

  void make(int64_t capacity, int32_t channel, int32_t length) {
    links.assign(static_cast<std::size_t>(2 * capacity + 3), 0);
    values.assign(static_cast<std::size_t>(capacity + 2), 0.0);
    pool = WvPool{ValueNodes{links, values}};
    pool.capacity = capacity;
    pool.start(kNeq);
    rec_v.assign(static_cast<std::size_t>(length) + 1, 0.0);
    rec_c.assign(static_cast<std::size_t>(length) + 1, 0);
    read_v = rec_v;
    read_c = rec_c;
    inverse.assign(kNeq + 1, 0);
    spill = WvSpill{channel, 0, length, rec_v, rec_c, read_v, read_c, inverse, 6};
    eq_words.assign(2 * kNeq + 1, 0);
    for (int32_t e = 1; e <= kNeq; ++e) {
      eq_words[static_cast<std::size_t>(2 * e - 1)] = 1;
      eq_words[static_cast<std::size_t>(2 * e)] = e;
    }
    window = WvWindow{1, kNeq, EquationTable{eq_words}, 0};
    want.assign(kNeq + 1, std::vector<double>(kN + 1, 0.0));
  }

  // Adds c v to row e, in the buffer and in the directly formed sums.
  void add(int32_t e, double c, const std::vector<double>& v) {
    q7vwvv(pool, e, c, v, kN, window, spill);
    for (int32_t j = 1; j <= kN; ++j)
      if (std::fabs(c * v[static_cast<std::size_t>(j)]) > 1e-15)
        want[static_cast<std::size_t>(e)][static_cast<std::size_t>(j)] += c * v[static_cast<std::size_t>(j)];
  }
  // A fixed series of additions touching every row several times.
  void fill_rows() {
    for (int32_t round = 0; round < 6; ++round)
      for (int32_t e = 1; e <= kNeq; ++e) {
        std::vector<double> v(kN + 1, 0.0);
        for (int32_t j = 1; j <= kN; ++j)
          if ((e + j + round) % 3 != 0) v[static_cast<std::size_t>(j)] = std::sin(e * 0.7 + j * 1.1 + round);
        add(e, 0.5 + round, v);
      }
  }

  // Row e read back: its file entries (when spilled) and its memory nodes.
  std::vector<double> row(int32_t e) {
    std::vector<double> out(kN + 1, 0.0);
    const ValueNodes& nd = pool.nodes;
    int64_t k = e;
    if (nd.column(e) < 0) {
      const int64_t position = -nd.column(e);
      const int64_t record = (position - 1) / spill.length + 1;
      const auto at = static_cast<int32_t>((position - 1) % spill.length + 1);
      wv_read_record(spill, record);
      EXPECT_EQ(spill.read_codes[at], -e);
      const auto count = static_cast<int32_t>(nd.value(e));
      out[1] += spill.read_values[at];
      for (int32_t i = at + 1; i < at + count; ++i)
        out[static_cast<std::size_t>(spill.read_codes[i])] += spill.read_values[i];
      k = nd.next(e);
    } else if (nd.column(e) == 0) {
      return out;
    }
    for (; k > 0; k = nd.next(k)) out[static_cast<std::size_t>(nd.column(k))] += nd.value(k);
    return out;
  }
  void expect_rows_equal_sums() {
    for (int32_t e = 1; e <= kNeq; ++e) {
      const std::vector<double> got = row(e);
      for (int32_t j = 1; j <= kN; ++j)
        EXPECT_NEAR(got[static_cast<std::size_t>(j)], want[static_cast<std::size_t>(e)][static_cast<std::size_t>(j)],
                    1e-13)
            << "row " << e << " column " << j;
    }
  }

  std::vector<int32_t> links, rec_c, read_c, inverse, eq_words;
  std::vector<double> values, rec_v, read_v;
  WvPool pool;
  WvSpill spill;
  WvWindow window;
  std::vector<std::vector<double>> want;
};

TEST_F(WvBufferTest, RoomyPoolNeverSpillsAndHoldsTheSums) {
  make(400, -91, 12);
  fill_rows();
  EXPECT_EQ(spill.channel, -91);  // never opened
  EXPECT_FALSE(fio::is_open(91));
  EXPECT_EQ(pool.free_count, 0);
  expect_rows_equal_sums();
}

// A pool of 20 nodes cannot hold 6 rows of 4 columns: rows are spilled,
// merged with the entries added later and the file rewritten; every row
// read back equals the directly formed sums.
TEST_F(WvBufferTest, SmallPoolSpillsAndReadsBackUnchanged) {
  make(24, -91, 12);
  fill_rows();
  EXPECT_GT(spill.channel, 0);
  EXPECT_GT(spill.records, 0);
  ASSERT_GE(pool.free_count, 0);
  bool spilled = false;
  for (int32_t e = 1; e <= kNeq; ++e) spilled = spilled || pool.nodes.column(e) < 0;
  EXPECT_TRUE(spilled);
  expect_rows_equal_sums();
}

TEST_F(WvBufferTest, ConsumedRowIsDroppedAtTheNextMerge) {
  make(24, -91, 12);
  fill_rows();
  int32_t consumed = 0;
  for (int32_t e = kNeq; e >= 2 && consumed == 0; --e)
    if (pool.nodes.column(e) < 0 && pool.nodes.next(e) == 0) consumed = e;
  ASSERT_NE(consumed, 0);
  pool.nodes.next(consumed) = -1;
  q7vwvt(pool, kN, window, spill);  // spills what is left, then merges
  for (int64_t k = 1; k <= spill.records; ++k) {
    wv_read_record(spill, k);
    for (int32_t i = 1; i <= spill.length && spill.read_codes[i] != 0; ++i)
      EXPECT_NE(spill.read_codes[i], -consumed) << "record " << k;
  }
  want[static_cast<std::size_t>(consumed)].assign(kN + 1, 0.0);
  for (int32_t e = 1; e <= kNeq; ++e)
    if (e != consumed) {
      const std::vector<double> got = row(e);
      for (int32_t j = 1; j <= kN; ++j)
        EXPECT_NEAR(got[static_cast<std::size_t>(j)], want[static_cast<std::size_t>(e)][static_cast<std::size_t>(j)],
                    1e-13);
    }
}

TEST_F(WvBufferTest, NoRoomWithSpillingOffIsReported) {
  make(10, 0, 12);
  fill_rows();
  EXPECT_EQ(pool.free_count, -10);
}

TEST_F(WvBufferTest, WrongFreeCountIsCorrected) {
  make(24, -91, 12);
  pool.free_count = 3;  // the list holds none
  q7vwvt(pool, kN, window, spill);
  EXPECT_GE(pool.free_count, 0);
}

TEST_F(WvBufferTest, CorruptStateEndsInTheFatalStop) {
  // A row pointing outside the pool.
  make(40, 0, 12);
  add(2, 1.0, {0.0, 0.0, 1.0, 0.0, 0.0});
  pool.nodes.next(2) = 999;
  testing_support::expect_fatal_stop([&] { add(2, 1.0, {0.0, 0.0, 0.0, 0.0, 1.0}); });
  // A free count that says nodes are free while the list has none to hand out.
  make(40, 0, 12);
  pool.free_count = 2;
  testing_support::expect_fatal_stop([&] { add(3, 1.0, {0.0, 1.0, 1.0, 0.0, 0.0}); });
  // A spill file whose marker names no equation of the window.
  make(24, -91, 12);
  fill_rows();
  ASSERT_GT(spill.records, 0);
  spill.codes[1] = -77;
  spill.codes[2] = 0;
  int64_t first = 0;
  int32_t fill = 1;
  q7vwvw(spill, first, fill);
  testing_support::expect_fatal_stop([&] { wv_merge(pool, kN, window, spill); });
}

}  // namespace
}  // namespace ostrel
