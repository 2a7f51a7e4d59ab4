// Entry of the data-import library.
//
// For now this is the least stand-in for the library: it checks the
// names as the real entry does and then answers that it cannot convert the
// file, because no reader of spreadsheet or sheet files is built yet.
// The conversion itself (type detection, readers, the table writer and the
// warnings file) replaces the body of OSTRELLOAD when the library is built.
#include "import/ostrelload.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "import/ostrelloader.h"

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

std::string q7s_get_temp_path() {
  std::string t = env_text("TMP");
  if (t.empty()) t = env_text("TEMP");
  if (!t.empty() && t.back() != '/') t += '/';
  return t;
}

long OSTRELLOAD(const char* input, const char* output, const char* /*sheet*/, const char* /*range*/) {
  if (input == nullptr || *input == '\0' || output == nullptr) return import_status::kNoName;
  if (entry_temp_path().empty()) return import_status::kNoTempFolder;
  // An input that cannot be opened or is empty.
  std::ifstream in(input, std::ios::binary);
  if (!in || in.peek() == std::ifstream::traits_type::eof()) return import_status::kCannotOpen;
  // No reader is available: every other input is of a type not recognised.
  return import_status::kUnknownType;
}

}  // namespace ostrel
