// Debug printers: layouts of a packed triangle, real and integer vectors
// and the mixed-model equations, with their caps on the values shown.
#include "shared/debugprint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/channel_capture.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;
using Lines = std::vector<std::string>;

constexpr int kChannel = 42;

std::vector<double> one_to(int n) {
  std::vector<double> v;
  for (int i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

TEST(DebugPrint, TriangleRowsOneALine) {
  std::vector<double> v;
  for (int i = 1; i <= 15; ++i) v.push_back(1.25 * i - 3.0);
  v[3] = 1e-200;  // a three-digit exponent drops the E
  ChannelCapture out(kChannel);
  q7vplt(" LAB", v, kChannel);
  // gfortran 12: write(*,'(E13.6,A)') v(1), ' LAB' and write(*,'(13E13.6)')
  // for v(2:3), v(4:6), v(7:10), v(11:15).
  const Lines expected = {
      "-0.175000E+01 LAB",
      "-0.500000E+00 0.750000E+00",
      " 0.100000-199 0.325000E+01 0.450000E+01",
      " 0.575000E+01 0.700000E+01 0.825000E+01 0.950000E+01",
      " 0.107500E+02 0.120000E+02 0.132500E+02 0.145000E+02 0.157500E+02",
  };
  EXPECT_EQ(out.lines(), expected);
}

TEST(DebugPrint, TriangleStopsAtOrder13) {
  ChannelCapture out(kChannel);
  q7vplt("LONGLABEL-CUT", one_to(100), kChannel);
  const Lines lines = out.lines();
  // 91 values are rows 1..13; row 13 is values 79..91 (13 fields of 13).
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], " 0.100000E+01LONGLABEL-");  // label cut to 10
  EXPECT_EQ(lines[12].size(), 13u * 13u);
  EXPECT_EQ(lines[12].substr(0, 13), " 0.790000E+02");
  EXPECT_EQ(lines[12].substr(12 * 13), " 0.910000E+02");
}

TEST(DebugPrint, RealVectorSixThenSeven) {
  const std::vector<double> d = {0, 1, -2.5, 123456.7, 0.05, 1e-5, 99999.5, 7, 8, 0.1};
  ChannelCapture out(kChannel);
  q7vpdpv("VEC", d, kChannel);
  q7vpdpv("VEC", std::span<const double>(d).first(3), kChannel);
  // gfortran 12: write(*,'(1X,A10,2X,6G12.5:/(7G12.5))') 'VEC', d  and  d(1:3).
  const Lines expected = {
      " VEC           0.0000      1.0000     -2.5000     0.12346E+06 0.50000E-01 0.10000E-04",
      " 0.10000E+06  7.0000      8.0000     0.10000    ",
      " VEC           0.0000      1.0000     -2.5000    ",
  };
  EXPECT_EQ(out.lines(), expected);
}

TEST(DebugPrint, RealVectorStopsAt700) {
  ChannelCapture out(kChannel);
  q7vpdpv("VEC", one_to(750), kChannel);
  const Lines lines = out.lines();
  // 700 values: 6 on the first line, 694 = 99*7 + 1 after it -> 101 lines,
  // the last holding value 700 alone (gfortran G12.5 of 700: "  700.00    ").
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_EQ(lines.back(), "  700.00    ");
}

TEST(DebugPrint, IntegerVectorFiveThenSeven) {
  std::vector<int32_t> iv;
  for (int i = 1; i <= 13; ++i) iv.push_back(i * i * 1000 - 7);
  ChannelCapture out(kChannel);
  q7vpiv("IV", iv, kChannel);
  // gfortran 12: write(*,'('' Vector '',A10,5I10:/(7I10))') 'IV', iv
  const Lines expected = {
      " Vector IV               993      3993      8993     15993     24993",
      "     35993     48993     63993     80993     99993    120993    143993",
      "    168993",
  };
  EXPECT_EQ(out.lines(), expected);
}

TEST(DebugPrint, IntegerVectorStopsAt700) {
  std::vector<int32_t> iv;
  for (int i = 1; i <= 750; ++i) iv.push_back(i);
  ChannelCapture out(kChannel);
  q7vpiv("IV", iv, kChannel);
  const Lines lines = out.lines();
  // 5 on the first line, 695 = 99*7 + 2 after it -> 101 lines.
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_EQ(lines.back(), "       699       700");
}

TEST(DebugPrint, EquationsDenseThenSparse) {
  const std::vector<double> dense = {4, 1, 5, 0, -1, 6};  // order 3
  std::vector<SparseEntry> row4;
  for (int k = 1; k <= 9; ++k) row4.push_back({k, k / 4.0});
  const std::vector<SparseRowView> rows = {{4, row4}, {5, {}}};
  ChannelCapture out(kChannel);
  q7vpll("EQNS", EquationsView{3, dense, rows}, kChannel);
  // gfortran 12: write(*,'(I6,7G12.5:/(6X,7G12.5))') k, row k of the triangle;
  // write(*,'(I6,7(I4,G12.5):/(6X,7(I4,G12.5)))') 4, (k, k/4d0, k=1,9)  and  5.
  const Lines expected = {
      " EQNS",
      "     1  4.0000    ",
      "     2  1.0000      5.0000    ",
      "     3  0.0000     -1.0000      6.0000    ",
      "     4   1 0.25000       2 0.50000       3 0.75000       4  1.0000       5  1.2500       6  1.5000"
      "       7  1.7500    ",
      "         8  2.0000       9  2.2500    ",
      "     5",
  };
  EXPECT_EQ(out.lines(), expected);
}

TEST(DebugPrint, EquationsShowAllDenseRowsUpTo120Else28) {
  // Row k takes ceil(k/7) lines.  Rows 1..28: 7*(1+2+3+4) = 70 lines.
  // Rows 1..120: 7*(1+...+17) = 1071 for rows 1..119, plus 18 for row 120.
  const struct {
    int64_t order;
    std::size_t lines;
  } cases[] = {{120, 1 + 1071 + 18}, {121, 1 + 70}, {130, 1 + 70}};
  for (const auto& c : cases) {
    const std::vector<double> dense = one_to(static_cast<int>(c.order * (c.order + 1) / 2));
    ChannelCapture out(kChannel);
    q7vpll("BIG", EquationsView{c.order, dense, {}}, kChannel);
    EXPECT_EQ(out.lines().size(), c.lines) << "order " << c.order;
  }
}

TEST(DebugPrint, EquationsNeverReadPastTheValuesGiven) {
  const std::vector<double> dense = {4, 1, 5, 0};  // order 3 claimed, 4 values given
  ChannelCapture out(kChannel);
  q7vpll("SHORT", EquationsView{3, dense, {}}, kChannel);
  const Lines expected = {" SHORT", "     1  4.0000    ", "     2  1.0000      5.0000    ", "     3  0.0000    "};
  EXPECT_EQ(out.lines(), expected);
}

}  // namespace
}  // namespace ostrel
