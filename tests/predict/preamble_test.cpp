// The preamble of a prediction table: the line and XML element of each
// factor role, the set lists, the PRESENT weights, the cell warnings and
// the model-term lines.  Expected texts by hand from the layouts (G12.4
// of 0.5 is "  0.5000    ", F12.4 of 2.5 "      2.5000", F8.4 of 0.75
// "  0.7500").
#include "predict/preamble.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/blocks/aixml.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

constexpr int kChannel = 27;

PreambleFactor factor(const std::string& name, PredictModelFactor b, PredictFactorRow r, int32_t levels = 3,
                      int32_t fields = 1, double mean = 0.0) {
  PreambleFactor f;
  f.name = name;
  f.model = b;
  f.row = r;
  f.column_levels = levels;
  f.column_fields = fields;
  f.mean = mean;
  return f;
}

struct Statement {
  std::vector<double> lv = std::vector<double>(40, 0.0);
  PreambleInput in;

  Statement() {
    // LV(1..3) the weights of C, LV(4) 2 (held level of B), LV(5..7)
    // 0.2 0.3 (and 0), LV(9) the count 2 of PRESENT weights at LV(10..11).
    lv[1] = 0.2, lv[2] = 0.3, lv[3] = 0.5, lv[4] = 2.0, lv[5] = 0.2, lv[6] = 0.3;
    lv[9] = 2.0, lv[10] = 0.25, lv[11] = 0.75;
    in.channel = kChannel;
    in.response_names = {"yield"};
    in.level_values = lv;
    in.level_label = [](std::size_t, double x) { return "b" + std::to_string(static_cast<int>(x)); };
  }
  std::vector<std::string> run() {
    testing_support::ChannelCapture out(kChannel);
    result = write_preamble(in);
    return out.lines();
  }
  PreambleResult result;
};

TEST(Preamble, EachRoleWritesItsLine) {
  Statement st;
  st.in.factors = {
      factor("A", {1, 1, 0, 1, 0, 0}, {1, 20, 3, 0, 0, 0, 0, 1}),             // C3: a column
      factor("B", {2, 2, 0, 2, 0, 0}, {2, 4, 1, 0, 0, 0, 0, 2}, 4),           // C2: held at level 2
      factor("C", {3, 3, 0, 3, 0, 0}, {0, 0, 0, 1, 3, 0, 0, 3}),              // D3: weights summing to 1
      factor("Weighted_half", {4, 4, 0, 4, 0, 0}, {0, 0, 0, 5, 2, 0, 0, 4}),  // D3: sum 0.5
      factor("Zero", {5, 5, 0, 5, 0, 0}, {0, 0, 0, 7, 2, 0, 0, 5}),           // D2: LV(7), LV(8) are 0
      factor("D", {6, 6, 0, 6, 0, 0}, {0, 0, 0, -1, 0, 0, 0, 6}),             // D1: PRESENT
      factor("E", {7, 7, 0, 0, 5, 0}, {0, 0, 0, 0, 0, 0, 0, 7}),              // D11: ignored
      factor("F", {8, 8, 0, 6, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 8}),              // D7: simple
      factor("x", {9, 9, 7, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 9}, 1, 1, 2.5),   // D6: at the mean
      factor("Rep", {10, 10, 0, 0, 8, 0}, {0, 0, 0, 0, 0, 0, 0, 10}, 4, 2),   // D10: multi-field
  };
  st.in.present_weights_position = 10;
  st.in.aliased_cells = 2;
  st.in.has_ignore_list = true;
  st.in.terms = {{"A", 0, 0, false, false},
                 {"E", -1, 0, false, false},
                 {"mv", 0, 0, true, false},
                 {"other_group", 1, 3, false, false}};
  const auto lines = st.run();
  const std::vector<std::string> expected = {
      " Predicted values of yield",
      " B is evaluated at b2",
      " C levels are weighted with weights ",
      "    0.200     0.300     0.500 ",
      " Weighted_half levels are weighted with weights ",
      "    0.200     0.300 ",
      " Notice: The weights do not sum to 1 but to   0.5000    ",
      " Zero  terms have weights of ZERO",
      " Model terms involving x are predicted at the average:       2.5000",
      " Model terms involving Rep are ignored unless explicitly included.",
      " The SIMPLE averaging set:  F",
      " The PRESENT averaging set: D",
      " The ignored set: E",
      " User supplied PRESENT weights are:",
      "  0.2500   0.7500 ",
      " Warning:      2  non-estimable [aliased] cell(s) may be omitted from the table.",
      "  Model term A is included in this prediction",
      "  Model term E is ignored in this prediction",
  };
  EXPECT_EQ(lines, expected);
  ASSERT_EQ(st.result.label_columns.size(), 1u);
  EXPECT_EQ(st.result.label_columns[0], 0u);
}

TEST(Preamble, LongSetListIsSplitAtABlank) {
  Statement st;
  const std::vector<std::string> names = {"Nitrogen_rate", "Irrigation_block", "Harvest_date", "Operator_team"};
  for (std::size_t i = 0; i < names.size(); ++i)
    st.in.factors.push_back(factor(names[i], {int32_t(i + 1), int32_t(i + 1), 0, 0, int32_t(i + 1), 0}, {}));
  const auto lines = st.run();
  // The zone " Nitrogen_rate Irrigation_block Harvest_date Operator_team"
  // (59 characters) splits at its first blank from the 30th on.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], " The ignored set: Nitrogen_rate Irrigation_block");
  EXPECT_EQ(lines[2], " Harvest_date Operator_team");
}

TEST(Preamble, XmlElementsOfTheRoles) {
  Statement st;
  st.in.factors = {factor("B", {2, 2, 0, 2, 0, 0}, {2, 4, 1, 0, 0, 0, 0, 1}, 4),
                   factor("x", {9, 9, 7, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 2}, 1, 1, 2.5)};
  st.in.empty_cells = 1;
  testing_support::ChannelCapture xml(aixml.luxml);
  aixml.reset();
  aixml.xmlout = true;
  st.run();
  aixml.xmlout = false;
  const std::vector<std::string> expected = {" <TraitName> yield </TraitName>",
                                             " <Evaluating>",
                                             "  <Factor> B </Factor>",
                                             "  <Value> b2 </Value>",
                                             " </Evaluating>",
                                             " <Averaging>",
                                             "  <Factor> x </Factor>",
                                             "  <Value> 2.5000 </Value>",
                                             " </Averaging>",
                                             " <EmptyCells> 1 </EmptyCells>"};
  EXPECT_EQ(xml.lines(), expected);
}

}  // namespace
}  // namespace ostrel
