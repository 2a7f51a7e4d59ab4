// Formatted output: every descriptor, positioning, records, reversion and
// the free-format writer, checked against gfortran.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "shared/fio/format.h"
#include "shared/fio/format_parsed.h"
#include "shared/fixed_text.h"

namespace ostrel::fio {
namespace {

// The field width decides the spelling in the table below: -Inf is "-Infinity" under F9.1, "-Inf"
// under F8.1 and three asterisks under F3.1. NaN under F2.1 also becomes asterisks.
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// These helpers fix the kind of each item. R(250) turns the integer literal into a double first,
// so it is formatted as a real; I(250) would be an integer item and take a different path under G.
Item I(int64_t v) { return Item::integer(v); }
Item R(double v) { return Item::real(v); }
Item T(const char* v) { return Item::text(v); }
Item L(bool v) { return Item::logical(v); }

struct Case {
  const char* fmt;
  // May be empty. The format then runs up to its first data descriptor and stops, so ("a",I2,"b")
  // without items gives just "a".
  std::vector<Item> items;
  // A final '\n' stands for an empty last record, as in (I2,/), and must not be trimmed. Blanks
  // that a descriptor writes count as well, but positioning alone adds none at the end: (I3,5X)
  // gives "  4".
  const char* expected;  // records joined by '\n'
};

// Every expected text below was written by gfortran 12.2: the rows are the
// output of tools/fmtgen/fmtgen.f90 (see its header for how to run it),
// pasted unchanged.  The values are read from the same text by gfortran and
// by the C++ compiler, so both sides format the same doubles.
const std::vector<Case>& gfortran_cases() {
  static const std::vector<Case> cases = {
      {"(I5)", {I(7), I(-7), I(0)}, "    7\n   -7\n    0"},
      {"(I5.3)", {I(7), I(-7)}, "  007\n -007"},
      {"(I3.0)", {I(0), I(5)}, "   \n  5"},
      {"(I0)", {I(-123), I(0), I(42)}, "-123\n0\n42"},
      {"(I0.3)", {I(5), I(-5)}, "005\n-005"},
      {"(I2)", {I(123), I(-5), I(-10)}, "**\n-5\n**"},
      {"(I4.4)", {I(-12)}, "****"},
      {"(I20)", {I(-9223372036854775807)}, "-9223372036854775807"},
      {"(SP,I3,SS,I3,S,I3,I0)", {I(1), I(2), I(3), I(0)}, " +1  2  30"},
      {"(SP,I3.0,I3.0)", {I(0), I(1)}, "    +1"},
      {"(3I4)", {I(1), I(2), I(3), I(4), I(5)}, "   1   2   3\n   4   5"},
      {"(G6.2,G0)", {I(42), I(-7)}, "    42-7"},
      {"(F8.3)",
       {R(3.14159), R(-3.14159), R(0), R(-0.0), R(1234.5675), R(-0.0004), R(0.0005), R(999.9996), R(9999.9996)},
       "   3.142\n  -3.142\n   0.000\n  -0.000\n1234.568\n  -0.000\n   0.001\n1000.000\n********"},
      {"(F5.0)", {R(0.5), R(1.5), R(2.5), R(-0.5), R(3.5)}, "   0.\n   2.\n   2.\n  -0.\n   4."},
      {"(F6.2)",
       {R(0.125), R(0.375), R(-0.001), R(0.005), R(0.015), R(1.005)},
       "  0.12\n  0.38\n -0.00\n  0.01\n  0.01\n  1.00"},
      {"(F4.2)", {R(-0.001), R(0.5), R(-0.5), R(9.999), R(10.0)}, "-.00\n0.50\n-.50\n****\n****"},
      {"(F3.2,F1.0,F1.0,F2.0,F3.0)", {R(0.001), R(0.001), R(0.6), R(0.001), R(-0.3)}, ".00**0.-0."},
      {"(F0.2)", {R(0.5), R(-0.5), R(123.456), R(-0.0), R(1e20)}, ".50\n-.50\n123.46\n-.00\n100000000000000000000.00"},
      {"(F0.0,F0.0,F0.1)", {R(0.3), R(2.5), R(0.04)}, "0.2..0"},
      {"(F25.20)", {R(0.1)}, "   0.10000000000000000555"},
      {"(F30.5,F12.2,F12.2)",
       {R(1.7976931348623157e308), R(1e10), R(123456789012.5)},
       "******************************************************"},
      {"(SP,F6.2)", {R(1.5), R(0), R(-0.0)}, " +1.50\n +0.00\n -0.00"},
      {"(1PF10.3,-2PF10.3,2PF10.3)", {R(1.234), R(1234.5), R(1.23456)}, "    12.340    12.345   123.456"},
      {"(-3PF8.1)", {R(149.5), R(150.5), R(250), R(1250), R(-49)}, "     0.1\n     0.2\n     0.2\n     1.2\n    -0.0"},
      {"(F10.3,F4.3,F8.1,F9.1,F3.1,F3.1,F2.1)",
       {R(Inf), R(Inf), R(-Inf), R(-Inf), R(Inf), R(-Inf), R(NaN)},
       "  Infinity Inf    -Inf-InfinityInf*****"},
      {"(SP,F4.1,F9.1,F8.1,F3.1)", {R(Inf), R(Inf), R(Inf), R(Inf)}, "+Inf+Infinity    +InfInf"},
      {"(F0.2,F0.2,F0.2)", {R(Inf), R(-Inf), R(NaN)}, "Inf-InfNaN"},
      {"(E12.4)",
       {R(1.234), R(-1.234), R(0), R(-0.0), R(0.00012345), R(1e-100), R(1.234e100), R(9.99995), R(9.99994999), R(1e300),
        R(1e-300)},
       "  0.1234E+01\n -0.1234E+01\n  0.0000E+00\n -0.0000E+00\n  0.1234E-03\n  0.1000E-99\n  0.1234+101\n  0.1000E+02\n  0.1000E+02\n  0.1000+301\n  0.1000-299"},
      {"(E9.2,E9.2,E8.2,E8.2,E7.2,E7.2,E6.2)",
       {R(0.5), R(-0.5), R(0.5), R(-0.5), R(0.5), R(-0.5), R(0.5)},
       " 0.50E+00-0.50E+000.50E+00-.50E+00.50E+00*************"},
      {"(E9.3,E8.3,E9.3E4,E12.3E4,E9.3E1,E9.3E1)",
       {R(1e100), R(1e100), R(1e100), R(1.234e-300), R(1.234e5), R(1.234e10)},
       "0.100+101.100+101********* 0.123E-0299 0.123E+6*********"},
      {"(E10.3,E10.3,E12.4E3,E12.4E3)",
       {R(1.234e-100), R(1.234e-300), R(1.5), R(-2.5e-200)},
       " 0.123E-99 0.123-299 0.1500E+001-0.2500E-199"},
      {"(E12.3)", {R(NaN), R(Inf), R(-Inf)}, "         NaN\n    Infinity\n   -Infinity"},
      {"(D10.3,D10.3,D12.4)", {R(1.234e10), R(1.234e100), R(-0.5)}, " 0.123D+11 0.123+101 -0.5000D+00"},
      {"(ES10.3)",
       {R(1.234e10), R(1.234e-100), R(0), R(-0.0), R(9.9995), R(9.9996)},
       " 1.234E+10\n 1.234-100\n 0.000E+00\n-0.000E+00\n 9.999E+00\n 1.000E+01"},
      {"(ES12.3E3,ES12.3E1,ES10.0,ES10.0)",
       {R(-1.234e-100), R(1e5), R(2.5), R(3.5)},
       " -1.234E-100    1.000E+5    2.E+00    4.E+00"},
      {"(1PE12.4)", {R(1.234), R(0), R(-0.0012345)}, "  1.2340E+00\n  0.0000E+00\n -1.2345E-03"},
      {"(2PE12.4,-1PE12.4,-2PE12.4,1PE10.0,5PE12.4)",
       {R(1.234), R(1.234), R(0), R(1.5), R(1.234)},
       "  12.340E-01  0.0123E+02  0.0000E+00    2.E+00  12340.E-04"},
      {"(2PD12.3)", {R(1e100)}, "   10.00D+99"},
      {"(G12.6)",
       {R(-708.2431), R(0), R(-0.0), R(0.1), R(0.09999995), R(0.099999949), R(9.9999995), R(999999.5), R(999999.4),
        R(1e6), R(123456.7), R(0.0001), R(1e-10), R(1e10), R(1.5), R(-1.5)},
       "-708.243    \n 0.00000    \n-0.00000    \n0.100000    \n0.100000    \n0.999999E-01\n 10.0000    \n0.100000E+07\n 999999.    \n0.100000E+07\n 123457.    \n0.100000E-03\n0.100000E-09\n0.100000E+11\n 1.50000    \n-1.50000    "},
      {"(G12.5)",
       {R(1e10), R(1e100), R(0.1), R(99999.5), R(99999.49), R(0.099999), R(0.0999995), R(0.09999949), R(-0.0999995)},
       " 0.10000E+11\n 0.10000+101\n 0.10000    \n 0.10000E+06\n  99999.    \n 0.99999E-01\n 0.10000    \n 0.99999E-01\n-0.10000    "},
      {"(G10.2)",
       {R(0.05), R(0.5), R(1.5), R(2.5), R(0.125), R(99.5), R(99.4), R(0.095), R(0.0949), R(0.0951)},
       "  0.50E-01\n  0.50    \n   1.5    \n   2.5    \n  0.12    \n  0.10E+03\n   99.    \n  0.95E-01\n  0.95E-01\n  0.95E-01"},
      {"(G14.1,G12.2,1PG20.2,G12.6)",
       {R(0.95), R(-9.95), R(0.995), R(99.99995)},
       "        1.        -10.                 1.0     100.000    "},
      {"(G14.6)",
       {R(3.14159265358979), R(-2.5e-7), R(12345678.9), R(0.5)},
       "   3.14159    \n -0.250000E-06\n  0.123457E+08\n  0.500000    "},
      {"(G11.4)",
       {R(1234.5), R(9999.5), R(0.12345), R(-0.00012345)},
       "  1234.    \n 0.1000E+05\n 0.1235    \n-0.1234E-03"},
      {"(G12.5E1,G12.5E1,G12.4E3,G12.4E3,G12.4E3)",
       {R(1e10), R(1.5), R(0), R(1e5), R(1.234e-5)},
       "************   1.5000     0.000      0.1000E+006 0.1234E-004"},
      {"(1PG12.4,1PG12.4,1PG12.4,2PG12.4)",
       {R(1.234), R(1.234e5), R(0), R(1.234e5)},
       "   1.234      1.2340E+05   0.000      12.340E+04"},
      {"(G8.5,G5.1,G4.1,G3.1,G6.1,G6.1,G6.1)",
       {R(1.5), R(1), R(1), R(1), R(1), R(0.5), R(10)},
       "********************1.    .5    .1E+02"},
      {"(G12.3)", {R(NaN), R(Inf), R(-Inf)}, "         NaN\n    Infinity\n   -Infinity"},
      {"(G0)",
       {R(-708.2431), R(1), R(0.1), R(1e100), R(1e-5), R(0), R(-0.0), R(Inf), R(-Inf), R(NaN)},
       "-708.24310000000003\n1.0000000000000000\n0.10000000000000001\n0.10000000000000000E+101\n0.10000000000000001E-4\n0.0000000000000000\n-0.0000000000000000\nInf\n-Inf\nNaN"},
      {"(G0.3)", {R(0), R(123456), R(0.1), R(1e100)}, "0.00\n0.123E+6\n0.100\n0.100E+101"},
      {"(G0.5)", {R(1234.5), R(0.01)}, "1234.5\n0.10000E-1"},
      {"(1P,G0)", {R(-9.994999999999998e-06), R(0.5)}, "-9.9949999999999983E-6\n0.50000000000000000"},
      {"(G3.1,G0)", {L(true), L(false)}, "  TF"},
      {"(G5.1)", {T("abc")}, "  abc"},
      {"(G0)", {T("abc")}, "abc"},
      {"(A3)", {T("abcdef")}, "abc"},
      {"(A6)", {T("xy")}, "    xy"},
      {"(A)", {T("xy")}, "xy"},
      {"(A1,A)", {T(""), T("b")}, " b"},
      {"(2A4)", {T("abcdef"), T("gh")}, "abcd  gh"},
      {"(L3,L1,L)", {L(true), L(false), L(true)}, "  TFT"},
      {"(I4,2X,I4)", {I(1), I(2)}, "   1     2"},
      {"(I3,T8,I3)", {I(5), I(6)}, "  5      6"},
      {"(I3,T10,I2,TL5,I1)", {I(4), I(5), I(6)}, "  4   6   5"},
      {"(\"abcdef\",TL3,\"X\",TR2,\"Y\")", {}, "abcXefY"},
      {"(T5,\"ab\",T2,\"c\")", {}, " c  ab"},
      {"(\"ab\",TL5,\"X\")", {}, "Xb"},
      {"(3X,\"ab\",3X)", {}, "   ab"},
      {"(\"abc\",T10)", {}, "abc"},
      {"(\"[\",I3,T1,\"]\")", {I(5)}, "]  5"},
      {"(I3,5X)", {I(4)}, "  4"},
      {"(I2,/)", {I(1)}, " 1\n"},
      {"(I2,//,I2)", {I(1), I(2)}, " 1\n\n 2"},
      {"(/I2/)", {I(1)}, "\n 1\n"},
      {"(I3,2X,/,5X,I2)", {I(1), I(2)}, "  1\n      2"},
      {"(I2,3(I3,:,\"x\"))", {I(1), I(2), I(3)}, " 1  2x  3"},
      {"(3(I3,\"x\"))", {I(1), I(2)}, "  1x  2x"},
      {"(\"a\",I2,\"b\",I2,\"c\")", {I(1)}, "a 1b"},
      {"(\"a\",I2,\"b\")", {}, "a"},
      {"(I4)", {}, ""},
      {"(I2,2(I3,\"x\"),I4)", {I(1), I(2), I(3), I(4), I(5), I(6), I(7)}, " 1  2x  3x   4\n  5x  6x   7"},
      {"(I2,2(I3,\"x\"))", {I(1), I(2), I(3), I(4), I(5), I(6), I(7)}, " 1  2x  3x\n  4x  5x\n  6x  7x"},
      {"(I2,2(/,1X,2I3))", {I(1), I(2), I(3), I(4), I(5), I(6), I(7)}, " 1\n   2  3\n   4  5\n\n   6  7\n"},
      {"(2I3)", {I(1), I(2), I(3), I(4), I(5)}, "  1  2\n  3  4\n  5"},
      {"(1X,2(I2,1X),(I3))", {I(1), I(2), I(3), I(4), I(5)}, "  1  2   3\n  4\n  5"},
      {"(2(I2,(I3)))", {I(1), I(2), I(3), I(4), I(5), I(6)}, " 1  2 3  4\n 5  6"},
      {"(I2,2(I3,2(I1)))", {I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8), I(9)}, " 1  234  567\n  89"},
      {"(F6.1,1PE10.2)", {R(1.5), R(2.5), R(3.5), R(4.5)}, "   1.5  2.50E+00\n  35.0  4.50E+00"},
      {"(1P,2(F8.2,E12.3),0P)",
       {R(1.5), R(1.5), R(1.5), R(1.5), R(1.5), R(1.5)},
       "   15.00   1.500E+00   15.00   1.500E+00\n    1.50   0.150E+01"},
      {"(2PE12.3/E12.3)", {R(1.5), R(1.5)}, "   15.00E-01\n   15.00E-01"},
      {"(SP,2I3/I3)", {I(1), I(2), I(3)}, " +1 +2\n +3"},
      {"('it''s',1X,\"a\"\"b\",I2)", {I(5)}, "it's a\"b 5"},
      {"(I4,3HabcI2)", {I(1), I(2), I(3), I(4)}, "   1abc 2\n   3abc 4"},
      {"(5H a b,I2)", {I(7)}, " a b, 7"},
      {"(I 4,I2)", {I(1), I(2)}, "   1 2"},
      {"(I4 2I3)", {I(1), I(2)}, "                                         1  2"},
      {"(2X8I3)", {I(1), I(2), I(3), I(4)}, "    1  2  3  4"},
      {"( 2 ( I3 ) )", {I(1), I(2)}, "  1  2"},
      {"(F8 . 2)", {R(1.5)}, "    1.50"},
      {"(BN,I3,BZ,I3)", {I(1), I(2)}, "  1  2"},
      {"(I4,' LogL=',G12.6,' S2=',G12.5,I7,' df')",
       {I(3), R(-708.2431), R(1.23456789), I(120)},
       "   3 LogL=-708.243     S2=  1.2346        120 df"},
      {"(' Order' I3 ' ' A21 I6 F9.3)",
       {I(2), T("site.row"), I(12), R(0.1)},
       " Order  2              site.row    12    0.100"},
      {"(I6,5G14.6,1000(/,6X,5G14.6))",
       {I(7), R(1.5), R(-2.25), R(1e-3), R(123456.7), R(1.5), R(-2.25), R(1e-3), R(123456.7), R(1.5), R(-2.25), R(1e-3),
        R(123456.7)},
       "     7   1.50000      -2.25000      0.100000E-02   123457.       1.50000    \n        -2.25000      0.100000E-02   123457.       1.50000      -2.25000    \n        0.100000E-02   123457.    "},
      {"(I2,A4,L2,F5.1)",
       {I(1), T("ab"), L(true), R(2.5), I(2), T("cdefg"), L(false), R(-2.5)},
       " 1  ab T  2.5\n 2cdef F -2.5"},
  };
  // The table is a function-local static, built on the first call and handed out by reference.
  return cases;
}

TEST(Format, MatchesGfortran) {
  for (const Case& c : gfortran_cases()) {
    // All rows run in one test and a mismatch does not stop the loop, so the format in the message
    // is what identifies the failing row.
    EXPECT_EQ(format_items(c.fmt, c.items), c.expected) << "format " << c.fmt;
  }
}

// List-directed output of one REAL(8) by gfortran (WRITE(*,*) x), leading
// and trailing blanks removed; output of tools/fmtgen/fmtgen.f90.
TEST(Format, FreeFormatRealsMatchGfortran) {
  // The values sit around the switch between plain and exponent form: 0.1 and 1e16 are written
  // plainly, while 0.09999999999999999 and 1e17 get an exponent of three digits. The literal
  // 9.999999999999999e15 lies halfway between two doubles and is read as 1e16, hence the same
  // text. 1e-310 is subnormal and holds fewer correct digits, which the printed 9.9999999999999694
  // shows.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1, "1.0000000000000000"},
      {0.1, "0.10000000000000001"},
      {1e-5, "1.0000000000000001E-005"},
      {1e10, "10000000000.000000"},
      {123456789, "123456789.00000000"},
      {-2.5, "-2.5000000000000000"},
      {1e100, "1.0000000000000000E+100"},
      {0, "0.0000000000000000"},
      {-0.0, "-0.0000000000000000"},
      {1.7976931348623157e308, "1.7976931348623157E+308"},
      {2.2250738585072014e-308, "2.2250738585072014E-308"},
      {0.09999999999999999, "9.9999999999999992E-002"},
      {1e16, "10000000000000000."},
      {9.999999999999999e15, "10000000000000000."},
      {1e17, "1.0000000000000000E+017"},
      {1e-310, "9.9999999999999694E-311"},
      {12345.678, "12345.678000000000"},
      {-1e-37, "-1.0000000000000001E-037"},
      {NaN, "NaN"},
      {Inf, "Infinity"},
      {-Inf, "-Infinity"},
  };
  for (const auto& c : cases) {
    // The stored texts have no leading blank, so it is added back here; free_format puts exactly
    // one before the value, whatever its length.
    EXPECT_EQ(free_format(c.value), std::string(" ") + c.text) << c.text;
  }
}

