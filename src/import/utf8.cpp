// Conversions of 8-bit and 16-bit texts to UTF-8.
#include "import/utf8.h"

namespace ostrel::q7s {

namespace {

// Code page 1252 at 0x80-0x9F; 0 where the page has no character.
constexpr uint16_t kHigh1252[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

// Checks, builds and trims UTF-8 text. as_utf8 keeps a text that passes valid_utf8 and sends one
// that fails through cp1252_to_utf8. That converter and utf16le_to_utf8 reduce their input to code
// points and leave the encoding to append_utf8. The functions share no changing state, so they can
// be called in any order.
bool valid_utf8(std::string_view t) {
  for (std::size_t i = 0; i < t.size();) {
    const auto c = static_cast<unsigned char>(t[i]);
    std::size_t n = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // n is the number of continuation bytes to follow. C0 and C1 could only start overlong
    // two-byte forms, so refusing them here leaves the later check only n == 2 and n == 3 to
    // cover.
    if (c >= 0xC2 && c <= 0xDF) n = 1, code = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 2, code = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 3, code = c & 0x07;
    else return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= t.size()) return false;
      const auto d = static_cast<unsigned char>(t[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((n == 2 && code < 0x800) || (n == 3 && code < 0x10000) || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

void append_utf8(std::string& out, uint32_t code) {
  // Replaced before the length is chosen, so a lone surrogate comes out as the three bytes EF BF
  // BD.
  if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) code = 0xFFFD;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string cp1252_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    uint32_t code = c;
    // 0x80 becomes U+20AC, while 0x81 has a 0 in the table and stays U+0081.
    if (c >= 0x80 && c <= 0x9F && kHigh1252[c - 0x80] != 0) code = kHigh1252[c - 0x80];
    append_utf8(out, code);
  }
  return out;
}

std::string as_utf8(std::string_view text) { return valid_utf8(text) ? std::string(text) : cp1252_to_utf8(text); }

std::string utf16le_to_utf8(std::string_view bytes) {
  std::string out;
  const std::size_t n = bytes.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    uint32_t u = static_cast<unsigned char>(bytes[2 * i]) | (static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    // A high surrogate in the last place has no partner to read and goes to append_utf8 as it is.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      const uint32_t v =
          static_cast<unsigned char>(bytes[2 * i + 2]) | (static_cast<unsigned char>(bytes[2 * i + 3]) << 8);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        u = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
        ++i;
      }
    }
    append_utf8(out, u);
  }
  return out;
}

std::string utf8_head(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // The text is longer than limit here, so text[n] exists. With bytes 61 C3 A9 and limit 2, A9 is
  // a continuation byte, n drops to 1 and only "a" is kept.
  std::size_t n = limit;
  // Back off over continuation bytes to the start of the character cut.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return std::string(text.substr(0, n));
}

}  // namespace ostrel::q7s
