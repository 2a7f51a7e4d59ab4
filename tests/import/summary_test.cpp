// Column statistics and the column summary ("/b" twice).  The expected
// figures are worked out by hand from the cells put in.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "import/import_folder.h"
#include "import/ostrelload.h"
#include "import/qsh_builder.h"
#include "import/sheet.h"

namespace ostrel::q7s {
namespace {

using testing::QshBuilder;

class SummaryTest : public testing::ImportFolderTest {
 protected:
  static std::string summary_of(const Sheet* sheet) {
    std::FILE* f = std::tmpfile();
    EXPECT_TRUE(q7s_output_column_summary(sheet, "out.csv", f));
    std::rewind(f);
    std::string text;
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) text += static_cast<char>(c);
    std::fclose(f);
    return text;
  }
};

TEST_F(SummaryTest, EveryKindOfColumn) {
  Sheet* s = create_sheet();
  s->missing = q7s_missing;
  s->description = {"A trial"};
  create_row_attr(s, 4);
  create_column_with_memory(s, column_type::kVariate, "yield", 4)->numbers = {1.5, q7s_missing, 12.25, 3};
  Column* f = create_column_with_memory(s, column_type::kFactor, "block", 4);
  f->nlevels = 2;
  f->labels = {"N", "S"};
  f->level_values = {10, 20};
  f->numbers = {1, 2, 1, q7s_missing};
  Column* t = create_column_with_memory(s, column_type::kText, "note", 4);
  t->nlevels = 5;
  t->decimals = -1;
  create_column_with_memory(s, column_type::kVariate, "none", 4);
  Column* one = create_column_with_memory(s, column_type::kVariate, "one", 4);
  one->numbers = {q7s_missing, 7, q7s_missing, q7s_missing};
  one->extra = "kg";
  one->decimals = 2;
  one->protected_word = 1;
  one->calculation = "yield*2";
  // Mean of yield: (1.5 + 12.25 + 3) / 3 = 5.58333333333 to 12 digits.
  // A single present value has no mean: the sheet's missing value.
  EXPECT_EQ(summary_of(s),
            "\nSummary of Columns output to: out.csv\nSheet of type: Vector\n\n"
            "Sheet Title:\nA trial\n\n"
            "   1: yield - Variate\n      Mean: 5.58333333333, Min: 1.5, Max: 12.25, NMV: 1\n"
            "   2: block - Factor, 2 Levels, NMV: 1\n"
            "         1: N, 10 (x 2)\n"
            "         2: S, 20 (x 1)\n"
            "   3: note - Text  Maximum width: 5\n"
            "   4: none - Variate, an empty column\n"
            "   5: one - Variate\n      Mean: -1e+307, Min: 7, Max: 7, NMV: 3\n"
            "      Extra: 'kg' Decimals: 2 Protected\n"
            "      Calculation: yield*2\n"
            "\n");
}

TEST_F(SummaryTest, StatisticsAndNames) {
  Sheet* s = create_sheet();
  s->missing = q7s_missing;
  create_row_attr(s, 3);
  Column* f = create_column_with_memory(s, column_type::kFactor, "f", 3);
  f->nlevels = 2;
  f->numbers = {1, 2, 2};
  ColumnStats st;
  // Without level values a level is its own value: (1 + 2 + 2) / 3.
  ASSERT_TRUE(q7s_get_stats(f, st));
  EXPECT_DOUBLE_EQ(st.mean, 5.0 / 3);
  f->level_values = {0.5, 4};
  ASSERT_TRUE(q7s_get_stats(f, st));
  EXPECT_DOUBLE_EQ(st.mean, 8.5 / 3);
  EXPECT_EQ(st.minimum, 0.5);
  EXPECT_EQ(q7s_get_factor_level(f, 3), q7s_missing);  // beyond the list
  EXPECT_FALSE(q7s_get_stats(create_column_with_memory(s, column_type::kText, "t", 3), st));
  // Nothing present: the minimum is the missing value too.
  ASSERT_TRUE(q7s_get_stats(create_column_with_memory(s, column_type::kVariate, "v", 3), st));
  EXPECT_EQ(st.minimum, q7s_missing);
  EXPECT_EQ(st.nmissing, 3);
  s->kind = sheet_kind::kTable;
  s->table_factors = 2;
  EXPECT_EQ(q7s_get_sheet_type(s), "2-way Table");
  EXPECT_EQ(q7s_get_column_type(s->get_column(2)), "Text");
}

// Whether a column looks like a factor; p present cells, d distinct items
// and n cells, counted by hand: 3d <= 2p, or 2d <= n with d > 1 and n > 5.
TEST_F(SummaryTest, UniqueItemsTellFactorLikeColumns) {
  const double m = q7s_missing;
  const auto repeat = [](int distinct, int times) {
    std::vector<double> v;
    for (int t = 0; t < times; ++t)
      for (int i = 1; i <= distinct; ++i) v.push_back(i);
    return v;
  };
  struct NumberCase {
    const char* what;
    std::vector<double> cells;
    bool expected;
  };
  const NumberCase numbers[] = {
      {"1, 2, 3 four times: d 3, p 12", repeat(3, 4), true},
      {"1 to 4 once: d 4, p 4", {1, 2, 3, 4}, false},
      {"equal to 12 digits: d 2, p 4", {1, 1 + 1e-13, 2, 2 + 1e-13}, true},
      {"apart at 9 digits: d 4, p 4", {1, 1 + 1e-9, 2, 2 + 1e-9}, false},
      {"zeros are one item: d 1, p 4", {0, 0, 0, 0}, true},
      {"missing cells do not count: d 1, p 2", {1, m, m, 1}, true},
      {"one present cell", {5, m, m, m}, false},
      {"3 items among 10 cells: 2d <= n", {1, 2, 3, m, m, m, m, m, m, m}, true},
      {"50 items twice: 3d <= 2p", repeat(50, 2), true},
      {"51 items twice: over the limit of 50", repeat(51, 2), false},
  };
  for (const NumberCase& k : numbers) {
    SCOPED_TRACE(k.what);
    q7s_state.reset();
    Sheet* s = create_sheet();
    s->missing = q7s_missing;
    Column* c = create_column(s, column_type::kVariate, "v", 25);
    c->numbers = k.cells;
    EXPECT_EQ(q7s_column_unique_items(c), k.expected);
  }
  Sheet* s = create_sheet();
  s->missing = q7s_missing;
  Column* t = create_column(s, column_type::kText, "t", 90);
  // Texts compare case-blind: "a" and "A" are one item, so d 2 and p 4.
  t->texts = {"a", "A", "b", "B"};
  EXPECT_TRUE(q7s_column_unique_items(t));
  t->texts = {"a", "c", "b", "B"};  // d 3, p 4
  EXPECT_FALSE(q7s_column_unique_items(t));
  t->texts = {"x", "", "", "x"};  // empty texts are not present: d 1, p 2
  EXPECT_TRUE(q7s_column_unique_items(t));
  // A factor is refused.
  Column* f = create_column(s, column_type::kFactor, "f", 25);
  f->numbers = repeat(2, 6);
  EXPECT_FALSE(q7s_column_unique_items(f));
}

TEST_F(SummaryTest, SecondBSwitchPrintsTheSummaryDuringAConversion) {
  QshBuilder b(3, false);
  b.header(1, 1, 2);
  b.variate("x", {2, 4});
  b.save(path("in.qsh"));
  const std::string in = path("in.qsh") + " /b /b", out = path("out.csv");
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(OSTRELLOAD(in.c_str(), out.c_str(), "", ""), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Summary of Columns output to: " + out), std::string::npos) << err;
  EXPECT_NE(err.find("   1: x - Variate\n      Mean: 3, Min: 2, Max: 4, NMV: 0\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace ostrel::q7s
