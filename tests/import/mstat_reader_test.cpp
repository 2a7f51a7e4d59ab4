// The MSTAT reader: descriptors and data files built here from the file
// layout (no installed program writes them); the number values are
// Microsoft Binary Format singles worked out by hand: exponent byte 0x80
// with mantissa 0 is 0.5, 0x82 with mantissa 0x400000 (top bit of byte 2
// clear, sign bit) is 2^1 x 1.5 = 3, and the sign bit of byte 2 makes it -3.
#include <gtest/gtest.h>

#include <cstring>

#include "import/detect.h"
#include "import/foreign_fixture.h"
#include "import/mstat_reader.h"

namespace ostrel::q7s {
namespace {

struct Var {
  std::string name;
  int16_t type, display, decimals;
};

std::vector<unsigned char> descriptor(uint16_t length, uint16_t records, const std::vector<Var>& vars,
                                      const char* version = "4.00/EV") {
  std::vector<unsigned char> out;
  const auto word = [&](int16_t v) {
    out.push_back(static_cast<unsigned char>(v & 0xFF)), out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
  };
  const auto text = [&](const std::string& t) {
    std::string f = t;
    f.resize(65, ' ');
    out.insert(out.end(), f.begin(), f.end());
  };
  word(static_cast<int16_t>(length));
  word(static_cast<int16_t>(records));
  word(static_cast<int16_t>(vars.size()));
  text(version);
  text("Variety trial");
  word(0), word(0), word(0);
  for (const Var& v : vars) {
    text(v.name);
    word(v.type), word(v.display), word(v.decimals);
  }
  return out;
}

// Records: marker, a number of 4 bytes, a text of 5.
std::vector<unsigned char> data(const std::vector<std::string>& records) {
  std::vector<unsigned char> out;
  for (const std::string& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

const std::string kHalf("\x00\x00\x00\x80", 4), kThree("\x00\x00\x40\x82", 4), kMinusThree("\x00\x00\xC0\x82", 4),
    kZero("\x12\x34\x56\x00", 4);

class MstatTest : public testing::ImportFolderTest {
 protected:
  const Sheet& sheet() const { return *q7s_state.lastsheet; }
  const Column& column(int64_t j) const { return *sheet().columns[j]; }
};

TEST_F(MstatTest, DataSetWithPassedOverRecords) {
  const auto d = descriptor(9, 5, {{"Yield", 4, 8, 2}, {"Site", -5, 5, 0}});
  const auto f = data({"*" + kHalf + "north", " " + kThree + "skip ", "*" + kMinusThree + "  s  ",
                       std::string("*         "), "*" + kZero + "east "});
  ASSERT_TRUE(read_mstat_from_bytes(d, f));
  ASSERT_EQ(sheet().nrows(), 4);
  EXPECT_EQ(sheet().description, std::vector<std::string>{"Variety trial"});
  EXPECT_EQ(column(1).name, "Yield");
  EXPECT_EQ(column(1).format, number_format::kFixed);
  EXPECT_EQ(column(1).decimals, 3);
  ASSERT_EQ(column(1).numbers.size(), 4u);
  EXPECT_EQ(column(1).numbers[0], 0.5);
  EXPECT_EQ(column(1).numbers[1], -3);
  EXPECT_FALSE(column(1).numbers[2] > sheet().missing);  // four blanks
  EXPECT_EQ(column(1).numbers[3], 0);                    // exponent byte 0
  // Trailing blanks go, one blank of an all-blank text stays.
  EXPECT_EQ(column(2).texts, (std::vector<std::string>{"north", "  s", " ", "east"}));
  // Without the strip setting an all-blank text leaves its cell empty.
  q7s_state.reset();
  q7s_state.defaults.strip_label_blanks = false;
  ASSERT_TRUE(read_mstat_from_bytes(d, f));
  EXPECT_EQ(column(2).texts[2], "");
}

TEST_F(MstatTest, DecimalsAndWidthsAreClamped) {
  ASSERT_TRUE(
      read_mstat_from_bytes(descriptor(8, 1, {{"a", 4, 1, -5}, {"b", 4, 30, 20}}), data({"*" + kHalf + kHalf})));
  EXPECT_EQ(column(1).decimals, 0);
  EXPECT_EQ(column(2).decimals, 13);
}

TEST_F(MstatTest, FieldsStopAtTheirRecord) {
  // The text claims 50 characters in a record of 9 bytes: it takes the 5
  // that the record holds, and the next record is still read from its start.
  ASSERT_TRUE(read_mstat_from_bytes(descriptor(9, 2, {{"Yield", 4, 8, 2}, {"Site", -50, 5, 0}}),
                                    data({"*" + kHalf + "north", "*" + kThree + "south"})));
  EXPECT_EQ(column(2).texts, (std::vector<std::string>{"north", "south"}));
  EXPECT_EQ(column(1).numbers[1], 3);
}

TEST_F(MstatTest, RefusedDataSets) {
  const auto good = descriptor(9, 2, {{"Yield", 4, 8, 2}, {"Site", -5, 5, 0}});
  const auto two = data({"*" + kHalf + "north", "*" + kThree + "south"});
  struct Case {
    const char* what;
    std::vector<unsigned char> descriptor, data;
  };
  const std::vector<Case> cases = {
      {"version 5.00/EV", descriptor(9, 2, {{"Yield", 4, 8, 2}}, "5.00/EV"), two},
      {"no records", descriptor(9, 0, {{"Yield", 4, 8, 2}}), two},
      {"variable type 3", descriptor(9, 2, {{"Yield", 3, 8, 2}}), two},
      {"descriptor cut short", {good.begin(), good.end() - 3}, two},
      {"data file one record short", good, {two.begin(), two.begin() + 10}},
  };
  for (const Case& c : cases) {
    q7s_state.reset();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(read_mstat_from_bytes(c.descriptor, c.data)) << c.what;
    ::testing::internal::GetCapturedStderr();
  }
}

TEST_F(MstatTest, FilesBesideEachOtherThroughTheDetector) {
  EXPECT_EQ(mstat_data_name("trial/plots.des"), "trial/plots.dat");
  EXPECT_EQ(mstat_data_name("trial.d/plots"), "trial.d/plots.dat");
  const auto d = descriptor(9, 1, {{"Yield", 4, 8, 2}, {"Site", -5, 5, 0}});
  const auto f = data({"*" + kHalf + "north"});
  std::ofstream(path("plots.des"), std::ios::binary)
      .write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
  ASSERT_EQ(Q7_Find_File_Type(path("plots.des")), file_type::kMstat);
  EXPECT_FALSE(open_file(path("plots.des"), file_type::kMstat));  // no data file yet
  std::ofstream(path("plots.dat"), std::ios::binary)
      .write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
  q7s_state.reset();
  ASSERT_TRUE(open_file(path("plots.des"), file_type::kMstat));
  EXPECT_EQ(column(2).texts[0], "north");
}

TEST_F(MstatTest, DamagedFilesGiveAStatus) {
  const auto d = descriptor(9, 3, {{"Yield", 4, 8, 2}, {"Site", -5, 5, 0}});
  const auto f = data({"*" + kHalf + "north", "*" + kThree + "south", "*" + kZero + "east "});
  testing::expect_damage_gives_status(
      d, 5, [&f](std::vector<unsigned char> b) { return read_mstat_from_bytes(std::move(b), f); });
  testing::expect_damage_gives_status(f, 2, [&d](std::vector<unsigned char> b) { return read_mstat_from_bytes(d, b); });
}

}  // namespace
}  // namespace ostrel::q7s
