// Distinct points of a power structure whose section repeats its points.
// Expected points and counts are worked out by hand from the point lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/record_store_fixture.h"
#include "varstruct/aidpow.h"

namespace ostrel {
namespace {

class Aidpow : public testing_support::RecordStoreTest {
 protected:
  void SetUp() override { start_records(1); }
  int32_t run(std::vector<double>& table, int32_t row_length, int32_t m, std::vector<int32_t>& counts,
              bool trace = false) {
    std::vector<int32_t> words(StructureRecord::kLength, 0);
    StructureRecord r(words);
    r.dimension() = m;
    AidpowArgs a{table,  row_length,      r, static_cast<int32_t>((table.size() - 1) / row_length), trace,
                 counts, channel::kReport};
    return aidpow(a);
  }
};

TEST_F(Aidpow, RepeatedPointsInEitherOrderGiveTheirCounts) {
  struct Case {
    const char* name;
    std::vector<double> points;  // pairs (x, y)
    std::vector<double> distinct;
  };
  const std::vector<Case> cases = {
      {"interleaved", {1, 1, 2, 1, 1, 1, 2, 1}, {1, 1, 2, 1}},
      // Blocks: the second point arrives as point 3 and is copied to row 2.
      {"blocks", {1, 1, 1, 1, 2, 5, 2, 5}, {1, 1, 2, 5}},
      // The second point arrives while all points so far are distinct: no block rule.
      {"mirrored", {1, 1, 2, 1, 2, 1, 1, 1}, {1, 1, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> table = {0.0};
    table.insert(table.end(), c.points.begin(), c.points.end());
    std::vector<int32_t> counts(3, -5);
    EXPECT_EQ(run(table, 2, 2, counts), 0);
    EXPECT_EQ(std::vector<double>(table.begin() + 1, table.begin() + 5), c.distinct);
    EXPECT_EQ(counts[1], 2);
    EXPECT_EQ(counts[2], 2);
  }
  EXPECT_EQ(report_lines(), std::vector<std::string>{});
}

TEST_F(Aidpow, PointsThatDoNotRepeatEvenlyFail) {
  const std::string heading = " Error sorting X[,Y] values for Spatial structure";
  const std::string expected_2_of_2 = "        Expected to find  2 repeats of  2 coordinates.";
  struct Case {
    const char* name;
    std::vector<double> points;  // one coordinate per point
    int32_t m;
    int32_t result;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      // A third distinct value when m = 2 points were expected.
      {"too many", {1, 2, 3, 1}, 2, 1, {heading, expected_2_of_2}},
      // Counts 3 and 1.
      {"uneven", {1, 2, 1, 1}, 2, 1, {heading, expected_2_of_2}},
      // One distinct point of m = 2: its count of 4 fails the repeat check.
      {"too few", {4, 4, 4, 4}, 2, 1, {heading, expected_2_of_2}},
      // Blocks of n/m = 3: the second point opens at point 4 as it must.
      {"blocks of three", {1, 1, 1, 2, 2, 2}, 2, 0, {}},
      // 1 1 2 1 2 2: the second point is new at point 3, where its block
      // should open at point 4; the message is written and the scan goes
      // on, and the counts (3 and 3) pass.
      {"misplaced block",
       {1, 1, 2, 1, 2, 2},
       2,
       0,
       {heading, "        Expected to find  3 repeats of  2 coordinates."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    new_report();
    std::vector<double> table = {0.0};
    table.insert(table.end(), c.points.begin(), c.points.end());
    // The counts start stale; a point never found must not pass on them.
    std::vector<int32_t> counts(static_cast<std::size_t>(c.m) + 1, 2);
    EXPECT_EQ(run(table, 1, c.m, counts), c.result);
    EXPECT_EQ(report_lines(), c.lines);
  }
}

TEST_F(Aidpow, TraceListsTheDistinctPoints) {
  std::vector<double> table = {0.0, 1.5, 1.0, 1.5, 1.0, 2.25, 3.0, 2.25, 3.0};
  std::vector<int32_t> counts(3, 0);
  EXPECT_EQ(run(table, 2, 2, counts, true), 0);
  EXPECT_EQ(report_lines(), (std::vector<std::string>{"POWER LEVELS SORTED", "   1.500   1.000", "   2.250   3.000"}));
}

}  // namespace
}  // namespace ostrel
