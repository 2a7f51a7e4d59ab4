// The Stata reader: files written by R (foreign's write.dta versions 6, 7
// and 8, i.e. formats 108, 110 and 113, and haven's write_dta) checked
// against the values that R's read.dta reads from the same files
// (stata/*.ref.csv, made by stata/make_fixtures.R); big-endian copies made
// by stata/byteswap.py, which read.dta reads to the same values; and small
// files built here byte by byte for the missing codes of each storage type.
#include <gtest/gtest.h>

#include <cstring>

#include "import/detect.h"
#include "import/driver.h"
#include "import/foreign_fixture.h"
#include "import/stata_reader.h"

namespace ostrel::q7s {
namespace {

using testing::file_bytes;
using testing::foreign_fixture;
using testing::put;

void put_field(std::vector<unsigned char>& out, const std::string& text, std::size_t width) {
  std::string f = text;
  f.resize(width, '\0');
  out.insert(out.end(), f.begin(), f.end());
}

struct Var {
  uint8_t code;
  std::string name;
  std::string label_name;
};

// A little-endian file of version 110 or 113 with the given variables; the
// data and the value-label tables are appended by the caller.
std::vector<unsigned char> stata_head(uint8_t version, const std::vector<Var>& vars, int32_t nobs) {
  std::vector<unsigned char> out = {version, 2, 1, 0};
  put<int16_t>(out, static_cast<int16_t>(vars.size()));
  put<int32_t>(out, nobs);
  put_field(out, "built", 81);
  put_field(out, "15 Dec 2026 10:00", 18);
  for (const Var& v : vars) out.push_back(v.code);
  for (const Var& v : vars) put_field(out, v.name, 33);
  put_field(out, "", 2 * (vars.size() + 1));
  for (std::size_t i = 0; i < vars.size(); ++i) put_field(out, "%9.0g", 12);
  for (const Var& v : vars) put_field(out, v.label_name, 33);
  put_field(out, "", 81 * vars.size());
  out.push_back(0);
  put<int32_t>(out, 0);
  return out;
}

// A value-label table of versions 108 to 113.
void put_table(std::vector<unsigned char>& out, const std::string& name,
               const std::vector<std::pair<int32_t, std::string>>& entries, bool nul_terminated = true) {
  std::string text;
  std::vector<int32_t> offsets;
  for (const auto& e : entries) {
    offsets.push_back(static_cast<int32_t>(text.size()));
    text += e.second;
    if (nul_terminated) text += '\0';
  }
  const auto n = static_cast<int32_t>(entries.size());
  put<int32_t>(out, 8 + 8 * n + static_cast<int32_t>(text.size()));
  put_field(out, name, 33 + 3);
  put<int32_t>(out, n);
  put<int32_t>(out, static_cast<int32_t>(text.size()));
  for (const int32_t o : offsets) put<int32_t>(out, o);
  for (const auto& e : entries) put<int32_t>(out, e.first);
  out.insert(out.end(), text.begin(), text.end());
}

class StataTest : public testing::ImportFolderTest {
 protected:
  const Sheet& sheet() const { return *q7s_state.lastsheet; }
  double cell(int64_t column, std::size_t row) const { return sheet().columns[column]->numbers[row]; }
  bool missing(int64_t column, std::size_t row) const { return !(cell(column, row) > sheet().missing); }
};

TEST_F(StataTest, FilesWrittenByRReadAsReadDtaReadsThem) {
  for (const char* stem : {"foreign_v6", "foreign_v7", "foreign_v8", "haven_v8", "foreign_v6_be", "foreign_v8_be"}) {
    q7s_state.reset();
    // R keeps trailing blanks of texts; so does the reader under "/b".
    q7s_state.defaults.strip_label_blanks = false;
    const std::string name = std::string(stem) + ".dta";
    ASSERT_EQ(Q7_Find_File_Type(foreign_fixture("stata", name).string()), file_type::kStata) << name;
    ASSERT_TRUE(read_stata_into_sheet(foreign_fixture("stata", name).string())) << name;
    testing::expect_sheet_equals_reference(
        sheet(), testing::read_reference(foreign_fixture("stata", std::string(stem) + ".ref.csv")), name);
  }
}

TEST_F(StataTest, DatasetLabelVariableLabelsFactorsAndBlanks) {
  ASSERT_TRUE(read_stata_into_sheet(foreign_fixture("stata", "foreign_v8.dta").string()));
  ASSERT_EQ(sheet().description.size(), 1u);
  EXPECT_EQ(sheet().description[0], "Wheat trial");
  const Column& variety = *sheet().columns[3];
  EXPECT_EQ(variety.type, column_type::kFactor);
  EXPECT_EQ(variety.labels, (std::vector<std::string>{"low", "mid", "high"}));
  EXPECT_EQ(variety.factor_display, 2);
  EXPECT_EQ(variety.label_width, 4);
  // Print width: labels of 4 against the name "variety" (7), plus one.
  EXPECT_EQ(variety.width, 8);
  EXPECT_EQ(sheet().columns[2]->extra, "yield");  // write.dta puts the names in as variable labels
  // Trailing blanks go by default.
  EXPECT_EQ(sheet().columns[4]->texts[4], "East");
}

TEST_F(StataTest, MissingCodesOfEachStorageType) {
  // Version 113 codes 251..255 (byte, int, long, float, double); version
  // 110 the letters b, i, l, f, d.  The rows hold the values of the table
  // of present values and missing codes.
  struct Row {
    int8_t b;
    int16_t i;
    int32_t l;
    float f;
    double d;
  };
  const std::vector<Row> rows113 = {{100, 32740, -5, 1.7e38f, 8.9e307},
                                    {101, 32741, 2147483621, 1.70141e38f, 9e307},
                                    {-1, -32767, 2147483620, -1.5f, -2.5}};
  const std::vector<Row> rows110 = {{126, 32766, 2147483646, 1.6e38f, 1.6e100},
                                    {127, 32767, 2147483647, 1.7e38f, 2e100},
                                    {-127, -32768, -2147483647, -1.7e38f, -1e300}};
  for (const uint8_t version : {uint8_t{113}, uint8_t{110}}) {
    q7s_state.reset();
    const bool v113 = version == 113;
    const std::vector<Var> vars = {{uint8_t(v113 ? 251 : 'b'), "b", ""},
                                   {uint8_t(v113 ? 252 : 'i'), "i", ""},
                                   {uint8_t(v113 ? 253 : 'l'), "l", ""},
                                   {uint8_t(v113 ? 254 : 'f'), "f", ""},
                                   {uint8_t(v113 ? 255 : 'd'), "d", ""}};
    auto file = stata_head(version, vars, 3);
    for (const Row& r : v113 ? rows113 : rows110) {
      put(file, r.b), put(file, r.i), put(file, r.l), put(file, r.f), put(file, r.d);
    }
    ASSERT_TRUE(read_stata_from_bytes(file)) << int(version);
    const auto& rows = v113 ? rows113 : rows110;
    for (int64_t c = 1; c <= 5; ++c) {
      EXPECT_FALSE(missing(c, 0)) << int(version) << " column " << c;
      EXPECT_TRUE(missing(c, 1)) << int(version) << " column " << c;
      EXPECT_FALSE(missing(c, 2)) << int(version) << " column " << c;
    }
    EXPECT_EQ(cell(1, 2), rows[2].b);
    EXPECT_EQ(cell(2, 2), rows[2].i);
    EXPECT_EQ(cell(3, 0), rows[0].l);
    EXPECT_EQ(cell(4, 2), static_cast<double>(rows[2].f));
    EXPECT_EQ(cell(5, 2), rows[2].d);
  }
}

TEST_F(StataTest, LabelTablesFoundCaseBlindAndUnlabelledLevelsShowTheirValue) {
  auto file = stata_head(113, {{255, "trt", "TrtLab"}}, 4);
  for (const double v : {1.0, 3.0, 2.5, 1.0}) put(file, v);
  put_table(file, "trtlab", {{1, "control"}, {2, "dose"}});
  ASSERT_TRUE(read_stata_from_bytes(file));
  const Column& c = *sheet().columns[1];
  ASSERT_EQ(c.type, column_type::kFactor);
  EXPECT_EQ(c.labels, (std::vector<std::string>{"control", "2.5", "3"}));
  EXPECT_EQ(c.numbers, (std::vector<double>{1, 3, 2, 1}));
  EXPECT_EQ(c.text_size, 41);
}

TEST_F(StataTest, Version105WithItsOldLabelTables) {
  // Header of 60 bytes, names of 9, formats of 12, labels of 32, expansion
  // lengths of 16 bits; a table is a 16-bit count, a 10-byte name, the
  // 16-bit values and labels of 8 bytes.  Byte 127 and double 2e100 are missing.
  std::vector<unsigned char> f = {105, 2, 1, 0};
  put<int16_t>(f, 2);
  put<int32_t>(f, 3);
  put_field(f, "old file", 32);
  put_field(f, "01 Jan 1999 10:00", 18);
  f.push_back('b');
  f.push_back('d');
  put_field(f, "grp", 9);
  put_field(f, "wt", 9);
  put_field(f, "", 6 + 24);
  put_field(f, "GL", 9);
  put_field(f, "", 9 + 64);
  put_field(f, "", 3);
  for (const auto& [g, w] : std::vector<std::pair<int8_t, double>>{{1, 2.5}, {127, 2e100}, {2, -1}}) {
    put(f, g);
    put(f, w);
  }
  put<int16_t>(f, 2);
  put_field(f, "gl", 10);
  put<int16_t>(f, 1);
  put<int16_t>(f, 2);
  put_field(f, "one", 8);
  put_field(f, "twotwotw", 8);
  ASSERT_TRUE(read_stata_from_bytes(f));
  EXPECT_EQ(sheet().description[0], "old file");
  const Column& g = *sheet().columns[1];
  ASSERT_EQ(g.type, column_type::kFactor);
  EXPECT_EQ(g.labels, (std::vector<std::string>{"one", "twotwotw"}));
  EXPECT_TRUE(missing(1, 1));
  EXPECT_EQ(cell(2, 0), 2.5);
  EXPECT_TRUE(missing(2, 1));
  EXPECT_EQ(cell(2, 2), -1);
  // A table cut inside its labels is a file cut short.
  q7s_state.reset();
  f.resize(f.size() - 4);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(read_stata_from_bytes(f));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: Stata file ends inside a value-label table!\n");
}

TEST_F(StataTest, LabelWithoutItsNulEndsAtTheTableText) {
  auto file = stata_head(113, {{251, "g", "g"}}, 2);
  file.push_back(1);
  file.push_back(2);
  put_table(file, "g", {{1, "one"}, {2, "two"}}, false);
  ASSERT_TRUE(read_stata_from_bytes(file));
  EXPECT_EQ(sheet().columns[1]->labels, (std::vector<std::string>{"onetwo", "two"}));
}

TEST_F(StataTest, BadLabelTablesStopTheTablesWithAMessage) {
  struct Case {
    int32_t length, count;
    const char* message;
  };
  for (const Case& k : {Case{5'823'713, 1, "Error: Illegal label table in Stata file!\n"},
                        Case{20, 65'537, "Error: Illegal number of labels in Stata file!\n"}}) {
    q7s_state.reset();
    auto file = stata_head(113, {{251, "g", "g"}}, 1);
    file.push_back(1);
    put<int32_t>(file, k.length);
    put_field(file, "g", 36);
    put<int32_t>(file, k.count);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(read_stata_from_bytes(file));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), k.message);
    EXPECT_TRUE(sheet().columns[1]->labels.empty());  // a factor without labels
  }
}

TEST_F(StataTest, CutShortFilesFailWithAMessage) {
  const auto good = file_bytes(foreign_fixture("stata", "foreign_v8.dta"));
  // 1166 bytes: the data run from 926 to 1081 (the fixture's layout); cut inside
  // the data and inside the value-label table.
  for (const std::size_t n : {std::size_t{1000}, std::size_t{1100}, good.size() - 1}) {
    q7s_state.reset();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(read_stata_from_bytes({good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)})) << n;
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Error: Stata file ends inside"), std::string::npos) << n;
  }
  // Through the entry, a cut file is a read fault.
  const std::string in = path("cut.dta");
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(good.data()), 1000);
  int64_t rows = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Do_Tabrix(in, path("cut.csv"), rows), status::kReadFault);
  ::testing::internal::GetCapturedStderr();
}

