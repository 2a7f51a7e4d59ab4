// Tests of the field-layout grid: packing record positions, finding the
// empty cells of each section's rectangle and delivering made-up records.
//
// Every expected figure below is worked out by hand from the fixture
// (cell counts, codes and the order in which the empty cells are met:
// section by section, columns outer, rows inner).
#include "language/grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "support/channel_capture.h"
#include "support/block_start.h"
#include "support/run_tables.h"
#include "shared/fio/channel_numbers.h"
#include "shared/state/reord.h"
#include "shared/state/workin.h"
#include "shared/limits.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;

// Record layout of the fixture trial: 1 section (factor of 2 levels),
// 2 row (factor of 3), 3 column (factor of 4), 4 yield (variate),
// 5 block (factor of 3), 6 a position beyond the column table (taken as a
// variate).
constexpr int kSection = 1, kRow = 2, kColumn = 3, kYield = 4, kBlock = 5, kExtra = 6;

struct Plot {
  double section, row, column;
};

class GridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::start_first_run();
    testing_support::start_first_run(dataline_);
    testing_support::start_first_run(facode_);
    testing_support::start_first_run(reord_);
    testing_support::start_first_run(workin_);
    facode_.columns.set_count(5);
    const int sizes[] = {0, 2, 3, 4, 1, 3};
    for (int c = 1; c <= 5; ++c) facode_.columns.row(c).set_size(sizes[c]);
    reord_.record_length = 6;
    dataline_.section_field = kSection;
    dataline_.row_field = kRow;
    dataline_.column_field = kColumn;
    slots_.assign(static_cast<std::size_t>(kMaxRecordLength) + 1, 0.0);  // as the record reader's buffer
    slots_[0] = 1.0;                                                     // as while records are read
    workin_.grid_count = 0;
    report_.reset();  // the cases of a table set up again: close the old capture first
    report_ = std::make_unique<ChannelCapture>(channel::kReport);
  }
  void TearDown() override {
    report_.reset();
    smllcm.reset();
  }

  // Puts a data record in the buffer (yield 5.5, block 2, extra 7).
  void load(const Plot& p) {
    auto& b = slots_;
    b[kSection] = p.section;
    b[kRow] = p.row;
    b[kColumn] = p.column;
    b[kYield] = 5.5;
    b[kBlock] = 2.0;
    b[kExtra] = 7.0;
  }

  // Packs every plot as the driver does while reading; all must be valid.
  void read_all(const std::vector<Plot>& plots) {
    for (std::size_t r = 0; r < plots.size(); ++r) {
      load(plots[r]);
      ASSERT_EQ(fillgrid(grid_state(), slots_, codes_, static_cast<int64_t>(r + 1), grid_mode::kPack), 0)
          << "record " << r + 1;
    }
  }

  // The made-up records as the driver receives them: the first from the
  // check, the rest from deliver with the count of records stored.
  std::vector<std::vector<double>> made_up(int64_t n) {
    std::vector<std::vector<double>> out;
    if (fillgrid(grid_state(), slots_, codes_, n, grid_mode::kCheck) != 1) return out;
    const auto take = [&] { out.emplace_back(slots_.begin(), slots_.begin() + 7); };
    take();
    for (int64_t stored = n + 1; fillgrid(grid_state(), slots_, codes_, stored, grid_mode::kDeliver) == 1; ++stored) {
      take();
      if (out.size() > 1000) break;  // a runaway would otherwise never end
    }
    return out;
  }

  std::vector<std::string> report() { return report_->lines(); }

  // The fillgrid arguments: the fixture's own blocks, no tracing.
  GridState grid_state() {
    return {dataline_, facode_, reord_.record_length, workin_.grid_count, false, workin_.screen_channel};
  }

  dataline_t dataline_;
  facode_t facode_;
  reord_t reord_;
  workin_t workin_;
  std::vector<double> slots_;  // the record buffer: slot 0, then the record
  std::vector<int32_t> area_ = std::vector<int32_t>(4000, 0);
  std::span<int32_t> codes_{area_};
  std::unique_ptr<ChannelCapture> report_;
};

