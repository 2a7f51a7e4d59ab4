// Trailing-blank length and the all-blank test of texts.  Both compare
// several characters at a time, so every case is checked at each offset
// of the last non-blank character within and across the compared words,
// against a plain one-character-at-a-time count done here.
#include <gtest/gtest.h>

#include <string>

#include "shared/fixed_text.h"

namespace ostrel {
namespace {

std::size_t plain_len_trim(const std::string& s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

// Characters that are not blanks but lie close to one: a tab, a zero byte,
// the Latin-1 no-break space, a blank with its top bit set, and '!' (one
// bit away from a blank).
const char kNotBlanks[] = {'\t', '\0', '\xA0', '\x21', 'x'};

TEST(FixedText, LenTrimAtEveryOffsetOfTheLastCharacter) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9},
                           std::size_t{31}, std::size_t{32}, std::size_t{33}, std::size_t{71}, std::size_t{100}}) {
    const std::string blanks(size, ' ');
    EXPECT_EQ(len_trim(blanks), 0u) << size;
    EXPECT_TRUE(all_blank(blanks)) << size;
    for (std::size_t last = 0; last < size; ++last) {
      for (char c : kNotBlanks) {
        // One character alone, and the same after a text with blanks
        // inside it (the inner blanks must not end the count).
        std::string alone = blanks;
        alone[last] = c;
        std::string inner = alone;
        for (std::size_t i = 0; i < last; i += 3) inner[i] = 'a';
        for (const std::string& s : {alone, inner}) {
          SCOPED_TRACE("size " + std::to_string(size) + " last " + std::to_string(last) + " char " +
                       std::to_string(static_cast<unsigned char>(c)));
          EXPECT_EQ(len_trim(s), plain_len_trim(s));
          EXPECT_EQ(len_trim(s), last + 1);
          EXPECT_FALSE(all_blank(s));
        }
      }
    }
  }
}

// The view may start anywhere in memory: the words are read unaligned.
TEST(FixedText, LenTrimOfViewsAtEveryAlignment) {
  const std::string text = "  ab  c" + std::string(80, ' ') + "d" + std::string(40, ' ');
  for (std::size_t from = 0; from < 16; ++from) {
    for (std::size_t to = from; to <= text.size(); to += 5) {
      const std::string part = text.substr(from, to - from);
      const std::string_view v = std::string_view(text).substr(from, to - from);
      EXPECT_EQ(len_trim(v), plain_len_trim(part)) << from << " " << to;
      EXPECT_EQ(all_blank(v), plain_len_trim(part) == 0) << from << " " << to;
    }
  }
}

// The job line's length: a character in the last position, in the first,
// and none at all.
TEST(FixedText, JobLineLengthAndBlank) {
  FixedText<4096> line;
  EXPECT_EQ(line.len_trim(), 0u);
  EXPECT_TRUE(line.blank());
  line.at(4096) = 'z';
  EXPECT_EQ(line.len_trim(), 4096u);
  EXPECT_FALSE(line.blank());
  line.clear();
  line.at(1) = '\t';
  EXPECT_EQ(line.len_trim(), 1u);
  EXPECT_FALSE(line.blank());
  EXPECT_EQ(line.trimmed(), "\t");
}

}  // namespace
}  // namespace ostrel
