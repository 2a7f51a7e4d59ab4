// The date reader: a text laid out by one of the date format codes back to
// a day number, and the month-name lookups it uses.
//
// Positions and fields follow the layouts the date writer produces; a text
// that does not fit its layout is tried once more as a plain day number or
// as day, month and year separated by any of "/-:., ".
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "import/dates.h"
#include "import/sheet.h"

namespace ostrel::q7s {

namespace {

constexpr const char* kLongMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kShortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view kSeparatorSet = "/-:., ";
constexpr std::string_view kFallbackMarks = "/-:,\\ ";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-blind common prefix of a and b, at most n characters.
std::size_t common_prefix(std::string_view a, std::string_view b, std::size_t n) {
  std::size_t k = 0;
  while (k < n && k < a.size() && k < b.size() && lower(a[k]) == lower(b[k])) ++k;
  return k;
}

// The month of the longest prefix match; `limit` gives the characters
// compared for one month's name.
template <typename Limit>
int32_t month_by_prefix(std::string_view text, const char* const (&names)[12], Limit limit) {
  for (int32_t m = 0; m < 12; ++m)
    if (iequals(text, names[m])) return m + 1;
  int32_t best = 0;
  std::size_t best_length = 0;
  for (int32_t m = 0; m < 12; ++m) {
    const std::size_t n = limit(std::string_view(names[m]));
    const std::size_t k = common_prefix(text, names[m], n);
    if (k > best_length) {
      best = m + 1;
      best_length = k;
    }
    if (n > 0 && k == n) break;
  }
  return best;
}

bool is_separator(char c) { return c == '/' || c == ' ' || c == '-'; }

// Characters from 0-based `start`, at most `length` (npos: to the end);
// empty beyond the end.
std::string_view field(std::string_view t, std::size_t start, std::size_t length = std::string_view::npos) {
  return start >= t.size() ? std::string_view() : t.substr(start, length);
}

// A decimal integer from the field's first character (leading blanks and
// a sign allowed); 0 when there is none.  Absurdly long digit runs stop
// growing, so the later range checks refuse them.
long integer(std::string_view f) {
  std::size_t i = 0;
  while (i < f.size() && (f[i] == ' ' || f[i] == '\t')) ++i;
  bool negative = false;
  if (i < f.size() && (f[i] == '+' || f[i] == '-')) negative = f[i++] == '-';
  long v = 0;
  for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) v = std::min<long>(v * 10 + (f[i] - '0'), 100'000'000L);
  return negative ? -v : v;
}

double real(std::string_view f) {
  const std::string copy(f);
  return std::strtod(copy.c_str(), nullptr);
}

// True when the text shows "am" or "pm" after `from` (case-blind); which
// one goes to `pm`.
bool meridian_after(std::string_view t, std::size_t from, bool& pm) {
  for (std::size_t i = from; i + 1 < t.size(); ++i) {
    const char a = lower(t[i]);
    if ((a == 'a' || a == 'p') && lower(t[i + 1]) == 'm') {
      pm = a == 'p';
      return true;
    }
  }
  return false;
}

// Noon and midnight on a 12-hour clock: "12 pm" stays hour 12, "12 am" is
// hour 0, and other "pm" hours gain 12.
long twelve_hour(long hour, bool pm) {
  if (pm) return hour < 12 ? hour + 12 : hour;
  return hour == 12 ? 0 : hour;
}

struct Fields {
  long day = 0, month = 0, year = -1;
  long hour = 0, minute = 0;
  double second = 0;
  std::string_view year_text;  // for the zero-year rule
  bool zero_year_rule = false;
  bool time_only = false;
  bool has_number = false;  // the fallback read a plain day number
  double number = 0;
};

void set_year(Fields& f, std::string_view text, bool zero_rule) {
  f.year_text = text;
  f.year = integer(text);
  f.zero_year_rule = zero_rule;
}

// A one- or two-character number at p: one when the next character ends
// it (`ends`); p moves past it.
template <typename Ends>
long short_number(std::string_view t, std::size_t& p, Ends ends) {
  const std::size_t n = (p + 1 < t.size() && ends(t[p + 1])) ? 1 : 2;
  const long v = integer(field(t, p, n));
  p += n;
  return v;
}

// Day, month and rest as "d/m/y" (codes 1, 2, 19, 23 and the date part
// of 33): each of the first two fields one or two characters, then one
// character skipped.
template <typename Ends>
void three_fields(std::string_view t, long& a, long& b, std::string_view& rest, Ends ends) {
  std::size_t p = 0;
  a = short_number(t, p, ends);
  ++p;
  b = short_number(t, p, ends);
  ++p;
  rest = field(t, p);
}

// Hour after the first blank from `from`, minute after the next ":",
// second after the one after it.
void time_after_blank(std::string_view t, std::size_t from, Fields& f) {
  const auto blank = t.find(' ', from);
  if (blank == std::string_view::npos) return;
  f.hour = integer(field(t, blank + 1));
  const auto c1 = t.find(':', blank + 1);
  if (c1 == std::string_view::npos) return;
  f.minute = integer(field(t, c1 + 1));
  const auto c2 = t.find(':', c1 + 1);
  if (c2 != std::string_view::npos) f.second = real(field(t, c2 + 1));
}

// Hour from the start, minute after the first ":", second after the next.
void time_only(std::string_view t, Fields& f) {
  f.time_only = true;
  f.hour = integer(t);
  const auto c1 = t.find(':');
  if (c1 == std::string_view::npos) return;
  f.minute = integer(field(t, c1 + 1));
  const auto c2 = t.find(':', c1 + 1);
  if (c2 != std::string_view::npos) f.second = real(field(t, c2 + 1));
}

// Day positions 1-2, a month (number or name read by `month`) after the
// first member of the separator set, the year after the next member.
template <typename Month>
void set_separated(std::string_view t, Fields& f, Month month) {
  f.day = integer(field(t, 0, 2));
  const auto first = t.find_first_of(kSeparatorSet);
  if (first == std::string_view::npos) {
    set_year(f, {}, true);
    return;
  }
  f.month = month(first + 1);
  const auto next = t.find_first_of(kSeparatorSet, first + 1);
  set_year(f, next == std::string_view::npos ? std::string_view() : field(t, next + 1), true);
}

void read_code_28(std::string_view t, Fields& f) {
  const auto b1 = t.find(' ');
  const auto b2 = b1 == std::string_view::npos ? b1 : t.find(' ', b1 + 1);
  const auto b3 = b2 == std::string_view::npos ? b2 : t.find(' ', b2 + 1);
  f.day = integer(field(t, b1 + 1));
  const auto start = b3 != std::string_view::npos ? b3 + 1 : b2 != std::string_view::npos ? b2 + 1 : t.size();
  const auto end = t.find(' ', start);
  f.month = get_long_month_no(field(t, start, end == std::string_view::npos ? end : end - start));
  set_year(f, end == std::string_view::npos ? std::string_view() : field(t, end + 1), false);
}

// The layouts with a time of day (codes 33-40) into f.
void read_time_layout(std::string_view t, int32_t code, Fields& f) {
  const auto slash_or_minus = [](char c) { return c == '/' || c == '-'; };
  const auto not_digit = [](char c) { return c < '0' || c > '9'; };
  const auto short_name = [&](std::size_t p) { return get_short_month_no(field(t, p, 3)); };
  std::string_view rest;
  std::size_t p = 0;
  switch (code) {
    case 33:
    case 40:
      // Code 40 is written as a plain day number, which the fallback
      // reads; a date and time in the layout of code 33 is read too.
      three_fields(t, f.day, f.month, rest, slash_or_minus);
      set_year(f, rest, true);
      time_after_blank(t, 0, f);
      return;
    case 34:
      set_year(f, field(t, 0, 4), false);
      f.month = integer(field(t, 5, 2));
      f.day = integer(field(t, 8));
      time_after_blank(t, 0, f);
      return;
    case 35: {
      p = (t.size() > 1 && !not_digit(t[1])) ? 2 : 1;
      f.day = integer(field(t, 0, p));
      f.month = short_name(p + 1);
      set_year(f, field(t, p + 5), true);
      const auto blank = t.find(' ');
      time_after_blank(t, 0, f);
      bool pm = false;
      if (blank != std::string_view::npos && meridian_after(t, blank + 1, pm)) f.hour = twelve_hour(f.hour, pm);
      return;
    }
    case 36:
    case 38: time_only(t, f); return;
    case 37: {
      time_only(t, f);
      bool pm = false;
      if (meridian_after(t, 0, pm)) f.hour = twelve_hour(f.hour, pm);
      else if (t.find_first_of("pP") != std::string_view::npos) f.hour = twelve_hour(f.hour, true);
      return;
    }
    case 39:
      f.time_only = true;
      f.second = real(t);
      return;
    default: return;
  }
}

// Reads the layout of `code` into f.
void read_layout(std::string_view t, int32_t code, Fields& f) {
  const auto sep = [](char c) { return is_separator(c); };
  const auto not_digit = [](char c) { return c < '0' || c > '9'; };
  const auto short_name = [&](std::size_t p) { return get_short_month_no(field(t, p, 3)); };
  std::string_view rest;
  std::size_t p = 0;
  switch (code) {
    case 1:
    case 2:
    case 29:
    case 30:
    case 31:
    case 32:
      three_fields(t, f.day, f.month, rest, sep);
      set_year(f, rest, true);
      return;
    case 3:
    case 4: set_separated(t, f, [&](std::size_t q) { return integer(field(t, q, 2)); }); return;
    case 5:
    case 6:
      f.day = integer(field(t, 0, 2));
      f.month = integer(field(t, 2, 2));
      set_year(f, field(t, 4), true);
      return;
    case 7:
    case 8:
      f.day = integer(field(t, 0, 2));
      f.month = short_name(2);
      set_year(f, field(t, 5), true);
      return;
    case 9:
    case 10:
      f.day = short_number(t, p, sep);
      f.month = short_name(p + 1);
      set_year(f, field(t, p + 5), true);
      return;
    case 11:
    case 12:
      p = (t.size() > 1 && !not_digit(t[1])) ? 2 : 1;
      f.day = integer(field(t, 0, p));
      f.month = short_name(p);
      set_year(f, field(t, p + 3), true);
      return;
    case 13:
    case 14: set_separated(t, f, short_name); return;
    case 15:
    case 16: set_separated(t, f, [&](std::size_t q) { return get_long_month_no(field(t, q, 22)); }); return;
    case 17:
      set_year(f, field(t, 0, 2), false);
      f.month = integer(field(t, 2, 2));
      f.day = integer(field(t, 4));
      return;
    case 18:
      set_year(f, field(t, 0, 4), false);
      f.month = integer(field(t, 4, 2));
      f.day = integer(field(t, 6));
      return;
    case 19: {
      long year = 0;
      three_fields(t, year, f.month, rest, sep);
      f.year = year;
      f.day = integer(rest);
      return;
    }
    case 20:
    case 27:
      set_year(f, field(t, 0, 4), false);
      f.month = integer(field(t, 5, 2));
      f.day = integer(field(t, (t.size() > 6 && is_separator(t[6])) ? 7 : 8));
      return;
    case 21:
    case 22:
      f.month = integer(field(t, 0, 2));
      f.day = integer(field(t, 2, 2));
      set_year(f, field(t, 4), true);
      return;
    case 23:
    case 24:
      three_fields(t, f.month, f.day, rest, sep);
      set_year(f, rest, true);
      return;
    case 25:
    case 26:
      f.month = short_name(0);
      p = 4;
      f.day = short_number(t, p, sep);
      set_year(f, field(t, p + 1), true);
      return;
    case 28:
      if (t.find(' ') == std::string_view::npos) return read_layout(t, 1, f);
      read_code_28(t, f);
      return;
    default:
      if (code > 32) read_time_layout(t, code, f);
      return;
  }
}

bool zero_year(const Fields& f) {
  return f.zero_year_rule && f.year == 0 && (f.year_text.empty() || f.year_text.front() != '0');
}

bool date_valid(const Fields& f) {
  return !zero_year(f) && f.day >= 1 && f.day <= 31 && f.month >= 1 && f.month <= 12 && f.year >= 0 && f.year <= 9999;
}

// The second reading of a text that did not fit its layout; false when it
// is no date at all.
bool fallback(std::string_view t, Fields& f) {
  const auto first = t.find_first_of(kFallbackMarks);
  if (first == std::string_view::npos) {
    const double v = real(t);
    if (!(v > 0) || !std::isfinite(v)) return false;
    f.has_number = true;
    f.number = v;
    return true;
  }
  if (first == 0) return false;
  f = Fields{};
  f.day = integer(field(t, 0, 2));
  f.month = integer(field(t, first + 1, 2));
  const auto next = t.find_first_of(kSeparatorSet, first + 1);
  if (next == std::string_view::npos) return false;
  set_year(f, field(t, next + 1), true);
  return date_valid(f);
}

}  // namespace

