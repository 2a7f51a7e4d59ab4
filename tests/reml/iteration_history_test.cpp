// The iteration history: the convergence-sequence tables, the oscillation
// reset, the pull-back of a retried iteration and the score files.
#include "reml/iteration_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shared/fio/channel_numbers.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "support/block_start.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;
using Lines = std::vector<std::string>;

constexpr int kTable = channel::kResidualStats;

// A history of `ngam` parameters over its own vectors.
struct HistoryFixture {
  explicit HistoryFixture(int32_t ngam)
      : values(IterationHistory::value_words(ngam), -7.0),
        logl(IterationHistory::kLoglWords, -7.0),
        integers(IterationHistory::kIntegerWords, -7) {
    history.parameter_count = ngam;
    history.values = values;
    history.logl_area = logl;
    history.integers = integers;
    history.clear();
  }
  std::vector<double> values;
  std::vector<double> logl;
  std::vector<int32_t> integers;
  IterationHistory history;
};

// The twelve-iteration run: five parameters (number 2 never moves), the
// LogL rising by 1.25 each iteration, iteration 3 a half step.
struct TwelveIterations {
  static constexpr int32_t kParameters = 5;
  // Parameter values of iteration i (1..13; 13 is the update after 12).
  static std::vector<double> values_of(int32_t i) {
    const double p3_start[] = {2.0, 1.0, 0.5, 0.25, 0.0, 0.3};
    const double p3 = i <= 6 ? p3_start[i - 1] : 0.3 + 0.05 * (i - 6);
    return {0.0, 1.0 + 0.1 * i, 0.5, p3, 1500.0 + 10.0 * i, 20.0 + i};
  }
  static double logl_of(int32_t i) { return -100.0 + 1.25 * i; }

  HistoryFixture f{kParameters};
  std::vector<int32_t> types{0, 1, 3, 2, 1, 1};
  std::vector<int32_t> constraints{0, 1, 1, 1, 1, 1};
  double step_factor = 1.0;

  KeepgmArgs args_for(int32_t i, std::vector<double>& held, std::vector<double>& updated) {
    held = values_of(i);
    updated = values_of(i + 1);
    KeepgmArgs a;
    a.held = held;
    a.updated = updated;
    a.type_codes = types;
    a.constraint_codes = constraints;
    a.iteration = i;
    a.logl = logl_of(i);
    a.change_percent = 10 * i;
    a.adjusted = i % 2;
    a.step_code = i == 3 ? 500 : 1000;
    a.step_factor = &step_factor;
    return a;
  }
  void record(int32_t i) {
    std::vector<double> held, updated;
    KeepgmArgs a = args_for(i, held, updated);
    keepgm(f.history, a);
  }
};

class IterationHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::start_first_run(); }
};

// Expected tables: written by gfortran from the slot contents listed by
// hand (iterations 1-6; 1 and 7-11; for the final print 1 and 8-12 with
// the update after 12), with the formats (' Iteration',I5,5I11),
// (' LogL ',F10.3,5F11.3), (I4,A2,6F11.d,F7.1) and the change
// int(1000 d + sign(0.5, d)) * 0.1 as a REAL (/tmp program hist.f90).
const Lines kTableAt7 = {
    "",
    " Iteration    1          2          3          4          5          6",
    " LogL    -98.750    -97.500    -96.250    -95.000    -93.750    -92.500",
    " Change %    10         20         30         40         50         60",
    " Adjusted     1          0          1          0          1          0",
    " StepSz     1.000      1.000      0.500      1.000      1.000      1.000",
    "   1 V   1.100000   1.200000   1.300000   1.400000   1.500000   1.600000    6.7",
    "   3 G   2.000000   1.000000   0.500000   0.250000   0.000000   0.300000   30.0",
    "   4 V    1510.00    1520.00    1530.00    1540.00    1550.00    1560.00    0.6",
    "   5 V    21.0000    22.0000    23.0000    24.0000    25.0000    26.0000    4.0",
};
const Lines kTableAt12 = {
    "",
    " Iteration    1          7          8          9         10         11",
    " LogL    -98.750    -91.250    -90.000    -88.750    -87.500    -86.250",
    " Change %    10         70         80         90        100        110",
    " Adjusted     1          1          0          1          0          1",
    " StepSz     1.000      1.000      1.000      1.000      1.000      1.000",
    "   1 V   1.100000   1.700000   1.800000   1.900000   2.000000   2.100000    5.0",
    "   3 G   2.000000   0.350000   0.400000   0.450000   0.500000   0.550000   10.0",
    "   4 V    1510.00    1570.00    1580.00    1590.00    1600.00    1610.00    0.6",
    "   5 V    21.0000    27.0000    28.0000    29.0000    30.0000    31.0000    3.3",
};
const Lines kFinalTable = {
    "",
    " Iteration    1          8          9         10         11         12",
    " LogL    -98.750    -90.000    -88.750    -87.500    -86.250    -85.000",
    " Change %    10         80         90        100        110        120",
    " Adjusted     1          0          1          0          1          0",
    " StepSz     1.000      1.000      1.000      1.000      1.000      1.000",
    "   1 V   1.100000   1.800000   1.900000   2.000000   2.100000   2.200000   2.300000    4.5",
    "   3 G   2.000000   0.400000   0.450000   0.500000   0.550000   0.600000   0.650000    8.3",
    "   4 V    1510.00    1580.00    1590.00    1600.00    1610.00    1620.00    1630.00    0.6",
    "   5 V    21.0000    28.0000    29.0000    30.0000    31.0000    32.0000    33.0000    3.1",
};

