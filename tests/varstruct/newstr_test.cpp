// Records made from one column: class, sub-kind, parameter counts,
// starting values, type and constraint codes, messages and limits.
//
// Expected figures are worked out by hand from the construction rules:
// the starting variance S, the fractional constants as the doubles their
// single-precision values widen to (sp(0.1f) is 0.10000000149011612), and
// the products written out as the rules state them.  The perturbed XFA
// loadings (S = 0.1) come from numpy:
//   python3 -c "import numpy as np; f=np.float32; l=np.sqrt(np.float64(f(0.04))*np.float64(f(0.1)));
//     print([repr(l*(np.float64(f(0.2))*(j%4-1.5)*(j%7-2.5))) for j in range(6,10)])"
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "run/run_states.h"
#include "support/run_tables.h"
#include "shared/numbers.h"
#include "support/structure_fixture.h"
#include "varstruct/newstr.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

namespace sm = structure_model;
using testing_support::StructureTest;

// Runs of equal values: {count, value}.
using ValueRuns = std::vector<std::pair<int32_t, double>>;
using CodeRuns = std::vector<std::pair<int32_t, int32_t>>;

std::vector<double> expand(const ValueRuns& runs) {
  std::vector<double> out;
  for (const auto& [n, v] : runs) out.insert(out.end(), static_cast<std::size_t>(n), v);
  return out;
}
std::vector<int32_t> expand(const CodeRuns& runs) {
  std::vector<int32_t> out;
  for (const auto& [n, v] : runs) out.insert(out.end(), static_cast<std::size_t>(n), v);
  return out;
}

class NewstrTest : public StructureTest {
 protected:
  void SetUp() override {
    StructureTest::SetUp();
    row_ = add_factor("row", 3, 8);
  }

  // Model term 1 holds the value S = 0.5 and constraint code 3 (U); two
  // model terms occupy parameters 1 and 2.
  void two_model_terms() {
    value_[1] = 0.5;
    constraint_[1] = constraint_code::kUnbounded;
    total_ = 2;
  }

  Status make(int32_t column, int32_t term_index = 0, bool unit_start = false, int32_t term_column = 0) {
    int32_t correlations = -5;
    return newstr(record(1), column, trait_, term_index, correlations, term_column == 0 ? column : term_column, params_,
                  unit_start, run_structure_state(test_run_state()));
  }

  std::vector<double> values(int32_t first, int32_t count) const {
    return std::vector<double>(value_.begin() + first, value_.begin() + first + count);
  }
  std::vector<int32_t> types(int32_t first, int32_t count) const {
    return std::vector<int32_t>(type_.begin() + first, type_.begin() + first + count);
  }
  std::vector<int32_t> constraints(int32_t first, int32_t count) const {
    return std::vector<int32_t>(constraint_.begin() + first, constraint_.begin() + first + count);
  }

  int32_t row_ = 0;
  // Packed 3 x 3 trait covariance matrix; [0] unused.
  std::vector<double> trait_{0.0, 4.0, 1.0, 9.0, 0.5, 2.0, 16.0};
};

