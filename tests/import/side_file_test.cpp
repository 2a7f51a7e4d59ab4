// The column-types side file (".VAR", "/v") and the column list ("/p").
// Expected names, types and lines follow from the files put in, by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "import/import_folder.h"
#include "import/ostrelload.h"
#include "import/qsh_builder.h"
#include "import/side_file.h"
#include "import/xls_store.h"

namespace ostrel::q7s {
namespace {

namespace fs = std::filesystem;
using testing::QshBuilder;

class SideFileTest : public testing::ImportFolderTest {
 protected:
  static std::string text_of(const std::string& file) {
    std::ostringstream s;
    s << std::ifstream(file).rdbuf();
    return s.str();
  }
  void put(const std::string& file, const std::string& text) const { std::ofstream(path(file)) << text; }
  // Columns a, b (text), c, d over three rows.
  static Sheet* four_columns() {
    Sheet* s = create_sheet();
    s->missing = q7s_missing;
    create_row_attr(s, 3);
    create_column_with_memory(s, column_type::kVariate, "a", 3)->numbers = {1, 2, 2};
    create_column_with_memory(s, column_type::kText, "b", 3)->texts = {"x", "y", "x"};
    create_column_with_memory(s, column_type::kVariate, "c", 3)->numbers = {5, 6, 7};
    create_column_with_memory(s, column_type::kVariate, "d", 3)->numbers = {8, 9, 10};
    return s;
  }
};

TEST_F(SideFileTest, RenameRetypeAndDrop) {
  // A count of 3: the empty line names nothing, "*" drops b, and the line
  // after the third is not read.
  Sheet* s = four_columns();
  std::istringstream in("3\nHeight!\n   \n*dropme\nWhen:D\nignored\n");
  ASSERT_TRUE(rename_columns(s, in));
  ASSERT_EQ(s->ncolumns(), 3);
  EXPECT_EQ(s->get_column(1)->name, "Height");
  EXPECT_EQ(s->get_column(1)->type, column_type::kFactor);
  EXPECT_EQ(s->get_column(1)->nlevels, 2);
  EXPECT_EQ(s->get_column(2)->name, "When");
  EXPECT_EQ(s->get_column(2)->format, number_format::kDate);
  EXPECT_EQ(s->get_column(2)->date_base, 1);  // no spreadsheet was read
  EXPECT_EQ(s->get_column(3)->name, "d");
  EXPECT_EQ(s->get_column(3)->position, 3);

  // Without a count line the first line is already a column's.
  q7s_state.reset();
  s = four_columns();
  std::istringstream plain("Height#\nname2$:D\n");
  ASSERT_TRUE(rename_columns(s, plain));
  EXPECT_EQ(s->get_column(1)->name, "Height");
  EXPECT_EQ(s->get_column(1)->type, column_type::kVariate);
  EXPECT_EQ(s->get_column(2)->name, "name2");
  EXPECT_EQ(s->get_column(2)->type, column_type::kText);
  EXPECT_NE(s->get_column(2)->format, number_format::kDate);  // a date mark on a text is ignored
}

TEST_F(SideFileTest, TypesReadBeforeASpreadsheetIsBuilt) {
  put("book.VAR", "a!\n\nb\nc$\n");
  q7s_read_columns_types(path("book.xls"));
  // The empty line takes no entry, as it names no column after reading.
  EXPECT_EQ(q7s_state.column_types, (std::vector<int32_t>{2, 0, 3}));
  put("plain.VAR", "a\nb\n");
  q7s_read_columns_types(path("plain.xls"));
  EXPECT_TRUE(q7s_state.column_types.empty());

  // The spreadsheet builder takes the listed types over the cells' own.
  q7s_state.column_types = {column_type::kFactor, column_type::kText};
  CellStore store;
  store.put_text(0, 0, "a#");
  store.put_text(0, 1, "b");
  for (uint32_t r = 1; r <= 3; ++r) {
    store.put_number(r, 0, r % 2);
    store.put_number(r, 1, r);
  }
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(q7s_create_sheet_from_store(store, "book.xls", "Sheet1"));
  ::testing::internal::GetCapturedStdout();
  const Sheet* sheet = q7s_state.lastsheet;
  EXPECT_EQ(sheet->get_column(1)->type, column_type::kFactor);
  EXPECT_EQ(sheet->get_column(1)->nlevels, 2);
  EXPECT_EQ(sheet->get_column(2)->type, column_type::kText);
  EXPECT_EQ(sheet->get_column(2)->texts, (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(SideFileTest, WrittenForms) {
  Sheet* s = four_columns();
  ASSERT_TRUE(write_columns(s, path("v.VAR")));
  EXPECT_EQ(text_of(path("v.VAR")), "4\na\nb\nc\nd\n");
  s->kind = sheet_kind::kMatrix;
  s->name = "Dist";
  ASSERT_TRUE(write_columns(s, path("v.VAR")));
  EXPECT_EQ(text_of(path("v.VAR")), "1\nDist\n");
  EXPECT_EQ(side_file_name("data.d/trial", ".VAR"), "data.d/trial.VAR");
  EXPECT_EQ(side_file_name("data/trial.qsh", ".$V$"), "data/trial.$V$");
}

TEST_F(SideFileTest, ConversionWritesThenAppliesTheSideFile) {
  QshBuilder b(3, false);
  b.header(1, 2, 2);
  b.variate("x", {1.25, 2});
  b.text_column("who", {"a", "b"});
  b.save(path("trial.qsh"));
  const std::string in = path("trial.qsh") + " /v", out = path("trial.csv") + " /p";
  // First run: no side file, so it is written for the user to edit.
  ASSERT_EQ(OSTRELLOAD(in.c_str(), out.c_str(), "", ""), 0);
  EXPECT_EQ(text_of(path("trial.VAR")), "2\nx\nwho\n");
  EXPECT_EQ(text_of(path("trial.$V$")), "2\nx\nwho\n");
  // Second run: the edited file renames x, drops who, and is deleted.
  put("trial.VAR", "2\nheight\n*\n");
  ASSERT_EQ(OSTRELLOAD(in.c_str(), out.c_str(), "", ""), 0);
  EXPECT_FALSE(fs::exists(path("trial.VAR")));
  EXPECT_EQ(text_of(path("trial.csv")).substr(0, 6), "height");
  EXPECT_EQ(text_of(path("trial.$V$")), "1\nheight\n");
}

}  // namespace
}  // namespace ostrel::q7s
