// The version record: compile-date reading and the banner texts.
#include <gtest/gtest.h>

#include <cstdio>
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

}  // namespace
}  // namespace ostrel