// Every model of the name table with no suffix, V and H (and the other
// suffixes where they differ), on a 3-level factor, seeded by a model term
// of value S = 0.5 and constraint code 3.
TEST_F(NewstrTest, EveryModelGivesItsClassCountsValuesAndCodes) {
  const double S = 0.5;
  const double U = kUntouched;
  const double P1 = sp(0.1f), P3 = sp(0.3f);
  const double Phi = sp(0.2f);     // ARMA's phi starts apart from theta (0.1)
  const double V9 = sp(0.9f) * S;  // the V variance
  const double H1 = sp(0.1f) * S;  // H (and L, Q, C, S) variances; DIAG values
  const double O2 = sp(0.2f) * S;  // US and ANTE off the diagonal
  const double C1 = sp(0.1f) * std::sqrt(S), C3 = sp(0.3f) * std::sqrt(S);
  const double F2 = sp(0.2f) * std::sqrt(S), F4 = sp(0.04f) * S;
  const double X4 = sp(0.04f) * S, XL = std::sqrt(sp(0.04f) * S);
  const ValueRuns kTriangle{{1, S}, {1, O2}, {1, S}, {2, O2}, {1, S}};  // usante, 3 x 3
  const ValueRuns kChol{{1, C3}, {1, C1}, {1, C3}, {2, C1}, {1, C3}};   // diagonal 1, 3, 6

  struct Case {
    const char* label;
    int32_t model, suffix, order;
    int32_t form_class, sub_kind, count, model_count;
    ValueRuns values;
    CodeRuns types;
    bool scale = false;  // word 13 holds the last parameter (the V variance)
    int32_t factor = 0;  // word 8
    int32_t code = 3;    // constraint code of every parameter
  };
  const Case cases[] = {
      {"IDEN", sm::kIdentity, 0, 1, 0, 1, 0, 0, {}, {}},
      {"IDENV", sm::kIdentity, 1, 1, 0, 1, 1, 0, {{1, S}}, {{1, 2}}},
      {"IDENH", sm::kIdentity, 2, 1, 8, 1, 3, 0, {{3, S}}, {{3, 2}}},
      {"AR1", sm::kAr, 0, 1, 1, 1, 1, 1, {{1, P1}}, {{1, 3}}},
      {"AR1V", sm::kAr, 1, 1, 1, 1, 2, 1, {{1, P1}, {1, V9}}, {{1, 3}, {1, 2}}, true},
      {"AR1H", sm::kAr, 2, 1, 1, 1, 4, 1, {{1, P1}, {3, H1}}, {{1, 3}, {3, 2}}},
      {"AR5 is cut to 3", sm::kAr, 0, 5, 1, 1, 3, 3, {{3, P1}}, {{3, 3}}},
      {"AR0 counts as 1", sm::kAr, 0, 0, 1, 1, 1, 1, {{1, P1}}, {{1, 3}}},
      // L, Q, C, S append as many variances as their suffix number (3..6);
      // the last n = 3 take 0.1 S, places between keep the prefill 0.1 or
      // stay unset.
      {"AR1L", sm::kAr, 3, 1, 1, 1, 4, 1, {{1, P1}, {3, H1}}, {{1, 3}, {3, 2}}},
      {"AR1Q", sm::kAr, 4, 1, 1, 1, 5, 2, {{2, P1}, {3, H1}}, {{1, 3}, {4, 2}}},
      {"AR1C", sm::kAr, 5, 1, 1, 1, 6, 3, {{3, P1}, {3, H1}}, {{1, 3}, {5, 2}}},
      {"AR1S", sm::kAr, 6, 1, 1, 1, 7, 4, {{3, P1}, {1, U}, {3, H1}}, {{1, 3}, {6, 2}}},
      {"MA3 is cut to 2", sm::kMa, 0, 3, 2, 1, 2, 2, {{2, P1}}, {{2, 3}}},
      {"MA1V", sm::kMa, 1, 1, 2, 1, 2, 1, {{1, P1}, {1, V9}}, {{1, 3}, {1, 2}}, true},
      {"MA2H", sm::kMa, 2, 2, 2, 1, 5, 2, {{2, P1}, {3, H1}}, {{2, 3}, {3, 2}}},
      {"ARMA", sm::kArma, 0, 1, 3, 1, 2, 2, {{1, Phi}, {1, P1}}, {{2, 3}}},
      {"ARMAV", sm::kArma, 1, 1, 3, 1, 3, 2, {{1, Phi}, {1, P1}, {1, V9}}, {{2, 3}, {1, 2}}, true},
      {"ARMAH", sm::kArma, 2, 1, 3, 1, 5, 2, {{1, Phi}, {1, P1}, {3, H1}}, {{2, 3}, {3, 2}}},
      {"CORU", sm::kCorU, 0, 1, 5, 1, 1, 1, {{1, P3}}, {{1, 3}}},
      {"CORUV", sm::kCorU, 1, 1, 5, 1, 2, 1, {{1, P3}, {1, V9}}, {{1, 3}, {1, 2}}, true},
      {"CORUH", sm::kCorU, 2, 1, 5, 1, 4, 1, {{1, P3}, {3, H1}}, {{1, 3}, {3, 2}}},
      {"CORB", sm::kCorB, 0, 1, 5, 1, 2, 2, {{2, P3}}, {{2, 3}}},
      {"CORBV", sm::kCorB, 1, 1, 5, 1, 3, 2, {{2, P3}, {1, V9}}, {{2, 3}, {1, 2}}, true},
      {"CORBH", sm::kCorB, 2, 1, 5, 1, 5, 2, {{2, P3}, {3, H1}}, {{2, 3}, {3, 2}}},
      {"CORG", sm::kCorG, 0, 1, 5, 1, 3, 3, {{3, P3}}, {{3, 3}}},
      {"CORGV", sm::kCorG, 1, 1, 5, 1, 4, 3, {{3, P3}, {1, V9}}, {{3, 3}, {1, 2}}, true},
      {"CORGH", sm::kCorG, 2, 1, 5, 1, 6, 3, {{3, P3}, {3, H1}}, {{3, 3}, {3, 2}}},
      {"OWN2", sm::kOwn, 0, 2, 7, 1, 2, 2, {{2, P1}}, {{2, 2}}},
      {"OWN4 sets three values", sm::kOwn, 0, 4, 7, 1, 4, 4, {{3, P1}, {1, U}}, {{4, 2}}},
      {"OWN1V", sm::kOwn, 1, 1, 7, 1, 2, 1, {{1, P1}, {1, V9}}, {{2, 2}}, true},
      {"OWN1H", sm::kOwn, 2, 1, 7, 1, 4, 1, {{1, P1}, {3, H1}}, {{4, 2}}},
      {"SAR3 is cut to 2", sm::kSar, 0, 3, 14, 1, 2, 2, {{2, P1}}, {{2, 3}}},
      {"SAR1V", sm::kSar, 1, 1, 14, 1, 2, 1, {{1, P1}, {1, V9}}, {{1, 3}, {1, 2}}, true},
      {"SAR1H", sm::kSar, 2, 1, 14, 1, 4, 1, {{1, P1}, {3, H1}}, {{1, 3}, {3, 2}}},
      {"EUC", sm::kEuc, 0, 1, 6, 3, 1, 1, {{1, P1}}, {{1, 3}}},
      {"EUCV", sm::kEuc, 1, 1, 6, 3, 2, 1, {{1, P1}, {1, V9}}, {{1, 3}, {1, 2}}, true},
      {"EUCH", sm::kEuc, 2, 1, 6, 3, 4, 1, {{1, P1}, {3, H1}}, {{1, 3}, {3, 2}}},
      {"EXP", sm::kExp, 0, 1, 6, 1, 1, 1, {{1, P1}}, {{1, 3}}},
      {"EXPV", sm::kExp, 1, 1, 6, 1, 2, 1, {{1, P1}, {1, V9}}, {{1, 3}, {1, 2}}, true},
      {"EXPH", sm::kExp, 2, 1, 6, 1, 4, 1, {{1, P1}, {3, H1}}, {{1, 3}, {3, 2}}},
      {"GAU", sm::kGau, 0, 1, 6, 2, 1, 1, {{1, P1}}, {{1, 2}}},
      {"GAUV", sm::kGau, 1, 1, 6, 2, 2, 1, {{1, P1}, {1, V9}}, {{2, 2}}, true},
      {"GAUH", sm::kGau, 2, 1, 6, 2, 4, 1, {{1, P1}, {3, H1}}, {{4, 2}}},
      {"IEXP", sm::kIExp, 0, 1, 6, 1, 1, 1, {{1, P1}}, {{1, 3}}},
      {"IEXPV", sm::kIExp, 1, 1, 6, 1, 2, 1, {{1, P1}, {1, V9}}, {{1, 3}, {1, 2}}, true},
      {"IEXPH", sm::kIExp, 2, 1, 6, 1, 4, 1, {{1, P1}, {3, H1}}, {{1, 3}, {3, 2}}},
      {"IGAU", sm::kIGau, 0, 1, 6, 2, 1, 1, {{1, P1}}, {{1, 3}}},
      {"IGAUV", sm::kIGau, 1, 1, 6, 2, 2, 1, {{1, P1}, {1, V9}}, {{1, 3}, {1, 2}}, true},
      {"IGAUH", sm::kIGau, 2, 1, 6, 2, 4, 1, {{1, P1}, {3, H1}}, {{1, 3}, {3, 2}}},
      {"IEUC", sm::kIEuc, 0, 1, 6, 3, 1, 1, {{1, P1}}, {{1, 3}}},
      {"IEUCV", sm::kIEuc, 1, 1, 6, 3, 2, 1, {{1, P1}, {1, V9}}, {{1, 3}, {1, 2}}, true},
      {"IEUCH", sm::kIEuc, 2, 1, 6, 3, 4, 1, {{1, P1}, {3, H1}}, {{1, 3}, {3, 2}}},
      {"SPH1", sm::kSph, 0, 1, 6, 4, 1, 1, {{1, P1}}, {{1, 2}}},
      {"SPH3 is cut to 2", sm::kSph, 0, 3, 6, 4, 2, 2, {{2, P1}}, {{2, 2}}},
      {"SPH1V", sm::kSph, 1, 1, 6, 4, 2, 1, {{1, P1}, {1, V9}}, {{2, 2}}, true},
      {"SPH1H", sm::kSph, 2, 1, 6, 4, 4, 1, {{1, P1}, {3, H1}}, {{4, 2}}},
      {"AEXP", sm::kAExp, 0, 1, 6, 1, 2, 2, {{2, P1}}, {{1, 3}, {1, 2}}},
      {"AEXPV", sm::kAExp, 1, 1, 6, 1, 3, 2, {{2, P1}, {1, V9}}, {{1, 3}, {2, 2}}, true},
      {"AEXPH", sm::kAExp, 2, 1, 6, 1, 5, 2, {{2, P1}, {3, H1}}, {{1, 3}, {4, 2}}},
      {"AGAU", sm::kAGau, 0, 1, 6, 2, 2, 2, {{2, P1}}, {{1, 3}, {1, 2}}},
      {"AGAUV", sm::kAGau, 1, 1, 6, 2, 3, 2, {{2, P1}, {1, V9}}, {{1, 3}, {2, 2}}, true},
      {"AGAUH", sm::kAGau, 2, 1, 6, 2, 5, 2, {{2, P1}, {3, H1}}, {{1, 3}, {4, 2}}},
      {"LIN1", sm::kLin, 0, 1, 6, 6, 1, 1, {{1, P1}}, {{1, 2}}},
      {"LIN4 is cut to 2", sm::kLin, 0, 4, 6, 6, 2, 2, {{2, P1}}, {{2, 2}}},
      {"LIN1V", sm::kLin, 1, 1, 6, 6, 2, 1, {{1, P1}, {1, V9}}, {{2, 2}}, true},
      {"LIN1H", sm::kLin, 2, 1, 6, 6, 4, 1, {{1, P1}, {3, H1}}, {{4, 2}}},
      {"LVR3 is cut to 2", sm::kLvr, 0, 3, 6, 7, 2, 2, {{2, P1}}, {{2, 2}}},
      {"LVR1V", sm::kLvr, 1, 1, 6, 7, 2, 1, {{1, P1}, {1, V9}}, {{2, 2}}, true},
      {"LVR1H", sm::kLvr, 2, 1, 6, 7, 4, 1, {{1, P1}, {3, H1}}, {{4, 2}}},
      // AINV and GIV: the appended variances keep the prefill 0.1 and no type.
      {"AINV", sm::kPedigree, 0, 1, -2, 1, 0, 0, {}, {}},
      {"AINVV", sm::kPedigree, 1, 1, -2, 1, 1, 0, {{1, P1}}, {{1, 0}}},
      {"AINVH", sm::kPedigree, 2, 1, -2, 1, 3, 0, {{3, P1}}, {{3, 0}}},
      {"GIV2", sm::kGInverse, 0, 2, -4, 1, 0, 0, {}, {}},
      {"GIV0 counts as 1", sm::kGInverse, 0, 0, -3, 1, 0, 0, {}, {}},
      {"GIV2V", sm::kGInverse, 1, 2, -4, 1, 1, 0, {{1, P1}}, {{1, 0}}},
      {"GIV2H", sm::kGInverse, 2, 2, -4, 1, 3, 0, {{3, P1}}, {{3, 0}}},
      {"CIR1", sm::kCir, 0, 1, 6, 5, 1, 1, {{1, P1}}, {{1, 2}}},
      {"CIR3 is cut to 2", sm::kCir, 0, 3, 6, 5, 2, 2, {{2, P1}}, {{2, 2}}},
      {"CIR1V", sm::kCir, 1, 1, 6, 5, 2, 1, {{1, P1}, {1, V9}}, {{2, 2}}, true},
      {"CIR1H", sm::kCir, 2, 1, 6, 5, 4, 1, {{1, P1}, {3, H1}}, {{4, 2}}},
      {"MAT1", sm::kMat, 0, 1, 6, 9, 1, 1, {{1, P1}}, {{1, 7}}},
      {"MAT7 is cut to 5", sm::kMat, 0, 7, 6, 9, 5, 5, {{5, P1}}, {{5, 7}}},
      {"MAT1V", sm::kMat, 1, 1, 6, 9, 2, 1, {{1, P1}, {1, V9}}, {{2, 7}}, true},
      {"MAT1H", sm::kMat, 2, 1, 6, 9, 4, 1, {{1, P1}, {3, H1}}, {{4, 7}}},
      // The models that carry their own variances ignore V and H.
      {"DIAG", sm::kDiag, 0, 1, 8, 1, 3, 0, {{3, H1}}, {{3, 2}}},
      {"DIAGV", sm::kDiag, 1, 1, 8, 1, 3, 0, {{3, H1}}, {{3, 2}}},
      {"DIAGH", sm::kDiag, 2, 1, 8, 1, 3, 0, {{3, H1}}, {{3, 2}}},
      {"US", sm::kUs, 0, 1, 9, 1, 6, 0, kTriangle, {{6, 0}}},
      {"USV", sm::kUs, 1, 1, 9, 1, 6, 0, kTriangle, {{6, 0}}},
      {"USH", sm::kUs, 2, 1, 9, 1, 6, 0, kTriangle, {{6, 0}}},
      {"FA1", sm::kFa, 0, 1, 10, 1, 6, 0, {{3, P3}, {3, S}}, {{3, 3}, {3, 0}}, false, 1},
      {"FA2", sm::kFa, 0, 2, 10, 2, 9, 0, {{3, P3}, {3, P1}, {3, S}}, {{6, 3}, {3, 0}}, false, 1},
      {"FA5 is cut to n - 1", sm::kFa, 0, 5, 10, 2, 9, 0, {{3, P3}, {3, P1}, {3, S}}, {{6, 3}, {3, 0}}, false, 1},
      {"FA1V", sm::kFa, 1, 1, 10, 1, 6, 0, {{3, P3}, {3, S}}, {{3, 3}, {3, 0}}, false, 1},
      {"FA1H", sm::kFa, 2, 1, 10, 1, 6, 0, {{3, P3}, {3, S}}, {{3, 3}, {3, 0}}, false, 1},
      {"CHOL1", sm::kChol, 0, 1, 11, 2, 6, 0, kChol, {{6, 2}}},
      {"CHOL5", sm::kChol, 0, 5, 11, 3, 6, 0, kChol, {{6, 2}}},
      {"CHOL1V", sm::kChol, 1, 1, 11, 2, 6, 0, kChol, {{6, 2}}},
      {"CHOL1H", sm::kChol, 2, 1, 11, 2, 6, 0, kChol, {{6, 2}}},
      {"CHOL1C", sm::kChol, 5, 1, 11, -2, 6, 0, kChol, {{6, 2}}},
      {"ANTE1", sm::kAnte, 0, 1, 12, 2, 6, 0, kTriangle, {{6, 0}}},
      {"ANTE3", sm::kAnte, 0, 3, 12, 3, 6, 0, kTriangle, {{6, 0}}},
      {"ANTE1V", sm::kAnte, 1, 1, 12, 2, 6, 0, kTriangle, {{6, 0}}},
      {"ANTE1H", sm::kAnte, 2, 1, 12, 2, 6, 0, kTriangle, {{6, 0}}},
      {"FACV1", sm::kFacv, 0, 1, 13, 1, 6, 0, {{3, F2}, {3, F4}}, {{6, 2}}, false, 1},
      {"FACV2", sm::kFacv, 0, 2, 13, 2, 9, 0, {{6, F2}, {3, F4}}, {{9, 2}}, false, 1},
      {"FACV1V", sm::kFacv, 1, 1, 13, 1, 6, 0, {{3, F2}, {3, F4}}, {{6, 2}}, false, 1},
      {"FACV1H", sm::kFacv, 2, 1, 13, 1, 6, 0, {{3, F2}, {3, F4}}, {{6, 2}}, false, 1},
      {"RRNK", 30, 0, 1, 0, 1, 0, 0, {}, {}},
      {"RRNKV", 30, 1, 1, 0, 1, 1, 0, {{1, V9}}, {{1, 0}}, true},
      {"RRNKH", 30, 2, 1, 0, 1, 3, 0, {{3, H1}}, {{3, 0}}},
      // XFA keeps the larger of the existing code (0 here) and 1.
      {"XFA1", sm::kXfa, 0, 1, 15, 1, 4, 0, {{2, X4}, {2, XL}}, {{2, 2}, {2, 6}}, false, 1, 1},
      {"XFA2", sm::kXfa, 0, 2, 15, 2, 3, 0, {{1, X4}, {2, XL}}, {{1, 2}, {2, 6}}, false, 1, 1},
      {"XFA1V", sm::kXfa, 1, 1, 15, 1, 4, 0, {{2, X4}, {2, XL}}, {{2, 2}, {2, 6}}, false, 1, 1},
      {"XFA1H", sm::kXfa, 2, 1, 15, 1, 4, 0, {{2, X4}, {2, XL}}, {{2, 2}, {2, 6}}, false, 1, 1},
      // Codes past XFA (the places of NRM and GRM in the name table, and
      // beyond) fall in the last row, as RRNK.
      {"code 32", 32, 0, 1, 0, 1, 0, 0, {}, {}},
      {"code 33V", 33, 1, 1, 0, 1, 1, 0, {{1, V9}}, {{1, 0}}, true},
      {"code 45H", 45, 2, 1, 0, 1, 3, 0, {{3, H1}}, {{3, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    two_model_terms();
    const int32_t col = add_structure("x(row)", c.model, row_, c.suffix, c.order, 3);
    ASSERT_TRUE(make(col, 1).ok());
    const StructureRecord r = record(1);
    EXPECT_EQ(r.form_class(), c.form_class);
    EXPECT_EQ(r.sub_kind(), c.sub_kind);
    EXPECT_EQ(r.parameter_count(), c.count);
    EXPECT_EQ(r.model_parameter_count(), c.model_count);
    EXPECT_EQ(r.first_parameter(), c.count > 0 ? 3 : 0);
    EXPECT_EQ(r.scale_parameter(), c.scale ? 2 + c.count : 0);
    EXPECT_EQ(r.factor_flag(), c.factor);
    EXPECT_EQ(r.dimension(), 3);
    EXPECT_EQ(r.coordinate_field(), 8);  // the row factor's input field
    EXPECT_EQ(r.term_column(), col);
    EXPECT_EQ(r.structure_column(), col);
    EXPECT_EQ(r.level_divisor(), 1);
    for (int32_t w : r.words(StructureWord::kSubStructureCount, StructureWord::kCoordinatePosition)) EXPECT_EQ(w, 0);
    EXPECT_EQ(total_, 2 + c.count);
    EXPECT_EQ(values(3, c.count), expand(c.values));
    EXPECT_EQ(types(3, c.count), expand(c.types));
    EXPECT_EQ(constraints(3, c.count), std::vector<int32_t>(static_cast<std::size_t>(c.count), c.code));
    EXPECT_EQ(value_[1], 0.5);  // the model terms' own values stay
    EXPECT_EQ(value_[2], kUntouched);
    TearDown();
  }
}

// The starting variance S: 0.1, or 1.0 for a residual structure; the
// model term's value; half the first trait variance with several residual
// traits and sections or the sigma parameterisation; 0.05 for a G
// structure of a non-normal response.  Seen as the value of IDEN V.
TEST_F(NewstrTest, StartingVarianceFollowsTheRunState) {
  struct Case {
    const char* label;
    bool unit_start;
    int32_t term_index, residual_traits, sections, sigma, distribution;
    double expected;
  };
  // trait_[1] = 4.0, so the halving gives S x 2.
  const Case cases[] = {
      {"G structure", false, 0, 0, 0, 0, 1, sp(0.1f)},
      {"R structure", true, 0, 0, 0, 0, 1, 1.0},
      {"model term value", false, 1, 0, 0, 0, 1, 0.75},
      {"two traits, two sections", true, 0, 2, 2, 0, 1, 2.0},
      {"two traits, no section", true, 0, 2, 0, 0, 1, 1.0},
      {"one trait, two sections", false, 0, 1, 2, 0, 1, sp(0.1f) * 0.5 * 4.0},
      {"sigma parameterisation", false, 1, 0, 0, 1, 1, 0.75 * 0.5 * 4.0},
      {"binomial G structure", false, 1, 0, 0, 0, 2, sp(0.05f)},
      {"binomial R structure", true, 0, 0, 0, 0, 2, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    value_[1] = 0.75;
    constraint_[1] = 1;
    total_ = 1;
    workin.residual_trait_count = c.residual_traits;
    workin.section_count = c.sections;
    dataline.variance_scale = c.sigma;
    modelline.distribution = c.distribution;
    const int32_t col = add_structure("idv(row)", sm::kIdentity, row_, 1, 0, 3);
    ASSERT_TRUE(make(col, c.term_index, c.unit_start).ok());
    ASSERT_EQ(record(1).parameter_count(), 1);
    EXPECT_EQ(value_[2], c.expected);
    TearDown();
  }
}

// With unit start, no sigma mode and one section, a V suffix adds no
// variance (the section variance is the scale).
TEST_F(NewstrTest, ResidualStructureOfOneSectionDropsTheVVariance) {
  struct Case {
    const char* label;
    bool unit_start;
    int32_t sections, sigma;
    int32_t count;
  };
  const Case cases[] = {
      {"R, one section", true, 1, 0, 1},  {"R, gamma scale", true, 1, -1, 1},
      {"R, two sections", true, 2, 0, 2}, {"R, sigma parameterisation", true, 1, 1, 2},
      {"G structure", false, 1, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    workin.section_count = c.sections;
    dataline.variance_scale = c.sigma;
    const int32_t col = add_structure("ar1v(row)", sm::kAr, row_, 1, 1, 3);
    ASSERT_TRUE(make(col, 0, c.unit_start).ok());
    EXPECT_EQ(record(1).parameter_count(), c.count);
    EXPECT_EQ(record(1).model_parameter_count(), 1);
    EXPECT_EQ(record(1).scale_parameter(), c.count == 2 ? 2 : 0);
    TearDown();
  }
}

// Without a model term every new parameter is P; a model term's code is
// taken when it is at least 1.
TEST_F(NewstrTest, ConstraintCodesComeFromTheModelTerm) {
  struct Case {
    int32_t term_index, term_code;
    int32_t expected;
  };
  const Case cases[] = {{0, 4, 1}, {1, 4, 4}, {1, 0, 1}, {1, -3, 1}, {1, 3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.term_index) + "/" + std::to_string(c.term_code));
    SetUp();
    value_[1] = 0.2;
    constraint_[1] = c.term_code;
    total_ = 1;
    const int32_t col = add_structure("ar1h(row)", sm::kAr, row_, 2, 1, 3);
    ASSERT_TRUE(make(col, c.term_index).ok());
    EXPECT_EQ(constraints(2, 4), std::vector<int32_t>(4, c.expected));
    TearDown();
  }
}

TEST_F(NewstrTest, CorrelationModelsCountTheirCorrelations) {
  struct Case {
    int32_t model, suffix;
    int32_t levels;
    int32_t expected;  // -5: not written
  };
  const Case cases[] = {{sm::kCorU, 0, 5, 1}, {sm::kCorB, 2, 5, 4}, {sm::kCorG, 1, 5, 10}, {sm::kAr, 0, 5, -5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    SetUp();
    const int32_t f = add_factor("plot", c.levels, 2);
    const int32_t col = add_structure("cor(plot)", c.model, f, c.suffix, 1, c.levels);
    int32_t correlations = -5;
    ASSERT_TRUE(
        newstr(record(1), col, trait_, 0, correlations, col, params_, false, run_structure_state(test_run_state()))
            .ok());
    EXPECT_EQ(correlations, c.expected);
    TearDown();
  }
}

// Columns that are no structure function: a class, no parameters, no line.
TEST_F(NewstrTest, PlainColumnsTakeAClassOnly) {
  const int32_t animal = add_column("animal", 50, 1, column_kind::kPedigree, -1, 3, 1);
  const int32_t giv3 = add_column("giv3(line)", 7, 1, column_kind::kIdentity, 0, 5, 4);
  const int32_t ide = add_column("ide(line)", 7, 1, column_kind::kIdentity, 0, 5, 1);
  struct Case {
    int32_t column;
    int32_t form_class, dimension, coordinate;
  };
  const Case cases[] = {{row_, 0, 3, 8}, {animal, -2, 50, 4}, {giv3, -5, 7, 6}, {ide, 0, 7, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    total_ = 0;
    ASSERT_TRUE(make(c.column, 0, false, 1).ok());
    const StructureRecord r = record(1);
    EXPECT_EQ(r.form_class(), c.form_class);
    EXPECT_EQ(r.dimension(), c.dimension);
    EXPECT_EQ(r.coordinate_field(), c.coordinate);
    EXPECT_EQ(r.parameter_count(), 0);
    EXPECT_EQ(r.first_parameter(), 0);
    EXPECT_EQ(r.sub_kind(), 1);
    EXPECT_EQ(r.term_column(), 1);
    EXPECT_EQ(r.structure_column(), c.column);
    EXPECT_EQ(total_, 0);
  }
  EXPECT_EQ(value_[1], kUntouched);  // not even the prefill
  EXPECT_TRUE(report_lines().empty());
}

// The coordinate field is the input field of the structure's argument;
// a structure of a number has none, and a dev( column is no coordinate pair.
TEST_F(NewstrTest, CoordinateFieldIsTheArgumentsInputField) {
  const int32_t x = add_column("x", 1, 1, 0, 0, 11, 0);  // input field 12
  const int32_t dev = add_column("dev(x)", 9, 1, column_kind::kFactorOfVariate, 0, 11, 14);
  const int32_t on_x = add_structure("exp(x)", sm::kExp, x, 0, 1, 9);
  const int32_t on_number = add_structure("ar1(10)", sm::kAr, 0, 0, 1, 10);
  const int32_t on_dev = add_structure("exp(dev(x))", sm::kExp, dev, 0, 1, 9);
  const std::pair<int32_t, int32_t> cases[] = {{on_x, 12}, {on_number, 0}, {on_dev, 12}, {dev, 12}};
  for (const auto& [column, field] : cases) {
    SCOPED_TRACE(column);
    total_ = 0;
    ASSERT_TRUE(make(column).ok());
    EXPECT_EQ(record(1).coordinate_field(), field);
  }
}

// XFA made from an "xfa" column: k from the real argument, the model word
// rewritten, loadings from the third one on spread by the fixed pattern.
TEST_F(NewstrTest, XfaColumnSpreadsItsLoadings) {
  const int32_t site = add_factor("site", 3, 1);
  const int32_t xfa = add_column("xfa(site,2)", 5, 1, column_kind::kExtendedFa, 0, 0, 2, 2.0);
  ASSERT_TRUE(make(xfa).ok());
  const StructureRecord r = record(1);
  EXPECT_EQ(table_column(xfa).structure_model(), sm::kXfa);
  EXPECT_EQ(r.form_class(), form_class::kXfa);
  EXPECT_EQ(r.sub_kind(), 2);
  EXPECT_EQ(r.factor_flag(), 1);
  EXPECT_EQ(r.parameter_count(), 9);  // (k + 1)(n - k), k = 2, n = 5
  EXPECT_EQ(r.coordinate_field(), 1);
  const double s = sp(0.1f);
  const double specific = sp(0.04f) * s;
  const double loading = std::sqrt(specific);
  // Places 6..9 (m + 3 on, m = 3): (j mod 4 - 1.5) x (j mod 7 - 2.5) is
  // 0.5 x 3.5, 1.5 x -2.5, -1.5 x -1.5, -0.5 x -0.5.
  const std::vector<double> expected{specific,
                                     specific,
                                     specific,
                                     loading,
                                     loading,
                                     0.022135943868567102,
                                     -0.04743416543264379,
                                     0.028460499259586273,
                                     0.003162277695509586};
  EXPECT_EQ(values(1, 9), expected);
  EXPECT_EQ(types(1, 9), (std::vector<int32_t>{2, 2, 2, 6, 6, 6, 6, 6, 6}));
  EXPECT_EQ(constraints(1, 9), std::vector<int32_t>(9, 1));
  (void)site;
}

// A reduced-rank column: specific variances 0 and fixed at zero (Z).
TEST_F(NewstrTest, ReducedRankColumnHasZeroSpecificVariances) {
  const int32_t site = add_factor("site", 3, 1);
  const int32_t rr = add_column("rr(site,1)", 4, 1, column_kind::kExtendedFa, sm::kXfa, 0, 1, 1.0);
  constraint_[5] = 5;  // an existing code above 1 stays
  ASSERT_TRUE(make(rr, 0).ok());
  const double loading = std::sqrt(sp(0.04f) * sp(0.1f));
  EXPECT_EQ(record(1).parameter_count(), 6);
  EXPECT_EQ(values(1, 6), (std::vector<double>{0.0, 0.0, 0.0, loading, loading, loading}));
  EXPECT_EQ(constraints(1, 6), (std::vector<int32_t>{2, 2, 2, 1, 5, 1}));
  (void)site;
}

// US and ANTE of the residual trait dimension start from a quarter of the
// trait matrix and leave it quartered; the next one quarters it again.
TEST_F(NewstrTest, UnstructuredOfTraitDimensionQuartersTheTraitMatrix) {
  facode.trait_count = 3;
  workin.residual_trait_count = 3;
  const int32_t traits = add_column("Trait", 3, 0, column_kind::kTrait, 0, -1, 0);
  const int32_t us = add_structure("us(Trait)", sm::kUs, traits, 0, 0, 3);
  const int32_t ante = add_structure("ante(Trait)", sm::kAnte, traits, 0, 1, 3);
  const std::vector<double> quarter{1.0, 0.25, 2.25, 0.125, 0.5, 4.0};
  const std::vector<double> sixteenth{0.25, 0.0625, 0.5625, 0.03125, 0.125, 1.0};

  ASSERT_TRUE(make(us).ok());
  EXPECT_EQ(values(1, 6), quarter);
  EXPECT_EQ(std::vector<double>(trait_.begin() + 1, trait_.end()), quarter);
  EXPECT_EQ(record(1).coordinate_field(), 0);  // Trait has no input field

  ASSERT_TRUE(make(ante).ok());
  EXPECT_EQ(values(7, 6), sixteenth);
  EXPECT_EQ(std::vector<double>(trait_.begin() + 1, trait_.end()), sixteenth);
  EXPECT_EQ(record(1).model_parameter_count(), 0);
  EXPECT_EQ(total_, 12);

  // Another dimension starts from S and leaves the matrix alone.
  workin.residual_trait_count = 2;
  ASSERT_TRUE(make(us).ok());
  const double s = sp(0.1f), o = sp(0.2f) * sp(0.1f);
  EXPECT_EQ(values(13, 6), (std::vector<double>{s, o, s, o, o, s}));
  EXPECT_EQ(std::vector<double>(trait_.begin() + 1, trait_.end()), sixteenth);
}

// CHOL with the trait matrix: of the trait dimension 0.1 x the matrix
// (no types); of twice the trait count, the trait block from the matrix.
TEST_F(NewstrTest, CholeskyStartsFromTheTraitMatrixWhereItFits) {
  const double root = std::sqrt(sp(0.1f));
  const double d = sp(0.3f) * root, o = sp(0.1f) * root;
  struct Case {
    const char* label;
    int32_t traits, levels;
    std::vector<double> values;
    int32_t type;
  };
  const Case cases[] = {
      {"trait dimension",
       3,
       3,
       {sp(0.1f) * 4.0, sp(0.1f) * 1.0, sp(0.1f) * 9.0, sp(0.1f) * 0.5, sp(0.1f) * 2.0, sp(0.1f) * 16.0},
       0},
      {"more traits than levels", 3, 2, {sp(0.1f) * 4.0, sp(0.1f) * 1.0, sp(0.1f) * 9.0}, 0},
      {"twice the traits", 2, 4, {sp(0.1f) * 4.0, sp(0.1f) * 1.0, sp(0.1f) * 9.0, o, o, d, o, o, o, d}, 2},
      {"fewer traits", 2, 3, {d, o, d, o, o, d}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    facode.trait_count = c.traits;
    const int32_t f = add_factor("plot", c.levels, 2);
    const int32_t col = add_structure("chol1(plot)", sm::kChol, f, 0, 1, c.levels);
    ASSERT_TRUE(make(col).ok());
    const int32_t count = c.levels * (c.levels + 1) / 2;
    EXPECT_EQ(values(1, count), c.values);
    EXPECT_EQ(types(1, count), std::vector<int32_t>(static_cast<std::size_t>(count), c.type));
    TearDown();
  }
}

// The report line names the structure and its term, and is left out for
// one parameter of the term's own column; SPH and CIR warn before it.
TEST_F(NewstrTest, ReportLinesAndKrigingWarnings) {
  const int32_t site = add_factor("site", 3, 1);
  const int32_t term = add_column("site.ar1(row)", 9, 0, site, 0, 3, 3);
  const int32_t ar1 = add_structure("ar1(row)", sm::kAr, row_, 0, 1, 3);
  const int32_t sph = add_structure("sph1v(row)", sm::kSph, row_, 1, 1, 3);
  const int32_t cir = add_structure("cir2(row)", sm::kCir, row_, 0, 2, 3);
  total_ = 4;
  ASSERT_TRUE(make(ar1, 0, false, ar1).ok());   // one parameter, own column: no line
  ASSERT_TRUE(make(ar1, 0, false, term).ok());  // one parameter, other column
  ASSERT_TRUE(make(sph, 0, false, sph).ok());
  ASSERT_TRUE(make(cir, 0, false, term).ok());
  EXPECT_EQ(report_lines(), (std::vector<std::string>{
                                " ar1(row) in site.ar1(row) has size 3, parameters:   6   6",
                                " Warning: Kriging Model ISP does not have a smooth Likelihood function",
                                "          because of the range parameter.",
                                " sph1v(row) in sph1v(row) has size 3, parameters:   7   8",
                                " Warning: Kriging Model SPH does not have a smooth Likelihood function",
                                "          because of the range parameter.",
                                " cir2(row) in site.ar1(row) has size 3, parameters:   9  10",
                            }));
  EXPECT_TRUE(held_messages().empty());
}

// A structure with parameters on a one-level factor warns (IDEN does not);
// a suffix asking for more variances than the model has is an error, and
// its values stay within the structure's own parameters.
TEST_F(NewstrTest, OneLevelFactorAndShortSuffixRaiseMessages) {
  const int32_t one = add_factor("block", 1, 4);
  const int32_t idv = add_structure("idv(block)", sm::kIdentity, one, 1, 0, 1);
  const int32_t ar1 = add_structure("ar1(block)", sm::kAr, one, 0, 1, 1);
  ASSERT_TRUE(make(idv).ok());
  EXPECT_TRUE(held_messages().empty());
  ASSERT_TRUE(make(ar1).ok());
  EXPECT_EQ(held_messages(), (std::vector<std::string>{"3: ar1(block) is expected to have more than 1 level",
                                                       "3:Change structure to id() or its argument to a factor"}));
  q7vxer.reset();

  const int32_t six = add_factor("col", 6, 5);
  const int32_t ar1l = add_structure("ar1l(col)", sm::kAr, six, 3, 1, 6);
  std::fill(value_.begin(), value_.end(), kUntouched);
  total_ = 2;
  ASSERT_TRUE(make(ar1l).ok());
  EXPECT_EQ(held_messages(), (std::vector<std::string>{"4: Failed to form variance structure ar1l(col)"}));
  const StructureRecord r = record(1);
  EXPECT_EQ(r.parameter_count(), 4);  // AR 1 + the 3 of L
  EXPECT_EQ(r.model_parameter_count(), -2);
  EXPECT_EQ(values(1, 2), (std::vector<double>{kUntouched, kUntouched}));
  EXPECT_EQ(values(3, 4), std::vector<double>(4, sp(0.1f) * sp(0.1f)));
}

// Residual structures that carry their own variances switch the sigma
// parameterisation on (mode 2) when the ASUV mode is 1 and the mode is 0.
TEST_F(NewstrTest, OwnVariancesSwitchTheSigmaParameterisation) {
  struct Case {
    const char* label;
    int32_t model, suffix, order;
    bool unit_start;
    int32_t asuv, sigma;
    int32_t expected;
  };
  const Case cases[] = {
      {"DIAG", sm::kDiag, 0, 1, true, 1, 0, 2},
      {"IDEN H (class 8)", sm::kIdentity, 2, 0, true, 1, 0, 2},
      {"AR3: model count = dimension", sm::kAr, 0, 3, true, 1, 0, 2},
      {"AR1: model count 1", sm::kAr, 0, 1, true, 1, 0, 0},
      {"US, ASUV 0", sm::kUs, 0, 1, true, 0, 0, 0},
      {"US, gamma scale", sm::kUs, 0, 1, true, 1, -1, -1},
      {"US, G structure", sm::kUs, 0, 1, false, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    dataline.residual_trait = c.asuv;
    dataline.variance_scale = c.sigma;
    workin.section_count = 2;
    const int32_t col = add_structure("r(row)", c.model, row_, c.suffix, c.order, 3);
    ASSERT_TRUE(make(col, 0, c.unit_start).ok());
    EXPECT_EQ(dataline.variance_scale, c.expected);
    TearDown();
  }
}

// The limit is checked before anything is written: vectors, total and
// report stay as they were.  Up to the limit itself is allowed, and the
// prefill of three places never passes it.
TEST_F(NewstrTest, ParameterLimitIsCheckedBeforeWriting) {
  const int32_t ar1v = add_structure("ar1v(row)", sm::kAr, row_, 1, 1, 3);
  total_ = kLimit - 1;
  const std::vector<double> before = value_;
  ASSERT_EQ(make(ar1v).text(), "Maximum number of variance parameters exceeded");
  EXPECT_EQ(total_, kLimit - 1);
  EXPECT_EQ(value_, before);
  EXPECT_EQ(type_, std::vector<int32_t>(kLimit + 1, 0));
  EXPECT_EQ(constraint_, std::vector<int32_t>(kLimit + 1, 0));
  EXPECT_EQ(record(1).parameter_count(), 0);

  total_ = kLimit - 2;
  ASSERT_TRUE(make(ar1v).ok());
  EXPECT_EQ(total_, kLimit);
  EXPECT_EQ(record(1).scale_parameter(), kLimit);
  EXPECT_EQ(value_[kLimit], sp(0.9f) * sp(0.1f));
  EXPECT_EQ(report_lines(), (std::vector<std::string>{" ar1v(row) in ar1v(row) has size 3, parameters:  39  40"}));
}

}  // namespace
}  // namespace ostrel
