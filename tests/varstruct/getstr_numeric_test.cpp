// The structure-line reader, numeric form (the model field is the form
// class) and the failures of both forms with their texts.  Expected
// counts and values by hand from the class rules: the first three numbers
// after the fields (the zero fill supplies missing ones), n + 2 values on
// the line when the third is not 0, n(n+1)/2 for the matrix classes, n k
// for factor classes with the factor flag.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/getstr_fixture.h"
#include "shared/fio/format.h"
#include "varstruct/getstr.h"

namespace ostrel {
namespace {

using testing_support::GetstrTest;

struct NumericCase {
  const char* line;
  int32_t form_class;
  int32_t sub_kind;
  int32_t q;
  std::vector<double> values;  // the first values; empty: not checked
};

TEST_F(GetstrTest, NumericFormClassRules) {
  const NumericCase cases[] = {
      {"12 0 1 0.3", 1, 1, 1, {0.3}},  // second and third 0
      {"12 0 1 0.3 0.5", 1, 1, 2, {0.3, 0.5}},
      {"3 0 6 0.3 0.2 1 2 3 4", 6, 1, 5, {0.3, 0.2, 1, 2, 3}},   // third not 0: n + 2 values
      {"3 0 6 0.3 0.2 1 2 0", 6, 1, 4, {0.3, 0.2, 1, 2}},        // the last of them 0
      {"5 0 5 0.2 0.3 0.4 0.5", 5, 1, 4, {0.2, 0.3, 0.4, 0.5}},  // up to the last non-zero
      {"12 0 7 0.5", 7, 1, 1, {0.5}},
      {"12 0 7", 7, 1, 0, {}},
      {"3 0 8 0.5 0.6 0.7", 8, 1, 3, {0.5, 0.6, 0.7}},
      {"4 0 10 * !B 2 !A", 10, 1, 8, std::vector<double>(8, 0.0)},  // n k = 4 x 2; sub-kind k - 1
      {"4 0 FA * !V 2 !A", 10, 2, 12, {}},                          // k = 3: a plain name, shifted
      {"4 0 12 * !B 3", 12, 3, 10, {}},                             // ANTE: n(n+1)/2, sub-kind k
      {"12 0 0 0.5", 0, 1, 1, {0.5}},
      {"12 0 0", 0, 1, 0, {}},
      {"12 0 -2 0.5", -2, 1, 1, {0.5}},
  };
  for (const auto& c : cases) {
    total_ = 0;
    dimension_product_ = 1;
    ASSERT_EQ(run(c.line), 0) << c.line;
    const StructureRecord r = record();
    EXPECT_EQ(r.form_class(), c.form_class) << c.line;
    EXPECT_EQ(r.sub_kind(), c.sub_kind) << c.line;
    EXPECT_EQ(r.parameter_count(), c.q) << c.line;
    EXPECT_EQ(total_, c.q) << c.line;
    EXPECT_EQ(r.first_parameter(), c.q > 0 ? 1 : 0) << c.line;
    if (!c.values.empty()) {
      EXPECT_EQ(values(1, static_cast<int32_t>(c.values.size())), c.values) << c.line;
    }
  }
}

TEST_F(GetstrTest, NumericMatrixClassesTakeVarianceTypes) {
  ASSERT_EQ(run("3 0 9 *"), 0);
  EXPECT_EQ(record().parameter_count(), 6);
  EXPECT_EQ(types(1, 6), std::vector<int32_t>(6, 1));
  // CHOL without a factor count: sub-kind n, with a trace line.
  ASSERT_EQ(run("4 0 11 *"), 0);
  EXPECT_EQ(record().sub_kind(), 4);
  const std::vector<std::string> screen = screen_lines();
  ASSERT_EQ(screen.size(), 1u);
  EXPECT_EQ(screen[0].substr(0, 9), " Old CHOL");
}

TEST_F(GetstrTest, ScaleParameterOfTheNumericForm) {
  // AR with "!S2=" 0.5 and a zero second value: two parameters, the second
  // the scale parameter with code P; "!S2==" makes it F.
  ASSERT_EQ(run("12 0 1 0.3 !S2=0.5"), 0);
  EXPECT_EQ(values(1, 2), (std::vector<double>{0.3, 0.5}));
  EXPECT_EQ(constraint_[2], 1);
  EXPECT_EQ(record().scale_parameter(), 2);
  ASSERT_EQ(run("12 0 1 0.3 0.2 !S2==0.5"), 0);
  EXPECT_EQ(values(3, 3), (std::vector<double>{0.3, 0.2, 0.5}));
  EXPECT_EQ(constraint_[5], 4);
  EXPECT_EQ(record().scale_parameter(), 5);
  // A correlation class with n - 1 values takes one more: the scale.
  ASSERT_EQ(run("5 0 5 0.2 0.3 0.4 0.5 !S2=1"), 0);
  EXPECT_EQ(record().parameter_count(), 5);
  EXPECT_EQ(values(6, 5), (std::vector<double>{0.2, 0.3, 0.4, 0.5, 1.0}));
  EXPECT_EQ(record().scale_parameter(), 10);
  // An identity with first value 0: no parameter, and no scale either.
  ASSERT_EQ(run("12 0 0 0 !S2=0.5"), 0);
  EXPECT_EQ(record().parameter_count(), 0);
  EXPECT_EQ(record().scale_parameter(), 0);
}

// A line that fails: result 1, the parameter total unchanged, and the
// texts written to the screen and the report.
struct FailureCase {
  const char* line;
  std::vector<std::string> screen;
  std::vector<std::string> report;
};

TEST_F(GetstrTest, FailuresAndTheirTexts) {
  const std::string s2 =
      " !S2= qualifier not allowed here: " + std::string("12 0 0 0.5  0 0 0 0 0") + std::string(40 - 21, ' ') + " ...";
  const std::string unknown = " Error: Unrecognised qualifier !Q   in Variance Structure line";
  const std::string confused = " Confused in Variance Structure:      0     0     5     1    -1     1";
  const std::string too_big = " !+  7 is too big: Expecting   6 initial values";
  const std::string foo =
      " Error at line 0 of the job, structure line \"12 0 FOO\": the model \"FOO\" is not a variance model.";
  const std::string foo_form =
      "        A structure line reads: dimension  sort field  model  initial values  qualifiers; the model is a name "
      "such as IDEN, AR1, US, DIAG, CORUH, CORGH, FA1 or XFA2 (or a form-class number).";
  const FailureCase cases[] = {
      {"12 0 AR1 0.3 !B 2", {}, {"DO not mix old and new G structure syntax"}},
      {"12 0 CORU !B 1", {}, {}},  // a plain name of a model without a class
      {"12 0 0 0.5 !S2=1", {s2}, {s2}},
      {"12 0 8 !S2=1",
       {" !S2= qualifier not allowed here: 12 0 8  0 0 0 0 0" + std::string(40 - 17, ' ') + " ..."},
       {" !S2= qualifier not allowed here: 12 0 8  0 0 0 0 0" + std::string(40 - 17, ' ') + " ..."}},
      {"12 0 1 abc", {}, {}},     // the first value is no number
      {"12 0 AR1 !B x", {}, {}},  // "!B" without its count
      {"12 0 AR1 !+ x", {}, {}},
      {"12 0 AR1 !S2=x", {}, {}},
      {"3 0 9 !+ 7", {too_big, "3 0 9  0 0 0 0 0"}, {too_big, "3 0 9  0 0 0 0 0"}},
      {"12 0 AR1 0.3 !Q", {unknown, "", " 12 0 AR1 0.3 !Q"}, {unknown, "", " 12 0 AR1 0.3 !Q"}},
      // The model reader queues its own Error; the line names the word and
      // the form its place expects.
      {"12 0 FOO", {foo, foo_form}, {foo, foo_form}},
  };
  for (const auto& c : cases) {
    restart();
    total_ = 3;
    EXPECT_EQ(run(c.line), 1) << c.line;
    EXPECT_EQ(total_, 3) << c.line;
    EXPECT_EQ(screen_lines(), c.screen) << c.line;
    EXPECT_EQ(report_lines(), c.report) << c.line;
  }
  // Confused: CORB on no level has q = n - 1 = -1 parameters.
  restart();
  default_dimension_ = 0;
  EXPECT_EQ(run("0 0 CORB"), 1);
  const std::vector<std::string> expected{confused, "0 0 CORB 0 0 0 0 0"};
  EXPECT_EQ(screen_lines(), expected);
  EXPECT_EQ(report_lines(), expected);
}

TEST_F(GetstrTest, InvalidClassGoesToTheScreen) {
  EXPECT_EQ(run("12 0 15 0.1"), 1);
  const std::vector<std::string> screen = screen_lines();
  ASSERT_EQ(screen.size(), 1u);
  // The line up to the field position (the blank after 15) and record words 1-4 (12, 0, 15, 1)
  // in free format.
  EXPECT_EQ(screen[0], fio::free_format(" Invalid structure: 12 0 15 ", 12, 0, 15, 1));
  // A number from 100 to 9999 names no class either.
  restart();
  EXPECT_EQ(run("12 0 150 0.1"), 1);
  EXPECT_EQ(screen_lines().size(), 1u);
}

TEST_F(GetstrTest, UnreadableLineValuesWarnAndKeepTheCount) {
  // Third value not 0: n + 2 = 5 values are read afresh; "x" stops the
  // read, the warning names the line and q stays 5 (values read kept, the
  // rest 0; class 6 keeps zeros).
  ASSERT_EQ(run("3 0 6 0.3 0.2 1 x"), 0);
  EXPECT_EQ(record().parameter_count(), 5);
  EXPECT_EQ(values(1, 5), (std::vector<double>{0.3, 0.2, 1, 0, 0}));
  const std::vector<std::string> expected{" Warning: failed to read initial values from 3 0 6 0.3 0.2 1 x 0 0 0 0 0"};
  EXPECT_EQ(report_lines(), expected);
  EXPECT_EQ(screen_lines(), expected);
}

}  // namespace
}  // namespace ostrel
