// The steps of a table line: constraint letters and codes, the percent
// change, the labels, the sigma-scale conversion, the compaction of the
// ".vvp" matrix and the vrb file.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "report/vc_fixture.h"
#include "report/vc_report.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

// The letter of a code: code + 1 in ".P?UFCSB"; P without SE is "?";
// codes above 7 give "?" when they end in 1, else B; negative codes ".".
TEST(VcLetters, ConstraintCodesGiveTheirReportLetters) {
  struct Case {
    int32_t code;
    double inverse_se;
    char letter;
  };
  const Case cases[] = {
      {1, 2.0, 'P'},                                   // positive, with a standard error
      {1, 0.0, '?'},                                   // positive without a usable standard error
      {2, 0.0, '?'},                                   // liable to change from P to B
      {3, 1.0, 'U'},  {4, 0.0, 'F'},                   // fixed
      {5, 1.0, 'C'},  {6, 0.0, 'S'},  {7, 0.0, 'B'},   // boundary
      {0, 1.0, '.'},  {-3, 1.0, '.'}, {11, 1.0, '?'},  // held loading (11 + 1 = 12 ends in 2)
      {77, 0.0, 'B'},                                  // variance held at zero for one iteration
      {61, 1.0, '?'}, {64, 1.0, 'B'},
  };
  for (const Case& c : cases) {
    const int32_t i = vc_letter_index(c.code, c.inverse_se);
    ASSERT_GE(i, 1);
    ASSERT_LE(i, 8);
    EXPECT_EQ(kReportConstraintLetters[static_cast<std::size_t>(i - 1)], c.letter) << "code " << c.code;
  }
}

TEST(VcLetters, ConstraintTextCarriesTheVcCode) {
  EXPECT_EQ(vc_constraint_text('P', 0), "P");
  EXPECT_EQ(vc_constraint_text('C', 2), "C  2");
  EXPECT_EQ(vc_constraint_text('C', -12), "C 12");
  EXPECT_EQ(vc_constraint_text('F', 345), "F345");
}

// The SE of a line: fixed-at-boundary and singular codes have none; a
// variance at or below 1e-21 has none; structure parameters take |v|.
TEST(VcLetters, InverseStandardError) {
  EXPECT_DOUBLE_EQ(vc_inverse_se(1, 0.25, false), 2.0);
  EXPECT_EQ(vc_inverse_se(6, 0.25, false), 0.0);
  EXPECT_EQ(vc_inverse_se(7, 0.25, false), 0.0);
  EXPECT_EQ(vc_inverse_se(1, 1e-21, false), 0.0);
  EXPECT_EQ(vc_inverse_se(1, -0.25, false), 0.0);
  EXPECT_DOUBLE_EQ(vc_inverse_se(1, -0.25, true), 2.0);
}

// "% C" by hand: with an SE, 100 (value - previous) / SE (times the
// scale); without, 100 (value - previous) / previous; 999 from |d| >= 10.
TEST(VcChangeColumn, PercentChange) {
  struct Case {
    VcChange change;
    int32_t expected;
  };
  const Case cases[] = {
      {{1.0, 1.0, 4.0, 1.0}, 0},                                     // did not move
      {{1.125, 1.0, 4.0, 1.0}, 50},                                  // half a standard error (SE 0.25)
      {{0.875, 1.0, 4.0, 1.0}, -50}, {{1.0625, 1.0, 4.0, 2.0}, 50},  // the scale multiplies the change
      {{-11.3, 1.0, 0.0, 1.0}, 999},                                 // relative change -12.3
      {{1.5, 2.0, 0.0, 1.0}, -25},                                   // relative change -0.25
      {{0.5, 1e-11, 0.0, 1.0}, 0},                                   // previous value too small to divide by
      {{3.5, 1.0, 4.0, 1.0}, 999},                                   // 10 standard errors
  };
  for (const Case& c : cases) EXPECT_EQ(vc_percent_change(c.change), c.expected) << c.change.value;
}

TEST(VcLabels, StripfunRewritesAtAndRemovesVarianceModels) {
  EXPECT_EQ(stripfun("at(Site,2).Yield", false), "Site_2.Yield");
  EXPECT_EQ(stripfun("at(Site,2).Variety", true), "Site_2.Variety");
  EXPECT_EQ(stripfun("us(Trait).Sire", false), "us(Trait).Sire");  // the first pass keeps wrappers
  EXPECT_EQ(stripfun("us(Trait).Sire", true), "Trait.Sire");
  EXPECT_EQ(stripfun("ar1(Row).ar1(Col)", true), "Row.Col");
  EXPECT_EQ(stripfun("log(Dose)", true), "log(Dose)");
  EXPECT_EQ(stripfun("diag(Trait).fac(Row,Col)", true), "Trait.fac(Row,Col)");
  EXPECT_EQ(stripfun("Variety", true), "Variety");
}

