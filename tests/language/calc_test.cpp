// "!CALC" programs: compiled records, evaluation on a hand-made view of the
// iteration's vectors, the when-codes, the registers, the bounds of the
// table and of the references, and malformed statements.
//
// Every expected value below is worked out by hand from the view's numbers
// (the arithmetic is written next to each case).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "language/calc_fixture.h"
#include "language/docalc.h"
#include "language/iftest.h"
#include "support/channel_capture.h"
#include "shared/blocks/q7vxer.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;
using Lines = std::vector<std::string>;

constexpr int16_t reg(char letter, int index) { return calc_register(letter - 'A' + 1, index); }

// Deferred messages held, as (severity, text) pairs.
std::vector<std::pair<int, std::string>> held_messages() {
  std::vector<std::pair<int, std::string>> out;
  for (int i = 1; i <= q7vxer_t::kSlots; ++i) {
    if (q7vxer.severity[i] > 0) out.emplace_back(q7vxer.severity[i], std::string(q7vxer.text[i].trimmed()));
  }
  return out;
}
bool holds(int severity, const std::string& text) {
  for (const auto& [s, t] : held_messages())
    if (s == severity && t == text) return true;
  return false;
}

// The iteration's vectors, made by hand: one trait, three records unless a
// test changes it.
struct Data {
  std::vector<double> weights{2.0, 2.0, 2.0};
  std::vector<double> residuals{1.0, 2.0, 0.5};
  std::vector<double> hat{0.25, 0.5, 0.1};
  std::vector<double> responses{10.0, 20.0, 30.0};
  std::vector<int32_t> row_to_response;
  std::vector<double> solutions{7.0, 8.0};
  std::vector<double> gamma{2.0, 0.5, -1.0};
  std::vector<double> last_gamma{4.0, 1.0, 1.0};
  // Fields 1..3 of records 1..3 (slot 0 unused).
  std::vector<std::vector<double>> records{{0, 11, 12, 13}, {0, 21, 22, 23}, {0, 31, 32, 33}};
  std::vector<int64_t> fetched;

  CalcView view(int iteration, int traits = 1) {
    CalcView v;
    v.iteration = iteration;
    v.trait_count = traits;
    v.weights = weights;
    v.residuals = residuals;
    v.hat_values = hat;
    v.responses = responses;
    v.row_to_response = row_to_response;
    v.solutions = solutions;
    v.gamma = gamma;
    v.last_gamma = last_gamma;
    v.residual_variance = 3.0;
    v.record_length = 3;
    v.fetch_record = [this](int64_t rec, std::span<double> fields) {
      fetched.push_back(rec);
      if (rec < 1 || rec > static_cast<int64_t>(records.size())) return false;
      for (int i = 1; i <= 3; ++i) fields[static_cast<std::size_t>(i)] = records[static_cast<std::size_t>(rec - 1)][i];
      return true;
    };
    return v;
  }
};

class CalcTest : public testing_support::CalcStateTest {
 protected:
  int compile(const std::string& line, std::string_view when = {}) {
    load_line(line);
    return ifcalc(jobline(), calcarray_, when);
  }
};

