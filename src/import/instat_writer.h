// Writer of Instat worksheets, in the layout the Instat reader reads:
// variates as number columns, factors as number columns with attached
// label sets, within Instat's limits of 127 columns, 50,400 rows and 223
// labels a factor.
#pragma once
#include <cstdint>
#include <string>

#include "import/sheet.h"

namespace ostrel::q7s {

// Writes the sheet at `path`, completely or not at all (a temporary file
// beside it is renamed onto it).  True on success.  Text columns become
// factors first; factors Instat cannot hold are given default labels,
// truncated, made variates or (switch "/f") left out, each with a message.
bool write_sheet_as_instat(Sheet* sheet, const std::string& path);

// The number of column slots written for a sheet of this size.
int64_t instat_slots(int64_t ncolumns, int64_t nrows);

}  // namespace ostrel::q7s
