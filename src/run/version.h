// The version record of this build: version numbers, build number, build
// date, release kind and build tag, and the small functions that give the
// banners their texts.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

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
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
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

// The record of a build compiled on the compile-date text date
// ("Oct  5 2018"): this version's fixed fields and the date's.
constexpr BUILDINFO make_build_info(std::string_view date) {
  BUILDINFO info{};
  info.major = 4;
  info.minor = 1;
  info.patch = 0;
  info.build = 2132;
  info.release = 2;  // production
  info.tag[0] = 'm';
  info.tag[1] = 'x';
  info.tag[2] = '\0';
  parse_compile_date(date, info);
  return info;
}

// The interface through which the rest of the program reads the record.
// It holds no data; objects are never deleted through it.
class Version {
 public:
  // Copies the whole record into *info: 1, or 0 (nothing written) for a
  // null pointer.
  virtual int32_t get(BUILDINFO* info) const = 0;
  virtual bool isAlpha() const = 0;
  virtual bool isBeta() const = 0;
  virtual bool isProduction() const = 0;
  virtual int32_t release() const = 0;
  virtual int32_t mm() const = 0;
  // Writes the month name (at most 3 characters, stopping at a blank) and
  // a NUL into text: 1, or 0 for a null pointer.
  virtual int32_t month(char* text) const = 0;
  // As month, with the build tag (at most 2 characters).
  virtual int32_t tagstr(char* text) const = 0;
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

// The record of a build compiled on a compile-date text, behind the
// interface.  The program's one object is built at compile time.
class Version_Core final : public Version {
 public:
  constexpr explicit Version_Core(std::string_view compile_date) : info_(make_build_info(compile_date)) {}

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
  const BUILDINFO& record() const { return info_; }

 private:
  BUILDINFO info_;
};

// The record of this build (the compile date of its unit).
const BUILDINFO& build_info();
// The program's version object.
const Version& version_interface();

// Plain entry points over the program's version object.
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
// Platform utilities that have nothing to do here: -1.
int32_t kryutil_StartFileViewer();
int32_t kryutil_IsSystemPath();
}

// The same operations for the numerical code: texts come back blank-padded
// to their fixed lengths.
namespace kryversion {
// The integer operations are the entry points themselves.
using ::ostrel::kryversion_build;
using ::ostrel::kryversion_day;
using ::ostrel::kryversion_major;
using ::ostrel::kryversion_minor;
using ::ostrel::kryversion_mm;
using ::ostrel::kryversion_patch;
using ::ostrel::kryversion_release;
using ::ostrel::kryversion_year;
using ::ostrel::kryversion_yy;
// The tag in 2 characters and the month name in 3.
std::string kryversion_tagstr();
std::string kryversion_month();
// The record's fields in record order.
struct Fields {
  int32_t major, minor, patch, build, day, mm, year, yy, release;
  std::string tag;    // the 3 characters of the tag field
  std::string month;  // the 4 characters of the month field
};
void kry_getversioninfo(Fields& out);
int32_t kryutil_startfileviewer();
int32_t kryutil_issystempath();
}  // namespace kryversion

// Whether the release kind is alpha (0) or beta (1).
bool getalpha();
bool getbeta();
// yy x 100 + mm of the build date (1810 for October 2018).
int32_t buildnum();
void buildmmyy(int32_t& mm, int32_t& yy);

// The version number major x 100 + minor x 10 (410): the patch level is not
// part of it.
int32_t getversion();
// The fixed compile-date text of the banner, 16 characters.
std::string cmpldate();
// The build-date text, 16 characters: tag, " [", day (2 digits), month
// name, year, "]", as "mx [05 Oct 2018]".
std::string buildate(const BUILDINFO& info);
std::string buildate();

}  // namespace ostrel