TEST_F(CalcTest, CompilesInnermostGroupFirst) {
  EXPECT_EQ(compile("!CALC W1 = 1/(R1*R1+1)"), ifcalc_result::kCompiled);
  // The product, the sum and the quotient, the last one targeting W1.
  ASSERT_EQ(calcarray_.count, 3);
  const CalcRecord& product = calcarray_.record[1];
  EXPECT_EQ(product.op, calc_op::kMultiply);
  EXPECT_EQ(product.target, reg('A', 0));
  EXPECT_EQ(product.operand1, reg('R', 1));
  EXPECT_EQ(product.operand2, reg('R', 1));
  const CalcRecord& sum = calcarray_.record[2];
  EXPECT_EQ(sum.op, calc_op::kAdd);
  EXPECT_EQ(sum.target, reg('B', 0));
  EXPECT_EQ(sum.operand1, reg('A', 0));
  EXPECT_EQ(sum.operand2, 0);
  EXPECT_EQ(sum.constant2, 1.0);
  const CalcRecord& quotient = calcarray_.record[3];
  EXPECT_EQ(quotient.op, calc_op::kDivide);
  EXPECT_EQ(quotient.target, reg('W', 1));
  EXPECT_EQ(quotient.operand1, 0);
  EXPECT_EQ(quotient.constant1, 1.0);
  EXPECT_EQ(quotient.operand2, reg('B', 0));
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(calcarray_.record[k].when, calc_when::kFirst);
  EXPECT_EQ(calcarray_.field_reference, 0);
  // The line is consumed.
  EXPECT_TRUE(jobline_.blank());
  EXPECT_EQ(line_length_, 1);
}

TEST_F(CalcTest, SingleOperandIsACopy) {
  ASSERT_EQ(compile("!CALC Y2 = 4.5 ; X = g3"), ifcalc_result::kCompiled);
  ASSERT_EQ(calcarray_.count, 2);
  EXPECT_EQ(calcarray_.record[1].op, calc_op::kCopy);
  EXPECT_EQ(calcarray_.record[1].target, reg('Y', 2));
  EXPECT_EQ(calcarray_.record[1].operand1, 0);
  EXPECT_EQ(calcarray_.record[1].constant1, 4.5);
  // Letters of either case; a letter alone is its scratch register.
  EXPECT_EQ(calcarray_.record[2].target, reg('X', 0));
  EXPECT_EQ(calcarray_.record[2].operand1, reg('G', 3));
}

TEST_F(CalcTest, LineWithoutCalcIsLeftAlone) {
  EXPECT_EQ(compile("yield ~ mu variety"), ifcalc_result::kNoCalc);
  EXPECT_EQ(jobline_.trimmed(), "yield ~ mu variety");
  EXPECT_EQ(calcarray_.count, 0);
}

TEST_F(CalcTest, FieldReferenceFlag) {
  ASSERT_EQ(compile("!CALC W1 = V"), ifcalc_result::kCompiled);  // scratch V reads no field
  EXPECT_EQ(calcarray_.field_reference, 0);
  ASSERT_EQ(compile("!CALC W1 = R1*V2"), ifcalc_result::kCompiled);
  EXPECT_EQ(calcarray_.field_reference, 1);
}

TEST_F(CalcTest, StatementsSeparatedBySemicolonsWhateverTheSpacing) {
  ASSERT_EQ(compile("!CALC W1 = 1;          W2 = 2;;  ;Y1=3;"), ifcalc_result::kCompiled);
  ASSERT_EQ(calcarray_.count, 3);
  EXPECT_EQ(calcarray_.record[2].target, reg('W', 2));
  EXPECT_EQ(calcarray_.record[3].target, reg('Y', 1));
}

// Value of W1 for the first record after running `program` once at
// iteration 1 on the standard view.
struct ValueCase {
  const char* program;
  double w1;
  const char* how;
};

