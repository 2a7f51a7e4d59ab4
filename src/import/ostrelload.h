// Entry of the data-import library and the library's temporary folder.
#pragma once
#include <string>

namespace ostrel {

// Name of the library's warnings file, in its temporary folder.
inline constexpr const char* kImportWarningsFile = "TxtToNum.ERR";

// Converts the input spreadsheet or sheet file into the table named by the
// output name.  Four NUL-terminated texts; sheet and range may be null or
// empty.  Returns 0 on success, else an import status (ostrelloader.h).
long OSTRELLOAD(const char* input, const char* output, const char* sheet, const char* range);

// The library's temporary folder: the value of TMP, else of TEMP, cut to
// 256 characters and ending in "/"; empty when neither is set.
std::string q7s_get_temp_path();

namespace q7s {
// After a conversion: when the sheet read differs from the one asked for
// by name, writes the inexact-match warning to the warnings file and
// returns true.
bool inexact_sheet_warning();
}  // namespace q7s

}  // namespace ostrel
