// The figures and labels of one line of the variance-component table.
#include "report/vc_report.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "language/term_text.h"
#include "shared/fio/format.h"
#include "shared/numbers.h"
#include "shared/span1.h"

namespace ostrel {

// Works out the numbers and the 36-character labels of a table line, keeping no state between
// calls. The inverse standard error links the numeric steps: vc_inverse_se returns 0 where there
// is no usable one, and a 0 changes both the letter chosen by vc_letter_index and the measure used
// by vc_percent_change. Names are shortened by stripfun, while makelab lays name, structure code
// and numbers into fixed columns, later writes covering earlier ones.
void gconvert(Span1<double> v, int32_t nv, int32_t n, int32_t b, double e, double f) {
  auto at = [&](int32_t i, int32_t j) -> double& { return i >= j ? v[packed_index(i, j)] : v[packed_index(j, i)]; };
  // The diagonal first, from the old covariance with b.
  const double vnb = at(n, b);
  // vnb holds the covariance from before the loop, which overwrites it when j reaches b. With e =
  // 2, f = 1, Vnn = 3, Vnb = 1 and Vbb = 5 this gives 12 + 4 + 5 = 21.
  at(n, n) = e * e * at(n, n) + 2.0 * e * f * vnb + f * f * at(b, b);
  for (int32_t j = 1; j <= nv; ++j) {
    if (j != n) at(n, j) = e * at(n, j) + f * at(b, j);
  }
}

void vc_standard_errors(Span1<double> variance, int64_t n) {
  for (int64_t i = 1; i <= n; ++i) {
    double& v = variance[i];
    if (v > 0.0) v = std::sqrt(v);
  }
}

double vc_inverse_se(int32_t code, double variance, bool structure_parameter) {
  if (code == 6 || code == 7) return 0.0;
  const double v = structure_parameter ? std::fabs(variance) : variance;
  return v > 1e-21 ? 1.0 / std::sqrt(v) : 0.0;
}

int32_t vc_letter_index(int32_t code, double inverse_se) {
  int32_t i = code < 0 ? 1 : code + 1;
  if (code == 1 && inverse_se == 0.0) i = 3;
  // Codes above 7 have no letter of their own: code 11 gives i = 12 and so 3 ('?'), code 8 gives i
  // = 9 and so 8 ('B').
  if (i > 8) i = i % 10 == 2 ? 3 : 8;
  return i;
}

std::string vc_constraint_text(char letter, int32_t vc_code) {
  std::string text(1, letter);
  if (vc_code != 0) text += fio::format("(I3)", std::abs(vc_code));
  const auto end = text.find_last_not_of(' ');
  // A blank letter with code 0 leaves end at npos, and npos + 1 wraps to 0, which gives an empty
  // text.
  return text.substr(0, end + 1);
}

int32_t vc_percent_change(const VcChange& c) {
  double d = 0.0;
  // The change is measured in standard errors when there is one, otherwise relative to the
  // previous value; d stays 0 if that is near zero. From 2 to 3 with scale 1, inverse_se 0.25
  // gives 25 and inverse_se 0 gives 50.
  if (c.inverse_se > 0.0) {
    d = (c.value - c.previous) * c.inverse_se * c.scale;
  } else if (std::fabs(c.previous) > 1e-10) {
    d = (c.value - c.previous) / c.previous;
  }
  if (std::fabs(d) < 10.0) return static_cast<int32_t>(std::trunc(100.0 * d));
  return 999;
}

std::string padded(std::string_view text, std::size_t w) {
  std::string out(text.substr(0, std::min(w, text.size())));
  out.resize(w, ' ');
  return out;
}

namespace {

// Function words that stay in a label; any other wrapper is a variance model.
bool kept_function(std::string_view word) {
  // Every name, the last one too, must end in '(': the scan cuts at that mark, and without it q +
  // 1 would wrap to 0 and restart the search forever.
  static constexpr std::string_view kFunctions =
      "c(h(at(sat(sin(cos(fac(ide(spl(pol(leg(xfa(giv(uni(out(snp(grr(grm(log(sqrt(";
  std::string lower(word);
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (std::size_t p = 0; p < kFunctions.size();) {
    const std::size_t q = kFunctions.find('(', p);
    if (kFunctions.substr(p, q - p) == lower) return true;
    p = q + 1;
  }
  return false;
}

using term_text::matching_close;

std::string trimmed(std::string_view s) {
  const auto end = s.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

// Writes text into label so that it ends at character `end` (1-based);
// characters before position 1 are cut.
void put_ending_at(std::string& label, std::string_view text, int32_t end) {
  for (int32_t k = 0; k < static_cast<int32_t>(text.size()); ++k) {
    const int32_t pos = end - static_cast<int32_t>(text.size()) + 1 + k;
    if (pos >= 1 && pos <= static_cast<int32_t>(label.size())) label[static_cast<std::size_t>(pos - 1)] = text[k];
  }
}

// Position (1-based) of the first non-blank character of label at or after from.
int32_t first_digit(const std::string& label, int32_t from) {
  for (int32_t p = from; p <= static_cast<int32_t>(label.size()); ++p) {
    if (label[static_cast<std::size_t>(p - 1)] != ' ') return p;
  }
  return static_cast<int32_t>(label.size()) + 1;
}

}  // namespace

std::string stripfun(std::string_view column_name, bool second_pass) {
  std::string s = trimmed(column_name);
  // Both passes drop this wrapper: "at(Site,3).Trait" becomes "Site_3.Trait". Only the first comma
  // is changed.
  if (s.starts_with("at(") || s.starts_with("sat(") || s.starts_with("@(")) {
    const std::size_t open = s.find('(');
    const std::size_t close = s.find(')');
    if (close != std::string::npos && close > open) {
      s = s.substr(open + 1, close - open - 1) + s.substr(close + 1);
      const std::size_t comma = s.find(',');
      if (comma != std::string::npos) s[comma] = '_';
    }
  }
  if (!second_pass) return s;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = s.find('(', pos);
    if (open == std::string::npos) break;
    const std::size_t dot = s.rfind('.', open);
    // The wrapper's name starts after the last dot before the bracket, so "Row.ar1(Col)" yields
    // "ar1" and ends up as "Row.Col".
    const std::size_t start = dot == std::string::npos ? 0 : dot + 1;
    const std::size_t close = matching_close(s, open);
    if (kept_function(std::string_view(s).substr(start, open - start))) {
      if (close == std::string::npos) break;
      // The whole argument of a kept function is skipped, so a wrapper inside it stays.
      pos = close + 1;
      continue;
    }
    if (close == std::string::npos) break;
    // Keep the argument; rescan it, since it may hold a wrapper of its own.
    s = s.substr(0, start) + s.substr(open + 1, close - open - 1) + s.substr(close + 1);
    pos = start;
  }
  return s;
}

std::string makelab(std::string_view label_name, std::string_view short_name, std::string_view vc_structure,
                    bool single_label, int32_t x, int32_t y) {
  std::string label;
  if (trimmed(short_name).empty()) {
    label = std::string(label_name.substr(0, std::min<std::size_t>(36, label_name.size())));
  } else if (single_label) {
    label = trimmed(short_name);
  } else {
    label = trimmed(label_name) + ";" + trimmed(short_name);
  }
  label.resize(36, ' ');
  const std::size_t underscore = vc_structure.find('_');
  const std::size_t code_length = underscore == std::string_view::npos ? trimmed(vc_structure).size() : underscore + 2;
  const std::string code = " " + std::string(vc_structure.substr(0, std::min(code_length, vc_structure.size())));
  int32_t a = 0;
  if (y >= 0) {
    const std::string ytext = fio::format("(I10)", y);
    label.replace(24, 10, ytext);
    const int32_t b = first_digit(label, 25);
    const std::string xtext = fio::format("(I0)", x);
    // y is right-aligned to position 34. x ends at 31, or two before y's first digit when y is
    // long: y = 3 gives 31, while y = 1234 starts at 31 and gives 29.
    const int32_t xend = std::min(31, b - 2);
    put_ending_at(label, xtext, xend);
    a = xend - static_cast<int32_t>(xtext.size()) + 1;
  } else {
    if (x >= 10000) {
      label.replace(24, 10, fio::format("(I10)", x));
    } else {
      label.replace(29, 5, fio::format("(I5)", x));
    }
    a = first_digit(label, x >= 10000 ? 25 : 30);
  }
  // The code overwrites any name text standing there. For y = 3 and x = 12, a is 30 and the code
  // ends at 28.
  put_ending_at(label, code, std::min(29, a - 2));
  return label;
}

}  // namespace ostrel
