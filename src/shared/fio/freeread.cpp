// Free-format reading: splitting a record into values and reading numbers
// the way Fortran list-directed input does.
//
// Separators: a run of blanks (tabs count as blanks) is one separator, and
// so is a comma with or without blanks around it.  A comma that follows
// another comma (blanks between them do not matter) or that opens the
// record marks an empty value, which reads as missing.  A comma that ends
// the record closes the last value and adds none, as in Fortran input:
// "1,2," holds two values, "1,2,," three (the last one missing).
#include "shared/fio/freeread.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

#include "shared/fixed_text.h"
#include "shared/numbers.h"

namespace ostrel::fio {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::size_t skip_blanks(std::string_view s, std::size_t i) {
  while (i < s.size() && is_blank(s[i])) ++i;
  return i;
}

FreeValue missing(std::string_view text) { return FreeValue{FreeValue::Kind::Missing, kMissing, std::string(text)}; }

FreeValue classify(std::string_view field) {
  if (field == "NA" || field == "na" || field == "*" || field == ".") return missing(field);
  double v = 0.0;
  if (parse_number(field, v)) return FreeValue{FreeValue::Kind::Number, v, std::string(field)};
  return FreeValue{FreeValue::Kind::Word, 0.0, std::string(field)};
}

}  // namespace

std::vector<FreeValue> split_free(std::string_view record) {
  std::vector<FreeValue> out;
  std::size_t i = skip_blanks(record, 0);
  while (i < record.size()) {
    if (record[i] == ',') {  // nothing since the previous separator
      out.push_back(missing(""));
      i = skip_blanks(record, i + 1);
      continue;
    }
    std::size_t j = i;
    while (j < record.size() && !is_blank(record[j]) && record[j] != ',') ++j;
    out.push_back(classify(record.substr(i, j - i)));
    i = skip_blanks(record, j);
    if (i < record.size() && record[i] == ',') i = skip_blanks(record, i + 1);  // part of this separator
  }
  return out;
}

// Grammar: [sign] (digits [. [digits]] | . digits) [exponent], where the
// exponent is a letter E, D or Q (either case) with an optional sign, or a
// sign alone, followed by digits.  Blanks around the text are allowed.
// "NaN" and "Inf" are refused: a value that is not a number must not slip
// into the data unnoticed.  A value beyond the range of a double is not a
// number; one below it reads as zero (or a subnormal), as in Fortran.
bool parse_number(std::string_view text, double& value) {
  std::size_t b = skip_blanks(text, 0);
  std::size_t e = text.size();
  while (e > b && is_blank(text[e - 1])) --e;
  const std::string_view t = text.substr(b, e - b);
  std::size_t i = 0;
  const std::size_t n = t.size();

  bool negative = false;
  if (i < n && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  const std::size_t mantissa = i;
  std::size_t digits = 0;
  while (i < n && is_digit(t[i])) {
    ++i;
    ++digits;
  }
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && is_digit(t[i])) {
      ++i;
      ++digits;
    }
  }
  if (digits == 0) return false;
  const std::size_t mantissa_end = i;

  // The exponent: its letter (0 when it is a sign alone), sign and digits.
  char letter = 0;
  std::size_t exponent_digits = n;
  bool exp_negative = false;
  if (i < n) {
    const char c = t[i];
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd' || c == 'Q' || c == 'q') letter = t[i++];
    else if (c != '+' && c != '-') return false;
    if (i < n && (t[i] == '+' || t[i] == '-')) exp_negative = t[i++] == '-';
    if (i == n || !is_digit(t[i])) return false;
    exponent_digits = i;
    while (i < n && is_digit(t[i])) ++i;
    if (i != n) return false;
  }

  // Digits with a point and an E exponent are what std::from_chars reads
  // (correctly rounded, whatever the locale); other exponent forms and
  // values out of the double range take the slower route below.
  double v = 0.0;
  if (letter == 0 ? exponent_digits == n : letter == 'E' || letter == 'e') {
    const char* first = t.data() + mantissa;
    const char* last = t.data() + n;
    const auto [end, ec] = std::from_chars(first, last, v, std::chars_format::general);
    if (ec == std::errc() && end == last) {
      value = negative ? -v : v;
      return true;
    }
  }

  // The mantissa's digits without the point, scaled by the exponent less
  // the digits after the point: no point in what strtod sees, so the
  // locale cannot interfere.
  std::string normal;
  int64_t scale = 0;
  bool after_point = false;
  for (std::size_t k = mantissa; k < mantissa_end; ++k) {
    if (t[k] == '.') {
      after_point = true;
      continue;
    }
    normal += t[k];
    if (after_point) ++scale;
  }
  int64_t exponent = 0;
  for (std::size_t k = exponent_digits; k < n; ++k) {
    // Saturate: beyond this every double overflows or underflows anyway.
    if (exponent < 100000000) exponent = exponent * 10 + (t[k] - '0');
  }
  if (exp_negative) exponent = -exponent;
  normal += "e" + std::to_string(exponent - scale);
  v = std::strtod(normal.c_str(), nullptr);
  if (std::isinf(v)) return false;
  value = negative ? -v : v;
  return true;
}

