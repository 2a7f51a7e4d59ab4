// The iteration's option words at the start of an analysis: the run's
// words reach the iteration under one numbering.  The words the job driver
// sets for the iteration keep their meaning, and none of the driver's own
// words (its counters, the run state, the "!VCC" mark, the EM option, the
// widths of its option areas) lands on a word the iteration reads as a
// position or a switch.
#include "run/aidata_q7vitr.h"
#include "support/run_tables.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "support/block_start.h"

namespace ostrel {
namespace {

namespace io = iteration_option;

TEST(IterationOptionWords, RunWordsReachTheIterationUnderOneNumbering) {
  testing_support::start_first_run();
  workin.aiopt.fill(0);
  // The words as the job driver leaves them, each a value of its own.
  workin.aiopt[io::kSolver] = 1;
  workin.aiopt[io::kMessageChannel] = 19;
  workin.aiopt[io::kOrderFileChannel] = 15;
  workin.aiopt[io::kAbsorbLastCount] = 2;
  workin.aiopt[io::kAbsorbLastPosition] = 501;
  workin.aiopt[io::kRecordOptionWidth] = 4;
  workin.aiopt[io::kEquationOptionWidth] = 3;
  workin.aiopt[io::kExtraEquationVector] = 1;
  workin.aiopt[io::kIterationCount] = 6;
  workin.aiopt[io::kRoundCount] = 7;
  workin.aiopt[io::kHighTermSecond] = 8;
  workin.aiopt[io::kEmOption] = 5;
  workin.aiopt[io::kRunState] = 1;
  workin.aiopt[io::kVccMark] = 9;
  dataline.ordering_code = 3;

  RunIteration r;
  start_iteration_options(test_run_state(), r);
  EXPECT_EQ(r.options[io::kSolver], 1);
  EXPECT_EQ(r.options[io::kMessageChannel], 19);
  EXPECT_EQ(r.options[io::kOrderFileChannel], 15);
  EXPECT_EQ(r.options[io::kAbsorbLastCount], 2);
  EXPECT_EQ(r.options[io::kAbsorbLastPosition], 501);
  EXPECT_EQ(r.options[io::kOrderingCode], 3);
  EXPECT_EQ(r.options[io::kProgressLetters], 1);
  // Every word the iteration reads as a workspace position, a count or a
  // switch, and that nobody set above, is still 0.
  for (const int w : {io::kDebug,
                      io::kAiStep,
                      io::kUpdateVectorA,
                      io::kUpdateVectorB,
                      io::kKnownVariances,
                      io::kResidualDfAdjustment,
                      io::kQuadratureBlock,
                      io::kStepBack,
                      io::kImputation,
                      io::kSavedDenseBlock,
                      io::kPredictionCount,
                      io::kPredictionControlA,
                      io::kPredictionControlB,
                      io::kUpdateWord26,
                      io::kNestingSwitch,
                      io::kNestingFirst,
                      io::kNestingSecond,
                      io::kUpdateWord33,
                      io::kImputationSecond,
                      io::kUpdateWord36,
                      io::kFormingWord38,
                      io::kToleranceFirst,
                      io::kToleranceLater,
                      io::kAlgebraicDdf,
                      io::kDdfMainPass,
                      io::kAbsorptionList,
                      io::kResidualColumns,
                      io::kOutlierG,
                      io::kOutlierSwitch,
                      io::kFormingWord55,
                      io::kAbsorptionControl,
                      io::kAiRescaledParameter,
                      io::kUpdateWord62})
    EXPECT_EQ(r.options[static_cast<std::size_t>(w)], 0) << "word " << w;
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// The workspace of the dyestuff example as the run lays it out (read off
// the running program at its first iteration: 4,000,000 words, design list
// base 402 and end 492, 3 parameters, 30 design records, 8 equations, the
// option widths 1 and 1).  The iterations' work areas, laid out from
// (492 + 4,000,000) / 2 downwards, cover real words 2,000,160 .. 2,000,245
// (the starting-value area takes 3 x 6 / 2 = 9 words from 2,000,237); the
// design's equation numbers in the upper half, integer words 2 x 2,000,000
// + 403 .. 492, lie in real words 2,000,202 .. 2,000,246.  They overlap,
// harmlessly: the design's equations are packed low before the areas are
// laid out, and the iteration reads the packed copy.  The iteration's free
// workspace must end below both.
TEST(IterationFreeSpace, EndsBelowTheDesignEquationsAndTheWorkAreas) {
  const int64_t half = 2000000, base = 402, end = 492;
  std::array<int32_t, 67> aiopt{};
  aiopt[iteration_option::kRecordOptionWidth] = 1;
  aiopt[iteration_option::kEquationOptionWidth] = 1;
  const workin_t::IterationAreas areas = iteration_areas(end, 2 * half, 3, 30, 8, aiopt);
  ASSERT_EQ(areas.starting_values.first(), 2000237);
  ASSERT_EQ(areas.equation_options.first(), 2000160);
  const int64_t areas_top = areas.starting_values.first() + 3 * 6 / 2 - 1;
  const int64_t equations_low = half + (base + 1 + 1) / 2, equations_high = half + (end + 1) / 2;
  EXPECT_EQ(equations_low, 2000202);
  EXPECT_EQ(equations_high, 2000246);
  EXPECT_TRUE(areas.equation_options.first() <= equations_high && equations_low <= areas_top);  // the overlap

  EXPECT_EQ(areas.starting_values.end() - 1, areas_top);

  // Areas of 10, 30, 30 and 30 words laid out downwards from 3,000,110.
  workin_t::IterationAreas high;
  high.starting_values = RealArea("starting values", 3000100, 10);
  high.equation_vector = RealArea("equation vector", 3000090, 10);
  high.record_options = RealArea("record options", 3000060, 30);
  high.record_parameters = RealArea("record parameters", 3000030, 30);
  high.equation_options = RealArea("equation options", 3000000, 30);
  struct Case {
    const char* what;
    workin_t::IterationAreas areas;
    int64_t top;
  };
  const Case cases[] = {
      {"areas laid out: below the lowest", areas, 2000159},
      {"areas not placed: below the equations", {}, 2000200},
      {"areas above the equations", high, 2000200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t top = iteration_free_top(half, base, c.areas);
    EXPECT_EQ(top, c.top);
    EXPECT_LT(top, equations_low);
    if (c.areas.equation_options.placed()) {
      EXPECT_LT(top, c.areas.equation_options.first());
    }
  }
}

// A perturbed leader carries its tie: each member (VC code naming the
// leader) takes the leader's value times its link ratio; the leader's own
// entry (VC code naming itself), members of another tie and free
// parameters keep their values.  Figures by hand.
TEST(TiedMembers, FollowTheirPerturbedLeader) {
  //                       p:   0    1    2    3    4    5    6
  const std::vector<int32_t> vc = {0, 0, 2, 2, 2, 5, 5};
  const std::vector<double> ratio = {0.0, 1.0, 1.0, 1.0, 0.5, 1.0, 3.0};
  struct Case {
    const char* what;
    int32_t leader;
    std::vector<double> want;
  };
  const Case cases[] = {
      {"leader 2 moved to 4.0004", 2, {0.0, 7.0, 4.0004, 4.0004, 2.0002, 3.0, 9.0}},
      {"leader 5 moved to 1.5", 5, {0.0, 7.0, 4.0004, 4.0, 2.0, 1.5, 4.5}},
      {"a free parameter moves alone", 1, {0.0, 7.0, 4.0004, 4.0, 2.0, 3.0, 9.0}},
      {"no parameter", 0, {0.0, 7.0, 4.0004, 4.0, 2.0, 3.0, 9.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fitted: the tie of 2 at 4 (member 4 at half), the tie of 5 at 3
    // (member 6 at three times); the leader already moved.
    std::vector<double> values = {0.0, 7.0, 4.0004, 4.0, 2.0, 3.0, 9.0};
    if (c.leader == 5) values[5] = 1.5;
    move_tied_members(values, vc, ratio, c.leader);
    for (std::size_t p = 1; p < values.size(); ++p) EXPECT_DOUBLE_EQ(values[p], c.want[p]) << p;
  }
}

}  // namespace
}  // namespace ostrel
