// The transformation interpreter (aidtrn) and the date conversions
// (julian, day_number, decode_date_time).
#include "data/xformrun.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "data/xformcomp.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "shared/random.h"

namespace ostrel {

namespace {

// Days before each month (index 1..12) in a year that is not a leap year.
constexpr std::array<int32_t, 13> kDaysBefore = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr std::array<int32_t, 13> kMonthLength = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The day numbering counts every fourth year from 1900 on as a leap year.
bool leap(int64_t year) { return (year - 1900) % 4 == 0; }

int32_t month_length(int64_t year, int32_t month) { return month == 2 && leap(year) ? 29 : kMonthLength[month]; }

// Day number of day h of the year counted from 1 January (h = 1 ...),
// where h already includes the days before the month; `early` says the
// day lies in January or February (or is given as a day of the year),
// where the leap day of the year itself is not yet to be counted.
double serial(int64_t year, int64_t h, bool early) {
  const int64_t v = year - 1900;
  int64_t n = 365 * v + v / 4 + h + 1;
  if (early && v % 4 == 0) --n;
  return static_cast<double>(n);
}

// Day number of a day of the year (1 ... 365, or 366 in a leap year).
double day_of_year_number(int64_t year, int64_t day) {
  if (year < 1900 || year > 9999 || day < 1 || day > (leap(year) ? 366 : 365)) return kMissing;
  return serial(year, day, true);
}

// Two-digit years: 00-32 are 2000-2032, 33-99 are 1933-1999.
int32_t century_of(int32_t yy) { return yy <= 32 ? 20 : 19; }

// Reads a whole token as an integer (optional sign and digits only).
bool read_integer(std::string_view s, int64_t& v) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size() || s.size() - i > 12) return false;
  int64_t r = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    r = 10 * r + (s[i] - '0');
  }
  v = negative ? -r : r;
  return true;
}

// One run of the program over a record.
class Interpreter {
 public:
  Interpreter(XformRunState& st, std::span<double> record, int32_t record_number, double missing, int32_t& failures,
              Workspace& ws)
      : facode(st.program),
        q7kcrn(st.random),
        screen_channel_(st.screen_channel),
        record_(record),
        record_number_(record_number),
        m_(missing),
        failures_(failures),
        ws_(ws) {}

  int32_t run();

 private:
  enum class Step { kNext, kDrop, kStop };

  Step apply(int32_t entry, int32_t op, int32_t field, double q);
  Step apply_block(int32_t entry, int32_t op, int32_t field, int32_t p);
  Step marker_map(int32_t entry, int32_t field, int32_t p);

  bool field_ok(int64_t f) const { return f >= 1 && f <= static_cast<int64_t>(record_.size()); }
  double& rec(int64_t f) { return record_[static_cast<std::size_t>(f - 1)]; }
  // A run of fields first..first+count-1 inside the record.
  bool fields_ok(int64_t first, int64_t count) const {
    return count <= 0 || (field_ok(first) && field_ok(first + count - 1));
  }
  // Word p + k of a parameter block.
  double t(int32_t p, int64_t k) { return ws_.x(p + k); }
  bool block_ok(int64_t p, int64_t last) const { return p >= 1 && last >= 0 && p + last <= ws_.lenx(); }

  Step refuse(int32_t entry, int32_t op, const std::string& what);
  // Result of a division or power: the missing value when it is not a
  // finite number; missing results are counted as failures.
  double counted(double v) {
    if (!std::isfinite(v)) v = m_;
    if (v == m_) ++failures_;
    return v;
  }

  facode_t& facode;  // the program; "!SEQ" entries keep their run state in it
  q7kcrn_t& q7kcrn;  // the stream selection q7vnrv reads
  int screen_channel_;
  std::span<double> record_;
  int32_t record_number_;
  double m_;
  int32_t& failures_;
  Workspace& ws_;
};

// Stops the program on an entry that would reach outside the record or
// the workspace: the report says which entry and why.
Interpreter::Step Interpreter::refuse(int32_t entry, int32_t op, const std::string& what) {
  fio::write(channel::kReport, "(A,I0,A,A,A,A,A,I0)", " Transformation ", entry, " (", std::string(trstr(op)), ") ",
             what, " at record ", record_number_);
  return Step::kStop;
}

// Codes that run when the target value is missing.
bool runs_on_missing(int32_t op) {
  switch (op) {
    case xop::kAssign:
    case xop::kAssignV:
    case xop::kDrop:
    case 16:
    case xop::kNa:
    case xop::kNaV:
    case xop::kMarkerMap:
    case xop::kRes:
    case xop::kDom:
    case xop::kSplit: return true;
    default: return false;
  }
}

