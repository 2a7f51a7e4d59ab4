// Design columns of the elementary model functions as a user meets them: a
// job on six hand-made records whose data-file line asks for the design
// matrix with "!DES", so the run forms the design, writes "<job>.des" (one
// line per analysis record, the coefficients of equations 2..N; the
// response itself is not written) and ends normally.  Covered: sin( cos(
// sqr( inv( log( abs(, the comparisons gt( ge( lt( le(, an argument out of
// range with and without the missing-value qualifiers, pow( with whole,
// fractional, negative and zero powers, out(, ma1, units, vec( in a
// univariate and a bivariate job, and(, con(, hel(, a covariate by factor
// interaction and an at( condition.
//
// The records (y, x, g, h, k), g a factor of 3 levels, h of 4:
//    3.1   5    2  4  4
//    2.4   0    1  3  7
//    5.0  -2    3  1  0
//    4.2   3    1  2  1
//    1.7   0.5  2  2  2
//    2.9   8    3  4  6
//
// Every expected row is formed in the test from the documented rule of the
// function, evaluated on these values (the rule is quoted with each test);
// the small ones were also checked by hand.  Nothing is taken from the
// program's output.
//
// The design file writes a coefficient with seven decimals when its
// magnitude lies between 0.001 and 10 and with five significant digits
// otherwise, so the comparison allows half a unit of the last digit
// (design_tolerance).  It also shows which equations got an entry: an
// equation without an entry is a bare "0" right after the blank that ends
// the number before it, whereas a written coefficient keeps the leading
// blanks of its fixed-width field (a coefficient 0 is written as "    0").
// Entries with coefficient 0 are written by the comparisons, the powers 1,
// 2 and 3 and vec( of a single field; every other function writes only
// non-zero values.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/design_file.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

using Rows = DesignRows;
using Marks = std::vector<std::vector<bool>>;

const char kFields[] = " y\n x\n g 3\n h 4\n k\n";
const char kData[] =
    "3.1 5 2 4 4\n"
    "2.4 0 1 3 7\n"
    "5.0 -2 3 1 0\n"
    "4.2 3 1 2 1\n"
    "1.7 0.5 2 2 2\n"
    "2.9 8 3 4 6\n";
constexpr int kRecords = 6;
const double kX[kRecords] = {5, 0, -2, 3, 0.5, 8};
const int kG[kRecords] = {2, 1, 3, 1, 2, 3};
const int kH[kRecords] = {4, 3, 1, 2, 2, 4};
const double kK[kRecords] = {4, 7, 0, 1, 2, 6};

// 2 pi as the design code uses it: the single-precision value.
constexpr double kTwoPiSingle = 6.2831854820251465;

// Runs a job: the fields, the data file "d.txt" with "!DES" and the extra
// qualifiers, then the model line.
DesignRun run_job(const TempFolder& folder, const std::string& fields, const std::string& data,
                  const std::string& qualifiers, const std::string& model) {
  write_file(folder.path() / "d.txt", data);
  write_file(folder.path() / "job.os", "Design functions\n" + fields + "d.txt !DES" + qualifiers + "\n" + model + "\n");
  return run_design_job(folder.path());
}

DesignRun run_job(const TempFolder& folder, const std::string& qualifiers, const std::string& model) {
  return run_job(folder, kFields, kData, qualifiers, model);
}

// Per design line and equation: whether the program wrote an entry.  The
// line is list-directed (one blank first); each number is followed by one
// blank, so the blanks before a number are the leading blanks of its field.
Marks entries_written(const std::string& design) {
  Marks marks;
  std::istringstream lines(design);
  for (std::string line; std::getline(lines, line);) {
    std::vector<bool> row;
    std::size_t p = 1;
    while (p < line.size()) {
      const std::size_t start = p;
      while (p < line.size() && line[p] == ' ') ++p;
      const std::size_t text = p;
      while (p < line.size() && line[p] != ' ') ++p;
      if (p == text) break;
      row.push_back(!(text == start && line.substr(text, p - text) == "0"));
      ++p;  // the blank after the number
    }
    marks.push_back(row);
  }
  return marks;
}

// The run wrote the wanted rows, and an entry exactly where `written` says.
void expect_design_and_entries(const DesignRun& out, const Rows& want, const Marks& written) {
  expect_design(out, want);
  if (!out.has_design) return;
  EXPECT_EQ(entries_written(out.design), written) << out.design;
}

