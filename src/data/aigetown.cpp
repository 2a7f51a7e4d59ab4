/*
 * Takes an optional name out of a qualifier line held in the caller's buffer and blanks what it
 * read, so that a later scan of the line does not meet it again. It finds the end of the qualifier
 * word, decides whether a name follows, and copies the name blank-padded; without a name the
 * caller's field stays as it was.
 */
#include "data/aigetown.h"

#include <algorithm>
#include <cstddef>

namespace ostrel {

namespace {

void blank(std::span<char> text, std::size_t first, std::size_t last) {  // 0-based, inclusive
  if (text.empty() || first > last) return;
  last = std::min(last, text.size() - 1);
  for (std::size_t i = first; i <= last; ++i) text[i] = ' ';
}

void copy_name(std::span<char> name, std::span<const char> value) {
  const std::size_t n = std::min(name.size(), value.size());
  std::copy_n(value.begin(), n, name.begin());
  std::fill(name.begin() + static_cast<std::ptrdiff_t>(n), name.end(), ' ');
}

}  // namespace

int32_t aigetown(std::span<char> text, std::span<char> name) {
  const std::size_t n = text.size();
  auto at = [&](std::size_t i) { return i < n ? text[i] : ' '; };
  // p: the first blank, just after the qualifier word.
  std::size_t p = 0;
  while (p < n && text[p] != ' ') ++p;
  bool named = false;
  for (std::size_t i = p; i < p + 11; ++i) named = named || at(i) != ' ';
  if (!named) {
    blank(text, 0, p);
    return 0;
  }
  // `named` showed a non-blank character at or after p, so this search stops inside the text and
  // text[s] can be read.
  std::size_t s = p;
  while (s < n && text[s] == ' ') ++s;
  const char c = text[s];
  if (c == '!') {
    blank(text, 0, s - 1);
    return 0;
  }
  if (c == ',') {
    blank(text, 0, s);
    return 0;
  }
  if (c == '"' || c == '\'') {
    std::size_t e = s + 1;
    while (e < n && text[e] != c) ++e;
    if (e < n) {
      copy_name(name, text.subspan(s + 1, e - s - 1));
      blank(text, 0, e);
    } else {
      // No closing quote: the name runs to the end of the text.
      std::size_t last = n;
      while (last > s + 1 && text[last - 1] == ' ') --last;
      copy_name(name, text.subspan(s + 1, last - s - 1));
      blank(text, 0, n - 1);
    }
    return 0;
  }
  std::size_t e = s;
  while (e < n && text[e] != ' ') ++e;  // e: the blank after the name
  std::size_t length = e - s;
  // Only the copied length shrinks: "abc," gives "abc", while the blanking below still covers the
  // comma.
  if (length > 1 && text[e - 1] == ',') --length;
  copy_name(name, text.subspan(s, length));
  blank(text, 0, e - 1);
  return 0;
}

}  // namespace ostrel