// Codes whose operand names a field: its value is the operand.
bool takes_field_value(int32_t op) {
  return (op > xop::kFieldForm && op <= xop::kDropV) || (op >= xop::kArcV && op <= xop::kMaxV) || op == xop::kNaV;
}

// Codes whose operand is the position of a parameter block.
bool takes_block(int32_t op) {
  return op == xop::kSet || op == xop::kSub || op == xop::kRep || op == xop::kMarkerMap || op == xop::kRes ||
         op == xop::kDom || op == xop::kSplit;
}

int32_t Interpreter::run() {
  int32_t repeats = 1;
  double step = 0.0;
  const int32_t count = std::min<int32_t>(facode.transformation_count, facode_t::kMaxTransformations);
  for (int32_t i = 1; i <= count; ++i) {
    const int32_t op = facode.transformation_op[i];
    const int32_t k = facode.transformation_column[i];
    const double q = facode.transformation_operand[i];
    if (op == xop::kDo) {
      repeats = k / 10;
      // A repeated block written without a step moves nothing along.
      step = q == m_ ? 0.0 : q;
      continue;
    }
    if (op < 0 || op > xop::kLast) {
      fio::write(channel::kReport, "(A,I0,A,I0)", " Transformation ", i, ": unknown operation code ", op);
      return xform_status::kRunning;
    }
    // The date, table, trigonometric, run-numbering and min/max forms
    // apply once, whatever the repeat count.
    const int32_t n = (op >= xop::kDropV && op <= xop::kMaxV) ? 1 : repeats;
    for (int32_t j = 0; j < n; ++j) {
      const int64_t field = static_cast<int64_t>(k) + j;
      if (!field_ok(field)) {
        refuse(i, op,
               "targets field " + std::to_string(field) + " outside the record of " + std::to_string(record_.size()) +
                   " fields");
        return xform_status::kRunning;
      }
      // Parameter blocks stay where they are; other operands move along
      // by the step of the repeated block.
      const double operand = takes_block(op) ? q : q + j * step;
      const Step s = apply(i, op, static_cast<int32_t>(field), operand);
      if (s == Step::kDrop) return xform_status::kDropped;
      if (s == Step::kStop) return xform_status::kRunning;
    }
  }
  return xform_status::kKeep;
}