// Two sections of 3 rows x 4 columns, records out of order.
// Section 1 lacks (row 3, column 1) and (row 2, column 3): 10 records.
// Section 2 lacks (1,1), (1,4) and (3,4): 9 records.
std::vector<Plot> two_section_trial() {
  std::vector<Plot> plots;
  for (int s = 1; s <= 2; ++s)
    for (int c = 4; c >= 1; --c)  // columns backwards, rows forwards
      for (int r = 1; r <= 3; ++r) {
        const bool gap = (s == 1 && ((r == 3 && c == 1) || (r == 2 && c == 3))) ||
                         (s == 2 && ((r == 1 && c == 1) || (r == 1 && c == 4) || (r == 3 && c == 4)));
        if (!gap) plots.push_back({double(s), double(r), double(c)});
      }
  // Interleave the sections: the reader must not rely on any order.
  std::vector<Plot> mixed;
  for (std::size_t i = 0, j = 10; i < 10 || j < plots.size(); ++i, ++j) {
    if (j < plots.size()) mixed.push_back(plots[j]);
    if (i < 10) mixed.push_back(plots[i]);
  }
  return mixed;
}

TEST_F(GridTest, MissingPlotsOfTwoSectionsAreInsertedPerSection) {
  const auto plots = two_section_trial();
  ASSERT_EQ(plots.size(), 19u);  // 2 x 12 cells less 5 gaps
  read_all(plots);
  const auto records = made_up(19);

  // 2 x 3 x 4 = 24 records in all; 24 - 19 = 5 inserted.
  EXPECT_EQ(workin_.grid_count, 24);
  ASSERT_EQ(records.size(), 5u);
  // Per section: 12 - 10 = 2 in section 1, 12 - 9 = 3 in section 2.
  int per_section[3] = {0, 0, 0};
  for (const auto& r : records) ++per_section[static_cast<int>(r[kSection])];
  EXPECT_EQ(per_section[1], 2);
  EXPECT_EQ(per_section[2], 3);

  // The empty cells in the order met (columns outer, rows inner), each with
  // missing yield, level 1 in the block factor and missing in the position
  // that has no column.
  const Plot expected[] = {{1, 3, 1}, {1, 2, 3}, {2, 1, 1}, {2, 1, 4}, {2, 3, 4}};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i][kSection], expected[i].section);
    EXPECT_EQ(records[i][kRow], expected[i].row);
    EXPECT_EQ(records[i][kColumn], expected[i].column);
    EXPECT_EQ(records[i][kYield], kMissing);
    EXPECT_EQ(records[i][kBlock], 1.0);
    EXPECT_EQ(records[i][kExtra], kMissing);
    EXPECT_EQ(records[i][0], 1.0);  // slot 0 untouched
  }
  // The codes appended after the 19 record codes.
  const int32_t codes[] = {1003001, 1002003, 2001001, 2001004, 2003004};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(area_[19 + i], codes[i]);

  EXPECT_EQ(report(), (std::vector<std::string>{" 19  records obtained from the data file",
                                                " 24  records required to complete the spatial grid",
                                                " 5  records being inserted to complete the grid."}));
}

TEST_F(GridTest, WithoutSectionFieldEveryRecordLiesInSectionOne) {
  // 2 x 2 grid lacking (row 2, column 1); the section comes from slot 0.
  dataline_.section_field = 0;
  slots_[kSection] = 9.0;  // not read
  read_all({{9, 1, 1}, {9, 1, 2}, {9, 2, 2}});
  EXPECT_EQ(area_[0], 1001001);
  const auto records = made_up(3);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0][kRow], 2.0);
  EXPECT_EQ(records[0][kColumn], 1.0);
  // No section field named: the section factor's slot gets level 1 only.
  EXPECT_EQ(records[0][kSection], 1.0);
  EXPECT_EQ(workin_.grid_count, 4);
}

