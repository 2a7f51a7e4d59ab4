// The Excel reader: BIFF2 to BIFF8 workbooks, plain or inside a compound
// file, into a new sheet.  Every text becomes UTF-8.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::q7s {

// Reads the chosen worksheet (q7s_state.worksheet_name; empty: the first)
// into a new sheet.  True when the workbook was read without damage (a
// protected workbook gives no sheet); false, with a message, when the
// file is damaged, cut short or holds another program's stream.
bool read_xls_into_sheet(const std::string& path);
bool read_xls_from_bytes(const std::vector<unsigned char>& file, const std::string& path);

class CellStore;
// The chosen worksheet's cells into `store` and its name into `sheet_name`:
// 1 read, 0 a protected workbook or no such sheet, -1 damaged (with a
// message).  A compound file holding a Minitab or Statistica stream has
// it read by that program's reader instead: 2 when that reader built the
// sheet, -1 when it failed.
int read_xls_store(const std::vector<unsigned char>& file, const std::string& path, CellStore& store,
                   std::string& sheet_name);

// The double of an RK value.
double convert_rk_to_double(uint32_t rk);

}  // namespace ostrel::q7s