Interpreter::Step Interpreter::apply(int32_t entry, int32_t op, int32_t field, double q) {
  double& x = rec(field);
  if (x == m_ && !runs_on_missing(op)) return Step::kNext;
  if (takes_block(op)) {
    const int64_t p = nint(q);
    if (!block_ok(p, 0)) return refuse(entry, op, "has no parameter block");
    return apply_block(entry, op, field, static_cast<int32_t>(p));
  }
  double y = q;
  if (takes_field_value(op)) {
    if (op == xop::kNaV && x != m_) return Step::kNext;
    const int64_t f = nint(q);
    if (f <= 0) {
      y = record_number_;
    } else if (!field_ok(f)) {
      return refuse(
          entry, op,
          "names field " + std::to_string(f) + " outside the record of " + std::to_string(record_.size()) + " fields");
    } else {
      y = rec(f);
    }
    if (y == m_) {
      // The target becomes missing; a record is not dropped for it.
      if (op != xop::kDropV) x = m_;
      return Step::kNext;
    }
  }
  const int32_t base = (op > xop::kFieldForm && op <= 32) ? op - xop::kFieldForm : op;
  switch (base) {
    case xop::kAdd: x = x + y; break;
    case xop::kSubtract: x = x - y; break;
    case xop::kMultiply: x = x * y; break;
    case xop::kDivide:
      if (y == 0.0) {
        if (x != 0.0) x = counted(m_);
      } else {
        x = counted(x / y);
      }
      break;
    case xop::kPower:
      if (x < 0.0) {
        x = counted(m_);
      } else if (x == 0.0) {
        if (y == 0.0) x = counted(m_);
      } else if (y == 0.0) {
        x = counted(std::log(x));
      } else {
        x = counted(std::pow(x, y));
      }
      break;
    case xop::kAssign: x = y; break;
    case xop::kLess: x = x < y ? 1.0 : 0.0; break;
    case xop::kGreater: x = x > y ? 1.0 : 0.0; break;
    case xop::kNotEqual: x = x != y ? 1.0 : 0.0; break;
    case xop::kEqual: x = x == y ? 1.0 : 0.0; break;
    case xop::kLessEqual: x = x <= y ? 1.0 : 0.0; break;
    case xop::kGreaterEqual: x = x >= y ? 1.0 : 0.0; break;
    case xop::kMiss:
      if (x == y) x = m_;
      break;
    case xop::kMod: x = y > 0.0 ? std::fmod(x, y) : std::fabs(x); break;
    case xop::kDrop:
    case 16:
      // The field form drops the record when x equals the named field's
      // value; its "?" twin does nothing.
      if ((op <= 16 || op == xop::kDropV) && x == y) return Step::kDrop;
      break;
    case xop::kDayMonthYear:
    case xop::kYearMonthDay:
    case xop::kYearDay:
      if (julian(x, q, screen_channel_) != 0) {
        fio::write(channel::kReport, "(A,F0.0)", "Invalid date ", x);
        return Step::kStop;
      }
      break;
    case xop::kFloat: {
      int32_t bits = 0;
      std::memcpy(&bits, &x, sizeof bits);
      x = bits;
      break;
    }
    case xop::kSin:
    case xop::kSinV: x = std::sin(x * y); break;
    case xop::kCos:
    case xop::kCosV: x = std::cos(x * y); break;
    case xop::kSeq: {
      // Run numbering: the value that starts the current run is kept in the
      // entry's operand and the run count in the entry's own counter.
      double& start = facode.transformation_operand[entry];
      int32_t& runs = facode.transformation_run_count[entry];
      if (record_number_ <= 1 || start == 0.0) {
        start = x;
        runs = 1;
      } else if (x != start) {
        ++runs;
        start = x;
      }
      if (x != 0.0) x = runs;
      break;
    }
    case xop::kMin:
    case xop::kMinV: x = std::min(x, y); break;
    case xop::kMax:
    case xop::kMaxV: x = std::max(x, y); break;
    case xop::kArc:
    case xop::kArcV: {
      // Angular transform of a count x out of a total y, in degrees.
      double p = x;
      if (p <= 0.0) p = 0.25;
      if (p >= y) p = y - 0.25;
      x = p < 0.0 ? m_ : sp(57.2958f) * std::atan(std::sqrt(p / (y - p)));
      break;
    }
    case xop::kExp: x = std::fabs(x) > 35.0 ? m_ : std::exp(x); break;
    case xop::kNa:
      if (x == m_) x = q;
      break;
    case xop::kNorm:
      // Streams are chosen by the entry's target column.
      q7kcrn.normal_stream = std::abs(facode.transformation_column[entry]) % 10 + 1;
      x = q7vnrv(q);
      break;
    case xop::kUnif: {
      double u = 0.0;
      q7urnm(&u, 1, std::abs(facode.transformation_column[entry]) % 5 + 1);
      x = q * u;
      break;
    }
    case xop::kMissLess:
      if (x < q) x = m_;
      break;
    case xop::kMissNotEqual:
      if (std::fabs(x - q) > 1e-8) x = m_;
      break;
    case xop::kMissGreater:
      if (x > q) x = m_;
      break;
    case xop::kDropLess:
      if (x < q) return Step::kDrop;
      break;
    case xop::kDropNotEqual:
      if (std::fabs(x - q) > 1e-8) return Step::kDrop;
      break;
    case xop::kDropGreater:
      if (x > q) return Step::kDrop;
      break;
    case xop::kNaV: x = y; break;
    default:
      // 0, 60, 64-67: no effect.
      break;
  }
  // An overflow (a product beyond the range of reals) is a missing value,
  // never an infinity in the record.
  if (!std::isfinite(x)) x = m_;
  return Step::kNext;
}

