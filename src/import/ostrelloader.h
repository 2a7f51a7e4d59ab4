// The program's way into the data-import library: converts a spreadsheet
// or native sheet file into a comma-separated table.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel {

// Import status codes (the library's own; the texts are ostrelloaderror's).
namespace import_status {
constexpr int32_t kSuccess = 0;
constexpr int32_t kNoName = 1;       // input or output name missing
constexpr int32_t kCannotOpen = 2;   // the input cannot be opened or is empty
constexpr int32_t kUnknownType = 3;  // the input's type is not recognised
constexpr int32_t kNoData = 4;
constexpr int32_t kReadFault = 5;
constexpr int32_t kCannotWrite = 6;  // the output cannot be written
constexpr int32_t kNoTempFolder = 7;
constexpr int32_t kSheetNotFound = 8;
constexpr int32_t kMoveFailed = 10;  // the finished output could not be moved into place
}  // namespace import_status

// Converts `input` into the table `output` (for the job driver a ".csv"
// name) with the library; sheet and range may be empty.  Each text is cut
// at its trailing blanks.  Returns the library's status.
//
// The library is run inside the folder of the input and given plain file
// names without any "/", so that the names it sees never hold a folder;
// the input and the output must lie in the same folder (status 6
// otherwise).  The working folder is restored before the call returns.
int32_t ostrelloader(std::string_view input, std::string_view output, std::string_view sheet, std::string_view range);

// The plain file names and the folder that ostrelloader hands the library.
struct ImportNames {
  bool ok = false;     // false when input and output lie in different folders
  std::string folder;  // folder the library runs in; empty: the current folder
  std::string input;   // input file name without any folder part
  std::string output;  // output file name without any folder part
};
ImportNames import_names(std::string_view input, std::string_view output);

// Full name of the warnings file that the library writes during a
// conversion of `input` by ostrelloader: the library's temporary folder
// (TMP, else TEMP; none: its working folder) followed by "TxtToNum.ERR".
// A relative temporary folder lies in the folder the library ran in.
std::string import_warnings_file(std::string_view input);

}  // namespace ostrel
