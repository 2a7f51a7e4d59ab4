// The version record: compile-date reading and the banner texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "run/version.h"

namespace ostrel {
namespace {

// The record is read at compile time: the static object needs no dynamic
// initialisation.
static_assert([] {
  BUILDINFO b{};
  return parse_compile_date("Oct  5 2018", b) && b.mm == 10 && b.day == 5 && b.year == 2018 && b.yy == 18;
}());

TEST(Version, CompileDateTexts) {
  struct Case {
    const char* date;
    bool ok;
    int32_t mm, day, year, yy;
    const char* month;
  };
  const Case cases[] = {
      {"Oct  5 2018", true, 10, 5, 2018, 18, "Oct"},
      {"Jan  1 2000", true, 1, 1, 2000, 0, "Jan"},
      {"Dec 31 1999", true, 12, 31, 1999, 99, "Dec"},
      {"Feb 29 2024", true, 2, 29, 2024, 24, "Feb"},
      {"Jun 15 2101", true, 6, 15, 2101, 1, "Jun"},
      {"Foo  1 2000", false, 0, 0, 0, 0, "Foo"},  // no such month
      {"Oct  5", false, 0, 0, 0, 0, "Oct"},       // no year
      {"", false, 0, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    BUILDINFO b{};
    EXPECT_EQ(parse_compile_date(c.date, b), c.ok) << c.date;
    EXPECT_EQ(b.mm, c.mm) << c.date;
    EXPECT_STREQ(b.month, c.month) << c.date;
    if (!c.ok) continue;
    EXPECT_EQ(b.day, c.day) << c.date;
    EXPECT_EQ(b.year, c.year) << c.date;
    EXPECT_EQ(b.yy, c.yy) << c.date;
  }
  // Every month name gives its number.
  const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 1; m <= 12; ++m) {
    BUILDINFO b{};
    ASSERT_TRUE(parse_compile_date(std::string(names[m - 1]) + " 10 2020", b));
    EXPECT_EQ(b.mm, m) << names[m - 1];
  }
}

TEST(Version, BuildDateText) {
  struct Case {
    const char* date;
    const char* text;
  };
  const Case cases[] = {
      {"Oct  5 2018", "mx [05 Oct 2018]"},
      {"Jan 15 2000", "mx [15 Jan 2000]"},
      {"Dec  9 2000", "mx [09 Dec 2000]"},
      {"Mar 28 2031", "mx [28 Mar 2031]"},
  };
  for (const Case& c : cases) EXPECT_EQ(buildate(make_build_info(c.date)), c.text);
}

// The record of this build: the compile date of its unit (today or
// earlier) in the banner text.
TEST(Version, ThisBuild) {
  const BUILDINFO& b = build_info();
  ASSERT_GE(b.mm, 1);
  ASSERT_LE(b.mm, 12);
  EXPECT_GE(b.year, 2024);
  EXPECT_EQ(b.yy, b.year % 100);
  EXPECT_EQ(std::string_view("JanFebMarAprMayJunJulAugSepOctNovDec").substr(3 * (b.mm - 1), 3),
            std::string_view(b.month));
  EXPECT_EQ(getversion(), 410);
  EXPECT_EQ(cmpldate().size(), 16u);

  char day[16];
  std::snprintf(day, sizeof day, "%02d", b.day);
  const std::string expected = std::string("mx [") + day + " " + b.month + " " + std::to_string(b.year) + "]";
  EXPECT_EQ(buildate(), expected);
}

// Every operation of the interface reads its own field of the record, for
// records of different dates (the fields differ from one another, so a
// slot that reads the wrong field shows).
TEST(Version, InterfaceReadsTheRecord) {
  for (const char* date : {"Oct  5 2018", "Jan  9 2000", "Dec 31 2031"}) {
    const Version_Core core(date);
    const Version& v = core.getInterface();
    const BUILDINFO expected = make_build_info(date);
    EXPECT_EQ(v.major(), 4);
    EXPECT_EQ(v.minor(), 1);
    EXPECT_EQ(v.patch(), 0);
    EXPECT_EQ(v.build(), 2132);
    EXPECT_EQ(v.day(), expected.day) << date;
    EXPECT_EQ(v.mm(), expected.mm) << date;
    EXPECT_EQ(v.year(), expected.year) << date;
    EXPECT_EQ(v.yy(), expected.yy) << date;
    EXPECT_EQ(v.release(), 2);
    EXPECT_FALSE(v.isAlpha());
    EXPECT_FALSE(v.isBeta());
    EXPECT_TRUE(v.isProduction());

    BUILDINFO got{};
    ASSERT_EQ(v.get(&got), 1);
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << date;

    char text[8];
    std::memset(text, '#', sizeof text);
    ASSERT_EQ(v.tagstr(text), 1);
    EXPECT_STREQ(text, "mx");
    std::memset(text, '#', sizeof text);
    ASSERT_EQ(v.month(text), 1);
    EXPECT_STREQ(text, expected.month);
  }
}

// A null pointer gets 0 and nothing is written anywhere.
TEST(Version, NullPointersWriteNothing) {
  const Version& v = version_interface();
  EXPECT_EQ(v.get(nullptr), 0);
  EXPECT_EQ(v.tagstr(nullptr), 0);
  EXPECT_EQ(v.month(nullptr), 0);
  EXPECT_EQ(getversioninfo(nullptr), 0);
  EXPECT_EQ(kryversion_tagstr(nullptr), 0);
  EXPECT_EQ(kryversion_month(nullptr), 0);
}

// The plain entry points, the numerical code's module and the banner
// functions all read the program's one record.
TEST(Version, EntryPointsAgreeWithTheRecord) {
  const BUILDINFO& b = build_info();
  BUILDINFO got{};
  ASSERT_EQ(getversioninfo(&got), 1);
  EXPECT_EQ(std::memcmp(&got, &b, sizeof got), 0);
  EXPECT_EQ(kryversion_major(), b.major);
  EXPECT_EQ(kryversion_minor(), b.minor);
  EXPECT_EQ(kryversion_patch(), b.patch);
  EXPECT_EQ(kryversion_build(), b.build);
  EXPECT_EQ(kryversion_release(), b.release);
  EXPECT_EQ(kryversion_day(), b.day);
  EXPECT_EQ(kryversion_mm(), b.mm);
  EXPECT_EQ(kryversion_year(), b.year);
  EXPECT_EQ(kryversion_yy(), b.yy);
  EXPECT_EQ(kryutil_StartFileViewer(), -1);
  EXPECT_EQ(kryutil_IsSystemPath(), -1);

  EXPECT_EQ(kryversion::kryversion_tagstr(), "mx");
  EXPECT_EQ(kryversion::kryversion_month(), std::string(b.month));
  EXPECT_EQ(kryversion::kryversion_day(), b.day);
  EXPECT_EQ(kryversion::kryutil_startfileviewer(), -1);
  EXPECT_EQ(kryversion::kryutil_issystempath(), -1);
  kryversion::Fields f;
  kryversion::kry_getversioninfo(f);
  EXPECT_EQ(f.major, 4);
  EXPECT_EQ(f.build, 2132);
  EXPECT_EQ(f.mm, b.mm);
  EXPECT_EQ(f.release, 2);
  EXPECT_EQ(f.tag, std::string("mx\0", 3));
  EXPECT_EQ(f.month, std::string(b.month, 4));

  EXPECT_FALSE(getalpha());
  EXPECT_FALSE(getbeta());
  EXPECT_EQ(buildnum(), b.yy * 100 + b.mm);
  int32_t mm = 0, yy = 0;
  buildmmyy(mm, yy);
  EXPECT_EQ(mm, b.mm);
  EXPECT_EQ(yy, b.yy);
  // A build of January 2000 numbers itself by the month alone.
  const BUILDINFO y2k = make_build_info("Jan  3 2000");
  EXPECT_EQ(y2k.yy * 100 + y2k.mm, 1);
}

}  // namespace
}  // namespace ostrel
