// The Instat reader and writer.  The fixture instat/trial.wks is built
// byte by byte from the worksheet layout by instat/make_fixtures.py; its
// reference table instat/trial.ref.csv is a second reading of the same
// bytes by instat/decode.py.  Written files are read back by the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "import/detect.h"
#include "import/foreign_fixture.h"
#include "import/import_folder.h"
#include "import/instat_reader.h"
#include "import/instat_writer.h"
#include "import/script_writer.h"

namespace ostrel::q7s {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
using testing::foreign_fixture;

// Bytes of the number forms worked out by hand: -256 is the two's
// complement FFFFFF00; 0.75 = 0.75 x 2^0 (mantissa C0000000, sign bit
// cleared); 10.5 = 0.65625 x 2^4; -1000 in integer form.
TEST(InstatNumbers, FiveByteForms) {
  struct Case {
    double v;
    std::array<unsigned char, 5> b;
  };
  const Case cases[] = {
      {-256, {0x00, 0xFF, 0xFF, 0xFF, 0x00}},       {0.75, {0x00, 0x00, 0x00, 0x40, 0x7F}},
      {-0.75, {0x00, 0x00, 0x00, 0xC0, 0x7F}},      {10.5, {0x00, 0x00, 0x00, 0x28, 0x83}},
      {-1000, {0x18, 0xFC, 0xFF, 0xFF, 0x00}},      {0, {0, 0, 0, 0, 0}},
      {2147483647, {0xFE, 0xFF, 0xFF, 0x7F, 0x9E}},  // real form: 0.99999999953 x 2^31
  };
  for (const Case& c : cases) {
    EXPECT_EQ(double_to_5bytes(c.v), c.b) << c.v;
    EXPECT_EQ(readrl(c.b.data()), c.v) << c.v;
  }
}

TEST(InstatReader, FixtureMatchesTheSecondReading) {
  q7s_state.reset();
  const fs::path file = foreign_fixture("instat", "trial.wks");
  EXPECT_EQ(Q7_Find_File_Type(file.string()), file_type::kInstat);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(open_file(file.string(), file_type::kInstat));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Warning: Too few labels for factor dose!\n");
  const Sheet& s = *q7s_state.lastsheet;
  testing::expect_sheet_equals_reference(s, testing::read_reference(foreign_fixture("instat", "trial.ref.csv")),
                                         "trial");
  ASSERT_EQ(s.description.size(), 1u);
  EXPECT_EQ(s.description[0], "Trial of oats 1998");
  EXPECT_EQ(s.get_column(2)->type, column_type::kFactor);
  EXPECT_EQ(s.get_column(2)->labels, (std::vector<std::string>{"North", "South", "East"}));
  EXPECT_EQ(s.get_column(3)->nlevels, 4);
  // Print widths: "block" shows labels of up to 5 against its name of 5,
  // so 6; "dose" shows level numbers, ceil(log10(4 + 1)) + 1 = 2 against
  // its name of 4, so 5.
  EXPECT_EQ(s.get_column(2)->width, 6);
  EXPECT_EQ(s.get_column(3)->width, 5);
  EXPECT_TRUE(s.get_column(3)->labels.empty());
  q7s_state.reset();
}

// "/m" replaces the first missing code by its value instead.
TEST(InstatReader, MissingCodeOptions) {
  q7s_state.reset();
  q7s_state.instat_nmv = 1;
  q7s_state.instat_missing[0] = 0;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(read_instat_into_sheet(foreign_fixture("instat", "trial.wks").string()));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(q7s_state.lastsheet->get_column(1)->numbers[4], 0);
  q7s_state.reset();
}

// Damaged copies: cut short, flipped bytes and huge counts give a status.
TEST(InstatReader, DamagedFilesGiveAStatus) {
  const auto good = file_bytes(foreign_fixture("instat", "trial.wks"));
  testing::expect_damage_gives_status(
      good, 37, [](std::vector<unsigned char> v) { return read_instat_from_bytes(std::move(v), "damaged.wks"); });
  // A column longer than its stride and a label-set number past the sets.
  auto bad = good;
  std::size_t at = 350;
  for (int t = 0; t < 15; ++t)
    at = static_cast<std::size_t>(std::find(bad.begin() + static_cast<std::ptrdiff_t>(at), bad.end(), 13) -
                                  bad.begin()) +
         1;
  bad[at] = 32 + 1;  // column 1: 224 + 6 values, its stride is 6
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(read_instat_from_bytes(bad, "long.wks"));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("is damaged or cut short"), std::string::npos);
  // A factor value far above Instat's 223 levels (here 2^30 in column 2,
  // row 1): the column is read as a variate.
  auto big = good;
  const auto factor_at = big.size() - 5 * 6 * 30 + 5 * 6;  // the column area: 30 slots of 6 values
  big[factor_at + 3] = 0x40;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(read_instat_from_bytes(big, "big.wks"));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(q7s_state.lastsheet->get_column(2)->type, column_type::kVariate);
  EXPECT_EQ(q7s_state.lastsheet->get_column(2)->numbers[0], 1 + 1073741824.0);
  q7s_state.reset();
}

