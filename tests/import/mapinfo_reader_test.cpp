// The MapInfo interchange reader.  The fixture pair mapinfo/field.mif and
// field.MID is written by hand (every object kind, CR LF line ends, the
// comma delimiter, date, number, text and logical attributes) and read a
// second time by mapinfo/read_fixture.py into field.ref.csv.  The small
// files written here show one rule each; their expected values are the
// numbers written in them.
#include <gtest/gtest.h>

#include <fstream>

#include "import/detect.h"
#include "import/levels.h"
#include "import/foreign_fixture.h"
#include "import/mapinfo_reader.h"

namespace ostrel::q7s {
namespace {

using testing::foreign_fixture;

class MapInfoTest : public testing::ImportFolderTest {
 protected:
  const Sheet& sheet() const { return *q7s_state.lastsheet; }
  const Column& column(int64_t j) const { return *sheet().columns[j]; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (int64_t j = 1; j <= sheet().ncolumns(); ++j) out.push_back(column(j).name);
    return out;
  }
  std::vector<double> values(int64_t j) const {
    const Column& c = column(j);
    std::vector<double> out;
    for (const double v : c.numbers) {
      if (c.type == column_type::kFactor && !c.level_values.empty() && v > sheet().missing)
        out.push_back(c.level_values[static_cast<std::size_t>(v) - 1]);
      else out.push_back(v);
    }
    return out;
  }
  bool read(const std::string& mif, const std::string* mid = nullptr, std::string* messages = nullptr) {
    q7s_state.reset();
    ::testing::internal::CaptureStderr();
    const bool ok = read_mapinfo_from_texts(mif, mid, "map.mif");
    const std::string text = ::testing::internal::GetCapturedStderr();
    if (messages != nullptr) *messages = text;
    return ok;
  }
};

const std::string kHead =
    "VERSION 300\nDelimiter \",\"\nColumns 3\n  Name Char(10)\n  Size Integer\n  Sown Date\nData\n";

TEST_F(MapInfoTest, FixtureMatchesItsSecondReading) {
  const std::string path = foreign_fixture("mapinfo", "field.mif").string();
  ASSERT_EQ(Q7_Find_File_Type(path), file_type::kMapInfo);
  ASSERT_TRUE(open_file(path, file_type::kMapInfo));
  // REC, PART and PNT are factors without labels: shown here by their
  // level values, as the reference has them.
  for (int64_t j = 2; j <= 4; ++j) {
    ASSERT_EQ(column(j).type, column_type::kFactor);
    ASSERT_TRUE(column(j).labels.empty());
    q7s_fac_default_labels(sheet().columns[static_cast<std::size_t>(j)].get());
  }
  testing::expect_sheet_equals_reference(sheet(), testing::read_reference(foreign_fixture("mapinfo", "field.ref.csv")),
                                         "field");
  EXPECT_EQ(column(1).type, column_type::kFactor);
  EXPECT_EQ(column(1).nlevels, 10);
  EXPECT_EQ(column(12).format, number_format::kDate);
}

TEST_F(MapInfoTest, GeometryColumnsFollowTheObjects) {
  // Points only: Feature, REC, X, Y.
  ASSERT_TRUE(read(kHead + "Point 1 2\nPoint 3 4\n"));
  EXPECT_EQ(names(), (std::vector<std::string>{"Feature", "REC", "X", "Y", "Name", "Size", "Sown"}));
  EXPECT_EQ(values(3), (std::vector<double>{1, 3}));
  // A LINE adds PNT: 1 in the point's row, 0 and 1 in the line's.
  ASSERT_TRUE(read(kHead + "Point 1 2\nLine 0 0 5 6\n"));
  EXPECT_EQ(names()[2], "PNT");
  EXPECT_EQ(values(3), (std::vector<double>{1, 0, 1}));
  EXPECT_EQ(values(5), (std::vector<double>{2, 0, 6}));
  // A PLINE of two sections of 3 and 2 points.
  ASSERT_TRUE(read(kHead + "Pline Multiple 2\n3\n1 1\n2 2\n3 3\n2\n4 4\n5 5\n"));
  EXPECT_EQ(names()[2], "PART");
  EXPECT_EQ(values(3), (std::vector<double>{1, 1, 1, 2, 2}));
  EXPECT_EQ(values(4), (std::vector<double>{1, 2, 3, 1, 2}));
  // A POINT then a TEXT whose closing quote is missing.
  ASSERT_TRUE(read(kHead + "Point 1 2\n  Text \"gate on the left\n 1 2 3 4\n"));
  EXPECT_EQ(column(6).name, "TextLabel");
  EXPECT_EQ(column(6).texts, (std::vector<std::string>{"", "gate on the left", "gate on the left"}));
  // A first line of mixed case is a header.
  EXPECT_TRUE(read("Version 450\nData\nPoint 0 0\n"));
}

TEST_F(MapInfoTest, AttributeFields) {
  // Two fields fill the first two columns, the third stays missing; a
  // field of 100 characters keeps 90, with the notice once at the end.
  const std::string mid = "\"Oak\",7\n\"" + std::string(100, 'x') + "\",8,20040930\n\"Elm\",9,20041301\n";
  std::string messages;
  ASSERT_TRUE(read(kHead + "Point 1 2\nPoint 3 4\nPoint 5 6\n", &mid, &messages));
  EXPECT_EQ(column(5).texts, (std::vector<std::string>{"Oak", std::string(89, 'x'), "Elm"}));
  EXPECT_EQ(values(6), (std::vector<double>{7, 8, 9}));
  EXPECT_FALSE(column(7).numbers[0] > sheet().missing);
  // 30 September 2004 is day 38260 from 1 January 1900 with the
  // spreadsheet's 29 February (Python: (date(2004, 9, 30) -
  // date(1899, 12, 30)).days); month 13 is missing.
  EXPECT_EQ(column(7).numbers[1], 38260);
  EXPECT_FALSE(column(7).numbers[2] > sheet().missing);
  EXPECT_EQ(messages, "Some Text columns from MapInfo File map.mif\nwere truncated to 90 characters\n");
  // An attribute of an unknown type ends the read.
  const std::string bad = "VERSION 300\nColumns 1\n  Shape Blob\nData\nPoint 1 2\n";
  const std::string field = "x\n";
  EXPECT_FALSE(read(bad, &field));
}

TEST_F(MapInfoTest, RefusedAndCutFiles) {
  struct Case {
    const char* what;
    std::string mif;
    bool ok;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"first line not VERSION", "VERSON 300\nData\nPoint 1 1\n", false, "map.mif is not a valid MapInfo file"},
      {"no DATA line", "VERSION 300\nColumns 1\n", false, ""},
      {"column line without a blank", "VERSION 300\nColumns 1\nName\nData\n", false, ""},
      {"no objects", "VERSION 300\nData\n", false, ""},
      // A point count the file does not hold ends the object list with
      // the objects before it.
      {"huge point count", "VERSION 300\nData\nPoint 1 1\nPline 2000000000\n1 1\n", true, ""},
      {"huge section count", "VERSION 300\nData\nPoint 1 1\nRegion 2000000000\n0\n0\n", true, ""},
  };
  for (const Case& c : cases) {
    std::string messages;
    EXPECT_EQ(read(c.mif, nullptr, &messages), c.ok) << c.what;
    EXPECT_EQ(messages, c.message) << c.what;
  }
  ASSERT_TRUE(read("VERSION 300\nData\nPoint 1 1\nPline 2000000000\n1 1\n"));
  EXPECT_EQ(sheet().nrows(), 1);
}

TEST_F(MapInfoTest, FilesByName) {
  const auto write = [this](const std::string& name, const std::string& text) {
    std::ofstream(path(name), std::ios::binary) << text;
  };
  write("roads.txt", "VERSION 300\nData\nPoint 1 1\n");
  write("roads.mif", "VERSION 300\nColumns 1\n  Name Char(5)\nData\nPoint 1 1\n");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(read_mapinfo_file(path("roads.txt")));
  EXPECT_FALSE(read_mapinfo_file(path("none.mif")));
  // Without an attribute file the objects are read, with a notice.
  EXPECT_TRUE(read_mapinfo_file(path("roads.mif")));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "MapInfo File " + path("roads.txt") + " must use the extension .MIF" + "MapInfo File " + path("none.mif") +
                " was not found" + "MapInfo Data record file " + path("roads.MID") + " was not found");
  write("roads.MID", "\"Main\"\n");
  q7s_state.reset();
  ASSERT_TRUE(read_mapinfo_file(path("roads.mif")));
  EXPECT_EQ(column(5).texts, std::vector<std::string>{"Main"});
}

TEST_F(MapInfoTest, DamagedFilesGiveAStatus) {
  const auto mif = testing::file_bytes(foreign_fixture("mapinfo", "field.mif"));
  const auto mid_bytes = testing::file_bytes(foreign_fixture("mapinfo", "field.MID"));
  const std::string mid(mid_bytes.begin(), mid_bytes.end());
  testing::expect_damage_gives_status(mif, 3, [&mid](std::vector<unsigned char> b) {
    return read_mapinfo_from_texts(std::string(b.begin(), b.end()), &mid, "d.mif");
  });
  const std::string good(mif.begin(), mif.end());
  testing::expect_damage_gives_status(mid_bytes, 3, [&good](std::vector<unsigned char> b) {
    const std::string m(b.begin(), b.end());
    return read_mapinfo_from_texts(good, &m, "d.mif");
  });
}

}  // namespace
}  // namespace ostrel::q7s
