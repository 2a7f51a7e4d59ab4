/*
 * Gives out the program's version fields from one constant record built from the compile date. The
 * Version interface sits in front of that record, the C-linkage functions call the interface, and
 * the string and Fields forms in kryversion call the C functions in turn; buildate() reads the
 * record directly. The record is const, so these calls need no order.
 */
#include "run/version.h"

#include <cstdio>
#include <cstring>

#include "shared/fixed_text.h"

namespace ostrel {

namespace {

// The one object, complete before any code of the program runs (its
// constructor runs at compile time, so no other static object can see it
// unset).
constinit const Version_Core version(__DATE__);

// Writes up to n characters of a field, stopping at a blank or NUL, and a
// NUL.
int32_t copy_field(const char* field, std::size_t n, char* text) {
  // A null target gives 0 and nothing is written; otherwise the result is 1, even for an empty
  // field.
  if (text == nullptr) return 0;
  std::size_t k = 0;
  while (k < n && field[k] != '\0' && field[k] != ' ') {
    text[k] = field[k];
    ++k;
  }
  // k can reach n here, so the caller's buffer needs n + 1 characters: 4 for the month, 3 for the
  // tag.
  text[k] = '\0';
  return 1;
}

// The text an entry point wrote, blank-padded to n characters.
template <std::size_t N>
std::string padded(int32_t (*entry)(char*)) {
  // Zero filling keeps strlen inside the array even when the entry point writes nothing.
  char text[N + 1] = {};
  entry(text);
  std::string out(text, std::strlen(text));
  out.resize(N, ' ');
  return out;
}

}  // namespace

int32_t Version_Core::get(BUILDINFO* info) const {
  if (info == nullptr) return 0;
  *info = info_;
  return 1;
}

int32_t Version_Core::month(char* text) const { return copy_field(info_.month, 3, text); }
int32_t Version_Core::tagstr(char* text) const { return copy_field(info_.tag, 2, text); }

const BUILDINFO& build_info() { return version.record(); }
const Version& version_interface() { return version.getInterface(); }

extern "C" {
int32_t getversioninfo(BUILDINFO* info) { return version_interface().get(info); }
int32_t kryversion_release() { return version_interface().release(); }
int32_t kryversion_mm() { return version_interface().mm(); }
int32_t kryversion_day() { return version_interface().day(); }
int32_t kryversion_year() { return version_interface().year(); }
int32_t kryversion_yy() { return version_interface().yy(); }
int32_t kryversion_major() { return version_interface().major(); }
int32_t kryversion_minor() { return version_interface().minor(); }
int32_t kryversion_patch() { return version_interface().patch(); }
int32_t kryversion_build() { return version_interface().build(); }
int32_t kryversion_tagstr(char* text) { return version_interface().tagstr(text); }
int32_t kryversion_month(char* text) { return version_interface().month(text); }
int32_t kryutil_StartFileViewer() { return -1; }
int32_t kryutil_IsSystemPath() { return -1; }
}

namespace kryversion {
std::string kryversion_tagstr() { return padded<2>(&::ostrel::kryversion_tagstr); }
std::string kryversion_month() { return padded<3>(&::ostrel::kryversion_month); }

void kry_getversioninfo(Fields& out) {
  BUILDINFO b{};
  getversioninfo(&b);
  // The values go in by position, so this order must match the members of Fields. Both strings
  // take the whole array, without the stop at a blank or NUL that copy_field makes.
  out = Fields{b.major,
               b.minor,
               b.patch,
               b.build,
               b.day,
               b.mm,
               b.year,
               b.yy,
               b.release,
               std::string(b.tag, sizeof b.tag),
               std::string(b.month, sizeof b.month)};
}

int32_t kryutil_startfileviewer() { return kryutil_StartFileViewer(); }
int32_t kryutil_issystempath() { return kryutil_IsSystemPath(); }
}  // namespace kryversion

// Major 5 and minor 3 give 530, which write_banner scales to 5.3; a minor of 10 would carry into
// the major's digits.
int32_t getversion() { return kryversion::kryversion_major() * 100 + kryversion::kryversion_minor() * 10; }
bool getalpha() { return kryversion::kryversion_release() == 0; }
bool getbeta() { return kryversion::kryversion_release() == 1; }
int32_t buildnum() { return kryversion::kryversion_yy() * 100 + kryversion::kryversion_mm(); }
void buildmmyy(int32_t& mm, int32_t& yy) {
  mm = kryversion::kryversion_mm();
  yy = kryversion::kryversion_yy();
}

std::string cmpldate() { return " [28 Dec 2014]  "; }

std::string buildate(const BUILDINFO& info) {
  char text[64];
  // The layout comes to 2 + 1 + 13 = 16 characters, the FixedText length below and the banner's
  // A16. The precisions bound the reads, so tag and month need no NUL.
  std::snprintf(text, sizeof text, "%-2.2s [%02d %-3.3s %04d]", info.tag, static_cast<int>(info.day), info.month,
                static_cast<int>(info.year));
  return FixedText<16>(text).str();
}

std::string buildate() { return buildate(build_info()); }

}  // namespace ostrel
