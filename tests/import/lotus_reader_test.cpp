// The Lotus WK1 reader: worksheets built record by record from the file
// layout by lotus/make_fixtures.py and read back by gnumeric's ssconvert
// (lotus/*.ssconvert.csv, the second reading), and records built here for
// each refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "import/detect.h"
#include "import/driver.h"
#include "import/foreign_fixture.h"
#include "import/lotus_reader.h"

namespace ostrel::q7s {
namespace {

using testing::file_bytes;
using testing::foreign_fixture;
using testing::put;

// Appends one record: a 16-bit type, a 16-bit body length, then the body. An empty body still
// gives a record of 4 bytes. A body over 65535 bytes would wrap in the length field, so bodies
// must stay below that.
void put_record(std::vector<unsigned char>& out, uint16_t type, const std::vector<unsigned char>& body) {
  put(out, type);
  put(out, static_cast<uint16_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
}

// The 5 bytes shared by all cell records: one byte 0xFF, then column and row, both counted from 0.
// Cell C5 would be column 2, row 4.
std::vector<unsigned char> cell_head(uint16_t column, uint16_t row) {
  std::vector<unsigned char> b = {0xFF};
  put(b, column);
  put(b, row);
  return b;
}
// The head and an 8-byte double, 13 bytes in all.
std::vector<unsigned char> number_body(uint16_t column, uint16_t row, double v) {
  auto b = cell_head(column, row);
  put(b, v);
  return b;
}
// The text stands between an apostrophe and a closing zero byte, so the body is 7 bytes longer
// than the text.
std::vector<unsigned char> label_body(uint16_t column, uint16_t row, const std::string& text) {
  auto b = cell_head(column, row);
  b.push_back('\'');
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
  return b;
}

// BOF, RANGE A1 to K21, the given records, EOF.
std::vector<unsigned char> worksheet(const std::vector<std::pair<uint16_t, std::vector<unsigned char>>>& records,
                                     uint16_t version = 0x406) {
  // The fixed parts have sizes that the damage cases below count on: BOF takes 6 bytes, RANGE 12
  // and EOF 4.
  std::vector<unsigned char> out;
  std::vector<unsigned char> bof;
  put(bof, version);
  put_record(out, 0, bof);
  std::vector<unsigned char> range;
  // First column, first row, last column, last row, all from 0 and inclusive: 11 columns by 21
  // rows.
  for (const uint16_t v : {0, 0, 10, 20}) put(range, static_cast<uint16_t>(v));
  put_record(out, 6, range);
  for (const auto& [type, body] : records) put_record(out, type, body);
  put_record(out, 1, {});
  return out;
}

// The cells of ssconvert's CSV, without quoting rules beyond plain quotes.
std::vector<std::vector<std::string>> ssconvert_cells(const std::string& name) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : testing::read_reference(foreign_fixture("lotus", name))) {
    rows.emplace_back();
    for (const auto& c : row) rows.back().push_back(c.text);
  }
  return rows;
}

// Each test reads into the global q7s_state and looks at the result through these accessors, which
// need a successful read first because they dereference lastsheet. Columns are asked for by number
// from 1.
class LotusTest : public testing::ImportFolderTest {
 protected:
  void SetUp() override {
    ImportFolderTest::SetUp();
    // Sends the repair warnings to a file in the test's own folder, so that a test can read them
    // back.
    q7s_state.warn_file = path("TxtToNum.ERR");
  }
  const Sheet& sheet() const { return *q7s_state.lastsheet; }
  const Column& column(int64_t j) const { return *sheet().columns[j]; }
  // The negated comparison also counts a NaN as missing, which a plain "at or below" test would
  // not.
  bool missing(int64_t j, std::size_t r) const { return !(column(j).numbers[r] > sheet().missing); }
};

TEST_F(LotusTest, WorksheetReadsAsSsconvertShowsItUnderTheColumnRules) {
  const std::string name = foreign_fixture("lotus", "trial.wk1").string();
  ASSERT_EQ(Q7_Find_File_Type(name), file_type::kLotus);
  ASSERT_TRUE(read_wk1_into_sheet(name));
  const auto ref = ssconvert_cells("trial.ssconvert.csv");
  // The first reference row holds the names, so the sheet has one row fewer.
  ASSERT_EQ(sheet().nrows(), static_cast<int64_t>(ref.size()) - 1);
  ASSERT_EQ(sheet().ncolumns(), 4);
  // Names lose their decorations; "#" makes a variate, "!" a factor.
  EXPECT_EQ(column(1).name, "Plot");
  EXPECT_EQ(column(2).name, "Yield");
  EXPECT_EQ(column(3).name, "Trt");
  EXPECT_EQ(column(4).name, "Note");
  EXPECT_EQ(column(1).type, column_type::kVariate);
  EXPECT_EQ(column(2).type, column_type::kVariate);
  EXPECT_EQ(column(3).type, column_type::kFactor);
  EXPECT_EQ(column(4).type, column_type::kText);
  for (std::size_t r = 1; r < ref.size(); ++r) {
    const std::size_t i = r - 1;
    EXPECT_EQ(column(1).numbers[i], std::stod(ref[r][0])) << r;
    // The missing text "*" is missing; "12,5" is repaired (mode 3) to 12.5.
    if (ref[r][1] == "*") {
      EXPECT_TRUE(missing(2, i)) << r;
    } else {
      // The comma must become a point before std::stod, which would otherwise stop at 12 for
      // "12,5" in the usual locale.
      std::string t = ref[r][1];
      std::replace(t.begin(), t.end(), ',', '.');
      EXPECT_EQ(column(2).numbers[i], std::stod(t)) << r;
    }
    if (ref[r][2] == "*") {
      EXPECT_TRUE(missing(3, i)) << r;
    } else {
      EXPECT_EQ(testing::factor_cell_text(column(3), column(3).numbers[i]), ref[r][2]) << r;
    }
    // Texts lose trailing blanks; a number in a text column is written with %.12g.
    std::string note = ref[r][3];
    while (!note.empty() && note.back() == ' ') note.pop_back();
    EXPECT_EQ(column(4).texts[i], note) << r;
  }
  EXPECT_EQ(column(4).nlevels, 10);  // the longest text, "first plot"
  ASSERT_NE(q7s_state.warn_out, nullptr);
  // The stream is still open, so its buffer must reach the disk before the file is opened a second
  // time for reading.
  std::fflush(q7s_state.warn_out);
  std::string warnings;
  // With a zero byte as the delimiter, one getline takes the whole file, line ends included.
  std::getline(std::ifstream(q7s_state.warn_file) >> std::ws, warnings, '\0');
  // Row counts the data rows of the sheet, while the cell is the address in the worksheet; hence 2
  // against C5.
  EXPECT_NE(warnings.find("Column Yield Row    2 (From Cell C5): 12,5 read as 12.5\n"), std::string::npos) << warnings;
  EXPECT_EQ(warnings.find("*"), std::string::npos) << warnings;
}

TEST_F(LotusTest, FirstRowWithANumberIsData) {
  ASSERT_TRUE(read_wk1_into_sheet(foreign_fixture("lotus", "plain.wk1").string()));
  const auto ref = ssconvert_cells("plain.ssconvert.csv");
  // No names row is taken off here, so both row counts agree and the names are made from the
  // column numbers.
  ASSERT_EQ(sheet().nrows(), static_cast<int64_t>(ref.size()));
  EXPECT_EQ(column(1).name, "C1");
  EXPECT_EQ(column(2).name, "C2");
  for (std::size_t r = 0; r < ref.size(); ++r) {
    EXPECT_DOUBLE_EQ(column(1).numbers[r], std::stod(ref[r][0])) << r;
    EXPECT_EQ(column(2).texts[r], ref[r][1]) << r;
  }
}

TEST_F(LotusTest, NumberCellsAndFormatDecorations) {
  const double inf = std::numeric_limits<double>::infinity();
  // An integer cell has the same head, followed by a signed 16-bit value in place of the double.
  auto integer = cell_head(0, 2);
  put<int16_t>(integer, -5);
  // Row 0 has labels only and becomes the names; worksheet rows 1 and 2 become numbers[0] and
  // numbers[1]. What follows the colon in a label sets the column's format and is cut from its
  // name.
  const auto file = worksheet({{15, label_body(0, 0, "Date:D")},
                               {15, label_body(1, 0, "Dose:2")},
                               {15, label_body(2, 0, "Small:E")},
                               {14, number_body(0, 1, 40000)},
                               {14, number_body(1, 1, inf)},
                               {14, number_body(2, 1, -1e307)},
                               {13, integer},
                               {14, number_body(1, 2, 2.5)},
                               {14, number_body(2, 2, 1e-20)}});
  ASSERT_TRUE(read_wk1_from_bytes(file));
  EXPECT_EQ(column(1).name, "Date");
  EXPECT_EQ(column(1).format, number_format::kDate);
  EXPECT_EQ(column(1).date_format, 2);
  EXPECT_EQ(column(2).format, number_format::kFixed);
  EXPECT_EQ(column(2).decimals, 2);
  EXPECT_EQ(column(3).format, number_format::kExponent);
  // Comparing the whole vector also fixes the row count: RANGE declares 21 rows, but only the two
  // filled ones under the names remain.
  EXPECT_EQ(column(1).numbers, (std::vector<double>{40000, -5}));
  EXPECT_TRUE(missing(2, 0));  // infinite
  EXPECT_TRUE(missing(3, 0));  // at the missing value
  EXPECT_EQ(column(3).numbers[1], 1e-20);
}

TEST_F(LotusTest, RefusedAndDamagedFiles) {
  struct Case {
    const char* what;
    std::vector<unsigned char> file;
    // True if the error stream must begin with the damage message, false if it must not.
    bool message;
  };
  auto formula = number_body(0, 1, 1);
  formula.pop_back();  // 12 bytes: a formula needs 13 at least
  auto good = worksheet({{14, number_body(0, 0, 1)}});
  // Drops the 6 bytes of BOF, so the file starts with RANGE.
  std::vector<unsigned char> no_bof(good.begin() + 6, good.end());
  std::vector<unsigned char> long_body;
  put_record(long_body, 0, {6, 4});
  put_record(long_body, 8, std::vector<unsigned char>(513, 0));
  // Built by hand because worksheet() puts a RANGE before the cells.
  std::vector<unsigned char> cell_first;
  put_record(cell_first, 0, {6, 4});
  put_record(cell_first, 14, number_body(0, 0, 1));
  // Each file breaks one rule. Column 11 and row 21 are one past the RANGE ends 10 and 20. The
  // short formula follows a good number, so the refusal can't come from an empty sheet. Cutting 4
  // bytes removes just EOF; cutting 8 also takes the last 4 bytes of the number.
  const std::vector<Case> cases = {
      {"version 0x403", worksheet({{14, number_body(0, 0, 1)}}, 0x403), false},
      {"first record no BOF", no_bof, false},
      {"body of 513 bytes", long_body, false},
      {"record type 256", worksheet({{256, {}}}), false},
      {"cell before RANGE", cell_first, false},
      {"cell beyond the RANGE columns", worksheet({{14, number_body(11, 0, 1)}}), false},
      {"cell beyond the RANGE rows", worksheet({{14, number_body(0, 21, 1)}}), false},
      {"formula body of 12 bytes", worksheet({{14, number_body(0, 0, 1)}, {16, formula}}), false},
      {"label body of 6 bytes", worksheet({{15, {0xFF, 0, 0, 0, 0, '\''}}}), false},
      {"only a names row", worksheet({{15, label_body(0, 0, "Yield")}}), false},
      {"no EOF record", {good.begin(), good.end() - 4}, true},
      {"cut inside a record", {good.begin(), good.end() - 8}, true},
  };
  for (const Case& c : cases) {
    // Clears what the case before left in the global state.
    q7s_state.reset();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(read_wk1_from_bytes(c.file)) << c.what;
    const std::string message = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(message.starts_with("Error: damaged Lotus file"), c.message) << c.what << message;
  }
  // Through the entry, a cut file is a read fault.
  const std::string in = path("cut.wk1");
  // The temporary stream closes at the end of this statement, so the file is complete before
  // Do_Tabrix opens it.
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(good.size() - 4));
  int64_t rows = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Do_Tabrix(in, path("cut.csv"), rows), status::kReadFault);
  ::testing::internal::GetCapturedStderr();
}

