// The spreadsheet cell store: every cell value that the Excel reader
// meets, with the sheet's cell comments, read afterwards by the sheet
// builder.  Cells are kept as a list sorted by row and column (a later
// value of the same cell replaces an earlier one), so a sheet costs memory
// for the cells it holds, not for its whole block.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "import/sheet.h"

namespace ostrel::q7s {

struct StoreCell {
  uint32_t row = 0;
  uint32_t column = 0;
  uint8_t kind = 0;  // 1 number, 2 text
  double number = 0;
  uint32_t text = 0;  // index into CellStore::texts
};

struct CellComment {
  int64_t row = -1, column = -1;
  int64_t object_id = -1;
  std::string text;  // UTF-8
};

// The requested data block (0-based, inclusive): the whole sheet unless
// a named range or the caller's cell range narrows it.
struct CellBlock {
  int64_t first_column = 0, first_row = 0, last_column = 65535, last_row = 65535;
};
// Reads a cell range such as "B3:D20", "b3..d20" or "C:E" into the block;
// what a corner leaves out keeps its default.
CellBlock parse_cell_range(std::string_view range);

class CellStore {
 public:
  // The block that cells may lie in (rows and columns inclusive).
  uint32_t first_row = 0, last_row = 32767, first_column = 0, last_column = 255;
  bool made = false;
  std::vector<std::string> texts;
  std::vector<CellComment> comments;
  bool dates_1904 = false;
  // The block the sheet builder takes its data from.
  CellBlock requested;

  // Stores a cell; false (nothing stored) outside the block.
  bool put_number(uint32_t row, uint32_t column, double value);
  bool put_text(uint32_t row, uint32_t column, std::string text);
  // Sorts the cells once all are in; the lookups below need it.
  void finish();
  const StoreCell* at(uint32_t row, uint32_t column) const;
  bool empty() const { return cells_.empty(); }
  // Used area of the stored cells.
  uint32_t min_row = UINT32_MAX, max_row = 0, min_column = UINT32_MAX, max_column = 0;
  const std::vector<StoreCell>& cells() const { return cells_; }

 private:
  bool inside(uint32_t row, uint32_t column) const {
    return row >= first_row && row <= last_row && column >= first_column && column <= last_column;
  }
  void note(uint32_t row, uint32_t column);
  std::vector<StoreCell> cells_;
};

// Builds the current sheet from the store: names row, column types from
// the cells and the name decorations, numbers repaired out of texts,
// factors with level orders from the comments of the names cells.
// `file` and `sheet_name` make the source text.  False when no sheet
// could be made.
bool q7s_create_sheet_from_store(CellStore& store, const std::string& file, const std::string& sheet_name);

}  // namespace ostrel::q7s
