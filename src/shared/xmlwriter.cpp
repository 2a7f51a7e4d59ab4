#include "shared/xmlwriter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "shared/blocks/aixml.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/fixed_text.h"

namespace ostrel {

namespace {

using Tags = decltype(aixml.tags);
constexpr std::size_t kTagsLength = Tags::length;

void put(std::string_view line) { fio::write_line(aixml.luxml, line); }

std::string blanks(int32_t n) { return std::string(n > 0 ? static_cast<std::size_t>(n) : 0, ' '); }

// The part of the tag stack in use: positions 1 .. xmlp - 1.
std::string_view used_tags() {
  if (aixml.xmlp <= 1) return {};
  return aixml.tags.sub(1, static_cast<std::size_t>(aixml.xmlp) - 1);
}

// 1-based position of the ';' that starts the open element `name` (the
// outermost one when the name is open more than once), 0 when no element
// of that name is open.  Whole names only: "Iter" does not match an open
// "Iteration", nor "Report" an open "OSReport".
std::size_t find_open(std::string_view name) {
  if (name.empty()) return 0;
  const std::string_view used = used_tags();
  std::size_t from = 0;
  while (true) {
    const std::size_t p = used.find(name, from);
    if (p == std::string_view::npos) return 0;
    const std::size_t end = p + name.size();
    if (p > 0 && used[p - 1] == ';' && (end == used.size() || used[end] == ';')) return p;  // p is the ';' (1-based)
    from = p + 1;
  }
}

// Closes the innermost open element: its closing tag after d blanks.
void pop_one() {
  const std::string_view used = used_tags();
  const std::size_t j = used.rfind(';') + 1;  // 1-based; the stack is not empty here
  const int32_t d = aixml.xmld;
  std::string line = blanks(d);
  line += "</";
  line += aixml.tags.sub(j + 1, static_cast<std::size_t>(aixml.xmlp) - 1);
  line += '>';
  put(line);
  aixml.tags.set(j, std::min<std::size_t>(static_cast<std::size_t>(aixml.xmlp), kTagsLength), "");
  aixml.xmlp = static_cast<int32_t>(j);
  aixml.xmld = d - 1;
}

// Closes elements until the one whose ';' stands at position k is closed.
void pop_to(std::size_t k) {
  while (static_cast<std::size_t>(aixml.xmlp) > k) pop_one();
}

void open_element(std::string_view name) {
  const std::size_t p = static_cast<std::size_t>(aixml.xmlp);
  // The stack holds ";" + name at p .. p + length; an element that does not
  // fit could never be closed again, so it is not opened.
  if (p + name.size() > kTagsLength) {
    put(std::string("XML open error ") + std::string(name));
    return;
  }
  put(blanks(aixml.xmld + 1) + "<" + std::string(name) + ">");
  aixml.tags.set(p, p + name.size(), std::string(";") + std::string(name));
  aixml.xmld += 1;
  aixml.xmlp += static_cast<int32_t>(name.size()) + 1;
}

void value_element(std::string_view name, std::string_view content) {
  std::string line = blanks(aixml.xmld + 1);
  line += '<';
  line += name;
  line += "> ";
  line += content;
  line += " </";
  line += name;
  line += '>';
  put(line);
}

// Appends the Latin-1 character b as UTF-8.
void append_utf8_latin1(std::string& out, unsigned char b) {
  out += static_cast<char>(0xC0 | (b >> 6));
  out += static_cast<char>(0x80 | (b & 0x3F));
}

// Length of the well-formed UTF-8 sequence that starts at s[i] and names a
// character that XML allows, 0 when there is none.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = at(i);
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  // U+FFFE and U+FFFF are not XML characters.
  if (n == 3 && b == 0xEF && at(i + 1) == 0xBF && at(i + 2) >= 0xBE) return 0;
  return n;
}

}  // namespace

std::string xml_escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      switch (b) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\t': out += '\t'; break;
        default: out += b < 0x20 ? ' ' : static_cast<char>(b); break;
      }
      ++i;
      continue;
    }
    const std::size_t n = utf8_sequence(text, i);
    if (n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      append_utf8_latin1(out, b);
      ++i;
    }
  }
  return out;
}

std::string xml_real_text(double value) {
  // Exponent form: 8 significant digits, all of them decimals.
  constexpr std::string_view kExponent = "(E16.8)";
  const double m = std::fabs(value);
  std::string_view fmt = kExponent;
  if (m > 1e10) {
    fmt = kExponent;
  } else if (m > 1000.0) {
    fmt = "(F12.0)";
  } else if (m > 1.0) {
    fmt = "(F12.4)";
  } else if (m > 0.001) {
    fmt = "(F12.7)";
  }
  std::string s = fio::format(fmt, value);
  // A negative value of almost 10^10 does not fit the fixed field; the
  // exponent form always does.
  if (s.find('*') != std::string::npos) s = fio::format(kExponent, value);
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, len_trim(s) - first);
}

void xmla(std::string_view name_in, std::string_view action) {
  if (!aixml.xmlout) return;
  const std::string_view name = name_in.substr(0, len_trim(name_in));
  if (blank_equal(action, "open")) {
    open_element(name);
  } else if (blank_equal(action, "reopen")) {
    const std::size_t k = find_open(name);
    if (k == 0) {
      open_element(name);
      return;
    }
    // Elements opened inside the named one end first, so that the file
    // stays well-formed.
    const std::size_t own_end = k + name.size() + 1;  // xmlp when the named element is innermost
    while (static_cast<std::size_t>(aixml.xmlp) > own_end) pop_one();
    const int32_t d = aixml.xmld;
    put(blanks(d - 1) + "</" + std::string(name) + "> <" + std::string(name) + ">");
  } else if (blank_equal(action, "close")) {
    const std::size_t k = find_open(name);
    if (k == 0) {
      put(std::string("XML close error ") + std::string(name));
      return;
    }
    pop_to(k);
  } else {
    value_element(name, xml_escape_text(action.substr(0, len_trim(action))));
  }
}

void xmli(std::string_view name_in, int32_t value) {
  if (!aixml.xmlout) return;
  aixml.text = fio::format("(I0)", value);
  value_element(name_in.substr(0, len_trim(name_in)), aixml.text.trimmed());
}

void xmlr(std::string_view name_in, double value) {
  if (!aixml.xmlout) return;
  aixml.text = xml_real_text(value);
  value_element(name_in.substr(0, len_trim(name_in)), aixml.text.trimmed());
}

}  // namespace ostrel
