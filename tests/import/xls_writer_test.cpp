// The Excel writer: record bytes against the BIFF layouts worked out by
// hand, the compound-file sector plan, and whole workbooks read back by
// the library's own Excel reader (always) and by python3-xlrd, olefile,
// gnumeric's ssconvert and LibreOffice (skipped where the tool is missing).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "import/biff_records.h"
#include "import/compound.h"
#include "import/compound_writer.h"
#include "import/foreign_fixture.h"
#include "import/import_folder.h"
#include "import/xls_reader.h"
#include "import/workbook_append.h"
#include "import/xls_writer.h"

namespace ostrel::q7s {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;

// Output of a command, or nothing when it cannot run or fails.
bool run_tool(const std::string& command, std::string& out) {
  out.clear();
  std::FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return false;
  char b[4096];
  std::size_t n = 0;
  while ((n = std::fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
  return ::pclose(p) == 0;
}

bool python_has(const std::string& module) {
  std::string out;
  return run_tool("/usr/bin/python3 -c 'import " + module + "'", out);
}

// The whole text of a file another tool wrote (empty when it is missing).
std::string text_file(const std::string& name) {
  std::ifstream in(name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string script(const std::string& name) { return testing::foreign_fixture("xls_writer", name).string(); }

uint16_t le16(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
uint32_t le32(const std::vector<unsigned char>& b, std::size_t at) {
  return le16(b, at) | static_cast<uint32_t>(le16(b, at + 2)) << 16;
}

// The records of a stream from `from`: (type, body).
std::vector<std::pair<unsigned, std::vector<unsigned char>>> records(const BiffWriter& w, std::size_t from = 0) {
  std::vector<std::pair<unsigned, std::vector<unsigned char>>> out;
  for (std::size_t at = from; at + 4 <= w.xls_buf_pos;) {
    const std::size_t n = le16(w.xls_buf, at + 2);
    out.emplace_back(le16(w.xls_buf, at),
                     std::vector<unsigned char>(w.xls_buf.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                                w.xls_buf.begin() + static_cast<std::ptrdiff_t>(at + 4 + n)));
    at += 4 + n;
  }
  return out;
}

BiffWriter writer(int version) {
  BiffWriter w;
  w.xls_ver_2 = version == 2;
  w.xls_ver_34 = version <= 4;
  w.xls_ver_97 = version == 8;
  w.xls_buf_len = 65536;
  w.xls_buf.assign(65536, 0);
  return w;
}

// RK values worked out by hand from the IEEE bits: 1.5 = 3FF8000000000000,
// 3 = 4008..., -7 = C01C..., 123456 = 40FE240000000000; integers as 4n+2,
// hundredths with bit 0 set (9876543 needs the low word, so 98765.43 takes
// the integer form).
TEST(BiffRecords, RkChoiceFollowsTheFiveSteps) {
  struct Case {
    double v;
    bool rk;
    uint32_t value;
  };
  const Case cases[] = {
      {1.5, true, 0x3FF80000},
      {3.0, true, 0x40080000},
      {-7.0, true, 0xC01C0000},
      {123456789, true, 4 * 123456789u + 2},
      {0.015, true, 0x3FF80001},
      {1234.56, true, 0x40FE2401},
      {12.34, true, 0x40934801},
      {0.1, true, 0x40240001},  // hundredths 1234.0 = 4093480000000000, 10.0
      {98765.43, true, 4 * 9876543u + 3},
      {600000000, false, 0},
      {1e300, false, 0},
      {0.07, false, 0},  // 100 x 0.07 is 7.000000000000001
      {-1.0 / 3, false, 0},
  };
  for (const Case& c : cases) {
    uint32_t rk = 0;
    EXPECT_EQ(xls_rk_value(c.v, rk), c.rk) << c.v;
    if (c.rk) {
      EXPECT_EQ(rk, c.value) << c.v;
      EXPECT_EQ(convert_rk_to_double(rk), c.v) << c.v;
    }
  }
  // Any form chosen decodes back to the value exactly.
  for (double v = -50; v < 50; v += 0.37) {
    uint32_t rk = 0;
    if (xls_rk_value(v, rk)) {
      EXPECT_EQ(convert_rk_to_double(rk), v) << v;
    }
  }
}

TEST(BiffRecords, RkCellsOfARowGatherIntoMulrkOnlyWhenConsecutive) {
  BiffWriter w = writer(8);
  ASSERT_TRUE(w.xls_write_number(1, 0, 0, 1.5));
  ASSERT_TRUE(w.xls_write_number(1, 1, 25, 3.0));
  ASSERT_TRUE(w.xls_write_number(1, 3, 0, 5.0));      // a gap: the run so far is written first
  ASSERT_TRUE(w.xls_write_number(1, 4, 0, 1.0 / 3));  // NUMBER: the pending cell goes first
  auto r = records(w);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].first, 0x00BDu);
  EXPECT_EQ(r[0].second,
            (std::vector<unsigned char>{1, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 25, 0, 0, 0, 0x08, 0x40, 1, 0}));
  EXPECT_EQ(r[1].first, 0x027Eu);
  EXPECT_EQ(r[1].second, (std::vector<unsigned char>{1, 0, 3, 0, 0, 0, 0, 0, 0x14, 0x40}));
  EXPECT_EQ(r[2].first, 0x0203u);
  EXPECT_EQ(r[2].second.size(), 14u);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(w.xls_write_mulrk(1));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Internal Spreadsheet Error: Write XLS MulRK record called with invalid info.\n");
}

TEST(BiffRecords, FormatsBoundsheetGcwAndIndexSizes) {
  EXPECT_EQ(BiffWriter::fixed_format_text(9), "0.0");
  EXPECT_EQ(BiffWriter::fixed_format_text(13), "0.00000");
  EXPECT_EQ(BiffWriter::fixed_format_text(33), "0." + std::string(20, '0'));
  {
    BiffWriter w = writer(5);
    ASSERT_EQ(w.writeb(nullptr, 1184), 0);
    ASSERT_TRUE(w.xls_write_sheet("Quorbel Data"));
    const auto r = records(w, 1184);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(le32(r[0].second, 0), 1211u);  // 1184 + 23 (BOUNDSHEET) + 4 (EOF)
  }
  {
    BiffWriter w = writer(8);
    ASSERT_TRUE(w.xls_write_gcolwidth(5));
    const auto r = records(w);
    std::vector<unsigned char> want{8, 0, 0xE0, 0xFF};
    for (int k = 0; k < 7; ++k) want.insert(want.end(), {0xFF, 0xFF});
    EXPECT_EQ(r[0].second, want);
  }
  for (const auto& [version, rows, dbcells, size] :
       {std::tuple{5, 4, 1, 20u}, {5, 33, 2, 24u}, {8, 4, 1, 24u}, {8, 33, 2, 28u}}) {
    BiffWriter w = writer(version);
    ASSERT_TRUE(w.xls_setup_index(rows));
    EXPECT_EQ(w.xls_buf_pos, size);
    ASSERT_TRUE(w.xls_write_index(std::vector<std::size_t>(static_cast<std::size_t>(dbcells), 99), 77, rows));
    const auto r = records(w);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].first, 0x020Bu);
    EXPECT_EQ(r[0].second.size() + 4, size);
  }
  // Many rows need room beyond one write.
  BiffWriter w = writer(8);
  ASSERT_TRUE(w.xls_setup_index(65533));
  EXPECT_EQ(w.xls_buf_pos, (65532u / 32) * 4 + 24);
}

TEST(BiffRecords, StreamGrowthStopsAtTheLimit) {
  BiffWriter w = writer(8);
  w.xls_stream_limit = 65536 + 65536;
  EXPECT_EQ(w.writeb(nullptr, 4097), 1);  // above one write's most: fails quietly
  for (int k = 0; k < 32; ++k) ASSERT_EQ(w.writeb(nullptr, 4096), 0);
  EXPECT_EQ(w.xls_buf_len, 131072u);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(w.writeb(nullptr, 1), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: Data space required exceeds Excel capabilities!\n");
  EXPECT_EQ(w.xls_buf_len, 131072u);
}

// Sector plans of the compound file, worked out by hand from the layout
// rules (sector counts, FAT and DIFAT sizes).
TEST(CompoundWriter, SectorPlans) {
  const CompoundLayout a = compound_layout(1995, false);
  EXPECT_TRUE(a.small);
  EXPECT_EQ(a.M, 5u);
  EXPECT_EQ(a.W, 35u);  // CompObj 0-1, SummaryInformation 2, the workbook 3-34
  EXPECT_EQ(a.ministream, 3u);
  EXPECT_EQ(a.sectors, 8u);
  const CompoundLayout b = compound_layout(24289, false);
  EXPECT_EQ(b.minifat, 2u);
  EXPECT_EQ(b.ministream, 3u);
  EXPECT_EQ(b.workbook, 4u);
  const CompoundLayout c = compound_layout(4100, true);
  EXPECT_FALSE(c.mini);
  EXPECT_EQ(c.props, 2u);
  EXPECT_EQ(c.workbook, 18u);
  EXPECT_EQ(compound_layout(100000, false).F, 2u);
  const CompoundLayout d = compound_layout(7'200'000, true);
  EXPECT_EQ(d.F, 111u);
  EXPECT_EQ(d.D, 1u);
  EXPECT_EQ(d.difat, 2u);
  EXPECT_EQ(d.fat_sectors[109], 111u);
  EXPECT_EQ(d.fat_sectors[110], 112u);
  // The FAT always covers every sector, its own and the DIFAT's included.
  for (const uint64_t n : {4096ull, 65'000ull, 7'200'000ull, 60'000'000ull, 141'926'400ull})
    for (const bool b8 : {false, true}) {
      const CompoundLayout l = compound_layout(n, b8);
      EXPECT_GE(l.F * 128, l.sectors) << n;
      EXPECT_GE(109 + 127 * l.D, l.F) << n;
    }
}

class XlsWriterTest : public testing::ImportFolderTest {
 protected:
  // A vector sheet of 5 rows: a general variate (missing in row 2), a
  // fixed 2-decimal variate, a date (format code 1), a factor shown by its
  // labels, a text column with a Latin-1 letter and an empty cell, and a
  // variate missing in its last row (a BLANK at the row's end).
  static Sheet* trial_sheet() {
    Sheet* s = create_sheet();
    s->missing = q7s_missing;
    create_row_attr(s, 5);
    Column* y = create_column_with_memory(s, column_type::kVariate, "yield", 5);
    y->numbers = {1.5, q7s_missing, 12.25, -3, 1e300};
    Column* w = create_column_with_memory(s, column_type::kVariate, "weight", 5);
    w->numbers = {0.5, 2.25, 3, 4.75, 600000000};
    w->format = number_format::kFixed;
    w->decimals = 2;
    Column* d = create_column_with_memory(s, column_type::kVariate, "sown", 5);
    d->numbers = {38051, 38052, 38053, 36345, 40000};
    d->format = number_format::kDate;
    d->date_format = 1;
    Column* f = create_column_with_memory(s, column_type::kFactor, "block", 5);
    f->nlevels = 2;
    f->labels = {"low", "high"};
    f->factor_display = 2;
    f->numbers = {1, 2, 2, 1, 2};
    Column* t = create_column_with_memory(s, column_type::kText, "note", 5);
    t->texts = {"caf\xC3\xA9", "", "plain", "two words", "z"};
    Column* e = create_column_with_memory(s, column_type::kVariate, "end", 5);
    e->numbers = {1, 2, 3, 4, q7s_missing};
    return s;
  }

  // The rows as the xlrd script prints them, from the values written.
  static std::string expected_cells(bool biff8) {
    const std::string cafe = biff8 ? "caf\xC3\xA9" : "caf\xC3\xA9";
    return "sheet\tQuorbel Data\n"
           "yield\tweight:2\tsown:D\tblock!\tnote\tend\n"
           "1.5\t0.5\t38051.0\tlow\t" +
           cafe +
           "\t1.0\n"
           "\t2.25\t38052.0\thigh\t\t2.0\n"
           "12.25\t3.0\t38053.0\thigh\tplain\t3.0\n"
           "-3.0\t4.75\t36345.0\tlow\ttwo words\t4.0\n"
           "1e+300\t600000000.0\t40000.0\thigh\tz\n";
  }

  // The sheet read back by the library's own Excel reader.
  void expect_reads_back(const std::string& file) {
    const Sheet* original = q7s_state.lastsheet;
    ASSERT_TRUE(read_xls_into_sheet(file)) << file;
    const Sheet* back = q7s_state.lastsheet;
    ASSERT_NE(back, original);
    ASSERT_EQ(back->ncolumns(), original->ncolumns()) << file;
    ASSERT_EQ(back->nrows(), original->nrows()) << file;
    for (int64_t k = 1; k <= original->ncolumns(); ++k) {
      const Column* a = original->get_column(k);
      const Column* b = back->get_column(k);
      EXPECT_EQ(b->name, a->name) << file;
      EXPECT_EQ(b->type, a->type) << file << " " << a->name;
      for (int64_t r = 0; r < original->nrows(); ++r) {
        const auto at = static_cast<std::size_t>(r);
        if (is_text_type(a->type)) {
          EXPECT_EQ(b->texts[at], a->texts[at]) << file << " " << a->name << " " << r;
        } else if (a->type == column_type::kFactor) {
          EXPECT_EQ(b->labels.at(static_cast<std::size_t>(b->numbers[at]) - 1),
                    a->labels.at(static_cast<std::size_t>(a->numbers[at]) - 1));
        } else if (a->numbers[at] <= original->missing) {
          EXPECT_LE(b->numbers[at], back->missing) << file << " " << a->name << " " << r;
        } else {
          EXPECT_EQ(b->numbers[at], a->numbers[at]) << file << " " << a->name << " " << r;
        }
      }
    }
  }

  std::string write(int32_t version, const std::string& name) {
    Sheet* s = trial_sheet();
    s->xls_version = version;
    const std::string file = path(name);
    EXPECT_TRUE(write_sheet_as_xls(s, file)) << name;
    return file;
  }
};

TEST_F(XlsWriterTest, EveryVersionReadsBackThroughTheLibrarysReader) {
  for (const auto& [version, name] : {std::pair{7, "b8.xls"}, {5, "b5.xls"}, {4, "b4.xls"}, {2, "b2.xls"}}) {
    const std::string file = write(version, name);
    ::testing::internal::CaptureStderr();
    expect_reads_back(file);
    ::testing::internal::GetCapturedStderr();
    q7s_state.reset();
  }
  // Only the finished file is left: no temporary name remains.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 4);
}

TEST_F(XlsWriterTest, XlrdReadsTheSameValues) {
  if (!python_has("xlrd")) GTEST_SKIP() << "python3-xlrd is not installed";
  for (const auto& [version, name] : {std::pair{7, "b8.xls"}, {5, "b5.xls"}, {4, "b4.xls"}, {2, "b2.xls"}}) {
    const std::string file = write(version, name);
    std::string out;
    ASSERT_TRUE(run_tool("/usr/bin/python3 " + script("xlrd_cells.py") + " " + file, out)) << name;
    std::string want = expected_cells(version == 7);
    if (version <= 4) want.replace(0, want.find('\n'), "sheet\tSheet 1");  // xlrd's name for a sheet file
    EXPECT_EQ(out, want) << name;
    q7s_state.reset();
  }
}

TEST_F(XlsWriterTest, OlefileSeesTheStreams) {
  if (!python_has("olefile")) GTEST_SKIP() << "python3-olefile is not installed";
  std::string out;
  ASSERT_TRUE(run_tool("/usr/bin/python3 " + script("ole_streams.py") + " " + write(7, "b8.xls"), out));
  EXPECT_NE(out.find("\\5DocumentSummaryInformation 4096\n\\5SummaryInformation 4096\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Workbook 0908100000060500"), std::string::npos) << out;
  // The small BIFF8 stream was lengthened past the mini-stream cut-off.
  const std::size_t at = out.find("\nWorkbook ");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_GE(std::stoul(out.substr(at + 10)), 4096u) << out;
  q7s_state.reset();
  ASSERT_TRUE(run_tool("/usr/bin/python3 " + script("ole_streams.py") + " " + write(5, "b5.xls"), out));
  EXPECT_NE(out.find("Book 0908080000050500"), std::string::npos) << out;
  EXPECT_NE(out.find("\\1CompObj 106\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\\5SummaryInformation 56\n"), std::string::npos) << out;
}

// BIFF8 and BIFF5 only: a BIFF2-4 file carries no FONT or XF records, and
// gnumeric drops the text cells of such a file.
TEST_F(XlsWriterTest, GnumericReadsTheSameValues) {
  std::string out;
  if (!run_tool("command -v ssconvert", out)) GTEST_SKIP() << "gnumeric's ssconvert is not installed";
  for (const auto& [version, name] : {std::pair{7, "b8.xls"}, {5, "b5.xls"}}) {
    const std::string file = write(version, name);
    const std::string csv = path(std::string(name) + ".csv");
    ASSERT_TRUE(
        run_tool("ssconvert -T Gnumeric_stf:stf_assistant -O 'format=raw separator=, quote=' " + file + " " + csv, out))
        << name;
    EXPECT_EQ(text_file(csv),
              "yield,weight:2,sown:D,block!,note,end\n"
              "1.5,0.5,38051,low,caf\xC3\xA9,1\n"
              ",2.25,38052,high,,2\n"
              "12.25,3,38053,high,plain,3\n"
              "-3,4.75,36345,low,two words,4\n"
              // gnumeric's raw form writes the double 1e300 with 20 digits
              "1.0000000000000000525e+300,600000000,40000,high,z,\n")
        << name;
    q7s_state.reset();
  }
}

// LibreOffice (headless, one run for both files, the values saved as
// they are stored, not as shown) reads the same values from our BIFF8 and
// BIFF5 workbooks.  LibreOffice writes a date cell in the date form of its
// default (en-US) profile, MM/DD/YYYY: serials 38051-38053, 36345 and
// 40000 are 2004-03-05 to 2004-03-07, 1999-07-04 and 2009-07-06
// (python3: date(1899, 12, 30) + timedelta(days=n)).
TEST_F(XlsWriterTest, LibreOfficeReadsTheSameValues) {
  std::string out;
  if (!run_tool("command -v soffice", out)) GTEST_SKIP() << "LibreOffice is not installed";
  const std::string b8 = write(7, "b8.xls");
  q7s_state.reset();
  const std::string b5 = write(5, "b5.xls");
  ASSERT_TRUE(
      run_tool("soffice -env:UserInstallation=file://" + path("profile") +
                   " --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false'"
                   " --outdir " +
                   path("csv") + " " + b8 + " " + b5,
               out));
  for (const char* name : {"b8", "b5"}) {
    EXPECT_EQ(text_file(path("csv/" + std::string(name) + ".csv")),
              "yield,weight:2,sown:D,block!,note,end\n"
              "1.5,0.5,03/05/2004,low,caf\xC3\xA9,1\n"
              ",2.25,03/06/2004,high,,2\n"
              "12.25,3,03/07/2004,high,plain,3\n"
              "-3,4.75,07/04/1999,low,two words,4\n"
              "1E+300,600000000,07/06/2009,high,z,\n")
        << name;
  }
}

TEST_F(XlsWriterTest, HeadingsNamesAndRefusals) {
  Column c;
  c.name = "weight";
  c.format = number_format::kFixed;
  c.decimals = 2;
  EXPECT_EQ(xls_heading_text(&c, true), "weight:2");
  EXPECT_EQ(xls_heading_text(&c, false), "weight");
  c.format = number_format::kDate;
  EXPECT_EQ(xls_heading_text(&c, true), "weight:D");
  c.format = number_format::kGeneral;
  c.type = column_type::kFactor;
  EXPECT_EQ(xls_heading_text(&c, true), "weight!");

  // A chosen name of five letters is padded to 12; no rows: nothing written.
  q7s_state.excel_sheet_name = "Trial";
  Sheet* s = trial_sheet();
  s->xls_version = 7;
  ASSERT_TRUE(write_sheet_as_xls(s, path("named.xls")));
  const auto bytes = file_bytes(path("named.xls"));
  EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("Trial       "), std::string::npos);
  Sheet* empty = create_sheet();
  EXPECT_FALSE(write_sheet_as_xls(empty, path("empty.xls")));
  EXPECT_FALSE(fs::exists(path("empty.xls")));

  // 65,534 rows are refused; a folder that does not exist gives no file.
  Sheet* big = create_sheet();
  create_row_attr(big, 65534);
  create_column_with_memory(big, column_type::kVariate, "x", 65534);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(write_sheet_as_xls(big, path("big.xls")));
  EXPECT_FALSE(write_sheet_as_xls(s, path("no/such/folder.xls")));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Too many rows (> 65535) for output to an Excel 97/2000 file.\n"), std::string::npos);
  EXPECT_NE(err.find("Write XLS File - could not open temporary Excel file"), std::string::npos);
}

TEST_F(XlsWriterTest, ALongSheetIsWrittenAsBiff8AndAFailedWriteLeavesTheOldFile) {
  Sheet* s = create_sheet();
  s->missing = q7s_missing;
  create_row_attr(s, 20000);
  Column* x = create_column_with_memory(s, column_type::kVariate, "x", 20000);
  for (int r = 0; r < 20000; ++r) x->numbers[static_cast<std::size_t>(r)] = r * 0.25;
  s->xls_version = 5;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(write_sheet_as_xls(s, path("long.xls")));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Too many rows (> 16384) for a Excel 5/95 file, writing as Excel 97 instead.\n");
  EXPECT_EQ(s->xls_version, 7);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(read_xls_into_sheet(path("long.xls")));
  ::testing::internal::GetCapturedStderr();
  const Sheet* back = q7s_state.lastsheet;
  ASSERT_EQ(back->nrows(), 20000);
  EXPECT_EQ(back->get_column(1)->numbers[19999], 19999 * 0.25);

  // A write whose rename fails (the target is a folder with a file in it)
  // leaves the target as it was and no temporary file behind.
  fs::create_directory(path("taken.xls"));
  std::ofstream(path("taken.xls/keep")) << "old";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(write_sheet_as_xls(s, path("taken.xls")));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Could not rename temporary file "), std::string::npos);
  EXPECT_EQ(file_bytes(path("taken.xls/keep")).size(), 3u);
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().string().find('$'), std::string::npos) << e.path();
}

}  // namespace
}  // namespace ostrel::q7s

namespace ostrel::q7s {
namespace {

// Header rows from description lines: a required name keeps the value it
// was given, an alias fills only an empty header, a line without a colon
// is the title, any other key adds a header.
TEST(XlsLogbook, HeaderRowsFromTheDescription) {
  q7s_state.reset();
  Sheet* s = create_sheet();
  s->description = {"study: Oats 1998", "study_name: other", "",        "A free title",
                    "Second free line", "plot_size: 2m",     "SITE:Ayr"};
  const auto h = q7s_setup_logbook_headers(s);
  ASSERT_EQ(h.size(), 9u);
  EXPECT_EQ(h[0].value, "Oats 1998");
  EXPECT_EQ(h[1].value, "A free title");
  EXPECT_EQ(h[3].value, "Ayr");
  EXPECT_FALSE(h[4].has_value);
  EXPECT_EQ(h[8].name, "plot_size");
  EXPECT_EQ(h[8].value, "2m");
  q7s_state.reset();
}

class XlsLogbookTest : public testing::ImportFolderTest {
 protected:
  // Factors come first; with one factor allowed the second is a treatment.
  static Sheet* logbook_sheet(int32_t version) {
    q7s_state.logbook_out_format = true;
    q7s_state.logbook_nfactors = 1;
    Sheet* s = create_sheet();
    s->missing = q7s_missing;
    s->description = {"study: Oats 1998", "A free title", "plot_size: 2m"};
    create_row_attr(s, 3);
    create_column_with_memory(s, column_type::kVariate, "yield", 3)->numbers = {1.5, q7s_missing, 12.25};
    Column* f = create_column_with_memory(s, column_type::kFactor, "block", 3);
    f->nlevels = 2;
    f->labels = {"I", "II"};
    f->factor_display = 2;
    f->numbers = {1, 2, 1};
    Column* g = create_column_with_memory(s, column_type::kFactor, "variety", 3);
    g->nlevels = 2;
    g->labels = {"Ml", "Vic"};
    g->factor_display = 2;
    g->numbers = {2, 2, 1};
    g->extra = "the oat variety";
    s->xls_version = version;
    return s;
  }
};

TEST_F(XlsLogbookTest, ReadsBackThroughTheNamedRange) {
  for (const int32_t version : {7, 5}) {
    const std::string file = path("lb" + std::to_string(version) + ".xls");
    ASSERT_TRUE(write_sheet_as_xls(logbook_sheet(version), file));
    q7s_state.reset();
    q7s_state.logbook = true;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(read_xls_into_sheet(file)) << version;
    ::testing::internal::GetCapturedStdout();
    const Sheet& b = *q7s_state.lastsheet;
    ASSERT_EQ(b.ncolumns(), 3) << version;
    EXPECT_EQ(b.get_column(1)->name, "block");
    EXPECT_EQ(b.get_column(2)->name, "variety");
    EXPECT_EQ(b.get_column(3)->name, "yield");
    EXPECT_EQ(b.get_column(3)->numbers[2], 12.25);
    EXPECT_LE(b.get_column(3)->numbers[1], b.missing);
    EXPECT_EQ(b.get_column(2)->labels.at(static_cast<std::size_t>(b.get_column(2)->numbers[0]) - 1), "Vic");
    q7s_state.reset();
  }
}

TEST_F(XlsLogbookTest, XlrdSeesTheLayout) {
  if (!python_has("xlrd")) GTEST_SKIP() << "python3-xlrd is not installed";
  for (const int32_t version : {7, 5}) {
    const std::string file = path("lb.xls");
    ASSERT_TRUE(write_sheet_as_xls(logbook_sheet(version), file));
    std::string out;
    ASSERT_TRUE(run_tool("/usr/bin/python3 " + script("xlrd_cells.py") + " " + file, out));
    EXPECT_EQ(out,
              "sheet\tLogBook Data\nstudy\tOats 1998\nstudy_title\tA free title\nstudy_pinvestigator\nsite\nfile\t" +
                  file +
                  "\nfile_author\nsheet\tLogBook Data\ndate\nplot_size\t2m\n"
                  "variable_type\tfactor\ttreatment\tmeasurement\nvariable_title\t\tthe oat variety\nunits\ndate\n"
                  "variable_name\tblock\tvariety\tyield\n\tI\tVic\t1.5\n\tII\tVic\n\tI\tMl\t12.25\n")
        << version;
    q7s_state.reset();
  }
}

// The workbook stream's records of one type.
std::vector<std::vector<unsigned char>> stream_records(const std::string& file, unsigned type) {
  WorkbookStream w;
  std::vector<std::vector<unsigned char>> out;
  if (open_xls_file(file_bytes(file), file, w) != 0) return out;
  for (std::size_t at = 0; at + 4 <= w.bytes.size();) {
    const std::size_t n = le16(w.bytes, at + 2);
    if (le16(w.bytes, at) == type)
      out.emplace_back(w.bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                       w.bytes.begin() + static_cast<std::ptrdiff_t>(at + 4 + n));
    at += 4 + n;
  }
  return out;
}

// BIFF5 notes at row 0: a factor's labels as an order list, a line feed
// and its extra text; a symmetric sheet's rows grow by one column each.
TEST_F(XlsLogbookTest, NotesAndSymmetricRows) {
  q7s_state.reset();
  Sheet* s = logbook_sheet(5);
  q7s_state.logbook_out_format = false;
  ASSERT_TRUE(write_sheet_as_xls(s, path("notes.xls")));
  const auto notes = stream_records(path("notes.xls"), 0x001C);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(std::string(notes[0].begin() + 6, notes[0].end()), "!T(I,II)");
  EXPECT_EQ(le16(notes[1], 2), 2);
  EXPECT_EQ(std::string(notes[1].begin() + 6, notes[1].end()), "!T(Ml,Vic)\nthe oat variety");

  Sheet* m = create_sheet();
  m->missing = q7s_missing;
  m->kind = sheet_kind::kSymmetric;
  m->label_columns = 2;
  create_row_attr(m, 3);
  for (const char* n : {"a", "b", "c", "d"})
    create_column_with_memory(m, column_type::kVariate, n, 3)->numbers = {1, 2, 3};
  m->xls_version = 7;
  ASSERT_TRUE(write_sheet_as_xls(m, path("sym.xls")));
  // Cells per data row (rows 1-3): RK cells gather into one MULRK each.
  std::vector<std::size_t> cells(4, 0);
  for (const auto& r : stream_records(path("sym.xls"), 0x00BD)) cells[le16(r, 0)] += (r.size() - 6) / 6;
  EXPECT_EQ(cells, (std::vector<std::size_t>{0, 2, 3, 4}));
}

}  // namespace
}  // namespace ostrel::q7s

// ---- adding a worksheet to an existing workbook ----

namespace ostrel::q7s {
namespace {

// The rule for a clashing name's last character, case by case.
TEST(XlsAppend, NameCharacterAdvance) {
  const std::pair<char, char> cases[] = {{' ', '1'}, {'0', '1'}, {'1', '2'}, {'8', '9'}, {'9', 'A'},
                                         {'@', 'A'}, {'A', 'B'}, {'Y', 'Z'}, {'Z', 'a'}, {'`', 'a'},
                                         {'a', 'b'}, {'y', 'z'}, {'z', '1'}, {'~', '1'}};
  for (const auto& [from, to] : cases) EXPECT_EQ(q7s_advance_name_char(from), to) << from;
}

// Which files hold a BIFF8 workbook: another program's BIFF8 and BIFF5
// workbooks, a plain BIFF2 file, a text file and no name.
TEST(XlsAppend, IsFileExcel97) {
  const std::string dir = testing::foreign_fixture("xls_writer", "").string();
  EXPECT_TRUE(q7s_is_file_excel97(dir + "gnumeric8.xls"));
  EXPECT_FALSE(q7s_is_file_excel97(dir + "gnumeric5.xls"));
  EXPECT_FALSE(q7s_is_file_excel97(dir + "gnumeric_source.csv"));
  EXPECT_FALSE(q7s_is_file_excel97(testing::foreign_fixture("corpus", "biff.xls").string()));
  EXPECT_FALSE(q7s_is_file_excel97(""));
}

// The records of a stream as (offset, type, length).
struct At {
  std::size_t at;
  unsigned type;
  std::size_t length;
};
std::vector<At> walk(const std::vector<unsigned char>& s) {
  std::vector<At> out;
  for (std::size_t at = 0; at + 4 <= s.size();) {
    const std::size_t n = le16(s, at + 2);
    out.push_back({at, le16(s, at), n});
    at += 4 + n;
  }
  return out;
}

std::vector<unsigned char> workbook_stream(const std::string& file) {
  WorkbookStream w;
  EXPECT_EQ(open_xls_file(file_bytes(file), file, w), 0) << file << " " << w.error;
  return w.bytes;
}

// The globals edit on workbooks of another program (TABID, SST, EXTSST,
// INDEX and DBCELL): every moved offset must point at the same bytes as
// before, which is checked by comparing the bytes, not the arithmetic.
TEST(XlsAppend, GlobalsEditMovesEveryAbsoluteOffset) {
  for (const bool biff8 : {true, false}) {
    q7s_state.reset();
    const std::string file = testing::foreign_fixture("xls_writer", biff8 ? "gnumeric8.xls" : "gnumeric5.xls").string();
    const std::vector<unsigned char> old = workbook_stream(file);
    std::string name = "Second      ";
    std::vector<unsigned char> s;
    ASSERT_TRUE(add_sheet_to_globals(old, biff8, file, name, s));
    EXPECT_EQ(name, "Second      ");
    ASSERT_EQ(s.size(), old.size() + (biff8 ? 26 : 23));
    std::vector<At> sheets, old_sheets;
    const At* tabid = nullptr;
    const At* extsst = nullptr;
    const std::vector<At> records = walk(s), old_records = walk(old);
    for (const At& r : records) {
      if (r.type == 0x000A) break;
      if (r.type == 0x0085) sheets.push_back(r);
      if (r.type == 0x013D) tabid = &r;
      if (r.type == 0x00FF) extsst = &r;
    }
    for (const At& r : old_records) {
      if (r.type == 0x000A) break;
      if (r.type == 0x0085) old_sheets.push_back(r);
    }
    ASSERT_EQ(sheets.size(), old_sheets.size() + 1);
    // The old sheet moved whole: its substream's bytes are the same, but
    // for the positions in its INDEX.
    const uint32_t from = le32(old, old_sheets[0].at + 4), to = le32(s, sheets[0].at + 4);
    ASSERT_EQ(le16(s, to), 0x0809);
    const std::size_t index = to + 4 + le16(s, to + 2);
    ASSERT_EQ(le16(s, index), 0x020B);
    const std::size_t after = index - to + 4 + le16(s, index + 2);
    EXPECT_TRUE(std::equal(old.begin() + from, old.begin() + from + 8, s.begin() + to));
    EXPECT_TRUE(std::equal(old.begin() + from + after, old.end(), s.begin() + to + after));
    // INDEX: the DEFCOLWIDTH and DBCELL positions point at those records.
    const std::size_t fixed = biff8 ? 16 : 12;
    for (std::size_t k = fixed - 4; k + 4 <= le16(s, index + 2); k += 4) {
      const uint32_t x = le32(s, index + 4 + k);
      if (x != 0) {
        EXPECT_EQ(le16(s, x), k == fixed - 4 ? 0x0055 : 0x00D7) << biff8 << " " << k;
      }
    }
    // The new BOUNDSHEET: the stream's end, visible worksheet, the name.
    const At& added = sheets.back();
    EXPECT_EQ(le32(s, added.at + 4), s.size());
    EXPECT_EQ(std::string(s.begin() + static_cast<std::ptrdiff_t>(added.at + 4 + added.length - 12),
                          s.begin() + static_cast<std::ptrdiff_t>(added.at + 4 + added.length)),
              "Second      ");
    if (!biff8) continue;
    ASSERT_NE(tabid, nullptr);
    ASSERT_EQ(tabid->length, 4u);
    EXPECT_EQ(le16(s, tabid->at + 4), 1);
    EXPECT_EQ(le16(s, tabid->at + 6), 2);
    ASSERT_NE(extsst, nullptr);
    const At* old_extsst = nullptr;
    for (const At& r : old_records)
      if (r.type == 0x00FF) old_extsst = &r;
    ASSERT_NE(old_extsst, nullptr);
    for (std::size_t k = 2; k + 8 <= extsst->length; k += 8) {
      const uint32_t was = le32(old, old_extsst->at + 4 + k), now = le32(s, extsst->at + 4 + k);
      EXPECT_TRUE(std::equal(old.begin() + was, old.begin() + was + 8, s.begin() + now)) << k;
    }
  }
}

// A file whose FAT does not mark its own sector (FREESECT instead of
// FATSECT): the stream written back must not be put there, or the FAT
// written last would overwrite it.  The stream leaves the mini stream, so
// free sectors are sought from sector 0 on.
TEST(XlsAppend, AnUnmarkedFatSectorIsNotTakenForTheStream) {
  std::vector<unsigned char> image = file_bytes(testing::foreign_fixture("xls_writer", "gnumeric5.xls"));
  const uint32_t fat = le32(image, 0x4C);
  const std::size_t entry = (fat + 1) * 512 + 4 * fat;
  ASSERT_EQ(le32(image, entry), 0xFFFFFFFDu);
  std::fill(image.begin() + static_cast<std::ptrdiff_t>(entry), image.begin() + static_cast<std::ptrdiff_t>(entry + 4),
            0xFF);
  std::vector<unsigned char> stream(5000);
  for (std::size_t k = 0; k < stream.size(); ++k) stream[k] = static_cast<unsigned char>(k % 251);
  const unsigned char bof5[8] = {0x09, 0x08, 0x08, 0x00, 0x00, 0x05, 0x05, 0x00};
  std::copy(bof5, bof5 + 8, stream.begin());
  ASSERT_TRUE(xls_write_old_stream(image, false, stream, "gnumeric5.xls"));
  WorkbookStream back;
  ASSERT_EQ(open_xls_file(image, "gnumeric5.xls", back), 0) << back.error;
  EXPECT_TRUE(back.bytes == stream);
}

// Globals that cannot take a sheet: each case damages the gnumeric BIFF8
// stream in one place.
TEST(XlsAppend, GlobalsThatCannotTakeASheet) {
  const std::string file = testing::foreign_fixture("xls_writer", "gnumeric8.xls").string();
  const std::vector<unsigned char> good = workbook_stream(file);
  std::size_t boundsheet = 0, sheet = 0;
  for (const At& r : walk(good)) {
    if (r.type == 0x0085) boundsheet = r.at;
  }
  sheet = le32(good, boundsheet + 4);
  struct Case {
    const char* what;
    std::function<void(std::vector<unsigned char>&)> damage;
    std::string message;
  };
  const Case cases[] = {
      {"sheet offset not at a BOF", [&](auto& s) { s[boundsheet + 4] ^= 0x04; },
       "Excel Read Error: Missing Begining of stream marker.\n"},
      {"no INDEX after the BOF", [&](auto& s) { s[sheet + 20] = 0x0C; },
       "Excel Read Error: Missing Index record in sheet.\n"},
      {"no BOUNDSHEET", [&](auto& s) { s[boundsheet] = 0x86; }, ""},
      {"globals cut short", [&](auto& s) { s.resize(boundsheet + 6); },
       "Error: damaged Excel file " + file.substr(0, 100) + ": the workbook globals are cut short\n"},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> s = good, out;
    c.damage(s);
    std::string name = "Second      ";
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(add_sheet_to_globals(s, true, file, name, out)) << c.what;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message) << c.what;
  }
}

// The longest stream (whole sectors) whose new compound file has exactly
// `fat` FAT sectors.
std::size_t longest_with_fat_sectors(uint64_t fat) {
  std::size_t best = 0;
  for (std::size_t b = 1;; ++b) {
    const uint64_t f = compound_layout(b * 512, true).F;
    if (f > fat) return best;
    if (f == fat) best = b * 512;
  }
}

// FAT and DIFAT sector counts from a compound file's header.
std::pair<uint32_t, uint32_t> fat_and_difat(const std::vector<unsigned char>& file) {
  return {le32(file, 0x2C), le32(file, 0x48)};
}

// DIFAT sectors the format needs for `fat` FAT sectors: the header lists
// 109, each DIFAT sector of 512 bytes 127 more.
uint32_t difat_needed(uint32_t fat) { return fat <= 109 ? 0 : (fat - 109 + 126) / 127; }

class XlsAppendTest : public XlsWriterTest {
 protected:
  // A second sheet: a variate and a text column, 3 rows.
  static Sheet* added_sheet(int64_t rows = 3) {
    Sheet* s = create_sheet();
    s->missing = q7s_missing;
    create_row_attr(s, rows);
    Column* x = create_column_with_memory(s, column_type::kVariate, "dose", rows);
    Column* t = create_column_with_memory(s, column_type::kText, "lot", rows);
    for (int64_t r = 0; r < rows; ++r) {
      x->numbers[static_cast<std::size_t>(r)] = 0.5 + r / 3.0;
      t->texts[static_cast<std::size_t>(r)] = "L" + std::to_string(r + 1);
    }
    return s;
  }
  static constexpr const char* kAddedCells =
      "sheet\tAdded       \ndose\tlot\n0.5\tL1\n0.8333333333333333\tL2\n1.1666666666666665\tL3\n";