Interpreter::Step Interpreter::apply_block(int32_t entry, int32_t op, int32_t field, int32_t p) {
  double& x = rec(field);
  const double t0 = t(p, 0);
  const int64_t size = std::abs(t0) < 1e9 ? nint(t0) : -1;
  switch (op) {
    case xop::kSet: {
      if (!block_ok(p, size)) return refuse(entry, op, "has a damaged parameter block");
      const int64_t kk = static_cast<int64_t>(std::floor(x + 0.001));
      x = (kk >= 1 && kk <= size) ? t(p, kk) : 0.0;
      break;
    }
    case xop::kSub: {
      if (!block_ok(p, size)) return refuse(entry, op, "has a damaged parameter block");
      double found = 0.0;
      for (int64_t i = 1; i <= size; ++i) {
        const double v = t(p, i);
        const double lo = v < 0 ? 1.000001 * v : 0.999999 * v;
        const double hi = v < 0 ? 0.999999 * v : 1.000001 * v;
        if (x >= lo && x <= hi) {
          found = static_cast<double>(i);
          break;
        }
      }
      x = found;
      break;
    }
    case xop::kRep:
      if (!block_ok(p, 2)) return refuse(entry, op, "has a damaged parameter block");
      if (std::fabs(x - t(p, 1)) < 1e-8) x = t(p, 2);
      break;
    case xop::kRes: {
      if (!block_ok(p, 2)) return refuse(entry, op, "has a damaged parameter block");
      if (!fields_ok(field, size)) return refuse(entry, op, "reaches beyond the record");
      const double add = t(p, 1), scale = t(p, 2);
      for (int64_t f = field; f < field + size; ++f)
        if (rec(f) != m_) rec(f) = (rec(f) + add) * scale;
      break;
    }
    case xop::kMarkerMap: return marker_map(entry, field, p);
    case xop::kDom: {
      // Dominance coding 2v^2 - 1 of the m - 1 marker fields, from the
      // additive codes in the marker-map field onwards.
      if (!block_ok(p, size + 1) || size < 1) return refuse(entry, op, "has a damaged parameter block");
      const int64_t source = nint(t(p, size + 1));
      if (!fields_ok(field, size - 1) || !fields_ok(source, size - 1))
        return refuse(entry, op, "reaches beyond the record");
      for (int64_t i = 0; i <= size - 2; ++i) {
        const double v = rec(source + i);
        rec(field + i) = 2.0 * v * v - 1.0;
      }
      break;
    }
    case xop::kSplit: {
      if (!block_ok(p, 1)) return refuse(entry, op, "has a damaged parameter block");
      const int64_t first = nint(t(p, 1));
      if (!fields_ok(first, size) || !fields_ok(field, size)) return refuse(entry, op, "reaches beyond the record");
      for (int64_t i = 0; i < size; ++i) {
        double& source = rec(first + i);
        double& target = rec(field + i);
        if (source == m_) {
          target = m_;
          continue;
        }
        const auto v = static_cast<int64_t>(source);
        const int64_t divisor = v < 100 ? 10 : 100;
        source = static_cast<double>(v / divisor);
        target = static_cast<double>(v % divisor);
      }
      break;
    }
    default: break;
  }
  return Step::kNext;
}

// Fills each missing marker of the n = T(0) - 1 marker fields from the
// target on by its expected code given the nearest observed markers on
// either side, with Haldane recombination fractions r = (1 - exp(-2d))/2
// between map positions (Morgans) T(1) ... T(n).  Filled values never
// serve as neighbours.
Interpreter::Step Interpreter::marker_map(int32_t entry, int32_t field, int32_t p) {
  const int64_t n = nint(t(p, 0)) - 1;
  if (!block_ok(p, n + 1) || n < 0) return refuse(entry, xop::kMarkerMap, "has a damaged parameter block");
  if (!fields_ok(field, n)) return refuse(entry, xop::kMarkerMap, "reaches beyond the record");
  auto haldane = [](double d) { return (1.0 - std::exp(-2.0 * d)) / 2.0; };
  bool have_left = false;
  double vl = 0.0, pl = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    double& v = rec(field + i);
    const double pi = t(p, i + 1);
    if (v != m_) {
      have_left = true;
      vl = v;
      pl = pi;
      continue;
    }
    int64_t j = i + 1;
    while (j < n && rec(field + j) == m_) ++j;
    if (j < n) {
      const double vr = rec(field + j);
      const double pr = t(p, j + 1);
      if (have_left) {
        const double r1 = haldane(pi - pl);
        const double r2 = haldane(pr - pi);
        const double r = r1 + r2 - 2.0 * r1 * r2;
        v = (vl * r2 * (1.0 - r2) * (1.0 - 2.0 * r1) + vr * r1 * (1.0 - r1) * (1.0 - 2.0 * r2)) / (r * (1.0 - r));
      } else {
        v = vr * std::exp(-2.0 * (pr - pi));
      }
    } else if (have_left) {
      v = vl * std::exp(-2.0 * (pi - pl));
    }
  }
  return Step::kNext;
}

}  // namespace

void aidtrn(XformRunState& st, std::span<double> record, int32_t record_number, int32_t& status, double missing,
            int32_t& failures, Workspace& ws) {
  status = xform_status::kRunning;
  Interpreter interpreter(st, record, record_number, missing, failures, ws);
  status = interpreter.run();
}

double day_number(int32_t year, int32_t month, int32_t day) {
  if (year < 1900 || year > 9999 || month < 1 || month > 12 || day < 1 || day > month_length(year, month))
    return kMissing;
  return serial(year, kDaysBefore[month] + day, month <= 2);
}

