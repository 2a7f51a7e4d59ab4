// The workbook file: the writer's records against the format's layout,
// round trips of every sheet kind through the reader, hand-built files of
// the format (either byte order) for the reader's rules, sheet choice and
// listing, the mended faults, a corruption table over a written file, and
// the library's entry on a workbook input.
//
// Every expected figure comes from the format's field widths, counted by
// hand: a record is a 2-byte type, a 4-byte length and its body.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "import/import_folder.h"
#include "import/ostrelload.h"
#include "import/qwb_builder.h"
#include "import/qwb_reader.h"
#include "import/qwb_writer.h"
#include "import/sheet.h"

namespace ostrel::q7s {
namespace {

namespace fs = std::filesystem;
using testing::QwbBuilder;

struct Rec {
  int16_t type;
  int32_t length;
  std::size_t at;
};

std::vector<unsigned char> bytes_of(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int32_t i32_at(const std::vector<unsigned char>& b, std::size_t at) {
  int32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// The records of a file in this machine's order, from the file head on.
std::vector<Rec> records_of(const std::vector<unsigned char>& b) {
  std::vector<Rec> out;
  std::size_t at = 12;
  while (at + 6 <= b.size()) {
    Rec r{};
    std::memcpy(&r.type, b.data() + at, 2);
    std::memcpy(&r.length, b.data() + at + 2, 4);
    r.at = at;
    out.push_back(r);
    at += 6 + static_cast<std::size_t>(r.length);
  }
  return out;
}

class QwbTest : public testing::ImportFolderTest {
 protected:
  // A vector sheet of 4 rows with one column of each kind a vector
  // holds, and every sheet-level record the format carries.
  static Sheet* trial_sheet() {
    Sheet* s = create_sheet();
    s->missing = q7s_missing;
    create_row_attr(s, 4);
    Column* id = create_column_with_memory(s, column_type::kUnitsText, "plot", 4);
    id->texts = {"p1", "p2", "p3", "p4"};
    Column* y = create_column_with_memory(s, column_type::kVariate, "yield", 4);
    y->numbers = {1.5, q7s_missing, 12.25, -3};
    y->decimals = 2;
    y->width = 11;
    y->extra = "t/ha";
    y->minimum = -3;
    y->maximum = 12.25;
    Column* d = create_column_with_memory(s, column_type::kVariate, "sown", 4);
    d->numbers = {38051, 38052, 38053.5, 36345};
    d->format = number_format::kDate;
    d->date_format = 2;
    Column* f = create_column_with_memory(s, column_type::kFactor, "block", 4);
    f->nlevels = 3;
    f->level_values = {10, 20, 30};
    f->labels = {"North", "O'Brien", "caf\xE9"};
    f->factor_display = 2;
    f->numbers = {1, 3, 0, 2};
    f->book_code = 7;
    Column* t = create_column_with_memory(s, column_type::kText, "note", 4);
    t->texts = {"say \"hi\"", "", "x", "caf\xE9"};
    t->justify = 1;
    s->description = {"Trial of 2004", "second line"};
    s->book_pointers = {{0, 2, "resp", {"yield", "sown"}}, {2, 0, "other", {}}};
    s->restricted = true;
    s->rows[1].restricted = s->rows[3].restricted = true;
    return s;
  }
};

TEST_F(QwbTest, WriterLaysOutTheRecordsOfTwoVariates) {
  // Ten rows, two variates: the records and lengths the format gives
  // (14 for the header of the one-letter name, 15 for the two-letter one,
  // 4 + 8 x 10 = 84 for each number record).
  Sheet* s = create_sheet();
  s->missing = q7s_missing;
  create_row_attr(s, 10);
  create_column_with_memory(s, column_type::kVariate, "a", 10)->numbers.assign(10, 1.0);
  create_column_with_memory(s, column_type::kVariate, "bb", 10)->numbers.assign(10, 2.0);
  ASSERT_TRUE(q7s_save_book(s, path("two.qwb")));
  const auto b = bytes_of(path("two.qwb"));
  ASSERT_GE(b.size(), 12u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 8), std::string("QWB\x01"
                                                               "DBB\x00",
                                                               8));
  const auto recs = records_of(b);
  const std::vector<std::pair<int16_t, int32_t>> expected = {{1, 8},  {3, 4},   {16, 28}, {18, 8}, {64, 14}, {81, 84},
                                                             {65, 0}, {64, 15}, {81, 84}, {65, 0}, {17, 0},  {2, 0}};
  ASSERT_EQ(recs.size(), expected.size());
  for (std::size_t i = 0; i < recs.size(); ++i) {
    EXPECT_EQ(recs[i].type, expected[i].first) << i;
    EXPECT_EQ(recs[i].length, expected[i].second) << i;
  }
  // The book header's end position is the file's size; the sheet pointer
  // is the sheet header's place: 12 + 14 + 10 = 36; the column pointers
  // are the column headers' places.
  EXPECT_EQ(i32_at(b, recs[0].at + 10), static_cast<int32_t>(b.size()));
  EXPECT_EQ(i32_at(b, recs[1].at + 6), 36);
  EXPECT_EQ(recs[2].at, 36u);
  EXPECT_EQ(i32_at(b, recs[3].at + 6), static_cast<int32_t>(recs[4].at));
  EXPECT_EQ(i32_at(b, recs[3].at + 10), static_cast<int32_t>(recs[7].at));
  EXPECT_EQ(
      std::string(b.begin() + static_cast<long>(recs[2].at) + 6 + 21, b.begin() + static_cast<long>(recs[2].at) + 34),
      std::string("\x06Sheet1"));
}

TEST_F(QwbTest, VectorSheetReadsBackTheSame) {
  Sheet* original = trial_sheet();
  ASSERT_TRUE(q7s_save_book(original, path("trial.qwb")));
  ASSERT_TRUE(q7s_read_book(path("trial.qwb")));
  const Sheet* back = q7s_state.lastsheet;
  ASSERT_NE(back, original);
  EXPECT_EQ(back->source_type, 58);
  EXPECT_EQ(back->kind, sheet_kind::kVector);
  ASSERT_EQ(back->nrows(), 4);
  ASSERT_EQ(back->ncolumns(), 5);
  for (int64_t p = 1; p <= 5; ++p) {
    const Column* a = original->get_column(p);
    const Column* c = back->get_column(p);
    SCOPED_TRACE(a->name);
    EXPECT_EQ(c->type, a->type);
    EXPECT_EQ(c->name, a->name);
    EXPECT_EQ(c->format, a->format);
    EXPECT_EQ(c->width, a->width);
    EXPECT_EQ(c->justify, a->justify);
    EXPECT_EQ(c->date_format, a->date_format);
    EXPECT_EQ(c->extra, a->extra);
    EXPECT_EQ(c->texts, a->texts);
  }
  const Column* y = back->get_column(2);
  EXPECT_EQ(y->numbers, (std::vector<double>{1.5, -1e307, 12.25, -3}));
  EXPECT_EQ(y->decimals, 2);
  EXPECT_EQ(y->minimum, -3);
  EXPECT_EQ(y->maximum, 12.25);
  EXPECT_EQ(back->get_column(3)->numbers, (std::vector<double>{38051, 38052, 38053.5, 36345}));
  EXPECT_EQ(back->get_column(3)->format, number_format::kDate);
  const Column* f = back->get_column(4);
  EXPECT_EQ(f->nlevels, 3);
  EXPECT_EQ(f->level_values, (std::vector<double>{10, 20, 30}));
  EXPECT_EQ(f->labels, (std::vector<std::string>{"North", "O'Brien", "caf\xE9"}));
  EXPECT_EQ(f->label_width, 7);
  EXPECT_EQ(f->factor_display, 2);
  EXPECT_EQ(f->book_code, 7);
  EXPECT_EQ(f->numbers, (std::vector<double>{1, 3, -1e307, 2}));  // no level: missing
  EXPECT_EQ(back->get_column(5)->nlevels, 8);                     // the widest text
  EXPECT_EQ(back->description, original->description);
  ASSERT_EQ(back->book_pointers.size(), 2u);
  EXPECT_EQ(back->book_pointers[0].name, "resp");
  EXPECT_EQ(back->book_pointers[0].items, (std::vector<std::string>{"yield", "sown"}));
  EXPECT_EQ(back->book_pointers[1].kind, 2);
  EXPECT_TRUE(back->restricted);
  EXPECT_EQ(back->nrestricted, 2);
  EXPECT_TRUE(back->restriction_pending);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(back->rows[static_cast<std::size_t>(r)].restricted, r == 1 || r == 3) << r;
  // Nothing but the output is left in the folder.
  for (const auto& e : fs::directory_iterator(dir_)) EXPECT_EQ(e.path().filename(), "trial.qwb");
}

TEST_F(QwbTest, MatrixTableAndSymmetricSheetsReadBackTheSame) {
  struct Case {
    const char* what;
    std::function<Sheet*()> make;
  };
  const std::vector<Case> cases = {
      {"matrix with a units column",
       [] {
         Sheet* s = create_sheet();
         s->missing = q7s_missing;
         s->kind = sheet_kind::kMatrix;
         s->name = "M";
         s->heading_kind = 2;
         create_row_attr(s, 2);
         create_column_with_memory(s, column_type::kUnitsVariate, "row", 2)->numbers = {1, 2};
         create_column_with_memory(s, column_type::kMatrix, "c1", 2)->numbers = {1.5, 2.5};
         create_column_with_memory(s, column_type::kMatrix, "c2", 2)->numbers = {q7s_missing, 4};
         return s;
       }},
      {"symmetric matrix, lower triangle by columns",
       [] {
         Sheet* s = create_sheet();
         s->missing = q7s_missing;
         s->kind = sheet_kind::kSymmetric;
         s->name = "V";
         create_row_attr(s, 3);
         create_column_with_memory(s, column_type::kSymmetric, "s1", 3)->numbers = {4, 1, 2};
         create_column_with_memory(s, column_type::kSymmetric, "s2", 2)->numbers = {5, 3};
         create_column_with_memory(s, column_type::kSymmetric, "s3", 1)->numbers = {6};
         return s;
       }},
      {"two-factor table with margins and heading values",
       [] {
         Sheet* s = create_sheet();
         s->missing = q7s_missing;
         s->kind = sheet_kind::kTable;
         s->table_factors = 2;
         s->has_margins = true;
         s->name = "T";
         s->second_name = "dose";
         s->margin_label = "Total";
         s->heading_kind = 1;
         create_row_attr(s, 3);
         Column* f = create_column_with_memory(s, column_type::kFactor, "site", 3);
         f->nlevels = 2;
         f->labels = {"A", "B"};
         f->numbers = {1, 2, 3};  // the third row is the margin level
         Column* t1 = create_column_with_memory(s, column_type::kTable, "10", 3);
         t1->numbers = {1, 2, 3};
         t1->heading_value = 10;
         Column* t2 = create_column_with_memory(s, column_type::kTable, "20", 3);
         t2->numbers = {4, 5, 9};
         t2->heading_value = 20;
         return s;
       }},
      {"scalars",
       [] {
         Sheet* s = create_sheet();
         s->missing = q7s_missing;
         s->kind = sheet_kind::kScalar;
         create_row_attr(s, 1);
         create_column_with_memory(s, column_type::kScalar, "k", 1)->numbers = {2.5};
         return s;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    q7s_state.reset();
    Sheet* original = c.make();
    ASSERT_TRUE(q7s_save_book(original, path("k.qwb")));
    ASSERT_TRUE(q7s_read_book(path("k.qwb")));
    const Sheet* back = q7s_state.lastsheet;
    ASSERT_NE(back, original);
    EXPECT_EQ(back->kind, original->kind);
    EXPECT_EQ(back->name, original->name);
    EXPECT_EQ(back->second_name, original->second_name);
    EXPECT_EQ(back->heading_kind, original->heading_kind);
    EXPECT_EQ(back->table_factors, original->table_factors);
    EXPECT_EQ(back->has_margins, original->has_margins);
    EXPECT_EQ(back->margin_label, original->has_margins ? original->margin_label : "Margin");
    ASSERT_EQ(back->ncolumns(), original->ncolumns());
    for (int64_t p = 1; p <= original->ncolumns(); ++p) {
      EXPECT_EQ(back->get_column(p)->type, original->get_column(p)->type);
      EXPECT_EQ(back->get_column(p)->name, original->get_column(p)->name);
      EXPECT_EQ(back->get_column(p)->numbers, original->get_column(p)->numbers);
      EXPECT_EQ(back->get_column(p)->labels, original->get_column(p)->labels);
    }
  }
}

TEST_F(QwbTest, WriterNormalisesWhatTheFormatBounds) {
  Sheet* s = create_sheet();
  s->missing = q7s_missing;
  create_row_attr(s, 10);
  Column* a = create_column_with_memory(s, column_type::kVariate, "a", 10);
  a->width = 120;
  a->justify = 7;
  a->decimals = 25;
  Column* unnamed = create_column_with_memory(s, column_type::kVariate, "x", 10);
  unnamed->name.clear();
  // Twenty levels take a byte each; 0.5 is no level, 25 the last one.
  Column* f = create_column_with_memory(s, column_type::kFactor, "f", 10);
  f->nlevels = 20;
  f->numbers = {0.5, 25, 3, 4, 5, 6, 7, 8, 9, 10};
  s->restricted = true;
  ASSERT_TRUE(q7s_save_book(s, path("n.qwb")));
  EXPECT_EQ(a->width, 90);
  EXPECT_EQ(a->justify, 0);
  EXPECT_EQ(a->decimals, 18);
  EXPECT_EQ(unnamed->name, "C2");
  const auto b = bytes_of(path("n.qwb"));
  const auto recs = records_of(b);
  bool ordinals = false, restriction = false;
  for (const Rec& r : recs) {
    if (r.type == 96) {
      ordinals = true;
      EXPECT_EQ(r.length, 9 + 10);
      EXPECT_EQ(b[r.at + 6 + 9], 0);    // 0.5: no level
      EXPECT_EQ(b[r.at + 6 + 10], 20);  // 25: the last level
    }
    if (r.type == 34) {
      restriction = true;
      EXPECT_EQ(r.length, 7);  // empty name, row count, 2 bytes of row bits
    }
  }
  EXPECT_TRUE(ordinals);
  EXPECT_TRUE(restriction);
  // In a table with margins the margin level is one more.
  s->kind = sheet_kind::kTable;
  s->has_margins = true;
  s->table_factors = 1;
  ASSERT_TRUE(q7s_save_book(s, path("m.qwb")));
  const auto m = bytes_of(path("m.qwb"));
  for (const Rec& r : records_of(m))
    if (r.type == 96) {
      EXPECT_EQ(m[r.at + 6 + 10], 21);
    }
}

TEST_F(QwbTest, WriterCountsAndRangesOfMatrixColumns) {
  // A symmetric column at position 3 (no units column) of 10 rows holds
  // 8 values; matrix columns carry no minimum/maximum record.
  Sheet* s = create_sheet();
  s->missing = q7s_missing;
  s->kind = sheet_kind::kSymmetric;
  s->name = "V";
  create_row_attr(s, 10);
  for (int k = 0; k < 3; ++k) {
    Column* c = create_column_with_memory(s, column_type::kSymmetric, "s" + std::to_string(k + 1), 10 - k);
    c->minimum = 0;
    c->maximum = 1;
  }
  ASSERT_TRUE(q7s_save_book(s, path("v.qwb")));
  const auto b = bytes_of(path("v.qwb"));
  std::vector<int32_t> counts;
  for (const Rec& r : records_of(b)) {
    if (r.type == 81) counts.push_back(i32_at(b, r.at + 6));
    EXPECT_NE(r.type, 114);
  }
  EXPECT_EQ(counts, (std::vector<int32_t>{10, 9, 8}));
}

// A hand-built book: one book of the given sheets, each a vector sheet of
// `rows` rows with one variate "v" holding the sheet's number.
std::vector<unsigned char> book_of(const std::vector<std::string>& names, bool reverse, int rows = 2) {
  QwbBuilder b(reverse);
  b.head();
  b.i32(static_cast<int32_t>(names.size()));
  b.i32(0);
  b.record(1);
  for (std::size_t i = 0; i < names.size(); ++i) b.i32(0);
  const std::size_t pointers = b.record(3) + 6;
  for (std::size_t i = 0; i < names.size(); ++i) {
    b.patch_i32(pointers + 4 * i, static_cast<int32_t>(b.size()));
    b.u8(1);
    b.i32(1);
    b.i32(rows);
    b.f64(-1e307);
    b.u8(0);
    b.u8(0);
    b.u8(0);
    b.u8(0);
    b.stext(names[i]);
    b.record(16);
    b.u8(4);
    b.i32(rows);
    b.stext("v");
    for (int k = 0; k < 7; ++k) b.u8(k == 1 ? 8 : 0);
    b.record(64);
    b.i32(rows);
    for (int r = 0; r < rows; ++r) b.f64(static_cast<double>(i + 1));
    b.record(81);
    b.record(65);
    b.record(17);
  }
  b.record(2);
  return b.bytes();
}

TEST_F(QwbTest, SheetChoiceByNumberAndByName) {
  struct Case {
    std::vector<std::string> names;
    std::string request;
    bool found;
    double value;       // the variate of the sheet read
    std::string after;  // worksheet_name afterwards
  };
  const std::vector<Case> cases = {
      {{"a", "b", "c"}, "2", true, 2, "2"},
      {{"a", "b", "c"}, "", true, 1, ""},
      {{"a", "5", "c"}, "5", true, 2, "5"},  // a number above S matches a whole name
      {{"a", "b", "c"}, "5", false, 0, ""},
      {{"Dx", "DAb", "DATA"}, "da", true, 2, "DAb"},  // longest common start with "DA", first on a tie
      {{"Data", "x"}, "data", true, 1, "Data"},       // "Data" shares only its "D" with "DATA"
      {{"x", "y"}, "q", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    q7s_state.reset();
    q7s_state.worksheet_name = c.request;
    ::testing::internal::CaptureStderr();
    const bool ok = read_book_from_bytes(book_of(c.names, false), "book.qwb");
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(ok, c.found);
    if (!ok) continue;
    EXPECT_EQ(q7s_state.lastsheet->get_column(1)->numbers[0], c.value);
    if (!c.request.empty()) {
      EXPECT_EQ(q7s_state.worksheet_name, c.after);
    }
  }
}

TEST_F(QwbTest, OtherByteOrderReadsTheSame) {
  for (const bool reverse : {false, true}) {
    SCOPED_TRACE(reverse);
    q7s_state.reset();
    q7s_state.worksheet_name = "second";
    ASSERT_TRUE(read_book_from_bytes(book_of({"FIRST", "SECOND"}, reverse, 3), "book.qwb"));
    EXPECT_EQ(q7s_state.lastsheet->get_column(1)->numbers, (std::vector<double>{2, 2, 2}));
    const auto names = qwb_pagenames_from_bytes(book_of({"first", "a name longer than sixteen"}, reverse));
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(*names, (std::vector<std::string>{"first", "a name longer th"}));
  }
  // A mark that is 1 in neither order is no workbook.
  q7s_state.reset();
  auto bad = book_of({"a"}, false);
  bad[8] = 2;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(read_book_from_bytes(bad, "bad.qwb"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "File is not a valid Quorbel Book.\n");
}

TEST_F(QwbTest, ListingPrintsTheSheetNamesAndEnds) {
  const auto book = book_of({"first", "second"}, false);
  q7s_state.name_dump = true;
  struct Ended {
    int status;
  };
  set_fatal_handler([](int status, std::string_view) { throw Ended{status}; });
  ::testing::internal::CaptureStdout();
  int status = -1;
  try {
    read_book_from_bytes(book, "b.qwb");
  } catch (const Ended& e) {
    status = e.status;
  }
  set_fatal_handler(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "File: b.qwb\nSheets: 2\nfirst\nsecond\n");
  EXPECT_EQ(status, 0);
}

// One sheet of the given kind whose column records the caller adds
// between `open` and `close`.
class SheetBuilder {
 public:
  SheetBuilder(int kind, int rows) : rows_(rows) {
    b.head();
    b.i32(1);
    b.i32(0);
    b.record(1);
    b.u8(kind);
    b.i32(1);
    b.i32(rows);
    b.f64(-1e307);
    for (int k = 0; k < 4; ++k) b.u8(0);
    b.stext("S");
    b.record(16);
  }
  void column(int type, int n, const std::string& name) {
    b.u8(type);
    b.i32(n);
    b.stext(name);
    for (int k = 0; k < 7; ++k) b.u8(k == 1 ? 8 : 0);
    b.record(64);
  }
  void numbers(int n, double v) {
    b.i32(n);
    for (int r = 0; r < n; ++r) b.f64(v + r);
    b.record(81);
  }
  std::vector<unsigned char> close() {
    b.record(17);
    b.record(2);
    return b.bytes();
  }
  QwbBuilder b;
  int rows_;
};

// Reads `bytes`; the messages on the error stream come back in `err`.
bool read_quietly(const std::vector<unsigned char>& bytes, std::string& err) {
  ::testing::internal::CaptureStderr();
  const bool ok = read_book_from_bytes(bytes, "f.qwb");
  err = ::testing::internal::GetCapturedStderr();
  return ok;
}

TEST_F(QwbTest, ColumnRulesOfTheSheetKinds) {
  std::string err;
  {
    SheetBuilder s(sheet_kind::kVector, 2);
    s.column(column_type::kMatrix, 2, "m");
    EXPECT_FALSE(read_quietly(s.close(), err));
    EXPECT_NE(
        err.find("Corrupt record found in Quorbel Book:\nf.qwb at Offset 37\nat Record Number 3, Type 64, Length 14\n"
                 "Fault: Illegal column type found in Vector sheet"),
        std::string::npos)
        << err;
  }
  // Units columns are taken as the first two columns of a matrix only.
  for (const int units : {1, 2, 3}) {
    SCOPED_TRACE(units);
    q7s_state.reset();
    SheetBuilder s(sheet_kind::kMatrix, 2);
    for (int k = 0; k < units; ++k) {
      s.column(column_type::kUnitsText, 2, "u" + std::to_string(k));
      s.b.i32(2);
      s.b.u8(1);
      s.b.stext("a");
      s.b.stext("b");
      s.b.record(82);
      s.b.record(65);
    }
    EXPECT_EQ(read_quietly(s.close(), err), units <= 2) << err;
  }
  // Symmetric columns of 4, 3, 2 and 1 values, or 4 each.
  for (const bool full : {false, true}) {
    q7s_state.reset();
    SheetBuilder s(sheet_kind::kSymmetric, 4);
    for (int k = 0; k < 4; ++k) {
      const int n = full ? 4 : 4 - k;
      s.column(column_type::kSymmetric, n, "s" + std::to_string(k));
      s.numbers(n, 1);
      s.b.record(65);
    }
    EXPECT_TRUE(read_quietly(s.close(), err)) << err;
    EXPECT_EQ(q7s_state.lastsheet->get_column(4)->numbers.size(), full ? 4u : 1u);
  }
  // A sheet kind of 0 takes any column type.
  q7s_state.reset();
  SheetBuilder zero(0, 1);
  zero.column(column_type::kMatrix, 1, "m");
  zero.numbers(1, 5);
  zero.b.record(65);
  EXPECT_TRUE(read_quietly(zero.close(), err)) << err;
}

TEST_F(QwbTest, FactorPackingTextLimitsRestrictionAndComments) {
  std::string err;
  SheetBuilder s(sheet_kind::kVector, 10);
  // Fourteen levels: two level numbers a byte, the first in the low half;
  // 15 is the margin level, 0 no level.
  s.column(column_type::kFactor, 10, "f");
  s.b.i32(10);
  s.b.i32(14);
  s.b.u8(0);
  for (const int pair : {0x1E, 0x0F, 0x03, 0x21, 0x43}) s.b.u8(pair);
  s.b.record(96);
  s.b.record(65);
  s.column(column_type::kText, 10, "t");
  s.b.i32(10);
  s.b.u8(5);
  s.b.stext(std::string(95, 'x'));
  for (int r = 1; r < 10; ++r) s.b.stext("ok");
  s.b.record(82);
  s.b.record(65);
  // Rows 0-7 in the first byte, 8-9 in the low bits of the second.
  s.b.stext("");
  s.b.i32(10);
  s.b.u8(0x81);
  s.b.u8(0x02);
  s.b.record(34);
  s.b.raw("skipped");
  s.b.record(40);  // a record of another kind: skipped
  ASSERT_TRUE(read_quietly(s.close(), err));
  EXPECT_EQ(err, "Text limits were exceeded in f.qwb:\nFault: Text column truncated\n");
  const Sheet* sheet = q7s_state.lastsheet;
  EXPECT_EQ(sheet->get_column(1)->numbers, (std::vector<double>{14, 1, 15, -1e307, 3, -1e307, 1, 2, 3, 4}));
  EXPECT_EQ(sheet->get_column(2)->texts[0], std::string(90, 'x'));
  EXPECT_EQ(sheet->nrestricted, 3);
  for (int r = 0; r < 10; ++r)
    EXPECT_EQ(sheet->rows[static_cast<std::size_t>(r)].restricted, r == 0 || r == 7 || r == 9) << r;
}

TEST_F(QwbTest, CommentMarksACellMissingWithTheSwitch) {
  for (const bool switched : {false, true}) {
    q7s_state.reset();
    q7s_state.qsh_read_tmissing = switched;
    SheetBuilder s(sheet_kind::kVector, 4);
    s.column(column_type::kVariate, 4, "v");
    s.numbers(4, 1);
    s.b.record(65);
    // The comment block comes inside the book, before the sheet ends the
    // read.
    s.b.record(128);
    s.b.i32(0);
    s.b.i32(2);
    s.b.i32(1);
    s.b.raw(std::string(32, '\0'));
    s.b.i32(1);
    s.b.i32(2);
    s.b.raw("*M");
    s.b.record(130);
    s.b.record(129);
    std::string err;
    ASSERT_TRUE(read_quietly(s.close(), err)) << err;
    EXPECT_EQ(q7s_state.lastsheet->get_column(1)->numbers, (std::vector<double>{1, 2, switched ? -1e307 : 3, 4}));
  }
}

TEST_F(QwbTest, DamagedRecordsEndTheReadWithAMessage) {
  struct Case {
    const char* what;
    std::function<void(SheetBuilder&)> add;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"book header inside a book", [](SheetBuilder& s) { s.b.i32(1), s.b.i32(0), s.b.record(1); },
       "Corrupt record found in Quorbel Book:\nf.qwb at Offset 37\nat Record Number 3, Type 1, Length 8\n"},
      {"negative record length", [](SheetBuilder& s) { s.b.record(40, -6); },
       "Corrupt record found in Quorbel Book:\nf.qwb at Offset 37\nat Record Number 3, Type 40, Length -6\n"},
      {"record longer than the file", [](SheetBuilder& s) { s.b.record(40, 1000); },
       "End of File found too soon in f.qwb\nQuorbel Book file is incomplete\nLast read record at Offset 37, Record "
       "Number 3, Type 40, Length 1000\n"},
      {"value count not the rows",
       [](SheetBuilder& s) {
         s.column(column_type::kVariate, 2, "v");
         s.b.i32(3);
         for (int r = 0; r < 2; ++r) s.b.f64(1);
         s.b.record(81);
       },
       "Fault: Number of values do not match column length\n"},
      {"column of more rows than the sheet", [](SheetBuilder& s) { s.column(column_type::kVariate, 3, "v"); },
       "Fault: Invalid number of rows in column\n"},
      {"factor without levels",
       [](SheetBuilder& s) {
         s.column(column_type::kFactor, 2, "f");
         s.b.i32(2);
         s.b.i32(0);
         s.b.u8(0);
         s.b.u8(0x11);
         s.b.record(96);
       },
       "Fault: Number of Factor levels are not positive\n"},
      {"level count changed after the level values",
       [](SheetBuilder& s) {
         s.column(column_type::kFactor, 2, "f");
         for (const int levels : {2, 5}) {
           s.b.i32(2);
           s.b.i32(levels);
           s.b.u8(0);
           s.b.u8(0x21);
           s.b.record(96);
           if (levels == 5) break;
           s.b.i32(2);
           s.b.u8(1);
           s.b.f64(1);
           s.b.f64(2);
           s.b.record(97);
         }
       },
       "Fault: Factor levels do not match specified number of ordinals\n"},
      {"restriction of other rows",
       [](SheetBuilder& s) {
         s.b.stext("");
         s.b.i32(3);
         s.b.u8(0);
         s.b.record(34);
       },
       "Fault: Restriction does not match sheet length\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    q7s_state.reset();
    SheetBuilder s(sheet_kind::kVector, 2);
    c.add(s);
    std::string err;
    EXPECT_FALSE(read_quietly(s.close(), err));
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

TEST_F(QwbTest, SheetPointerBackwardsAndHugeRowCountsAreRefused) {
  // A sheet pointer to the record itself would walk the same records for
  // ever.
  auto book = book_of({"a"}, false);
  const std::size_t pointer = 12 + 14 + 6;
  const int32_t self = 12 + 14;
  std::memcpy(book.data() + pointer, &self, 4);
  std::string err;
  EXPECT_FALSE(read_quietly(book, err));
  EXPECT_NE(err.find("Fault: Sheet position outside the book"), std::string::npos) << err;
  // A row count the file cannot hold makes nothing.
  SheetBuilder huge(sheet_kind::kVector, 0x7fffffff);
  EXPECT_FALSE(read_quietly(huge.close(), err));
  EXPECT_NE(err.find("Fault: Row count exceeds the file"), std::string::npos) << err;
}

TEST_F(QwbTest, CorruptionTableGivesStatusesOnly) {
  // Every truncation and every byte flipped of a written book, and every
  // record length made huge: the reader answers, it never reads past the
  // file, allocates for what the file cannot hold, or hangs.
  ASSERT_TRUE(q7s_save_book(trial_sheet(), path("t.qwb")));
  const auto good = bytes_of(path("t.qwb"));
  ::testing::internal::CaptureStderr();
  // Cut before the end of the sheet (the end of the book is not needed).
  for (std::size_t n = 0; n + 6 < good.size(); ++n) {
    q7s_state.reset();
    EXPECT_FALSE(
        read_book_from_bytes(std::vector<unsigned char>(good.begin(), good.begin() + static_cast<long>(n)), "t"))
        << n;
  }
  for (std::size_t i = 0; i < good.size(); ++i) {
    for (const unsigned char x : {0x01, 0x80, 0xFF}) {
      q7s_state.reset();
      auto bad = good;
      bad[i] ^= x;
      read_book_from_bytes(bad, "t");
    }
  }
  for (const Rec& r : records_of(good)) {
    if (r.type == 2) continue;  // reading ends at the end of the sheet
    q7s_state.reset();
    auto bad = good;
    const int32_t huge = 0x7ffffff0;
    std::memcpy(bad.data() + r.at + 2, &huge, 4);
    EXPECT_FALSE(read_book_from_bytes(bad, "t")) << r.type;
  }
  ::testing::internal::GetCapturedStderr();
}

TEST_F(QwbTest, EntryConvertsAWorkbookToATable) {
  Sheet* s = create_sheet();
  s->missing = q7s_missing;
  create_row_attr(s, 2);
  create_column_with_memory(s, column_type::kVariate, "x", 2)->numbers = {1.5, 2};
  Column* t = create_column_with_memory(s, column_type::kText, "who", 2);
  t->texts = {"a", "b"};
  ASSERT_TRUE(q7s_save_book(s, path("in.qwb")));
  q7s_state.reset();
  ASSERT_EQ(OSTRELLOAD(path("in.qwb").c_str(), path("out.csv").c_str(), "", ""), 0);
  std::ifstream in(path("out.csv"));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("x"), std::string::npos);
  EXPECT_NE(text.str().find("1.5"), std::string::npos);
  EXPECT_NE(text.str().find("who"), std::string::npos);
}

TEST_F(QwbTest, WriterFailuresSayWhy) {
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(q7s_save_book(nullptr, path("x.qwb")));
  Sheet* s = create_sheet();
  create_row_attr(s, 1);
  EXPECT_FALSE(q7s_save_book(s, path("no/such/folder/x.qwb")));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Internal Spreadsheet Error: Null BOOK in Save book.\nQuorbel Book file not saved.\n");
}

TEST_F(QwbTest, SeedFilesOfBothByteOrdersReadTheSame) {
  // The fuzz seeds are workbooks encoded by make_corpus.py from the
  // format's layout, apart from this library's writer.
  const fs::path corpus = fs::path(OSTREL_SOURCE_ROOT) / ".." / "tests" / "import" / "corpus";
  for (const char* file : {"qwb_le.qwb", "qwb_be.qwb"}) {
    SCOPED_TRACE(file);
    q7s_state.reset();
    q7s_state.qsh_read_tmissing = true;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(q7s_read_book((corpus / file).string()));
    ::testing::internal::GetCapturedStderr();
    const Sheet* s = q7s_state.lastsheet;
    ASSERT_EQ(s->ncolumns(), 3);
    // Row 2 of the first column is made missing by its "*M" comment.
    EXPECT_EQ(s->get_column(1)->numbers, (std::vector<double>{1.5, -1e307, -1e307}));
    EXPECT_EQ(s->get_column(1)->decimals, 2);
    EXPECT_EQ(s->get_column(1)->maximum, 12.25);
    EXPECT_EQ(s->get_column(2)->numbers, (std::vector<double>{14, 2, 15}));
    EXPECT_EQ(s->get_column(2)->labels.size(), 14u);
    EXPECT_EQ(s->get_column(3)->texts, (std::vector<std::string>{"caf\xE9", "", "say \"hi\""}));
    EXPECT_EQ(s->get_column(3)->extra, "remark");
    EXPECT_EQ(s->description, (std::vector<std::string>{"Trial", "second line"}));
    ASSERT_EQ(s->book_pointers.size(), 1u);
    EXPECT_EQ(s->book_pointers[0].items, (std::vector<std::string>{"yield", "note"}));
    EXPECT_EQ(s->nrestricted, 1);
    EXPECT_TRUE(s->rows[1].restricted);
    // The second sheet, asked for by number: a two-factor table whose
    // columns carry heading values.
    q7s_state.reset();
    q7s_state.worksheet_name = "2";
    ASSERT_TRUE(q7s_read_book((corpus / file).string()));
    const Sheet* t = q7s_state.lastsheet;
    EXPECT_EQ(t->kind, sheet_kind::kTable);
    EXPECT_EQ(t->second_name, "dose");
    EXPECT_EQ(t->get_column(1)->numbers, (std::vector<double>{1, 2}));
    EXPECT_EQ(t->get_column(3)->heading_value, 5);
    EXPECT_EQ(t->get_column(3)->numbers, (std::vector<double>{2, 4}));
  }
}

}  // namespace
}  // namespace ostrel::q7s