// Twelve accepted iterations print the table when iterations 7 and 12 are
// recorded, and the final print lists the slots in time order.  Parameter
// 2 keeps its first value and is never listed; parameter 3 is 0 in slot 5
// of the first table and shows the absolute change (0.3 -> 30.0).
TEST_F(IterationHistoryTest, TwelveIterationsPrintTwoTablesAndTheFinalHistory) {
  ChannelCapture table(kTable);
  TwelveIterations run;
  for (int32_t i = 1; i <= 12; ++i) run.record(i);
  EXPECT_EQ(run.f.history.record_count, 12);
  EXPECT_EQ(run.f.history.current_slot, 2);
  EXPECT_EQ(run.f.history.highest_slot, 6);
  std::vector<double> held, updated;
  KeepgmArgs final_print = run.args_for(12, held, updated);
  final_print.mode = keepgm_mode::kPrint;
  keepgm(run.f.history, final_print);

  const Lines lines = table.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], " Convergence sequence of variance parameters");
  const Lines tables(lines.begin() + 2, lines.end());
  ASSERT_EQ(tables.size(), 30u);  // three tables of ten lines, nothing else
  EXPECT_EQ(Lines(tables.begin(), tables.begin() + 10), kTableAt7);
  EXPECT_EQ(Lines(tables.begin() + 10, tables.begin() + 20), kTableAt12);
  EXPECT_EQ(Lines(tables.begin() + 20, tables.end()), kFinalTable);
  EXPECT_EQ(run.step_factor, 1.0);  // nothing oscillated
}

// When the iteration number differs from the record count (an iteration
// was retried), the final table says how to read it.
TEST_F(IterationHistoryTest, FinalPrintAfterARetryExplainsTheRepeatedIterations) {
  ChannelCapture table(kTable);
  TwelveIterations run;
  for (int32_t i = 1; i <= 3; ++i) run.record(i);
  std::vector<double> held, updated;
  KeepgmArgs final_print = run.args_for(2, held, updated);
  final_print.mode = keepgm_mode::kPrint;
  keepgm(run.f.history, final_print);
  const Lines lines = table.lines();
  ASSERT_GE(lines.size(), 3u);
  // Three slots in time order: the rows stop after the third value.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), " Iteration    1          2          3"), 1);
  EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
            (Lines{" Each LogL value pertains to the parameter values listed below it.",
                   " Where iteration numbers are repeated, the parameter values were obtained",
                   " by regressing towards the previous iteration."}));
}

TEST_F(IterationHistoryTest, FinalPrintOfAnEmptyHistoryWritesNothing) {
  ChannelCapture table(kTable);
  TwelveIterations run;
  std::vector<double> held, updated;
  KeepgmArgs final_print = run.args_for(1, held, updated);
  final_print.mode = keepgm_mode::kPrint;
  keepgm(run.f.history, final_print);
  EXPECT_TRUE(table.lines().empty());
}

// Oscillation: slots 2-6 and the held and updated values of one parameter,
// with the LogL of slot 6 below those of slot 5 and of the current
// iteration and full steps in both.
struct OscillationCase {
  const char* name;
  int32_t type;
  int32_t constraint;
  int32_t osc;
  std::vector<double> slots;  // values of iterations 2..6
  double held, updated;
  bool reset;
  bool note;
};

class OscillationTest : public IterationHistoryTest, public ::testing::WithParamInterface<OscillationCase> {};

