// Text-to-number repair.
#include "import/repair.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "import/sheet.h"

namespace ostrel::q7s {

namespace {

constexpr double kLargest = 9.99999e307;

// What a character becomes in mode m: itself when nothing applies; '\1'
// stands for the comma rule (a "." when no "." follows, else a blank).
char repaired(char c, int m) {
  const bool all = m >= 1;             // modes 1 to 4
  const bool wide = m == 1 || m >= 3;  // modes 1, 3 and 4
  switch (c) {
    case 'O':
    case 'o': return all ? '0' : c;
    case '@': return wide ? '0' : c;
    case 'I':
    case 'L':
    case 'i':
    case 'l': return all ? '1' : c;
    case 'Z':
    case 'z': return wide ? '2' : c;
    case 'S':
    case 's': return wide ? '5' : c;
    case ',': return all ? '\1' : c;
    case ':':
    case ';':
    case '<':
    case '>': return wide ? '\1' : c;
    case '!':
    case '"':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '/':
    case '?':
    case '[':
    case ']': return all ? ' ' : c;
    default: return c;
  }
}

// Mode 4: keeps the characters a number can hold, at most one of each
// kind (a second sign of each kind after the exponent letter).
std::string compacted(const std::string& b, bool& dropped) {
  std::string out;
  bool dot = false, exponent = false;
  int before[2] = {0, 0}, after[2] = {0, 0};  // "+" and "-" met before and after the exponent letter
  for (const char c : b) {
    bool keep = false;
    char put = c;
    if (c >= '0' && c <= '9') {
      keep = true;
    } else if (c == '.') {
      keep = !dot;
      dot = true;
    } else if (c == '+' || c == '-') {
      const int k = c == '+' ? 0 : 1;
      keep = exponent ? after[k]++ == 0 : before[k]++ == 0;
    } else if (c == 'e' || c == 'E' || c == 'd' || c == 'D') {
      keep = !exponent;
      exponent = true;
      if (c == 'd' || c == 'D') put = 'e';
    }
    if (keep) out += put;
    else dropped = true;
  }
  return out;
}

}  // namespace

double q7s_spread_read_num_from_text(std::string_view text, int16_t* flag, double fallback) {
  if (text.empty()) return fallback;
  const int m = q7s_state.txt_to_num_mode;
  std::string b(text.substr(0, 90));
  if (const auto nul = b.find('\0'); nul != std::string::npos) b.resize(nul);
  bool warn = false;
  int repairs = 0;
  if (m != 0) {
    for (std::size_t i = 0; i < b.size(); ++i) {
      char r = repaired(b[i], m);
      if (r == b[i]) continue;
      if (r == '\1') r = b.find('.', i + 1) == std::string::npos ? '.' : ' ';
      b[i] = r;
      ++repairs;
      warn = true;
    }
  }
  if (m == 4) b = compacted(b, warn);

  bool ok = true;
  if (m <= 3 && b.find('.') != b.rfind('.')) ok = false;
  errno = 0;
  char* end = nullptr;
  double v = ok ? std::strtod(b.c_str(), &end) : 0.0;
  if (ok) {
    const char next = *end;
    if (end == b.c_str() || (errno == ERANGE && std::fabs(v) == HUGE_VAL)) ok = false;
    // Infinities and NaN are no numbers of a sheet.
    else if (!std::isfinite(v)) ok = false;
    else if (m == 0 && next != '\0') ok = false;
    else if ((m == 1 || m == 2) && next != '\0' && next != ' ') ok = false;
    else if (m == 1 && repairs > 1) ok = false;
  }
  if (!ok) {
    v = fallback;
    warn = true;
  } else if (v > kLargest) {
    v = kLargest;
    warn = true;
  } else if (v < fallback) {
    v = fallback;
    warn = true;
  }
  if (flag != nullptr) *flag = warn ? 1 : 0;
  return v;
}

}  // namespace ostrel::q7s
