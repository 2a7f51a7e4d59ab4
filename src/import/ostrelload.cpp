// Entry of the data-import library: checks the four texts, runs the
// conversion driver and closes the warnings file.
#include "import/ostrelload.h"

#include <cstdlib>
#include <cstring>
#include <cstdio>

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
  const int32_t status = q7s::Do_Tabrix(std::string(input, strnlen(input, 275)),
                                         std::string(output, strnlen(output, 275)), rows);
  if (state.warn_out != nullptr) {
    std::fputs(":\n", state.warn_out);
    std::fclose(state.warn_out);
    state.warn_out = nullptr;
  }
  return status;
}

}  // namespace ostrel
