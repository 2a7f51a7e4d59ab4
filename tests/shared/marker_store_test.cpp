// The packed marker store: values written in any order come back through
// snp to within half a code step (exactly for 0/1/2 codes), missing and
// out-of-range values and positions give the missing value, and each
// field sits where the layout puts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "shared/marker_store.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

TEST(MarkerStore, TwoBitCodesAndMissingValues) {
  MarkerLayout l{1, 5, 2};
  std::vector<int32_t> store(static_cast<std::size_t>(l.store_words()), 0);
  const double in[] = {0, 1, 2, kMissing, 3};
  for (int j = 1; j <= 5; ++j) put_marker(l, store, 1, j, in[j - 1]);
  const double out[] = {-1, 0, 1, kMissing, kMissing};
  for (int j = 1; j <= 5; ++j) EXPECT_EQ(snp(l, store, 1, j), out[j - 1]) << j;
  // Marker 1 of the word in bits 2..3, marker 5 in bits 10..11: codes 0
  // and 3 (missing); marker 2 (code 1) in bits 4..5.
  EXPECT_EQ((store[0] >> 4) & 3, 1);
  EXPECT_EQ((store[0] >> 10) & 3, 3);
  for (auto [i, j] : {std::pair{0, 1}, std::pair{2, 1}, std::pair{1, 0}, std::pair{1, 6}})
    EXPECT_EQ(snp(l, store, i, j), kMissing) << i << "," << j;
}

TEST(MarkerStore, EveryWidthKeepsItsValues) {
  std::mt19937 gen(7);
  for (int bits : {2, 8, 16, 32}) {
    MarkerLayout l{6, 37, bits};
    EXPECT_EQ(l.row_words(), (37 + 32 / bits - 1) / (32 / bits));
    std::vector<int32_t> store(static_cast<std::size_t>(l.store_words()), 0);
    std::vector<double> v(6 * 37);
    for (std::size_t k = 0; k < v.size(); ++k) {
      const int kind = static_cast<int>(gen() % 5);
      // Codes 0/1/2, a missing value, and (widths above 2) a fraction such
      // as an imputed mean.
      v[k] = kind < 3 ? kind : kind == 3 ? kMissing : (bits == 2 ? 1.0 : 2.0 * (gen() % 1000) / 1000.0);
    }
    std::vector<std::size_t> order(v.size());
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), gen);
    for (std::size_t k : order)
      put_marker(l, store, static_cast<int64_t>(k / 37 + 1), static_cast<int64_t>(k % 37 + 1), v[k]);
    const double half_step = bits == 32 ? 1e-7 : 0.5 * static_cast<double>(l.step()) + 1e-7;
    for (std::size_t k = 0; k < v.size(); ++k) {
      const double got = snp(l, store, static_cast<int64_t>(k / 37 + 1), static_cast<int64_t>(k % 37 + 1));
      if (v[k] == kMissing && bits != 32) {
        EXPECT_EQ(got, kMissing) << bits << " " << k;
      } else if (v[k] != kMissing) {
        // Codes map 0..2 onto -1..1; the real store keeps the value.
        const double expect = bits == 32 ? v[k] : v[k] - 1.0;
        EXPECT_NEAR(got, expect, half_step) << bits << " " << k;
      }
    }
  }
}

TEST(MarkerStore, PrecisionSetsTheWidth) {
  struct Case {
    int32_t precision, bits, bound;
  };
  for (const Case c : {Case{0, 8, 201}, Case{8, 8, 201}, Case{2, 2, 3}, Case{4, 32, 201}, Case{9, 16, 65001},
                       Case{16, 16, 65001}, Case{17, 32, 201}, Case{3, 8, 201}}) {
    EXPECT_EQ(marker_bits(c.precision), c.bits) << c.precision;
    MarkerLayout l;
    l.bits = c.bits;
    if (c.bits != 32) {
      EXPECT_EQ(l.bound(), c.bound) << c.precision;
    }
  }
}

}  // namespace
}  // namespace ostrel
