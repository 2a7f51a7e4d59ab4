// Entry of the data-import library: checks the four texts, runs the
// conversion driver and closes the warnings file.
#include "import/ostrelload.h"

#include <cstdlib>
#include <cstring>
#include <cstdio>

#include "import/convert.h"
#include "import/driver.h"
#include "import/ostrelloader.h"
#include "import/sheet.h"

namespace ostrel {

namespace {

// Up to 256 characters of an environment variable; empty when unset.
std::string env_text(const char* variable) {
  const char* v = std::getenv(variable);
  if (v == nullptr) return {};
  return std::string(v, strnlen(v, 256));
}

// The entry's temporary folder: OSTRELTEMP, or "/tmp" when it is unset or
// empty.
std::string entry_temp_path() {
  std::string t = env_text("OSTRELTEMP");
  return t.empty() ? std::string("/tmp") : t;
}

}  // namespace

namespace q7s {

bool inexact_sheet_warning() {
  const Q7sState& s = q7s_state;
  if (s.worksheet_name.empty() || s.worksheet_used.empty()) return false;
  std::string_view asked = s.worksheet_name;
  // A leading "S:" or "R:" says how the sheet was asked for.
  if (asked.size() >= 2 && (asked[0] == 'S' || asked[0] == 'R') && asked[1] == ':') asked.remove_prefix(2);
  if (iequals(asked, s.worksheet_used)) return false;
  if (std::FILE* w = q7s_open_warnings(false))
    std::fprintf(w,
                 "\n***** Warning: An inexact match for the SHEET name occurred! *****\n"
                 "Data from %s was used when %s was specified.\n"
                 "Note: A closest match algorithm is used and case is ignored\n",
                 s.worksheet_used.c_str(), s.worksheet_name.c_str());
  return true;
}

}  // namespace q7s

std::string q7s_get_temp_path() { return q7s::q7s_get_temp_path(); }

long OSTRELLOAD(const char* input, const char* output, const char* sheet, const char* range) {
  if (input == nullptr || *input == '\0' || output == nullptr) return import_status::kNoName;
  if (entry_temp_path().empty()) return import_status::kNoTempFolder;
  // Every conversion starts from the library's start-of-process state.
  q7s::Q7sState& state = q7s::q7s_state;
  state.reset();
  if (sheet != nullptr) state.worksheet_name = std::string(sheet, strnlen(sheet, 256));
  if (range != nullptr) state.cell_range = std::string(range, strnlen(range, 256));
  int64_t rows = 0;
  int32_t status =
      q7s::Do_Tabrix(std::string(input, strnlen(input, 275)), std::string(output, strnlen(output, 275)), rows);
  if (q7s::inexact_sheet_warning() && status == import_status::kReadFault) status = import_status::kSheetNotFound;
  if (state.warn_out != nullptr) {
    std::fputs(":\n", state.warn_out);
    std::fclose(state.warn_out);
    state.warn_out = nullptr;
  }
  return status;
}

}  // namespace ostrel
