// Reader of Systat data files: length-framed records, single or double
// precision, numeric and string ("$") variables.
#pragma once
#include <string>
#include <vector>

namespace ostrel::q7s {

// Reads the file into a new vector sheet (lastsheet once made).  True when
// every case was read; false, with a message where the file says why,
// otherwise.
bool read_systat_into_sheet(const std::string& path);
bool read_systat_from_bytes(std::vector<unsigned char> bytes);

}  // namespace ostrel::q7s