int32_t get_short_month_no(std::string_view text) {
  const std::size_t n = std::min<std::size_t>(text.size(), 3);
  return month_by_prefix(text, kShortMonths, [n](std::string_view) { return n; });
}

int32_t get_long_month_no(std::string_view text) {
  return month_by_prefix(text, kLongMonths, [&](std::string_view name) { return std::min(text.size(), name.size()); });
}

bool q7s_read_date(std::string& text, double& result, bool base1600, int32_t code, double fallback_value) {
  if (text.size() > 90) text.resize(90);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  result = fallback_value;
  if (text.empty() || text.front() == '*') return true;
  const std::string_view t = text;
  Fields f;
  read_layout(t, code, f);
  const bool time_code = code >= 36 && code <= 39;
  if (!time_code && !date_valid(f) && !fallback(t, f)) return false;
  double value = 0;
  if (f.has_number) {
    value = f.number;
  } else if (!f.time_only) {
    q7s_state.gregorian = base1600 ? 1 : 0;
    value = q7s_day_number(f.day, f.month, f.year);
    if (value == q7s_missing) return false;
  }
  if (code > 32 && !f.has_number) {
    const double time = (static_cast<double>(f.hour) + (static_cast<double>(f.minute) + f.second / 60) / 60) / 24;
    value = f.time_only ? time : value + time;
  }
  result = value;
  return true;
}

}  // namespace ostrel::q7s
