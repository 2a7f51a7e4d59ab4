// Every text the library hands on is UTF-8: 8-bit texts of the Windows
// Western code page (1252) and 16-bit texts (UTF-16LE) are converted here.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::q7s {

bool valid_utf8(std::string_view text);
// Each byte as a character of code page 1252 (bytes that the page leaves
// undefined as the same code point, as in Latin-1).
std::string cp1252_to_utf8(std::string_view bytes);
// The text unchanged when it is valid UTF-8, else read as code page 1252.
std::string as_utf8(std::string_view text);
// Appends one code point; unpaired surrogates become U+FFFD.
void append_utf8(std::string& out, uint32_t code);
// UTF-16LE characters (2 bytes each; an odd last byte is ignored).
std::string utf16le_to_utf8(std::string_view bytes);

// The first `limit` bytes of a UTF-8 text, cut before a character that
// would not fit whole.
std::string utf8_head(std::string_view text, std::size_t limit);

}  // namespace ostrel::q7s
