// The Statistica readers.  No installed program writes Statistica files,
// so the fixtures in statistica/ are built from the file layouts by
// make_fixtures.py and decoded a second time by read_fixtures.py, whose
// tables (*.ref.csv) the sheets are compared with.  The variants made here
// change one field of a fixture each; their expected values follow from
// that field.
#include <gtest/gtest.h>

#include <cstring>

#include "import/detect.h"
#include "import/foreign_fixture.h"
#include "import/statistica_reader.h"
#include "import/xls_builder.h"
#include "import/xls_reader.h"

namespace ostrel::q7s {
namespace {

using testing::file_bytes;
using testing::foreign_fixture;
using Bytes = std::vector<unsigned char>;

Bytes fixture(const std::string& name) { return file_bytes(foreign_fixture("statistica", name)); }

template <class T>
void set(Bytes& b, std::size_t at, T v) {
  std::memcpy(&b[at], &v, sizeof v);
}

class StatisticaTest : public testing::ImportFolderTest {
 protected:
  const Sheet& sheet() const { return *q7s_state.lastsheet; }
  const Column& column(int64_t j) const { return *sheet().columns[j]; }
  bool read(const Bytes& b, bool five, std::string* messages = nullptr) {
    q7s_state.reset();
    ::testing::internal::CaptureStderr();
    const bool ok = five ? read_statistica5_from_bytes(b, "trial.sta") : read_statistica6_from_bytes(b, "trial.sta");
    const std::string text = ::testing::internal::GetCapturedStderr();
    if (messages != nullptr) *messages = text;
    return ok;
  }
};

TEST_F(StatisticaTest, FixturesMatchTheirSecondReading) {
  struct Case {
    const char* name;
    int32_t type;
  };
  for (const Case& c : {Case{"v5", file_type::kStatistica5}, Case{"v8", file_type::kStatistica5},
                        Case{"v6", file_type::kStatistica6}}) {
    q7s_state.reset();
    const std::string path = foreign_fixture("statistica", std::string(c.name) + ".sta").string();
    ASSERT_EQ(Q7_Find_File_Type(path), c.type) << c.name;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(open_file(path, c.type)) << c.name;
    // 1e308 in every fixture: the clamping message, once.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Numbers greater than 9.99999E+307 have been set to this value!\n");
    testing::expect_sheet_equals_reference(
        sheet(), testing::read_reference(foreign_fixture("statistica", std::string(c.name) + ".ref.csv")), c.name);
    EXPECT_EQ(column(1).type, column_type::kUnitsText) << c.name;
  }
  EXPECT_EQ(sheet().description, std::vector<std::string>{"Field book"});
  EXPECT_EQ(column(2).extra, "Grain yield t/ha");
  EXPECT_EQ(column(4).type, column_type::kFactor);
  EXPECT_EQ(column(5).type, column_type::kText);
  // A text column's nlevels is its widest text once the print width is
  // set: 90, the longest C4 text of v6.ref.csv (the field is 100 bytes).
  EXPECT_EQ(column(5).nlevels, 90);
  EXPECT_EQ(column(5).width, 91);
  // Version 8's labelled variable; version 5 has no labels.
  ASSERT_TRUE(read(fixture("v8.sta"), true));
  EXPECT_EQ(column(3).type, column_type::kFactor);
  EXPECT_EQ(column(2).extra, "Grain yield");
  EXPECT_EQ(sheet().description, std::vector<std::string>{"Variety trial 2004"});
  // With a value-label size of 0 the label counts lead to no labels.
  Bytes b = fixture("v8.sta");
  set<uint16_t>(b, 44, 0);
  ASSERT_TRUE(read(b, true));
  EXPECT_EQ(column(3).type, column_type::kVariate);
  ASSERT_TRUE(read(fixture("v5.sta"), true));
  EXPECT_EQ(column(3).type, column_type::kVariate);
}

TEST_F(StatisticaTest, DataOffsetIsRaisedToA512Multiple) {
  // v5.sta: 134 + 54 (fixed blocks) + 36 (long names) + 100 = 324, so
  // the data sit at 512.  A block size word raised by 188 gives 512
  // exactly (data stay); by 189 it gives 513, which moves them to 1024.
  Bytes b = fixture("v5.sta");
  set<uint16_t>(b, 48, 288);
  ASSERT_TRUE(read(b, true));
  EXPECT_EQ(column(1).texts[0], "plot one");
  set<uint16_t>(b, 48, 289);
  std::string messages;
  EXPECT_FALSE(read(b, true, &messages));
  EXPECT_EQ(messages, "Record data in Statistica file seems to be truncated!\n");
  b.insert(b.begin() + 512, 512, 0);
  ASSERT_TRUE(read(b, true));
  EXPECT_EQ(column(1).texts[0], "plot one");
}

TEST_F(StatisticaTest, CaseNamesAndNames) {
  // With one column fewer than the limit, version 5 makes no Case_ID; the
  // newer format always does, and counts it in default names.
  q7s_state.reset();
  q7s_state.max_columns = 4;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(read_statistica5_from_bytes(fixture("v5.sta"), "trial.sta"));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(column(1).name, "Yield");
  EXPECT_EQ(column(3).name, "C2");
  // The newer format without case names: the records (the missing codes
  // and three cases, 119 bytes each at the end) lose their 6-byte case
  // names, and the unnamed fourth variable is C3 instead of C4.
  Bytes b = fixture("v6.sta");
  set<int32_t>(b, 179, 0);
  const std::size_t first = b.size() - 4 * 119;
  for (std::size_t r = 4; r-- > 0;)
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(first + r * 119),
            b.begin() + static_cast<std::ptrdiff_t>(first + r * 119 + 6));
  ASSERT_TRUE(read(b, false));
  ASSERT_EQ(sheet().ncolumns(), 4);
  EXPECT_EQ(column(1).name, "Yield");
  EXPECT_EQ(column(4).name, "C3");
  EXPECT_EQ(column(4).texts[0], "first");
}

TEST_F(StatisticaTest, RefusedFiles) {
  Bytes magic = fixture("v5.sta"), version = magic, empty = magic, cut5 = magic;
  magic[6] = 0;
  set<int32_t>(version, 20, 6);
  set<int32_t>(empty, 8, 0);
  cut5.resize(cut5.size() - 5);
  Bytes flag = fixture("v6.sta"), width = flag, cut6 = flag, marker = flag;
  flag[0] = 1;
  set<int32_t>(flag, 1, 5);
  set<int32_t>(width, 183 + 1 + 10 + 2 + 1 + 6 + 17 + 4, 2);  // Yield's width
  cut6.resize(cut6.size() - 1);
  marker[183 + 1 + 10 + 2] = 7;
  struct Case {
    const char* what;
    Bytes bytes;
    bool five, ok;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"bytes 6-7 not FF FF", magic, true, false, "trial.sta is not a Statistica dataset.\n"},
      {"version 6", version, true, false, "Sorry, Statistica dataset of unknown type\n"},
      {"no cases", empty, true, false, "Statistica dataset trial.sta is empty.\n"},
      {"data cut short", cut5, true, false, "Record data in Statistica file seems to be truncated!\n"},
      {"flag set, not 4", flag, false, false, "trial.sta is not recognised as a Statistica dataset.\n"},
      {"numeric width 2", width, false, false, "Numeric Column length in Statistica is incorrect\n"},
      {"last case cut short", cut6, false, false, ""},
      {"marker 7", marker, false, true,
       "Statistica column marker missing?\nThis file made not read correctly\n"
       "Numbers greater than 9.99999E+307 have been set to this value!\n"},
  };
  for (const Case& c : cases) {
    std::string messages;
    EXPECT_EQ(read(c.bytes, c.five, &messages), c.ok) << c.what;
    EXPECT_EQ(messages, c.message) << c.what;
  }
}

