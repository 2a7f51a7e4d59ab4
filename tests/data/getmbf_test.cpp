// Covariable files: the same table read from every form of file (text with
// and without a declared value count, a key in another field, the sparse
// form, single- and double-precision binary records), the key and value
// fields chosen by the qualifiers, duplicates, missing values, recodes,
// the failures, and the matching of data records to the rows.
//
// Every expected table is written out by hand from the rows of the small
// files below: keys ascending in W(1..n), then value column j in
// W(j n + 1 .. j n + n).  The binary files are laid down byte by byte as
// records of a 4-byte length, the values, and the length again.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "data/getmbf.h"
#include "run/run_states.h"
#include "support/channel_capture.h"
#include "support/block_start.h"
#include "shared/messages.h"
#include "support/run_tables.h"
#include "shared/column_kinds.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

namespace kind = column_kind;
using testing_support::ChannelCapture;

bool has_line(const std::vector<std::string>& lines, std::string_view want) {
  for (const auto& l : lines)
    if (std::string_view(l).substr(0, len_trim(l)) == want) return true;
  return false;
}
bool has_text(const std::vector<std::string>& lines, std::string_view want) {
  for (const auto& l : lines)
    if (l.find(want) != std::string::npos) return true;
  return false;
}

// One binary record: length, payload, length (little-endian).
void put_record(std::vector<unsigned char>& out, const std::vector<unsigned char>& payload) {
  const uint32_t n = static_cast<uint32_t>(payload.size());
  const unsigned char len[4] = {static_cast<unsigned char>(n & 0xFF), static_cast<unsigned char>((n >> 8) & 0xFF),
                                static_cast<unsigned char>((n >> 16) & 0xFF), static_cast<unsigned char>(n >> 24)};
  out.insert(out.end(), len, len + 4);
  out.insert(out.end(), payload.begin(), payload.end());
  out.insert(out.end(), len, len + 4);
}
template <class T>
std::vector<unsigned char> bytes_of(const std::vector<double>& values) {
  std::vector<unsigned char> out;
  for (double v : values) {
    const T t = static_cast<T>(v);
    unsigned char b[sizeof(T)];
    std::memcpy(b, &t, sizeof(T));
    out.insert(out.end(), b, b + sizeof(T));
  }
  return out;
}

class MbfFiles : public ::testing::Test {
 protected:
  static constexpr int64_t kStart = 11;
  static constexpr int64_t kRoom = 3200;

