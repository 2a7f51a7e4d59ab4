// Records sorted into the order of the residual sections.  Records hold
// the fields section, row, column.  Expected orders come from a plain sort
// of the (section, row, column) codes in the test; dimensions, counts and
// messages are worked out by hand from the grids given.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "shared/numbers.h"
#include "support/record_store_fixture.h"
#include "varstruct/residual_terms.h"
#include "varstruct/sortrcov.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

using Lines = std::vector<std::string>;
using Plot = std::vector<double>;

// Walks the slots from 1 up and joins severity and text as "severity:text", so a test compares
// both at once. Slots of severity 0 hold nothing and are passed over; the result follows slot
// order, not the order of severity.
Lines held_messages() {
  Lines out;
  for (int i = 1; i <= q7vxer_t::kSlots; ++i)
    if (q7vxer.severity[i] != 0)
      out.push_back(std::to_string(q7vxer.severity[i]) + ":" + std::string(q7vxer.text[i].trimmed()));
  return out;
}

// Holds the 1-based arrays that sortrcov works on, with element 0 unused. A test calls SetUp, then
// grid_structures, then run: SetUp zeroes the structure and section words, so structures laid down
// before it would be lost.
class Sortrcov : public testing_support::RecordStoreTest {
 protected:
  // Highest parameter number in these tests: the variance of section 2 sits at 10 + 2 = 12.
  static constexpr int32_t kLimit = 12;
  void SetUp() override {
    start_records(3);
    value_.assign(kLimit + 1, 0.5);
    constraint_.assign(kLimit + 1, constraint_code::kPositive);
    type_.assign(kLimit + 1, 0);
    equate_.assign(kLimit + 1, 0);
    // The tests read sortrcov's changes back from value_ and constraint_, so params_ has to refer
    // to their storage. It is therefore built after the assigns, which may move that storage.
    params_ = ParameterVectors{value_, constraint_, type_, equate_, &total_, kLimit};
    // Four records are two sections of two structures, matching count_.
    words_.assign(4 * StructureRecord::kLength, 0);
    sections_.assign(2 * 3 + 1, 0);
  }
  // The record is a view on words_: setting a field through it changes the table, and a record
  // taken before a run shows the run's changes afterwards.
  StructureRecord record(int32_t s) { return StructureTable(words_, count_).record(s); }
  // Rows and columns structures of section s: AR1 (one parameter each).
  void grid_structures(int32_t s, int32_t rows, int32_t columns, int32_t first_parameter) {
    for (int32_t j : {0, 1}) {
      // Section s owns records 2s - 1 (rows) and 2s (columns), so section 2 uses records 3 and 4.
      StructureRecord r = record(2 * s - 1 + j);
      r.dimension() = j == 0 ? rows : columns;
      r.form_class() = form_class::kAr;
      r.parameter_count() = 1;
      r.first_parameter() = first_parameter + j;
    }
    // Variances start at parameter 11, clear of the structure parameters, which stay below 10
    // here.
    SectionRecord(sections_, s).variance_parameter() = 10 + s;
    SectionRecord(sections_, s).first_structure() = 2 * s - 1;
  }
  // Stores the plots, sizes the arrays for them and calls sortrcov, which must succeed. A negative
  // observations stands for the number of plots; another value lets a test make the two disagree.
  void run(const std::vector<Plot>& plots, int32_t sections, int32_t idlim = 0, int32_t mode = 2,
           int64_t observations = -1) {
    store(plots);
    const auto n = plots.size();
    section_count_ = sections;
    keys_.assign(4 * n + 1, 0.0);
    map_.assign(n + 1, 0);
    // Tags of 1000 + k differ from the record numbers in order_, so a map that was moved along
    // with the records can be told from one that was overwritten with the order.
    for (std::size_t k = 1; k <= n; ++k) map_[k] = static_cast<int32_t>(1000 + k);
    order_.assign(n + 1, 0);
    work_.assign(n + 1, 0);
    // The 1, 2, 3 ahead of idlim are the section, row and column fields. The section count goes in
    // by address because sortrcov lowers it when sections are missing.
    SortrcovRun r{
        static_cast<int32_t>(n), observations < 0 ? static_cast<int64_t>(n) : observations, 1, 1, 1, 2, 3, idlim, mode,
        &section_count_};
    SortrcovArgs a{r,       keys_,    map_,    sections_, StructureTable(words_, count_),
                   params_, records_, buffer_, order_,    work_};
    const Status sorted = sortrcov(a);
    // Copied before the assertion, which leaves this function on failure.
    fault_ = a.grid_fault;
    ASSERT_TRUE(sorted.ok()) << sorted.text();
  }
  // Tuples compare from left to right, so section decides first, then row, then column. The record
  // number comes last and puts equal plots in data order.
  static std::vector<int32_t> sorted_records(const std::vector<Plot>& plots) {
    std::vector<std::tuple<double, double, double, int32_t>> keys;
    for (std::size_t k = 0; k < plots.size(); ++k)
      keys.emplace_back(plots[k][0], plots[k][1], plots[k][2], static_cast<int32_t>(k + 1));
    std::sort(keys.begin(), keys.end());
    std::vector<int32_t> out;
    for (const auto& key : keys) out.push_back(std::get<3>(key));
    return out;
  }
  std::vector<int32_t> order_tail() const { return std::vector<int32_t>(order_.begin() + 1, order_.end()); }
  std::vector<int32_t> map_tail() const { return std::vector<int32_t>(map_.begin() + 1, map_.end()); }

