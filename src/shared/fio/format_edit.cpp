// Data edit descriptors: integers, reals in F, E, ES, D and G form,
// logicals and texts.  Decimal digits come from std::to_chars with a
// precision, which gives printf's digits: rounded exactly from the binary
// value (halves to even), as gfortran does.
#include "shared/fio/format_edit.h"
#include "shared/fixed_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace ostrel::fio::edit {

namespace {

std::string stars(int w) { return std::string(static_cast<std::size_t>(w > 0 ? w : 1), '*'); }

// s right-aligned in w columns; s must fit.
std::string pad_left(std::string s, int w) {
  if (static_cast<int>(s.size()) < w) s.insert(0, static_cast<std::size_t>(w) - s.size(), ' ');
  return s;
}

std::string sign_text(bool negative, bool plus) { return negative ? "-" : (plus ? "+" : ""); }

// NaN and the infinities under F, E, D, ES and G.  "Infinity" is written
// when the field has room for it (and its sign), else "Inf"; a field of
// fewer than 3 columns, or of 3 for -Inf, gets asterisks.
std::string inf_nan(double x, int w, bool plus) {
  const bool nan = std::isnan(x);
  const bool negative = !nan && std::signbit(x);
  const bool with_sign = !nan && (negative || plus);
  int width = w;
  if (width == 0) width = with_sign ? 4 : 3;
  if (width < 3) return stars(width);
  if (nan) return pad_left("NaN", width);
  if (negative && width == 3) return stars(width);
  std::string body = width > (with_sign ? 8 : 7) ? "Infinity" : "Inf";
  if (with_sign && static_cast<int>(body.size()) < width) body.insert(0, negative ? "-" : "+");
  return pad_left(body, width);
}

// The value of ax (finite, >= 0) rounded to nsig >= 1 significant digits:
// ax ~ 0.digits x 10**exp.  Zero gives nsig zeros and exponent 0.
struct Digits {
  std::string digits;
  int exp = 0;
};

Digits significant(double ax, int nsig) {
  Digits r;
  if (ax == 0.0) {
    r.digits.assign(static_cast<std::size_t>(nsig), '0');
    return r;
  }
  std::string buf(static_cast<std::size_t>(nsig) + 32, '\0');
  const auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), ax, std::chars_format::scientific, nsig - 1);
  buf.resize(ec == std::errc() ? static_cast<std::size_t>(end - buf.data()) : 0);
  const std::size_t epos = buf.find('e');
  for (std::size_t i = 0; i < epos; ++i)
    if (is_digit(buf[i])) r.digits += buf[i];
  r.exp = std::atoi(buf.c_str() + epos + 1) + 1;
  return r;
}

// ax (finite, >= 0) times 10**pos rounded to an integer, halves to even,
// as decimal digits without leading zeros ("" for zero).
std::string scaled_integer(double ax, int pos) {
  std::string out;
  if (pos >= 0) {
    // 309 integer digits at most: the usual few decimals fit the stack
    // buffer, so a record's fields allocate and clear nothing large.
    constexpr int kStackDecimals = 100;
    char small[kStackDecimals + 400];
    std::string large;
    char* buf = small;
    std::size_t size = sizeof small;
    if (pos > kStackDecimals) {
      large.resize(static_cast<std::size_t>(pos) + 400);
      buf = large.data();
      size = large.size();
    }
    // to_chars gives printf's digits (exact, halves to even) without its
    // format parsing and locale.
    const auto [end, ec] = std::to_chars(buf, buf + size, ax, std::chars_format::fixed, pos);
    const std::size_t len = ec == std::errc() ? static_cast<std::size_t>(end - buf) : 0;
    out.reserve(len);
    for (std::size_t i = 0; i < len; ++i)
      if (is_digit(buf[i])) out += buf[i];
  } else {
    // Rounding to a multiple of 10**m: the integer part of a double prints
    // exactly, and whether a fraction remains decides a would-be tie.
    const std::size_t m = static_cast<std::size_t>(-static_cast<int64_t>(pos));
    const double whole = std::floor(ax);
    const bool fraction = ax != whole;
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", whole);
    std::string digits = buf;
    if (digits.size() < m + 1) digits.insert(0, m + 1 - digits.size(), '0');
    out = digits.substr(0, digits.size() - m);
    const std::string rest = digits.substr(digits.size() - m);
    const std::string half = "5" + std::string(m - 1, '0');
    const int cmp = rest.compare(half);
    const bool odd = (out.back() - '0') % 2 == 1;
    if (cmp > 0 || (cmp == 0 && (fraction || odd))) {
      std::size_t i = out.size();
      while (i > 0 && out[i - 1] == '9') out[--i] = '0';
      if (i == 0) out.insert(0, "1");
      else ++out[i - 1];
    }
  }
  const std::size_t first = out.find_first_not_of('0');
  return first == std::string::npos ? std::string() : out.substr(first);
}

}  // namespace

