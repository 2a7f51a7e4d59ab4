// TABULATE tables: the cell statistics of the accumulation, the number
// layout and the lines of a table.
//
// The reference figures come from pandas groupby sums on
// tests/data/tabulate.csv, printed by tests/predict/tabulate_reference.py
// (/usr/bin/python3 tests/predict/tabulate_reference.py): weighted mean
// sum(w y)/n, SD sqrt((sum(w y^2) - mean^2 n)/(n - 1)) with n the weight
// total (v itself when v <= 1e-9; not available when n - 1 <= 0), min, max
// and round(n).
#include "predict/tabulate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "shared/numbers.h"

namespace ostrel {
namespace {

// A column table and label directory with nothing in them (large: kept on
// the heap).
struct NoLabels {
  facode_t facode;
  reord_t reord;
};

// Fields of tabulate.csv: 1 A (a, b, c as 1, 2, 3), 2 B, 3 y1, 4 y2, 5 w, 6 F.
std::vector<std::vector<double>> read_records() {
  std::ifstream in(std::string(OSTREL_TEST_DATA) + "/tabulate.csv");
  std::string line;
  std::getline(in, line);  // heading
  std::vector<std::vector<double>> records;
  while (std::getline(in, line)) {
    std::stringstream s(line);
    std::string item;
    std::vector<double> r;
    while (std::getline(s, item, ',')) {
      if (item == "*") {
        r.push_back(kMissing);
      } else if (item[0] >= 'a' && item[0] <= 'z') {
        r.push_back(item[0] - 'a' + 1);
      } else {
        r.push_back(std::stod(item));
      }
    }
    records.push_back(r);
  }
  return records;
}

TabulateFactor factor(int32_t field, int32_t levels, const std::string& name) {
  TabulateFactor f;
  f.field = field;
  f.levels = levels;
  f.name = name;
  return f;
}

TabulateTable run(const TabulateRequest& rq, const std::vector<std::vector<double>>& records) {
  TabulateTable table;
  const auto fetch = [&](int64_t r, std::span<double> buffer) {
    const auto& rec = records[static_cast<std::size_t>(r - 1)];
    std::copy(rec.begin(), rec.end(), buffer.begin());
    return true;
  };
  EXPECT_TRUE(tabulate_records(rq, static_cast<int64_t>(records.size()), 6, fetch, table));
  return table;
}

struct Expected {
  std::vector<int32_t> levels;
  double mean, sd;  // sd NaN: not available
  double minimum, maximum;
  int64_t count;
};

// The printed cells of one table column, in cell order, against pandas.
void expect_cells(const TabulateRequest& rq, const TabulateTable& table, int column,
                  const std::vector<Expected>& expected) {
  std::size_t e = 0;
  for (std::size_t k = 0; k < table.cells.size(); ++k) {
    const CellStatistics& s = table.stats[k][static_cast<std::size_t>(column)];
    if (s.weight < 1.0) continue;
    ASSERT_LT(e, expected.size()) << "extra cell " << table.cells[k];
    const Expected& x = expected[e++];
    EXPECT_EQ(table.cells[k], tabulate_cell(rq.factors, x.levels));
    const CellSummary c = summarise_cell(s);
    EXPECT_NEAR(c.mean, x.mean, 1e-8) << "cell " << table.cells[k];
    if (std::isnan(x.sd)) {
      EXPECT_FALSE(c.sd_available) << "cell " << table.cells[k];
    } else {
      EXPECT_TRUE(c.sd_available);
      EXPECT_NEAR(c.sd, x.sd, 1e-8) << "cell " << table.cells[k];
    }
    EXPECT_EQ(s.minimum, x.minimum);
    EXPECT_EQ(s.maximum, x.maximum);
    EXPECT_EQ(nint(s.weight), x.count);
  }
  EXPECT_EQ(e, expected.size());
}

constexpr double kNA = std::numeric_limits<double>::quiet_NaN();

TEST(Tabulate, WeightedCellsOfTwoResponsesByTwoFactorsEqualPandas) {
  TabulateRequest rq;
  rq.response_fields = {3, 4};
  rq.response_names = {"y1", "y2"};
  rq.factors = {factor(1, 3, "A"), factor(2, 2, "B")};
  rq.weight_field = 5;
  const TabulateTable table = run(rq, read_records());
  // The record with B missing and the one of weight 0 take no part.
  expect_cells(rq, table, 0,
               {{{1, 1}, 11.375, 0.75, 10.5, 12, 4},
                {{1, 2}, 9, 0, 9, 9, 1},
                {{2, 1}, 21, 1.58113883, 20, 22.5, 3},
                {{2, 2}, 15, 0, 15, 15, 1},
                {{3, 1}, 28.63636364, 1.338733652, 28, 31, 3},
                // weights 0.5 + 0.25 + 0.25: a weight total of exactly 1
                {{3, 2}, 25.75, kNA, 25, 27, 1}});
  expect_cells(rq, table, 1,
               {{{1, 1}, 3.65, 0.6363961031, 3.2, 4.1, 2},
                {{1, 2}, 2.5, 0.4242640687, 2.2, 2.8, 2},
                {{2, 1}, 5.7, 0.316227766, 5.5, 6, 3},
                {{2, 2}, 4.4, 0, 4.4, 4.4, 1},
                // (c, 1) has a weight total of 0.75 for y2: not printed
                {{3, 2}, 6.25, kNA, 6.1, 6.5, 1}});
}

TEST(Tabulate, FilterKeepsTheSelectedValueOnly) {
  TabulateRequest rq;
  rq.response_fields = {3};
  rq.response_names = {"y1"};
  rq.factors = {factor(1, 3, "A")};
  rq.weight_field = 5;
  rq.filter_field = 6;
  rq.select_value = 1;
  const TabulateTable table = run(rq, read_records());
  expect_cells(rq, table, 0,
               {{{1}, 11.5, 1.870828693, 9, 14, 5},
                {{2}, 21, 1.58113883, 20, 22.5, 3},
                {{3}, 27.71428571, 3.625307869, 25, 31, 2}});
  // Without "!SEL" the filter keeps the records whose value truncates to 0:
  // (a, 11.0), (b, 15.0) and (c, 28.0, weight 2).
  rq.select_value = 0;
  const TabulateTable zero = run(rq, read_records());
  expect_cells(rq, zero, 0, {{{1}, 11, 0, 11, 11, 1}, {{2}, 15, 0, 15, 15, 1}, {{3}, 28, 0, 28, 28, 2}});
}

TEST(Tabulate, LevelsOutsideTheFactorAndDerivedFactorsMapTheirValues) {
  // Unit weights (no weight field): field 0 stands in.  B = 3 lies outside
  // a two-level factor; 0.9 truncates to level 0.
  const std::vector<std::vector<double>> records = {
      {1, 3, 5, 0, 0, 0}, {1, 1, 7, 0, 0, 0}, {1, 0.9, 9, 0, 0, 0}, {1, 2.7, 2, 0, 0, 0}};
  TabulateRequest rq;
  rq.response_fields = {3};
  rq.response_names = {"y"};
  rq.factors = {factor(2, 2, "B")};
  const TabulateTable table = run(rq, records);
  ASSERT_EQ(table.cells, (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(table.stats[0][0].sum_wy, 7);
  EXPECT_EQ(table.stats[1][0].sum_wy, 2);

  // A subset factor takes the position of the value in its list (within
  // 1e-7), a grouped factor the group of the truncated value.
  TabulateFactor subset = factor(2, 2, "S");
  subset.kind = -27;
  subset.value_list = {3, 0.9};
  rq.factors = {subset};
  const TabulateTable by_subset = run(rq, records);
  ASSERT_EQ(by_subset.cells, (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(by_subset.stats[0][0].sum_wy, 5);
  EXPECT_EQ(by_subset.stats[1][0].sum_wy, 9);
  TabulateFactor group = factor(2, 2, "G");
  group.kind = -37;
  group.value_list = {2, 1, 1};  // values 1 -> group 2, 2 and 3 -> group 1
  rq.factors = {group};
  const TabulateTable by_group = run(rq, records);
  ASSERT_EQ(by_group.cells, (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(by_group.stats[0][0].sum_wy, 5 + 2);
  EXPECT_EQ(by_group.stats[1][0].sum_wy, 7);
  // Without a label table the column table and label directory are not read.
  const auto blocks = std::make_unique<NoLabels>();
  EXPECT_EQ(tabulate_level_text(blocks->facode, blocks->reord, group, 1, nullptr), "           2        ");
  EXPECT_EQ(tabulate_level_text(blocks->facode, blocks->reord, subset, 2, nullptr), "           1        ");
}

TEST(Tabulate, SumColumnTakesEachRecordsSumOfItsPresentResponses) {
  const std::vector<std::vector<double>> records = {{1, 0, 2, 3, 0, 0}, {1, 0, kMissing, 4, 0, 0}};
  TabulateRequest rq;
  rq.response_fields = {3, 4};
  rq.response_names = {"y1", "y2"};
  rq.factors = {factor(1, 1, "A")};
  rq.sum = true;
  const TabulateTable table = run(rq, records);
  ASSERT_EQ(table.stats.size(), 1u);
  const CellStatistics& s = table.stats[0][2];
  EXPECT_EQ(s.sum_wy, 5 + 4);
  EXPECT_EQ(s.weight, 2);
  EXPECT_EQ(s.minimum, 4);
  EXPECT_EQ(s.maximum, 5);
}

TEST(Tabulate, DecimalsFollowTheSpreadOfTheMeansAndTheDecValue) {
  struct Case {
    double smallest, largest;
    int32_t dec, decimals;
  };
  // d = 0.1 (largest - smallest); d = 0 or |largest| / d > 10000 take
  // 0.01 |largest|; d < 0.01 -> 7, < 1.01 -> 4, < 121 -> 2, else 0.
  for (const Case& c : std::vector<Case>{{1, 1.05, 0, 7},
                                         {1, 5, 0, 4},
                                         {10, 60, 0, 2},
                                         {0, 5000, 0, 0},
                                         {50, 50, 0, 4},        // d = 0.5
                                         {1e6, 1e6 + 1, 0, 0},  // ratio > 10000: d = 1e4
                                         {10, 60, 3, 3},        // "!DEC 3"
                                         {10, 60, 9, 7},        // "!DEC 9" is not used
                                         {1, 1.05, 2, 7}})      // d < 0.01 keeps 7
    EXPECT_EQ(tabulate_decimals(c.smallest, c.largest, c.dec), c.decimals)
        << c.smallest << " " << c.largest << " " << c.dec;
}

TEST(Tabulate, LinesOfATableInPlainAndCommaStyles) {
  TabulateRequest rq;
  rq.response_fields = {3};
  rq.response_names = {"y1"};
  rq.factors = {factor(1, 3, "A"), factor(2, 2, "B")};
  rq.weight_field = 5;
  rq.sd = rq.range = rq.counts = true;
  const TabulateTable table = run(rq, read_records());
  // Means 9 .. 28.6: d = 1.96, 2 decimals.  Levels without labels print as
  // numbers (I12 and 8 blanks).
  const auto blocks = std::make_unique<NoLabels>();
  const std::vector<std::string> plain =
      tabulate_lines(blocks->facode, blocks->reord, rq, table, 0, 16, nullptr, FixedText<4>("    "));
  const std::vector<std::string> expected = {
      "",
      "                     Simple tabulation of y1",
      "",
      "   A                   B                         Mean  StandDevn    Minimum    Maximum Count",
      "            1                   1              11.38       0.75      10.50      12.00     4",
      "            1                   2               9.00       0.00       9.00       9.00     1",
      "            2                   1              21.00       1.58      20.00      22.50     3",
      "            2                   2              15.00       0.00      15.00      15.00     1",
      "            3                   1              28.64       1.34      28.00      31.00     3",
      "            3                   2              25.75         NA      25.00      27.00     1"};
  EXPECT_EQ(plain, expected);
  const std::vector<std::string> csv =
      tabulate_lines(blocks->facode, blocks->reord, rq, table, 0, 16, nullptr, FixedText<4>(",   "));
  EXPECT_EQ(csv[3], " A,B,Mean,StandDevn,Minimum,Maximum,Count");
  EXPECT_EQ(csv[9], " 3,2,25.75,NA,25.00,27.00,1");
}

}  // namespace
}  // namespace ostrel
