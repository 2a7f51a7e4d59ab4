// Dates and value texts: day numbers, the date writer and the number writer.
#include "import/dates.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "import/sheet.h"

namespace ostrel::q7s {

namespace {

// Turns day numbers into calendar dates and back, and values into text. For a date, write_num
// passes the base and format code held in q7s_state to q7s_write_date, which splits the number
// with calendar_date and time_of_day and lays out the parts through format. q7s_day_number goes
// the opposite way, from a date to a number, and q7s_date_1900_to_1600 moves a number between the
// two bases. These last two and calendar_date share the offset 109512 and the one-day step below
// 60, so a change to either must be made in all three.
constexpr int64_t kMonthDays[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr const char* kMonthName[14] = {"***",  "January", "February",  "March",   "April",    "May",      "June",
                                        "July", "August",  "September", "October", "November", "December", "***"};
constexpr const char* kMonthShort[14] = {"***", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec", "***"};

// printf into a string of whatever length the result needs.
std::string format(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  // Measuring the length uses up an argument list, so the first pass gets a copy and args stays
  // whole for the second.
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, pattern, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  // The size counts the closing zero, which lands on the string's own terminator.
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, pattern, args);
  va_end(args);
  return out;
}

struct CalendarDate {
  long day, month, year;
};

// The calendar date of a day number (the inverse of q7s_day_number).
CalendarDate calendar_date(double value, bool base1600) {
  double d = std::floor(value);
  if (!base1600) {
    // Serial 1 becomes 2 and then 109514, which is 1 January 1900 counted from 1 March 1600.
    // Serial 61 skips the extra day and gives 109573, 1 March 1900.
    if (d < 60) d += 1;
    d += 109512;
  }
  // Centuries, years and months are taken off in turn, in years that begin in March. For 109514, c
  // = 2 leaves 36466, y = 99 leaves 307 and m = 10 leaves day 1; the carries below turn month 13
  // of 1899 into January 1900.
  const double c = std::trunc((d + 0.1) / 36524.25);
  d -= std::floor(36524.25 * c + 0.1);
  double y = std::trunc((d + 0.1) / 365.25);
  d -= std::floor(365.25 * y + 0.1);
  double m = std::trunc((d - 0.5) / 30.6);
  d -= std::floor(30.6 * m + 0.5);
  long day = static_cast<long>(d);
  long month = static_cast<long>(m) + 3;
  long century = static_cast<long>(c) + 16;
  long yy = static_cast<long>(y);
  if (month > 12) {
    month -= 12;
    ++yy;
  }
  if (yy > 99) {
    yy -= 100;
    ++century;
  }
  // A leap day ends its March-based year and so comes out as day 0 of March: day 1461 gives y = 4
  // and d = 0, which becomes 29 February 1604.
  if (day <= 0) {
    day += 29;
    --month;
  }
  return {day, month, 100 * century + yy};
}

struct TimeOfDay {
  long hour, minute, second, hundredths;
};

TimeOfDay time_of_day(double value) {
  // Each unit is truncated and only its remainder goes on to the next: 0.53125 is 12.75 hours, so
  // 12:45:00.00.
  double t = 24 * (value - std::floor(value));
  const long hour = static_cast<long>(std::trunc(t));
  t = 60 * (t - static_cast<double>(hour));
  const long minute = static_cast<long>(std::trunc(t));
  t = 60 * (t - static_cast<double>(minute));
  const long second = static_cast<long>(std::trunc(t));
  const long hundredths = static_cast<long>(std::trunc(100 * (t - static_cast<double>(second))));
  return {hour, minute, second, hundredths};
}

// A 12-hour clock: hours 13-23 less 12 and hour 12 itself are "pm", the
// rest "am".
const char* meridian(long& hour) {
  if (hour > 12) {
    hour -= 12;
    return "pm";
  }
  return hour == 12 ? "pm" : "am";
}

}  // namespace

double q7s_day_number(int64_t day, int64_t month, int64_t year) {
  // The month is checked before it serves as an index, so the table is read only at 1 to 12.
  if (day < 1 || day > 31 || month < 1 || month > 12 || day > kMonthDays[month]) return q7s_missing;
  if (month == 2 && day == 29 && year % 4 != 0) return q7s_missing;
  int64_t century = 0, y = 0;
  // A year up to 99 belongs to the 1900s: 85 is century 3 after 1600, year 85.
  if (year <= 99) {
    century = 3;
    y = year;
  } else {
    century = year / 100 - 16;
    y = year % 100;
  }
  // Tested before the borrow below, so January and February 1600 still pass and count back from 1
  // March: 29 February 1600 is 0 in the 1600 base.
  if (century < 0) return 0;
  // Months count from March, so January and February fall in the year before; January 2000 is
  // month 10 of 1999.
  int64_t m = month - 3;
  if (m < 0) {
    m += 12;
    if (--y < 0) {
      y += 100;
      --century;
    }
  }
  // 15 May 2024 has m = 2, y = 24 and century = 4: 15 + 61 + 8766 + 146097 = 154939, or 45427 in
  // the 1900 base.
  double d = static_cast<double>(day) + std::floor(30.6 * static_cast<double>(m) + 0.5) +
             std::floor(365.25 * static_cast<double>(y) + 0.1) +
             std::floor(36524.25 * static_cast<double>(century) + 0.1);
  if (q7s_state.gregorian == 0 && d > 1) {
    d -= 109512;
    if (d < 60) d -= 1;
  }
  return d;
}

std::string q7s_write_date(double value, bool base1600, int32_t code) {
  if (value < 0) return "*";
  // Beyond some million years the calendar has no meaning (and the day
  // count no integer type): the number itself is written.
  if (!std::isfinite(value) || value >= 1e9) return format("%g", value);
  const CalendarDate date = calendar_date(value, base1600);
  const long full = date.year;
  // Only 1900 to 1999 is shortened, so 1985 prints as 85 but 2024 keeps four digits even in the
  // short-year codes.
  const long shortyear = (full >= 1900 && full <= 1999) ? full - 1900 : full;
  // Codes come in pairs: the odd one takes the short year, the even one the full year.
  const auto year_of = [&](int32_t c) { return c % 2 == 0 ? full : shortyear; };
  const char* mshort = kMonthShort[date.month >= 1 && date.month <= 12 ? date.month : 0];
  const char* mlong = kMonthName[date.month >= 1 && date.month <= 12 ? date.month : 0];
  TimeOfDay t = code > 32 ? time_of_day(value) : TimeOfDay{0, 0, 0, 0};
  switch (code) {
    case 1: return format("%02li/%02li/%02li", date.day, date.month, shortyear);
    case 2: return format("%02li/%02li/%02li", date.day, date.month, full);
    case 3:
    case 4: return format("%li/%li/%02li", date.day, date.month, year_of(code));
    case 7:
    case 8: return format("%02li%s%02li", date.day, mshort, year_of(code));
    case 9:
    case 10: return format("%02li-%3s-%02li", date.day, mshort, year_of(code));
    case 11:
    case 12: return format("%li%3s%02li", date.day, mshort, year_of(code));
    case 13:
    case 14: return format("%li-%3s-%02li", date.day, mshort, year_of(code));
    case 15:
    case 16: return format("%li-%s-%02li", date.day, mlong, year_of(code));
    case 17:
    case 18: return format("%02li%02li%02li", year_of(code), date.month, date.day);
    case 19:
    case 20: return format("%02li/%02li/%02li", year_of(code), date.month, date.day);
    case 21:
    case 22: return format("%02li%02li%02li", date.month, date.day, year_of(code));
    case 23:
    case 24: return format("%02li/%02li/%02li", date.month, date.day, year_of(code));
    case 27: return format("%04li-%02li-%02li", full, date.month, date.day);
    case 33:
      return format("%02li/%02li/%02li %02li:%02li:%02li.%02li", date.day, date.month, shortyear, t.hour, t.minute,
                    t.second, t.hundredths);
    case 34:
      return format("%04li-%02li-%02li %02li:%02li:%02li", full, date.month, date.day, t.hour, t.minute, t.second);
    case 35: {
      // meridian changes t.hour, so it needs its own statement; inside the argument list the order
      // of evaluation would be open.
      const char* m = meridian(t.hour);
      return format("%li-%s-%li %li:%02li:%02li %s", date.day, mshort, full, t.hour, t.minute, t.second, m);
    }
    case 36: return format("%2li:%02li:%02li", t.hour, t.minute, t.second);
    case 37: {
      const char* m = meridian(t.hour);
      return format("%2li:%02li:%02li %s", t.hour, t.minute, t.second, m);
    }
    case 38: {
      const TimeOfDay e = time_of_day(value);
      // Whole days are folded into the hours, so 1.5 prints as 36:00:00.
      const long hours = e.hour + 24 * static_cast<long>(std::floor(value));
      return format("%2li:%02li:%02li", hours, e.minute, e.second);
    }
    case 39: return format("%.3f", value * 86400);
    case 40: return format("%g", value);
    // Codes 5 and 6 end here along with codes that have no case; all but 6 take the short year.
    default: return format("%02li%02li%02li", date.day, date.month, year_of(code == 6 ? 6 : 5));
  }
}

std::string write_num(double value, int32_t kind, int64_t decimals, double missing) {
  if (value <= missing) return "*";
  switch (kind) {
    case number_format::kGeneral: {
      const double a = std::fabs(value);
      // Here decimals means significant digits, used only when the digits before the point are
      // fewer. 1234567 has 7, so 8 prints it in full, while 7 falls back to %g and gives
      // 1.23457e+06. The bounds also keep zero away from log10.
      if (a > 1e-12 && a < 1e12 && std::fabs(std::trunc(std::log10(a) + 1)) < static_cast<double>(decimals))
        return format("%.*g", static_cast<int>(decimals), value);
      return format("%g", value);
    }
    case number_format::kExponent:
      // Zero decimals means the default six here, whereas the fixed kind takes zero literally and
      // uses six only for a negative count.
      return decimals <= 0 ? format("%e", value)
                           : format("%.*e", static_cast<int>(std::min<int64_t>(decimals, 40)), value);
    case number_format::kFixed:
      if (decimals < 0) return format("%f", value);
      return format("%.*f", static_cast<int>(std::min<int64_t>(decimals, 40)), value);
    case number_format::kDate: return q7s_write_date(value, q7s_state.gregorian != 0, q7s_state.date_format);
    default: return format("%g", value);
  }
}

// Applies the same shift as calendar_date, so 1 becomes 109514. The negative test comes first, so
// the replacement is stored unshifted.
void q7s_date_1900_to_1600(double& value, double replacement) {
  if (value < 0) {
    value = replacement;
    return;
  }
  // The 1900 base counts a 29 February 1900 that never was.
  if (value < 60) value += 1;
  value += 109512;
}

}  // namespace ostrel::q7s