TEST_F(GridTest, CheckOutcomes) {
  struct Case {
    const char* name;
    std::vector<Plot> plots;
    int32_t result;
    int64_t grid_count;
    std::vector<std::string> report;
    int32_t last_entry = 0;  // when set: the code at entry grid_count
  };
  std::vector<Plot> corner_pair;  // (1,1) and (11,11): 121 cells, 119 empty
  corner_pair = {{1, 1, 1}, {1, 11, 11}};
  const std::vector<Case> cases = {
      {"complete grid inserts nothing and says nothing",
       {{1, 1, 1}, {1, 2, 1}, {1, 1, 2}, {1, 2, 2}, {2, 5, 7}},
       0,
       5,
       {}},
      {"two records in one cell abandon the filling",
       {{1, 1, 1}, {1, 2, 2}, {1, 2, 2}, {1, 1, 2}},
       0,
       4,
       {"  Notice:  2  instances of row  2 , column  2  in Section  1",
        " Aborting attempt to fillout data point grid."}},
      {"a duplicate after empty cells of the same section still abandons",
       {{1, 1, 3}, {1, 1, 3}, {1, 2, 1}},
       0,
       3,
       {"  Notice:  2  instances of row  1 , column  3  in Section  1",
        " Aborting attempt to fillout data point grid."}},
      {"row 0 is not a position of the grid (the notice shows the smallest row itself)",
       {{1, 0, 1}, {1, 1, 2}},
       0,
       2,
       {"  Notice: Row index  0  or column index  1  in Section  1",
        " Indexes need to be positive integers 1:9999 for filling out the grid.",
        " Aborting attempt to fillout data point grid."}},
      {"section 0 packs but cannot be filled",
       {{0, 1, 1}, {1, 1, 1}},
       0,
       2,
       {" Notice: Section index  0  at record  1",
        " Section indexes need to be positive integers for filling out the grid.",
        " Aborting attempt to fillout data point grid."}},
      // n = 2: made-up codes may take entries 3..3n+100 = 106, i.e. 104.
      {"more empty cells than 2n + 100 abandon the filling",
       corner_pair,
       0,
       2,
       {"  Error: Failed attempting to insert too many grid points.",
        " Ostrel expects at least a third of cells have data!", " 104  records inserted to Section 1"}},
      // 2 rows x 53 columns = 106 cells, 104 empty: exactly at the limit.
      {"exactly 2n + 100 empty cells are filled",
       {{1, 1, 1}, {1, 2, 53}},
       1,
       106,
       {" 2  records obtained from the data file", " 106  records required to complete the spatial grid",
        " 104  records being inserted to complete the grid."},
       // The last empty cell met: column 53, row 1.
       1001053},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    read_all(c.plots);
    const int64_t n = static_cast<int64_t>(c.plots.size());
    EXPECT_EQ(fillgrid(grid_state(), slots_, codes_, n, grid_mode::kCheck), c.result);
    EXPECT_EQ(workin_.grid_count, c.grid_count);
    // After an abandonment nothing is delivered.
    if (c.result == 0) {
      EXPECT_EQ(fillgrid(grid_state(), slots_, codes_, n, grid_mode::kDeliver), 0);
    }
    if (c.last_entry != 0) {
      EXPECT_EQ(area_[static_cast<std::size_t>(c.grid_count - 1)], c.last_entry);
      // Entry 3n + 101 starts the range table: smallest row 1.
      EXPECT_EQ(area_[static_cast<std::size_t>(3 * n + 100)], 1);
    }
    EXPECT_EQ(report(), c.report);
  }
}

TEST_F(GridTest, PackCodesAndRejectsPositionsOutsideTheGrid) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Plot plot;
    int32_t result;
    int32_t code;        // entry 1 when accepted
    std::string report;  // the one report line when rejected
  };
  const Case cases[] = {
      {{2000, 999, 999}, 0, 2000999999, ""},
      {{1, 1, 1}, 0, 1001001, ""},
      {{0, 1, 1}, 0, 1001, ""},
      {{1, 2.5, 3.5}, 0, 1003004, ""},     // halves away from zero
      {{1, -0.4, 7}, 0, 1000007, ""},      // rounds to row 0
      {{1, kMissing, 2}, 0, 1000002, ""},  // a missing row is row 0
      {{2001, 1, 1}, 1, 0, " Error:  Section 2001 at record  1  too large for Filling out the Grid of plots"},
      {{1, 1000, 1}, 1, 0, " Error:  Row 1000 at record  1  too large for Filling out the Grid of plots"},
      {{1, 1, 1000}, 1, 0, " Error:  Column 1000 at record  1  too large for Filling out the Grid of plots"},
      // Section checked first.
      {{3000, 5000, 1}, 1, 0, " Error:  Section 3000 at record  1  too large for Filling out the Grid of plots"},
      // Beyond the 32-bit range the value is held at 2147483647.
      {{1, 1e30, 1}, 1, 0, " Error:  Row 2147483647 at record  1  too large for Filling out the Grid of plots"},
      {{0, 1, 0}, 1, 0, "  ** Invalid Spatial Grid Values at record  1 0 1 0"},
      // A negative row would borrow from the section (1000000 - 1000 + 5
      // = 999005 decodes as section 0, row 999, column 5).
      {{1, -1, 5}, 1, 0, "  ** Invalid Spatial Grid Values at record  1 1 -1 5"},
      {{-1, 1, 1}, 1, 0, "  ** Invalid Spatial Grid Values at record  1 -1 1 1"},
      {{1, nan, 1}, 1, 0, "  ** Invalid Spatial Grid Values at record  1 1 -1 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.plot.section << "," << c.plot.row << "," << c.plot.column);
    SetUp();
    load(c.plot);
    EXPECT_EQ(fillgrid(grid_state(), slots_, codes_, 1, grid_mode::kPack), c.result);
    const auto lines = report();
    if (c.result == 0) {
      EXPECT_EQ(area_[0], c.code);
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{c.report});
    }
  }
}

