// The columns and rows a writer is to write: two arrays of flags, entry i
// of `columns` for the i-th data column (from 0) and entry r of `rows` for
// row r, with the number selected at entry ncolumns and nrows.
#pragma once
#include <cstdint>
#include <vector>

#include "import/sheet.h"

namespace ostrel::q7s {

// With `drop_empty`: every column and row that is not empty, or nothing
// made (the arrays left alone) when none is empty.  Otherwise by the
// sheet's selection mode.
void q7s_set_output_selection(Sheet* sheet, std::vector<int64_t>& columns, std::vector<int64_t>& rows, bool drop_empty);
// Every column and the rows without a restriction mark.
void q7s_set_output_restriction(const Sheet* sheet, std::vector<int64_t>& columns, std::vector<int64_t>& rows);
void q7s_clear_output_selection(std::vector<int64_t>& columns, std::vector<int64_t>& rows);

}  // namespace ostrel::q7s