  bool add(const std::string& file, const std::string& name, Sheet* sheet) {
    q7s_state.add_to_excel = true;
    q7s_state.excel_sheet_name = name;
    ::testing::internal::CaptureStderr();
    const bool ok = write_sheet_as_xls(sheet, file);
    last_err_ = ::testing::internal::GetCapturedStderr();
    return ok;
  }
  // A BIFF8 workbook of the trial sheet (the library's writer) whose
  // stream is lengthened to `length` bytes after its last EOF, as Excel
  // pads its own streams; readers go by the sheet offsets.  The padding is
  // a pattern that differs from sector to sector, so that a sector put in
  // the wrong place shows.
  void padded_workbook(const std::string& file, std::size_t length) {
    write(7, fs::path(file).filename().string());
    std::vector<unsigned char> stream = workbook_stream(file);
    ASSERT_LT(stream.size(), length);
    const std::size_t end = stream.size();
    stream.resize(length);
    for (std::size_t k = end; k < length; ++k) stream[k] = static_cast<unsigned char>((k * 7 + k / 512) % 251);
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(xls_write_new_stream(stream, true, f));
    ASSERT_EQ(std::fclose(f), 0);
    q7s_state.reset();
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string last_err_;
};

// A sheet added to workbooks of every kind: ours in BIFF8 (stream in
// regular sectors) and BIFF5 (stream in the mini stream), and another
// program's BIFF8 and BIFF5 (TABID, SST, EXTSST; streams in the mini
// stream).  The library's reader finds both sheets; xlrd lists the old
// sheets as before and the new one with the values written; olefile finds
// every other stream byte for byte as before.
TEST_F(XlsAppendTest, AddsASheetToEachKindOfWorkbook) {
  const bool xlrd = python_has("xlrd"), olefile = python_has("olefile");
  for (const std::string kind : {"ours8", "ours5", "gnumeric8.xls", "gnumeric5.xls"}) {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    q7s_state.reset();
    const std::string file = path(kind + (kind.rfind("ours", 0) == 0 ? ".xls" : ""));
    if (kind == "ours8") write(7, "ours8.xls");
    else if (kind == "ours5") write(5, "ours5.xls");
    else fs::copy_file(testing::foreign_fixture("xls_writer", kind), file);
    std::string cells_before, streams_before, out;
    if (xlrd) {
      ASSERT_TRUE(run_tool("/usr/bin/python3 " + script("xlrd_cells.py") + " " + file + " all", cells_before));
    }
    if (olefile) {
      ASSERT_TRUE(run_tool("/usr/bin/python3 " + script("ole_hashes.py") + " " + file, streams_before));
    }
    q7s_state.reset();
    ASSERT_TRUE(add(file, "Added", added_sheet())) << kind << last_err_;
    EXPECT_EQ(last_err_, "Adding sheet [Added       ] to " + file + "\n") << kind;
    EXPECT_EQ(entries(), std::vector<std::string>{fs::path(file).filename().string()}) << kind;

    q7s_state.reset();
    q7s_state.worksheet_name = "Added";
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(read_xls_into_sheet(file)) << kind;
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    const Sheet* back = q7s_state.lastsheet;
    ASSERT_EQ(back->ncolumns(), 2) << kind;
    EXPECT_EQ(back->get_column(1)->numbers, added_sheet()->get_column(1)->numbers) << kind;
    EXPECT_EQ(back->get_column(2)->texts, (std::vector<std::string>{"L1", "L2", "L3"})) << kind;

    if (xlrd) {
      ASSERT_TRUE(run_tool("/usr/bin/python3 " + script("xlrd_cells.py") + " " + file + " all", out)) << kind;
      EXPECT_EQ(out, cells_before + kAddedCells) << kind;
    }
    if (olefile) {
      ASSERT_TRUE(run_tool("/usr/bin/python3 " + script("ole_hashes.py") + " " + file, out)) << kind;
      const auto others = [](const std::string& list) {
        std::string kept;
        std::istringstream in(list);
        for (std::string line; std::getline(in, line);)
          if (line.rfind("Book ", 0) != 0 && line.rfind("Workbook ", 0) != 0) kept += line + "\n";
        return kept;
      };
      EXPECT_EQ(others(out), others(streams_before)) << kind;
      EXPECT_NE(others(out), "") << kind;
      EXPECT_NE(out, streams_before) << kind;
    }
  }
}

// A name that clashes (case-blind) advances its last character, again for
// a second clash; the name chosen is kept as the sheet name.
TEST_F(XlsAppendTest, ClashingNamesAdvance) {
  q7s_state.excel_sheet_name = "Trial";
  write(7, "book.xls");
  const std::string file = path("book.xls");
  for (const char* want : {"trial      1", "trial      2"}) {
    q7s_state.reset();
    ASSERT_TRUE(add(file, "trial", added_sheet())) << last_err_;
    EXPECT_EQ(q7s_state.excel_sheet_name, want);
    EXPECT_EQ(last_err_, std::string("Adding sheet [") + want + "] to " + file + "\n");
  }
  if (!python_has("xlrd")) return;
  std::string out;
  ASSERT_TRUE(
      run_tool("/usr/bin/python3 -c \"import xlrd; print(xlrd.open_workbook('" + file + "').sheet_names())\"", out));
  EXPECT_EQ(out, "['Trial       ', 'trial      1', 'trial      2']\n");
}

// A sheet whose records need more sectors than the FAT has free makes the
// FAT grow by whole sectors; the workbook still reads back everywhere.
TEST_F(XlsAppendTest, TheFatGrowsForALargeSheet) {
  write(7, "book.xls");
  const std::string file = path("book.xls");
  const auto before = file_bytes(file);
  ASSERT_EQ(le32(before, 0x2C), 1u);
  q7s_state.reset();
  // 1500 rows of two columns: about 60 kB of NUMBER and LABEL records.
  ASSERT_TRUE(add(file, "Added", added_sheet(1500))) << last_err_;
  const auto after = file_bytes(file);
  EXPECT_GT(le32(after, 0x2C), 1u);
  EXPECT_EQ((after.size() - 512) % 512, 0u);
  q7s_state.reset();
  q7s_state.worksheet_name = "Added";
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(read_xls_into_sheet(file));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(q7s_state.lastsheet->nrows(), 1500);
  EXPECT_EQ(q7s_state.lastsheet->get_column(1)->numbers[1499], 0.5 + 1499 / 3.0);
  if (python_has("xlrd")) {
    std::string out;
    ASSERT_TRUE(run_tool("/usr/bin/python3 " + script("xlrd_cells.py") + " " + file + " all", out));
    EXPECT_NE(out.find("\n500.1666666666667\tL1500\n"), std::string::npos);
    EXPECT_EQ(out.rfind("sheet\tQuorbel Data\nyield", 0), 0u);
  }
  if (python_has("olefile")) {
    std::string out;
    ASSERT_TRUE(run_tool("/usr/bin/python3 " + script("ole_hashes.py") + " " + file, out));
    EXPECT_NE(out.find("\\5SummaryInformation 4096 "), std::string::npos) << out;
  }
}

// The stream written back into a file that needs more FAT sectors than
// it has: the header lists 109, DIFAT sectors the rest, and a new DIFAT
// sector is made when the ones there are full.  Each file is a new
// compound file around a patterned stream whose length gives the FAT
// count wanted; the stream written back is longer by `more` sectors.  Our
// reader and python3-olefile read the new stream back; an independent
// check of the raw tables (ole_fat_check.py) finds every FAT sector
// listed and marked and no sector used twice; the other streams keep
// their SHA-1.
TEST_F(XlsAppendTest, TheDifatGrowsWithTheFat) {
  struct Case {
    const char* what;
    uint32_t fat;  // FAT sectors before (DIFAT sectors by the format's rule)
    std::size_t more;
    uint32_t difat_after;
  };
  const Case cases[] = {
      {"109 FAT sectors: the first DIFAT sector is made", 109, 40, 1},
      {"listed through a DIFAT sector already", 110, 300, 1},
      {"the first DIFAT sector is full: a second one is chained", 236, 200, 2},
  };
  const bool olefile = python_has("olefile");
  const auto patterned = [](std::size_t n, unsigned step) {
    const unsigned char bof[8] = {0x09, 0x08, 0x10, 0x00, 0x00, 0x06, 0x05, 0x00};
    std::vector<unsigned char> b(n);
    for (std::size_t k = 0; k < n; ++k) b[k] = static_cast<unsigned char>((k * step + k / 512) % 251);
    std::copy(bof, bof + 8, b.begin());
    return b;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = path("big.xls");
    const std::size_t length = longest_with_fat_sectors(c.fat);
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(xls_write_new_stream(patterned(length, 7), true, f));
    ASSERT_EQ(std::fclose(f), 0);
    std::vector<unsigned char> image = file_bytes(file);
    ASSERT_EQ(fat_and_difat(image), std::make_pair(c.fat, difat_needed(c.fat)));
    std::string before, out;
    if (olefile) {
      ASSERT_TRUE(run_tool("/usr/bin/python3 " + script("ole_hashes.py") + " " + file, before));
    }

    const std::vector<unsigned char> stream = patterned(length + 512 * c.more, 13);
    ASSERT_TRUE(xls_write_old_stream(image, true, stream, file));
    const auto [fat, difat] = fat_and_difat(image);
    EXPECT_GT(fat, c.fat);
    EXPECT_EQ(difat, c.difat_after);
    EXPECT_EQ(difat, difat_needed(fat));
    // No FAT sector is made while a free one is left: the fewest that
    // cover the sectors in use (stream, two property streams of 8
    // sectors, the directory, the FAT and DIFAT sectors themselves).
    EXPECT_EQ(fat, (length / 512 + c.more + 17 + fat + difat + 127) / 128);
    EXPECT_EQ((image.size() - 512) % 512, 0u);
    WorkbookStream back;
    ASSERT_EQ(open_xls_file(image, file, back), 0) << back.error;
    EXPECT_TRUE(back.bytes == stream);

    if (!olefile) continue;
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    ASSERT_TRUE(run_tool("/usr/bin/python3 " + script("ole_fat_check.py") + " " + file, out));
    EXPECT_EQ(out, "fat " + std::to_string(fat) + " difat " + std::to_string(difat) + " ok\n");
    ASSERT_TRUE(run_tool("/usr/bin/python3 " + script("ole_hashes.py") + " " + file, out));
    const auto workbook_line = [](const std::string& list) {
      const auto at = list.find("Workbook ");
      return list.substr(at, list.find('\n', at) - at);
    };
    EXPECT_EQ(workbook_line(out).substr(0, 9 + std::to_string(stream.size()).size() + 1),
              "Workbook " + std::to_string(stream.size()) + " ");
    std::string others_before = before, others_after = out;
    others_before.erase(others_before.find(workbook_line(before)), workbook_line(before).size());
    others_after.erase(others_after.find(workbook_line(out)), workbook_line(out).size());
    EXPECT_EQ(others_after, others_before);
  }
}

// A sheet added to workbooks whose streams come near the stream limit
// for adding (7,096,320 bytes): one whose FAT just fits the header's 109
// entries (adding makes the first DIFAT sector), and the longest stream
// accepted, whose FAT is listed through a DIFAT sector already.  xlrd reads
// the old sheet as before and the new one; our reader finds the old
// stream, padding included, moved by the globals' growth; the tables pass
// the independent check.
TEST_F(XlsAppendTest, AddsASheetToAWorkbookNearTheStreamLimit) {
  struct Case {
    const char* what;
    std::size_t length;
    std::pair<uint32_t, uint32_t> before, after;  // FAT and DIFAT sectors
  };
  const Case cases[] = {
      {"the FAT fills the header's list", longest_with_fat_sectors(109), {109, 0}, {110, 1}},
      // The stream limit refuses n = (length div 512 + 1) x 512 + 1 from
      // 7,096,321 on: 13,858 whole sectors and 511 bytes is the longest.
      {"the longest stream accepted", 13858 * 512 + 511, {110, 1}, {110, 1}},
  };
  const bool xlrd = python_has("xlrd"), olefile = python_has("olefile");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    q7s_state.reset();
    const std::string file = path("big.xls");
    padded_workbook(file, c.length);
    const std::vector<unsigned char> old = workbook_stream(file);
    ASSERT_EQ(old.size(), c.length);
    ASSERT_EQ(fat_and_difat(file_bytes(file)), c.before);
    std::string cells_before, streams_before, out;
    if (xlrd) {
      ASSERT_TRUE(run_tool("/usr/bin/python3 " + script("xlrd_cells.py") + " " + file + " all", cells_before));
    }
    if (olefile) {
      ASSERT_TRUE(run_tool("/usr/bin/python3 " + script("ole_hashes.py") + " " + file, streams_before));
    }

    ASSERT_TRUE(add(file, "Added", added_sheet())) << last_err_;
    EXPECT_EQ(last_err_, "Adding sheet [Added       ] to " + file + "\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"big.xls"});
    EXPECT_EQ(fat_and_difat(file_bytes(file)), c.after);
    // The old sheet after its INDEX (whose positions moved) and the
    // padding after it, moved by the globals' growth.
    const std::vector<unsigned char> now = workbook_stream(file);
    const auto after_index = [](const std::vector<unsigned char>& s, bool first) {
      std::size_t sheet = 0;
      for (const At& r : walk(s))
        if (r.type == 0x0085 && (sheet == 0 || !first)) sheet = le32(s, r.at + 4);
      const std::size_t index = sheet + 4 + le16(s, sheet + 2);
      return index + 4 + le16(s, index + 2);
    };
    const std::size_t from = after_index(old, false), to = after_index(now, true);
    ASSERT_GT(to, from);
    ASSERT_GE(now.size(), old.size() + to - from);
    EXPECT_TRUE(std::equal(old.begin() + static_cast<std::ptrdiff_t>(from), old.end(),
                           now.begin() + static_cast<std::ptrdiff_t>(to)));
    q7s_state.reset();
    q7s_state.worksheet_name = "Added";
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(read_xls_into_sheet(file));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(q7s_state.lastsheet->get_column(2)->texts, (std::vector<std::string>{"L1", "L2", "L3"}));

    if (xlrd) {
      ASSERT_TRUE(run_tool("/usr/bin/python3 " + script("xlrd_cells.py") + " " + file + " all", out));
      EXPECT_EQ(out, cells_before + kAddedCells);
    }
    if (olefile) {
      ASSERT_TRUE(run_tool("/usr/bin/python3 " + script("ole_fat_check.py") + " " + file, out));
      EXPECT_EQ(out, "fat " + std::to_string(c.after.first) + " difat " + std::to_string(c.after.second) + " ok\n");
      ASSERT_TRUE(run_tool("/usr/bin/python3 " + script("ole_hashes.py") + " " + file, out));
      const auto others = [](const std::string& list) { return list.substr(0, list.find("Workbook ")); };
      EXPECT_EQ(others(out), others(streams_before));
      EXPECT_NE(others(out), "");
    }
  }
}

// A name that still clashes after 62 rounds of the last-character advance
// is made up: "QD" and a random number, cut or padded to the name's
// length.  The clash is certain once the sheets "trial" 1-9 and A-Z
// exist (a-z clash with A-Z case-blind, and the 62nd round is back at 1).
TEST_F(XlsAppendTest, ANameStillClashingAfterTheRoundsIsMadeUp) {
  q7s_state.excel_sheet_name = "Trial";
  write(7, "book.xls");
  const std::string file = path("book.xls");
  const std::string lasts = "123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (const char last : lasts) {
    q7s_state.reset();
    ASSERT_TRUE(add(file, "trial", added_sheet())) << last_err_;
    ASSERT_EQ(q7s_state.excel_sheet_name, std::string("trial      ") + last);
  }
  q7s_state.reset();
  ASSERT_TRUE(add(file, "trial", added_sheet())) << last_err_;
  const std::string made = q7s_state.excel_sheet_name;
  ASSERT_EQ(made.size(), 12u);
  EXPECT_EQ(made.substr(0, 2), "QD");
  const std::string digits =
      made.substr(2, made.find(' ') == std::string::npos ? std::string::npos : made.find(' ') - 2);
  EXPECT_FALSE(digits.empty());
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << made;
  EXPECT_EQ(made.find_first_not_of(' ', 2 + digits.size()), std::string::npos) << made;
  EXPECT_EQ(last_err_, "Adding sheet [" + made + "] to " + file + "\n");
  if (!python_has("xlrd")) return;
  std::string out;
  ASSERT_TRUE(run_tool("/usr/bin/python3 -c \"import xlrd; n = xlrd.open_workbook('" + file +
                           "').sheet_names(); print(len(n), repr(n[-1]))\"",
                       out));
  EXPECT_EQ(out, std::to_string(lasts.size() + 2) + " '" + made + "'\n");
}

// Every refusal leaves the workbook exactly as it was and no temporary
// file behind.
TEST_F(XlsAppendTest, AFailureLeavesTheOriginalUntouched) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    int64_t rows;
    std::string message;
  };
  const Case cases[] = {
      {"not a compound file", [](const std::string& f) { std::ofstream(f) << "plot,grain\n1,2\n"; }, 3, ""},
      {"too many rows for BIFF5",
       [&](const std::string& f) { fs::copy_file(testing::foreign_fixture("xls_writer", "gnumeric5.xls"), f); }, 17000,
       "Too many rows (> 16384) for a Excel 5/95 file, writing as Excel 97 instead.\n"
       "Spreadsheet has more rows than a Excel file of this version can handle (16383).\n"},
      {"damaged globals",
       [&](const std::string& f) {
         auto b = file_bytes(testing::foreign_fixture("xls_writer", "gnumeric8.xls"));
         // The BOUNDSHEET's offset (the stream lies in the mini stream from
         // file offset 0x600 + 64 x its first mini sector).
         const std::string name = "a.csv";
         const auto at = std::search(b.begin(), b.end(), name.begin(), name.end()) - b.begin();
         b[static_cast<std::size_t>(at - 8)] ^= 0x04;
         std::ofstream(f, std::ios::binary)
             .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
       },
       3, "Excel Read Error: Missing Begining of stream marker.\n"},
      // One byte past the longest stream accepted for adding.
      {"stream too long to add to", [&](const std::string& f) { padded_workbook(f, 13859 * 512); }, 3,
       "Add to XLS File " + path("book.xls") + ":\nExisting File size to large to ADD new pages.\n"},
      // The buffer (the old sectors and 9 more) grows by 128 sectors, past
      // the limit: a sheet of 400 rows does not fit.
      {"the new sheet passes the stream limit",
       [&](const std::string& f) { padded_workbook(f, longest_with_fat_sectors(109)); }, 400,
       "Error: Data space required exceeds Excel capabilities!\n"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    q7s_state.reset();
    const std::string file = path("book.xls");
    c.make(file);
    const auto before = file_bytes(file);
    EXPECT_FALSE(add(file, "Added", added_sheet(c.rows))) << c.what;
    EXPECT_EQ(last_err_, c.message) << c.what;
    EXPECT_EQ(file_bytes(file), before) << c.what;
    EXPECT_EQ(entries(), std::vector<std::string>{"book.xls"}) << c.what;
  }
}

}  // namespace
}  // namespace ostrel::q7s