TEST_F(GridTest, BadFieldNumbersAndEntriesAreErrorsNotAccesses) {
  struct Case {
    const char* name;
    int32_t section_field, row_field, column_field;
    int64_t entry;
    std::string report;
  };
  const Case cases[] = {
      {"row field beyond the record", kSection, 7, kColumn, 1,
       " Error: The Row field 7 at record  1  is not a field of the record (record length 6 ) for Filling out the "
       "Grid of plots"},
      {"column field 0", kSection, kRow, 0, 1,
       " Error: The Column field 0 at record  1  is not a field of the record (record length 6 ) for Filling out "
       "the Grid of plots"},
      {"negative section field", -3, kRow, kColumn, 1,
       " Error: The Section field -3 at record  1  is not a field of the record (record length 6 ) for Filling out "
       "the Grid of plots"},
      {"field beyond the record buffer", kSection, 60000, kColumn, 1,
       " Error: The Row field 60000 at record  1  is not a field of the record (record length 6 ) for Filling out "
       "the Grid of plots"},
      {"entry 0", kSection, kRow, kColumn, 0,
       " Error: No room to code record 0 for Filling out the Grid of plots (room for 4000 records)"},
      {"entry past the area", kSection, kRow, kColumn, 4001,
       " Error: No room to code record 4001 for Filling out the Grid of plots (room for 4000 records)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    dataline_.section_field = c.section_field;
    dataline_.row_field = c.row_field;
    dataline_.column_field = c.column_field;
    load({1, 1, 1});
    EXPECT_EQ(fillgrid(grid_state(), slots_, codes_, c.entry, grid_mode::kPack), 1);
    EXPECT_EQ(report(), std::vector<std::string>{c.report});
  }
}

TEST_F(GridTest, TooLittleRoomAbandonsWithoutWritingOutsideTheArea) {
  // Two records of section 1 at rows 1 and 3, column 1 (one empty cell).
  // Entries: 2 codes, made-up codes up to 3n + 100 = 106, the range table
  // 107..110, the 3 cell counts 111..113.  The area is a part of a larger
  // vector whose rest must stay untouched.
  struct Case {
    std::size_t size;
    int32_t result;
    std::string first_line;
  };
  const Case cases[] = {
      {109, 0, " Error: Too little room for the ranges of 1 sections when Filling out the Grid of plots"},
      {112, 0, " Error: Too little room to count the 3 cells of Section 1 when Filling out the Grid of plots"},
      {113, 1, " 2  records obtained from the data file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    SetUp();
    std::vector<int32_t> whole(200, -77);
    std::span<int32_t> area(whole.data(), c.size);
    for (int r = 1; r <= 2; ++r) {
      load({1, r == 1 ? 1.0 : 3.0, 1});
      ASSERT_EQ(fillgrid(grid_state(), slots_, area, r, grid_mode::kPack), 0);
    }
    EXPECT_EQ(fillgrid(grid_state(), slots_, area, 2, grid_mode::kCheck), c.result);
    for (std::size_t k = c.size; k < whole.size(); ++k) ASSERT_EQ(whole[k], -77) << "entry " << k + 1;
    const auto lines = report();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.first_line);
    EXPECT_EQ(workin_.grid_count, c.result == 1 ? 3 : 2);
  }
}

TEST_F(GridTest, DeliverStopsAtTheGridCountAndRejectsBadEntries) {
  // No grid: nothing to deliver.
  workin_.grid_count = -1;
  EXPECT_EQ(fillgrid(grid_state(), slots_, codes_, 0, grid_mode::kDeliver), 0);
  // A grid count that points past the codes written (a driver fault) stops
  // the delivery with an error instead of building a record from garbage.
  area_[0] = 1001001;
  area_[1] = 0;
  workin_.grid_count = 2;
  EXPECT_EQ(fillgrid(grid_state(), slots_, codes_, 1, grid_mode::kDeliver), 0);
  EXPECT_EQ(workin_.grid_count, 1);
  EXPECT_EQ(fillgrid(grid_state(), slots_, codes_, 1, grid_mode::kDeliver), 0);
  EXPECT_EQ(report(), std::vector<std::string>{
                          " Error: No grid code for made-up record 2 ; Filling out the Grid of plots stopped"});
}

}  // namespace
}  // namespace ostrel
