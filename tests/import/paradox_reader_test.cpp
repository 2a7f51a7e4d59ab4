// The Paradox reader: a table built field by field from the table layout
// by paradox/make_fixtures.py (whose input rows are the expected values:
// gnumeric's Paradox import refuses headers that hold only the fields this
// reader uses, so there is no second reading), and headers and values
// built here for the encodings and the damaged chains.
#include <gtest/gtest.h>

#include <cstring>

#include "import/detect.h"
#include "import/driver.h"
#include "import/foreign_fixture.h"
#include "import/paradox_reader.h"

namespace ostrel::q7s {
namespace {

using testing::file_bytes;
using testing::foreign_fixture;

// A table of one block of 1 KB in the short-names layout with the given
// fields (type, size) and records.
std::vector<unsigned char> table(const std::vector<std::pair<uint8_t, uint8_t>>& fields,
                                 const std::vector<std::vector<unsigned char>>& records, uint16_t layout_word = 262) {
  std::size_t s = 0;
  for (const auto& f : fields) s += f.first == 23 ? 17 : f.second;
  std::vector<unsigned char> out(2048, 0);
  const auto word = [&](std::size_t at, uint16_t v) { out[at] = v & 0xFF, out[at + 1] = v >> 8; };
  word(0, static_cast<uint16_t>(s));
  word(2, 2048);
  out[5] = 1;
  const auto n = static_cast<uint32_t>(records.size());
  std::memcpy(&out[6], &n, 4);
  word(12, 1);
  word(14, 1);
  out[33] = static_cast<unsigned char>(fields.size());
  word(88, layout_word);
  word(90, 262);
  std::size_t at = 203 + 6 * fields.size();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    out[120 + 2 * i] = fields[i].first;
    out[121 + 2 * i] = fields[i].second;
    const std::string name = "F" + std::to_string(i + 1);
    std::memcpy(&out[at], name.c_str(), name.size() + 1);
    at += name.size() + 1;
  }
  std::vector<unsigned char> block(1024, 0);
  const auto last = static_cast<uint16_t>((records.size() - 1) * s);
  block[4] = last & 0xFF, block[5] = last >> 8;
  for (std::size_t r = 0; r < records.size(); ++r) std::memcpy(&block[6 + r * s], records[r].data(), s);
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

class ParadoxTest : public testing::ImportFolderTest {
 protected:
  const Sheet& sheet() const { return *q7s_state.lastsheet; }
  const Column& column(int64_t j) const { return *sheet().columns[j]; }
  bool missing(int64_t j, std::size_t r) const { return !(column(j).numbers[r] > sheet().missing); }
};

TEST_F(ParadoxTest, TableOfTwoBlocksWithAMemoField) {
  // The rows that make_fixtures.py encodes; the memo field takes no column.
  const std::string name = foreign_fixture("paradox", "table.db").string();
  ASSERT_EQ(Q7_Find_File_Type(name), file_type::kParadox);
  ASSERT_TRUE(read_pdx_into_sheet(name));
  ASSERT_EQ(sheet().nrows(), 3);
  ASSERT_EQ(sheet().ncolumns(), 6);
  const std::vector<std::string> names = {"Name", "Plot", "Yield", "Sown", "Count", "Ok"};
  for (int64_t j = 1; j <= 6; ++j) EXPECT_EQ(column(j).name, names[static_cast<std::size_t>(j - 1)]);
  EXPECT_EQ(column(1).texts, (std::vector<std::string>{"alpha", "beta", ""}));
  EXPECT_EQ(column(2).numbers[0], 5);
  EXPECT_EQ(column(2).numbers[1], -5);
  EXPECT_EQ(column(3).numbers[0], 2.5);
  EXPECT_EQ(column(3).numbers[1], -0.125);
  EXPECT_EQ(column(4).numbers[0], 45000);
  EXPECT_EQ(column(4).numbers[1], 1);
  EXPECT_EQ(column(4).format, number_format::kDate);
  EXPECT_EQ(column(4).date_format, 2);
  EXPECT_EQ(column(5).numbers[0], 100000);
  EXPECT_EQ(column(5).numbers[1], -7);
  EXPECT_EQ(column(6).numbers[0], 1);
  EXPECT_EQ(column(6).numbers[1], 0);
  for (int64_t j = 2; j <= 6; ++j) EXPECT_TRUE(missing(j, 2)) << j;
  EXPECT_EQ(column(2).format, number_format::kFixed);
  EXPECT_EQ(column(2).decimals, 0);
}

TEST_F(ParadoxTest, TableConvertsThroughTheLibraryEntry) {
  // A job never names a ".db" file; the library's own entry reads it.
  int64_t rows = 0;
  const std::string out = path("table.csv");
  ASSERT_EQ(Do_Tabrix(foreign_fixture("paradox", "table.db").string(), out, rows), status::kSuccess);
  EXPECT_EQ(rows, 2);  // the third record is empty, and the driver drops empty rows
  std::string heading;
  std::getline(std::ifstream(out) >> std::ws, heading);
  EXPECT_NE(heading.find("Yield"), std::string::npos) << heading;
  EXPECT_EQ(heading.find("Notes"), std::string::npos) << heading;  // the memo field
}

TEST_F(ParadoxTest, ValueEncodings) {
  // Short 0x8005 = 5, 0x7FFB = -5; Time 43,200,000 ms = 0.5 day; Timestamp
  // of 693,595 days in ms (sign bit set) = day 1; BCD 0x82 + digits 12345
  // = 123.45, negative BCD: 0x42 and complemented digits.
  const auto ts = [] {
    double v = 693595.0 * 86400000.0;
    unsigned char le[8];
    std::memcpy(le, &v, 8);
    std::vector<unsigned char> b(8);
    for (int i = 0; i < 8; ++i) b[i] = le[7 - i];
    b[0] |= 0x80;
    return b;
  }();
  std::vector<unsigned char> bcd(17, 0), negative(17, 0);
  bcd[0] = 0x82, bcd[14] = 0x01, bcd[15] = 0x23, bcd[16] = 0x45;
  negative[0] = 0x42;
  for (int i = 1; i < 17; ++i) negative[i] = static_cast<unsigned char>(~bcd[i]);
  const auto rec = [](std::initializer_list<std::vector<unsigned char>> parts) {
    std::vector<unsigned char> r;
    for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
  };
  const auto file = table({{3, 2}, {20, 4}, {21, 8}, {23, 0}, {9, 1}},
                          {rec({{0x80, 0x05}, {0x82, 0x93, 0x2E, 0x00}, ts, bcd, {0x81}}),
                           rec({{0x7F, 0xFB}, {0, 0, 0, 0}, std::vector<unsigned char>(8, 0x7F), negative, {0x00}})});
  ASSERT_TRUE(read_pdx_from_bytes(file));
  EXPECT_EQ(column(1).numbers, (std::vector<double>{5, -5}));
  EXPECT_EQ(column(2).numbers[0], 0.5);
  EXPECT_TRUE(missing(2, 1));
  EXPECT_EQ(column(3).numbers[0], 1);
  EXPECT_TRUE(missing(3, 1));  // a timestamp with the sign bit clear
  EXPECT_DOUBLE_EQ(column(4).numbers[0], 123.45);
  EXPECT_DOUBLE_EQ(column(4).numbers[1], -123.45);
  EXPECT_EQ(column(5).numbers[0], 1);
  EXPECT_TRUE(missing(5, 1));
  // Words at 88 that differ give the old layout, whose first descriptor
  // they are: here a type 4 field, which sends the reading to the newer
  // layout's field list.
  q7s_state.reset();
  ASSERT_TRUE(read_pdx_from_bytes(table({{4, 4}}, {{0x80, 0, 0, 9}}, 0x0404)));
  ASSERT_EQ(column(1).type, column_type::kVariate);
  EXPECT_EQ(column(1).numbers[0], 9);
}

TEST_F(ParadoxTest, DamagedTablesFailWithAMessage) {
  const auto good = file_bytes(foreign_fixture("paradox", "table.db"));
  struct Case {
    const char* what;
    std::size_t at;
    std::vector<unsigned char> bytes;  // written at `at`; empty: the file is cut there
  };
  // The first block starts at 2048 and points to block 2 at 3072.
  const std::vector<Case> cases = {
      {"record size 0", 0, {0, 0}},
      {"more records than the file holds", 6, {0xFF, 0xFF, 0, 0}},
      {"chain returning to its first block", 2048, {1, 0}},
      {"chain ending early", 2048, {0, 0}},
      {"block claiming more records than fit", 2052, {0xFF, 0x7F}},
      {"file cut inside the second block", 3080, {}},
  };
  for (const Case& c : cases) {
    q7s_state.reset();
    auto bad = good;
    if (c.bytes.empty()) bad.resize(c.at);
    else std::memcpy(&bad[c.at], c.bytes.data(), c.bytes.size());
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(read_pdx_from_bytes(bad)) << c.what;
    EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with("Error: damaged Paradox file")) << c.what;
  }
}

TEST_F(ParadoxTest, DamagedFilesGiveAStatus) {
  testing::expect_damage_gives_status(file_bytes(foreign_fixture("paradox", "table.db")), 11,
                                      [](std::vector<unsigned char> b) { return read_pdx_from_bytes(std::move(b)); });
}

}  // namespace
}  // namespace ostrel::q7s