std::string integer(int64_t v, int w, int m, bool plus) {
  const bool negative = v < 0;
  const uint64_t mag = negative ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  if (m == 0 && v == 0) return std::string(static_cast<std::size_t>(w), ' ');  // Iw.0: no sign either
  std::string digits = std::to_string(mag);
  if (m >= 0) {
    if (static_cast<int>(digits.size()) < m) digits.insert(0, static_cast<std::size_t>(m) - digits.size(), '0');
  }
  const std::string s = sign_text(negative, plus) + digits;
  if (w == 0) return s;
  if (static_cast<int>(s.size()) > w) return stars(w);
  return pad_left(s, w);
}

std::string integer_from_real(double x, int w, int m, bool plus) {
  // 2**63 is exact in double; anything at or beyond it does not fit.
  if (!std::isfinite(x) || std::fabs(x) >= 9223372036854775808.0) return stars(w);
  return integer(static_cast<int64_t>(std::llround(x)), w, m, plus);
}

std::string fixed(double x, int w, int d, int k, bool plus) {
  if (!std::isfinite(x)) return inf_nan(x, w, plus);
  const std::string sign = sign_text(std::signbit(x), plus);
  // The field shows x * 10**k with d decimals: round at 10**-(d+k) of x.
  const std::string n = scaled_integer(std::fabs(x), d + k);
  const std::size_t du = static_cast<std::size_t>(d);
  std::string whole, frac;
  if (n.size() > du) {
    whole = n.substr(0, n.size() - du);
    frac = n.substr(n.size() - du);
  } else {
    frac = std::string(du - n.size(), '0') + n;
  }
  if (whole.empty()) {
    // Below 1: the zero before the point goes first when room is short
    // (and F0 leaves it out), but "0." stays when there are no decimals.
    if (w == 0) return sign + (d == 0 ? "0." : "." + frac);
    const std::string full = sign + "0." + frac;
    if (static_cast<int>(full.size()) <= w) return pad_left(full, w);
    if (d > 0 && static_cast<int>(full.size()) - 1 <= w) return pad_left(sign + "." + frac, w);
    return stars(w);
  }
  const std::string full = sign + whole + "." + frac;
  if (w == 0) return full;
  if (static_cast<int>(full.size()) > w) return stars(w);
  return pad_left(full, w);
}

std::string exponent(double x, char style, int w, int d, int e, int k, bool plus) {
  if (!std::isfinite(x)) return inf_nan(x, w, plus);
  const double ax = std::fabs(x);
  int nsig = 0;                // significant digits written
  int before = 0;              // digits before the point
  int lead_zeros = 0;          // zeros after the point before the digits (k < 0)
  bool zero_optional = false;  // "0." form whose zero may go when room is short
  if (style == 'S') {
    nsig = d + 1;
    before = 1;
  } else if (k <= 0) {
    if (k <= -d)
      throw std::invalid_argument("scale factor " + std::to_string(k) + "P out of range for " + std::string(1, style) +
                                  " with " + std::to_string(d) + " decimals");
    nsig = d + k;
    lead_zeros = -k;
    zero_optional = true;
  } else {
    if (k >= d + 2)
      throw std::invalid_argument("scale factor " + std::to_string(k) + "P out of range for " + std::string(1, style) +
                                  " with " + std::to_string(d) + " decimals");
    nsig = d + 1;
    before = k;
  }
  const Digits g = significant(ax, nsig);
  const int expo = ax == 0.0 ? 0 : g.exp - (style == 'S' ? 1 : k);
  std::string mant;
  if (before == 0) mant = "0." + std::string(static_cast<std::size_t>(lead_zeros), '0') + g.digits;
  else
    mant =
        g.digits.substr(0, static_cast<std::size_t>(before)) + "." + g.digits.substr(static_cast<std::size_t>(before));

  const char letter = style == 'D' ? 'D' : 'E';
  const char esign = expo < 0 ? '-' : '+';
  const int aexp = std::abs(expo);
  const std::string ed = std::to_string(aexp);
  std::string xs;
  if (e > 0) {
    if (static_cast<int>(ed.size()) > e) return stars(w);
    xs = std::string{letter, esign} + std::string(static_cast<std::size_t>(e) - ed.size(), '0') + ed;
  } else if (e == 0) {
    if (expo != 0) xs = std::string{letter, esign} + ed;  // gfortran's G0 leaves out E+0
  } else if (aexp <= 99) {
    xs = std::string{letter, esign} + (aexp < 10 ? "0" : "") + ed;
  } else if (aexp <= 999) {
    xs = std::string{esign} + ed;  // no room for the letter
  } else {
    return stars(w);
  }

  const std::string sign = sign_text(std::signbit(x), plus);
  const std::string full = sign + mant + xs;
  if (w == 0) return full;
  if (static_cast<int>(full.size()) <= w) return pad_left(full, w);
  if (zero_optional && static_cast<int>(full.size()) - 1 <= w) return pad_left(sign + mant.substr(1) + xs, w);
  return stars(w);
}