TEST_F(StatisticaTest, MessagesNameTheInputOfACopy) {
  Bytes b = fixture("v6.sta");
  b[0] = 1;
  set<int32_t>(b, 1, 5);
  q7s_state.reset();
  q7s_set_sta_file("book.xls");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(read_statistica6_from_bytes(b, "/tmp/$temp$.sta"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "book.xls is not recognised as a Statistica dataset.\n");
  // The next read names its own path again.
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(read_statistica6_from_bytes(b, "/tmp/$temp$.sta"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "/tmp/$temp$.sta is not recognised as a Statistica dataset.\n");
  q7s_set_sta_file("book.xls");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(read_statistica6_into_sheet(path("missing.sta")));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Temporary Statistica file: " + path("missing.sta") + " not found!\n");
  EXPECT_EQ(q7s_state.sta_filename, "");
}

TEST_F(StatisticaTest, ContentsStreamOfACompoundFile) {
  // v6.sta as the "Contents" stream of an OLE2 file, padded to lie in
  // regular sectors, reads as the file itself does.
  Bytes stream = fixture("v6.sta");
  stream.resize(4096, 0);
  q7s_state.reset();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(read_xls_from_bytes(testing::container(stream, "Contents"), "book.xls"));
  ::testing::internal::GetCapturedStderr();
  testing::expect_sheet_equals_reference(sheet(), testing::read_reference(foreign_fixture("statistica", "v6.ref.csv")),
                                         "stream");
  // A damaged stream fails the read; the message names the workbook.
  stream[0] = 1;
  set<int32_t>(stream, 1, 5);
  std::string messages;
  q7s_state.reset();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(read_xls_from_bytes(testing::container(stream, "Contents"), "book.xls"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "book.xls is not recognised as a Statistica dataset.\n");
}

TEST_F(StatisticaTest, DamagedFilesGiveAStatus) {
  for (const char* name : {"v5.sta", "v8.sta"})
    testing::expect_damage_gives_status(fixture(name), 5,
                                        [](Bytes b) { return read_statistica5_from_bytes(std::move(b), "d.sta"); });
  testing::expect_damage_gives_status(fixture("v6.sta"), 5,
                                      [](Bytes b) { return read_statistica6_from_bytes(std::move(b), "d.sta"); });
}

}  // namespace
}  // namespace ostrel::q7s