namespace {

// The most copies one repeat count may ask for; gfortran's list-directed
// READ refuses larger counts as an overflow.
constexpr int64_t kMaxRepeat = 200000000;

// Takes numbers from the read into values until n are there or the
// record holds no more; values after "/" are missing.  False, with the
// reason, at a value that is not a number.
bool take_numbers(ListRead& read, std::vector<double>& values, std::size_t n, std::string* error) {
  FreeValue v;
  while (values.size() < n && read.next(v)) {
    if (v.kind == FreeValue::Kind::Word) {
      if (error) *error = "field " + std::to_string(values.size() + 1) + " is not a number: '" + v.text + "'";
      return false;
    }
    values.push_back(v.number);
  }
  if (read.ended() && values.size() < n) values.resize(n, kMissing);
  return true;
}

std::string too_few(std::size_t got, std::size_t n, std::string_view where) {
  return "only " + std::to_string(got) + " of " + std::to_string(n) + " values " + std::string(where);
}

}  // namespace

bool ListRead::next(FreeValue& value) {
  if (copies_ > 0) {
    --copies_;
    value = repeated_;
    return true;
  }
  while (!ended_) {
    at_ = skip_blanks(record_, at_);
    if (at_ >= record_.size()) return false;
    const char c = record_[at_];
    if (c == '/') {
      ended_ = true;
      break;
    }
    if (c == ',') {
      ++at_;
      if (!separated_) {  // the separator after a value
        separated_ = true;
        continue;
      }
      value = missing("");
      return true;
    }
    std::size_t end = at_;
    while (end < record_.size() && !is_blank(record_[end]) && record_[end] != ',' && record_[end] != '/') ++end;
    const std::string_view field = std::string_view(record_).substr(at_, end - at_);
    at_ = end;
    separated_ = false;
    return take_field(field, value);
  }
  return false;
}

// A field: a repeat form gives its first copy and keeps the others for the
// values that follow; any other field is classified as it stands.
bool ListRead::take_field(std::string_view field, FreeValue& value) {
  const std::size_t star = field.find('*');
  int64_t count = 0;
  bool digits = star != std::string_view::npos && star > 0;
  for (std::size_t k = 0; digits && k < star; ++k) {
    if (!is_digit(field[k])) digits = false;
    else if (count <= kMaxRepeat) count = count * 10 + (field[k] - '0');
  }
  if (!digits) {
    value = classify(field);
    return true;
  }
  if (count < 1 || count > kMaxRepeat) {
    value = FreeValue{FreeValue::Kind::Word, 0.0, std::string(field)};
    return true;
  }
  const std::string_view repeated = field.substr(star + 1);
  repeated_ = repeated.empty() ? missing("") : classify(repeated);
  copies_ = static_cast<int32_t>(count - 1);
  value = repeated_;
  return true;
}

void ListRead::go_on(std::string_view record) {
  record_ = record;
  at_ = 0;
}

bool read_numbers(std::string_view record, std::vector<double>& values, std::size_t n, std::string* error) {
  values.clear();
  ListRead read(record);
  if (!take_numbers(read, values, n, error)) return false;
  if (values.size() < n) {
    if (error) *error = too_few(values.size(), n, "on the line");
    return false;
  }
  return true;
}

bool read_list(const NextRecord& next_record, std::vector<double>& values, std::size_t n, std::string* error) {
  values.clear();
  std::string record;
  bool more = next_record(record);
  ListRead read(more ? std::string_view(record) : std::string_view());
  while (more) {
    if (!take_numbers(read, values, n, error)) return false;
    if (values.size() >= n) return true;
    more = next_record(record);
    if (more) read.go_on(record);
  }
  if (values.size() >= n) return true;  // n = 0 and no record
  if (error) *error = too_few(values.size(), n, "before the end of the input");
  return false;
}

}  // namespace ostrel::fio