  std::vector<double> value_, keys_;
  std::vector<int32_t> constraint_, type_, equate_, words_, sections_, map_, order_, work_;
  int32_t total_ = 0, count_ = 4, section_count_ = 0;
  ParameterVectors params_;
  GridFault fault_;
};

TEST_F(Sortrcov, ShuffledSectionsAreSortedRowByRow) {
  std::vector<Plot> plots;
  for (int32_t r = 1; r <= 2; ++r)
    for (int32_t c = 1; c <= 3; ++c) plots.push_back({1, double(r), double(c)});
  for (int32_t r = 1; r <= 3; ++r)
    for (int32_t c = 1; c <= 2; ++c) plots.push_back({2, double(r), double(c)});
  // The expected order is computed from the shuffled plots, so the test does not depend on which
  // permutation the library's shuffle gives.
  std::shuffle(plots.begin(), plots.end(), std::mt19937(11));
  grid_structures(1, 2, 3, 1);
  grid_structures(2, 3, 2, 3);
  run(plots, 2);
  const std::vector<int32_t> expected = sorted_records(plots);
  EXPECT_EQ(order_tail(), expected);
  std::vector<int32_t> map;
  // The map must carry its tags along: if record 5 sorts first, map_[1] becomes 1005.
  for (int32_t k : expected) map.push_back(1000 + k);
  EXPECT_EQ(map_tail(), map);
  EXPECT_EQ(report_lines(), (Lines{" Sorting Section  1:      2 rows by   3 columns",
                                   " Sorting Section  2:      3 rows by   2 columns"}));
  EXPECT_EQ(SectionRecord(sections_, 1).units(), 6);
  EXPECT_EQ(SectionRecord(sections_, 2).units(), 6);
  EXPECT_EQ(held_messages(), Lines{});
}