TEST_F(CalcTest, EvaluatesOperatorsFunctionsAndRegisters) {
  // View: gamma (2, 0.5, -1), previous values (4, 1, 1), residual variance
  // 3; record 1: weight 2, residual 1, hat 0.25, response 10, fields 11,
  // 12, 13; solutions (7, 8).
  const std::vector<ValueCase> cases = {
      {"W1 = 1/(R1*R1+1)", 0.5, "1/(1*1+1)"},
      {"W1 = 2^3", 8.0, "2^3"},
      {"W1 = 2^-1", 0.5, "2^(-1)"},
      {"W1 = 12/2*3", 2.0, "12/(2*3): the product is taken first"},
      {"W1 = 10-4+3", 3.0, "10-(4+3): the sum is taken first"},
      {"W1 = -R1^2", -1.0, "0-(1^2)"},
      {"W1 = 2*-R1", -2.0, "2*(0-1)"},
      {"W1 = R1*-2.5", -2.5, "1*(-2.5)"},
      {"W1 = 1.5E-1*10", 1.5, "0.15*10"},
      {"W1 = 2.5d+1/5", 5.0, "25/5"},
      {"W1 = (2+3)*(4-1)", 15.0, "5*3"},
      {"W1 = abs(-3)", 3.0, "|0-3|"},
      {"W1 = EXP(30)", 2e8, "e^30 = 1.07e13 is capped at 2e8"},
      {"W1 = EXP(1)", std::exp(1.0), "e"},
      {"W1 = LOG(EXP(2))", 2.0, "log(e^2)"},
      {"W1 = SQRT(16)", 4.0, "sqrt(16)"},
      {"W1 = SQRT(0-4)", 0.0, "square root of a non-positive operand is 0"},
      {"W1 = MAX(R1, 0.5)", 1.0, "max(1, 0.5)"},
      {"W1 = MIN(R1*3, 2+2)", 3.0, "min(3, 4)"},
      {"W1 = MAX(0-R1,-4)", -1.0, "max(-1, -4)"},
      {"W1 = 1/(1+EXP(0-R1*2))", 1.0 / (1.0 + std::exp(-2.0)), "1/(1+e^-2)"},
      {"W1 = G2", 0.5, "gamma(2)"},
      {"W1 = L1", 12.0, "previous gamma(1) 4 times residual variance 3"},
      {"W1 = P1", 6.0, "gamma(1) 2 times 3"},
      {"W1 = P3", 3.0, "gamma(3) = -1 is not positive: the residual variance"},
      {"W1 = H1", 0.25, "hat of row 1"},
      {"W1 = R1", 1.0, "residual of row 1"},
      {"W1 = W1*3", 6.0, "weight 2 times 3"},
      {"W1 = Y1", 10.0, "response of row 1"},
      {"W1 = S2", 8.0, "solution 2"},
      {"W1 = V3", 13.0, "field 3 of record 1"},
      {"X = R1+1; W1 = X*X", 4.0, "scratch X = 2, squared"},
      {"G1 = 9; W1 = G", 9.0, "a target G1 goes to scratch G"},
      {"Z5 = 4; W1 = Z", 4.0, "any other letter with an index is its scratch register"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(std::string(c.program) + "  [" + c.how + "]");
    calcarray_.reset();
    ASSERT_EQ(compile(std::string("!CALC ") + c.program), ifcalc_result::kCompiled);
    Data d;
    docalc(calcarray_, d.view(1), debug_);
    EXPECT_NEAR(d.weights[0], c.w1, 1e-12 * std::max(1.0, std::fabs(c.w1)));
    EXPECT_EQ(d.gamma[0], 2.0);  // the parameters are never written
  }
}

TEST_F(CalcTest, SubtractionAndDivisionGroupToTheRight) {
  // Three traits in one record: R1-R2+R3 is R1-(R2+R3) and R1/R2*R3 is
  // R1/(R2*R3): 10-(3+2) = 5 (not 9), 8/(2*2) = 2 (not 8).
  ASSERT_EQ(compile("!CALC W1 = R1-R2+R3; W2 = Y1/Y2*Y3"), ifcalc_result::kCompiled);
  Data d;
  d.weights = {1, 1, 1};
  d.residuals = {10, 3, 2};
  d.hat = {0, 0, 0};
  d.responses = {8, 2, 2};
  docalc(calcarray_, d.view(1, 3), debug_);
  EXPECT_EQ(d.weights[0], 5.0);
  EXPECT_EQ(d.weights[1], 2.0);
}

TEST_F(CalcTest, EveryRecordAndTraitRows) {
  // Two traits, two records: rows (r1, r2) and (r3, r4).  W2 = R1+R2 sets
  // the second row of each record: 1+2 = 3 and 3+4 = 7.  Y1 = H2*10 sets the
  // first row's response: 0.2*10 = 2, 0.4*10 = 4.
  ASSERT_EQ(compile("!CALC W2 = R1+R2; Y1 = H2*10"), ifcalc_result::kCompiled);
  Data d;
  d.weights = {1, 1, 1, 1};
  d.residuals = {1, 2, 3, 4};
  d.hat = {0.1, 0.2, 0.3, 0.4};
  d.responses = {0, 0, 0, 0};
  docalc(calcarray_, d.view(1, 2), debug_);
  EXPECT_EQ(d.weights, (std::vector<double>{1, 3, 1, 7}));
  EXPECT_EQ(d.responses, (std::vector<double>{2, 0, 4, 0}));
  EXPECT_TRUE(held_messages().empty());
}

TEST_F(CalcTest, ResponsesThroughTheRowIndex) {
  // Row 1's response is responses(3), row 2's responses(1), row 3's
  // responses(2): W1 = Y1 gives 30, 10, 20; Y1 = Y1+1 writes through the
  // same index.
  ASSERT_EQ(compile("!CALC W1 = Y1; Y1 = Y1+1"), ifcalc_result::kCompiled);
  Data d;
  d.row_to_response = {3, 1, 2};
  docalc(calcarray_, d.view(1), debug_);
  EXPECT_EQ(d.weights, (std::vector<double>{30, 10, 20}));
  EXPECT_EQ(d.responses, (std::vector<double>{11, 21, 31}));
}

TEST_F(CalcTest, SolutionTargetWritesTheNamedSolution) {
  // S2 = S1*3 writes solution 2 (not the solution at the record's row):
  // 7*3 = 21; solution 1 stays 7.
  ASSERT_EQ(compile("!CALC S2 = S1*3"), ifcalc_result::kCompiled);
  Data d;
  docalc(calcarray_, d.view(1), debug_);
  EXPECT_EQ(d.solutions, (std::vector<double>{7, 21}));
  // Once per record: three records add 1 three times, 21+3 = 24.
  calcarray_.reset();
  ASSERT_EQ(compile("!CALC S2 = S2+1"), ifcalc_result::kCompiled);
  docalc(calcarray_, d.view(1), debug_);
  EXPECT_EQ(d.solutions, (std::vector<double>{7, 24}));
}

TEST_F(CalcTest, FieldsAreFetchedPerRecord) {
  // W1 = V1+V3: 11+13, 21+23, 31+33.
  ASSERT_EQ(compile("!CALC W1 = V1+V3"), ifcalc_result::kCompiled);
  Data d;
  docalc(calcarray_, d.view(1), debug_);
  EXPECT_EQ(d.fetched, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(d.weights, (std::vector<double>{24, 44, 64}));
}

TEST_F(CalcTest, ScratchRegistersLastForOneCall) {
  // T accumulates the residuals over the records of one call: 1, 3, 3.5.
  ASSERT_EQ(compile("!CALC T = T+R1; W1 = T"), ifcalc_result::kCompiled);
  Data d;
  docalc(calcarray_, d.view(1), debug_);
  EXPECT_EQ(d.weights, (std::vector<double>{1, 3, 3.5}));
  docalc(calcarray_, d.view(1), debug_);  // a new call starts again from 0
  EXPECT_EQ(d.weights, (std::vector<double>{1, 3, 3.5}));
}

struct WhenCase {
  const char* word;
  std::vector<int> runs_at;  // iterations 1..6 at which the record runs
};

TEST_F(CalcTest, WhenCodes) {
  const std::vector<WhenCase> cases = {
      {"FIRST", {1}},
      {"ODD", {3, 5}},
      {"EVEN", {2, 4, 6}},
      {"EVERY", {2, 3, 4, 5, 6}},
      {"BOTH", {2, 3, 4, 5, 6}},
      {"every", {2, 3, 4, 5, 6}},
      {"", {1}},
      {"SOMETIMES", {1}},
  };
  for (const WhenCase& c : cases) {
    SCOPED_TRACE(c.word);
    calcarray_.reset();
    ASSERT_EQ(compile("!CALC W1 = 7", c.word), ifcalc_result::kCompiled);
    std::vector<int> ran;
    for (int it = 1; it <= 6; ++it) {
      Data d;
      docalc(calcarray_, d.view(it), debug_);
      if (d.weights[0] == 7.0) ran.push_back(it);
    }
    EXPECT_EQ(ran, c.runs_at);
  }
}

TEST_F(CalcTest, ReferencesBeyondTheirVectorsAreErrors) {
  // Three parameters, record length 3, one trait, two solutions.  Each bad
  // reference reads 0 and holds its Error (severity 4) once.
  struct Bad {
    const char* program;
    const char* message;
    double w1;
  };
  const std::vector<Bad> cases = {
      {"W1 = G4+1", " CALC G# reference too large", 1.0},      {"W1 = L4+1", " CALC L# reference too large", 1.0},
      {"W1 = P4+1", " CALC P# reference too large", 1.0},      {"W1 = V4+1", " CALC V# reference too large", 1.0},
      {"W1 = R2+1", " CALC R# reference too large", 1.0},      {"W1 = H3+1", " CALC H# reference too large", 1.0},
      {"W1 = Y2+1", " CALC Y# reference too large", 1.0},      {"W1 = S3+1", " CALC S# reference too large", 1.0},
      {"W1 = 5; W2 = 1", " CALC W# reference too large", 5.0}, {"W1 = 5; S9 = 1", " CALC S# reference too large", 5.0},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.program);
    calcarray_.reset();
    q7vxer.reset();
    ASSERT_EQ(compile(std::string("!CALC ") + c.program), ifcalc_result::kCompiled);
    Data d;
    docalc(calcarray_, d.view(1), debug_);
    EXPECT_EQ(d.weights, (std::vector<double>{c.w1, c.w1, c.w1}));
    EXPECT_EQ(d.solutions, (std::vector<double>{7, 8}));
    EXPECT_EQ(held_messages(), (std::vector<std::pair<int, std::string>>{{4, c.message}}));
  }
}

TEST_F(CalcTest, RecordThatCannotBeFetchedIsAnError) {
  ASSERT_EQ(compile("!CALC W1 = V1"), ifcalc_result::kCompiled);
  Data d;
  d.records.resize(2);  // record 3 is not in the store
  docalc(calcarray_, d.view(1), debug_);
  EXPECT_EQ(d.weights, (std::vector<double>{11, 21, 0}));
  EXPECT_TRUE(holds(4, " CALC could not fetch data record 3"));
}

TEST_F(CalcTest, NonFiniteResultIsAWarning) {
  // LOG(0) is minus infinity.
  ASSERT_EQ(compile("!CALC W1 = LOG(R1-1)"), ifcalc_result::kCompiled);
  Data d;
  docalc(calcarray_, d.view(1), debug_);
  EXPECT_TRUE(std::isinf(d.weights[0]));
  EXPECT_TRUE(holds(3, " CALC result is not a finite number"));
}

TEST_F(CalcTest, TableHoldsOneHundredRecords) {
  for (int k = 1; k <= 100; ++k) {
    ASSERT_EQ(compile("!CALC W1 = " + std::to_string(k)), ifcalc_result::kCompiled) << k;
  }
  EXPECT_EQ(calcarray_.count, 100);
  EXPECT_EQ(calcarray_.record[100].constant1, 100.0);

  ChannelCapture report(7);
  EXPECT_EQ(compile("!CALC W2 = 5"), ifcalc_result::kFailed);
  EXPECT_EQ(calcarray_.count, 100);
  EXPECT_EQ(calcarray_.record[100].constant1, 100.0);
  EXPECT_TRUE(holds(4, " CALC program exceeds 100 operations"));
  EXPECT_EQ(report.lines(),
            (Lines{" Warning: Skipping line !CALC W2 = 5", "          CALC program exceeds 100 operations in: W2=5"}));
  EXPECT_TRUE(jobline_.blank());
}

TEST_F(CalcTest, LineThatWouldOverflowIsDroppedWhole) {
  for (int k = 1; k <= 98; ++k) ASSERT_EQ(compile("!CALC W1 = 1"), ifcalc_result::kCompiled);
  // One copy fits, the three records of the second statement do not: the
  // whole line is dropped, so the table never holds half a program line.
  EXPECT_EQ(compile("!CALC Y1 = 2; W1 = 1/(R1*R1+1)"), ifcalc_result::kFailed);
  EXPECT_EQ(calcarray_.count, 98);
  EXPECT_EQ(compile("!CALC Y1 = 2; W1 = 1/R1"), ifcalc_result::kCompiled);
  EXPECT_EQ(calcarray_.count, 100);
}

TEST_F(CalcTest, MalformedStatementsAreRejected) {
  struct Bad {
    const char* program;
    const char* message;
  };
  const std::vector<Bad> cases = {
      {"W1 = (R1*2", " CALC unbalanced parentheses"},       {"W1 = R1*2)", " CALC unbalanced parentheses"},
      {"W1 = )R1(", " CALC unbalanced parentheses"},        {"W1 R1+2", " CALC no = in statement"},
      {"W1 == R1", " CALC more than one = in statement"},   {"W1 =", " CALC nothing right of ="},
      {"1 = R1", " CALC target is not a register: 1"},      {"W100 = R1", " CALC target is not a register: W100"},
      {"W1 = R1 +", " CALC missing operand after +"},       {"W1 = * R1", " CALC missing operand before *"},
      {"W1 = R1 * * R2", " CALC missing operand after *"},  {"W1 = R123", " CALC cannot read operand R123"},
      {"W1 = 1.2.3", " CALC cannot read operand 1.2.3"},    {"W1 = 2E", " CALC cannot read operand 2E"},
      {"W1 = R1 $ 2", " CALC cannot read operand R1$2"},    {"W1 = ()", " CALC empty expression"},
      {"W1 = FOO(R1)", " CALC unknown function FOO("},      {"W1 = R1(2)", " CALC unknown function R1("},
      {"W1 = (R1)(R2)", " CALC missing operator after )"},  {"W1 = (R1)2", " CALC missing operator after )"},
      {"W1 = MAX(R1)", " CALC MAX takes two arguments"},    {"W1 = MIN(R1,R2,R3)", " CALC MIN takes two arguments"},
      {"W1 = ABS(R1,R2)", " CALC ABS takes one argument"},  {"W1 = R1,R2", " CALC comma outside MAX or MIN"},
      {"W1 = (R1,R2)*2", " CALC comma outside MAX or MIN"}, {"W1 = A+1", " CALC letters A-F are reserved: A"},
      {"C2 = R1", " CALC letters A-F are reserved: C2"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.program);
    calcarray_.reset();
    q7vxer.reset();
    ASSERT_EQ(compile("!CALC W2 = 1; " + std::string(c.program)), ifcalc_result::kFailed);
    EXPECT_EQ(calcarray_.count, 0);  // the good statement before it goes too
    EXPECT_EQ(held_messages(), (std::vector<std::pair<int, std::string>>{{4, c.message}}));
    EXPECT_TRUE(jobline_.blank());
  }
}

TEST_F(CalcTest, UnbalancedLineWarnsOnTheReport) {
  ChannelCapture report(7);
  EXPECT_EQ(compile("!CALC W1 = 1/(R1*R1+1; W2 = 3 and more text beyond forty characters"), ifcalc_result::kFailed);
  const Lines lines = report.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], " Warning: Skipping line !CALC W1 = 1/(R1*R1+1; W2 = 3 and more t");
  EXPECT_EQ(lines[1], "          CALC unbalanced parentheses in: W1=1/(R1*R1+1");
}

