// Reader of Paradox table files: one column per field (memo, binary, OLE,
// graphic and bytes fields passed over), records read along the chain of
// data blocks.
#pragma once
#include <string>
#include <vector>

namespace ostrel::q7s {

// Reads the table into a new vector sheet (lastsheet).  True on success;
// false when the file is no readable table (no message) or is damaged or
// cut short (with a message).
bool read_pdx_into_sheet(const std::string& path);
bool read_pdx_from_bytes(std::vector<unsigned char> bytes);

// The number of a 17-byte BCD field, or `fallback` when the field is empty
// or holds no number.  Bytes 1 to 16 may be complemented in place.
double pdx_convert_bcd(unsigned char* field, double fallback);

}  // namespace ostrel::q7s
