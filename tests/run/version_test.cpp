// The version record: compile-date reading, the entry points and the
// banner texts.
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

TEST(Version, BuildDateTextAndNumber) {
  struct Case {
    const char* date;
    const char* text;
    int32_t number;
  };
  const Case cases[] = {
      {"Oct  5 2018", "mx [05 Oct 2018]", 1810},
      {"Jan 15 2000", "mx [15 Jan 2000]", 1},  // yy 0: the month alone
      {"Dec  9 2000", "mx [09 Dec 2000]", 12},
      {"Mar 28 2031", "mx [28 Mar 2031]", 3103},
  };
  for (const Case& c : cases) {
    const Version_Core v(c.date);
    EXPECT_EQ(buildate(v), c.text);
    EXPECT_EQ(buildnum(v), c.number) << c.date;
  }
}

TEST(Version, RecordFieldsThroughEveryInterface) {
  const Version_Core core("Oct  5 2018");
  const Version& v = core.getInterface();
  BUILDINFO b;
  std::memset(&b, 0x5A, sizeof b);
  EXPECT_EQ(v.get(&b), 1);
  EXPECT_EQ(b.major, 4);
  EXPECT_EQ(b.minor, 1);
  EXPECT_EQ(b.patch, 0);
  EXPECT_EQ(b.build, 2132);
  EXPECT_EQ(b.day, 5);
  EXPECT_EQ(b.mm, 10);
  EXPECT_EQ(b.year, 2018);
  EXPECT_EQ(b.yy, 18);
  EXPECT_EQ(b.release, 2);
  EXPECT_EQ(std::string_view(b.tag, 3), std::string_view("mx\0", 3));
  EXPECT_EQ(std::string_view(b.month, 4), std::string_view("Oct\0", 4));
  EXPECT_FALSE(v.isAlpha());
  EXPECT_FALSE(v.isBeta());
  EXPECT_TRUE(v.isProduction());

  char text[8];
  std::memset(text, '#', sizeof text);
  EXPECT_EQ(v.tagstr(text), 1);
  EXPECT_EQ(std::string_view(text, 3), std::string_view("mx\0", 3));
  EXPECT_EQ(text[3], '#');
  std::memset(text, '#', sizeof text);
  EXPECT_EQ(v.month(text), 1);
  EXPECT_EQ(std::string_view(text, 4), std::string_view("Oct\0", 4));
  EXPECT_EQ(text[4], '#');
}

TEST(Version, NullPointersGiveZero) {
  const Version_Core core("Oct  5 2018");
  EXPECT_EQ(core.get(nullptr), 0);
  EXPECT_EQ(core.tagstr(nullptr), 0);
  EXPECT_EQ(core.month(nullptr), 0);
  EXPECT_EQ(getversioninfo(nullptr), 0);
  EXPECT_EQ(kryversion_tagstr(nullptr), 0);
  EXPECT_EQ(kryversion_month(nullptr), 0);
}

// The static record of this build: fixed fields, and the compile date of
// its unit (today or earlier), consistent across the entry points.
TEST(Version, ThisBuild) {
  BUILDINFO b{};
  ASSERT_EQ(getversioninfo(&b), 1);
  EXPECT_EQ(kryversion_major(), 4);
  EXPECT_EQ(kryversion_minor(), 1);
  EXPECT_EQ(kryversion_patch(), 0);
  EXPECT_EQ(kryversion_build(), 2132);
  EXPECT_EQ(kryversion_release(), 2);
  EXPECT_EQ(kryversion_day(), b.day);
  EXPECT_EQ(kryversion_mm(), b.mm);
  EXPECT_EQ(kryversion_year(), b.year);
  EXPECT_EQ(kryversion_yy(), b.year % 100);
  ASSERT_GE(b.mm, 1);
  ASSERT_LE(b.mm, 12);
  EXPECT_GE(b.year, 2024);
  EXPECT_EQ(std::string_view("JanFebMarAprMayJunJulAugSepOctNovDec").substr(3 * (b.mm - 1), 3),
            std::string_view(b.month));

  int32_t number = 0;
  getversion(number);
  EXPECT_EQ(number, 410);
  bool alpha = true, beta = true;
  getalpha(alpha);
  getbeta(beta);
  EXPECT_FALSE(alpha);
  EXPECT_FALSE(beta);
  EXPECT_EQ(getversion(), 410);
  EXPECT_FALSE(getalpha());
  EXPECT_FALSE(getbeta());

  EXPECT_EQ(cmpldate(), " [28 Dec 2014]  ");
  EXPECT_EQ(cmpldate().size(), 16u);

  char day[16];
  std::snprintf(day, sizeof day, "%02d", b.day);
  const std::string expected = std::string("mx [") + day + " " + b.month + " " + std::to_string(b.year) + "]";
  EXPECT_EQ(buildate(), expected);
  EXPECT_EQ(buildnum(), b.yy * 100 + b.mm);
  int32_t mm = 0, yy = -1;
  buildmmyy(mm, yy);
  EXPECT_EQ(mm, b.mm);
  EXPECT_EQ(yy, b.yy);

  FixedText<2> tag;
  FixedText<3> month;
  kryversion::kryversion_tagstr(tag);
  kryversion::kryversion_month(month);
  EXPECT_EQ(tag.view(), "mx");
  EXPECT_EQ(month.view(), std::string_view(b.month));
  int32_t f[9];
  FixedText<3> tag3;
  FixedText<4> month4;
  kryversion::kry_getversioninfo(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], tag3, month4);
  EXPECT_EQ(f[0], 4);
  EXPECT_EQ(f[3], 2132);
  EXPECT_EQ(f[5], b.mm);
  EXPECT_EQ(f[8], 2);
  EXPECT_EQ(tag3.view(), std::string_view("mx\0", 3));
  EXPECT_EQ(month4.view(), std::string_view(b.month, 4));
  EXPECT_EQ(kryversion::kryversion_yy(), b.yy);

  EXPECT_EQ(kryutil_StartFileViewer(), -1);
  EXPECT_EQ(kryutil_IsSystemPath(), -1);
  EXPECT_EQ(kryversion::kryutil_startfileviewer(), -1);
  EXPECT_EQ(kryversion::kryutil_issystempath(), -1);
}

}  // namespace
}  // namespace ostrel