// makelab, by the layout: the numbers in I10 / I5 fields ending in column
// 34, the code ending before the first digit of x (at column 29 at most).
TEST(VcLabels, MakelabPlacesCodeAndNumbers) {
  // The worked example: rep, US_V, 2 and 2: US_V in 26-29, 2 in 31 and 34.
  EXPECT_EQ(makelab("rep", "", "US_V", false, 2, 2), "rep" + std::string(22, ' ') + "US_V 2  2  ");
  // One number: I5 in 30-34.
  EXPECT_EQ(makelab("rep", "", "IDV_V", false, 4, -1), "rep" + std::string(20, ' ') + " IDV_V    4  ");
  // Five-digit x: I10 in 25-34, the code ends two before its first digit.
  EXPECT_EQ(makelab("units", "", "SCA_V", false, 12345, -1), "units" + std::string(17, ' ') + " SCA_V 12345  ");
  // A long name is overwritten by the code and the numbers (its characters
  // 35-36 stay behind the numbers); with a short
  // name the label is "name;short", or the short name alone.
  EXPECT_EQ(makelab("averyveryverylongtermname.component", "", "DIAG_V", false, 3, -1),
            "averyveryverylongtermn DIAG_V    3t ");
  EXPECT_EQ(makelab("Trait.Sire", "Trait", "US_C", false, 2, 1),
            "Trait.Sire;Trait" + std::string(9, ' ') + "US_C 2  1  ");
  EXPECT_EQ(makelab("Trait.Sire", "Trait", "US_C", true, 12, 1), "Trait" + std::string(19, ' ') + "US_C 12  1  ");
}

// gconvert against a dense Jacobian product: with V the 3 x 3 matrix of
// the table test, y1 = 2.5 x1 + 0.5 x3 and y2 = sqrt(2.5) x2 + 0.5 * 0.8 /
// sqrt(2.5) x3 (a loading), x3 unchanged; J V J' from
//   /usr/bin/python3 -c "import numpy as np; V=np.linalg.inv(np.array([[40.,5,8],[5,30,6],[8,6,50]]));
//     r=np.sqrt(2.5); J=np.array([[2.5,0,.5],[0,r,.4/r],[0,0,1]]); print(J@V@J.T)"
TEST(VcScale, GconvertIsTheJacobianProduct) {
  std::vector<double> v = {
      0.0, 0.026203687131, -0.003615536066, 0.034651870413, -0.003758725613, -0.003579738679, 0.02103096474};
  gconvert(v, 3, 1, 3, 2.5, 0.5);
  gconvert(v, 3, 2, 3, std::sqrt(2.5), 0.5 * 0.8 / std::sqrt(2.5));
  const std::vector<double> expected = {
      0.0, 0.15963397172, -0.016838689885, 0.085111866834, 0.001118668337, -0.00033960383, 0.02103096474};
  for (std::size_t i = 1; i < v.size(); ++i) EXPECT_NEAR(v[i], expected[i], 2e-11) << i;
}

// Rows marked -1.0 leave the triangle, the last first.
TEST(VcScale, CompactionDropsMarkedRows) {
  // 4 x 4, element (i, j) = 10 i + j; rows 2 and 4 marked.
  std::vector<double> v(11, 0.0);
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= i; ++j) v[static_cast<std::size_t>(packed_index(i, j))] = 10 * i + j;
  v[static_cast<std::size_t>(packed_index(2, 2))] = -1.0;
  v[static_cast<std::size_t>(packed_index(4, 4))] = -1.0;
  ASSERT_EQ(vc_compact_matrix(v, 4), 2);
  EXPECT_EQ(std::vector<double>(v.begin() + 1, v.begin() + 4), (std::vector<double>{11, 31, 33}));
  EXPECT_EQ(vc_compact_matrix(v, 2), 2);
}

TEST(VcScale, StandardErrorsOfPositiveVariancesOnly) {
  std::vector<double> v = {7.0, 0.25, 0.0, -1.0, 4.0};
  vc_standard_errors(v, 4);
  EXPECT_EQ(v, (std::vector<double>{7.0, 0.5, 0.0, -1.0, 2.0}));
}

class VcFiles : public testing_support::ReportFiles {};

// The vrb triangle of order 3: sigma2, the two solutions, and the dense
// inverse times the scale, in single precision, five to a line.
TEST_F(VcFiles, VrbHoldsScaleSolutionsAndScaledInverse) {
  const std::vector<double> solutions = {0.0, 10.5, -2.25};
  const std::vector<double> inverse = {0.0, 0.04, -0.01, 0.09};
  VrbInput in;
  in.channel = 8;
  const std::string base = path("run");
  in.base = base;
  in.sigma2 = 2.0;
  in.scale = 2.0;
  in.dense = 2;
  in.solutions = solutions;
  in.dense_inverse = inverse;
  ASSERT_EQ(vc_write_vrb(in), 0);
  const std::vector<std::string> lines = read_lines(path("run.vrb"));
  // Written by hand in 5E15.6: 2, 10.5, 0.08, -2.25, -0.02 | 0.18.
  const std::vector<std::string> expected = {
      "   0.200000E+01   0.105000E+02   0.800000E-01  -0.225000E+01  -0.200000E-01",
      "   0.180000E+00",
  };
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace ostrel