int32_t julian(double& value, double layout, int screen_channel) {
  const double rounded = std::floor(value + 0.5);
  const int64_t w = std::fabs(rounded) < 1e12 ? static_cast<int64_t>(rounded) : -1;
  int64_t day = 0, month = 0, century = 0, yy = 0;
  bool day_of_year = false;
  if (layout < 1.5) {
    if (w >= 1010001) {  // ddmmccyy
      day = w / 1000000;
      month = w / 10000 % 100;
      century = w / 100 % 100;
      yy = w % 100;
    } else if (w >= 10101) {  // ddmmyy
      day = w / 10000;
      month = w / 100 % 100;
      yy = w % 100;
    } else {  // ddmm of 2000
      day = w / 100;
      month = w % 100;
      century = 20;
      yy = 0;
    }
  } else if (layout < 2.5) {
    if (w < 18000001) {  // yymmdd
      yy = w / 10000;
      month = w / 100 % 100;
      day = w % 100;
    } else {  // ccyymmdd
      century = w / 1000000;
      yy = w / 10000 % 100;
      month = w / 100 % 100;
      day = w % 100;
    }
  } else {
    day_of_year = true;
    if (w <= 100000) {  // yyddd
      yy = w / 1000;
      day = w % 1000;
    } else {  // ccyyddd
      century = w / 100000;
      yy = w / 1000 % 100;
      day = w % 1000;
    }
  }
  if (century == 0) century = century_of(static_cast<int32_t>(yy % 100));
  const int64_t year = 100 * century + yy;
  double n = kMissing;
  if (w >= 0 && yy >= 0 && yy < 100 && year >= 1900 && year < 2200) {
    n = day_of_year ? day_of_year_number(year, day)
                    : day_number(static_cast<int32_t>(year), static_cast<int32_t>(month), static_cast<int32_t>(day));
  }
  if (n == kMissing) {
    fio::write(screen_channel, "(A,4I6,I12,G16.8)", "Date error: ddmmccyy", day, month, century, yy, w, value);
    return 1;
  }
  value = n;
  return 0;
}

double decode_date_time(std::string_view token, int32_t label_code) {
  token = token.substr(0, std::min(token.find(' '), token.size()));
  const std::string shown(token);
  auto invalid = [&] {
    q7verror("Invalid DATE string " + shown, 2);
    return kMissing;
  };
  char separator = 0;
  std::size_t first = std::string_view::npos;
  for (const char c : {'/', ':', '-'}) {
    first = token.find(c);
    if (first != std::string_view::npos) {
      separator = c;
      break;
    }
  }
  // Both separators must follow at least one character of their part.
  if (first == std::string_view::npos || first < 1) return invalid();
  const std::size_t second = token.find(separator, first + 1);
  if (second == std::string_view::npos || second < first + 2) return invalid();
  const std::string_view part1 = token.substr(0, first);
  const std::string_view part2 = token.substr(first + 1, second - first - 1);
  const std::string_view part3 = token.substr(second + 1);
  int64_t a = 0, b = 0, c = 0;
  if (!read_integer(part1, a) || !read_integer(part3, c)) return invalid();
  if (part2.size() == 3) {
    // A month name; only whole names count.
    constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    b = 0;
    for (int32_t m = 1; m <= 12; ++m)
      if (kMonths.substr(static_cast<std::size_t>(3 * (m - 1)), 3) == part2) b = m;
  } else if (!read_integer(part2, b)) {
    return invalid();
  }
  if (separator == ':') {
    if (a > 23 || b > 59 || c > 59) q7verror("Invalid TIME string " + shown, 2);
    return static_cast<double>((a * 60 + b) * 60 + c);
  }
  const std::string s(1, separator);
  int64_t day = 0, month = b, year = 0;
  if (label_code == -3) {
    month = a;
    day = b;
    year = c;
    q7verror("Using DATE format MM" + s + "DD" + s + "CCYY", 1);
  } else if (a < 32 || c > 31) {
    day = a;
    year = c;
    q7verror("Using DATE format DD" + s + "MM" + s + "CCYY", 1);
  } else {
    year = a;
    day = c;
    q7verror("Using DATE format CCYY" + s + "MM" + s + "DD", 1);
  }
  if (day < 0 || month < 0 || year < 0) return invalid();
  if (year < 33) year += 100;
  if (year < 200) year += 1900;
  if (year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return invalid();
  const double n = day_number(static_cast<int32_t>(year), static_cast<int32_t>(month), static_cast<int32_t>(day));
  if (n == kMissing) return invalid();
  return n;
}

}  // namespace ostrel
