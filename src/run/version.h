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

// The record of this build (the compile date of its unit).
const BUILDINFO& build_info();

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