TEST_P(OscillationTest, ResetsToTheAverageWhenTheParameterOscillates) {
  const OscillationCase& c = GetParam();
  ChannelCapture table(kTable);
  HistoryFixture f(1);
  std::vector<int32_t> types{0, c.type}, constraints{0, c.constraint};
  double step_factor = 1.0;
  const double logls[] = {-20.0, -15.0, -14.0, -12.0, -10.0, -11.0};
  auto record = [&](int32_t it, double held_value, double updated_value) {
    std::vector<double> held{0.0, held_value}, updated{0.0, updated_value};
    KeepgmArgs a;
    a.held = held;
    a.updated = updated;
    a.type_codes = types;
    a.constraint_codes = constraints;
    a.iteration = it;
    a.logl = it <= 6 ? logls[it - 1] : -10.5;
    a.step_code = 1000;
    a.osc = c.osc;
    a.step_factor = &step_factor;
    keepgm(f.history, a);
    return updated[1];
  };
  q7vcormsg("", 0);
  record(1, 9.0, 9.0);
  for (int32_t it = 2; it <= 6; ++it) record(it, c.slots[static_cast<std::size_t>(it - 2)], 0.0);
  const double result = record(7, c.held, c.updated);

  const double average = (c.held + c.updated) / 2.0;
  EXPECT_EQ(result, c.reset ? average : c.updated);
  EXPECT_EQ(step_factor, c.reset ? static_cast<double>(0.4f) : 1.0);
  EXPECT_EQ(q7verrlev(1), c.reset ? 1 : 0);
  const Lines lines = table.lines();
  const bool has_note = !lines.empty() && lines.back().starts_with(" Note: Given");
  EXPECT_EQ(has_note, c.note);
  if (c.note) {
    EXPECT_EQ(lines.back(), " Note: Given    2.000000, resetting     1.000000 to     1.500000");
  }
}

