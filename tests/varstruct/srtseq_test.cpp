// Points of a spatial section mapped to grid cells (rows first, then
// columns within a row) and their map entries put in cell order.  Expected
// orders come from a plain sort of the (row, column) pairs in the test;
// the failure listings are written out by hand from the documented layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "shared/numbers.h"
#include "support/record_store_fixture.h"
#include "varstruct/srtseq.h"

namespace ostrel {
namespace {

using Lines = std::vector<std::string>;
struct Point {
  double row, column, section;
};

class Srtseq : public testing_support::RecordStoreTest {
 protected:
  void SetUp() override {
    start_records(3);
    words_.assign(2 * StructureRecord::kLength, 0);
    StructureTable t(words_, count_);
    t.record(1).dimension() = 2;
    t.record(2).dimension() = 3;
  }
  Status run(const std::vector<Point>& points, int32_t section_field = 0, int32_t section = 1) {
    coordinates_ = {0.0};
    for (const Point& p : points) coordinates_.insert(coordinates_.end(), {p.row, p.column, p.section});
    const auto n = points.size();
    map_.assign(n + 1, 0);
    cells_.assign(n + 1, 0);
    for (std::size_t i = 1; i <= n; ++i) map_[i] = static_cast<int32_t>(100 + i);
    failing_ = 0;
    const StructureTable t(words_, count_);
    SrtseqArgs a{coordinates_, 2, static_cast<int32_t>(n), t, 1, map_, cells_, section_field, section, failing_};
    return srtseq(a);
  }
  static std::vector<int32_t> sorted_entries(const std::vector<Point>& points) {
    std::vector<std::tuple<double, double, int32_t>> keys;
    for (std::size_t i = 0; i < points.size(); ++i)
      keys.emplace_back(points[i].row, points[i].column, static_cast<int32_t>(101 + i));
    std::sort(keys.begin(), keys.end());
    std::vector<int32_t> out;
    for (const auto& k : keys) out.push_back(std::get<2>(k));
    return out;
  }
  std::vector<double> coordinates_;
  std::vector<int32_t> words_, map_, cells_;
  int32_t count_ = 2, failing_ = 0;
};

TEST_F(Srtseq, ShuffledGridIsPutInCellOrder) {
  struct Case {
    const char* name;
    std::vector<Point> points;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"unit steps", {{2, 2, 0}, {1, 3, 0}, {2, 1, 0}, {1, 1, 0}, {2, 3, 0}, {1, 2, 0}}, {}},
      // Columns 10, 12, 14 span 4 where the order 3 expects 2: a warning,
      // then steps of 2 map them to levels 1 .. 3.
      {"columns by twos",
       {{6, 14, 0}, {5, 10, 0}, {6, 10, 0}, {5, 14, 0}, {5, 12, 0}, {6, 12, 0}},
       {" Warning: Spatial mapping information for side 2 of order   3",
        "          ranges from      10.0 to      14.0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    new_report();
    ASSERT_TRUE(run(c.points).ok());
    EXPECT_EQ(std::vector<int32_t>(map_.begin() + 1, map_.end()), sorted_entries(c.points));
    EXPECT_EQ(cells_, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(report_lines(), c.lines);
  }
}

TEST_F(Srtseq, TwoPointsInOneCellStopTheSort) {
  // Cells 1 4 2 2 5 3: position 2 takes cell 4's point, then position 3
  // meets a second point of the settled cell 2.
  const std::vector<Point> points = {{1, 1, 0}, {2, 1, 0}, {1, 2, 0}, {1, 2, 0}, {2, 2, 0}, {1, 3, 0}};
  // The report names the fault; the failure leaves the wording to the
  // caller, which names the step it was taking.
  const Status sorted = run(points);
  EXPECT_TRUE(sorted.failed());
  EXPECT_EQ(sorted.text(), "");
  EXPECT_EQ(failing_, 3);
  EXPECT_EQ(report_lines(), (Lines{" Error: Two records of section   1 fall in cell       2",
                                   " Error:  Failed to sort data records: Sortkeys range   2   3     3",
                                   "    1    1    1    2    1    2    1    2    2"}));
}

TEST_F(Srtseq, BadCodesAreDataErrors) {
  struct Case {
    const char* name;
    std::vector<Point> points;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"section code",
       {{1, 1, 2}, {1, 2, 0}, {1, 3, 2}, {2, 1, 3}, {2, 2, 2}, {2, 3, 2}},
       {" Data Error: At record    4 of section   2: Section level coded as       3"}},
      {"missing row",
       {{1, 1, 2}, {1, 2, 2}, {1, 3, 2}, {kMissing, 1, 2}, {2, 2, 2}, {2, 3, 2}},
       {" Error: Missing value in row/column indexing at record 4 index field  1 Section 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    new_report();
    const Status sorted = run(c.points, 1, 2);
    EXPECT_TRUE(sorted.failed());
    EXPECT_EQ(sorted.text(), "");
    EXPECT_EQ(report_lines(), c.lines);
    EXPECT_EQ(map_[4], 104);
  }
}

TEST_F(Srtseq, InspatAppendsFieldValuesOrOnes) {
  // Records of fields (section, row, column); records 2 .. 4 are added.
  store({{1, 9, 9}, {1, 2, 3}, {2, 4, 5}, {2, 6, 7}});
  std::vector<double> table(1 + 5 * 3, -1.0);
  int32_t count = 1;
  InspatArgs rows{table, 2, 1, 2, 1, count, 1, 4, records_, buffer_};
  ASSERT_TRUE(inspat(rows).ok());
  EXPECT_EQ(count, 4);
  int32_t again = 1;
  InspatArgs ones{table, 2, 2, 0, 1, again, 1, 4, records_, buffer_};
  ASSERT_TRUE(inspat(ones).ok());
  EXPECT_EQ(table, (std::vector<double>{-1, -1, -1, -1, 2, 1, 1, 4, 1, 2, 6, 1, 2, -1, -1, -1}));
}

}  // namespace
}  // namespace ostrel
