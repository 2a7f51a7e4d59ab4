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
      {"C:E", {2, 0, 4, 65535}},  // letters only: the rows keep their defaults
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

// Empty rows kept (output "/e") with a cell range: the sheet's rows are the
// range's rows.  The store holds numbers in rows 3 and 4 (0-based) of
// column A and texts in column B; the range is A1:B8.  Expected rows are
// counted by hand from the range: rows without cells are missing.
TEST_F(SheetBlockTest, KeptEmptyRowsFollowTheCellRange) {
  const double m = q7s_missing;
  struct Case {
    const char* what;
    bool drop, no_names, names_row, end_text;
    std::vector<double> numbers;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"empty rows dropped", true, true, false, false, {1, 2}, {"x", "y"}},
      // No names row: three leading rows, then three after the data.
      {"kept, no names row", false, true, false, false, {m, m, m, 1, 2, m, m, m}, {"", "", "", "x", "y", "", "", ""}},
      // A names row in row 2 starts the block; the rows run on to row 8.
      {"kept, names row", false, false, true, false, {1, 2, m, m, m}, {"x", "y", "", "", ""}},
      // The ending text in row 7 ends the data on row 6.
      {"kept, ending text", false, true, false, true, {m, m, m, 1, 2, m}, {"", "", "", "x", "y", ""}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    q7s_state.reset();
    q7s_state.defaults.drop_empty_rows = k.drop;
    q7s_state.no_column_names = k.no_names;
    q7s_state.cell_range = "A1:B8";
    CellStore store;
    store.requested = parse_cell_range(q7s_state.cell_range);
    if (k.names_row) {
      store.put_text(2, 0, "v");
      store.put_text(2, 1, "t");
    }
    store.put_number(3, 0, 1);
    store.put_number(4, 0, 2);
    store.put_text(3, 1, "x");
    store.put_text(4, 1, "y");
    if (k.end_text) {
      store.put_text(6, 0, "END");
      q7s_state.end_cell = "END";
    }
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const bool ok = q7s_create_sheet_from_store(store, "trial.xls", "Trial");
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok);
    const Sheet* sheet = q7s_state.lastsheet;
    ASSERT_EQ(sheet->ncolumns(), 2);
    EXPECT_EQ(sheet->nrows(), static_cast<int64_t>(k.numbers.size()));
    EXPECT_EQ(sheet->get_column(1)->numbers, k.numbers);
    EXPECT_EQ(sheet->get_column(2)->texts, k.texts);
    if (k.names_row) {
      EXPECT_EQ(sheet->get_column(1)->name, "v");
    }
  }
}

// Logbook layout with the trait words of trial logbooks.  The named range
// is B2:B5 (0-based rows 1-4, column 1); the store's first column holds
// the header words of rows 1-4, row 1 a first description, row 4 the
// default names, and the data lie in rows 5-7.  The expected names and
// descriptions are the cells of the rows the words point at.
TEST_F(SheetBlockTest, LogbookTraitWordsNameTheRows) {
  struct Case {
    const char* words[4];
    const char* names[2];
    const char* extras[2];
  };
  const Case cases[] = {
      // Without header words: the range's first and last rows.
      {{"", "x", "y", "units"}, {"plotno", "yld"}, {" junk1", " junk2"}},
      {{"", "trait_title", "trait", "units"}, {"plot", "yield"}, {" Plot number", " Grain yield"}},
      {{"", "TRAIT_TITLE", "Trait_Name", "units"}, {"plot", "yield"}, {" Plot number", " Grain yield"}},
      // The variable words win over the trait words, wherever they stand.
      {{"variable_title", "trait_title", "trait", "variable_name"}, {"plotno", "yld"}, {" junk1", " junk2"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.words[1]);
    q7s_state.reset();
    q7s_state.logbook = true;
    CellStore store;
    store.requested = CellBlock{1, 1, 1, 4};
    const char* rows[4][2] = {{"junk1", "junk2"}, {"Plot number", "Grain yield"}, {"plot", "yield"}, {"plotno", "yld"}};
    for (uint32_t r = 0; r < 4; ++r) {
      if (*k.words[r] != '\0') store.put_text(r + 1, 0, k.words[r]);
      store.put_text(r + 1, 1, rows[r][0]);
      store.put_text(r + 1, 2, rows[r][1]);
    }
    for (uint32_t r = 0; r < 3; ++r) {
      store.put_number(r + 5, 1, r + 1);
      store.put_number(r + 5, 2, 4.5 + r);
    }
    ::testing::internal::CaptureStdout();
    const bool ok = q7s_create_sheet_from_store(store, "trial.xls", "Trial");
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    const Sheet* sheet = q7s_state.lastsheet;
    ASSERT_EQ(sheet->ncolumns(), 2);
    EXPECT_EQ(sheet->nrows(), 3);
    for (int64_t p = 1; p <= 2; ++p) {
      EXPECT_EQ(sheet->get_column(p)->name, k.names[p - 1]);
      EXPECT_EQ(sheet->get_column(p)->extra, k.extras[p - 1]);
    }
    EXPECT_EQ(sheet->get_column(2)->numbers, (std::vector<double>{4.5, 5.5, 6.5}));
  }
}

// The sheet builder gives every column its print width: "site" holds
// one-letter texts (content 2, name 4: width 5); "yield" holds "1.5" to
// "3.5" (content 3, name 5: width 6).
TEST_F(SheetBlockTest, ColumnsGetTheirPrintWidths) {
  q7s_state.read_description = true;
  const Sheet* sheet = build();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->get_column(1)->width, 5);
  EXPECT_EQ(sheet->get_column(1)->nlevels, 1);
  EXPECT_EQ(sheet->get_column(2)->width, 6);
}

}  // namespace
}  // namespace ostrel::q7s