namespace {

// gfortran's choice between the fixed and the exponent form of Gw.d for a
// finite ax >= 0.  It does not round to d digits first: it compares ax in
// double precision with the switch points 10**j * (1 - 0.5/10**d), so a
// value whose double lies on a switch point (0.95 under G14.1, 9.95 under
// G12.2) takes the wider fixed form and is then rounded into it ("1.",
// "10.").  Returns false for the exponent form; else the decimals of the
// fixed form in *decimals.
bool gfortran_fixed_form(double ax, int d, int* decimals) {
  const auto power10 = [](int n) {  // as gfortran forms it
    double r = 1.0;
    for (int i = 0; i < (n >= 0 ? n : -n); ++i) r *= 10;
    return n >= 0 ? r : 1.0 / r;
  };
  const double exp_d = power10(d);
  const double r_sc = 1 - 0.5 / exp_d;
  if (ax > 0.0 && (ax < 0.1 * r_sc || 0.5 >= exp_d - ax)) return false;
  if (ax == 0.0) {
    *decimals = d - 1;
    return true;
  }
  // Binary search for the decade, step for step as gfortran makes it.
  int low = 0, high = d + 1, lbound = 0, ubound = d + 1, mid = 0;
  while (low <= high) {
    mid = (low + high) / 2;
    const double temp = power10(mid - 1) * r_sc;
    if (ax < temp) {
      ubound = mid;
      if (ubound == lbound + 1) break;
      high = mid - 1;
    } else if (ax > temp) {
      lbound = mid;
      if (ubound == lbound + 1) {
        ++mid;
        break;
      }
      low = mid + 1;
    } else {
      ++mid;
      break;
    }
  }
  *decimals = std::max(d + 1 - mid, 0);
  return true;
}

}  // namespace

std::string general(double x, int w, int d, int e, int k, bool plus) {
  if (!std::isfinite(x)) return inf_nan(x, w, plus);
  const bool g0 = w == 0;
  // G0 without digits: those of a REAL(8); its E form keeps 17 digits
  // under a positive scale factor.
  int e_digits = d;
  if (g0 && d <= 0) {
    d = 17;
    e_digits = k > 0 ? 16 : 17;
  }
  // No significant digits to decide with: the E form, which takes only 1P.
  if (d == 0) return exponent(x, 'E', w, 0, e, k, plus);
  int decimals = 0;
  if (!gfortran_fixed_form(std::fabs(x), d, &decimals))
    return exponent(x, 'E', w, e_digits, g0 && e < 0 ? 0 : e, k, plus);
  if (g0) {
    const std::string f = fixed(x, d + 8, decimals, 0, plus);
    return f.substr(f.find_first_not_of(' '));
  }
  const int n = e > 0 ? e + 2 : 4;  // blanks after the fixed form
  if (w - n <= 0) return stars(w);
  const std::string f = fixed(x, w - n, decimals, 0, plus);
  if (f[0] == '*') return stars(w);
  return f + std::string(static_cast<std::size_t>(n), ' ');
}

std::string logical(bool v, int w) { return pad_left(v ? "T" : "F", w); }

std::string text(std::string_view s, int w) {
  if (w < 0) return std::string(s);
  if (static_cast<int>(s.size()) >= w) return std::string(s.substr(0, static_cast<std::size_t>(w)));
  return pad_left(std::string(s), w);
}

std::string right_aligned(std::string_view s, int w) {
  if (w == 0) return std::string(s);
  if (static_cast<int>(s.size()) > w) return stars(w);
  return pad_left(std::string(s), w);
}

std::string list_real(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-Infinity" : "Infinity";
  int decimals = 0;
  if (gfortran_fixed_form(std::fabs(x), 17, &decimals)) {
    const std::string f = fixed(x, 24, decimals, 0, false);
    return f.substr(f.find_first_not_of(' '));
  }
  return exponent(x, 'E', 0, 16, 3, 1, false);  // 1PE0.16E3
}

}  // namespace ostrel::fio::edit
