// The conversion driver behind the library's entry.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::q7s {

// Statuses of a conversion.
namespace status {
constexpr int32_t kSuccess = 0;
constexpr int32_t kNoName = 1;
constexpr int32_t kCannotOpen = 2;
constexpr int32_t kUnknownType = 3;
constexpr int32_t kNoData = 4;
constexpr int32_t kReadFault = 5;
constexpr int32_t kCannotWrite = 6;
constexpr int32_t kNoTempFolder = 7;
constexpr int32_t kSheetNotFound = 8;
constexpr int32_t kMoveFailed = 10;
}  // namespace status

// A name text cut into the file name (trailing blanks removed) and its
// switches: the switch text starts at the first blank followed by "/";
// each switch is its letter and what follows up to the next "/" ("/p="
// takes the rest of the text, and a quoted argument keeps its slashes up
// to the closing quote, or the end without one).
struct NameAndSwitches {
  std::string name;
  struct Item {
    char letter;
    std::string argument;
  };
  std::vector<Item> switches;
};
NameAndSwitches split_switches(std::string_view text);

// Converts the input into the output; `rows` gets the rows written.
int32_t Do_Tabrix(std::string_view input, std::string_view output, int64_t& rows);

// The library's temporary folder: TMP, else TEMP (256 characters at
// most), ending in "/"; empty when neither is set.
std::string q7s_get_temp_path();

}  // namespace ostrel::q7s