class InstatWriterTest : public testing::ImportFolderTest {};

TEST_F(InstatWriterTest, SlotCounts) {
  EXPECT_EQ(instat_slots(12, 500), 30);
  EXPECT_EQ(instat_slots(25, 500), 50);
  EXPECT_EQ(instat_slots(100, 500), 120);
  EXPECT_EQ(instat_slots(110, 500), 127);
  EXPECT_EQ(instat_slots(50, 2000), 60);
}

TEST_F(InstatWriterTest, WrittenSheetReadsBack) {
  Sheet* s = create_sheet();
  s->missing = q7s_missing;
  s->source_name = "field.csv";
  create_row_attr(s, 4);
  Column* y = create_column_with_memory(s, column_type::kVariate, "yield", 4);
  y->numbers = {1.5, q7s_missing, -256, 5e40};
  Column* f = create_column_with_memory(s, column_type::kFactor, "block", 4);
  f->nlevels = 2;
  f->labels = {"low", "high"};
  f->factor_display = 2;
  f->numbers = {1, 2, 2, 1};
  Column* t = create_column_with_memory(s, column_type::kText, "site", 4);
  create_column_with_memory(s, column_type::kVariate, "caf\xC3\xA9", 4)->numbers = {1, 2, 3, 4};
  t->texts = {"Ayr", "Kelso", "Ayr", "Perth"};
  ASSERT_TRUE(write_sheet_as_instat(s, path("out.wks")));
  EXPECT_EQ(Q7_Find_File_Type(path("out.wks")), file_type::kInstat);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(read_instat_into_sheet(path("out.wks")));
  ::testing::internal::GetCapturedStderr();
  const Sheet& b = *q7s_state.lastsheet;
  ASSERT_EQ(b.ncolumns(), 4);
  ASSERT_EQ(b.nrows(), 4);
  // A name byte from 128 up would read as another column's end mark.
  EXPECT_EQ(b.get_column(4)->name, "caf");  // written "caf__"; the name rules drop trailing "_"
  EXPECT_EQ(b.get_column(4)->numbers, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(b.description, std::vector<std::string>{"Data from field.csv"});
  const Column* y2 = b.get_column(1);
  EXPECT_EQ(y2->name, "yield");
  EXPECT_EQ(y2->numbers[0], 1.5);
  EXPECT_LE(y2->numbers[1], b.missing);  // written as -9999, the first missing code
  EXPECT_EQ(y2->numbers[2], -256);
  EXPECT_NEAR(y2->numbers[3], 1e35, 1e35 * 1e-9);  // 5e40 is written as 1e35 (truncated mantissa)
  const Column* f2 = b.get_column(2);
  EXPECT_EQ(f2->type, column_type::kFactor);
  EXPECT_EQ(f2->labels, (std::vector<std::string>{"low", "high"}));
  EXPECT_EQ(f2->numbers, (std::vector<double>{1, 2, 2, 1}));
  const Column* t2 = b.get_column(3);
  EXPECT_EQ(t2->name, "site");
  ASSERT_EQ(t2->type, column_type::kFactor);
  const std::vector<std::string> sites{"Ayr", "Kelso", "Ayr", "Perth"};
  for (std::size_t r = 0; r < 4; ++r) EXPECT_EQ(t2->labels.at(static_cast<std::size_t>(t2->numbers[r]) - 1), sites[r]);
}

TEST_F(InstatWriterTest, LimitsAndLongFactors) {
  Sheet* wide = create_sheet();
  create_row_attr(wide, 2);
  for (int k = 0; k < 128; ++k) create_column_with_memory(wide, column_type::kVariate, "c" + std::to_string(k), 2);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(write_sheet_as_instat(wide, path("wide.wks")));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error: Too many columns to save.\nInstat has a maximum of 127 columns.\n");
  EXPECT_FALSE(fs::exists(path("wide.wks")));

  Sheet* s = create_sheet();
  s->missing = q7s_missing;
  create_row_attr(s, 3);
  Column* f = create_column_with_memory(s, column_type::kFactor, "many", 3);
  f->nlevels = 300;
  for (int k = 1; k <= 300; ++k) f->labels.push_back("L" + std::to_string(k));
  f->factor_display = 2;
  f->numbers = {1, 223, 300};
  create_column_with_memory(s, column_type::kVariate, "x", 3)->numbers = {1, 2, 3};
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(write_sheet_as_instat(s, path("many.wks")));
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "Error: Factors with more than 223 labels are not supported by Instat!\nFactor many Truncated to 223 levels\n");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(read_instat_into_sheet(path("many.wks")));
  ::testing::internal::GetCapturedStderr();
  const Column* back = q7s_state.lastsheet->get_column(1);
  ASSERT_EQ(back->labels.size(), 223u);
  EXPECT_EQ(back->labels[222], "L223");
  EXPECT_EQ(back->numbers[1], 223);
  EXPECT_LE(back->numbers[2], q7s_state.lastsheet->missing);  // level 300 is written as the first missing code

  // Level values Instat cannot hold: a few become default labels, many
  // make the factor a variate.
  Sheet* v = create_sheet();
  v->missing = q7s_missing;
  create_row_attr(v, 2);
  Column* half = create_column_with_memory(v, column_type::kFactor, "half", 2);
  half->nlevels = 2;
  half->level_values = {1.5, 2.5};
  half->numbers = {2, 1};
  Column* wide_levels = create_column_with_memory(v, column_type::kFactor, "plots", 2);
  wide_levels->nlevels = 300;
  for (int k = 1; k <= 300; ++k) wide_levels->level_values.push_back(k);
  wide_levels->numbers = {7, 300};
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(write_sheet_as_instat(v, path("levels.wks")));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error: Factors with more than 223 labels are not supported by Instat!\n"
            "Factor plots labels written to Instat file as levels\n");
  ASSERT_TRUE(read_instat_into_sheet(path("levels.wks")));
  const Sheet& lv = *q7s_state.lastsheet;
  EXPECT_EQ(lv.get_column(1)->labels, (std::vector<std::string>{"1.5", "2.5"}));
  EXPECT_EQ(lv.get_column(1)->numbers, (std::vector<double>{2, 1}));
  EXPECT_EQ(lv.get_column(2)->type, column_type::kVariate);
  EXPECT_EQ(lv.get_column(2)->numbers, (std::vector<double>{7, 300}));

  // With "/f" the factor is left out.
  q7s_state.inst_drop_factors = true;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(write_sheet_as_instat(s, path("dropped.wks")));
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(read_instat_into_sheet(path("dropped.wks")));
  EXPECT_EQ(q7s_state.lastsheet->ncolumns(), 1);
  EXPECT_EQ(q7s_state.lastsheet->get_column(1)->name, "x");
}

}  // namespace
}  // namespace ostrel::q7s

