// The EM and PX-EM updates of unstructured matrices against dense
// calculations.
//
// Reference figures: /usr/bin/python3 tests/reml/em_reference.py, which
// forms the single step G0 + G0 (2S) G0 / n, the per-level summaries
// r_l = C_l^-1 u_l / sqrt(s2) and D_l = C_l^-1 - G0^-1, the EM iterate
// 1/n sum (u u' + C) and the PX-EM rescaling A G A' (A from
// numpy.linalg.solve of sum M_l kron D_l vec A = vec sum r_l u_l') with
// dense numpy inverses, and the score corrections s_i -= A_ij (new_j -
// cur_j) over the positions whose code is below 10.
//
// The model (as in the script): parameters 1-3 a 2x2 US matrix of a
// random term whose partner (record 2) is an identity over 3 levels, the
// term's equations 4..9 following the data column and a fixed term of 2
// equations, the US factor first; parameters 4-6 the 2x2 US matrix of a
// residual section (records 3 identity over 5 records, 4 US); parameter 7
// another variance.  Positions are the parameter numbers.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "reml/update_em.h"
#include "shared/blocks/q7vxer.h"
#include "support/block_start.h"
#include "varstruct/structure_record.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

std::size_t cell(int64_t k) { return static_cast<std::size_t>(k); }

constexpr double kRel = 1e-12;  // well-conditioned 2x2 systems: rounding only

void expect_near_rel(double got, double want, const std::string& what) {
  EXPECT_NEAR(got, want, kRel * std::max(1.0, std::fabs(want))) << what;
}

// The script's AI matrix, packed.
const std::vector<double> kAi = {0,   4.0, 0.5, 3.0, 0.2, 0.4, 5.0, 0.1, 0.2, 0.3, 6.0, 0.3, 0.1, 0.2, 0.5,
                                 4.5, 0.1, 0.2, 0.1, 0.3, 0.4, 3.5, 0.4, 0.3, 0.2, 0.1, 0.6, 0.2, 7.0};
const std::vector<double> kScores = {0, 0.3, -0.2, 0.15, 0.4, -0.1, 0.25, 0.35};
// G0 (1-3), R0 (4-6), the other variance (7).
const std::vector<double> kValues = {0, 2.0, 0.8, 1.5, 1.2, 0.3, 0.9, 0.5};

struct EmSystem {
  std::vector<int32_t> words = std::vector<int32_t>(5 * StructureRecord::kLength, 0);
  int32_t count = 5;
  StructureTable table{words, count};
  std::vector<int32_t> sizes = {0, 2, 6};
  std::vector<int32_t> codes = {0, 0, 20001};
  std::vector<int32_t> sections = {0, 3};
  // Equations 1..9; the term's solutions at 4..9 (trait 1 levels 1-3,
  // then trait 2).
  std::vector<double> solutions = {0, 0.0, 0.3, -0.4, 2.1, -1.6, 0.45, -0.5, 1.3, 0.9};
  // The packed level blocks C_l of the inverse coefficient matrix.
  std::array<std::array<double, 3>, 4> blocks = {{{0, 0, 0},
                                                  {0.46875, -0.0173611111111111, 0.6076388888888888},
                                                  {0.7212806026365349, 0.19962335216572508, 0.568738229755179},
                                                  {0.3820174457615746, -0.0424960858868262, 0.6955938268843659}}};
  EmModel model;
  std::vector<int32_t> constraint = std::vector<int32_t>(8, constraint_code::kPositive);
  std::vector<int32_t> positions = {0, 1, 2, 3, 4, 5, 6, 7};
  std::vector<double> ai = kAi;
  std::vector<double> scores = kScores;
  std::vector<double> current = kValues;
  std::vector<double> values = kValues;
  EmArgs args;