TEST_F(Sortrcov, GridsThatDoNotFitKeepTheDataOrder) {
  struct Case {
    const char* name;
    std::vector<Plot> plots;
    int32_t mode;
    int64_t observations;
    Lines messages;
  };
  const std::vector<Case> cases = {
      // Five records of a 2 x 3 grid: one full row of 3 (a single row, at
      // the short-dimension limit of 1, so its parameter is fixed), the
      // rest left over.
      {"incomplete row",
       {{1, 2, 2}, {1, 1, 1}, {1, 2, 1}, {1, 1, 3}, {1, 1, 2}},
       2,
       -1,
       {"1:Short spatial dimension structure parameter FIXED (!IDLIM)", "4:R structures do not match records in data.",
        "4:Spatial Layout is not rectangular grid"}},
      // Row 2 has columns 1, 2, 4: it ends on another column than row 1.
      {"ragged rows",
       {{1, 1, 1}, {1, 1, 2}, {1, 1, 3}, {1, 2, 1}, {1, 2, 2}, {1, 2, 4}},
       2,
       -1,
       {"4:Spatial Layout is not rectangular grid"}},
      // Row 2 holds column 1 twice and lacks column 2: it still ends on
      // column 3 in three records.
      {"plot given twice in a row",
       {{1, 1, 1}, {1, 1, 2}, {1, 1, 3}, {1, 2, 1}, {1, 2, 1}, {1, 2, 3}},
       2,
       -1,
       {"4:Spatial Layout is not rectangular grid"}},
      {"observations differ",
       {{1, 2, 1}, {1, 1, 1}},
       2,
       3,
       {"2:Data is assumed presorted to match R structure", "4:R structures do not match records in data."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    grid_structures(1, 2, 3, 1);
    // Six units are the full 2 x 3 grid. The cases with five and two records report the mismatch
    // with the data; the two with six records do not.
    SectionRecord(sections_, 1).units() = 6;
    run(c.plots, 1, 0, c.mode, c.observations);
    EXPECT_EQ(held_messages(), c.messages);
    for (std::size_t k = 1; k < map_.size(); ++k) EXPECT_EQ(map_[k], static_cast<int32_t>(1000 + k));
  }
}

// The cell a rejected 2 x 3 grid lacks (named first) or repeats, by hand
// from the plots given.
TEST_F(Sortrcov, ARejectedGridNamesThePlotItLacksOrRepeats) {
  struct Case {
    const char* name;
    std::vector<Plot> plots;
    // The counts tie together as records = 6 - missing + doubled: 5 = 6 - 1, 6 = 6 - 1 + 1 and 7 =
    // 6 + 1.
    int32_t records, missing, doubled;
    // In the second case cell (2, 1) is repeated and (2, 2) is lacking, so the fault gives 2, 2.
    // The repeated cell is given when nothing is missing, as in the third case.
    double row, column;
  };
  const std::vector<Case> cases = {
      {"one plot missing", {{1, 1, 1}, {1, 1, 2}, {1, 1, 3}, {1, 2, 1}, {1, 2, 3}}, 5, 1, 0, 2, 2},
      {"a plot in the place of its neighbour",
       {{1, 1, 1}, {1, 1, 2}, {1, 1, 3}, {1, 2, 1}, {1, 2, 1}, {1, 2, 3}},
       6,
       1,
       1,
       2,
       2},
      {"one plot given twice",
       {{1, 1, 1}, {1, 1, 2}, {1, 1, 3}, {1, 1, 3}, {1, 2, 1}, {1, 2, 2}, {1, 2, 3}},
       7,
       0,
       1,
       1,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    grid_structures(1, 2, 3, 1);
    std::vector<Plot> plots = c.plots;
    std::shuffle(plots.begin(), plots.end(), std::mt19937(5));
    run(plots, 1);
    EXPECT_EQ(fault_.section, 1);
    EXPECT_EQ(fault_.records, c.records);
    EXPECT_EQ(fault_.rows, 2);
    EXPECT_EQ(fault_.columns, 3);
    EXPECT_EQ(fault_.missing, c.missing);
    EXPECT_EQ(fault_.doubled, c.doubled);
    EXPECT_EQ(fault_.row, c.row);
    EXPECT_EQ(fault_.column, c.column);
    for (std::size_t k = 1; k < map_.size(); ++k) EXPECT_EQ(map_[k], static_cast<int32_t>(1000 + k));
  }
}

TEST_F(Sortrcov, ColumnsStructureFitsTheColumnsPresent) {
  // Two rows of 3 columns for a columns structure of 4 levels with a
  // correlation and one variance per column (parameters 2 .. 6): the last
  // column's variance (parameter 6) is dropped and set to 0.
  grid_structures(1, 2, 4, 1);
  StructureRecord columns = record(2);
  // One correlation and four variances, in place of the single parameter set by grid_structures.
  columns.parameter_count() = 5;
  run({{1, 1, 1}, {1, 1, 2}, {1, 1, 3}, {1, 2, 1}, {1, 2, 2}, {1, 2, 3}}, 1);
  EXPECT_EQ(columns.dimension(), 3);
  EXPECT_EQ(columns.parameter_count(), 4);
  // The slice covers parameters 1 to 7, so it also shows that parameter 7, just past the
  // structure, keeps its 0.5.
  EXPECT_EQ(std::vector<double>(value_.begin() + 1, value_.begin() + 8),
            (std::vector<double>{0.5, 0.5, 0.5, 0.5, 0.5, 0.0, 0.5}));
  EXPECT_EQ(order_tail(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(Sortrcov, ShortSideParameterIsFixed) {
  grid_structures(1, 2, 3, 1);
  // With idlim 2 the side of 2 rows counts as short and parameter 1 is fixed; the side of 3
  // columns is longer, so parameter 2 stays free.
  run({{1, 1, 1}, {1, 1, 2}, {1, 1, 3}, {1, 2, 1}, {1, 2, 2}, {1, 2, 3}}, 1, 2);
  EXPECT_EQ(constraint_[1], constraint_code::kFixed);
  EXPECT_EQ(constraint_[2], constraint_code::kPositive);
  EXPECT_EQ(held_messages(), Lines{"1:Short spatial dimension structure parameter FIXED (!IDLIM)"});
}

TEST_F(Sortrcov, MissingSectionsAreDropped) {
  grid_structures(1, 1, 2, 1);
  grid_structures(2, 1, 2, 3);
  // Two sections are announced but the plots belong to section 1. They come with column 2 first,
  // so the sort of the remaining section is checked as well.
  run({{1, 1, 2}, {1, 1, 1}}, 2);
  EXPECT_EQ(section_count_, 1);
  // One row is at the short-dimension limit of 1: its parameter is fixed.
  EXPECT_EQ(held_messages(), (Lines{"1:Short spatial dimension structure parameter FIXED (!IDLIM)",
                                    "3:Fewer sections of data than expected"}));
  EXPECT_EQ(value_[3], kMissing);
  EXPECT_EQ(value_[4], kMissing);
  EXPECT_EQ(value_[12], kMissing);  // the variance of section 2
  EXPECT_EQ(value_[11], 0.5);
  // Record 3 is the rows structure of the dropped section; it is emptied, not removed from the
  // table.
  EXPECT_EQ(record(3).parameter_count(), 0);
  EXPECT_EQ(record(3).form_class(), 0);
  EXPECT_EQ(order_tail(), (std::vector<int32_t>{2, 1}));
}

TEST_F(Sortrcov, CodesBelowOneAreRejected) {
  grid_structures(1, 1, 2, 1);
  // The second plot has row code 0. The call is written out here because run asserts success,
  // while this one must fail.
  store({{1, 1, 1}, {1, 0, 2}});
  section_count_ = 1;
  keys_.assign(9, 0.0);
  map_ = {0, 1001, 1002};
  order_.assign(3, 0);
  work_.assign(3, 0);
  SortrcovRun r{2, 2, 1, 1, 1, 2, 3, 0, 2, &section_count_};
  SortrcovArgs a{r, keys_, map_, sections_, StructureTable(words_, count_), params_, records_, buffer_, order_, work_};
  EXPECT_EQ(sortrcov(a).text(), "Row field 2 has code 0 at record 2; codes must be 1 or more");
  // The codes are refused before anything is reordered: the map keeps its tags and order_ its
  // zeros.
  EXPECT_EQ(map_, (std::vector<int32_t>{0, 1001, 1002}));
  EXPECT_EQ(order_, (std::vector<int32_t>{0, 0, 0}));
}

}  // namespace
}  // namespace ostrel
