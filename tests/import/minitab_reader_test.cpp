// The Minitab reader.  No installed program writes Minitab worksheets, so
// the fixtures in minitab/ are built from the worksheet layouts by
// make_fixtures.py and decoded a second time by read_fixtures.py, whose
// tables (*.ref.csv) the sheets are compared with.  The small worksheets
// built here show one rule or one damage each; their expected values are
// the bytes written.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "import/detect.h"
#include "import/foreign_fixture.h"
#include "import/minitab_reader.h"
#include "import/xls_builder.h"
#include "import/xls_reader.h"

namespace ostrel::q7s {
namespace {

using testing::file_bytes;
using testing::foreign_fixture;
using testing::put;
using Bytes = std::vector<unsigned char>;

void append(Bytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

// An old worksheet head: "WORKSHEET", blanks, the version byte at 79.
Bytes old_head(unsigned char version) {
  Bytes out(80, ' ');
  std::memcpy(out.data(), "WORKSHEET", 9);
  out[79] = version;
  return out;
}

// An old worksheet column record of N words of data.
void old_column(Bytes& out, int32_t number, int32_t storage, const std::string& name, const Bytes& data) {
  put<int32_t>(out, 3);
  put<int32_t>(out, number);
  put<int32_t>(out, static_cast<int32_t>(data.size() / 4));
  put<int32_t>(out, storage);
  std::string n = name;
  n.resize(8, ' ');
  append(out, n);
  out.insert(out.end(), data.begin(), data.end());
}

// A stream record: type, total length, header length, header, data.
void record(Bytes& out, int32_t type, const Bytes& header, const Bytes& data) {
  put<int32_t>(out, type);
  put<int32_t>(out, static_cast<int32_t>(12 + header.size() + data.size()));
  put<int32_t>(out, static_cast<int32_t>(12 + header.size()));
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), data.begin(), data.end());
}

Bytes column_header(int32_t number, int32_t kind, int32_t count, const std::string& name, int32_t name_length = -1) {
  Bytes h;
  put(h, number);
  put(h, kind);
  put<int32_t>(h, 0);
  put(h, count);
  h.resize(h.size() + 32, 0);
  put<int32_t>(h, name_length >= 0 ? name_length : static_cast<int32_t>(name.size()));
  append(h, name);
  put<int32_t>(h, 0);
  return h;
}

Bytes doubles(const std::vector<double>& v) {
  Bytes out;
  for (const double x : v) put(out, x);
  return out;
}

Bytes texts(const std::vector<std::string>& v) {
  Bytes out;
  for (const std::string& t : v) {
    put<int32_t>(out, static_cast<int32_t>(t.size()));
    append(out, t);
  }
  return out;
}

class MinitabTest : public testing::ImportFolderTest {
 protected:
  const Sheet& sheet() const { return *q7s_state.lastsheet; }
  const Column& column(int64_t j) const { return *sheet().columns[j]; }
  // Reads `bytes` as a stream (the compound file named "book.mtw") or as
  // an old worksheet; the error stream's text goes to `messages`.
  bool read(const Bytes& bytes, bool stream, std::string* messages = nullptr) {
    q7s_state.reset();
    if (stream) q7s_set_mtw_file("book.mtw");
    ::testing::internal::CaptureStderr();
    const bool ok = read_mtw_from_bytes(bytes, "plain.mtw");
    const std::string text = ::testing::internal::GetCapturedStderr();
    if (messages != nullptr) *messages = text;
    return ok;
  }
};

TEST_F(MinitabTest, FixturesMatchTheirSecondReading) {
  for (const std::string name : {"old10", "old11", "stream14"}) {
    q7s_state.reset();
    const std::string path = foreign_fixture("minitab", name + ".mtw").string();
    const bool stream = name == "stream14";
    if (stream) {
      q7s_set_mtw_file("book.xls");
    } else {
      ASSERT_EQ(Q7_Find_File_Type(path), file_type::kMinitab) << name;
    }
    ASSERT_TRUE(stream ? read_mtw_into_sheet(path) : open_file(path, file_type::kMinitab)) << name;
    testing::expect_sheet_equals_reference(
        sheet(), testing::read_reference(foreign_fixture("minitab", name + ".ref.csv")), name);
    // The column whose name ends in "!" is a factor of its texts.
    const Column& factor = column(stream ? 2 : 3);
    EXPECT_EQ(factor.type, column_type::kFactor) << name;
    EXPECT_EQ(column(1).type, column_type::kVariate) << name;
    EXPECT_EQ(column(1).decimals, -1) << name;
  }
  // The stream's titles and column description.
  EXPECT_EQ(sheet().description, (std::vector<std::string>{"Variety trial", "Harvest 2004"}));
  EXPECT_EQ(column(1).extra, "Grain yield in t/ha");
  EXPECT_EQ(column(3).type, column_type::kText);
  EXPECT_EQ(column(3).nlevels, 1);
  EXPECT_EQ(column(3).text_size, 90);
  EXPECT_EQ(q7s_state.mtw12_filename, "");  // the setting held for one read
}

TEST_F(MinitabTest, PackedTexts) {
  // Base-100 words: "AB" and six blanks are (33 x 100 + 34) x 10000 and 0.
  std::string packed(8, '\0');
  const uint32_t words[2] = {(33 * 100 + 34) * 10000, 0};
  std::memcpy(packed.data(), words, 8);
  q7s_mtw_convert_text(packed, 8, 10);
  EXPECT_EQ(packed, "AB      ");
  std::string plain = "Yield   ";
  q7s_mtw_convert_text(plain, 8, 10);
  EXPECT_EQ(plain, "Yield   ");
  // Version 11: "wxyz" as the bits of a single, widened to a double.
  float f = 0;
  std::memcpy(&f, "wxyz", 4);
  const double d = f;
  std::string eleven(8, '\0');
  std::memcpy(eleven.data(), &d, 8);
  q7s_mtw_convert_text(eleven, 8, 11);
  EXPECT_EQ(eleven, "wxyz");
  // Eight printable bytes fail the tests of a packed double.
  std::string word = "abcdefgh";
  q7s_mtw_convert_text(word, 8, 11);
  EXPECT_EQ(word, "abcdefgh");
}

TEST_F(MinitabTest, VersionByteOfAnOldWorksheet) {
  // Four words of data: four singles in version 10, two doubles in 11.
  struct Case {
    unsigned char byte;
    int64_t rows;
  };
  for (const Case& c : {Case{'0', 4}, Case{0x80, 4}, Case{'1', 2}, Case{0x7F, 2}}) {
    Bytes w = old_head(c.byte);
    old_column(w, 1, 0, "x", doubles({1.0, 2.0}));
    ASSERT_TRUE(read(w, false)) << int{c.byte};
    EXPECT_EQ(sheet().nrows(), c.rows) << int{c.byte};
  }
}

TEST_F(MinitabTest, WideOldTextsAndLargeStorageCodes) {
  // A version 10 text of width 300 takes 300 bytes: the cell keeps 90
  // characters and the second value starts after the first's 300.
  Bytes w = old_head('0');
  Bytes data;
  append(data, std::string(300, 'a'));
  append(data, "b" + std::string(299, ' '));
  old_column(w, 1, -300, "Wide", data);
  // A storage code of INT_MIN is a text too wide for any value: no column.
  old_column(w, 2, INT_MIN, "Huge", Bytes(8, 'z'));
  ASSERT_TRUE(read(w, false));
  ASSERT_EQ(sheet().ncolumns(), 1);
  EXPECT_EQ(column(1).texts, (std::vector<std::string>{std::string(90, 'a'), "b"}));
  EXPECT_EQ(column(1).nlevels, 300);
}

TEST_F(MinitabTest, ColumnCountRecordAndNames) {
  // A count of 1 stops the scan after the first column record, whatever
  // follows; a name of one blank becomes C and the column number.
  Bytes s;
  Bytes count;
  put<int32_t>(count, 1);
  put<int32_t>(count, 0);
  record(s, 5, {}, count);
  record(s, 3, column_header(7, 1, 2, " "), doubles({1, 2}));
  append(s, "garbage that is never read");
  ASSERT_TRUE(read(s, true));
  ASSERT_EQ(sheet().ncolumns(), 1);
  EXPECT_EQ(column(1).name, "C7");
  // A numeric column named with "!" becomes a factor of its values.
  Bytes f;
  record(f, 3, column_header(1, 1, 3, "Block!"), doubles({2, 1, 2}));
  ASSERT_TRUE(read(f, true));
  EXPECT_EQ(column(1).name, "Block");
  EXPECT_EQ(column(1).type, column_type::kFactor);
  EXPECT_EQ(column(1).nlevels, 2);
}

TEST_F(MinitabTest, RefusedAndDamagedWorksheets) {
  const auto header = [](const std::string& version, std::size_t pad) {
    Bytes h;
    put<int32_t>(h, 0);
    append(h, version);
    h.resize(h.size() + pad, 0);
    return h;
  };
  const Bytes good_column = [] {
    Bytes s;
    record(s, 3, column_header(1, 1, 1, "x"), doubles({1}));
    return s;
  }();
  const auto with = [&](const Bytes& head) {
    Bytes s = head;
    s.insert(s.end(), good_column.begin(), good_column.end());
    return s;
  };
  Bytes wrong_version, long_header, long_title, short_record, negative_text, no_values, long_name, cut_values;
  record(wrong_version, 1, {}, header("MTB15   WIN", 5));
  record(long_header, 1, {}, header("MTB12   WIN", 240));
  Bytes title;
  put<int32_t>(title, 5000);
  record(long_title, 6, {}, title);
  // A record of total length 8 would never move the reading on.
  put<int32_t>(short_record, 3), put<int32_t>(short_record, 8), put<int32_t>(short_record, 8);
  record(negative_text, 3, column_header(1, 2, 2, "t"), texts({"ok"}));
  put<int32_t>(negative_text, -4);  // the second text's length, inside the record
  negative_text[4] += 4;
  record(no_values, 3, column_header(1, 1, 0, "x"), {});
  record(long_name, 3, column_header(1, 1, 1, "x", 300), doubles({1}));
  cut_values = good_column;
  cut_values.resize(cut_values.size() - 3);
  Bytes not_worksheet = old_head('0');
  std::memcpy(not_worksheet.data(), "WORKBOOK", 8);
  Bytes old_cut = old_head('0');
  old_column(old_cut, 1, 0, "x", doubles({1, 2}));
  old_cut.resize(old_cut.size() - 2);
  struct Case {
    const char* what;
    Bytes bytes;
    bool stream;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"version 15", with(wrong_version), true, "Data file book.mtw is not a Minitab Worksheet.\n"},
      {"header over 250 bytes", with(long_header), true, "Minitab 12 Worksheet header too long.\n"},
      {"title of 5000", with(long_title), true, "Title string too long in Minitab file.\n"},
      {"record shorter than its header", with(short_record), true, "Minitab Worksheet: book.mtw is corrupt."},
      {"negative text length", negative_text, true, "Minitab Worksheet: book.mtw is corrupt."},
      {"no values at all", no_values, true, ""},
      {"name of 300", long_name, true, "Minitab column name to long."},
      {"values cut short", cut_values, true, "Minitab Worksheet: book.mtw is corrupt."},
      {"not WORKSHEE", not_worksheet, false, "Data file plain.mtw is not a Mintab Worksheet!\n"},
      {"old column cut short", old_cut, false, "Minitab Worksheet: plain.mtw is corrupt."},
      {"old, 79 bytes", Bytes(79, ' '), false, ""},
      {"old, no column", old_head('0'), false, "Minitab Worksheet is empty."},
  };
  for (const Case& c : cases) {
    std::string messages;
    EXPECT_FALSE(read(c.bytes, c.stream, &messages)) << c.what;
    EXPECT_EQ(messages, c.message) << c.what;
  }
  // Each header of the three versions is accepted.
  for (const char* v : {"MTB12   WIN", "MTB13   WIN", "MTB14   WIN"}) {
    Bytes h;
    record(h, 1, {}, header(v, 5));
    EXPECT_TRUE(read(with(h), true)) << v;
  }
}