// Conversions instead of failures: an integer under F/E/G is the same
// real, a real under I is rounded half away from zero, other mismatches
// write the item's free-format text into the field.  Expected texts by
// hand from those rules.
TEST(Format, MixedKindsAreConverted) {
  // Under F and E the integers must match the reals 3.0 and -3.0. The third argument is the
  // integer 3 on both sides, because under G an integer keeps its integer form, as the (G6.2,G0)
  // row of the table shows with 42.
  EXPECT_EQ(format("(F6.2,E10.3,G10.3)", 3, -3, 3), format("(F6.2,E10.3,G10.3)", 3.0, -3.0, 3));
  // Pins the actual text, since the comparison above would also hold if both sides were wrong in
  // the same way.
  EXPECT_EQ(format("(F6.2,E10.3)", 3, -3), "  3.00-0.300E+01");
  // 2.5 and -2.5 move away from zero to 3 and -3, unlike the ties to even under F, and 2.4999 goes
  // down to 2. 1e30 and NaN have no integer that fits, so each fills its four columns with
  // asterisks.
  EXPECT_EQ(format("(5I4)", 2.5, -2.5, 2.4999, 1e30, NaN), "   3  -3   2********");
  EXPECT_EQ(format("(I0,1X,I3.2)", 7.0, 1.0), "7  01");
  // Field by field: "abc" is right-justified in 5 columns, 12345 is cut to its first 3 characters
  // by A3, 2.5 takes its full free-format width under a bare A, 7 goes right-justified into L3 and
  // "x" into F5.1.
  EXPECT_EQ(format("(I5,A3,A,L3,F5.1)", "abc", 12345, 2.5, 7, "x"), "  abc1232.5000000000000000  7    x");
  // A text too long for a numeric field gives asterisks; it is not cut as it would be under A.
  EXPECT_EQ(format("(I2)", "abc"), "**");
}

