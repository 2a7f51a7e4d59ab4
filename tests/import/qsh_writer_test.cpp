// The native sheet writer: its bytes against a file built field by field
// from the format (the test builder), and round trips through the native
// reader in every version it writes, through the library's entry too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "import/import_folder.h"
#include "import/ostrelload.h"
#include "import/qsh_builder.h"
#include "import/qsh_reader.h"
#include "import/output_selection.h"
#include "import/qsh_writer.h"
#include "import/sheet.h"

namespace ostrel::q7s {
namespace {

namespace fs = std::filesystem;
using testing::QshBuilder;

class QshWriterTest : public testing::ImportFolderTest {
 protected:
  static std::vector<unsigned char> bytes_of(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // A vector sheet of 4 rows: a variate with a missing value and 2
  // decimals, a date variate, a factor with values and labels (one cell
  // without a level), a text column with quotes and a Latin-1 byte, and an
  // all-missing variate.
  static Sheet* trial_sheet() {
    Sheet* s = create_sheet();
    s->missing = q7s_missing;
    create_row_attr(s, 4);
    Column* y = create_column_with_memory(s, column_type::kVariate, "yield", 4);
    y->numbers = {1.5, q7s_missing, 12.25, -3};
    y->decimals = 2;
    y->width = 50;
    Column* d = create_column_with_memory(s, column_type::kVariate, "sown", 4);
    d->numbers = {38051, 38052, 38053.5, 36345};
    d->format = number_format::kDate;
    d->date_format = 2;
    d->date_base = 0;
    Column* f = create_column_with_memory(s, column_type::kFactor, "block", 4);
    f->nlevels = 3;
    f->level_values = {10, 20, 30};
    f->labels = {"North", "O'Brien", "caf\xE9"};
    f->factor_display = 2;
    f->decimals = 0;
    f->numbers = {1, 3, 0, 2};
    Column* t = create_column_with_memory(s, column_type::kText, "note", 4);
    t->texts = {"say \"hi\"", "", "x", "caf\xE9"};
    create_column_with_memory(s, column_type::kVariate, "blank", 4);
    return s;
  }
};

TEST_F(QshWriterTest, BytesAreTheFormatFieldByField) {
  // Two variates over three rows, version 3: the builder writes what the
  // format lays out for them (width and decimals as put in the columns).
  Sheet* s = create_sheet();
  s->missing = q7s_missing;
  create_row_attr(s, 3);
  Column* a = create_column_with_memory(s, column_type::kVariate, "a", 3);
  a->numbers = {1, q7s_missing, 3};
  a->width = 7;
  Column* b = create_column_with_memory(s, column_type::kVariate, "b", 3);
  b->numbers = {0.5, 2, -1};
  b->decimals = 1;
  b->width = 6;
  ASSERT_TRUE(save_sheet(s, path("two.qsh")));

  QshBuilder expected(3, false);
  expected.header(1, 2, 3);
  expected.column_start(4, 3, "a", 1, 7, 1);
  expected.word(-1);
  for (const double v : {1.0, -1e307, 3.0}) expected.real(v);
  expected.column_start(4, 3, "b", 1, 6, 1);
  expected.word(1);
  for (const double v : {0.5, 2.0, -1.0}) expected.real(v);
  EXPECT_EQ(bytes_of(path("two.qsh")), expected.bytes());
}

TEST_F(QshWriterTest, EveryVersionReadsBackToTheSameSheet) {
  for (int version = 1; version <= 3; ++version) {
    SCOPED_TRACE("version " + std::to_string(version));
    q7s_state.reset();
    q7s_state.qsh_version = version;
    Sheet* original = trial_sheet();
    ASSERT_TRUE(save_sheet(original, path("trial.qsh")));
    ASSERT_TRUE(read_file_into_sheet(path("trial.qsh")));
    const Sheet* back = q7s_state.lastsheet;
    ASSERT_NE(back, original);
    // The all-missing column is left out; every row has a value.
    ASSERT_EQ(back->ncolumns(), 4);
    ASSERT_EQ(back->nrows(), 4);
    EXPECT_EQ(back->file_version, version);
    const Column* y = back->get_column(1);
    EXPECT_EQ(y->name, "yield");
    EXPECT_EQ(y->numbers, (std::vector<double>{1.5, -1e307, 12.25, -3}));
    EXPECT_EQ(y->decimals, 2);
    EXPECT_EQ(y->width, version == 1 ? 40 : 50);  // capped at 40 and 60 in the old versions
    const Column* d = back->get_column(2);
    EXPECT_EQ(d->numbers, (std::vector<double>{38051, 38052, 38053.5, 36345}));
    // Dates keep their format only in version 3.
    EXPECT_EQ(d->format, version == 3 ? number_format::kDate : number_format::kGeneral);
    if (version == 3) {
      EXPECT_EQ(d->date_format, 2);
    }
    const Column* f = back->get_column(3);
    EXPECT_EQ(f->type, column_type::kFactor);
    EXPECT_EQ(f->nlevels, 3);
    EXPECT_EQ(f->level_values, (std::vector<double>{10, 20, 30}));
    EXPECT_EQ(f->labels, (std::vector<std::string>{"North", "O'Brien", "caf\xE9"}));
    EXPECT_EQ(f->factor_display, 2);
    EXPECT_EQ(f->numbers, (std::vector<double>{1, 3, -1e307, 2}));  // no level: missing
    const Column* t = back->get_column(4);
    EXPECT_EQ(t->texts, (std::vector<std::string>{"say \"hi\"", "", "x", "caf\xE9"}));
    EXPECT_EQ(t->nlevels, 8);
  }
}

TEST_F(QshWriterTest, KeepSwitchEmptyRowsRestrictionAndNothingToWrite) {
  // An empty row is left out (and its restriction mark with it); "/k"
  // keeps it and the empty column.
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "dropped");
    q7s_state.reset();
    q7s_state.keep_empty_columns = keep;
    Sheet* s = create_sheet();
    s->missing = q7s_missing;
    create_row_attr(s, 5);
    Column* x = create_column_with_memory(s, column_type::kVariate, "x", 5);
    x->numbers = {1, 2, q7s_missing, 4, 5};
    create_column_with_memory(s, column_type::kVariate, "none", 5);
    s->rows[1].restricted = s->rows[3].restricted = true;
    s->restricted = true;
    s->nrestricted = 2;
    ASSERT_TRUE(save_sheet(s, path("r.qsh")));
    const auto bytes = bytes_of(path("r.qsh"));
    // The file ends with the restriction record: 21, the row count, the marks.
    const std::vector<int32_t> tail =
        keep ? std::vector<int32_t>{21, 5, 0, 1, 0, 1, 0} : std::vector<int32_t>{21, 4, 0, 1, 1, 0};
    ASSERT_GE(bytes.size(), tail.size() * 4);
    std::vector<int32_t> got(tail.size());
    std::memcpy(got.data(), bytes.data() + bytes.size() - tail.size() * 4, tail.size() * 4);
    EXPECT_EQ(got, tail);
    ASSERT_TRUE(read_file_into_sheet(path("r.qsh")));
    const Sheet* back = q7s_state.lastsheet;
    EXPECT_EQ(back->ncolumns(), keep ? 2 : 1);
    EXPECT_EQ(back->nrestricted, 2);
    EXPECT_EQ(back->get_column(1)->numbers,
              keep ? (std::vector<double>{1, 2, -1e307, 4, 5}) : (std::vector<double>{1, 2, 4, 5}));
  }
  // Every column empty: no file.
  q7s_state.reset();
  Sheet* s = create_sheet();
  s->missing = q7s_missing;
  create_row_attr(s, 2);
  create_column_with_memory(s, column_type::kVariate, "none", 2);
  EXPECT_FALSE(save_sheet(s, path("none.qsh")));
  EXPECT_FALSE(fs::exists(path("none.qsh")));
}

TEST_F(QshWriterTest, TablesMatricesAndDescription) {
  // A one-factor table with margins: the factor gains the margin level.
  {
    q7s_state.reset();
    Sheet* s = create_sheet();
    s->kind = sheet_kind::kTable;
    s->table_factors = 1;
    s->has_margins = true;
    s->missing = q7s_missing;
    s->description = {"Trial of 2004", "second line"};
    create_row_attr(s, 4);
    Column* f = create_column_with_memory(s, column_type::kFactor, "site", 4);
    f->nlevels = 3;
    f->labels = {"A", "B", "C"};
    f->factor_display = 2;
    f->numbers = {1, 2, 3, 4};  // 4: the margin row
    Column* t = create_column_with_memory(s, column_type::kTable, "mean", 4);
    t->numbers = {2, 4, 6, 4};
    ASSERT_TRUE(save_sheet(s, path("t.qsh")));
    const auto bytes = bytes_of(path("t.qsh"));
    int32_t sections = 0;
    std::memcpy(&sections, bytes.data() + 4 * 4 + 8 + 4 * 2, 4);  // after magic, kind, M, R, missing, flag, locked
    EXPECT_EQ(sections, 8);
    // The description section closes the file: its byte count (two lines
    // with their terminators), the line count, the lines.
    const std::string l1 = "Trial of 2004", l2 = "second line";
    const std::size_t section = 4 + 4 + 4 + l1.size() + 4 + l2.size();
    int32_t length = 0, lines = 0;
    std::memcpy(&length, bytes.data() + bytes.size() - section, 4);
    std::memcpy(&lines, bytes.data() + bytes.size() - section + 4, 4);
    EXPECT_EQ(length, static_cast<int32_t>(l1.size() + l2.size() + 2));
    EXPECT_EQ(lines, 2);
    ASSERT_TRUE(read_file_into_sheet(path("t.qsh")));
    const Sheet* back = q7s_state.lastsheet;
    EXPECT_EQ(back->kind, sheet_kind::kTable);
    EXPECT_TRUE(back->has_margins);
    const Column* bf = back->get_column(1);
    EXPECT_EQ(bf->nlevels, 3);  // the reader takes the margin level off again
    EXPECT_EQ(bf->labels, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(bf->numbers, (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(back->get_column(2)->numbers, (std::vector<double>{2, 4, 6, 4}));
  }
  // A symmetric matrix with an empty row is written whole, with its name.
  {
    q7s_state.reset();
    Sheet* s = create_sheet();
    s->kind = sheet_kind::kSymmetric;
    s->missing = q7s_missing;
    create_row_attr(s, 2);
    Column* c1 = create_column_with_memory(s, column_type::kSymmetric, "c1", 2);
    c1->numbers = {1, q7s_missing};
    Column* c2 = create_column_with_memory(s, column_type::kSymmetric, "c2", 1);
    c2->numbers = {q7s_missing};
    ASSERT_TRUE(save_sheet(s, path("m.qsh")));
    ASSERT_TRUE(read_file_into_sheet(path("m.qsh")));
    const Sheet* back = q7s_state.lastsheet;
    EXPECT_EQ(back->nrows(), 2);
    EXPECT_EQ(back->ncolumns(), 2);
    EXPECT_FALSE(back->name.empty());  // an empty name was made valid
  }
  // A two-factor table without a second name cannot be written.
  {
    q7s_state.reset();
    Sheet* s = create_sheet();
    s->kind = sheet_kind::kTable;
    s->table_factors = 2;
    s->missing = q7s_missing;
    create_row_attr(s, 1);
    Column* f = create_column_with_memory(s, column_type::kFactor, "a", 1);
    f->nlevels = 1;
    f->numbers = {1};
    create_column_with_memory(s, column_type::kTable, "t", 1)->numbers = {2};
    EXPECT_FALSE(save_sheet(s, path("bad.qsh")));
  }
}

TEST_F(QshWriterTest, EntryWritesEachVersionThroughATemporaryName) {
  // A native sheet converted into a native sheet of each version.
  QshBuilder in(3, true);  // the other byte order
  in.header(1, 2, 2);
  in.variate("x", {1.25, 2});
  in.text_column("who", {"a", "b"});
  in.save(path("in.qsh"));
  for (const int version : {1, 2, 3}) {
    SCOPED_TRACE(version);
    const std::string out = path("out.qsh") + " /v=" + std::to_string(version);
    ASSERT_EQ(OSTRELLOAD(path("in.qsh").c_str(), out.c_str(), "", ""), 0);
    const auto bytes = bytes_of(path("out.qsh"));
    int32_t magic = 0;
    ASSERT_GE(bytes.size(), 4u);
    std::memcpy(&magic, bytes.data(), 4);
    EXPECT_EQ(magic, kQshMagic[version]);
    q7s_state.reset();
    ASSERT_TRUE(read_file_into_sheet(path("out.qsh")));
    EXPECT_EQ(q7s_state.lastsheet->get_column(1)->numbers, (std::vector<double>{1.25, 2}));
    EXPECT_EQ(q7s_state.lastsheet->get_column(2)->texts, (std::vector<std::string>{"a", "b"}));
    for (const auto& e : fs::directory_iterator(dir_)) EXPECT_NE(e.path().extension(), ".$$$");
  }
  // Nothing to write leaves the old output in place.
  QshBuilder empty(3, false);
  empty.header(1, 1, 1);
  empty.variate("x", {-1e307});
  empty.save(path("empty.qsh"));
  EXPECT_EQ(OSTRELLOAD(path("empty.qsh").c_str(), path("out.qsh").c_str(), "", ""), 6);
  ASSERT_TRUE(read_file_into_sheet(path("out.qsh")));
}

TEST_F(QshWriterTest, RangeSectionAndCarriedCode) {
  // A vector sheet: the range section holds each number column with a
  // minimum or maximum (the column's number among all data columns), and
  // a factor's carried code rides in the protection word's high byte.
  Sheet* s = create_sheet();
  s->missing = q7s_missing;
  create_row_attr(s, 2);
  Column* f = create_column_with_memory(s, column_type::kFactor, "f", 2);
  f->nlevels = 2;
  f->numbers = {1, 2};
  f->book_code = 3;
  f->protected_word = 1;
  create_column_with_memory(s, column_type::kVariate, "a", 2)->numbers = {1, 2};
  Column* b = create_column_with_memory(s, column_type::kVariate, "b", 2);
  b->numbers = {5, 7};
  b->minimum = 5;
  b->maximum = q7s_missing;  // none: written as the missing value
  EXPECT_EQ(q7s_count_minmax(s), 1);
  ASSERT_TRUE(save_sheet(s, path("r.qsh")));
  const auto bytes = bytes_of(path("r.qsh"));
  // Section flags (the eighth word): 1024, a range section follows.
  int32_t flags = 0;
  std::memcpy(&flags, bytes.data() + 4 * 7 + 4, 4);  // magic, kind, M, R, missing (8 bytes), flag, locked
  EXPECT_EQ(flags, 1024);
  // The file ends with the section: count 1, column 3, minimum, maximum.
  ASSERT_GE(bytes.size(), 24u);
  QshBuilder tail(3, false);
  tail.word(1);
  tail.word(3);
  tail.real(5);
  tail.real(-1e307);
  EXPECT_EQ(std::vector<unsigned char>(bytes.end() - 24, bytes.end()), tail.bytes());
  ASSERT_TRUE(read_file_into_sheet(path("r.qsh")));
  EXPECT_EQ(q7s_state.lastsheet->get_column(1)->protected_word, 3 * 256 + 1);

  // A matrix: the units variate and the first matrix column only.
  Sheet* m = create_sheet();
  m->missing = q7s_missing;
  m->kind = sheet_kind::kMatrix;
  m->name = "M";
  create_row_attr(m, 1);
  for (const int32_t type : {column_type::kUnitsVariate, column_type::kMatrix, column_type::kMatrix}) {
    Column* c = create_column_with_memory(m, type, "c", 1);
    c->numbers = {1};
    c->minimum = c->maximum = 1;
  }
  EXPECT_EQ(q7s_count_minmax(m), 2);
}

TEST_F(QshWriterTest, OutputSelections) {
  // Three variates over four rows; the third variate and row 2 are empty.
  Sheet* s = create_sheet();
  s->missing = q7s_missing;
  create_row_attr(s, 4);
  create_column_with_memory(s, column_type::kVariate, "a", 4)->numbers = {1, 2, q7s_missing, 4};
  create_column_with_memory(s, column_type::kVariate, "b", 4)->numbers = {1, 2, q7s_missing, 4};
  create_column_with_memory(s, column_type::kVariate, "c", 4);
  s->get_column(2)->selected = true;
  s->rows[3].selected = true;
  s->rows[0].restricted = true;
  s->sel_first_column = 2;
  s->sel_last_column = 9;  // cut to the sheet
  s->sel_first_row = 1;
  s->sel_last_row = 2;
  using Flags = std::vector<int64_t>;
  struct Case {
    int32_t mode;
    Flags columns, rows;  // flags, then the count, then the spare entry
  };
  const Case cases[] = {
      {0, {1, 1, 1, 3, 0}, {1, 1, 1, 1, 4, 0}}, {1, {0, 1, 1, 2, 0}, {0, 1, 1, 0, 2, 0}},
      {2, {0, 1, 0, 1, 0}, {1, 1, 1, 1, 4, 0}}, {3, {1, 1, 1, 3, 0}, {0, 0, 0, 1, 1, 0}},
      {9, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    s->selection_mode = c.mode;
    Flags columns, rows;
    q7s_set_output_selection(s, columns, rows, false);
    EXPECT_EQ(columns, c.columns);
    EXPECT_EQ(rows, c.rows);
  }
  Flags columns, rows;
  q7s_set_output_selection(s, columns, rows, true);
  EXPECT_EQ(columns, (Flags{1, 1, 0, 2, 0}));
  EXPECT_EQ(rows, (Flags{1, 1, 0, 1, 3, 0}));
  q7s_set_output_restriction(s, columns, rows);
  EXPECT_EQ(columns, (Flags{1, 1, 1, 3, 0}));
  EXPECT_EQ(rows, (Flags{0, 1, 1, 1, 3, 0}));
  q7s_clear_output_selection(columns, rows);
  EXPECT_TRUE(columns.empty() && rows.empty());
  // Nothing empty: nothing is made.
  Flags untouched{7};
  Flags other{8};
  s->get_column(3)->numbers = {1, 1, 1, 1};
  q7s_set_output_selection(s, untouched, other, true);
  EXPECT_EQ(untouched, Flags{7});
  EXPECT_EQ(other, Flags{8});
}

}  // namespace
}  // namespace ostrel::q7s
