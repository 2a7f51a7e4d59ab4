// Free-format reading: separators, missing codes, Fortran real syntax and
// the n-number reader.  Expected values are by hand; the number syntax
// (exponent letters D and Q, "1.5+3", ".5", "5.", rejections) was checked
// against gfortran's list-directed READ of each text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "shared/fio/freeread.h"
#include "shared/numbers.h"

namespace ostrel::fio {
namespace {

using K = FreeValue::Kind;

// One value expected from split_free. The members stand in the order in which N, M and W fill them
// by braces, so reordering them would break those helpers.
struct Expect {
  K kind;
  std::string text;
  double number;  // for Number; kMissing is checked for Missing
};

Expect N(const char* t, double v) { return {K::Number, t, v}; }
// The text stays as written in the record: "NA" or "." for a coded gap, empty for a gap between
// commas.
Expect M(const char* t) { return {K::Missing, t, kMissing}; }
// The 0.0 is only a filler, since the number of a Word is not compared.
Expect W(const char* t) { return {K::Word, t, 0.0}; }

// Blanks and tabs in a run part values once, and blanks around a comma belong to that comma. In
// "1,2,," the first comma ends 1, the second ends 2 and the third ends an empty value, which gives
// three values. A number too large for a double, such as 1e400, comes back as a Word.
TEST(FreeRead, SplitsRecords) {
  const struct {
    const char* record;
    std::vector<Expect> values;
  } cases[] = {
      {"1 2.5 abc", {N("1", 1), N("2.5", 2.5), W("abc")}},
      {"   1    2   ", {N("1", 1), N("2", 2)}},
      {"\t1\t\t2", {N("1", 1), N("2", 2)}},
      {"1,2", {N("1", 1), N("2", 2)}},
      {"1 ,  2", {N("1", 1), N("2", 2)}},
      {"1,,2", {N("1", 1), M(""), N("2", 2)}},
      {"1 , , 2", {N("1", 1), M(""), N("2", 2)}},
      {",1", {M(""), N("1", 1)}},        // a comma opening the record: empty first value
      {"1,2,", {N("1", 1), N("2", 2)}},  // a closing comma adds nothing
      {"1,2,,", {N("1", 1), N("2", 2), M("")}},
      {",,", {M(""), M("")}},
      {"NA na * . NaN Na", {M("NA"), M("na"), M("*"), M("."), W("NaN"), W("Na")}},
      {"1.5d2,-3e-1 +4", {N("1.5d2", 150), N("-3e-1", -0.3), N("+4", 4)}},
      {"1e400 - *5 x,y", {W("1e400"), W("-"), W("*5"), W("x"), W("y")}},
      {"", {}},
      {"    ", {}},
  };
  for (const auto& c : cases) {
    const std::vector<FreeValue> got = split_free(c.record);
    // This must stop the test on a mismatch, because the loop below indexes c.values by the size
    // of got.
    ASSERT_EQ(got.size(), c.values.size()) << '"' << c.record << '"';
    for (std::size_t i = 0; i < got.size(); ++i) {
      const Expect& e = c.values[i];
      EXPECT_EQ(got[i].kind, e.kind) << c.record << " value " << i + 1;
      EXPECT_EQ(got[i].text, e.text) << c.record << " value " << i + 1;
      if (e.kind != K::Word) {
        // Exact comparison also covers kMissing, which therefore cannot be a NaN: a NaN never
        // equals itself.
        EXPECT_EQ(got[i].number, e.number) << c.record << " value " << i + 1;
      }
    }
  }
}

// Underflow and overflow are treated differently: 1e-400 is accepted as 0, while 1e400 is among
// the rejected texts.
TEST(FreeRead, ParsesFortranReals) {
  const struct {
    const char* text;
    double value;
  } good[] = {
      {"0", 0.0},
      {"42", 42.0},
      {"-17", -17.0},
      {"+.5e-3", 0.5e-3},
      {"5.", 5.0},
      {".5", 0.5},
      {"0.1", 0.1},
      {"1.5+3", 1.5e3},
      {"1.5-3", 1.5e-3},
      {"1.5d2", 150.0},
      {"1.5D+2", 150.0},
      {"1.5Q2", 150.0},
      {"2E-1", 0.2},
      {" 7 ", 7.0},
      {"1e-310", 1e-310},
      {"1e-400", 0.0},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {"0.000000000000000000000000000001", 1e-30},
  };
  for (const auto& c : good) {
    // No expected value is -99, so a parse that returns true without storing its result fails the
    // comparison.
    double v = -99.0;
    EXPECT_TRUE(parse_number(c.text, v)) << c.text;
    // No tolerance is given: the parser must yield the same double as the compiler's literal.
    EXPECT_EQ(v, c.value) << c.text;
  }
  double v = 0.0;
  ASSERT_TRUE(parse_number("-0", v));
  // -0.0 == 0.0 holds, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(v));

  const char* bad[] = {"",      " ",   ".",   "+",        "e5",    "1e",     "1.5e+", "1..2", "1.5x", "- 1",     "--1",
                       "1e+-3", "NaN", "Inf", "Infinity", "1e400", "-1e400", "0x10",  "1,5",  "1 2",  "1.5e3.2", "d2"};
  for (const char* t : bad) {
    double w = 3.0;
    EXPECT_FALSE(parse_number(t, w)) << '"' << t << '"';
  }
}

// Fields are counted from 1 and judged only up to n: "1 2 abc" passes for n = 2, as the word is
// the third field.
TEST(FreeRead, ReadsExactlyNNumbers) {
  const struct {
    const char* record;
    std::size_t n;
    bool ok;
    std::vector<double> values;  // when ok
    const char* error;           // when not ok
  } cases[] = {
      {"1 2 3", 3, true, {1, 2, 3}, ""},
      {"1 2 3 4", 3, true, {1, 2, 3}, ""},  // values beyond n are left alone
      {"1 2 abc", 2, true, {1, 2}, ""},
      {"1,,3", 3, true, {1, kMissing, 3}, ""},
      {"1 NA . 4", 4, true, {1, kMissing, kMissing, 4}, ""},
      {"", 0, true, {}, ""},
      {"1 abc 3 4", 4, false, {}, "field 2 is not a number: 'abc'"},
      {"1 abc", 4, false, {}, "field 2 is not a number: 'abc'"},  // the bad field is met first
      {"1 2", 4, false, {}, "only 2 of 4 values on the line"},
      {"   ", 1, false, {}, "only 0 of 1 values on the line"},
  };
  for (const auto& c : cases) {
    // The old 99.0 must be gone after a successful read, even for n = 0, where an empty vector is
    // expected.
    std::vector<double> values{99.0};
    std::string error;
    EXPECT_EQ(read_numbers(c.record, values, c.n, &error), c.ok) << c.record;
    // After a failure only the message is checked, not what is left in values.
    if (c.ok) {
      EXPECT_EQ(values, c.values) << c.record;
    } else {
      EXPECT_EQ(error, c.error) << c.record;
    }
  }
  std::vector<double> values;
  // A failure must also return false when the error argument is left to its default.
  EXPECT_FALSE(read_numbers("x", values, 1));  // no error text wanted
}

}  // namespace
}  // namespace ostrel::fio
