// Pins the complete result of the orderer on generated patterns of a few
// thousand equations: the order, the nodes used, the error word and every
// counter, folded into one checksum.  The checksums were taken anew from
// the orderer when its greedy phase moved from explicit lists to the
// quotient graph (estimated row lengths, equal rows merged as they arise),
// which changes the order; any later change of result (not only of fill)
// shows here.  Those of code 3 were taken anew (from the failure messages,
// which print the checksum in hex) when code 3's greedy phase moved to
// approximate minimum degree (CAMD) while codes 1 and 2 kept the passes
// and sweeps: that changes code 3's order, counters and nodes used, and
// the two-way pattern no longer runs out of room at 4 times the store's
// nodes (its case now pins the same result as with ample room); again
// when the groups of equal rows entered that phase as one graph variable
// per row, so that a group weighs as many rows as it holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "mme/ordering.h"
#include "support/order_fixture.h"

namespace ostrel {
namespace {

using testing_support::OrderingCase;
using testing_support::Pattern;

// FNV-1a over the eight bytes of each word.
uint64_t fold(uint64_t h, int64_t v) {
  for (int i = 0; i < 8; ++i) {
    h ^= static_cast<uint64_t>((v >> (8 * i)) & 0xff);
    h *= 1099511628211ull;
  }
  return h;
}

uint64_t result_checksum(const OrderingCase& c) {
  uint64_t h = 1469598103934665603ull;
  for (int32_t p = 1; p <= c.pattern.neq; ++p) h = fold(h, c.at(p));
  for (int k = 1; k <= 10; ++k) h = fold(h, c.counters.word[static_cast<std::size_t>(k)]);
  h = fold(h, c.nodes_in_use);
  return fold(h, c.error);
}

struct PinCase {
  std::string name;
  Pattern (*pattern)();
  double room;  // list space in multiples of the store's nodes
  int32_t code;
  uint64_t checksum;
  int32_t error;
};

Pattern pedigree() { return mme_patterns::pedigree_pattern(3000, 120, 11); }
Pattern crossed() { return mme_patterns::crossed_pattern(30, 4, 400, 15, 15); }
Pattern two_way() { return mme_patterns::two_way_pattern(1500, 800, 5000, 13); }

class OrderingPinTest : public ::testing::TestWithParam<PinCase> {};

TEST_P(OrderingPinTest, ResultKeepsItsChecksum) {
  const PinCase& pc = GetParam();
  OrderingCase c(pc.pattern(), pc.room);
  c.run(pc.code);
  EXPECT_EQ(c.error, pc.error);
  EXPECT_EQ(result_checksum(c), pc.checksum) << std::hex << result_checksum(c);
}

// Two-way with the default room: under the passes and sweeps it ran out of
// list space (error 7); the minimum-degree phase of code 3 needs less.
INSTANTIATE_TEST_SUITE_P(Patterns, OrderingPinTest,
                         ::testing::Values(PinCase{"pedigree_code1", pedigree, 4.0, 1, 0xba84c691d68bfa82ull, 0},
                                           PinCase{"pedigree_code2", pedigree, 4.0, 2, 0xb5900e66322f6c19ull, 0},
                                           PinCase{"pedigree_code3", pedigree, 4.0, 3, 0x7249557310801856ull, 0},
                                           PinCase{"crossed_code1", crossed, 4.0, 1, 0x76f2e3291ba6cef9ull, 0},
                                           PinCase{"crossed_code2", crossed, 4.0, 2, 0x90534fa22b0b1da2ull, 0},
                                           PinCase{"crossed_code3", crossed, 4.0, 3, 0x45e231f6d9022209ull, 0},
                                           PinCase{"two_way_short_room", two_way, 4.0, 3, 0x998814ad7d10fea7ull, 0},
                                           PinCase{"two_way_code3", two_way, 200.0, 3, 0x998814ad7d10fea7ull, 0}),
                         [](const ::testing::TestParamInfo<PinCase>& info) { return info.param.name; });

}  // namespace
}  // namespace ostrel
