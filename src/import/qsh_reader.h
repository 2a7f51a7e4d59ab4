// Reader of the native sheet file ("qsh"): versions 0 (headerless) to 3,
// in either byte order.
#pragma once
#include <string>
#include <vector>

#include "import/sheet.h"

namespace ostrel::q7s {

// First words of the native sheet file in this machine's order.
inline constexpr int32_t kQshMagic[4] = {0, 0x032D8703, 0x032DAE14, 0x033E5051};

// Reads the file into a new sheet, which is lastsheet whatever the outcome.
// Returns true on success; false when the file cannot be read, ends early
// or breaks a rule of the format.
bool read_file_into_sheet(const std::string& path);
// The same over the file's bytes.
bool read_sheet_from_bytes(std::vector<unsigned char> bytes);

}  // namespace ostrel::q7s
