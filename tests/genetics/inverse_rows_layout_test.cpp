// The laid-out store against the store built by insertion: the same packed
// rows and, with the same values added in the same order, the same values
// to the last bit.
#include <gtest/gtest.h>

#include <vector>

#include "genetics/inverse_rows_layout.h"
#include "pedigree_fixture.h"

namespace ostrel {
namespace {

struct Packed {
  std::vector<double> values;
  std::vector<int32_t> index;
};

Packed pack(const InverseRowStore& store, int32_t n) {
  Packed p{std::vector<double>(store.counter + 1), std::vector<int32_t>(n + store.counter + 1)};
  PackArgs args;
  args.n = n;
  args.packed_values = p.values;
  args.packed_index = p.index;
  EXPECT_EQ(q7vaip(store, args), 0);
  return p;
}

// Weights that differ by entry so that a value added at the wrong element
// or in another order shows.
double weight(int32_t i) { return 1.0 + 1.0 / (3.0 + i % 7); }

// A sire with many mates of lower number (a long row), full sibs,
// selfing, one unknown parent: the generated pedigree has them all; the
// extra entries give entry 40 thirty mates listed in no order.
testing_support::Pedigree pedigree_with_long_row() {
  testing_support::Pedigree p = testing_support::generate_pedigree(60, 7u, true);
  for (int32_t m :
       {39, 3, 17, 25, 1, 38, 12, 30, 5, 22, 9, 33, 14, 27, 2, 36, 19, 8, 31, 11, 24, 6, 35, 16, 29, 4, 21, 13, 37, 10})
    p.add(40, m);
  return p;
}

TEST(InverseRowsLayout, SameRowsAndValuesAsInsertion) {
  const testing_support::Pedigree p = pedigree_with_long_row();
  const int32_t n = p.n;
  const int64_t cap = 4 * static_cast<int64_t>(n);
  std::vector<int32_t> nodes_a(2 * cap + 1), nodes_b(2 * cap + 1), ints(laid_out_int_words(n));
  std::vector<double> values_a(cap + 1), values_b(cap + 1);
  InverseRowStore inserted{nodes_a, values_a, cap, n};
  InverseRowStore laid{nodes_b, values_b, cap, 0};
  ASSERT_EQ(lay_out_rows(laid, p.parents, n, ints), 0);
  const double coef[2] = {0.5, 0.5};
  for (int32_t i = 1; i <= n; ++i) {
    ASSERT_EQ(q7vllin(inserted, i, p.sire(i), p.dam(i), coef, weight(i), 0), 0);
    ASSERT_EQ(add_laid_out(laid, ints, i, i, weight(i)), 0);
    ASSERT_EQ(for_each_contribution(i, p.sire(i), p.dam(i), coef, weight(i), 0,
                                    [&](int32_t r, int32_t c, double v) { return add_laid_out(laid, ints, r, c, v); }),
              0);
  }
  EXPECT_EQ(laid.counter, inserted.counter);
  const Packed a = pack(inserted, n);
  const Packed b = pack(laid, n);
  EXPECT_EQ(b.index, a.index);
  EXPECT_EQ(b.values, a.values);  // exact: same additions in the same order
  // Row 40 keeps the 30 mates of entry 40, all of lower number, with its
  // parents, in ascending order, the diagonal last.
  const int32_t before = a.index[40];
  const int32_t count = a.index[41] - before;
  EXPECT_GE(count, 31);
  for (int32_t t = 2; t <= count; ++t) EXPECT_LT(a.index[n + before + t - 1], a.index[n + before + t]);
  EXPECT_EQ(a.index[n + before + count], 40);
}

// An element the layout did not foresee is inserted as by q7vaia.
TEST(InverseRowsLayout, ElementOutsideTheLayoutIsInserted) {
  testing_support::Pedigree p;
  p.add(0, 0);
  p.add(0, 0);
  p.add(1, 0);
  std::vector<int32_t> nodes(2 * 12 + 1), ints(laid_out_int_words(3));
  std::vector<double> values(13);
  InverseRowStore store{nodes, values, 12, 0};
  ASSERT_EQ(lay_out_rows(store, p.parents, 3, ints), 0);
  EXPECT_EQ(store.counter, 4);  // rows 1, 2 and (1, 3), (3, 3)
  ASSERT_EQ(add_laid_out(store, ints, 3, 1, 1.5), 0);
  ASSERT_EQ(add_laid_out(store, ints, 3, 2, 2.5), 0);  // not foreseen
  ASSERT_EQ(add_laid_out(store, ints, 3, 3, 4.0), 0);
  const Packed packed = pack(store, 3);
  EXPECT_EQ(packed.index, (std::vector<int32_t>{0, 0, 1, 2, 1, 2, 1, 2, 3}));
  EXPECT_EQ(packed.values, (std::vector<double>{0.0, 0.0, 0.0, 1.5, 2.5, 4.0}));
}

// The layout checks its room before each row: a capacity one node short
// fails and leaves the nodes beyond it untouched.
TEST(InverseRowsLayout, TooSmallStoreOrWorkAreaFails) {
  const testing_support::Pedigree p = pedigree_with_long_row();
  const int32_t n = p.n;
  const int64_t cap = 4 * static_cast<int64_t>(n);
  std::vector<int32_t> nodes(2 * cap + 1, -3), ints(laid_out_int_words(n));
  std::vector<double> values(cap + 1, -3.0);
  InverseRowStore full{nodes, values, cap, 0};
  ASSERT_EQ(lay_out_rows(full, p.parents, n, ints), 0);
  const int64_t needed = full.counter;
  std::fill(nodes.begin(), nodes.end(), -3);
  std::fill(values.begin(), values.end(), -3.0);
  InverseRowStore tight{nodes, values, needed - 1, 0};
  EXPECT_EQ(lay_out_rows(tight, p.parents, n, ints), kAinvWorkspace);
  for (size_t w = 2 * (needed - 1) + 1; w < nodes.size(); ++w) ASSERT_EQ(nodes[w], -3) << w;
  for (size_t w = needed; w < values.size(); ++w) ASSERT_EQ(values[w], -3.0) << w;
  std::vector<int32_t> short_ints(laid_out_int_words(n) - 1);
  InverseRowStore again{nodes, values, cap, 0};
  EXPECT_EQ(lay_out_rows(again, p.parents, n, short_ints), kAinvWorkspace);
}

}  // namespace
}  // namespace ostrel
