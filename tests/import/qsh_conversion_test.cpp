// Native sheet files of every version and both byte orders, converted to
// the hand-off table; damaged files; detection; names; dates; switches.
// Expected values are the ones put into the hand-built files (or worked
// out by hand from the calendar, as each case says).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "import/dates.h"
#include "import/detect.h"
#include "import/driver.h"
#include "import/import_folder.h"
#include "import/ostrelload.h"
#include "import/qsh_reader.h"
#include "import/qsh_builder.h"
#include "import/sheet.h"
#include "import/text_writer.h"

namespace ostrel::q7s {
namespace {

namespace fs = std::filesystem;
using testing::QshBuilder;

class ImportTest : public testing::ImportFolderTest {
 protected:
  static std::vector<std::string> lines_of(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::vector<std::string> lines;
    std::string all = s.str(), line;
    for (std::size_t p = 0; p < all.size();) {
      const auto e = all.find("\r\n", p);
      lines.push_back(all.substr(p, e == std::string::npos ? std::string::npos : e - p));
      if (e == std::string::npos) break;
      p = e + 2;
    }
    return lines;
  }
  // Fields of an aligned comma-separated line, outer blanks removed.
  static std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream s(line);
    std::string f;
    while (std::getline(s, f, ',')) {
      const auto a = f.find_first_not_of(' ');
      const auto b = f.find_last_not_of(' ');
      out.push_back(a == std::string::npos ? std::string() : f.substr(a, b - a + 1));
    }
    return out;
  }
};

// A vector sheet with a variate (a missing value), a labelled factor (a
// missing level) and a text column with a non-ASCII byte and quotes.
QshBuilder trial_file(int version, bool reverse) {
  QshBuilder b(version, reverse);
  b.header(1, 3, 3);
  b.variate("yield", {1.5, -1e307, 12.25});
  b.factor("block", {"North field", "O'Brien"}, {1, 2, -1e307});
  b.text_column("note", {"caf\xE9", "", "say \"hi\""});
  return b;
}

TEST_F(ImportTest, EveryVersionAndByteOrderConvertsToTheSameTable) {
  for (int version = 0; version <= 3; ++version) {
    for (const bool reverse : {false, true}) {
      // A headerless file has no magic to tell its byte order: it is
      // always this machine's.
      if (version == 0 && reverse) continue;
      SCOPED_TRACE("version " + std::to_string(version) + (reverse ? " reversed" : ""));
      trial_file(version, reverse).save(path("trial.qsh"));
      if (version == 0) {
        // A headerless file has no magic for the detection to see; its
        // reader still takes it.
        EXPECT_EQ(Q7_Find_File_Type(path("trial.qsh")), 0);
        q7s_state.reset();
        ASSERT_TRUE(read_file_into_sheet(path("trial.qsh")));
        q7s_state.csv_text_format = true;
        ASSERT_TRUE(write_sheet_as_text(q7s_state.lastsheet, path("trial.csv"), false));
      } else {
        ASSERT_EQ(OSTRELLOAD(path("trial.qsh").c_str(), path("trial.csv").c_str(), "", ""), 0);
      }
      const auto lines = lines_of(path("trial.csv"));
      ASSERT_EQ(lines.size(), 4u);
      EXPECT_EQ(fields(lines[0]), (std::vector<std::string>{"yield", "block!", "note"}));
      // Version 0 has no format word: the decimals word -1 keeps general.
      EXPECT_EQ(fields(lines[1]), (std::vector<std::string>{"1.5", "\"North field\"", "\"caf\xE9\""}));
      // An empty text is one blank; the apostrophe text is double-quoted.
      EXPECT_EQ(fields(lines[2]), (std::vector<std::string>{"*", "\"O'Brien\"", ""}));
      // A double quote inside a text becomes an apostrophe; a missing
      // label is a blank.
      EXPECT_EQ(fields(lines[3]), (std::vector<std::string>{"12.25", "", "\"say 'hi'\""}));
      // Written through a temporary name that is gone afterwards.
      for (const auto& e : fs::directory_iterator(dir_)) EXPECT_NE(e.path().extension(), ".$$$");
      fs::remove(path("trial.csv"));
    }
  }
}

TEST_F(ImportTest, ReversedFileReadsLikeItsTwin) {
  ASSERT_TRUE(read_sheet_from_bytes(trial_file(3, true).bytes()));
  const Sheet* a = q7s_state.lastsheet;
  ASSERT_TRUE(read_sheet_from_bytes(trial_file(3, false).bytes()));
  const Sheet* b = q7s_state.lastsheet;
  ASSERT_EQ(a->ncolumns(), 3);
  for (int64_t p = 1; p <= 3; ++p) {
    EXPECT_EQ(a->get_column(p)->name, b->get_column(p)->name);
    EXPECT_EQ(a->get_column(p)->numbers, b->get_column(p)->numbers);
    EXPECT_EQ(a->get_column(p)->texts, b->get_column(p)->texts);
    EXPECT_EQ(a->get_column(p)->labels, b->get_column(p)->labels);
  }
  EXPECT_EQ(a->missing, -1e307);
}

TEST_F(ImportTest, DamagedFilesAreRefusedWithoutCrashOrHugeAllocation) {
  // Every cut of a good file ends early somewhere.
  const auto good = trial_file(3, false).bytes();
  for (std::size_t n = 0; n < good.size(); ++n) {
    EXPECT_FALSE(read_sheet_from_bytes(std::vector<unsigned char>(good.begin(), good.begin() + static_cast<long>(n))))
        << n;
  }
  EXPECT_TRUE(read_sheet_from_bytes(good));

  struct Case {
    const char* what;
    QshBuilder file;
  };
  std::vector<Case> cases;
  {
    QshBuilder b(3, false);  // a tiny file claiming 2^31 - 1 rows
    b.header(1, 1, 0x7FFFFFFF);
    b.variate("x", {1});
    cases.push_back({"huge row count", b});
  }
  {
    QshBuilder b(3, false);  // a column claiming more values than the file holds
    b.header(1, 1, 2);
    b.column_start(4, 2, "x");
    b.word(-1);
    b.real(1);
    cases.push_back({"short values", b});
  }
  {
    QshBuilder b(3, false);  // a name claiming 2^31 - 1 characters
    b.header(1, 1, 1);
    b.word(4);
    b.word(1);
    b.word(0x7FFFFFFF);
    cases.push_back({"huge name", b});
  }
  {
    QshBuilder b(3, false);  // a factor value that is no level number
    b.header(1, 1, 1);
    b.factor("f", {"a", "b", "c"}, {2.5});
    cases.push_back({"factor value", b});
  }
  {
    QshBuilder b(2, false);  // a matrix whose second record is a units column
    b.header(2, 2, 1);
    b.text("M");
    b.word(0);
    b.column_start(5, 1, "a");
    b.word(-1);
    b.real(1);
    b.text_column("u", {"x"});
    cases.push_back({"units column second", b});
  }
  {
    QshBuilder b(3, false);  // no rows
    b.header(1, 1, 0);
    b.variate("x", {});
    cases.push_back({"no rows", b});
  }
  for (const Case& c : cases) {
    EXPECT_FALSE(read_sheet_from_bytes(c.file.bytes())) << c.what;
    c.file.save(path("bad.qsh"));
    EXPECT_EQ(OSTRELLOAD(path("bad.qsh").c_str(), path("bad.csv").c_str(), "", ""), 5) << c.what;
    EXPECT_FALSE(fs::exists(path("bad.csv"))) << c.what;
  }
  // A first word of 0 or 7 is no sheet file.
  for (const int32_t first : {0, 7}) {
    QshBuilder b(0, false);
    b.word(first);
    b.word(1);
    EXPECT_FALSE(read_sheet_from_bytes(b.bytes()));
  }
}

TEST_F(ImportTest, FactorLevelsMustBeWholeLevelNumbers) {
  // 2.0 of 3 levels and the missing value are kept; 0.5 and 4 are refused.
  for (const auto& [value, ok] : std::vector<std::pair<double, bool>>{
           {2.0, true}, {-1e307, true}, {0.5, false}, {4, false}, {std::nan(""), false}}) {
    QshBuilder b(3, false);
    b.header(1, 1, 1);
    b.factor("f", {"a", "b", "c"}, {value});
    EXPECT_EQ(read_sheet_from_bytes(b.bytes()), ok) << value;
  }
}

TEST_F(ImportTest, LongTextsAndLabelsKeepTheirHeads) {
  QshBuilder b(3, false);
  b.header(1, 2, 1);
  b.text_column("t", {std::string(120, 'x')});
  b.factor("f", {std::string(60, 'L')}, {1});
  ASSERT_TRUE(read_sheet_from_bytes(b.bytes()));
  const Sheet* s = q7s_state.lastsheet;
  EXPECT_EQ(s->get_column(1)->texts[0], std::string(90, 'x'));
  EXPECT_EQ(s->get_column(2)->labels[0], std::string(40, 'L'));
  EXPECT_EQ(s->get_column(2)->label_width, 60);
}

TEST_F(ImportTest, ColumnLimitCutsWithAWarning) {
  QshBuilder b(3, false);
  b.header(1, 300, 1);
  for (int i = 0; i < 300; ++i) b.variate("c" + std::to_string(i), {1});
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(read_sheet_from_bytes(b.bytes()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Warning Columns above 250 NOT transfered!\n");
  EXPECT_EQ(q7s_state.lastsheet->ncolumns(), 250);
}

TEST_F(ImportTest, EmptyRowsAreDroppedAndARowOver65535CharactersStaysOneLine) {
  QshBuilder b(3, false);
  b.header(1, 2, 3);
  b.variate("x", {1, -1e307, 3});
  b.text_column("t", {std::string(70000, 'a'), "", "b"});
  b.save(path("long.qsh"));
  ASSERT_EQ(OSTRELLOAD(path("long.qsh").c_str(), path("long.csv").c_str(), "", ""), 0);
  const auto lines = lines_of(path("long.csv"));
  ASSERT_EQ(lines.size(), 3u);  // heading and two rows: the empty row is gone
  // Texts are cut to 90 characters when read.
  EXPECT_EQ(fields(lines[1]), (std::vector<std::string>{"1", "\"" + std::string(90, 'a') + "\""}));
  EXPECT_EQ(fields(lines[2]), (std::vector<std::string>{"3", "\"b\""}));
}

TEST_F(ImportTest, DetectionTable) {
  using B = std::string;
  struct Case {
    B head;
    const char* name;
    int32_t code;
  };
  const Case cases[] = {
      {B("QWB\x01"
         "DBB\0",
         8),
       "a.qwb", 58},
      {B("\x03\x87\x2D\x03", 4), "a.qsh", 1},
      {B("\x03\x3E\x50\x51", 4), "a.qsh", 1},
      {B("\0S data\x01", 8), "a", 13},
      {B("\x4B\x06\x1E\0\0\0\0\0", 8), "a", 21},
      {B("\xDA\xDA\x01", 3), "a.dht", 18},
      {B("\xDA\xDA\x01", 3), "a.xyz", 0},
      {B("\0\0\x02\0\x20\x51", 6), "a", 8},
      {B("\0\0\x02\0\x06\x04", 6), "a", 2},
      {B("\x09\0\x04\0\x07\x05\x10\0", 8), "a", 5},
      {B("\x09\0\x04\0\x01\x01", 6), "a.xls", 5},
      {B("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), "whatever.bin", 5},
      {B("\x71\x02\x01\x01", 4), "a.dta", 23},
      {B("$FL2@(#)", 8), "a.sav", 22},
      {B("WORKSHEET", 9), "a.mtw", 7},
      {B("PK\x03\x04\x14\0", 6), "book.xlsx", 56},
      {B("\x1F\x8B\x08\0", 4), "a.gz", 57},
      {B("RDX2\nX\n", 7), "a.rdata", 42},
      {B("RIFF\x24\0\0\0WAVE", 12), "a.wav", 33},
      {B("BM\x36\0", 4), "a.bmp", 32},
      {B("some text", 9), "data.db", 9},
      {B("some text", 9), "data.DBF", 3},
      {B("twenty characters..\n", 20), "a.csv", 25},
      {B("twenty characters...", 20), "a.csv", 0},
      {B("caf\xE9,1,2\n", 9), "a.csv", 0},
      {B(), "a", 24},
  };
  for (const Case& c : cases) EXPECT_EQ(q7s_file_type_of(c.head, c.name), c.code) << c.name << " " << c.code;
  EXPECT_EQ(Q7_Find_File_Type(path("missing.xls")), 24);
}

TEST_F(ImportTest, RecognisedKindsWithoutAReaderGiveStatus5) {
  const std::pair<std::string, std::string> files[] = {
      {"book.xls", std::string("PK\x03\x04\x14\0\x06\0", 8)},           // an xlsx under an .xls name
      {"packed.xls", std::string("\x1F\x8B\x08\0\0\0\0\0", 8)},         // gzip
      {"old.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)},  // a compound file
  };
  for (const auto& [name, head] : files) {
    std::ofstream(path(name), std::ios::binary) << head;
    EXPECT_EQ(OSTRELLOAD(path(name).c_str(), path(name + ".csv").c_str(), "", ""), 5) << name;
  }
  std::ofstream(path("text.xls"), std::ios::binary) << std::string("\x01\x02\x03\x04", 4);
  EXPECT_EQ(OSTRELLOAD(path("text.xls").c_str(), path("text.csv").c_str(), "", ""), 3);
}

TEST_F(ImportTest, SwitchesComeOnlyFromTheSwitchText) {
  const NameAndSwitches a = split_switches("trials/wheat.xls");
  EXPECT_EQ(a.name, "trials/wheat.xls");
  EXPECT_TRUE(a.switches.empty());
  const NameAndSwitches b = split_switches("trial.xls /t=0 /y=2");
  EXPECT_EQ(b.name, "trial.xls");
  ASSERT_EQ(b.switches.size(), 2u);
  EXPECT_EQ(b.switches[0].letter, 't');
  EXPECT_EQ(b.switches[0].argument, "=0");
  EXPECT_EQ(b.switches[1].letter, 'y');
  EXPECT_EQ(b.switches[1].argument, "=2");
  // A folder named like a switch converts in place.
  fs::create_directories(dir_ / "home" / "wheat");
  trial_file(3, false).save((dir_ / "home" / "wheat" / "t.qsh").string());
  const std::string in = (dir_ / "home" / "wheat" / "t.qsh").string();
  const std::string out = (dir_ / "home" / "wheat" / "t.csv").string();
  EXPECT_EQ(OSTRELLOAD(in.c_str(), out.c_str(), "", ""), 0);
  EXPECT_TRUE(fs::exists(out));
}

TEST_F(ImportTest, ColumnRangeSwitch) {
  QshBuilder b(3, false);
  b.header(1, 8, 1);
  for (int i = 1; i <= 8; ++i) b.variate("c" + std::to_string(i), {double(i)});
  b.save(path("w.qsh"));
  ASSERT_EQ(OSTRELLOAD((path("w.qsh") + " /c=3:5").c_str(), path("w.csv").c_str(), "", ""), 0);
  EXPECT_EQ(fields(lines_of(path("w.csv"))[0]), (std::vector<std::string>{"c3", "c4", "c5"}));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(OSTRELLOAD((path("w.qsh") + " /c=5:3").c_str(), path("w2.csv").c_str(), "", ""), 5);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: First column to be kept must be <= Last column!\n");
}

// The fixed-decimals tidy takes the most places any value needs ("%.12f",
// trailing zeros dropped; worked by hand): the largest doubles, over 300
// integer digits, count with their places (none) instead of being skipped.
TEST_F(ImportTest, FixedDecimalsCountEveryFiniteValue) {
  struct Case {
    std::vector<double> values;
    int64_t decimals;
  };
  const std::vector<Case> cases = {
      {{1e300, 1.25, -3.5}, 2},
      {{1.7976931348623157e308, 7.0}, 0},
      {{-1.7976931348623157e308, 0.001}, 3},
      {{0.1234567890123}, 12},
  };
  for (const Case& c : cases) {
    q7s_state.reset();
    Sheet* sheet = create_sheet();
    ASSERT_NE(sheet, nullptr);
    Column* col = create_column_with_memory(sheet, column_type::kVariate, "v", static_cast<int64_t>(c.values.size()));
    ASSERT_NE(col, nullptr);
    col->numbers = c.values;
    q7s_fix_decimals(sheet);
    EXPECT_EQ(col->format, number_format::kFixed);
    EXPECT_EQ(col->decimals, c.decimals) << c.values[0];
  }
}

TEST_F(ImportTest, OutputNamesAndKinds) {
  trial_file(3, false).save(path("t.qsh"));
  // The same name in another case, and a kind without a writer.
  EXPECT_EQ(OSTRELLOAD(path("t.qsh").c_str(), path("T.QSH").c_str(), "", ""), 6);
  std::ofstream(path("t.qwb")) << "old";
  EXPECT_EQ(OSTRELLOAD(path("t.qsh").c_str(), path("t.qwb").c_str(), "", ""), 10);
  EXPECT_TRUE(fs::exists(path("t.qwb")));
  // The clipboard name keeps its ending.
  trial_file(3, false).save(path("clipboard.qsh"));
  EXPECT_EQ(OSTRELLOAD(path("clipboard.qsh").c_str(), path("clipboard.csv").c_str(), "", ""), 0);
  EXPECT_TRUE(fs::exists(path("clipboard.csv")));
  EXPECT_FALSE(fs::exists(path("clipboard")));
}

TEST(ImportNames, MakeValidName) {
  q7s_state.reset();
  const std::pair<std::string, std::string> cases[] = {
      {std::string(45, 'a'), std::string(40, 'a')},
      {" age", "%_age"},
      {"2nd dose", "%2nd_dose"},
      {"x-y", "x_y"},
      {"x--y", "x_y"},
      {"x$", "x"},
      {"x_", "x_"},
      {"weight[3]", "weight[3]"},
      {"weight[a3b7]", "weight[37]"},
      {"weight[]", "weight"},
      {"weight[abc]", "weight[1]"},  // the first subscript number
      {"weight[3", "weight[3]"},
      {"weight]", "weight_"},
      {"_", "C1"},
      {"__", "C2"},
      {"$$", "%"},
  };
  for (const auto& [in, out] : cases) {
    std::string n = in;
    make_valid_quorbel_name(n);
    EXPECT_EQ(n, out) << in;
  }
  q7s_state.reset();
}

TEST(ImportNames, UniqueNames) {
  q7s_state.reset();
  Sheet* s = create_sheet();
  for (const char* n : {"a", "a", "a", "b_1", "b_1", "x[1]", "x"}) create_column(s, 4, n, 25);
  std::string shared(32, 'q');
  create_column(s, 4, shared + "1", 25);
  create_column(s, 4, shared + "2", 25);
  q7s_make_unique_column_names(s);
  const char* expected[] = {"a", "a_1", "a_2", "b_1", "b_2", "x[1]", "x_1"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(s->get_column(i + 1)->name, expected[i]);
  EXPECT_EQ(s->get_column(8)->name, shared + "1");
  EXPECT_NE(s->get_column(9)->name, shared + "2");
  EXPECT_EQ(s->get_column(2)->extra, " a");
  q7s_state.reset();
}

TEST(ImportDates, DayNumbersAndTexts) {
  q7s_state.reset();
  // Day numbers of the 1600 base as documented (1 March 1900 = 109573).
  q7s_state.gregorian = 1;
  EXPECT_EQ(q7s_day_number(1, 3, 1900), 109573);
  EXPECT_EQ(q7s_day_number(1, 4, 2003) - q7s_day_number(31, 3, 2003), 1);
  EXPECT_EQ(q7s_day_number(1, 1, 1970), 135081);
  EXPECT_EQ(q7s_day_number(30, 2, 2004), q7s_missing);
  EXPECT_EQ(q7s_day_number(1, 1, 1500), 0);
  q7s_state.gregorian = 0;
  EXPECT_EQ(q7s_day_number(1, 3, 1900), 61);
  EXPECT_EQ(q7s_day_number(1, 1, 1900), 1);
  EXPECT_EQ(q7s_day_number(29, 2, 1900), 61);
  struct Case {
    double value;
    int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {59, 2, "28/02/1900"},
      {60, 2, "28/02/1900"},
      {61, 2, "01/03/1900"},
      {34700, 1, "01/01/95"},  // 1 January 1995 = serial 34700 (spreadsheet serials)
      {37987, 1, "01/01/2004"},
      {37987, 2, "01/01/2004"},
      {34700, 27, "1995-01-01"},
      {0.5, 36, "12:00:00"},
      // 13:05 and 1:05 are an afternoon; noon and half past it are "pm".
      // (Binary fractions of a day, so the truncation of the clock is exact.)
      {0.546875, 37, " 1:07:30 pm"},
      {0.5 + 0.03125, 37, "12:45:00 pm"},
      {0.25, 37, " 6:00:00 am"},
      {1.5, 38, "36:00:00"},
      {-1, 1, "*"},
      // Beyond the calendar (found by the fuzz target): the number itself.
      {1e20, 1, "1e+20"},
  };
  for (const Case& c : cases) EXPECT_EQ(q7s_write_date(c.value, false, c.code), c.text) << c.value << " " << c.code;
  EXPECT_EQ(write_num(123.456, 1, 4, q7s_missing), "123.5");
  EXPECT_EQ(write_num(12345.6, 1, 4, q7s_missing), "12345.6");
  EXPECT_EQ(write_num(2.5, 3, 0, q7s_missing), "2");
  EXPECT_EQ(write_num(-1e307, 3, 0, q7s_missing), "*");
  // A fixed format of a huge value has no fixed limit.
  EXPECT_EQ(write_num(1e300, 3, -1, q7s_missing).size(), 308u);
  q7s_state.reset();
}

TEST(ImportFatal, FatalExitsCanBeIntercepted) {
  set_fatal_handler([](int status, std::string_view message) {
    throw std::runtime_error(std::to_string(status) + std::string(message));
  });
  EXPECT_THROW(q7s_fatal(8, "Error: Not enough memory to read data!\n"), std::runtime_error);
  set_fatal_handler(nullptr);
}

}  // namespace
}  // namespace ostrel::q7s