TEST_F(StataTest, UnreadableHeadersFailQuietly) {
  const auto good = file_bytes(foreign_fixture("stata", "foreign_v8.dta"));
  for (const auto& [at, value] : std::vector<std::pair<std::size_t, unsigned char>>{
           {0, 114}, {0, 102}, {1, 3}, {2, 3}, {4, 0}, {109, 0}, {108, 'x'}}) {
    q7s_state.reset();
    auto bad = good;
    bad[at] = value;
    if (at == 4) bad[5] = 0;  // no variables
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(read_stata_from_bytes(bad)) << at;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << at;
  }
}

TEST_F(StataTest, ColumnsAboveTheLimitAreReadOverWithOneWarning) {
  std::vector<Var> vars;
  for (int j = 0; j < 300; ++j) vars.push_back({251, "v" + std::to_string(j), ""});
  auto file = stata_head(113, vars, 2);
  for (int r = 0; r < 2; ++r)
    for (int j = 0; j < 300; ++j) file.push_back(static_cast<unsigned char>((j + r) % 100));
  q7s_state.max_columns = 250;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(read_stata_from_bytes(file));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Warning Columns above 250 NOT transfered!\n");
  ASSERT_EQ(sheet().ncolumns(), 250);
  EXPECT_EQ(cell(250, 1), 50);
}

TEST_F(StataTest, DamagedFilesGiveAStatus) {
  for (const char* name :
       {"foreign_v6.dta", "foreign_v7.dta", "foreign_v8.dta", "foreign_v6_be.dta", "foreign_v8_be.dta", "haven_v8.dta"})
    testing::expect_damage_gives_status(
        file_bytes(foreign_fixture("stata", name)), 7,
        [](std::vector<unsigned char> b) { return read_stata_from_bytes(std::move(b)); });
}

}  // namespace
}  // namespace ostrel::q7s