TEST_F(CalcTest, LongStatementsUseFurtherTemporaries) {
  // Seven operations: temporaries A0..F0, then G0 for the sum of the six
  // products, retargeted to W1.  1*2 + 2*2 + ... hand value: with R1 = 1,
  // 1+2+3+4+5+6+7 = 28.
  ASSERT_EQ(compile("!CALC W1 = R1+R1*2+R1*3+R1*4+R1*5+R1*6+R1*7"), ifcalc_result::kCompiled);
  EXPECT_EQ(calcarray_.count, 12);
  Data d;
  docalc(calcarray_, d.view(1), debug_);
  EXPECT_EQ(d.weights[0], 28.0);

  // More than 26 intermediate results cannot be named.
  std::string program = "!CALC W1 = R1";
  for (int k = 0; k < 27; ++k) program += "+R1*2";
  calcarray_.reset();
  EXPECT_EQ(compile(program), ifcalc_result::kFailed);
  EXPECT_TRUE(holds(4, " CALC statement needs more than 26 temporaries"));
  EXPECT_EQ(calcarray_.count, 0);
}

TEST_F(CalcTest, TargetOfOtherLetterWarnsOnEarlyRows) {
  // " CALC WARNING" for the first two rows while the iteration does not
  // exceed the trait count; three one-trait records at iteration 1: rows 1
  // and 2.
  ASSERT_EQ(compile("!CALC G1 = R1"), ifcalc_result::kCompiled);
  Data d;
  ChannelCapture report(7);
  docalc(calcarray_, d.view(1), debug_);
  EXPECT_EQ(report.lines(), (Lines{" CALC WARNING: G1 is treated as G0", " CALC WARNING: G1 is treated as G0"}));
  ChannelCapture later(7);
  docalc(calcarray_, d.view(2), debug_);
  EXPECT_TRUE(later.lines().empty());
}

