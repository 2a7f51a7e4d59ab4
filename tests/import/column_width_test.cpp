// Default print widths.  Every expected width is worked out by hand: the
// longest cell text in the column's format (printf's rules), or the factor
// display's own rule, against the name cut to 11 characters, plus one.
#include <gtest/gtest.h>

#include <functional>

#include "import/import_folder.h"
#include "import/sheet.h"

namespace ostrel::q7s {
namespace {

class ColumnWidthTest : public testing::ImportFolderTest {};

TEST_F(ColumnWidthTest, WidthsFromNamesAndCells) {
  struct Case {
    const char* what;
    const char* name;
    int32_t type;
    std::function<void(Column*)> fill;
    int64_t width;
  };
  const Case cases[] = {
      // "%g": "1.5" and "12.25"; the name (5) is not longer than 5.
      {"general variate", "Yield", column_type::kVariate,
       [](Column* c) {
         c->numbers = {1.5, 12.25};
       },
       6},
      // The name counts with 11 characters at most.
      {"long name", "LongColumnName14", column_type::kVariate,
       [](Column* c) {
         c->numbers = {1.5, 12.25};
       },
       12},
      // "*" for a missing value; the content width starts at 2.
      {"all missing", "x", column_type::kVariate, [](Column* c) { c->numbers = {q7s_missing}; }, 3},
      // "%.2f": "3.14" and "-100.00".
      {"fixed decimals", "v", column_type::kVariate,
       [](Column* c) {
         c->format = number_format::kFixed;
         c->decimals = 2;
         c->numbers = {3.14159, -100};
       },
       8},
      // "%.0f" of 1e300 has 301 digits: the text is never cut to a buffer.
      {"huge fixed", "v", column_type::kVariate,
       [](Column* c) {
         c->format = number_format::kFixed;
         c->decimals = 0;
         c->numbers = {1e300};
       },
       302},
      {"text", "note", column_type::kText,
       [](Column* c) {
         c->texts = {"abc", "", "abcdefg"};
       },
       8},
      // Level numbers: ceil(log10(nlevels + 1)) + 1 is 2 for 9 levels,
      // 3 for 10 and 4 for 150.
      {"9 levels", "f", column_type::kFactor, [](Column* c) { c->nlevels = 9; }, 3},
      {"10 levels", "f", column_type::kFactor, [](Column* c) { c->nlevels = 10; }, 4},
      {"150 levels", "f", column_type::kFactor, [](Column* c) { c->nlevels = 150; }, 5},
      // Level values in general format: "100.25".
      {"level values", "f", column_type::kFactor,
       [](Column* c) {
         c->nlevels = 2;
         c->factor_display = 1;
         c->level_values = {1.5, 100.25};
       },
       7},
      {"labels", "f", column_type::kFactor,
       [](Column* c) {
         c->nlevels = 2;
         c->factor_display = 2;
         c->labels = {"low", "medium"};
       },
       7},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    q7s_state.reset();
    Sheet* s = create_sheet();
    s->missing = q7s_missing;
    create_row_attr(s, 3);
    Column* c = create_column(s, k.type, k.name, 25);
    ASSERT_NE(c, nullptr);
    k.fill(c);
    EXPECT_EQ(q7s_set_default_column_width(c), k.width);
    EXPECT_EQ(c->width, k.width);
    if (is_text_type(k.type)) {
      EXPECT_EQ(c->nlevels, 7);  // the widest text
    }
    if (c->factor_display == 2) {
      EXPECT_EQ(c->label_width, 6);
    }
  }
}

TEST_F(ColumnWidthTest, DateColumnsAreWrittenInTheirOwnFormat) {
  Sheet* s = create_sheet();
  s->missing = q7s_missing;
  create_row_attr(s, 1);
  Column* c = create_column(s, column_type::kVariate, "when", 25);
  c->numbers = {40000};
  c->format = number_format::kDate;
  c->date_base = 0;
  c->date_format = 27;  // yyyy-mm-dd: 10 characters for any date from 1000 on
  q7s_state.date_format = 1;
  q7s_state.gregorian = 1;
  EXPECT_EQ(q7s_set_default_column_width(c), 11);
  EXPECT_EQ(q7s_state.date_format, 27);
  EXPECT_EQ(q7s_state.gregorian, 0);
}

}  // namespace
}  // namespace ostrel::q7s
