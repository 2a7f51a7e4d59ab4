// The version record of this build: version numbers, build number, build
// date, release kind and build tag.  One static Version_Core holds it; it
// is read through the Version interface, through plain C-linkage entry
// points, through the kryversion operations of the numerical code, and
// through the small functions that give the banners their texts.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "shared/fixed_text.h"

namespace ostrel {

// The record, fields in this order (copied as one block).
struct BUILDINFO {
  int32_t major;
  int32_t minor;
  int32_t patch;
  int32_t build;
  int32_t day;      // day of month of the build date
  int32_t mm;       // month number, 1-12
  int32_t year;     // four-digit year
  int32_t yy;       // year mod 100
  int32_t release;  // 0 alpha, 1 beta, 2 production
  char tag[3];      // two-letter build tag, NUL-terminated
  char month[4];    // three-letter English month name, NUL-terminated
};

// Reads a compile-date text of the compiler's form "Oct  5 2018" (month
// name, day, year; read as "%3s %d %d") into the day, mm, year, yy and
// month fields of info.  The month number is found from the position of
// the name in "JanFebMarAprMayJunJulAugSepOctNovDec".  False (and mm 0)
// when the text does not have that form.
constexpr bool parse_compile_date(std::string_view text, BUILDINFO& info) {
  constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  std::size_t i = 0;
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  const auto skip_space = [&] {
    while (i < text.size() && is_space(text[i])) ++i;
  };
  // One decimal integer with an optional sign, as %d reads it.
  const auto read_int = [&](int32_t& out) {
    skip_space();
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t start = i;
    int64_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (v < 100000000) v = v * 10 + (text[i] - '0');  // a date needs no more
      ++i;
    }
    if (i == start) return false;
    out = static_cast<int32_t>(negative ? -v : v);
    return true;
  };

  info.mm = 0;
  info.month[0] = info.month[1] = info.month[2] = info.month[3] = '\0';
  skip_space();
  std::size_t n = 0;
  while (n < 3 && i < text.size() && !is_space(text[i])) info.month[n++] = text[i++];
  if (n == 0) return false;
  int32_t day = 0, year = 0;
  if (!read_int(day) || !read_int(year)) return false;
  const std::size_t at = kMonths.find(std::string_view(info.month, n));
  if (at == std::string_view::npos) return false;
  const auto tail = static_cast<int32_t>(kMonths.size() - at);
  info.mm = 13 - tail / 3;
  info.day = day;
  info.year = year;
  info.yy = (year + 100) % 100;
  return true;
}

// The interface of the version record.  No data; not deleted through.
class Version {
 public:
  virtual int32_t get(BUILDINFO* info) const = 0;  // 0 for a null pointer, else 1
  virtual bool isAlpha() const = 0;
  virtual bool isBeta() const = 0;
  virtual bool isProduction() const = 0;
  virtual int32_t release() const = 0;
  virtual int32_t mm() const = 0;
  virtual int32_t month(char* text) const = 0;   // at most 3 characters and a NUL
  virtual int32_t tagstr(char* text) const = 0;  // at most 2 characters and a NUL
  virtual int32_t day() const = 0;
  virtual int32_t year() const = 0;
  virtual int32_t yy() const = 0;
  virtual int32_t major() const = 0;
  virtual int32_t minor() const = 0;
  virtual int32_t patch() const = 0;
  virtual int32_t build() const = 0;

 protected:
  constexpr Version() = default;
  ~Version() = default;
};

class Version_Core final : public Version {
 public:
  // The build compiled on the compile-date text date ("Oct  5 2018").
  constexpr explicit Version_Core(std::string_view date) : info_{} {
    info_.major = 4;
    info_.minor = 1;
    info_.patch = 0;
    info_.build = 2132;
    info_.release = 2;
    info_.tag[0] = 'm';
    info_.tag[1] = 'x';
    info_.tag[2] = '\0';
    parse_compile_date(date, info_);
  }
  // This build: the compile date of this translation unit.
  constexpr Version_Core() : Version_Core(__DATE__) {}

  int32_t get(BUILDINFO* info) const override;
  bool isAlpha() const override { return info_.release == 0; }
  bool isBeta() const override { return info_.release == 1; }
  bool isProduction() const override { return info_.release == 2; }
  int32_t release() const override { return info_.release; }
  int32_t mm() const override { return info_.mm; }
  int32_t month(char* text) const override;
  int32_t tagstr(char* text) const override;
  int32_t day() const override { return info_.day; }
  int32_t year() const override { return info_.year; }
  int32_t yy() const override { return info_.yy; }
  int32_t major() const override { return info_.major; }
  int32_t minor() const override { return info_.minor; }
  int32_t patch() const override { return info_.patch; }
  int32_t build() const override { return info_.build; }

  const Version& getInterface() const { return *this; }

 private:
  BUILDINFO info_;
};

// The version record of this build.
const Version& version_record();

// Plain entry points over the static record.
extern "C" {
int32_t getversioninfo(BUILDINFO* info);
int32_t kryversion_release();
int32_t kryversion_mm();
int32_t kryversion_day();
int32_t kryversion_year();
int32_t kryversion_yy();
int32_t kryversion_major();
int32_t kryversion_minor();
int32_t kryversion_patch();
int32_t kryversion_build();
int32_t kryversion_tagstr(char* text);
int32_t kryversion_month(char* text);
// Platform utilities that do nothing here: -1.
int32_t kryutil_StartFileViewer();
int32_t kryutil_IsSystemPath();
}

// The same operations for the numerical code, with fixed-length texts.
namespace kryversion {
int32_t kryversion_release();
int32_t kryversion_mm();
int32_t kryversion_day();
int32_t kryversion_year();
int32_t kryversion_yy();
int32_t kryversion_major();
int32_t kryversion_minor();
int32_t kryversion_patch();
int32_t kryversion_build();
void kryversion_tagstr(FixedText<2>& tag);
void kryversion_month(FixedText<3>& month);
// The eleven fields in record order; tag and month as stored, NULs included.
void kry_getversioninfo(int32_t& major, int32_t& minor, int32_t& patch, int32_t& build, int32_t& day,
                        int32_t& mm, int32_t& year, int32_t& yy, int32_t& release, FixedText<3>& tag,
                        FixedText<4>& month);
int32_t kryutil_startfileviewer();
int32_t kryutil_issystempath();
}  // namespace kryversion

// The version number major x 100 + minor x 10 (410): the patch level is not
// part of it.
void getversion(int32_t& version);
int32_t getversion();
// True for an alpha (beta) release.
void getalpha(bool& alpha);
void getbeta(bool& beta);
bool getalpha();
bool getbeta();
// The fixed compile-date text of the banner, 16 characters.
std::string cmpldate();
// The build-date text, 16 characters: tag, " [", day (2 digits), month
// name, year, "]", as "mx [05 Oct 2018]".
std::string buildate();
std::string buildate(const Version& v);
// yy x 100 + mm (1810 for October 2018).
int32_t buildnum();
int32_t buildnum(const Version& v);
void buildmmyy(int32_t& mm, int32_t& yy);

}  // namespace ostrel
