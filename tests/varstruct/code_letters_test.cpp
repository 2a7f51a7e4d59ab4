// Type letters, constraint letters and equate strings read from a job
// line.  Expected codes and groups are worked out by hand from the reading
// rules: V G R C P L are type codes 1-6, P Z U F constraint codes 1-4, a
// count repeats the letter; list-form equate characters give base + (ch -
// "0") ("A" is 17 above the base, "a" 49), repeat-form letters base + 1..26.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "shared/fixed_text.h"
#include "shared/limits.h"
#include "varstruct/code_letters.h"

namespace ostrel {
namespace {

using Line = FixedText<kJobLineLength>;
constexpr int32_t kUntouched = -7;  // fill of entries no reader may write

std::vector<int32_t> filled(std::size_t n) { return std::vector<int32_t>(n, kUntouched); }

// The line without its leading and trailing blanks.
std::string left_trimmed(const Line& line) {
  const std::string_view t = line.trimmed();
  const std::size_t first = t.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string() : std::string(t.substr(first));
}

TEST(TypeLetters, CountsAndLettersFillConsecutiveParameters) {
  struct Case {
    const char* text;  // "!T" at position 1
    int32_t next_in;
    std::vector<int32_t> codes;  // entries 1..8 afterwards
    int32_t next_out, last_code;
    const char* line_after;
  };
  constexpr int32_t u = kUntouched;
  const Case cases[] = {
      {"!T2V", 1, {1, 1, u, u, u, u, u, u}, 3, 1, ""},        {"!TVGR", 4, {u, u, u, 1, 2, 3, u, u}, 7, 3, ""},
      {"!tcPl", 1, {4, 5, 6, u, u, u, u, u}, 4, 6, ""},        // either case
      {"!T0R1C", 2, {u, 3, 4, u, u, u, u, u}, 4, 4, ""},       // counts 0 and 1 write one parameter
      {"!T12V", 1, {1, 1, 1, 1, 1, 1, 1, 1}, 13, 1, ""},       // two-digit count (entries 9..12 too)
      {"!T2;C", 1, {4, 4, u, u, u, u, u, u}, 3, 4, ""},        // ";" is passed over, not a digit of the count
      {"!T2xR", 1, {3, 3, u, u, u, u, u, u}, 3, 3, ""},        // other letters are passed over, count kept
      {"!T", 5, {u, u, u, u, u, u, u, u}, 5, 99, ""},          // nothing read: last code unchanged
      {"!T3R !GP", 1, {3, 3, 3, u, u, u, u, u}, 4, 3, "!GP"},  // the blank ends it and goes too
      {"!TVG!GP", 1, {1, 2, u, u, u, u, u, u}, 3, 2, "!GP"},   // runs into the next qualifier
      {"!T\tV", 1, {u, u, u, u, u, u, u, u}, 1, 99, "V"},      // a control character ends it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Line line(c.text);
    std::vector<int32_t> codes = filled(13);
    int32_t next = c.next_in, last = 99;
    settgamma(line, codes, 1, next, last);
    EXPECT_EQ(std::vector<int32_t>(codes.begin() + 1, codes.begin() + 9), c.codes);
    EXPECT_EQ(codes[0], kUntouched);
    EXPECT_EQ(next, c.next_out);
    EXPECT_EQ(last, c.last_code);
    EXPECT_EQ(left_trimmed(line), c.line_after);
  }
}

TEST(TypeLetters, QualifierInsideTheLineKeepsWhatStandsBefore) {
  Line line("x !G2P !T2V");
  std::vector<int32_t> codes = filled(5);
  int32_t next = 1, last = 0;
  settgamma(line, codes, 8, next, last);
  EXPECT_EQ(line.trimmed(), "x !G2P");
  EXPECT_EQ(codes[1], 1);
  EXPECT_EQ(codes[2], 1);
}

TEST(TypeLetters, NothingIsWrittenAtOrPastTheEndOfTheSpan) {
  // Parameters 1..3 only: the span has 4 entries; entries 4 and 5 of the
  // backing array lie beyond it.
  Line line("!T5VG");
  std::array<int32_t, 6> store;
  store.fill(kUntouched);
  int32_t next = 2, last = 0;
  settgamma(line, std::span<int32_t>(store).first(4), 1, next, last);
  EXPECT_EQ(store, (std::array<int32_t, 6>{kUntouched, kUntouched, 1, 1, kUntouched, kUntouched}));
  EXPECT_EQ(next, 4);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(line.trimmed(), "    G");  // reading stopped after the V
}

TEST(ConstraintLetters, LettersCountsAndTheDefaultLastCode) {
  struct Case {
    const char* text;            // "!G" at position 1
    std::vector<int32_t> codes;  // entries 1..6 afterwards (reading from parameter 1)
    int32_t next_out, last_code;
  };
  constexpr int32_t u = kUntouched;
  const Case cases[] = {
      {"!GP", {1, u, u, u, u, u}, 2, 1},
      {"!G3U2F", {3, 3, 3, 4, 4, u}, 6, 4},
      {"!GzuF", {2, 3, 4, u, u, u}, 4, 4},
      {"!G ", {u, u, u, u, u, u}, 1, 99},  // a blank after the qualifier: last code unchanged
      {"!G2", {u, u, u, u, u, u}, 1, 1},   // a character after the qualifier: P by default
      {"!GX", {u, u, u, u, u, u}, 1, 1},
      {"!G3U !I 0.5", {3, 3, 3, u, u, u}, 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Line line(c.text);
    std::vector<int32_t> codes = filled(7);
    int32_t next = 1, last = 99;
    setrgmstr(line, codes, 1, next, last);
    EXPECT_EQ(std::vector<int32_t>(codes.begin() + 1, codes.end()), c.codes);
    EXPECT_EQ(next, c.next_out);
    EXPECT_EQ(last, c.last_code);
  }
  // What follows the string stays for the other readers.
  Line line("!G3U !I 0.5");
  std::vector<int32_t> codes = filled(7);
  int32_t next = 1, last = 0;
  setrgmstr(line, codes, 1, next, last);
  EXPECT_EQ(line.trimmed(), "     !I 0.5");
  line = "!GP!TV";
  next = 1;
  setrgmstr(line, codes, 1, next, last);
  EXPECT_EQ(line.trimmed(), "   !TV");
}

// The equate string from "!=" at position 1.  Groups before the reading:
// parameters 1..3 hold 3, 0, 5 (the base with count 3 is 5); the string
// starts after the last equated parameter 3.
struct EquateCase {
  const char* text;
  int32_t count;
  std::vector<int32_t> groups;  // entries 4..10 afterwards
  int32_t last_equated, position;
};

TEST(EquateString, ListAndRepeatForms) {
  constexpr int32_t u = kUntouched;
  const EquateCase cases[] = {
      {"!=1122", 3, {6, 6, 7, 7, u, u, u}, 7, 7},
      {"!=%1122", 3, {1, 1, 2, 2, u, u, u}, 7, 8},  // absolute groups
      {"!=1:4", 3, {6, 7, 8, 9, u, u, u}, 7, 6},    // a range
      {"!=3:5", 3, {8, 9, 10, u, u, u, u}, 6, 6},
      {"!=102", 3, {6, u, 7, u, u, u, u}, 6, 6},  // "0" leaves a parameter ungrouped
      {"!=1/2", 3, {6, u, 7, u, u, u, u}, 6, 6},  // so does punctuation
      {"!=Aa", 3, {22, 54, u, u, u, u, u}, 5, 5},
      {"!=12", 0, {1, 2, u, u, u, u, u}, 5, 5},  // no parameter before: base 0
      {"!=12", 2, {4, 5, u, u, u, u, u}, 5, 5},  // base over parameters 1..2 only
      {"!=*3A", 3, {6, 6, 6, u, u, u, u}, 6, 6},
      {"!=*2A.3B", 3, {6, 6, u, 7, 7, 7, u}, 9, 9},
      {"!=*2a1b", 3, {6, 6, 7, u, u, u, u}, 6, 8},  // either case; a count of 1
      {"!=%*2C", 3, {3, 3, u, u, u, u, u}, 5, 7},
      {"!=*2A!TV", 3, {6, 6, u, u, u, u, u}, 5, 6},  // ends at the next qualifier
      {"!=*1:A", 3, {u, u, u, u, u, u, u}, 3, 5},    // ":" ends a count, it is no digit
      {"!=*1000A", 3, {u, u, u, u, u, u, u}, 3, 7},  // a count reaching 1000 ends the string
      {"!=*2_", 3, {u, u, u, u, u, u, u}, 5, 6},     // "_" is an item with no group
  };
  for (const EquateCase& c : cases) {
    SCOPED_TRACE(c.text);
    Line line(c.text);
    std::vector<int32_t> groups = filled(11);
    groups[0] = 0;
    groups[1] = 3, groups[2] = 0, groups[3] = 5;
    int32_t position = 1, last = 3;
    seteqgam(line, groups, position, last, c.count);
    EXPECT_EQ(std::vector<int32_t>(groups.begin() + 4, groups.end()), c.groups);
    EXPECT_EQ(groups[1], 3);
    EXPECT_EQ(groups[3], 5);
    EXPECT_EQ(last, c.last_equated);
    EXPECT_EQ(position, c.position);
  }
}

TEST(EquateString, WhatIsBlankedAndWhatStays) {
  struct Case {
    const char* text;
    int32_t position;  // where the string ended
    const char* after;
  };
  const Case cases[] = {
      {"!=12 !T2V", 5, "     !T2V"}, {"!=12\t3!T2V", 5, "      !T2V"},  // a control character goes with the one after it
      {"!=*2A!TV", 6, "     !TV"},   {"!=*1:A", 5, "    :A"},          {"!=*1000A", 7, "       A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Line line(c.text);
    std::vector<int32_t> groups(20, 0);
    int32_t position = 1, last = 0;
    seteqgam(line, groups, position, last, 0);
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(line.trimmed(), c.after);
  }
  // A position of 0 or less: nothing is done.
  Line line("!=12");
  std::vector<int32_t> groups(5, 0);
  int32_t position = 0, last = 0;
  seteqgam(line, groups, position, last, 0);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(line.trimmed(), "!=12");
  EXPECT_EQ(groups, std::vector<int32_t>(5, 0));
}

TEST(EquateString, NothingIsWrittenAtOrPastTheEndOfTheSpan) {
  // Parameters 1..3 only: entries 4 and 5 of the backing array lie beyond.
  for (const char* text : {"!=%1234", "!=%*5A", "!=%1:5"}) {
    SCOPED_TRACE(text);
    Line line(text);
    std::array<int32_t, 6> store;
    store.fill(kUntouched);
    int32_t position = 1, last = 1;
    seteqgam(line, std::span<int32_t>(store).first(4), position, last, 0);
    EXPECT_EQ(last, 3);
    EXPECT_EQ(store[4], kUntouched);
    EXPECT_EQ(store[5], kUntouched);
    EXPECT_EQ(store[2], 1);
    EXPECT_NE(store[3], kUntouched);
  }
}

}  // namespace
}  // namespace ostrel
