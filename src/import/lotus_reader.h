// Reader of Lotus 1-2-3 worksheet files (WK1): one column per worksheet
// column that holds a value, the first used row naming the columns unless
// it holds a number.
#pragma once
#include <string>
#include <vector>

namespace ostrel::q7s {

// Reads the worksheet into a new vector sheet (lastsheet).  True when a
// sheet was made; false when the file is refused, damaged or cut short
// (the last two with a message), or holds no data row.  A grid too large
// for the library ends the process with status 9.
bool read_wk1_into_sheet(const std::string& path);
bool read_wk1_from_bytes(std::vector<unsigned char> bytes);

}  // namespace ostrel::q7s
