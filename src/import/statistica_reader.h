// Readers of Statistica data files: the single-file format of versions 5,
// 7 and 8 (starting "CSS ") and the newer format that also comes as the
// "Contents" stream of an OLE2 compound file.
#pragma once
#include <string>
#include <vector>

namespace ostrel::q7s {

// Names the input file whose Statistica stream the next Statistica 6 read
// gets from a copy; that read names it in its messages.
void q7s_set_sta_file(const std::string& name);

// Each reads the file into a new sheet (lastsheet).  True when a sheet was
// built (also with warnings); false, with a message where one is due,
// when the file is not readable or is damaged.
bool read_statistica5_into_sheet(const std::string& path);
bool read_statistica5_from_bytes(std::vector<unsigned char> bytes, const std::string& path);
bool read_statistica6_into_sheet(const std::string& path);
bool read_statistica6_from_bytes(std::vector<unsigned char> bytes, const std::string& path);

}  // namespace ostrel::q7s