// Values chosen by hand: a strict zig-zag 2,1,2,1 -> 2 -> 1; a correlation
// under "!OSC" alternating 0.3/0.5 (its two-step moves are 0, so any
// one-step move exceeds 1e-6 of them); the same correlation fixed (code 4)
// or without "!OSC" falls back to the zig-zag rule, which 0.25 after 0.3
// does not meet.
INSTANTIATE_TEST_SUITE_P(
    Cases, OscillationTest,
    ::testing::Values(OscillationCase{"zigzag", 1, 1, 0, {1.0, 2.0, 1.0, 2.0, 1.0}, 2.0, 1.0, true, true},
                      OscillationCase{"monotone", 1, 1, 0, {1.0, 2.0, 3.0, 4.0, 5.0}, 6.0, 7.0, false, false},
                      OscillationCase{"small_move", 1, 1, 0, {1.0, 2.0, 1.0, 2.0, 1.0}, 2.0, 1.95, false, false},
                      OscillationCase{"correlation_osc", 3, 1, 1, {0.3, 0.5, 0.3, 0.5, 0.3}, 0.25, 0.4, true, false},
                      OscillationCase{"correlation_fixed", 3, 4, 1, {0.3, 0.5, 0.3, 0.5, 0.3}, 0.25, 0.4, false, false},
                      OscillationCase{
                          "correlation_no_osc", 3, 1, 0, {0.3, 0.5, 0.3, 0.5, 0.3}, 0.25, 0.4, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Mode -1 moves each nonzero held value 90% of the way back to the last
// accepted iteration.  Expected values by hand with the single-precision
// factors: numpy float64(float32(1) - float32(0.9)) = 0.10000002384185791,
// float64(float32(0.9)) = 0.8999999761581421.
TEST_F(IterationHistoryTest, PullBackRegressesTowardsTheLastAcceptedIteration) {
  ChannelCapture screen(kTable + 20);
  HistoryFixture f(3);
  std::vector<int32_t> types{0, 1, 2, 1}, constraints{0, 1, 1, 1};
  auto args = [&](std::vector<double>& held, std::vector<double>& updated) {
    KeepgmArgs a;
    a.held = held;
    a.updated = updated;
    a.type_codes = types;
    a.constraint_codes = constraints;
    a.table_channel = kTable + 21;  // not open: the table lines are not wanted here
    a.screen_channel = kTable + 20;
    return a;
  };
  std::vector<double> h1{0, 0.5, 3.0, 1.0}, h2{0, 0.0, 1.0, 1.0}, u{0, 0, 0, 0};
  KeepgmArgs a1 = args(h1, u);
  a1.iteration = 1;
  keepgm(f.history, a1);
  KeepgmArgs a2 = args(h2, u);
  a2.iteration = 2;
  keepgm(f.history, a2);
  const int32_t accepted = f.history.current_slot;

  std::vector<double> held{0, 0.0, 4.0, 1.0}, updated{0, 7.0, 7.0, 7.0};
  KeepgmArgs back = args(held, updated);
  back.mode = keepgm_mode::kPullBack;
  back.pull_back_slot = accepted;
  keepgm(f.history, back);
  EXPECT_EQ(updated[1], 7.0);  // a held value of 0 is left alone
  EXPECT_DOUBLE_EQ(updated[2], 0.10000002384185791 * 4.0 + 0.8999999761581421 * 1.0);
  EXPECT_DOUBLE_EQ(updated[3], 0.10000002384185791 * 1.0 + 0.8999999761581421 * 1.0);
  // |4 - 1| / (4 + 1) = 0.6 and 0 for parameter 3: mean 0.3.
  EXPECT_DOUBLE_EQ(back.mean_change, 0.3);
  // Parameter 2 moved more than twice its accepted value: one diagnostic
  // line (slot 1, the slot before, slot n, held, new) to the screen.
  const Lines lines = screen.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "   2 G   3.000000   3.000000   1.000000   4.000000   1.300000");
}

TEST_F(IterationHistoryTest, PullBackWithEveryHeldValueZeroOrNoAcceptedIterationChangesNothing) {
  HistoryFixture f(2);
  std::vector<int32_t> types{0, 1, 1}, constraints{0, 1, 1};
  std::vector<double> first{0, 1.0, 2.0}, u{0, 0, 0};
  KeepgmArgs a;
  a.held = first;
  a.updated = u;
  a.type_codes = types;
  a.constraint_codes = constraints;
  a.table_channel = kTable + 21;
  a.iteration = 1;
  keepgm(f.history, a);

  for (int32_t slot : {1, 0}) {
    std::vector<double> held{0, slot == 1 ? 0.0 : 5.0, 0.0}, updated{0, 3.0, 4.0};
    KeepgmArgs back = a;
    back.held = held;
    back.updated = updated;
    back.mode = keepgm_mode::kPullBack;
    back.pull_back_slot = slot;
    back.mean_change = 99.0;
    keepgm(f.history, back);
    EXPECT_EQ(back.mean_change, 0.0) << slot;
    EXPECT_EQ(updated, (std::vector<double>{0, 3.0, 4.0})) << slot;
  }
}

// After the ring has wrapped, the slot before slot 2 is slot 6 (the
// iteration recorded just before), never the unwritten seventh column.
TEST_F(IterationHistoryTest, PullBackAfterTheRingWrapsShowsTheIterationBefore) {
  ChannelCapture screen(kTable + 20);
  HistoryFixture f(1);
  std::vector<int32_t> types{0, 1}, constraints{0, 1};
  for (int32_t it = 1; it <= 7; ++it) {
    std::vector<double> held{0, 1.0 + it}, u{0, 0.0};
    KeepgmArgs a;
    a.held = held;
    a.updated = u;
    a.type_codes = types;
    a.constraint_codes = constraints;
    a.iteration = it;
    a.print = false;
    a.table_channel = kTable + 21;
    keepgm(f.history, a);
  }
  ASSERT_EQ(f.history.current_slot, 2);  // iteration 7 (value 8) went to slot 2
  std::vector<double> held{0, 20.0}, updated{0, 0.0};
  KeepgmArgs back;
  back.held = held;
  back.updated = updated;
  back.type_codes = types;
  back.constraint_codes = constraints;
  back.mode = keepgm_mode::kPullBack;
  back.pull_back_slot = 2;
  back.screen_channel = kTable + 20;
  keepgm(f.history, back);
  const Lines lines = screen.lines();
  ASSERT_EQ(lines.size(), 1u);
  // Slot 1 holds 2, slot 6 (iteration 6) 7, slot 2 (iteration 7) 8.
  EXPECT_TRUE(lines[0].starts_with("   1 V   2.000000   7.000000   8.000000  20.000000")) << lines[0];
}

TEST_F(IterationHistoryTest, ResetstepScalesByTheWidenedFactor) {
  double step = 2.0;
  resetstep(step, 0.4f);
  EXPECT_EQ(step, 2.0 * 0.4000000059604645);  // numpy float64(float32(0.4))
}

}  // namespace
}  // namespace ostrel