bool has_line(const std::string& report, const std::string& line) {
  return report.find("\n" + line + "\n") != std::string::npos;
}

// One expected design column: the value of an entry, or none.
using Rule = std::function<std::optional<double>(int record)>;

// Rows of "mu" followed by the given columns; `written` gets whether each
// column has an entry: a value that the rule gives, and that is not 0
// unless `zero_written` is set for the column.
struct Column {
  Rule rule;
  bool zero_written = false;
};
void expected_rows(const std::vector<Column>& columns, Rows& want, Marks& written) {
  for (int r = 0; r < kRecords; ++r) {
    std::vector<double> row{1.0};
    std::vector<bool> marks{true};
    for (const Column& c : columns) {
      const std::optional<double> v = c.rule(r);
      row.push_back(v.value_or(0.0));
      marks.push_back(v.has_value() && (*v != 0.0 || c.zero_written));
    }
    want.push_back(row);
    written.push_back(marks);
  }
}

// ---------------------------------------------------------------------------
// sin(x,p) = sin(2 pi x / p), cos(x,p) = cos(2 pi x / p) with 2 pi in single
// precision; sqr(x,a) = sqrt(x + a); inv(x,a) = 1 / (x + a);
// log(x,a) = ln(x + a); abs(x) = |x|.  x + a stays in range on every record
// (x + 2 = 0 at x = -2 is a valid root).  A value 0 (sin of 0, the root of
// 0, ln 1, |0|) gives no entry.  sin(x,0.5) takes whole multiples of 2 pi
// on every record, so what it writes is the error of the single-precision
// 2 pi: x / 0.5 times sin(1.748e-7), e.g. 2.797e-6 at x = 8, written with
// five significant digits (with the exact 2 pi these would all be below
// 1e-14).
TEST(DesignFunctionsE2E, ElementaryFunctionsFollowTheirFormula) {
  struct Case {
    const char* term;
    std::function<double(double)> f;
  };
  const Case cases[] = {
      {"sin(x,12)", [](double v) { return std::sin(kTwoPiSingle * v / 12.0); }},
      {"sin(x,0.5)", [](double v) { return std::sin(kTwoPiSingle * v / 0.5); }},
      {"cos(x,5)", [](double v) { return std::cos(kTwoPiSingle * v / 5.0); }},
      {"sqr(x,2)", [](double v) { return std::sqrt(v + 2.0); }},
      {"inv(x,3)", [](double v) { return 1.0 / (v + 3.0); }},
      {"log(x,3)", [](double v) { return std::log(v + 3.0); }},
      {"abs(x)", [](double v) { return std::fabs(v); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    Rows want;
    Marks written;
    expected_rows({{[&](int r) { return std::optional<double>(c.f(kX[r])); }}}, want, written);
    TempFolder folder("elem");
    expect_design_and_entries(run_job(folder, "", std::string("y ~ mu ") + c.term), want, written);
  }
}

// gt(x,3): 1 when x > 3; ge(x,3): x >= 3; lt(x,3): x < 3; le(x,3): x <= 3;
// otherwise 0, and the 0 is written as an entry.  Record 4 has x = 3 on the
// bound.  By hand, per record (gt ge lt le):
//   x=5: 1 1 0 0;  x=0: 0 0 1 1;  x=-2: 0 0 1 1;  x=3: 0 1 0 1;
//   x=0.5: 0 0 1 1;  x=8: 1 1 0 0.
// The lines are also compared byte for byte: 1 is written " 1", an entry 0
// "    0", both followed by one blank, after the line's leading blank.
TEST(DesignFunctionsE2E, ComparisonsIncludeTheBoundOnlyForGeAndLeAndWriteTheirZeros) {
  const int by_hand[kRecords][4] = {{1, 1, 0, 0}, {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 0}};
  Rows want;
  Marks written;
  std::string text;
  for (const auto& r : by_hand) {
    want.emplace_back(std::begin(r), std::end(r));
    written.emplace_back(4, true);
    text += " ";
    for (const int v : r) text += v == 1 ? " 1 " : "    0 ";
    text += "\n";
  }
  TempFolder folder("cmp");
  const DesignRun out = run_job(folder, "", "y ~ gt(x,3) ge(x,3) lt(x,3) le(x,3)");
  expect_design_and_entries(out, want, written);
  EXPECT_EQ(out.design, text);
}

// An argument out of range is a missing design value: on record 3, k = 0
// makes log(k,0) = ln 0, x = -2 makes inv(x,2) = 1/0 and sqr(x,1) the root
// of -1.  The summary names the field and the job goes by the missing-value
// qualifier:
//   none        - the job stops with "Missing values in design
//                 variables/factors", no design file;
//   !MVINCLUDE  - the value is taken as zero: record 3 has no entry;
//   !MVREMOVE   - record 3 is dropped from the design.
// The other values by the formulas of the previous test.
TEST(DesignFunctionsE2E, ArgumentOutOfRangeIsAMissingDesignValue) {
  struct Term {
    const char* term;
    const char* field;
    std::function<double(int)> f;
  };
  const Term terms[] = {
      {"log(k,0)", "k", [](int r) { return std::log(kK[r]); }},
      {"inv(x,2)", "x", [](int r) { return 1.0 / (kX[r] + 2.0); }},
      {"sqr(x,1)", "x", [](int r) { return std::sqrt(kX[r] + 1.0); }},
  };
  constexpr int kBad = 2;  // record 3
  for (const Term& t : terms) {
    for (const char* mode : {"", " !MVINCLUDE", " !MVREMOVE"}) {
      SCOPED_TRACE(std::string(t.term) + mode);
      TempFolder folder("range");
      const DesignRun out = run_job(folder, mode, std::string("y ~ mu ") + t.term);
      EXPECT_TRUE(
          has_line(out.report, std::string(" Notice: 1 missing value(s) detected in the design variables: ") + t.field))
          << out.report;
      if (*mode == '\0') {
        EXPECT_EQ(out.run.exit_status, 1) << out.run.out;
        EXPECT_FALSE(out.has_design);
        EXPECT_TRUE(has_line(out.report, "         You must either insert the !MVINCLUDE qualifier")) << out.report;
        EXPECT_TRUE(has_line(out.report, " Fault: Missing values in design variables/factors")) << out.report;
        continue;
      }
      const bool include = std::string(mode) == " !MVINCLUDE";
      Rows want;
      Marks written;
      for (int r = 0; r < kRecords; ++r) {
        if (r == kBad && !include) continue;
        const double v = r == kBad ? 0.0 : t.f(r);
        want.push_back({1.0, v});
        written.push_back({true, v != 0.0});
      }
      expect_design_and_entries(out, want, written);
      if (include) EXPECT_TRUE(has_line(out.report, "         They were treated as zeros.")) << out.report;
      else EXPECT_TRUE(has_line(out.report, "         because !MVREMOVE was specified.")) << out.report;
    }
  }
}

// ---------------------------------------------------------------------------
// pow(x,p,o) with w = x + o: powers 1, 2, 3 give w, w^2, w^3 and write the
// entry also when it is 0; for any other power w < 1e-9 gives no entry and
// counts one invalid value, p = -1 gives 1/w, and otherwise w to the power
// (1000 p) x 0.001, that factor formed in single precision.  pow(x,0,o) is
// the logarithm ln(x + o).
std::optional<double> power_rule(double x, double p, double o, int& invalid) {
  const double w = x + o;
  const long code = std::lround(p * 1000.0);
  if (code == 1000) return w;
  if (code == 2000) return w * w;
  if (code == 3000) return w * w * w;
  if (w < 1e-9) {
    ++invalid;
    return std::nullopt;
  }
  if (code == -1000) return 1.0 / w;
  const float exponent = static_cast<float>(code) * 0.001f;
  return std::pow(w, static_cast<double>(exponent));
}

// The summary row of a pow( term is followed by a warning when the field's
// minimum is negative, or when the field has missing values and the power
// is not 2.
std::string zero_warning(const std::string& term) {
  return "\n Warning: " + term + " will generate ZERO in design\n          for negative or zero data values\n";
}

struct PowerTerm {
  const char* term;
  bool on_h;  // the argument is h, else x
  double p;
  double o;
  bool warned;
};

// Runs "y ~ mu <terms>" on the data and compares with the power rule; the
// data's x values (missing ones given as NaN) feed the rule.
void expect_powers(const std::vector<PowerTerm>& terms, const std::string& data, const double (&x)[kRecords],
                   const std::string& qualifiers, int& invalid) {
  std::vector<Column> columns;
  for (const PowerTerm& t : terms) {
    Rule rule = [&x, &invalid, t](int r) -> std::optional<double> {
      const double v = t.on_h ? kH[r] : x[r];
      if (std::isnan(v)) return std::nullopt;  // a missing x: no entry
      if (t.p == 0.0) {
        const double w = v + t.o;
        return w > 0.0 ? std::optional<double>(std::log(w)) : std::nullopt;
      }
      return power_rule(v, t.p, t.o, invalid);
    };
    const long code = std::lround(t.p * 1000.0);
    columns.push_back({rule, code == 1000 || code == 2000 || code == 3000});
  }
  Rows want;
  Marks written;
  expected_rows(columns, want, written);
  std::string model = "y ~ mu";
  for (const PowerTerm& t : terms) model += std::string(" ") + t.term;
  TempFolder folder("pow");
  const DesignRun out = run_job(folder, kFields, data, qualifiers, model);
  expect_design_and_entries(out, want, written);
  for (const PowerTerm& t : terms) {
    EXPECT_EQ(out.report.find(zero_warning(t.term)) != std::string::npos, t.warned) << t.term << "\n" << out.report;
  }
  const std::string count_line =
      " Warning: In " + std::to_string(invalid) +
      " instances the pow() terms have generaed\n          missing values which are treated as ZERO\n";
  if (invalid > 0) EXPECT_NE(out.report.find(count_line), std::string::npos) << out.report;
  else EXPECT_EQ(out.report.find("instances the pow() terms"), std::string::npos) << out.report;
}

// Three jobs, each counting its invalid values by the rule and by hand:
// - whole powers: the zeros x = 0 (powers 1-3), x + 2 = 0 and x - 3 = 0 are
//   written entries; by hand, e.g. record 3: x = -2 gives -2, 4, -8, 0, 25.
//   x has the negative minimum -2, so every pow(x..) row carries the
//   warning; h (1..4, nothing missing) does not.  No invalid value.
// - fractional and negative powers: pow(x,0.5) has no valid base at x = 0
//   and x = -2, pow(x,1.5,1) none at x = -2 (w = -1): three invalid values
//   (by hand), counted in the report, with no entries.  pow(x,-1,3) is
//   1/(x + 3) (x + 3 >= 1).  pow(x,0,3) becomes log(x,3): ln(x + 3), no
//   entry for ln 1 at x = -2 and no pow( warning (it is a logarithm now).
//   The exponent 1.5 formed in single precision is 1.50000012, so 4^1.5 is
//   written as 8.0000013 (by hand: 8 x 4^1.19e-7).
// - a missing x (record 2, "NA") in non-negative data: the warning is given
//   for the powers other than 2 only; the missing value is a missing design
//   value (taken as zero with !MVINCLUDE): no entry.
TEST(DesignFunctionsE2E, PowerTermsFollowTheirRules) {
  const std::string with_missing =
      "3.1 5 2 4 4\n"
      "2.4 NA 1 3 7\n"
      "5.0 2 3 1 0\n"
      "4.2 3 1 2 1\n"
      "1.7 0.5 2 2 2\n"
      "2.9 8 3 4 6\n";
  const double x_with_missing[kRecords] = {5, std::nan(""), 2, 3, 0.5, 8};
  struct Case {
    const char* what;
    std::string data;
    const double (&x)[kRecords];
    const char* qualifiers;
    std::vector<PowerTerm> terms;
    int invalid_by_hand;
  };
  const Case cases[] = {
      {"whole powers",
       kData,
       kX,
       "",
       {{"pow(x,1)", false, 1, 0, true},
        {"pow(x,2)", false, 2, 0, true},
        {"pow(x,3)", false, 3, 0, true},
        {"pow(x,1,2)", false, 1, 2, true},
        {"pow(x,2,-3)", false, 2, -3, true},
        {"pow(h,3)", true, 3, 0, false}},
       0},
      {"fractional, negative and zero powers",
       kData,
       kX,
       "",
       {{"pow(x,0.5)", false, 0.5, 0, true},
        {"pow(x,-1,3)", false, -1, 3, true},
        {"pow(x,1.5,1)", false, 1.5, 1, true},
        {"pow(x,0,3)", false, 0, 3, false}},
       3},
      {"missing data",
       with_missing,
       x_with_missing,
       " !MVINCLUDE",
       {{"pow(x,2)", false, 2, 0, false},
        {"pow(x,1)", false, 1, 0, true},
        {"pow(x,3,-2)", false, 3, -2, true},
        {"pow(h,1)", true, 1, 0, false}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int invalid = 0;
    expect_powers(c.terms, c.data, c.x, c.qualifiers, invalid);
    EXPECT_EQ(invalid, c.invalid_by_hand);
  }
}

// ---------------------------------------------------------------------------
// out(n) is 1 on data record n (trait 1) only; out(n,m) on record n of
// trait m, so out(3,2) is never 1 in a univariate job.  units has one level
// per record (entry at level r).  ma1 has N + 1 = 7 levels and gives record
// r the levels r and r + 1 (record 6: levels 6 and 7).  Columns: mu,
// out(2), out(5,1), out(3,2), units 1..6, ma1 1..7; by hand.
TEST(DesignFunctionsE2E, OutlierUnitsAndMovingAverageColumns) {
  Rows want;
  for (int r = 1; r <= kRecords; ++r) {
    std::vector<double> row{1.0, r == 2 ? 1.0 : 0.0, r == 5 ? 1.0 : 0.0, 0.0};
    for (int l = 1; l <= kRecords; ++l) row.push_back(l == r ? 1.0 : 0.0);
    for (int l = 1; l <= kRecords + 1; ++l) row.push_back(l == r || l == r + 1 ? 1.0 : 0.0);
    want.push_back(row);
  }
  TempFolder folder("out");
  const DesignRun out = run_job(folder, "", "y ~ mu out(2) out(5,1) out(3,2) units ma1");
  expect_design(out, want);
}

// vec(v) of a single field is the field's value (size 1; the value 0 is an
// entry); vec(g) of a factor of one field is its indicator (size 3).  By
// hand from the records.
TEST(DesignFunctionsE2E, VectorOfOneFieldInAUnivariateJob) {
  Rows want;
  Marks written;
  for (int r = 0; r < kRecords; ++r) {
    std::vector<double> row{1.0, kX[r]};
    for (int l = 1; l <= 3; ++l) row.push_back(l == kG[r] ? 1.0 : 0.0);
    want.push_back(row);
    written.push_back({true, true, kG[r] == 1, kG[r] == 2, kG[r] == 3});
  }
  TempFolder folder("vec1");
  expect_design_and_entries(run_job(folder, "", "y ~ mu vec(x) vec(g)"), want, written);
}

// A bivariate job "y1 y2 ~ ...": every record gives two analysis records,
// trait 1 then trait 2.  ab is a group of two variate fields, cd a group of
// two factor fields of 3 levels; vec( takes field t of the group for trait
// t: vec(ab) is the value (size 1), vec(cd) the indicator of the level
// (size 3).  Trait is the indicator of the trait, units gives both traits
// of record r the level r, and out(3,2) is 1 for record 3, trait 2 only.
// The records (y1 y2 x g ab cd):
//   3.1 1.2  5 2  1 3  2 1
//   2.4 0.7  0 1  2 1  3 3
//   5.0 2.2 -2 3  3 3  1 2
//   4.2 1.9  3 1  1 2  1 1
// Columns: Trait 1-2, vec(ab), vec(cd) 1-3, units 1-4, out(3,2); by hand.
TEST(DesignFunctionsE2E, VectorTakesTheFieldOfEachTraitInABivariateJob) {
  const std::string data =
      "3.1 1.2 5 2 1 3 2 1\n"
      "2.4 0.7 0 1 2 1 3 3\n"
      "5.0 2.2 -2 3 3 3 1 2\n"
      "4.2 1.9 3 1 1 2 1 1\n";
  const double ab[4][2] = {{1, 3}, {2, 1}, {3, 3}, {1, 2}};
  const int cd[4][2] = {{2, 1}, {3, 3}, {1, 2}, {1, 1}};
  Rows want;
  for (int r = 1; r <= 4; ++r) {
    for (int t = 1; t <= 2; ++t) {
      std::vector<double> row{t == 1 ? 1.0 : 0.0, t == 2 ? 1.0 : 0.0, ab[r - 1][t - 1]};
      for (int l = 1; l <= 3; ++l) row.push_back(l == cd[r - 1][t - 1] ? 1.0 : 0.0);
      for (int l = 1; l <= 4; ++l) row.push_back(l == r ? 1.0 : 0.0);
      row.push_back(r == 3 && t == 2 ? 1.0 : 0.0);
      want.push_back(row);
    }
  }
  TempFolder folder("vec2");
  const DesignRun out = run_job(folder, " y1\n y2\n x\n g 3\n ab !G 2\n cd !G 2 3\n", data, "",
                                "y1 y2 ~ Trait vec(ab) vec(cd) units out(3,2)");
  expect_design(out, want);
}

// ---------------------------------------------------------------------------
// Codings of a factor, each from its documented rule:
//   con(g): level l < 3 is the indicator of column l (2 columns); the last
//           level 3 gives -1 in every column;
//   hel(h): Helmert coding over C = 3 columns: level a >= 2 gives a - 1 in
//           column a - 1; every column j >= a (j <= C) gets -1; so level 1
//           is (-1,-1,-1), 2 (1,-1,-1), 3 (0,2,-1), 4 (0,0,3);
//   g and(g,0.5): the 3 equations of g carry 1 + 0.5 = 1.5 at level g;
//   h and(h,2): 1 + 2 = 3 at level h.
std::vector<double> helmert(int a, int columns) {
  std::vector<double> c(static_cast<std::size_t>(columns), 0.0);
  if (a >= 2) c[static_cast<std::size_t>(a - 2)] = a - 1;
  for (int j = a; j <= columns; ++j) c[static_cast<std::size_t>(j - 1)] = -1.0;
  return c;
}

TEST(DesignFunctionsE2E, ContrastHelmertAndWeightedAdditionCodings) {
  struct Case {
    const char* model;
    std::function<std::vector<double>(int)> row;
  };
  const Case cases[] = {
      {"y ~ mu con(g) hel(h)",
       [](int r) {
         std::vector<double> row{1.0};
         for (int l = 1; l <= 2; ++l) row.push_back(kG[r] == 3 ? -1.0 : (l == kG[r] ? 1.0 : 0.0));
         const std::vector<double> h = helmert(kH[r], 3);
         row.insert(row.end(), h.begin(), h.end());
         return row;
       }},
      {"y ~ mu g and(g,0.5) h and(h,2)",
       [](int r) {
         std::vector<double> row{1.0};
         for (int l = 1; l <= 3; ++l) row.push_back(l == kG[r] ? 1.0 + 0.5 : 0.0);
         for (int l = 1; l <= 4; ++l) row.push_back(l == kH[r] ? 1.0 + 2.0 : 0.0);
         return row;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    Rows want;
    for (int r = 0; r < kRecords; ++r) want.push_back(c.row(r));
    TempFolder folder("code");
    expect_design(run_job(folder, "", c.model), want);
  }
}

// x.g: the column of the record's level of g carries x (3 columns; x = 0
// gives no entry).  at(g,2).x: x on the records with g = 2, nothing on the
// others (1 column).  at(h,3).g: the indicator of g on the records with
// h = 3 only; its 3 equations stay in every line.  By hand from the
// records.
TEST(DesignFunctionsE2E, CovariateByFactorAndConditionedTerms) {
  Rows want;
  Marks written;
  for (int r = 0; r < kRecords; ++r) {
    std::vector<double> row{1.0};
    std::vector<bool> marks{true};
    for (int l = 1; l <= 3; ++l) {
      row.push_back(l == kG[r] ? kX[r] : 0.0);
      marks.push_back(l == kG[r] && kX[r] != 0.0);
    }
    row.push_back(kG[r] == 2 ? kX[r] : 0.0);
    marks.push_back(kG[r] == 2);
    for (int l = 1; l <= 3; ++l) {
      row.push_back(kH[r] == 3 && l == kG[r] ? 1.0 : 0.0);
      marks.push_back(kH[r] == 3 && l == kG[r]);
    }
    want.push_back(row);
    written.push_back(marks);
  }
  TempFolder folder("inter");
  expect_design_and_entries(run_job(folder, "", "y ~ mu x.g at(g,2).x at(h,3).g"), want, written);
}

}  // namespace
}  // namespace ostrel::e2e