TEST_F(MinitabTest, StreamOfACompoundFile) {
  // The "Worksheet" stream of an OLE2 file (600 values, so that the stream
  // lies in regular sectors) is read through the Excel reader's entry.
  std::vector<double> values(600);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0.5 * static_cast<double>(i);
  Bytes s;
  record(s, 3, column_header(1, 1, 600, "Dose"), doubles(values));
  const std::string book = path("book.xls");
  const Bytes file = testing::container(s, "Worksheet");
  std::ofstream(book, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  ASSERT_EQ(Q7_Find_File_Type(book), file_type::kXls);
  ASSERT_TRUE(open_file(book, file_type::kXls));
  ASSERT_EQ(sheet().nrows(), 600);
  EXPECT_EQ(column(1).name, "Dose");
  EXPECT_EQ(column(1).numbers[599], 299.5);
  // A damaged stream fails the read, with the workbook's name.
  s.resize(s.size() - 8);
  q7s_state.reset();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(read_xls_from_bytes(testing::container(s, "Worksheet"), "book.xls"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Minitab Worksheet: book.xls is corrupt.");
}

TEST_F(MinitabTest, DamagedFilesGiveAStatus) {
  for (const std::string name : {"old10", "old11", "stream14"}) {
    const Bytes good = file_bytes(foreign_fixture("minitab", name + ".mtw"));
    const bool stream = name == "stream14";
    testing::expect_damage_gives_status(good, 7, [stream](Bytes b) {
      if (stream) q7s_set_mtw_file("book.mtw");
      return read_mtw_from_bytes(std::move(b), "damaged.mtw");
    });
  }
}

}  // namespace
}  // namespace ostrel::q7s
