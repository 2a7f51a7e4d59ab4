// The Systat reader: files built from the record layout by
// systat/make_fixtures.py, checked against R's read.systat of the same
// files (systat/*.ref.csv, made by systat/make_reference.R), and small
// files built here for the framing faults.
#include <gtest/gtest.h>

#include <cstring>

#include "import/detect.h"
#include "import/foreign_fixture.h"
#include "import/systat_reader.h"

namespace ostrel::q7s {
namespace {

using testing::file_bytes;
using testing::foreign_fixture;

// The reader's documented differences from read.systat, applied to R's
// table: texts lose trailing blanks and an empty text is empty, not NA;
// values at or below -9.9999e35 (Systat's missing value, which R passes
// through in single precision) are missing; values above 9.99999e307 are
// stored as 9.99999e307.
testing::RefTable as_this_reader_reads(testing::RefTable t) {
  for (std::size_t r = 1; r < t.size(); ++r) {
    for (std::size_t j = 0; j < t[r].size(); ++j) {
      testing::RefCell& c = t[r][j];
      const bool text_column = t[0][j].text.ends_with(".");
      if (text_column) {
        if (c.missing()) c = {"", true};
        while (!c.text.empty() && c.text.back() == ' ') c.text.pop_back();
      } else if (!c.missing()) {
        const double v = std::stod(c.text);
        if (v <= -9.9999e35) c = {"NA", false};
        if (v > 9.99999e307) c.text = "9.99999e307";
      }
    }
  }
  return t;
}

// A record of a Systat file: blocks of 128 framed by 129, the rest by its length.
void put_record(std::vector<unsigned char>& out, const std::string& data) {
  std::size_t at = 0;
  while (data.size() - at > 128) {
    out.push_back(129);
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + 128));
    out.push_back(129);
    at += 128;
  }
  const auto n = static_cast<unsigned char>(data.size() - at);
  out.push_back(n);
  out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
  out.push_back(n);
}

std::string le_float(float v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}

// A single-precision file of one numeric variable X and the given cases,
// after the given comment records.
std::vector<unsigned char> one_variable_file(const std::vector<float>& cases,
                                             const std::vector<std::string>& comments = {}) {
  std::vector<unsigned char> out = {0x4B};
  put_record(out, std::string("\x1E\0\0\0\0\0", 6));
  for (const std::string& c : comments) put_record(out, c);
  put_record(out, std::string("\x01\0\x01\0\x01\0", 6));
  put_record(out, "X           ");
  for (const float v : cases) put_record(out, le_float(v));
  return out;
}

class SystatTest : public testing::ImportFolderTest {
 protected:
  const Sheet& sheet() const { return *q7s_state.lastsheet; }
};

TEST_F(SystatTest, FilesReadAsReadSystatReadsThem) {
  for (const char* stem : {"single", "double", "wide"}) {
    q7s_state.reset();
    const std::string name = std::string(stem) + ".syd";
    ASSERT_EQ(Q7_Find_File_Type(foreign_fixture("systat", name).string()), file_type::kSystat);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(read_systat_into_sheet(foreign_fixture("systat", name).string())) << name;
    const std::string messages = ::testing::internal::GetCapturedStderr();
    testing::expect_sheet_equals_reference(
        sheet(),
        as_this_reader_reads(testing::read_reference(foreign_fixture("systat", std::string(stem) + ".ref.csv"))), name);
    // Only the double file holds 1e308.
    EXPECT_EQ(messages,
              std::string(stem) == "double" ? "Numbers greater than 9.99999E+307 have been set to this value!\n" : "");
  }
  // A "$" name is a text column named without it.
  EXPECT_EQ(sheet().columns[21]->name, "A");
  EXPECT_EQ(sheet().columns[21]->type, column_type::kText);
}

TEST_F(SystatTest, VariableLabelsComeFromThePropertyBlock) {
  ASSERT_TRUE(read_systat_into_sheet(foreign_fixture("systat", "double.syd").string()));
  EXPECT_EQ(sheet().columns[1]->extra, "");
  EXPECT_EQ(sheet().columns[2]->extra, "Town of the trial site");
  EXPECT_EQ(sheet().columns[3]->extra, std::string(40, 'Y'));
}

TEST_F(SystatTest, PropertyEntriesStayInsideTheirBlock) {
  // The block claims 20 bytes of text for column 1, but the block ends
  // after the record; an overflowing second comment is reported.
  std::string block(72, '\0');
  const int32_t head[5] = {0, 10, 4, 400, 1};
  std::memcpy(block.data(), head, sizeof head);
  std::memcpy(block.data() + 20, "label", 5);
  ::testing::internal::CaptureStderr();
  // Capacity 10 + 256 bytes: the block's record and two more fit, the third does not.
  ASSERT_TRUE(read_systat_from_bytes(
      one_variable_file({1.5f}, {block, std::string(72, ' '), std::string(72, ' '), std::string(72, ' ')})));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Property overflow in Systat header.\n");
  EXPECT_EQ(sheet().columns[1]->extra, "");
  EXPECT_EQ(sheet().columns[1]->numbers, std::vector<double>{1.5});
}

TEST_F(SystatTest, FramingFaults) {
  struct Case {
    const char* what;
    std::function<void(std::vector<unsigned char>&)> damage;
    const char* message;
    bool sheet_made;
  };
  // one_variable_file({1, 2, 3}): the cases' records start at byte 31 and
  // are 6 bytes each (4, four bytes, 4).
  const std::vector<Case> cases = {
      {"first record of 5 bytes", [](auto& f) { f[31] = 5; }, "Systat record size mismatch.\n", false},
      {"zero length byte in case 2", [](auto& f) { f[37] = 0; },
       "Error in reading Systat File: Invalid record marker.\n", true},
      {"block longer than its case", [](auto& f) { f[43] = 129; },
       "Error in reading Systat File: Invalid record marker.\n", true},
      {"no cases", [](auto& f) { f.resize(31); }, "Error reading Systat file: No valid data found.\n", false},
      {"variable count record of 5", [](auto& f) { f[9] = 5; }, "", false},
  };
  for (const Case& c : cases) {
    q7s_state.reset();
    auto file = one_variable_file({1, 2, 3});
    c.damage(file);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(read_systat_from_bytes(file)) << c.what;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message) << c.what;
    ASSERT_EQ(q7s_state.lastsheet != nullptr, c.sheet_made) << c.what;
    if (c.sheet_made) {
      EXPECT_EQ(sheet().columns[1]->numbers[0], 1) << c.what;  // the cases before stay
    }
  }
}

TEST_F(SystatTest, ExtraBytesAfterTheLastCaseAreNotACase) {
  auto file = one_variable_file({1, 2});
  file.insert(file.end(), {0x82, 4, 0});
  ASSERT_TRUE(read_systat_from_bytes(file));
  EXPECT_EQ(sheet().nrows(), 2);
}

TEST_F(SystatTest, DamagedFilesGiveAStatus) {
  for (const char* name : {"single.syd", "double.syd", "wide.syd"})
    testing::expect_damage_gives_status(
        file_bytes(foreign_fixture("systat", name)), 5,
        [](std::vector<unsigned char> b) { return read_systat_from_bytes(std::move(b)); });
}

}  // namespace
}  // namespace ostrel::q7s