TEST_F(CalcTest, AverageWeightNoticeAndSampleRows) {
  // W1 = 1/(R1*R1+1) on residuals 1, 2, 0.5: weights 0.5, 0.2, 0.8, mean
  // 1.5/3 = 0.5.  The sample line shows the rows that exist (row 1 only
  // here): hat 0.25, residual 1, weight 0.5, response 10.
  ASSERT_EQ(compile("!CALC W1 = 1/(R1*R1+1)"), ifcalc_result::kCompiled);
  Data d;
  ChannelCapture stats(11);
  ChannelCapture log(19);
  docalc(calcarray_, d.view(1), debug_);
  EXPECT_NEAR(d.weights[0], 0.5, 1e-15);
  EXPECT_NEAR(d.weights[1], 0.2, 1e-15);
  EXPECT_NEAR(d.weights[2], 0.8, 1e-15);
  EXPECT_EQ(stats.lines(), (Lines{" Notice: Average recalculated weight 1      0.5000"}));
  EXPECT_EQ(log.lines(), (Lines{" CALC HRWY      0.2500      1.0000      0.5000     10.0000"}));
}

TEST_F(CalcTest, DebugTraceOfTheFirstRecord) {
  debug_ = true;
  ASSERT_EQ(compile("!CALC W1 = MAX(R1*3, 2)"), ifcalc_result::kCompiled);
  Data d;
  ChannelCapture log(19);
  docalc(calcarray_, d.view(1), debug_);
  // Record 1 is the product 1*3 = 3, record 2 is MAX(3, 2) = 3 into W1;
  // then the rows (weight 3, response 10, hat 0.25).
  const Lines lines = log.lines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], " CALC   1      3.0000 =       1.0000*      3.0000");
  EXPECT_EQ(lines[1], " CALC   2      3.0000 = MAX(      3.0000,      2.0000)");
  EXPECT_EQ(lines[2], " CALC record");
  EXPECT_EQ(lines[3], " WT, OBS, HAT");
  EXPECT_EQ(lines[4], "       1      3.0000     10.0000      0.2500");
}

}  // namespace
}  // namespace ostrel