// Argument forms: ranges give one item per element, char and FixedText are
// texts, bool is a logical.
TEST(Format, ArgumentForms) {
  const std::vector<double> v{1.5, -2.0};
  const std::array<int, 3> a{1, 2, 3};
  // Holds "ab" and four blanks. The blanks are part of the item: in the expected line five blanks
  // stand before F, four from the name and one from L2.
  FixedText<6> name;
  name.assign("ab");
  // The arguments flatten to nine items in order: 9, two reals from the vector, three integers
  // from the array, the character, the name and the logical. The repeat counts 2F5.1 and 3I2 match
  // the sizes of the containers.
  EXPECT_EQ(format("(I2,2F5.1,3I2,A,A,L2)", 9, v, a, '=', name, false), " 9  1.5 -2.0 1 2 3=ab     F");
  // Here the records come back as separate strings, where format joins them with '\n'.
  EXPECT_EQ(format_records("(I2/I2)", items(1, 2)), (std::vector<std::string>{" 1", " 2"}));
  // No items still produce one record, an empty one, not an empty list.
  EXPECT_EQ(format_records("(A)", items()), (std::vector<std::string>{""}));
  // Outer parentheses are optional; descriptors may be lower case.
  EXPECT_EQ(format("i3,'x',f4.1", 5, 2.5), "  5x 2.5");
  // After "x" the format is used up, and reversion restarts at the last group, (A), not at 2(I2).
  // So "y" starts a new record and is again taken by A.
  EXPECT_EQ(format("(2(I2),(A))", 1, 2, "x", "y"), " 1 2x\ny");
}

