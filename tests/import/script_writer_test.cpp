// The command-script writer and its output buffer.
//
// The scripts of one sheet of each kind are compared with golden files in
// script/.  The layout is the behaviour here, so the golden files were
// checked line by line by hand against the script layout: the statements
// and their order for each sheet kind, the READ data items (number texts,
// quoted texts, "*" for missing), the short and long forms of factors, and
// the line breaking: data lines of at most 77 characters, statement lines
// continued with a backslash before reaching 78.  Regenerate a file by
// running the test with OSTREL_UPDATE_GOLDEN=1 and check the difference by
// hand before committing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "import/import_folder.h"
#include "import/script_buffer.h"
#include "import/script_writer.h"
#include "import/sheet.h"

namespace ostrel::q7s {
namespace {

namespace fs = std::filesystem;

std::string text_of(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

TEST(ScriptTexts, QuotedTextsAndNumbers) {
  EXPECT_EQ(translate_out_str("it's\tan \"x\" \\ `y` caf\xE9", 90), "it''s an \"\"x\"\" \\\\ ``y`` caf ");
  EXPECT_EQ(translate_out_str("abcdef", 3), "abc");
  struct Case {
    bool date;
    double value;
    const char* text;
  };
  // Dates: day 1 of the 1900 base is 1 + 1 + 109512 in the 1600 base; from
  // day 60 on no day is added (the 1900 base counts a 29 February 1900).
  const Case cases[] = {{false, 1.5, "1.5"},
                        {false, -1e307, "*"},
                        {false, 2e9, "2.000000000000e+09"},
                        {false, -123456789012.0, "-1.234567890120e+11"},
                        {false, 1e9, "1000000000"},
                        {false, 1e308, "9.99999E+307"},
                        {false, 1.0 / 3, "0.333333333333"},
                        {true, 1, "109514"},
                        {true, 61, "109573"},
                        {true, -1e307, "*"}};
  for (const Case& c : cases) EXPECT_EQ(write_out_number(c.date, c.value, -1e307), c.text) << c.value;
}

class ScriptBufferTest : public testing::ImportFolderTest {
 protected:
  // Runs `pieces` through the buffer into a file and returns its text.
  std::string through_buffer(const std::function<void(std::FILE*)>& pieces) {
    std::FILE* f = std::fopen(path("b.txt").c_str(), "wb");
    pieces(f);
    std::fclose(f);
    return text_of(path("b.txt"));
  }
};

TEST_F(ScriptBufferTest, DataLinesBreakBefore78AndStatementsContinue) {
  const std::string data = through_buffer([](std::FILE* f) {
    q7s_add_to_buf("READ x\n", true, false, f);
    for (int i = 0; i < 60; ++i) q7s_add_to_buf("1234567 ", false, false, f);
    q7s_add_to_buf(":\n", false, true, f);
  });
  const auto lines = lines_of(data);
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "READ x");
  // 9 items of 8 characters fit a line of 72; the tenth would reach 80.
  EXPECT_EQ(lines[1], std::string("1234567 1234567 1234567 1234567 1234567 1234567 1234567 1234567 1234567 "));
  for (const std::string& line : lines) EXPECT_LE(line.size(), 77u) << line;
  // ":" never starts a line of its own.
  EXPECT_EQ(lines.back().substr(lines.back().size() - 1), ":");

  const std::string statement = through_buffer([](std::FILE* f) {
    q7s_add_to_buf("FACTOR [levels=!(", true, false, f);
    for (int i = 0; i < 40; ++i) q7s_add_to_buf(std::to_string(1000 + i) + ",", true, false, f);
    q7s_add_to_buf("0)] f\n", true, true, f);
  });
  const auto st = lines_of(statement);
  ASSERT_GE(st.size(), 3u);
  for (std::size_t i = 0; i + 1 < st.size(); ++i) {
    EXPECT_EQ(st[i].back(), '\\') << st[i];
    EXPECT_LE(st[i].size(), 77u) << st[i];
  }
  EXPECT_EQ(st.back().substr(st.back().size() - 5), "0)] f");
  EXPECT_LE(st.back().size(), 77u);
  // A group end flushes a line end after a piece without one.
  EXPECT_EQ(through_buffer([](std::FILE* f) { q7s_add_to_buf("x", false, true, f); }), "x\n");
}

class ScriptWriterTest : public testing::ImportFolderTest {
 protected:
  // Writes the script of `sheet` and compares it with the golden file.
  void expect_golden(Sheet* sheet, const std::string& name, bool expected_result = true) {
    ASSERT_EQ(write_sheet(sheet, path(name)), expected_result);
    const std::string got = text_of(path(name));
    const fs::path golden = fs::path(OSTREL_SOURCE_ROOT) / ".." / "tests" / "import" / "script" / name;
    if (std::getenv("OSTREL_UPDATE_GOLDEN") != nullptr) {
      std::ofstream(golden, std::ios::binary) << got;
      return;
    }
    EXPECT_EQ(got, text_of(golden.string())) << name;
  }

