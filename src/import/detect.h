// File-type detection by content and name, and the dispatch to readers.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::q7s {

// File-type codes that the driver and the tests name.
namespace file_type {
constexpr int32_t kUnknown = 0;
constexpr int32_t kQsh = 1;
constexpr int32_t kLotus = 2;
constexpr int32_t kXls = 5;
constexpr int32_t kText = 6;
constexpr int32_t kMinitab = 7;
constexpr int32_t kParadox = 9;
constexpr int32_t kInstat = 15;
constexpr int32_t kMstat = 16;
constexpr int32_t kSystat = 21;
constexpr int32_t kStata = 23;
constexpr int32_t kCannotOpen = 24;
constexpr int32_t kDelimitedText = 25;
constexpr int32_t kMapInfo = 27;
constexpr int32_t kTab = 29;
constexpr int32_t kWave = 33;
constexpr int32_t kStatistica5 = 35;
constexpr int32_t kStatistica6 = 36;
constexpr int32_t kZip = 56;
constexpr int32_t kGzip = 57;
constexpr int32_t kWorkbook = 58;
}  // namespace file_type

// The type of the file `name` from its first 100 bytes and its ending.
int32_t Q7_Find_File_Type(const std::string& name);
// The same over bytes already read (at most the first 100 are looked at).
int32_t q7s_file_type_of(std::string_view head, std::string_view name);

// Calls the reader of the type; true when a sheet was built.  Types whose
// reader is not built in this program answer false, as do types without
// a reader.
bool open_file(const std::string& name, int32_t type);

}  // namespace ostrel::q7s
