// Fixed-length, blank-padded texts with 1-based positions.
//
// The job line, names and the error-text area are fixed-length texts: a
// value shorter than the text is padded with blanks, a longer one is cut.
// Comparisons treat the shorter operand as extended with blanks.  Bytes are
// kept as they are (Latin-1 passes through); only ASCII letters change case.
#pragma once
#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace ostrel {

// Blank-extended comparison of two texts: true when they differ only in
// trailing blanks.
inline bool blank_equal(std::string_view a, std::string_view b) {
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char ca = i < a.size() ? a[i] : ' ';
    const char cb = i < b.size() ? b[i] : ' ';
    if (ca != cb) return false;
  }
  return true;
}

namespace text_detail {

// Eight blanks as one word, for comparing eight characters at a time.
constexpr std::uint64_t kBlankWord = 0x2020202020202020ULL;

inline std::uint64_t word_at(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);  // an unaligned load
  return w;
}

}  // namespace text_detail

// Length of a text without its trailing blanks.  The job line is thousands
// of characters of mostly trailing blanks and this runs several times per
// line, so the blanks are skipped 32, then 8 characters at a time; the
// last word that is not all blanks is finished one character at a time.
inline std::size_t len_trim(std::string_view s) {
  using text_detail::kBlankWord;
  using text_detail::word_at;
  const char* p = s.data();
  std::size_t n = s.size();
  while (n >= 32 && ((word_at(p + n - 8) ^ kBlankWord) | (word_at(p + n - 16) ^ kBlankWord) |
                     (word_at(p + n - 24) ^ kBlankWord) | (word_at(p + n - 32) ^ kBlankWord)) == 0)
    n -= 32;
  while (n >= 8 && word_at(p + n - 8) == kBlankWord) n -= 8;
  while (n > 0 && p[n - 1] == ' ') --n;
  return n;
}

// True when the text holds blanks only (or nothing).  Scans forward, so a
// text with a character near its start is answered at once.
inline bool all_blank(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    if (text_detail::word_at(p + i) != text_detail::kBlankWord) return false;
  for (; i < n; ++i)
    if (p[i] != ' ') return false;
  return true;
}

inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_quote(char c) { return c == '"' || c == '\''; }

template <std::size_t N>
class FixedText {
 public:
  static constexpr std::size_t length = N;

  FixedText() { chars_.fill(' '); }
  FixedText(std::string_view s) { assign(s); }  // NOLINT: texts convert like the fixed-length strings they model

  // Pads with blanks or cuts to N characters.
  void assign(std::string_view s) {
    const std::size_t n = std::min(s.size(), N);
    std::copy_n(s.begin(), n, chars_.begin());
    std::fill(chars_.begin() + n, chars_.end(), ' ');
  }
  FixedText& operator=(std::string_view s) {
    assign(s);
    return *this;
  }

  // Character at 1-based position i.
  char& at(std::size_t i) {
    assert(i >= 1 && i <= N);
    return chars_[i - 1];
  }
  char at(std::size_t i) const {
    assert(i >= 1 && i <= N);
    return chars_[i - 1];
  }

  // Characters i..j (1-based, inclusive); empty when j < i.
  std::string_view sub(std::size_t i, std::size_t j) const {
    assert(i >= 1 && j <= N);
    if (j < i) return {};
    return std::string_view(chars_.data() + i - 1, j - i + 1);
  }
  // Writes s into positions i..j, padding with blanks or cutting.
  void set(std::size_t i, std::size_t j, std::string_view s) {
    assert(i >= 1 && j <= N);
    for (std::size_t k = i; k <= j; ++k) chars_[k - 1] = (k - i < s.size()) ? s[k - i] : ' ';
  }

  std::string_view view() const { return std::string_view(chars_.data(), N); }
  std::string str() const { return std::string(view()); }
  std::size_t len_trim() const { return ostrel::len_trim(view()); }
  std::string_view trimmed() const { return view().substr(0, len_trim()); }
  bool blank() const { return all_blank(view()); }
  void clear() { chars_.fill(' '); }

  void upper() {
    for (char& c : chars_) c = ascii_upper(c);
  }

  // 1-based position of the first occurrence of s, 0 when absent.
  std::size_t index(std::string_view s) const {
    const auto p = view().find(s);
    return p == std::string_view::npos ? 0 : p + 1;
  }

  char* data() { return chars_.data(); }
  const char* data() const { return chars_.data(); }

  friend bool operator==(const FixedText& a, std::string_view b) { return blank_equal(a.view(), b); }
  template <std::size_t M>
  friend bool operator==(const FixedText& a, const FixedText<M>& b) {
    return blank_equal(a.view(), b.view());
  }

 private:
  std::array<char, N> chars_;
};

}  // namespace ostrel
