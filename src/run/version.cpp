#include "run/version.h"

#include <cstdio>

namespace ostrel {

namespace {

// The one record, complete before any code of the program runs (it needs
// no dynamic initialisation, so no other static object can see it unset).
constinit Version_Core version;

// Copies at most max characters of text, stopping at a blank or a NUL,
// and a terminating NUL.
int32_t copy_short_text(const char* from, std::size_t max, char* to) {
  if (to == nullptr) return 0;
  std::size_t n = 0;
  while (n < max && from[n] != '\0' && from[n] != ' ') {
    to[n] = from[n];
    ++n;
  }
  to[n] = '\0';
  return 1;
}

// A text of at most max characters written by an entry point, into a
// fixed-length text (blank after the NUL).
template <std::size_t N>
void to_fixed(const char* text, FixedText<N>& out) {
  out.clear();
  for (std::size_t i = 0; i < N && text[i] != '\0'; ++i) out.at(i + 1) = text[i];
}

}  // namespace

int32_t Version_Core::get(BUILDINFO* info) const {
  if (info == nullptr) return 0;
  *info = info_;
  return 1;
}

int32_t Version_Core::month(char* text) const { return copy_short_text(info_.month, 3, text); }

int32_t Version_Core::tagstr(char* text) const { return copy_short_text(info_.tag, 2, text); }

const Version& version_record() { return version.getInterface(); }

extern "C" {
int32_t getversioninfo(BUILDINFO* info) { return version.get(info); }
int32_t kryversion_release() { return version.release(); }
int32_t kryversion_mm() { return version.mm(); }
int32_t kryversion_day() { return version.day(); }
int32_t kryversion_year() { return version.year(); }
int32_t kryversion_yy() { return version.yy(); }
int32_t kryversion_major() { return version.major(); }
int32_t kryversion_minor() { return version.minor(); }
int32_t kryversion_patch() { return version.patch(); }
int32_t kryversion_build() { return version.build(); }
int32_t kryversion_tagstr(char* text) { return version.tagstr(text); }
int32_t kryversion_month(char* text) { return version.month(text); }
int32_t kryutil_StartFileViewer() { return -1; }
int32_t kryutil_IsSystemPath() { return -1; }
}

namespace kryversion {
int32_t kryversion_release() { return ::ostrel::kryversion_release(); }
int32_t kryversion_mm() { return ::ostrel::kryversion_mm(); }
int32_t kryversion_day() { return ::ostrel::kryversion_day(); }
int32_t kryversion_year() { return ::ostrel::kryversion_year(); }
int32_t kryversion_yy() { return ::ostrel::kryversion_yy(); }
int32_t kryversion_major() { return ::ostrel::kryversion_major(); }
int32_t kryversion_minor() { return ::ostrel::kryversion_minor(); }
int32_t kryversion_patch() { return ::ostrel::kryversion_patch(); }
int32_t kryversion_build() { return ::ostrel::kryversion_build(); }

void kryversion_tagstr(FixedText<2>& tag) {
  char buffer[3] = {};
  ::ostrel::kryversion_tagstr(buffer);
  to_fixed(buffer, tag);
}

void kryversion_month(FixedText<3>& month) {
  char buffer[4] = {};
  ::ostrel::kryversion_month(buffer);
  to_fixed(buffer, month);
}

void kry_getversioninfo(int32_t& major, int32_t& minor, int32_t& patch, int32_t& build, int32_t& day,
                        int32_t& mm, int32_t& year, int32_t& yy, int32_t& release, FixedText<3>& tag,
                        FixedText<4>& month) {
  BUILDINFO info{};
  getversioninfo(&info);
  major = info.major;
  minor = info.minor;
  patch = info.patch;
  build = info.build;
  day = info.day;
  mm = info.mm;
  year = info.year;
  yy = info.yy;
  release = info.release;
  tag.assign(std::string_view(info.tag, sizeof info.tag));
  month.assign(std::string_view(info.month, sizeof info.month));
}

int32_t kryutil_startfileviewer() { return kryutil_StartFileViewer(); }
int32_t kryutil_issystempath() { return kryutil_IsSystemPath(); }
}  // namespace kryversion

int32_t getversion() { return kryversion::kryversion_major() * 100 + kryversion::kryversion_minor() * 10; }

void getversion(int32_t& v) { v = getversion(); }

bool getalpha() { return kryversion::kryversion_release() == 0; }

bool getbeta() { return kryversion::kryversion_release() == 1; }

void getalpha(bool& alpha) { alpha = getalpha(); }

void getbeta(bool& beta) { beta = getbeta(); }

std::string cmpldate() { return " [28 Dec 2014]  "; }

std::string buildate(const Version& v) {
  char tag[3] = {};
  char month[4] = {};
  v.tagstr(tag);
  v.month(month);
  char text[64];
  std::snprintf(text, sizeof text, "%-2.2s [%02d %-3.3s %04d]", tag, static_cast<int>(v.day()), month,
                static_cast<int>(v.year()));
  return FixedText<16>(text).str();
}

std::string buildate() { return buildate(version_record()); }

int32_t buildnum(const Version& v) { return v.yy() * 100 + v.mm(); }

int32_t buildnum() { return buildnum(version_record()); }

void buildmmyy(int32_t& mm, int32_t& yy) {
  mm = kryversion::kryversion_mm();
  yy = kryversion::kryversion_yy();
}

}  // namespace ostrel