TEST_F(LotusTest, ColumnLimitAndGridLimit) {
  q7s_state.max_columns = 2;
  ::testing::internal::CaptureStderr();
  // Only two columns have cells, yet the warning is expected: it follows from the 11 columns of
  // RANGE, not from the filled ones.
  ASSERT_TRUE(read_wk1_from_bytes(worksheet({{14, number_body(0, 0, 1)}, {14, number_body(1, 0, 2)}})));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Warning Columns above 2 NOT transfered!\n");
  EXPECT_EQ(sheet().ncolumns(), 2);

  // 256 columns by 65536 rows of 16 bytes exceed the library's 160,000,000.
  std::vector<unsigned char> big;
  put_record(big, 0, {6, 4});
  std::vector<unsigned char> range;
  // Gives 16,777,216 cells, or 268,435,456 bytes. No cell record follows, so RANGE alone must
  // trigger the limit.
  for (const uint16_t v : {0, 0, 255, 65535}) put(range, static_cast<uint16_t>(v));
  put_record(big, 6, range);
  // The handler throws, which turns the fatal exit into something the test can catch.
  set_fatal_handler([](int status, std::string_view) { throw testing::FatalThrown{status}; });
  try {
    read_wk1_from_bytes(big);
    ADD_FAILURE() << "no exit";
  } catch (const testing::FatalThrown& e) {
    EXPECT_EQ(e.status, 9);
  }
  // Takes the throwing handler out again, so that it doesn't stay in place for later tests.
  set_fatal_handler(nullptr);
}

TEST_F(LotusTest, DamagedFilesGiveAStatus) {
  // Damage to the RANGE bytes can ask for a grid over the limit, which ends in status 9 as in the
  // test above instead of a false return.
  for (const char* name : {"trial.wk1", "plain.wk1"})
    testing::expect_damage_gives_status(file_bytes(foreign_fixture("lotus", name)), 3,
                                        [](std::vector<unsigned char> b) { return read_wk1_from_bytes(std::move(b)); },
                                        {9});
}

}  // namespace
}  // namespace ostrel::q7s