  EmSystem() {
    record(1, 2, 3, form_class::kUs, 1);
    record(2, 3, 0, form_class::kIdentity, 0);
    record(3, 5, 0, form_class::kIdentity, 0);
    record(4, 2, 3, form_class::kUs, 4);
    record(5, 1, 1, form_class::kIdentity, 7);
    model.term_count = 2;
    model.term_sizes = sizes;
    model.term_codes = codes;
    model.r_structures = sections;
    model.solutions = solutions;
    model.sigma2 = 1.7;
    // Within a level, the block; elsewhere entries the update must pass
    // over.
    model.inverse = [this](int32_t row, int32_t col) {
      const bool term = row >= 4 && col >= 4;
      if (term && (row - 4) % 3 == (col - 4) % 3) {
        const int32_t level = (row - 4) % 3 + 1;
        const int32_t i = (row - 4) / 3 + 1, j = (col - 4) / 3 + 1;
        return blocks[cell(level)][cell(i * (i - 1) / 2 + j - 1)];
      }
      return 0.01 * ((row * 7 + col) % 5 - 2);
    };
    args.structures = &table;
    args.model = &model;
    args.constraint = constraint;
    args.na = 7;
    args.position_of = positions;
    args.parameter_at = positions;
    args.ai = ai;
    args.scores = scores;
    args.new_values = values;
    args.current_values = current;
  }
  void record(int32_t s, int32_t dim, int32_t np, int32_t cls, int32_t first) {
    const StructureRecord r = table.record(s);
    r.dimension() = dim;
    r.parameter_count() = np;
    r.form_class() = cls;
    r.first_parameter() = first;
    r.level_divisor() = 1;
  }
  void run(int32_t mode) {
    args.mode = mode;
    q7vemu(args);
  }
};

std::vector<std::string> held_messages() {
  std::vector<std::string> out;
  for (int i = 1; i <= q7vxer_t::kSlots; ++i)
    if (q7vxer.severity[cell(i)] > 0) out.emplace_back(q7vxer.text[cell(i)].trimmed());
  return out;
}

class UpdateEmTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::start_first_run(); }
};

