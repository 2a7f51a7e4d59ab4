// The Excel reader: workbooks written by xlwt, by the record-by-record
// writer of xls/make_fixtures.py, by LibreOffice
// (xls/make_libreoffice_fixture.sh) and by gnumeric as BIFF5
// (xls/make_ssconvert_fixture.sh), with the cell values that xlrd reads
// from them (xls/*.cells, made by those scripts) as the reference; the sheet
// built from the cells, the hand-off table, damaged and hostile files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "import/compound.h"
#include "import/foreign_fixture.h"
#include "import/import_folder.h"
#include "import/ostrelload.h"
#include "import/sheet.h"
#include "import/xls_reader.h"
#include "import/xls_builder.h"
#include "import/xls_store.h"

namespace ostrel::q7s {
namespace {

namespace fs = std::filesystem;
using testing::container;

fs::path fixture(const std::string& name) {
  return fs::path(OSTREL_SOURCE_ROOT) / ".." / "tests" / "import" / "xls" / name;
}

std::vector<unsigned char> bytes_of(const fs::path& p) { return testing::file_bytes(p); }

std::string text_of(const fs::path& p) {
  std::ostringstream s;
  s << std::ifstream(p, std::ios::binary).rdbuf();
  return s.str();
}

struct FatalExit {
  int status;
  std::string message;
};

class XlsTest : public testing::ImportFolderTest {
 protected:
  void SetUp() override {
    ImportFolderTest::SetUp();
    // The warnings file goes to the temporary folder.
    if (const char* t = std::getenv("TMP")) saved_tmp_ = t;
    ::setenv("TMP", dir_.c_str(), 1);
    set_fatal_handler([](int status, std::string_view message) { throw FatalExit{status, std::string(message)}; });
  }
  void TearDown() override {
    set_fatal_handler(nullptr);
    if (saved_tmp_) ::setenv("TMP", saved_tmp_->c_str(), 1);
    else ::unsetenv("TMP");
    ImportFolderTest::TearDown();
  }
  // Converts a copy of the fixture as trial.xls; the status of the entry.
  long convert(const std::string& name, const std::string& switches = "") {
    fs::copy_file(fixture(name), dir_ / "trial.xls", fs::copy_options::overwrite_existing);
    const std::string in = (dir_ / "trial.xls").string() + switches;
    const std::string out = (dir_ / "trial.csv").string();
    return OSTRELLOAD(in.c_str(), out.c_str(), "", "");
  }
  std::optional<std::string> saved_tmp_;
};

TEST(XlsRk, NumbersOfRkValues) {
  EXPECT_EQ(convert_rk_to_double(10), 2);
  EXPECT_EQ(convert_rk_to_double(11), 0.02);
  EXPECT_EQ(convert_rk_to_double(0xFFFFFFFE), -1);
  EXPECT_EQ(convert_rk_to_double(0x3FF00000), 1.0);
  EXPECT_EQ(convert_rk_to_double(0x3FF00001), 0.01);
}

// Every cell that xlrd reads from each fixture, and nothing else, is in
// the store with the same value (numbers to 15 digits, texts exactly).
TEST_F(XlsTest, CellsEqualThoseXlrdReads) {
  for (const char* name : {"trial8.xls", "trial1904.xls", "trial5.xls", "trial2.xls", "notes8.xls", "exact4096.xls",
                           "small8.xls", "sst3000.xls", "trial8lo.xls", "trial5gn.xls"}) {
    SCOPED_TRACE(name);
    q7s_state.reset();
    CellStore store;
    std::string sheet;
    ASSERT_EQ(read_xls_store(bytes_of(fixture(name)), name, store, sheet), 1);
    store.finish();
    std::istringstream ref(text_of(fixture(std::string(name) + ".cells")));
    std::string line;
    std::getline(ref, line);
    EXPECT_EQ(store.dates_1904, line == "datemode 1");
    std::size_t count = 0;
    while (std::getline(ref, line)) {
      std::istringstream f(line);
      uint32_t r = 0, c = 0;
      std::string kind;
      f >> r >> c >> kind;
      const StoreCell* cell = store.at(r, c);
      ASSERT_NE(cell, nullptr) << line;
      ++count;
      if (kind == "t") {
        ASSERT_EQ(cell->kind, 2) << line;
        EXPECT_EQ(store.texts[cell->text], line.substr(line.find(" t ") + 3)) << line;
      } else {
        std::string day;
        if (kind == "d") f >> day;
        double v = 0;
        f >> v;
        ASSERT_EQ(cell->kind, 1) << line;
        EXPECT_NEAR(cell->number, v, std::fabs(v) * 1e-15) << line;
      }
    }
    EXPECT_EQ(store.cells().size(), count);
  }
}

TEST_F(XlsTest, TrialWorkbookConvertsWithDecorationsRepairsAndDates) {
  for (const char* name : {"trial8.xls", "trial5.xls", "trial2.xls", "trial1904.xls", "trial8lo.xls", "trial5gn.xls"}) {
    SCOPED_TRACE(name);
    q7s_state.reset();
    ASSERT_EQ(convert(name), 0);
    // Lines as fields with their alignment blanks removed.
    std::vector<std::vector<std::string>> rows;
    std::istringstream csv(text_of(dir_ / "trial.csv"));
    for (std::string line; std::getline(csv, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::vector<std::string> fields;
      std::istringstream f(line);
      for (std::string x; std::getline(f, x, ',');) {
        const auto p = x.find_first_not_of(' '), q = x.find_last_not_of(' ');
        fields.push_back(p == std::string::npos ? std::string() : x.substr(p, q - p + 1));
      }
      rows.push_back(fields);
    }
    // Decorations gone but the factor and date marks of the table; the
    // empty row dropped; 12O repaired to 120 and "*" missing; serial 45292
    // is 1 January 2024 (from the 1904 count too); ratio with two decimals.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"plot", "block!", "yield", "note", "sown:D", "ratio"}));
    // gnumeric stores "caf\xE9" of its BIFF5 copy as UTF-16LE bytes, which
    // xlrd reads as c 0 a 0 f 0 e9 0 (trial5gn.xls.cells: the zero bytes as
    // blanks, the trailing one dropped).
    const std::string note = std::string(name) == "trial5gn.xls" ? "\"c a f \xC3\xA9\"" : "\"caf\xC3\xA9\"";
    EXPECT_EQ(rows[1], (std::vector<std::string>{"1", "\"A\"", "2.5", note, "01/01/2024", "0.12"}));
    EXPECT_EQ(rows[2][2], "120");
    EXPECT_EQ(rows[3][2], "*");
    EXPECT_EQ(rows[4], (std::vector<std::string>{"4", "\"B\"", "40000", "\"z\"", "04/01/2024", "-3.75"}));
    const std::string warnings = text_of(dir_ / "TxtToNum.ERR");
    EXPECT_NE(warnings.find("Column yield Row    2 (From Cell C3): 12O read as 120\n"), std::string::npos) << warnings;
  }
}

TEST_F(XlsTest, LevelOrdersFollowTheComments) {
  // notes8.xls: "!(B,A)" on block! and "!(3,1,2,4)" with a description
  // line on plot.
  ASSERT_EQ(convert("notes8.xls"), 0);
  q7s_state.reset();
  ASSERT_TRUE(read_xls_from_bytes(bytes_of(fixture("notes8.xls")), "notes8.xls"));
  const Sheet* s = q7s_state.lastsheet;
  ASSERT_NE(s, nullptr);
  const Column* plot = s->get_column(1);
  EXPECT_EQ(plot->type, column_type::kFactor);
  EXPECT_EQ(plot->level_values, (std::vector<double>{3, 1, 2, 4}));
  EXPECT_EQ(plot->numbers, (std::vector<double>{2, 3, 1, 4}));  // plots 1, 2, 3, 4
  EXPECT_EQ(plot->extra, "Plot number");
  const Column* block = s->get_column(2);
  EXPECT_EQ(block->labels, (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(block->numbers, (std::vector<double>{2, 1, 2, 1}));
}

TEST_F(XlsTest, ProtectedEmptyAndForeignWorkbooks) {
  EXPECT_EQ(convert("password.xls"), 4);
  try {
    convert("emptyfirst.xls");
    ADD_FAILURE() << "an empty first sheet must end the conversion";
  } catch (const FatalExit& e) {
    EXPECT_EQ(e.status, 10);
    EXPECT_EQ(e.message, "Error: Excel Sheet is empty!\n");
  }
  // A plain BIFF8 stream without its container is refused.
  auto bytes = bytes_of(fixture("small8.xls"));
  WorkbookStream w;
  ASSERT_EQ(open_xls_file(bytes, "small8.xls", w), 0);
  EXPECT_FALSE(read_xls_from_bytes(w.bytes, "plain.xls"));
  // Another program's stream is named; a Minitab stream of zeros is no
  // worksheet, so the read fails.
  std::vector<unsigned char> stream(5000, 0);
  EXPECT_EQ(open_xls_file(container(stream, "Worksheet"), "m.xls", w), 2);
  EXPECT_EQ(w.foreign, "Worksheet");
  EXPECT_FALSE(read_xls_from_bytes(container(stream, "Worksheet"), "m.xls"));
}

void record(std::vector<unsigned char>& s, uint16_t code, const std::vector<unsigned char>& body) {
  s.push_back(code & 0xFF);
  s.push_back(code >> 8);
  s.push_back(body.size() & 0xFF);
  s.push_back(body.size() >> 8);
  s.insert(s.end(), body.begin(), body.end());
}

template <class... T>
std::vector<unsigned char> le(T... v) {
  std::vector<unsigned char> b;
  (
      [&](auto x) {
        unsigned char t[sizeof x];
        std::memcpy(t, &x, sizeof x);
        b.insert(b.end(), t, t + sizeof x);
      }(v),
      ...);
  return b;
}

// A BIFF8 workbook of one sheet holding rows x columns numbers r*8 + c.
std::vector<unsigned char> numbers_workbook(uint32_t rows, uint16_t columns) {
  std::vector<unsigned char> s;
  const auto bof = le(uint16_t{0x0600}, uint16_t{5}, uint16_t{0}, uint16_t{0}, uint32_t{0}, uint32_t{0x600});
  record(s, 0x0809, bof);
  const std::size_t sheet_at = s.size() + 4 + 9 + 4;  // after the sheet record and EOF
  auto bs = le(static_cast<uint32_t>(sheet_at), uint16_t{0}, uint8_t{1}, uint8_t{0});
  bs.push_back('S');
  record(s, 0x0085, bs);
  record(s, 0x000A, {});
  EXPECT_EQ(s.size(), sheet_at);
  auto sheet_bof = bof;
  sheet_bof[2] = 0x10;
  record(s, 0x0809, sheet_bof);
  record(s, 0x0200, le(uint32_t{0}, rows, uint16_t{0}, columns, uint16_t{0}));
  for (uint32_t r = 0; r < rows; ++r)
    for (uint16_t c = 0; c < columns; ++c)
      record(s, 0x0203, le(static_cast<uint16_t>(r), c, uint16_t{15}, static_cast<double>(r) * 8 + c));
  record(s, 0x000A, {});
  return s;
}

TEST_F(XlsTest, LargeStreamThroughTheDifat) {
  const auto stream = numbers_workbook(65535, 7);  // about 8 MB of records
  ASSERT_GT(stream.size(), 7'000'000u);
  const auto file = container(stream, "Workbook");
  CellStore store;
  std::string sheet;
  ASSERT_EQ(read_xls_store(file, "big.xls", store, sheet), 1);
  store.finish();
  EXPECT_EQ(store.cells().size(), 65535u * 7u);
  ASSERT_NE(store.at(65534, 6), nullptr);
  EXPECT_EQ(store.at(65534, 6)->number, 65534.0 * 8 + 6);
}

// The same through a file of an independent writer: xlwt lays out its own
// FAT, DIFAT and directory (xls/big_xlwt.py; cell r, c holds r + c/7).
TEST_F(XlsTest, LargeWorkbookOfAnotherWriterThroughTheDifat) {
  if (std::system("/usr/bin/python3 -c 'import xlwt' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-xlwt is not installed";
  const uint32_t rows = 52000;
  const std::string file = (dir_ / "big.xls").string();
  ASSERT_EQ(
      std::system(
          ("/usr/bin/python3 " + fixture("big_xlwt.py").string() + " " + file + " " + std::to_string(rows)).c_str()),
      0);
  const auto bytes = bytes_of(file);
  ASSERT_GT(bytes[0x2C] | bytes[0x2D] << 8, 109);  // FAT sectors: the DIFAT is in use
  CellStore store;
  std::string sheet;
  ASSERT_EQ(read_xls_store(bytes, "big.xls", store, sheet), 1);
  store.finish();
  ASSERT_EQ(store.cells().size(), std::size_t{rows} * 7);
  for (uint32_t r = 0; r < rows; ++r)
    for (uint16_t c = 0; c < 7; ++c) {
      const StoreCell* cell = store.at(r, c);
      ASSERT_NE(cell, nullptr) << r << " " << c;
      ASSERT_EQ(cell->number, r + c / 7.0) << r << " " << c;
    }
}

TEST_F(XlsTest, HostileContainersAreRefused) {
  const auto good = container(numbers_workbook(300, 2), "Workbook");
  WorkbookStream w;
  ASSERT_EQ(open_xls_file(good, "g.xls", w), 0);
  struct Case {
    const char* what;
    std::size_t at;
    uint32_t value;
    int width;
  };
  const Case cases[] = {
      {"sector shift 10", 0x1E, 10, 2},
      {"sector shift 31", 0x1E, 31, 2},
      {"FAT count beyond the file", 0x2C, 0x7FFFFFFF, 4},
      {"directory outside the file", 0x30, 0x00FFFFFF, 4},
      {"stream chain in a cycle", 512 + 512 * 0 + 512 * 27 /* FAT sector */, 0, 4},
  };
  for (const Case& c : cases) {
    auto bad = good;
    std::size_t at = c.at;
    if (std::string(c.what) == "stream chain in a cycle") {
      // The FAT entry of the stream's second sector points back to its first.
      const uint32_t fat0 = [&] {
        uint32_t v;
        std::memcpy(&v, &good[0x4C], 4);
        return v;
      }();
      at = (fat0 + 1) * 512 + 4 * 1;
    }
    std::memcpy(&bad[at], &c.value, static_cast<std::size_t>(c.width));
    EXPECT_NE(open_xls_file(bad, "bad.xls", w), 0) << c.what;
  }
}

// Every fixture cut short and with bytes flipped: each read ends with a
// result or a documented exit, never a crash or a hang.
TEST_F(XlsTest, CorruptionTable) {
  const std::vector<int> documented = {9, 10, 11, 12, 13, 14, 15};
  for (const char* name : {"trial8.xls", "trial5.xls", "trial2.xls", "notes8.xls", "small8.xls", "exact4096.xls",
                           "trial8lo.xls", "trial5gn.xls", "trial1904.xls"}) {
    const auto good = bytes_of(fixture(name));
    std::vector<std::vector<unsigned char>> variants;
    for (const std::size_t n :
         {std::size_t{0}, std::size_t{5}, std::size_t{100}, std::size_t{512}, good.size() / 2, good.size() - 1})
      variants.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(std::min(n, good.size())));
    for (std::size_t at = 0; at < good.size(); at += 61) {
      auto v = good;
      v[at] ^= 0xFF;
      variants.push_back(std::move(v));
    }
    for (const auto& v : variants) {
      q7s_state.reset();
      try {
        read_xls_from_bytes(v, name);
      } catch (const FatalExit& e) {
        EXPECT_NE(std::find(documented.begin(), documented.end(), e.status), documented.end()) << name << e.message;
      }
    }
  }
}

TEST_F(XlsTest, InexactSheetNameIsWarnedAndTurnsAReadFailureIntoStatus8) {
  // The workbook's one sheet is "Trial" (python3-xlrd: sheet_names());
  // the sheet table holds it upper-cased.
  fs::copy_file(fixture("trial8.xls"), dir_ / "trial.xls");
  const std::string in = (dir_ / "trial.xls").string(), out = (dir_ / "trial.csv").string();
  const fs::path warnings = dir_ / "TxtToNum.ERR";
  // The prefix "S:" and another case still match exactly: no warning.
  ASSERT_EQ(OSTRELLOAD(in.c_str(), out.c_str(), "S:tRIAL", ""), 0);
  EXPECT_EQ(text_of(warnings).find("inexact"), std::string::npos);
  // A partial name reads the closest sheet and says so; the file ends
  // with its ":" line.
  ASSERT_EQ(OSTRELLOAD(in.c_str(), out.c_str(), "Tri", ""), 0);
  const std::string w = text_of(warnings);
  EXPECT_NE(w.find("\n***** Warning: An inexact match for the SHEET name occurred! *****\n"
                   "Data from TRIAL was used when Tri was specified.\n"
                   "Note: A closest match algorithm is used and case is ignored\n"),
            std::string::npos)
      << w;
  EXPECT_EQ(w.substr(w.size() - 2), ":\n");
  // After a failed read with another sheet used than asked for, the entry
  // tells the caller so: status 5 becomes 8.
  q7s_state.reset();
  q7s_state.warn_file = warnings.string();
  fs::remove(warnings);
  q7s_state.worksheet_name = "Plots";
  q7s_state.worksheet_used = "Yields";
  EXPECT_TRUE(inexact_sheet_warning());
  q7s_state.worksheet_used = "PLOTS";
  EXPECT_FALSE(inexact_sheet_warning());
}

// ranges8.xls: worksheets Notes and Data and the named ranges that
// python3-xlrd lists in ranges8.xls.names (name, sheet, rows and columns
// with the high ends one past), with 300 external SUPBOOK records before
// the workbook's own; rangesbad8.xls adds a name through an EXTERNSHEET
// entry outside the table and one whose formula size runs past its record.
TEST_F(XlsTest, NamedRangesChooseSheetAndBlock) {
  std::ifstream names(fixture("ranges8.xls.names"));
  std::string name, sheet;
  int64_t rlo = 0, rhi = 0, clo = 0, chi = 0;
  ASSERT_TRUE(names >> name >> sheet >> rlo >> rhi >> clo >> chi);
  ASSERT_EQ(name, "YIELDS");
  for (const char* file : {"ranges8.xls", "rangesbad8.xls"}) {
    SCOPED_TRACE(file);
    fs::copy_file(fixture(file), dir_ / "trial.xls", fs::copy_options::overwrite_existing);
    const std::string in = (dir_ / "trial.xls").string(), out = (dir_ / "trial.csv").string();
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(OSTRELLOAD(in.c_str(), out.c_str(), "Yields", ""), 0);
    ::testing::internal::GetCapturedStdout();
    const Sheet* s = q7s_state.lastsheet;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(q7s_state.worksheet_used, "YIELDS");
    // The range's first row names the columns; the junk column beside it
    // stays out.
    ASSERT_EQ(s->ncolumns(), chi - clo);
    ASSERT_EQ(s->nrows(), rhi - rlo - 1);
    EXPECT_EQ(s->get_column(1)->name, "site");
    EXPECT_EQ(s->get_column(2)->numbers, (std::vector<double>{1.5, 2.5, 3.5}));  // ranges8.xls.cells
    EXPECT_EQ(q7s_state.source, "Data read from " + in + " [Data]B4:C6");
    // By prefix among the ranges only: the closest, with a warning.
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(OSTRELLOAD(in.c_str(), out.c_str(), "R:notes", ""), 0);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(q7s_state.worksheet_used, "NOTES_R");
    EXPECT_NE(text_of(dir_ / "TxtToNum.ERR").find("Data from NOTES_R was used when R:notes was specified."),
              std::string::npos);
    // A sheet by its number; a name that matches nothing reads no sheet.
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(OSTRELLOAD(in.c_str(), out.c_str(), "2", ""), 0);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(q7s_state.worksheet_used, "DATA");
    EXPECT_EQ(OSTRELLOAD(in.c_str(), out.c_str(), "Lost", ""), 4);
  }
}

// "/w" lists the names and ends the conversion; "/w=" with a file name
// (here quoted, in a folder whose name has a blank and a switch letter
// after a slash) also copies the list there.
TEST_F(XlsTest, NameListingEndsTheConversion) {
  fs::copy_file(fixture("rangesbad8.xls"), dir_ / "trial.xls");
  fs::create_directory(dir_ / "lists w");
  const std::string names = (dir_ / "lists w" / "names.txt").string();
  for (const std::string& the_switch : {std::string(" /w"), " /w=\"" + names + "\""}) {
    SCOPED_TRACE(the_switch);
    const std::string in = (dir_ / "trial.xls").string() + the_switch, out = (dir_ / "trial.csv").string();
    ::testing::internal::CaptureStdout();
    int status = -1;
    try {
      OSTRELLOAD(in.c_str(), out.c_str(), "", "");
    } catch (const FatalExit& e) {
      status = e.status;
    }
    const std::string listed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    // The hidden name and the two damaged ones are not listed.
    EXPECT_EQ(listed, "File: " + (dir_ / "trial.xls").string() +
                          "\nSheets: 2\nNOTES\nDATA\nNamed Ranges: 2\nYIELDS\nNOTES_R\n");
    EXPECT_FALSE(fs::exists(dir_ / "trial.csv"));
    if (the_switch == " /w") {
      EXPECT_FALSE(fs::exists(names));
    } else EXPECT_EQ(text_of(names), listed);
  }
}

// A caller that names a file for the list gets the same text there.
TEST_F(XlsTest, NameListingIsCopiedToTheNamesFile) {
  const auto bytes = bytes_of(fixture("rangesbad8.xls"));
  const std::string list = "File: in.xls\nSheets: 2\nNOTES\nDATA\nNamed Ranges: 2\nYIELDS\nNOTES_R\n";
  for (const bool writable : {true, false}) {
    SCOPED_TRACE(writable ? "writable" : "missing folder");
    q7s_state.reset();
    q7s_state.name_dump = true;
    q7s_state.name_file = (dir_ / (writable ? "names.txt" : "none/names.txt")).string();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int status = -1;
    try {
      read_xls_from_bytes(bytes, "in.xls");
    } catch (const FatalExit& e) {
      status = e.status;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), list);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0);
    if (writable) {
      EXPECT_EQ(text_of(dir_ / "names.txt"), list);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find("could not be written to " + q7s_state.name_file), std::string::npos) << err;
    }
  }
}

// A compound file holding a "WorksheetData" stream is refused with its
// own message: a failed read, status 5.
TEST_F(XlsTest, NewerMinitabWorksheetIsRefused) {
  const std::vector<unsigned char> stream(600, 0x20);
  const auto file = container(stream, "WorksheetData");
  std::ofstream(dir_ / "trial.xls", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  const std::string in = (dir_ / "trial.xls").string(), out = (dir_ / "trial.csv").string();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(OSTRELLOAD(in.c_str(), out.c_str(), "", ""), 5);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Sorry, Minitab 14 files not supported.\n");
  EXPECT_FALSE(fs::exists(dir_ / "trial.csv"));
}

// logbook8.xls: the range column_row is B4:C6 (logbook8.xls.names, from
// python3-xlrd); the cells (logbook8.xls.cells) hold key and value pairs
// above it, titles, types and names in its rows, and the data below.
TEST_F(XlsTest, LogbookLayout) {
  fs::copy_file(fixture("logbook8.xls"), dir_ / "trial.xls");
  const std::string in = (dir_ / "trial.xls").string() + " /l", out = (dir_ / "trial.csv").string();
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(OSTRELLOAD(in.c_str(), out.c_str(), "", ""), 0);
  ::testing::internal::GetCapturedStdout();
  const Sheet* s = q7s_state.lastsheet;
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(q7s_state.worksheet_used, "COLUMN_ROW");
  ASSERT_EQ(s->ncolumns(), 3);
  ASSERT_EQ(s->nrows(), 3);
  // The range's two columns are factors; plot has a level per row and
  // leads the sheet as its units column.
  const Column* plot = s->get_column(1);
  EXPECT_EQ(plot->name, "plot");
  EXPECT_EQ(plot->type, column_type::kUnitsVariate);
  EXPECT_EQ(plot->extra, " Plot number");
  const Column* variety = s->get_column(2);
  EXPECT_EQ(variety->type, column_type::kFactor);
  EXPECT_EQ(variety->labels, (std::vector<std::string>{"V1", "V2"}));
  EXPECT_EQ(variety->numbers, (std::vector<double>{1, 2, 1}));
  const Column* yield = s->get_column(3);
  EXPECT_EQ(yield->type, column_type::kVariate);
  EXPECT_EQ(yield->numbers, (std::vector<double>{4.5, 5.5, 6.5}));
  EXPECT_EQ(yield->extra, " Grain yield");
  EXPECT_EQ(s->description, (std::vector<std::string>{"site: Hamilton", "year: 2004"}));
  // Without the range the layout reads nothing.
  fs::copy_file(fixture("trial8.xls"), dir_ / "trial.xls", fs::copy_options::overwrite_existing);
  EXPECT_EQ(OSTRELLOAD(in.c_str(), out.c_str(), "", ""), 4);
}

}  // namespace
}  // namespace ostrel::q7s