  static Sheet* sheet_of(int32_t kind, int64_t rows) {
    Sheet* s = create_sheet();
    s->missing = q7s_missing;
    s->kind = kind;
    create_row_attr(s, rows);
    return s;
  }
};

TEST_F(ScriptWriterTest, VectorSheet) {
  Sheet* s = sheet_of(sheet_kind::kVector, 3);
  s->source_name = "trial.xls";
  q7s_state.source = "trial.xls, sheet 'Plots', A1:F4";
  Column* id = create_column_with_memory(s, column_type::kUnitsText, "plot", 3);
  id->texts = {"p1", "p'2", "p\t3"};
  Column* x = create_column_with_memory(s, column_type::kVariate, "x", 3);
  x->numbers = {1.5, q7s_missing, 2000000000};
  x->decimals = 2;
  x->extra = "kg/plot";
  Column* d = create_column_with_memory(s, column_type::kVariate, "sown", 3);
  d->numbers = {38051, 38052, q7s_missing};
  d->format = number_format::kDate;
  d->date_format = 2;
  Column* f = create_column_with_memory(s, column_type::kFactor, "block", 3);
  f->nlevels = 3;
  f->labels = {"North", "O'Brien", "South-east corner of the long field by the river"};
  f->level_values = {10, 20, 30};
  f->numbers = {1, 3, 0};
  Column* t = create_column_with_memory(s, column_type::kText, "note", 3);
  t->texts = {"say \"hi\"", "", "a rather long remark that goes on and on to fill the line"};
  s->restricted = true;
  s->rows[1].restricted = true;
  expect_golden(s, "vector.qrb");
  EXPECT_FALSE(s->restriction_pending);
}

TEST_F(ScriptWriterTest, LongFactorAndSwitches) {
  // 60 levels with values and labels (above 57): the levels and labels
  // are read as structures.  "/q" puts "[print=*]" into every READ, "/b"
  // ends with ENDBREAK, "/p=" adds the pointer.
  q7s_state.script_read_print = false;
  q7s_state.script_end_break = true;
  q7s_state.script_pointer = "all";
  Sheet* s = sheet_of(sheet_kind::kVector, 4);
  Column* f = create_column_with_memory(s, column_type::kFactor, "variety", 4);
  f->nlevels = 60;
  for (int k = 1; k <= 60; ++k) {
    f->level_values.push_back(100 + k);
    f->labels.push_back(k == 7 ? "" : "V" + std::to_string(k));
  }
  f->numbers = {1, 60, 7, 61};
  create_column_with_memory(s, column_type::kVariate, "y", 4)->numbers = {1, 2, 3, 4};
  expect_golden(s, "factor_long.qrb");
  EXPECT_EQ(f->labels[6], "<Null>");
}

TEST_F(ScriptWriterTest, MatrixSymmetricAndDiagonal) {
  {
    Sheet* s = sheet_of(sheet_kind::kMatrix, 2);
    s->name = "M";
    s->heading_kind = 2;
    Column* rows = create_column_with_memory(s, column_type::kUnitsVariate, "row", 2);
    rows->numbers = {1, 2};
    Column* c1 = create_column_with_memory(s, column_type::kMatrix, "first", 2);
    c1->numbers = {1.5, 2.5};
    c1->decimals = 1;
    create_column_with_memory(s, column_type::kMatrix, "second", 2)->numbers = {q7s_missing, 4};
    expect_golden(s, "matrix.qrb");
  }
  {
    Sheet* s = sheet_of(sheet_kind::kSymmetric, 3);
    s->name = "V";
    create_column_with_memory(s, column_type::kSymmetric, "s1", 3)->numbers = {4, 1, 2};
    create_column_with_memory(s, column_type::kSymmetric, "s2", 2)->numbers = {5, 3};
    create_column_with_memory(s, column_type::kSymmetric, "s3", 1)->numbers = {6};
    expect_golden(s, "symmetric.qrb");
  }
  {
    Sheet* s = sheet_of(sheet_kind::kDiagonal, 3);
    Column* units = create_column_with_memory(s, column_type::kUnitsText, "trt", 3);
    units->texts = {"a", "b", "c"};
    create_column_with_memory(s, column_type::kDiagonal, "D", 3)->numbers = {1, 2, 3};
    expect_golden(s, "diagonal.qrb");
    EXPECT_EQ(s->name, "D");
  }
}

TEST_F(ScriptWriterTest, Tables) {
  {
    // One factor: the factor column classifies the table columns.
    Sheet* s = sheet_of(sheet_kind::kTable, 2);
    s->table_factors = 1;
    Column* f = create_column_with_memory(s, column_type::kFactor, "site", 2);
    f->nlevels = 2;
    f->labels = {"A", "B"};
    f->numbers = {1, 2};
    create_column_with_memory(s, column_type::kTable, "mean", 2)->numbers = {3.25, 4};
    create_column_with_memory(s, column_type::kTable, "n", 2)->numbers = {8, q7s_missing};
    expect_golden(s, "table1.qrb");
  }
  {
    // Two factors whose column factor's levels are heading values with
    // headings as labels.
    Sheet* s = sheet_of(sheet_kind::kTable, 2);
    s->table_factors = 2;
    s->name = "T";
    s->second_name = "dose";
    s->heading_kind = 3;
    Column* f = create_column_with_memory(s, column_type::kFactor, "site", 2);
    f->nlevels = 2;
    f->numbers = {1, 2};
    Column* a = create_column_with_memory(s, column_type::kTable, "c1", 2);
    a->numbers = {1, 2};
    a->heading_value = 0.5;
    a->heading = "low";
    Column* b = create_column_with_memory(s, column_type::kTable, "c2", 2);
    b->numbers = {3, 4};
    b->heading_value = 5;
    expect_golden(s, "table2.qrb");
  }
  {
    // Three factors with margins: the last factor's levels from the value
    // columns' names (numbers) and headings.
    Sheet* s = sheet_of(sheet_kind::kTable, 2);
    s->table_factors = 3;
    s->has_margins = true;
    s->name = "N";
    s->second_name = "rate";
    s->heading_kind = 1;
    Column* f1 = create_column_with_memory(s, column_type::kFactor, "site", 2);
    f1->nlevels = 2;
    f1->numbers = {1, 2};
    Column* f2 = create_column_with_memory(s, column_type::kFactor, "year", 2);
    f2->nlevels = 1;
    f2->numbers = {1, 1};
    // Names that read as numbers are the levels.
    Column* a = create_column_with_memory(s, column_type::kTable, "a", 2);
    a->name = "1";
    a->numbers = {1, 2};
    a->minimum = 1;
    a->maximum = 2;
    Column* b = create_column_with_memory(s, column_type::kTable, "b", 2);
    b->name = "2.5";
    b->numbers = {3, 4};
    create_column_with_memory(s, column_type::kTable, "total", 2)->numbers = {4, 6};
    expect_golden(s, "tablen.qrb");
  }
}

TEST_F(ScriptWriterTest, ScalarsAndFailures) {
  Sheet* s = sheet_of(sheet_kind::kScalar, 1);
  Column* k = create_column_with_memory(s, column_type::kScalar, "k", 1);
  k->numbers = {2.5};
  k->decimals = 1;
  Column* unnamed = create_column_with_memory(s, column_type::kScalar, "u", 1);
  unnamed->numbers = {q7s_missing};
  unnamed->name.clear();  // gets a default name
  expect_golden(s, "scalar.qrb");
  // A matrix sheet without a matrix column: result 0, the script still
  // closed.
  Sheet* m = sheet_of(sheet_kind::kMatrix, 1);
  m->name = "M";
  create_column_with_memory(m, column_type::kUnitsVariate, "u", 1)->numbers = {1};
  create_column_with_memory(m, column_type::kVariate, "v", 1)->numbers = {1};
  EXPECT_FALSE(write_sheet(m, path("bad.qrb")));
  EXPECT_EQ(text_of(path("bad.qrb")), "DELETE [redefine=yes] M\nRETURN [CLOSE=yes;DELETE=yes]\n\n");
  EXPECT_FALSE(write_sheet(nullptr, path("none.qrb")));
  EXPECT_FALSE(fs::exists(path("none.qrb")));
  EXPECT_FALSE(write_sheet(s, path("no/such/folder/x.qrb")));
}

TEST_F(ScriptWriterTest, StandardOutput) {
  Sheet* s = sheet_of(sheet_kind::kScalar, 1);
  create_column_with_memory(s, column_type::kScalar, "k", 1)->numbers = {3};
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(write_sheet(s, "-"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "DELETE [redefine=yes] k\nSCALAR k; 3\n\nRETURN [CLOSE=yes;DELETE=yes]\n\n");
}

}  // namespace
}  // namespace ostrel::q7s