namespace ostrel::q7s {
namespace {

// The script lines of the worksheet's other objects, after the columns of
// an Instat sheet's command script.  Expected lines worked out by hand
// from the fixture's make_fixtures.py parameters: title "Trial of oats
// 1998"; codes -9999 and -8888 in use (code 1 makes missing, code 2 kept
// by default; with "/m=-1" code 1 is replaced by -1); 10 strings, the
// first "hello" padded to 80 characters; 7 label sets (North/South/East,
// low/high, five empty); 10 constants 3.5, 7 and eight times -9999, of
// which the entry-size field (5) gives values to the first five; columns
// 1-4.  The buffer continues a statement longer than a line with "\".
class InstatExtraTest : public testing::ImportFolderTest {
 protected:
  static std::string script_of(Sheet* s) {
    std::FILE* f = std::tmpfile();
    EXPECT_TRUE(write_script_to_stream(s, f, "trial.qrb"));
    std::rewind(f);
    std::string text;
    char b[4096];
    for (std::size_t n = 0; (n = std::fread(b, 1, sizeof b, f)) > 0;) text.append(b, n);
    std::fclose(f);
    return text;
  }
  static std::string expected(const std::string& code1, const std::string& k345) {
    std::string k;
    for (int i = 3; i <= 5; ++i) k += "SCALAR K" + std::to_string(i) + k345 + "\n";
    return "DELETE [redefine=yes] Title\nTEXT Title; 'Trial of oats 1998'\n"
           "DELETE [redefine=yes] M,M1,M2\nPOINTER M; !p(M1,M2)\nSCALAR M1" +
           code1 +
           "\nSCALAR M2; -8888\n"
           "DELETE [redefine=yes] S,S1,S2,S3,S4,S5,S6,S7,S8,S9,S10\n\\\nTEXT S1; 'hello" +
           std::string(75, ' ') +
           "'\n"
           "TEXT S2\nTEXT S3\nTEXT S4\nTEXT S5\nTEXT S6\nTEXT S7\nTEXT S8\nTEXT S9\nTEXT S10\n"
           "POINTER S; !p(S1,S2,S3,S4,S5,S6,S7,S8,S9,S10)\n"
           "DELETE [redefine=yes] L,L1,L2,L3,L4,L5,L6,L7\n"
           "TEXT L1; !t('North','South','East')\nTEXT L2; !t('low','high')\n"
           "TEXT L3\nTEXT L4\nTEXT L5\nTEXT L6\nTEXT L7\nPOINTER L; !p(L1,L2,L3,L4,L5,L6,L7)\n"
           "DELETE [redefine=yes] K,K1,K2,K3,K4,K5,K6,K7,K8,K9,K10\nSCALAR K1; 3.5\nSCALAR K2; 7\n" +
           k +
           "SCALAR K6\nSCALAR K7\nSCALAR K8\nSCALAR K9\nSCALAR K10\n"
           "POINTER K; !p(K1,K2,K3,K4,K5,K6,K7,K8,K9,K10)\n"
           "DELETE [redefine=yes] X\nPOINTER [SUFFIXES=!(1,2,3,4)] X; !p(yield,block,dose,rate)\n";
  }
};

TEST_F(InstatExtraTest, ObjectLinesFollowTheColumns) {
  struct Case {
    int64_t nmv;
    std::string code1, k345;
  };
  for (const Case& c : {Case{0, "", ""}, Case{1, "; -1", "; -1"}}) {
    q7s_state.reset();
    q7s_state.instat_nmv = c.nmv;
    q7s_state.instat_missing[0] = -1;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(read_instat_into_sheet(foreign_fixture("instat", "trial.wks").string()));
    ::testing::internal::GetCapturedStderr();
    const std::string script = script_of(q7s_state.lastsheet);
    const std::size_t at = script.find("DELETE [redefine=yes] Title\n");
    ASSERT_NE(at, std::string::npos) << script;
    // The columns come first; the restriction and the closing follow.
    EXPECT_NE(script.rfind("READ", at), std::string::npos);
    const std::string want = expected(c.code1, c.k345);
    EXPECT_EQ(script.substr(at, want.size()), want) << c.nmv;
    EXPECT_EQ(script.substr(at + want.size(), 9), "RESTRICT ") << c.nmv;
  }
}

// Only the sheet of the last Instat read gets the lines: not another
// sheet, not after a failed read, and not once an Instat file was written.
TEST_F(InstatExtraTest, OnlyTheSheetOfTheLastInstatRead) {
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(read_instat_into_sheet(foreign_fixture("instat", "trial.wks").string()));
  Sheet* instat = q7s_state.lastsheet;
  Sheet* other = create_sheet();
  create_row_attr(other, 1);
  create_column_with_memory(other, column_type::kVariate, "x", 1)->numbers = {1};
  EXPECT_EQ(script_of(other).find("Title"), std::string::npos);
  EXPECT_NE(script_of(instat).find("Title"), std::string::npos);
  EXPECT_FALSE(read_instat_from_bytes(std::vector<unsigned char>(400, 0), "damaged.wks"));
  EXPECT_EQ(script_of(instat).find("Title"), std::string::npos);
  ASSERT_TRUE(read_instat_into_sheet(foreign_fixture("instat", "trial.wks").string()));
  instat = q7s_state.lastsheet;
  ASSERT_TRUE(write_sheet_as_instat(instat, path("out.wks")));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(script_of(instat).find("Title"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::q7s
