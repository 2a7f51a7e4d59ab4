// Filling out the field-layout grid of a spatial field trial.
//
// Spatial models need a complete rectangle of plots (rows by columns) in
// every section of a trial.  The data-file line names the fields that hold a
// record's section, row and column ("!SEC", "!ROW", "!COL").  While the job
// driver reads the records, `fillgrid` packs each record's position into one
// code; after the last record it looks for the cells of each section's
// rectangle that have no record and hands the driver one made-up record per
// empty cell (missing in every variate, level 1 in every factor, with the
// cell's section, row and column), so that the stored data form a full grid.
//
// The code array (given by the driver, one 4-byte integer per entry,
// entry k at codes[k - 1]):
//   entries 1..n                 the codes of the n records read;
//   entries n+1..3n+100          the codes of the made-up records;
//   from entry 3n+101            the range table, four entries per section
//                                (smallest row, largest row, smallest
//                                column, largest column; a section without
//                                a record keeps 1000, 0, 1000, 0);
//   after the range table        one count per cell of the section examined.
// The driver provides the area; fillgrid never writes outside `codes`: an
// area too small for the range table or the cell counts abandons the
// filling with an error text in the report.
//
// State between the calls: GridState::grid_count (the number of records,
// made-up ones included; -1 when no grid is filled, 0 before the first
// call).  The record buffer `slots` is the driver's: slot 0 holds 1.0 while
// records are read, slots 1..record_length the current record.
#pragma once
#include <cstdint>
#include <span>

#include "shared/state/dataline_options.h"
#include "shared/state/facode.h"

namespace ostrel {

// What fillgrid reads and writes besides the buffer and the code array.
struct GridState {
  const dataline_t& dataline;  // read: section_field, row_field, column_field
  const facode_t& columns;     // read: column sizes (a column of size 2 or more is a factor)
  int32_t record_length;       // fields of a record
  int64_t& grid_count;         // written: records in all, made-up ones included
  bool debug;                  // trace the section ranges on screen_channel
  int32_t screen_channel;
};

// Modes of fillgrid.
namespace grid_mode {
constexpr int32_t kDeliver = 0;  // build the next made-up record
constexpr int32_t kPack = -1;    // pack the current record's position
constexpr int32_t kCheck = -2;   // after the last record: find the empty cells
}  // namespace grid_mode

// Largest positions a code can hold: section 2000, row 999, column 999
// (code 2000999999 still fits a signed 32-bit integer).
constexpr int32_t kGridMaxSection = 2000;
constexpr int32_t kGridMaxRow = 999;
constexpr int32_t kGridMaxColumn = 999;

// Packs a position: section x 1000000 + row x 1000 + column.  Valid only
// for positions inside the limits above (not negative).
constexpr int32_t grid_code(int32_t section, int32_t row, int32_t column) {
  return section * 1000000 + row * 1000 + column;
}

// mode kPack (once per record read, `count` = the record's number r):
//   packs the position of the record in the buffer (fields
//   dataline.section_field, dataline.row_field, dataline.column_field; section
//   field 0 reads slot 0, i.e. section 1) into entry `count`.  Returns 0
//   when the code is valid, 1 after an error in the report when it is not
//   (a position too large, negative or not a number, a field number outside
//   the record, or an entry outside `codes`); the driver then fills no grid.
// mode kCheck (once after the last record, `count` = n records read):
//   checks the grid section by section and appends the codes of the empty
//   cells.  Returns 1 when records are to be inserted (the first one is
//   then already in the record buffer and grid_count says how many
//   records there are in all); 0 when nothing is to be inserted or the
//   filling is abandoned (a cell with two records, a position below 1, too
//   many empty cells, too little room); after an abandonment
//   grid_count is n, so nothing is delivered.
// mode kDeliver (`count` = records already stored): returns 0 when every
//   made-up record has been delivered (count >= grid_count);
//   otherwise builds the made-up record of entry count + 1 in the record
//   buffer and returns 1.
// Any other mode returns 0 and does nothing.
int32_t fillgrid(const GridState& g, std::span<double> slots, std::span<int32_t> codes, int64_t count, int32_t mode);

}  // namespace ostrel