  void SetUp() override {
    testing_support::start_first_run();
    char tmpl[] = "/tmp/mbftestXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_TRUE(ws.allocate(4000));
    report_ = std::make_unique<ChannelCapture>(channel::kReport);
  }
  void TearDown() override {
    report_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::string text_file(const std::string& name, const std::string& content) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  template <class T>
  std::string binary_file(const std::string& name, const std::vector<std::vector<double>>& rows) {
    std::vector<unsigned char> bytes;
    for (const auto& r : rows) put_record(bytes, bytes_of<T>(r));
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // The declaration as the caller leaves it: the term blanked, the file
  // name from column 12, qualifiers after it.
  int32_t declare(const std::string& path, const std::string& qualifiers, int32_t k) {
    code = {0, kind::kMbf, 0, 0, k};
    alpha.jobline = std::string(11, ' ') + path + " " + qualifiers;
    workin.line_length = static_cast<int32_t>(alpha.jobline.len_trim()) + 1;
    JobReader reader = run_job_reader(test_run_state());
    return getmbf(reader, ws, kStart, kRoom, FixedText<48>("mbf(x,2)"), code, alpha.jobline, result, 0, false);
  }
  // The first `count` words of the stored table.
  std::vector<double> table(int64_t count) {
    std::vector<double> out;
    for (int64_t i = 0; i < count; ++i) out.push_back(ws.x(kStart + i));
    return out;
  }
  // A sparse table laid out as the dense one (absent cells 0).
  std::vector<double> sparse_as_dense(int64_t n, int32_t k) {
    const int64_t big_l = static_cast<int64_t>(ws.x(kStart + n)) - 2;
    auto iw = [&](int64_t j) { return ws.ix(2 * (kStart - 1) + j); };
    std::vector<double> out(static_cast<std::size_t>((k + 1) * n), 0.0);
    for (int64_t r = 1; r <= n; ++r) {
      out[static_cast<std::size_t>(r - 1)] = ws.x(kStart + r - 1);
      for (int64_t p = iw(big_l + 2 + r) + 1; p <= iw(big_l + 3 + r); ++p)
        out[static_cast<std::size_t>(iw(big_l + 2 + p) * n + r - 1)] = ws.x(kStart + p - 1);
    }
    return out;
  }
  std::vector<std::string> report_lines() { return report_->lines(); }
  void fresh_report() {
    report_.reset();
    report_ = std::make_unique<ChannelCapture>(channel::kReport);
  }
  std::string report_text() {
    std::string out;
    for (const auto& l : report_lines()) out += l + "\n";
    return out;
  }

  Workspace ws;
  std::array<int32_t, 5> code{};
  DesignFileResult result;
  std::filesystem::path dir_;
  std::unique_ptr<ChannelCapture> report_;
};

// Rows (key, v1, v2) = (30, 3.5, -1), (10, 1.25, 2), (20, 0.5, 4), in this
// order in every file: sorted by key the table is
//   keys 10 20 30 | v1 1.25 0.5 3.5 | v2 2 4 -1.
TEST_F(MbfFiles, EveryFormGivesTheSameTable) {
  const std::vector<double> want{10, 20, 30, 1.25, 0.5, 3.5, 2, 4, -1};
  const std::vector<std::vector<double>> rows{{30, 3.5, -1}, {10, 1.25, 2}, {20, 0.5, 4}};
  struct Case {
    const char* what;
    std::string path;
    std::string qualifiers;
    int32_t declared_k;
    int32_t kind;
  };
  const Case cases[] = {
      {"text, k declared, mixed separators", text_file("a.txt", "30 3.5 -1\n10,1.25,2\n20\t0.5\t4\n"), "", 2,
       kind::kMbf},
      {"text, k from the first line, header skipped",
       text_file("b.txt", "key v1 v2\n\n30 3.5 -1\n10 1.25 2\n20 .5 4\n"), "!SKIP 1", 0, kind::kMbf},
      {"key in field 2", text_file("c.txt", "99 30 3.5 -1\n98 10 1.25 2\n97 20 0.5 4\n"), "!KEY 2", 2, kind::kMbf},
      {"sparse", text_file("d.txt", "10 1 1.25 2 2\n20 1 0.5 2 4\n30 1 3.5 2 -1\n"), "!SP", 2, kind::kMdz},
      {"single-precision binary", binary_file<float>("e.bin", rows), "", 0, kind::kMbf},
      // Three fields a record: key + 2 values; the last field is a value too.
      {"double-precision binary", binary_file<double>("f.dbl", rows), "", 0, kind::kMbf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(declare(c.path, c.qualifiers, c.declared_k), 0) << report_text();
    EXPECT_EQ(code[1], c.kind);
    EXPECT_EQ(code[4], 2);
    EXPECT_EQ(result.stored_length, 3);
    EXPECT_EQ(result.level_count, 2);
    EXPECT_EQ(c.kind == kind::kMdz ? sparse_as_dense(3, 2) : table(9), want);
    EXPECT_TRUE(alpha.jobline.sub(12, 4096).find('!') == std::string_view::npos);  // qualifiers blanked
  }
}

// The sparse layout itself: rows 4 -> (2, 7.5) and 9 -> (1, 1), (3, 2);
// n = 2, m = 3, L = 10: W = 4 9 | 12 | 7.5 1 2, and in the 4-byte view
// I(13) = 3, I(14) = 4, I(15) = 6 (row ends), I(16..18) = 2 1 3 (columns).
TEST_F(MbfFiles, SparseLayout) {
  ASSERT_EQ(declare(text_file("s.txt", "4 2 7.5\n9 1 1 3 2\n"), "!SP", 3), 0) << report_text();
  EXPECT_EQ(table(6), (std::vector<double>{4, 9, 12, 7.5, 1, 2}));
  std::vector<int32_t> ints;
  for (int64_t j = 13; j <= 18; ++j) ints.push_back(ws.ix(2 * (kStart - 1) + j));
  EXPECT_EQ(ints, (std::vector<int32_t>{3, 4, 6, 2, 1, 3}));
}

// Field choices, duplicates, missing values and recodes, each on a small
// file whose table is worked out by hand.
TEST_F(MbfFiles, FieldsKeysAndValues) {
  const double m = kMissing;
  struct Case {
    const char* what;
    std::string content;
    std::string qualifiers;
    int32_t declared_k;
    std::vector<double> want;  // the table, keys first
    std::string report;        // a line that must be reported ("" none)
  };
  const Case cases[] = {
      // No key: rows are numbered 1, 2; values start at field 1.
      {"no key column", "7 8\n9 10\n", "!NOKEY", 0, {1, 2, 7, 9, 8, 10}, ""},
      // Key in field 2, values from field 2 + 3 = 5.
      {"key 2, relative first field 3", "0 42 0 0 6 7\n", "!KEY 2 !RF 3", 2, {42, 6, 7}, ""},
      // "!F 4" above the key: values from field 4.
      {"absolute first field", "5 0 0 8\n", "!F 4", 1, {5, 8}, ""},
      // The second 5 is dropped; the first row read is kept.
      {"duplicate after", "5 1\n3 2\n5 9\n", "", 1, {3, 5, 2, 1}, ""},
      {"duplicate before", "3 1\n5 2\n3 9\n", "", 1, {3, 5, 1, 2}, ""},
      // NA and * read as missing, token by token.
      {"missing fields",
       "12 NA 3.5 *\n",
       "",
       3,
       {12, m, 3.5, m},
       " Notice: The 2 missing values in mbf(x,2) which will be treated as ZEROs"},
      // 1 -> 2 -> 3 (pairs in order); 2 -> 3; the key is not recoded.
      {"numeric recode", "1 1 2 5\n", "!RECODE 1=2;2=3", 3, {1, 3, 3, 5}, ""},
      {"text recode", "7 ab 1\n8 1 cd\n", "!REC ab=12;cd=34", 2, {7, 8, 12, 1, 1, 34}, ""},
      // A missing key ends reading; the rows before it stay.
      {"missing key", "1 5\nNA 6\n3 7\n", "", 1, {1, 5}, " Error: Missing value not permitted in KEY field."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_report();
    ASSERT_EQ(declare(text_file("f.txt", c.content), c.qualifiers, c.declared_k), 0) << report_text();
    EXPECT_EQ(table(static_cast<int64_t>(c.want.size())), c.want);
    const auto lines = report_lines();
    if (!c.report.empty()) {
      EXPECT_TRUE(has_line(lines, c.report));
    }
    if (std::string(c.what).rfind("duplicate", 0) == 0) {
      EXPECT_EQ(result.stored_length, 2);
      EXPECT_TRUE(has_text(lines, " Error: Duplicated data in MBF file dropped KEY:"));
    }
  }
}

// "!FAC": one value column; the levels are the integer part of the largest value.
TEST_F(MbfFiles, FactorForm) {
  ASSERT_EQ(declare(text_file("fac.txt", "2 3.7\n1 1\n"), "!FAC", 0), 0) << report_text();
  EXPECT_EQ(code[1], kind::kMdf);
  EXPECT_EQ(code[4], 1);
  EXPECT_EQ(result.level_count, 3);
  EXPECT_EQ(result.stored_length, 2);
  EXPECT_EQ(table(4), (std::vector<double>{1, 2, 1, 3.7}));
}

// Declarations that must fail, and the report line that says why.
TEST_F(MbfFiles, Failures) {
  struct Case {
    const char* what;
    std::string path;
    std::string qualifiers;
    int32_t declared_k;
    std::string report;
  };
  const Case cases[] = {
      {"no such file", (dir_ / "absent.txt").string(), "", 2,
       " Error: cannot open the !MBF file " + (dir_ / "absent.txt").string()},
      {"no file name", "", "", 2, " Error: no file name on the !MBF line"},
      {"invalid first line", text_file("i.txt", "1 x2 NA 3\n"), "", 0,
       " Error: Failed to properly read first data line in MBF file."},
      {"empty file", text_file("e.txt", ""), "", 2, ""},
      {"no value fields", text_file("k.txt", "1\n2\n"), "", 0, ""},
      {"sparse column beyond k", text_file("s1.txt", "7 1 0.5 3 1.5\n"), "!SP", 2,
       "        Column number    3 exceeds declared size (    2) in row    1 (Key value      7.00)"},
      {"sparse columns out of order", text_file("s2.txt", "7 2 0.5 1 1.5\n"), "!SP", 2,
       "       Key Values and cell values must be order     7.0     2.0     0.5     1.0     1.5"},
      {"sparse keys not ascending", text_file("s3.txt", "7 1 1\n7 1 2\n"), "!SP", 2, ""},
      {"sparse without k", text_file("s4.txt", "7 1 1\n"), "!SP", 0, ""},
      {"text recode of unequal lengths", text_file("r.txt", "1 2\n"), "!REC ab=123", 1,
       "           NEW string must be same length as OLD string"},
      {"short binary record", binary_file<float>("short.bin", {{1, 2, 3}, {2, 5}}), "", 0, ""},
      {"empty binary file", binary_file<double>("none.dbl", {}), "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_report();
    EXPECT_EQ(declare(c.path, c.qualifiers, c.declared_k), 1);
    if (!c.report.empty()) {
      const auto lines = report_lines();
      EXPECT_TRUE(has_line(lines, c.report)) << testing::PrintToString(lines);
    }
  }
}

// A bad line later in the file ends reading; the rows before it are kept.
TEST_F(MbfFiles, BadLineEndsReading) {
  ASSERT_EQ(declare(text_file("b.txt", "1 5\n2 oops\n3 7\n"), "", 1), 0);
  EXPECT_EQ(result.stored_length, 1);
  EXPECT_EQ(table(2), (std::vector<double>{1, 5}));
  EXPECT_TRUE(has_line(report_lines(), " Bad data values found when reading MBF file line"));
  EXPECT_EQ(q7verrlev(severity::kError), 1);  // "Failed to read MBF file line ..."
}

// ------------------------------------------------------------ matching

// The halving search against a plain scan of keys 10, 20, ..., 10n: every
// key is found; a value inside a gap is not, and its near row is the row
// whose key lies closer; values beyond the ends take rows 1 and n.
TEST(MbfMatching, SearchAgreesWithAScan) {
  for (int32_t n = 1; n <= 40; ++n) {
    std::vector<double> keys;
    for (int32_t i = 1; i <= n; ++i) keys.push_back(10.0 * i);
    int32_t near = 0, left = 0, right = 0;
    for (int32_t i = 1; i <= n; ++i) {
      ASSERT_EQ(find_key_row(keys, 10.0 * i, near, left, right), i) << n;
      ASSERT_EQ(find_key_row(keys, 10.0 * i + 5e-8, near, left, right), i) << n;  // within the tolerance
      if (i < n) {
        ASSERT_EQ(find_key_row(keys, 10.0 * i + 3, near, left, right), 0);
        EXPECT_EQ(near, i) << n;
        EXPECT_EQ(find_key_row(keys, 10.0 * i + 7, near, left, right), 0);
        EXPECT_EQ(near, i + 1) << n;
        EXPECT_EQ(left, i);
        EXPECT_EQ(right, i + 1);
      }
    }
    ASSERT_EQ(find_key_row(keys, 1.0, near, left, right), 0);
    EXPECT_EQ(near, 1);
    ASSERT_EQ(find_key_row(keys, 10.0 * n + 1, near, left, right), 0);
    EXPECT_EQ(near, n);
  }
}

// Keys 10 and 20; records 1..4 hold the values 16, 10, NA, 14.  Entry i of
// the match vector belongs to record 5 - i: records 4, 3, 2, 1.
TEST(MbfMatching, DenseAndSparseMatchVectors) {
  const std::vector<double> keys{10, 20};
  const std::vector<double> field{16, 10, kMissing, 14};
  const RecordFetch fetch = [&](std::span<double> record, int32_t r) {
    record[0] = 0;
    record[1] = field[static_cast<std::size_t>(r - 1)];
    return 0;
  };
  struct Case {
    bool sparse;
    std::vector<int32_t> want;
  };
  for (const Case& c : {Case{false, {0, 0, 1, 0}}, Case{true, {1, 0, 1, 2}}}) {
    SCOPED_TRACE(c.sparse);
    ChannelCapture report(channel::kReport);
    std::vector<double> record(2);
    std::vector<int32_t> match(4, -1);
    int32_t unmatched = 0;
    ASSERT_EQ(match_records(fetch, record, 2, match, 4, keys, c.sparse, unmatched), 0);
    EXPECT_EQ(match, c.want);
    EXPECT_EQ(unmatched, 2);
    const auto lines = report.lines();
    // The messages name the data record (4, then 1), not the step (1, then 4).
    ASSERT_EQ(lines.size(), 4u);
    // G12.5 of 14: F8.3 and four blanks; I7 of 4; 10X, I4 of row 1 and the keys 10 and 20 around the value.
    EXPECT_EQ(lines[0], " Unmatched MBF data value  14.000     in data record      4");
    EXPECT_EQ(lines[1], std::string(13, ' ') + "1" + "  10.000    " + "  20.000    ");
    EXPECT_EQ(lines[2], " Unmatched MBF data value  16.000     in data record      1");
  }
}

// A fetch that fails ends the matching with failure.
TEST(MbfMatching, FetchFailure) {
  const std::vector<double> keys{1};
  const RecordFetch fetch = [](std::span<double>, int32_t) { return 1; };
  std::vector<double> record(1);
  std::vector<int32_t> match(2);
  int32_t unmatched = 0;
  EXPECT_EQ(match_records(fetch, record, 1, match, 2, keys, false, unmatched), 1);
}

// The matchers over the record store fail with the store's reason, in the
// dense and in the sparse form.
TEST(MbfMatching, StoreFetchFailureCarriesTheStoresReason) {
  const std::vector<double> keys{1};
  const RecordStore no_length(RecordStore::Layout{});  // a record length of 0 delivers no record
  for (const bool sparse : {false, true}) {
    SCOPED_TRACE(sparse);
    std::vector<double> record(1);
    std::vector<int32_t> match(2);
    int32_t unmatched = 0;
    const Status matched = sparse ? sbfzed(no_length, record, 1, match, 2, keys, unmatched)
                                  : mbfzed(no_length, record, 1, match, 2, keys, unmatched);
    EXPECT_TRUE(matched.failed());
    EXPECT_EQ(matched.text(), "Record store: record length 0 is not usable");
  }
}

}  // namespace
}  // namespace ostrel