// Formats parsed once and run for record after record, in turn, as a
// writer of a result file does: each run starts afresh (scale factor 0,
// no plus signs, reversion from the format's own group), whatever the
// format run before it left.  The expected lines are gfortran's, one WRITE
// statement per format and record (tests/shared/format_reuse.f90 wrote
// tests/data/fio/format_reuse.txt).
TEST(Format, ParsedFormatsReusedOverManyRecords) {
  std::ifstream in(std::string(OSTREL_TEST_DATA) + "/fio/format_reuse.txt");
  // A fatal check, so a data file that cannot be opened is reported as such and not as a wrong
  // line count.
  ASSERT_TRUE(in.good());
  std::vector<std::string> expected;
  for (std::string line; std::getline(in, line);) expected.push_back(line);
  // 60 rounds of 5 lines: one each from fitted, pair and scaled, and two from grouped.
  ASSERT_EQ(expected.size(), 300u);

  const Format fitted("(I8,4X,G12.5,G12.4,G12.4)");
  const Format pair("(2G12.4)");
  // Ends with plus signs still switched on, and its 1P also multiplies the F9.3 value by ten. If
  // either setting leaked, the grouped and fitted lines that follow would show it.
  const Format scaled("(1P,E12.4,SP,F9.3,0P,I5)");
  // The seven items do not fit in one pass: the text and two pairs fill the first record, and the
  // third pair goes into a second one through reversion to 2(I3,F8.2), without the A.
  const Format grouped("(A,2(I3,F8.2))");
  std::vector<std::string> got;
  for (int k = 1; k <= 60; ++k) {
    // An integer over 64 is exact in binary, so the Fortran program and this test hold the same
    // double. x runs from -7.609375 at k = 1 through negative values up to k = 38, then reaches
    // 262.5 at k = 60.
    const double x = static_cast<double>(13 * k * k - 500 * k) / 64.0;
    const double y = static_cast<double>(k) / 3.0;
    // Outgrows F8.2 during the loop: 85714.29 at k = 6 just fits, while 100000.00 at k = 7 needs 9
    // columns and gives asterisks.
    const double z = static_cast<double>(k) * 1.0e5 / 7.0;
    // Falls in size from 1 to 1/3600, so G12.4 changes from plain to exponent form on the way:
    // -0.1111 at k = 3 is plain, -0.0625 at k = 4 is not.
    const double w = -1.0 / static_cast<double>(k * k);
    // This call order must match the order of lines in the data file. Running the four formats in
    // turn, rather than one after the other for all k, is what would expose settings left over
    // from the previous run.
    got.push_back(fitted(k, x, y, z));
    got.push_back(pair(y, w));
    got.push_back(scaled(x, y, k));
    for (std::string& r : grouped.records(items("r", k, x, k + 1, y, k + 2, z))) got.push_back(std::move(r));
  }
  // Must stop the test on a mismatch, because the loop below indexes expected by the size of got.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "line " << i + 1;
  // The one-off form parses the same text to the same records.
  EXPECT_EQ(format_records("(A,2(I3,F8.2))", items("r", 1, 2.5, 2, 3.5, 3, 4.5)),
            grouped.records(items("r", 1, 2.5, 2, 3.5, 3, 4.5)));
}

