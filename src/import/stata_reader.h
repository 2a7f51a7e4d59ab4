// Reader of Stata dataset files, format versions 103 to 113 in either
// byte order.
#pragma once
#include <string>
#include <vector>

namespace ostrel::q7s {

// Reads the file into a new vector sheet (lastsheet).  True on success;
// false when the file is no readable Stata file (no message), or when it
// ends inside its data or a value-label table (with a message).
bool read_stata_into_sheet(const std::string& path);
bool read_stata_from_bytes(std::vector<unsigned char> bytes);

// True when `value` is no number, is infinite, lies at or below `missing`
// or above `stata_max` (the largest present value of the file's version).
bool stata_is_missing(double missing, double value, double stata_max);

}  // namespace ostrel::q7s
