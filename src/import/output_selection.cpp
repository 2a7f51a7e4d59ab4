/*
 * Turns the state of a sheet into two flag arrays that tell a writer which columns and rows to put
 * out. The two setters size and zero both arrays with make, then run select once per array with a
 * test for each index; select sets the flags and stores their count behind the last one. The
 * arrays belong to the caller and can be released with the clearing function once the writer is
 * done.
 */
#include "import/output_selection.h"

#include <algorithm>

namespace ostrel::q7s {

namespace {

// Zero-filled arrays of the sheet's size, with room for the counts.
void make(const Sheet* sheet, std::vector<int64_t>& columns, std::vector<int64_t>& rows) {
  // assign also wipes flags left from an earlier call, so select only has to write the ones.
  columns.assign(static_cast<std::size_t>(sheet->ncolumns() + 2), 0);
  rows.assign(static_cast<std::size_t>(sheet->nrows() + 2), 0);
}

// Selects column i (from 0) or row i when `chosen` says so, and counts.
template <class Chosen>
void select(std::vector<int64_t>& flags, int64_t n, Chosen chosen) {
  int64_t count = 0;
  for (int64_t i = 0; i < n; ++i)
    if (chosen(i)) {
      flags[static_cast<std::size_t>(i)] = 1;
      ++count;
    }
  flags[static_cast<std::size_t>(n)] = count;
}

}  // namespace

void q7s_set_output_selection(Sheet* sheet, std::vector<int64_t>& columns, std::vector<int64_t>& rows,
                              bool drop_empty) {
  if (sheet == nullptr) return;
  const int64_t m = sheet->ncolumns(), n = sheet->nrows();
  const auto column = [sheet](int64_t i) { return sheet->get_column(i + 1); };
  const auto row = [sheet](int64_t r) -> const RowAttr& { return sheet->rows[static_cast<std::size_t>(r)]; };
  if (drop_empty) {
    // Both calls run before the early return and before the empty marks are read below.
    const int64_t empty_columns = q7s_mark_empty_columns(sheet);
    const int64_t empty_rows = q7s_mark_empty_rows(sheet);
    if (empty_columns == 0 && empty_rows == 0) return;
    make(sheet, columns, rows);
    select(columns, m, [&](int64_t i) { return !column(i)->empty; });
    select(rows, n, [&](int64_t r) { return !row(r).empty; });
    return;
  }
  make(sheet, columns, rows);
  const auto all = [](int64_t) { return true; };
  switch (sheet->selection_mode) {
    case 0:
      select(columns, m, all);
      select(rows, n, all);
      break;
    // Column bounds count from 1 and row bounds from 0: columns 2 to 3 set entries 1 and 2, while
    // rows 2 to 3 set entries 2 and 3.
    case 1: {
      // The block, cut to the sheet.
      select(columns, m,
             [&](int64_t i) { return i + 1 >= sheet->sel_first_column && i + 1 <= sheet->sel_last_column; });
      select(rows, n, [&](int64_t r) { return r >= sheet->sel_first_row && r <= sheet->sel_last_row; });
      break;
    }
    case 2:
      select(columns, m, [&](int64_t i) { return column(i)->selected; });
      select(rows, n, all);
      break;
    case 3:
      select(columns, m, all);
      select(rows, n, [&](int64_t r) { return row(r).selected; });
      break;
    default: break;  // nothing selected
  }
}

void q7s_set_output_restriction(const Sheet* sheet, std::vector<int64_t>& columns, std::vector<int64_t>& rows) {
  if (sheet == nullptr) return;
  make(sheet, columns, rows);
  select(columns, sheet->ncolumns(), [](int64_t) { return true; });
  select(rows, sheet->nrows(), [sheet](int64_t r) { return !sheet->rows[static_cast<std::size_t>(r)].restricted; });
}

void q7s_clear_output_selection(std::vector<int64_t>& columns, std::vector<int64_t>& rows) {
  // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
  std::vector<int64_t>().swap(columns);
  std::vector<int64_t>().swap(rows);
}

}  // namespace ostrel::q7s