TEST(Format, ParsedFormatThrowsLikeTheOneOffForm) {
  // The bad descriptor is found on construction, before any item is supplied.
  EXPECT_THROW(Format("(I4,Q)"), std::invalid_argument);
  // Parses without error, so it is built outside the check; the exception is due when an item
  // arrives that no descriptor can take.
  const Format no_data("('x')");
  EXPECT_THROW(no_data(1), std::invalid_argument);
}

TEST(Format, FreeFormatJoinsNaturalWidths) {
  // Each item is preceded by one blank and takes its own width, with no columns to line up. The
  // last value does not fit in 32 bits and so needs the int64_t form.
  EXPECT_EQ(free_format(12, -3, 2.5, true, false, "a b", int64_t{-9000000000}),
            " 12 -3 2.5000000000000000 T F a b -9000000000");
  // Without items there is no leading blank either.
  EXPECT_EQ(free_format(), "");
}

TEST(Format, MalformedFormatsThrow) {
  const char* bad[] = {
      "(I4",      "I4)",      "(Q5)",    "(F8)",  "(E10)",  "(G10)", "(I)",  "(I4.)",     "(I4,,I3)", "(,I4)",
      "(I4,)",    "('abc)",   "(3'ab')", "(0I4)", "(-2I4)", "(T0)",  "(T)",  "(2T5)",     "(E0.3)",   "(A0)",
      "(F8.2E3)", "(EN12.3)", "(()",     "(I4))", "(5Hab)", "(2())", "(BQ)", "(I999999)",
  };
  for (const char* f : bad) {
    EXPECT_THROW(format(f, 1), std::invalid_argument) << f;
  }
  // Written as try and catch because the message is inspected as well. FAIL covers the case of no
  // exception, and an exception of another type passes the handler and fails the test.
  try {
    format("(I4,Q)", 1);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("(I4,Q)"), std::string::npos) << e.what();
    // Columns count from 1 and include the opening parenthesis: in (I4,Q) the Q is the fifth
    // character.
    EXPECT_NE(std::string(e.what()).find("column 5"), std::string::npos) << e.what();
  }
}

// Formats that parse but cannot take the items: gfortran stops with a
// run-time error in each case.
TEST(Format, UnusableFormatsThrow) {
  // Without this exception the item could never be consumed, and going back to the start of the
  // format again and again would not end.
  EXPECT_THROW(format("('x')", 1), std::invalid_argument);          // no data descriptor
  // I2 takes the 1. For the 2, reversion restarts at the last group, ('x'), which has no data
  // descriptor, although the format as a whole has one.
  EXPECT_THROW(format("(I2,('x'))", 1, 2), std::invalid_argument);  // reversion finds none
  // With d = 0 and scale factor 0 no digit would be left to print. A scale factor of 1 makes the
  // same width valid: the table has 1PE10.0 writing 1.5 as "2.E+00".
  EXPECT_THROW(format("(E10.0)", 1.5), std::invalid_argument);      // needs -d < k <= 0
  // Here k = 3 and d = 1, so k < d + 2 becomes 3 < 3 and fails by one.
  EXPECT_THROW(format("(3PE10.1)", 1.5), std::invalid_argument);    // needs k < d + 2
  EXPECT_THROW(format("(G10.0)", 1.5), std::invalid_argument);
}

}  // namespace
}  // namespace ostrel::fio
