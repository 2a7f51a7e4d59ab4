// The Excel workbook writer: a sheet as a new workbook of one worksheet,
// BIFF2, BIFF3/4, BIFF5 or BIFF8, in the plain layout (a heading row of
// column names, then the rows) or the logbook layout (header rows about
// the study, variable rows, the heading row, the data).
#pragma once
#include <string>
#include <vector>

#include "import/sheet.h"

namespace ostrel::q7s {

// Writes the sheet as a workbook at `path`, completely or not at all (a
// temporary file beside it is renamed onto it).  True on success.
bool write_sheet_as_xls(Sheet* sheet, const std::string& path);

// The logbook header rows from the sheet's description: the 8 required
// names first, then the new keys; a value is empty when none was given.
struct LogbookHeader {
  std::string name, value;
  bool has_value = false;
};
std::vector<LogbookHeader> q7s_setup_logbook_headers(const Sheet* sheet);

// The heading text of a column in the plain layout: its name (at most 40
// characters) with ":D" for dates, ":n" for 0 to 9 fixed decimals and "!"
// for factors, unless plain names are asked for.
std::string xls_heading_text(const Column* c, bool decorate);

}  // namespace ostrel::q7s
