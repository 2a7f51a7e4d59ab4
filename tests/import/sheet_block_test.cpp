// The data block of a worksheet: the caller's cell range, the names row
// of "/y=n" and the description row of "/d", read from a cell store
// filled by hand (expected names, descriptions and values are the cells
// put in).
#include <gtest/gtest.h>

#include "import/import_folder.h"
#include "import/sheet.h"
#include "import/xls_store.h"

namespace ostrel::q7s {
namespace {

using testing::ImportFolderTest;

TEST(CellRange, CornersLettersAndRows) {
  struct Case {
    const char* text;
    CellBlock expected;
  };
  const Case cases[] = {
      {"B3:D20", {1, 2, 3, 19}},
      {"b3..d20", {1, 2, 3, 19}},
      {"B3.D20", {1, 2, 3, 19}},
      {"AA1 AB2", {26, 0, 27, 1}},
      {"C:E", {2, 0, 4, 65535}},    // letters only: the rows keep their defaults
      // Digits only: the columns keep theirs, capped at the last column
      // a worksheet has once a row number is read.
      {"3:10", {0, 2, 255, 9}},
      {"Z5", {25, 4, 65535, 65535}},
      {"IZ2:IV9", {255, 1, 255, 8}},  // a column past 255 is capped once a row follows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CellBlock b = parse_cell_range(c.text);
    EXPECT_EQ(b.first_column, c.expected.first_column);
    EXPECT_EQ(b.first_row, c.expected.first_row);
    EXPECT_EQ(b.last_column, c.expected.last_column);
    EXPECT_EQ(b.last_row, c.expected.last_row);
  }
}

class SheetBlockTest : public ImportFolderTest {
 protected:
  // Row 0 names, row 1 descriptions, rows 2-4 data.
  static void fill(CellStore& s) {
    s.put_text(0, 0, "site");
    s.put_text(0, 1, "yield");
    s.put_text(0, 2, "plot");
    s.put_text(1, 0, "Site name");
    s.put_text(1, 1, "t/ha");
    s.put_number(1, 2, 7);
    const char* sites[] = {"A", "B", "C"};
    for (uint32_t r = 0; r < 3; ++r) {
      s.put_text(r + 2, 0, sites[r]);
      s.put_number(r + 2, 1, 1.5 + r);
      s.put_number(r + 2, 2, r + 1);
    }
  }
  static Sheet* build(const char* range = "") {
    CellStore s;
    fill(s);
    if (*range != '\0') s.requested = parse_cell_range(range);
    ::testing::internal::CaptureStdout();
    const bool ok = q7s_create_sheet_from_store(s, "trial.xls", "Trial");
    ::testing::internal::GetCapturedStdout();
    return ok ? q7s_state.lastsheet : nullptr;
  }
};

TEST_F(SheetBlockTest, DescriptionRowGivesTheColumnsExtraTexts) {
  for (const char* how : {"relative", "absolute"}) {
    SCOPED_TRACE(how);
    q7s_state.reset();
    q7s_state.read_description = true;
    if (std::string(how) == "absolute") {
      q7s_state.description_abs = true;
      q7s_state.description_row = 2;
    }
    const Sheet* sheet = build();
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->ncolumns(), 3);
    EXPECT_EQ(sheet->nrows(), 3);
    EXPECT_EQ(sheet->get_column(1)->name, "site");
    EXPECT_EQ(sheet->get_column(1)->extra, " Site name");
    EXPECT_EQ(sheet->get_column(2)->extra, " t/ha");
    EXPECT_EQ(sheet->get_column(3)->extra, " 7");
    EXPECT_EQ(sheet->get_column(2)->numbers, (std::vector<double>{1.5, 2.5, 3.5}));
  }
}

TEST_F(SheetBlockTest, CellRangeNarrowsTheBlock) {
  const Sheet* sheet = build("B3:C4");
  ASSERT_NE(sheet, nullptr);
  // The block's first row holds numbers: it is data, the names are defaults.
  ASSERT_EQ(sheet->ncolumns(), 2);
  EXPECT_EQ(sheet->nrows(), 2);
  EXPECT_EQ(sheet->get_column(1)->numbers, (std::vector<double>{1.5, 2.5}));
  EXPECT_EQ(sheet->get_column(2)->numbers, (std::vector<double>{1, 2}));
  EXPECT_EQ(q7s_state.source, "Data read from trial.xls [Trial]B3:C4");
}

TEST_F(SheetBlockTest, NamesRowGivenAboveTheBlock) {
  // "/y=1" with the block starting at the data: the names come from row 1.
  q7s_state.use_column_names = true;
  q7s_state.names_row = 1;
  const Sheet* sheet = build("A3:C5");
  ASSERT_NE(sheet, nullptr);
  ASSERT_EQ(sheet->ncolumns(), 3);
  EXPECT_EQ(sheet->nrows(), 3);
  EXPECT_EQ(sheet->get_column(2)->name, "yield");
  EXPECT_EQ(sheet->get_column(3)->numbers, (std::vector<double>{1, 2, 3}));
}

}  // namespace
}  // namespace ostrel::q7s
