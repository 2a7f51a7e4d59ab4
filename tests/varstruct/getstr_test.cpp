// The structure-line reader, name form: form class, sub-kind, parameter
// count, model parameter count and values of each model family.  Every
// expected figure is worked out by hand from the line rules: n = dimension
// / level divisor, suffix parameters V 1, H n, L 2, Q 3, C 4; defaults of
// the completion (0.1 for the plain classes, 0.01 v for DIAG, sqrt(0.05 v)
// for XFA, none for CORx, FA, SAR, distance models) with the response
// variance v = 4 of the fixture; single-precision constants as sp(...).
#include "varstruct/getstr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/getstr_fixture.h"

namespace ostrel {
namespace {

using testing_support::GetstrTest;

struct NameCase {
  const char* line;
  int32_t form_class;
  int32_t sub_kind;
  int32_t q;
  int32_t model_count;
  int32_t factor_flag;
  std::vector<double> values;  // all q values; empty: not checked here
};

TEST_F(GetstrTest, NameFormModelsGiveClassKindAndParameters) {
  const double tenth = sp(0.1f);
  const NameCase cases[] = {
      {"12 0 AR1 0.3", 1, 1, 1, 1, 0, {0.3}},
      {"12 0 AR1V 0.3 5", 1, 1, 2, 1, 0, {0.3, 5.0}},
      {"12 0 AR2H *", 1, 1, 14, 2, 0, std::vector<double>(14, tenth)},  // 2 + 12 variances
      {"12 0 ar1 0.3 !P2", 1, 2, 1, 1, 0, {0.3}},                       // digit after !P
      {"12 0 AR1 0.3 !P0", 1, 1, 1, 1, 0, {0.3}},                       // 0 is no sub-kind
      {"12 0 exp 0.2 !P 0.5", 6, 50, 1, 1, 0, {0.2}},                   // trunc(100 x 0.5)
      {"12 0 EXP 0.2 !P 0.05", 6, 1, 1, 1, 0, {0.2}},                   // P not above 0.1
      {"12 0 EXP 0.2 !P2", 6, 200, 1, 1, 0, {0.2}},                     // the digit is P = 2 too
      {"12 0 EUC 0.2 !P 1.5", 6, -150, 1, 1, 0, {0.2}},                 // trunc(-100 x 1.5)
      {"12 0 SPH2 0.1 0.2", 6, 4, 2, 2, 0, {0.1, 0.2}},
      {"12 0 LIN *", 6, 6, 1, 1, 0, {0.0}},  // distance models keep 0
      {"12 0 MAT3 *", 6, 9, 3, 3, 0, {0.0, 0.0, 0.0}},
      {"12 0 OWN3 *", 7, 1, 3, 3, 0, {tenth, tenth, tenth}},
      {"12 0 SAR2 *", 14, 1, 2, 2, 0, {0.0, 0.0}},
      {"4 0 CORGH *", 5, 1, 10, 6, 0, std::vector<double>(10, 0.0)},  // 6 correlations + 4
      {"12 0 CORUV 0.4 2", 5, 1, 2, 1, 0, {0.4, 2.0}},
      {"3 0 DIAG 0.5 0.6 0.7", 8, 1, 3, 0, 0, {0.5, 0.6, 0.7}},
      {"6 0 FA2 *", 10, 2, 18, 0, 1, std::vector<double>(18, 0.0)},                          // 6 x (2 + 1)
      {"6 0 XFA2 *", 15, 2, 12, 0, 1, std::vector<double>(12, std::sqrt(sp(0.05f) * 4.0))},  // (6 - 2)(2 + 1)
      {"4 0 CHOL2C *", 11, -3, 10, 0, 0, {}},                                                // -(min(2, 3) + 1)
      {"4 0 CHOL *", 11, 4, 10, 0, 0, {}},                                                   // no order: min(4, 3) + 1
      {"4 0 ANTE1 *", 12, 2, 10, 0, 0, {}},
      {"12 0 IDENV 2.5", 0, 1, 1, 0, 0, {2.5}},
      {"12 0 IDENV", 0, 1, 1, 0, 0, {sp(0.02f) * 4.0}},  // D = 0.02 v
      {"12 0 IDENH *", 8, 1, 12, 0, 0, std::vector<double>(12, sp(0.01f) * 4.0)},
      {"12 0 AINV 0.5", -2, 1, 1, 0, 0, {0.5}},
      {"12 0 GIV2 0.5", -4, 1, 1, 0, 0, {0.5}},
      {"12 0 NRM 0.5", -2, 1, 1, 0, 0, {0.5}},   // the pedigree inverse
      {"12 0 GRM3 0.5", -5, 1, 1, 0, 0, {0.5}},  // G-inverse 3
  };
  for (const auto& c : cases) {
    total_ = 0;
    dimension_product_ = 1;
    trait_[1] = 4.0;
    trait_[2] = kTraitCovarianceSentinel;
    ASSERT_EQ(run(c.line), 0) << c.line;
    const StructureRecord r = record();
    EXPECT_EQ(r.form_class(), c.form_class) << c.line;
    EXPECT_EQ(r.sub_kind(), c.sub_kind) << c.line;
    EXPECT_EQ(r.parameter_count(), c.q) << c.line;
    EXPECT_EQ(total_, c.q) << c.line;
    EXPECT_EQ(r.first_parameter(), 1) << c.line;
    EXPECT_EQ(r.model_parameter_count(), c.model_count) << c.line;
    EXPECT_EQ(r.factor_flag(), c.factor_flag) << c.line;
    EXPECT_EQ(r.level_divisor(), 1) << c.line;
    if (!c.values.empty()) {
      EXPECT_EQ(values(1, c.q), c.values) << c.line;
    }
    EXPECT_EQ(types(1, c.q), std::vector<int32_t>(static_cast<std::size_t>(c.q), 2)) << c.line;
  }
}

TEST_F(GetstrTest, ModelFieldsAndDimensions) {
  // Dimension 0 takes the default dimension (7); the second field goes to
  // word 7; the dimension product grows by |dimension|.
  dimension_product_ = 3;
  ASSERT_EQ(run("0 5 AR1 0.3"), 0);
  EXPECT_EQ(record().dimension(), 7);
  EXPECT_EQ(record().coordinate_field(), 5);
  EXPECT_EQ(dimension_product_, 21);
  EXPECT_EQ(default_dimension_, 7);
  // "!SIN" 1 makes the level divisor 2: 10 levels give n = 5.
  ASSERT_EQ(run("10 0 DIAG *  !SIN 1"), 0);
  EXPECT_EQ(record().level_divisor(), 2);
  EXPECT_EQ(default_dimension_, 5);
  EXPECT_EQ(record().parameter_count(), 5);
  // With "!SIN" the zero DIAG values stay 0.
  EXPECT_EQ(values(2, 5), std::vector<double>(5, 0.0));
  EXPECT_TRUE(report_lines().empty());
}

TEST_F(GetstrTest, ElevenLevelsWithSinAreNotDoubled) {
  ASSERT_EQ(run("11 0 AR1 0.3 !SIN 1"), 0);
  EXPECT_EQ(default_dimension_, 5);  // 11 / 2
  const std::vector<std::string> expected{" Error: Singular G indicated but levels not doubled  11",
                                          "           Use xfa(.,.) to set up the structure correctly."};
  EXPECT_EQ(screen_lines(), expected);
  EXPECT_EQ(report_lines(), expected);
}

TEST_F(GetstrTest, ValuesContinueOnTheFollowingLines) {
  // AR1V with one value: the second (after the last non-zero) comes from
  // the next job line; a "NA" first value becomes 0.1 and ends the reading.
  follow_with({"5", "!next"});
  ASSERT_EQ(run("12 0 AR1V 0.3"), 0);
  EXPECT_EQ(values(1, 2), (std::vector<double>{0.3, 5.0}));
  EXPECT_EQ(record().scale_parameter(), 2);  // the V variance
  EXPECT_EQ(constraints(1, 2), (std::vector<int32_t>{3, 3}));
  ASSERT_EQ(run("12 0 AR1V NA"), 0);
  EXPECT_EQ(values(3, 2), (std::vector<double>{sp(0.1f), sp(0.1f)}));  // the zero becomes 0.1 later
  // "!+ 2" on a CORGV line of 3 levels (q = 4): values 3 and 4 follow.
  follow_with({"0.5, 6"});
  ASSERT_EQ(run("3 0 CORGV 0.1 0.2 !+ 2"), 0);
  EXPECT_EQ(values(5, 4), (std::vector<double>{0.1, 0.2, 0.5, 6.0}));
}

TEST_F(GetstrTest, UseAndNameQualifiers) {
  // "!USE" ends the line after the fields: no parameter, link -1.
  ASSERT_EQ(run("12 0 AR1 0.3 !USE shared !NAM other"), 0);
  EXPECT_EQ(record().name_link(), -1);
  EXPECT_EQ(record().name_number(), 1);
  EXPECT_EQ(name_.trimmed(), "shared");
  EXPECT_EQ(total_, 0);
  ASSERT_EQ(run("12 0 AR1 0.3 !NAM 'mine'"), 0);
  EXPECT_EQ(record().name_link(), 1);
  EXPECT_EQ(name_.trimmed(), "mine");
  EXPECT_EQ(total_, 1);
}

TEST_F(GetstrTest, FlagQualifiersAndCodes) {
  ASSERT_EQ(run("12 0 AR1V 0.3 0.9 !A !N 3 !GPF !TRV"), 0);
  const StructureRecord r = record();
  EXPECT_EQ(r.factor_flag(), 1);
  EXPECT_EQ(r.sub_structure_count(), 3);
  EXPECT_EQ(constraints(1, 2), (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(types(1, 2), (std::vector<int32_t>{3, 1}));
  EXPECT_EQ(r.scale_parameter(), 2);
  ASSERT_EQ(run("12 0 AR1 0.3 !C"), 0);
  EXPECT_EQ(record().sub_structure_count(), 1);
  ASSERT_EQ(run("12 0 AR1 0.3 !SUB 4"), 0);
  EXPECT_EQ(record().sub_structure_count(), 4);
  // A "!G" with one letter gives the rest its code: P, P, P.
  ASSERT_EQ(run("12 0 AR3 0.3 0.2 0.1 !GP"), 0);
  EXPECT_EQ(constraints(5, 3), (std::vector<int32_t>{1, 1, 1}));
}

TEST_F(GetstrTest, ResidualVarianceTakesS2) {
  value_[1] = 1.0;
  total_ = 1;
  ASSERT_EQ(run("12 0 AR1 0.3 !S2==2.5", 1), 0);
  EXPECT_EQ(value_[1], 2.5);
  EXPECT_EQ(constraint_[1], 4);
  EXPECT_EQ(record().scale_parameter(), 0);
}

TEST_F(GetstrTest, LineWithoutABlankRunEndsAtItsText) {
  // Values separated by single blanks past character 2048: no run of 13
  // blanks, so the model part ends after the text (the zero fill lands
  // beyond 2048, inside the 4096-character line).
  std::string line = "12 0 AR1 0.3";
  while (line.size() < 2100) line += " 0.7";
  ASSERT_EQ(run(line), 0);
  EXPECT_EQ(values(1, 1), (std::vector<double>{0.3}));
  EXPECT_EQ(record().parameter_count(), 1);
}

TEST_F(GetstrTest, SummedQualifierPositionsBeyondTheLineAreIgnored) {
  // "!G" near 1500 and "!g" near 1600 sum past 2048: neither is read, and
  // both are reported as unrecognised.
  std::string line = "12 0 AR1 0.3";
  line.resize(1500, ' ');
  line += "!GP";
  line.resize(1600, ' ');
  line += "!gP";
  EXPECT_EQ(run(line), 1);
  const std::vector<std::string> report = report_lines();
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report[0], " Error: Unrecognised qualifier !GP  in Variance Structure line");
}

TEST_F(GetstrTest, FDigitSetsTheSubKind) {
  ASSERT_EQ(run("12 0 AR1 0.3 !F3"), 0);
  EXPECT_EQ(record().sub_kind(), 3);
  ASSERT_EQ(run("12 0 AR1 0.3 !F"), 0);
  EXPECT_EQ(record().sub_kind(), 1);
}

}  // namespace
}  // namespace ostrel