// Every mode on the random term alone: the new US values, the corrected
// scores of the residual matrix and of the other variance, the updates
// counted and the codes.
TEST_F(UpdateEmTest, EachModeGivesItsStep) {
  struct Case {
    int32_t mode;
    int32_t counter;  // the single step plus the inner iterations
    std::array<double, 3> g;
    std::array<double, 4> scores;  // positions 4..7
  };
  const Case cases[] = {
      // 0 (as 5): the single step alone.
      {0,
       1,
       {2.6506666666666665, 0.9973333333333333, 1.693},
       {0.2375666666666667, -0.3535333333333333, 0.12616666666666668, -0.008066666666666604}},
      {5,
       1,
       {2.6506666666666665, 0.9973333333333333, 1.693},
       {0.2375666666666667, -0.3535333333333333, 0.12616666666666668, -0.008066666666666604}},
      // 1 and 9: ten EM iterations from the single step.
      {1,
       11,
       {3.7992388476924916, -2.9408879779123143, 2.5798607377361202},
       {0.6442954894923778, -0.48165500406373996, 0.7102676370396018, 0.5365987067494735}},
      {9,
       11,
       {3.7992388476924916, -2.9408879779123143, 2.5798607377361202},
       {0.6442954894923778, -0.48165500406373996, 0.7102676370396018, 0.5365987067494735}},
      // 2: ten PX-EM iterations.
      {2,
       11,
       {3.8006419587906324, -3.029348985310353, 2.4148592881041595},
       {0.7113478147517596, -0.4402295467269863, 0.7443196723725913, 0.5955760544560208}},
      // 6: one PX-EM iteration from G0.
      {6,
       2,
       {3.241218731828641, -2.5416326257390196, 2.3724390161830877},
       {0.6824729471100135, -0.31269016021130797, 0.706960750346631, 0.6815144917536318}},
      // 7: one EM iteration from the single step.
      {7,
       2,
       {2.268369920553471, -0.6345702476410083, 1.267631178534946},
       {0.7297877039123708, 0.00941981289107034, 0.53331393961936, 0.719496870363925}},
      // 8: one PX-EM iteration from the single step.
      {8,
       2,
       {3.3339275384315825, -2.6000652847956407, 2.406156511953242},
       {0.6747733495299973, -0.34140303544055906, 0.7060046519206458, 0.6552172676754107}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    EmSystem e;
    e.run(c.mode);
    EXPECT_EQ(e.args.update_counter, c.counter);
    EXPECT_EQ(e.args.change_status, 3);
    for (int p = 1; p <= 3; ++p) {
      expect_near_rel(e.values[cell(p)], c.g[cell(p - 1)], "G");
      EXPECT_EQ(e.constraint[p], 61);
      // The matrix's own scores are not corrected.
      EXPECT_EQ(e.scores[p], kScores[cell(p)]);
    }
    for (int p = 4; p <= 7; ++p) {
      EXPECT_EQ(e.values[cell(p)], kValues[cell(p)]);
      EXPECT_EQ(e.constraint[p], constraint_code::kPositive);
      expect_near_rel(e.scores[p], c.scores[p - 4], "score");
    }
    EXPECT_TRUE(held_messages().empty());
  }
}

// Residual sections first: their single step, then the term, whose single
// step reads the scores the residual change corrected.  Mode 3 ignores the
// restriction to parameter 5; mode 1 honours it and ends after the
// residual matrix; mode 5 restricted to the term skips the residual.
TEST_F(UpdateEmTest, ResidualMatricesAndTheRestriction) {
  // numpy: the R single step with n = 5.
  const std::array<double, 3> r_step = {1.4249999999999998, 0.36119999999999997, 0.9846};
  {
    EmSystem e;
    e.args.r_first = true;
    e.args.restriction = 5;
    e.run(3);
    EXPECT_EQ(e.args.update_counter, 12);
    EXPECT_EQ(e.args.change_status, 6);
    const double g[] = {3.804362889300295, -2.938531054116216, 2.5694841449021752};
    for (int p = 1; p <= 3; ++p) expect_near_rel(e.values[cell(p)], g[p - 1], "G");
    for (int p = 4; p <= 6; ++p) expect_near_rel(e.values[cell(p)], r_step[cell(p - 4)], "R");
    const double s[] = {0.25068, -0.26804, 0.06180000000000003};
    for (int p = 1; p <= 3; ++p) expect_near_rel(e.scores[p], s[p - 1], "G score");
    expect_near_rel(e.scores[7], 0.4597773315343119, "score 7");
    for (int p = 1; p <= 6; ++p) EXPECT_EQ(e.constraint[p], 61);
  }
  {
    EmSystem e;
    e.args.r_first = true;
    e.args.restriction = 5;
    e.run(1);
    EXPECT_EQ(e.args.update_counter, 1);
    for (int p = 4; p <= 6; ++p) expect_near_rel(e.values[cell(p)], r_step[cell(p - 4)], "R");
    for (int p = 1; p <= 3; ++p) EXPECT_EQ(e.values[cell(p)], kValues[cell(p)]);
    EXPECT_EQ(e.constraint[1], constraint_code::kPositive);
  }
  {
    EmSystem e;
    e.args.r_first = true;
    e.args.restriction = 2;
    e.run(5);
    EXPECT_EQ(e.args.update_counter, 1);
    expect_near_rel(e.values[1], 2.6506666666666665, "G");
    for (int p = 4; p <= 6; ++p) EXPECT_EQ(e.values[cell(p)], kValues[cell(p)]);
  }
}

// Terms that get no inner iterations: a partner that is not an identity
// takes the single step even in mode 1; a term whose first two records
// hold no US matrix is left alone.
TEST_F(UpdateEmTest, TermsWithoutInnerIterations) {
  {
    EmSystem e;
    e.table.record(2).form_class() = form_class::kAr;
    e.run(1);
    EXPECT_EQ(e.args.update_counter, 1);
    expect_near_rel(e.values[1], 2.6506666666666665, "G11");
    expect_near_rel(e.values[2], 0.9973333333333333, "G21");
    expect_near_rel(e.values[3], 1.693, "G22");
    EXPECT_EQ(e.constraint[1], 61);
  }
  {
    EmSystem e;
    e.table.record(1).form_class() = form_class::kDiag;
    e.run(1);
    EXPECT_EQ(e.args.update_counter, 0);
    EXPECT_EQ(e.values, kValues);
    EXPECT_EQ(e.scores, kScores);
    EXPECT_EQ(e.constraint[1], constraint_code::kPositive);
  }
}

// A current matrix with a zero eigenvalue: the Warning, the single step
// kept.  By hand: G0 = [[1,1],[1,1]], 2S = [[0.6,-0.2],[-0.2,0.3]], so
// G0 (2S) G0 = (0.6 - 0.4 + 0.3) G0 and G1 = G0 + 0.5/3 G0.
TEST_F(UpdateEmTest, SingularCurrentMatrixKeepsTheSingleStep) {
  EmSystem e;
  for (int p = 1; p <= 3; ++p) e.current[cell(p)] = e.values[cell(p)] = 1.0;
  e.run(2);
  for (int p = 1; p <= 3; ++p) expect_near_rel(e.values[cell(p)], 1.0 + 0.5 / 3.0, "G");
  EXPECT_EQ(e.args.update_counter, 1);
  EXPECT_EQ(e.constraint[1], 61);
  EXPECT_EQ(held_messages(), std::vector<std::string>{"NonPosDef US matrix: EM update aborted"});
}

// Order 1: g1 = g0 + 2 g0^2 s / n.  By hand: 1.5 + 2 x 2.25 x 0.2 / 3 = 1.8.
TEST_F(UpdateEmTest, OrderOneSingleStep) {
  EmSystem e;
  e.record(1, 1, 1, form_class::kUs, 1);
  e.current[1] = e.values[1] = 1.5;
  e.scores[1] = 0.2;
  e.run(5);
  expect_near_rel(e.values[1], 1.8, "g");
  EXPECT_EQ(e.constraint[1], 61);
  EXPECT_EQ(e.constraint[2], constraint_code::kPositive);
}

// PX-EM when the data hold nothing on the second trait: the normal
// equations of A have vanishing pivots in the rows of that trait.  Those
// elements of A keep their identity values (numpy solves the remaining
// two equations, see the script), so the values stay finite instead of
// coming from a division by a vanishing pivot.
TEST_F(UpdateEmTest, PxSolvePassesOverVanishingPivots) {
  EmSystem e;
  e.blocks = {{{0, 0, 0},
               {0.5, 0.19999999999999998, 1.2599999999999998},
               {0.7142857142857144, 0.28571428571428575, 1.2942857142857143},
               {0.4, 0.16000000000000003, 1.244}}};
  e.solutions = {0,
                 0.0,
                 0.3,
                 -0.4,
                 0.521536192416212,
                 -0.5587887775887985,
                 0.5736898116578332,
                 0.20861447696648477,
                 -0.22351551103551942,
                 0.2294759246631333};
  e.model.solutions = e.solutions;
  e.run(8);
  const double g[] = {0.09544048930741654, 0.10293648615973662, 1.4287670347059411};
  for (int p = 1; p <= 3; ++p) {
    ASSERT_TRUE(std::isfinite(e.values[cell(p)]));
    EXPECT_NEAR(e.values[cell(p)], g[p - 1], 1e-9 * std::fabs(g[p - 1])) << p;
  }
  EXPECT_EQ(e.args.update_counter, 2);
  EXPECT_EQ(e.constraint[1], 61);
}

}  // namespace
}  // namespace ostrel
