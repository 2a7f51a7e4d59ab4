// The date reader and the month-name lookups.
//
// Day numbers were worked out with Python's datetime (the 1900 base from
// 30 December 1899 for dates after February 1900, the 1600 base from
// 29 February 1600):
//   python3 -c "from datetime import date; d=date(2004,3,5);
//               print((d-date(1600,2,29)).days, (d-date(1899,12,30)).days)"
// gives 147563 38051; 20 April 1903 gives 1206, 1 January 1995 34700 and
// 4 July 1999 36345 in the 1900 base.
#include <gtest/gtest.h>

#include <string>

#include "import/dates.h"
#include "import/sheet.h"

namespace ostrel::q7s {
namespace {

struct DateCase {
  const char* text;
  int32_t code;
  double expected;  // in the 1900 base
};

TEST(DateReader, ReadsEachLayoutBackToItsDayNumber) {
  const DateCase cases[] = {
      // Two-digit years are years of the 1900s.
      {"5/3/2004", 1, 38051},
      {"04/07/99", 1, 36345},
      {"5/3/2004", 3, 38051},
      {"040799", 5, 36345},
      {"05Mar2004", 7, 38051},
      {"04-Jul-99", 9, 36345},
      {"4Jul99", 11, 36345},
      {"5-Mar-2004", 13, 38051},
      {"5-March-2004", 15, 38051},
      {"990704", 17, 36345},
      {"20040305", 18, 38051},
      {"99/07/04", 19, 36345},
      {"2004-03-05", 20, 38051},
      {"2004-03-05", 27, 38051},
      {"070499", 21, 36345},
      {"03/05/2004", 23, 38051},
      {"Mar 05 2004", 25, 38051},
      {"Friday, 5 of March 2004", 28, 38051},
      {"4/7/99", 2, 36345},
      {"1/1/95", 1, 34700},
      {"4/7/1999", 28, 36345},
      // Code 1 on an ISO date reads day 20, month 4, year 3: 20 April 1903.
      {"2004-03-05", 1, 1206},
      // A plain number is the day number itself, whatever the code.
      {"38000", 1, 38000},
      {"38000.25", 0, 38000.25},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " code " + std::to_string(c.code));
    std::string text = c.text;
    double v = -1;
    ASSERT_TRUE(q7s_read_date(text, v, false, c.code, -1));
    EXPECT_DOUBLE_EQ(v, c.expected);
  }
}

TEST(DateReader, ReadsTimesOfDayOnTheTwelveHourClock) {
  // Fractions of a day by hand: hour/24 + minute/1440 + second/86400.
  const DateCase cases[] = {
      {"1:05:00 PM", 37, 13.0 / 24 + 5.0 / 1440},
      {"12:30:00 pm", 37, 12.0 / 24 + 30.0 / 1440},  // noon stays hour 12
      {"12:30:00 am", 37, 30.0 / 1440},              // half past midnight
      {"9:15:30", 36, 9.0 / 24 + 15.0 / 1440 + 30.0 / 86400},
      {"36:00:00", 38, 1.5},
      {"5400", 39, 5400.0 / 86400},
      {"5-Mar-2004 12:30:00 pm", 35, 38051 + 12.0 / 24 + 30.0 / 1440},
      {"5-Mar-2004 1:05:00 pm", 35, 38051 + 13.0 / 24 + 5.0 / 1440},
      {"04/07/99 06:00:00.00", 33, 36345.25},
      {"2004-03-05 18:00:00", 34, 38051.75},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " code " + std::to_string(c.code));
    std::string text = c.text;
    double v = -1;
    ASSERT_TRUE(q7s_read_date(text, v, false, c.code, -1));
    EXPECT_NEAR(v, c.expected, 1e-9);
  }
}

TEST(DateReader, WhatTheWriterWritesReadsBack) {
  // Every code the writer has, on 4 July 1999 (two-digit years read as
  // the 1900s) at 18:00 where it shows a time.  Codes 25, 26 and 29-32
  // (and 28 without a blank) are written as code 5; 36 and 37 show the
  // time only.
  for (int32_t code = 1; code <= 40; ++code) {
    if (code == 25 || code == 26 || code == 28 || (code >= 29 && code <= 32) || code == 36 || code == 37) continue;
    SCOPED_TRACE("code " + std::to_string(code));
    const double value = code > 32 ? 36345.75 : 36345;
    std::string text = q7s_write_date(value, false, code);
    const std::string written = text;
    double v = -1;
    ASSERT_TRUE(q7s_read_date(text, v, false, code, -1)) << text;
    // Code 40 writes the day number with six significant digits.
    EXPECT_NEAR(v, code == 40 ? std::stod(written) : value, 1e-6) << written;
  }
  // Hour 12 of the 12-hour codes in both directions.
  for (const int32_t code : {35, 37}) {
    const double noon = 38051.5 + 30.0 / 1440;
    std::string text = q7s_write_date(noon, false, code);
    EXPECT_NE(text.find("pm"), std::string::npos) << text;
    double v = -1;
    ASSERT_TRUE(q7s_read_date(text, v, false, code, -1));
    EXPECT_NEAR(v, code == 37 ? noon - 38051 : noon, 1e-9) << text;
  }
}

TEST(DateReader, RefusesWhatIsNoDate) {
  for (const auto& [text, code] : {std::pair<const char*, int32_t>{"5/3", 1},
                                   {"31/02/2004", 1},
                                   {"-4", 1},
                                   {"/3/2004", 0},
                                   {"0", 1},
                                   {"yesterday", 7}}) {
    SCOPED_TRACE(text);
    std::string t = text;
    double v = 0;
    EXPECT_FALSE(q7s_read_date(t, v, false, code, -7));
    EXPECT_EQ(v, -7);  // left at the default
  }
  // Empty, "*" and blank texts keep the default and count as read.
  for (const char* text : {"", "*", "   "}) {
    std::string t = text;
    double v = 0;
    EXPECT_TRUE(q7s_read_date(t, v, false, 1, -7));
    EXPECT_EQ(v, -7);
  }
}

TEST(DateReader, BaseAndTextEditing) {
  std::string text = "05/03/2004   ";
  double v = 0;
  ASSERT_TRUE(q7s_read_date(text, v, true, 2, -1));
  EXPECT_EQ(v, 147563);           // the 1600 base
  EXPECT_EQ(text, "05/03/2004");  // trailing blanks go
  std::string longer(120, '1');
  q7s_read_date(longer, v, false, 1, -1);
  EXPECT_EQ(longer.size(), 90u);
}

TEST(MonthNames, ExactThenLongestPrefix) {
  EXPECT_EQ(get_short_month_no("mar"), 3);
  EXPECT_EQ(get_short_month_no("JUN"), 6);
  EXPECT_EQ(get_short_month_no("Ju"), 6);  // June before July on a tie
  EXPECT_EQ(get_short_month_no("Jux"), 6);
  EXPECT_EQ(get_short_month_no("Xyz"), 0);
  EXPECT_EQ(get_long_month_no("Ju"), 6);
  EXPECT_EQ(get_long_month_no("January 2004"), 1);
  EXPECT_EQ(get_long_month_no("septem"), 9);
  EXPECT_EQ(get_long_month_no(""), 0);
}

}  // namespace
}  // namespace ostrel::q7s
