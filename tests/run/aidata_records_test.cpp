// The record loop and the end of data input: records read from a small text
// file through the field definitions and the record reader, the same
// records from unformatted single- and double-precision files, the
// filters, the missing-response policies, the record-count limit, the
// summary lines and the read-error report.
//
// Every expected figure is worked out by hand from the data written in the
// test (the few sums are given with their working in the comments).
#include <gtest/gtest.h>

#include <cmath>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "run/run_states.h"
#include "support/fielddef_fixture.h"
#include "data/labels.h"
#include "data/rddata.h"
#include "data/record_store.h"
#include "run/aidata_records.h"
#include "support/run_tables.h"
#include "shared/fio/channels.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

constexpr int kBinaryChannel = 36;  // clear of the labels scratch channels (33, 34)

class AidataRecordsTest : public testing_support::FieldDefTest {
 protected:
  void SetUp() override {
    FieldDefTest::SetUp();
    workin.scratch_channel = -1;  // records held in the workspace
    ws_.map().move_to(1);
  }
  void TearDown() override {
    fio::close(channel::kData);
    fio::close(kBinaryChannel);
    FieldDefTest::TearDown();
  }

  // The field definitions of `job`, the level-label table and the loop set
  // to read the text file `data` (written as data.txt).
  void prepare_text(const std::string& job, const std::string& data) {
    const std::string path = write_file("data.txt", data);
    ASSERT_EQ(run(job), 0);
    build_label_table();
    ASSERT_TRUE(open_for_reading(channel::kData, path));
    data_channel_ = channel::kData;
    reader_ = gtline_reader(run_job_reader(test_run_state()), alpha.jobline, workin.line_length, data_channel_);
    loop_.reader = &reader_;
    loop_.table = &table_;
    loop_.text_state = &state_;
    loop_.input_fields = workin.read_field_count;
    loop_.record_length = reord.record_length;
    loop_.lenx = 200000000;  // no record-count limit
    loop_.trait_positions = {1};
    lay_out_records();
  }

  // Writes `records` as an unformatted binary file and sets the loop to read it.
  void prepare_binary(const std::vector<std::vector<double>>& records, bool single) {
    fio::OpenSpec out;
    out.name = "data.bin";
    out.status = fio::Status::Replace;
    out.form = fio::Form::Unformatted;
    ASSERT_EQ(fio::open(kBinaryChannel, out), fio::kIoOk);
    for (const auto& r : records) ASSERT_EQ(write_binary_record(kBinaryChannel, r, single), fio::kIoOk);
    ASSERT_EQ(fio::close(kBinaryChannel), fio::kIoOk);
    fio::OpenSpec in;
    in.name = "data.bin";
    in.status = fio::Status::Old;
    in.form = fio::Form::Unformatted;
    ASSERT_EQ(fio::open(kBinaryChannel, in), fio::kIoOk);
    loop_.input_kind = single ? 1 : -1;
    loop_.data_channel = kBinaryChannel;
    loop_.input_fields = static_cast<int32_t>(records.front().size());
    loop_.record_length = loop_.input_fields;
    reord.record_length = loop_.record_length;
    loop_.lenx = 200000000;
    loop_.trait_positions = {1};
    lay_out_records();
  }

  // The record store as the driver lays it out for the loop.
  void lay_out_records() {
    records_.lay_out({&ws_, reord.record_length, reord.record_base, workin.scratch_channel, &ws_.map()});
    loop_.records = &records_;
  }

  std::vector<std::vector<double>> stored() {
    std::vector<std::vector<double>> out;
    for (int64_t n = 1; n <= loop_.stored; ++n) {
      std::vector<double> r(static_cast<std::size_t>(reord.record_length));
      EXPECT_TRUE(records_.fetch(n, r).ok);
      out.push_back(r);
    }
    return out;
  }

  RddataState state_;
  int32_t data_channel_ = channel::kData;
  DataLineReader reader_;
  RecordLoop loop_;
  RecordStore records_;
};

ReadErrorContext error_context(std::string_view line, const char* name, int32_t line_number) {
  ReadErrorContext ctx;
  ctx.line = line;
  ctx.field_name = name;
  ctx.line_number = line_number;
  return ctx;
}

// y x g: record 2 has a missing response and is dropped under the default
// policy; g is labelled in the order first seen (A 1, B 2, C 3).
const char kData[] = "3.5 1 A\n* 2 B\n4.25 3 A\n0 4 C\n";
const std::vector<std::vector<double>> kKept = {{3.5, 1, 1}, {4.25, 3, 1}, {0, 4, 3}};

TEST_F(AidataRecordsTest, TextRecordsAreStoredWithTheirStatistics) {
  ASSERT_NO_FATAL_FAILURE(prepare_text("y x\ng !A\ndata.txt\n", kData));
  ASSERT_EQ(read_data_records(test_run_state(), loop_, ws_), RecordLoopEnd::kDataEnd);
  EXPECT_EQ(loop_.records_read, 4);
  EXPECT_EQ(loop_.missing_first_response, 1);
  ASSERT_EQ(loop_.stored, 3);
  EXPECT_EQ(stored(), kKept);
  // y over the kept records: zero once; min 3.5, max 4.25, sum 7.75,
  // sum of squares 12.25 + 18.0625 = 30.3125.
  EXPECT_EQ(loop_.stat_zero[0], 1);
  EXPECT_EQ(loop_.stat_missing[0], 0);
  EXPECT_EQ(loop_.stat_min[0], 3.5);
  EXPECT_EQ(loop_.stat_max[0], 4.25);
  EXPECT_EQ(loop_.stat_sum[0], 7.75);
  EXPECT_EQ(loop_.stat_sumsq[0], 30.3125);
  EXPECT_TRUE(end_of_data(test_run_state(), loop_, false).ok());
  EXPECT_TRUE(report_has(" Summary of 3 records retained of 4 read"));
}

TEST_F(AidataRecordsTest, BinaryFilesGiveTheSameRecords) {
  // The text records as coded values (g already a level number).
  const std::vector<std::vector<double>> file = {{3.5, 1, 1}, {kMissing, 2, 2}, {4.25, 3, 1}, {0, 4, 3}};
  for (const bool single : {false, true}) {
    SCOPED_TRACE(single ? "single" : "double");
    loop_ = RecordLoop{};
    prepare_binary(file, single);
    ASSERT_EQ(read_data_records(test_run_state(), loop_, ws_), RecordLoopEnd::kDataEnd);
    EXPECT_EQ(loop_.records_read, 4);
    const auto got = stored();
    ASSERT_EQ(got.size(), kKept.size());
    for (std::size_t n = 0; n < got.size(); ++n)
      for (std::size_t i = 0; i < got[n].size(); ++i) EXPECT_NEAR(got[n][i], kKept[n][i], 1e-6);
    fio::close(kBinaryChannel);
  }
}

// -1e37 and -1e-37 are missing only as 4-byte reals.
TEST_F(AidataRecordsTest, SinglePrecisionMissingCodes) {
  const std::vector<std::vector<double>> file = {{1.25, -1e37}, {2.5, 7}};
  for (const bool single : {true, false}) {
    SCOPED_TRACE(single ? "single" : "double");
    loop_ = RecordLoop{};
    prepare_binary(file, single);
    loop_.mv_handling = mv_policy::kKeepAll;
    ASSERT_EQ(read_data_records(test_run_state(), loop_, ws_), RecordLoopEnd::kDataEnd);
    const auto got = stored();
    ASSERT_EQ(got.size(), 2u);
    if (single) {
      EXPECT_EQ(got[0][1], kMissing);
      EXPECT_EQ(loop_.stat_missing[1], 1);
    } else {
      EXPECT_EQ(got[0][1], -1e37);
    }
    fio::close(kBinaryChannel);
  }
}

TEST_F(AidataRecordsTest, FilterAndMissingResponsePolicies) {
  // Fields: y1 y2 f.  The filter field f holds 1, 2, missing, 2, 0.
  const std::vector<std::vector<double>> file = {
      {1, 10, 1}, {kMissing, 20, 2}, {3, 30, kMissing}, {kMissing, kMissing, 2}, {5, 50, 0}};
  struct Case {
    const char* what;
    int32_t select, exclude, mv;
    std::vector<double> first_values;  // y2 of the stored records
  };
  const Case cases[] = {
      // select 2: records 2 and 4 (f 2), and record 3, whose missing filter
      // field leaves the last present value (2, from record 2) in force.
      {"select 2, keep all", 2, 0, mv_policy::kKeepAll, {20, 30, kMissing}},
      // exclude 2: records 2, 3 (last value 2) and 4 are dropped; 5 has f 0.
      {"exclude 2", 0, 2, mv_policy::kKeepAll, {10}},
      // no select: a missing f or f 0 drops the record.
      {"select 0", 0, 0, mv_policy::kKeepAll, {10, 20, kMissing}},
      // drop-all-missing: record 4 (both traits missing) goes, 2 stays.
      {"select 0, all missing", 0, 0, mv_policy::kDropAllMissing, {10, 20}},
      // drop missing response: record 2 and 4 go.
      {"select 0, drop missing", 0, 0, mv_policy::kDropMissing, {10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    loop_ = RecordLoop{};
    prepare_binary(file, false);
    loop_.filter_position = 3;
    loop_.select_value = c.select;
    loop_.exclude_value = c.exclude;
    loop_.mv_handling = c.mv;
    loop_.trait_positions = {1, 2};
    ASSERT_EQ(read_data_records(test_run_state(), loop_, ws_), RecordLoopEnd::kDataEnd);
    std::vector<double> y2;
    for (const auto& r : stored()) y2.push_back(r[1]);
    EXPECT_EQ(y2, c.first_values);
    fio::close(kBinaryChannel);
  }
}

TEST_F(AidataRecordsTest, RecordLimitStopsReading) {
  const std::vector<std::vector<double>> file = {{1}, {2}, {3}, {4}};
  prepare_binary(file, false);
  loop_.mv_handling = mv_policy::kKeepAll;
  loop_.record_limit = 2;
  ASSERT_EQ(read_data_records(test_run_state(), loop_, ws_), RecordLoopEnd::kDataEnd);
  EXPECT_EQ(loop_.records_read, 2);
  EXPECT_EQ(loop_.stored, 2);
}

// The record-count limit: 4000 / max(10, 3) / 16 = 25 (integer division);
// 64,000,000 / 10 / 16 = 400000; no limit from 128,000,000 words on, nor
// when the workspace was already enlarged.
TEST_F(AidataRecordsTest, RecordCountLimit) {
  EXPECT_EQ(record_count_limit(4000, 3, -1), 25);
  EXPECT_EQ(record_count_limit(64000000, 10, -1), 400000);
  EXPECT_EQ(record_count_limit(127999999, 1, -1), 799999);  // 127999999 div 10 div 16
  EXPECT_EQ(record_count_limit(128000000, 1, -1), -1);
  EXPECT_EQ(record_count_limit(4000, 3, 500), -1);
}

// Reaching the limit takes the re-run exit and asks for lenx div 32000
// megabytes: with lenx 3200 and record length 1 the limit is 3200/10/16 = 20.
TEST_F(AidataRecordsTest, RecordCountLimitAsksForALargerWorkspace) {
  std::vector<std::vector<double>> file;
  for (int i = 1; i <= 30; ++i) file.push_back({static_cast<double>(i)});
  prepare_binary(file, false);
  loop_.lenx = 3200;
  EXPECT_EQ(read_data_records(test_run_state(), loop_, ws_), RecordLoopEnd::kRerun);
  EXPECT_EQ(loop_.record_count, 20);
  EXPECT_EQ(loop_.stored, 19);
  EXPECT_EQ(loop_.workspace_status, 0);  // 3200 div 32000
}

TEST_F(AidataRecordsTest, FewerThanTwoRecordsAbortTheAnalysis) {
  struct Case {
    int64_t stored;
    const char* text;
  } const cases[] = {{0, "No data records retained; analysis aborted."},
                     {1, "Only one data record retained; analysis aborted."}};
  for (const Case& c : cases) {
    RecordLoop loop;
    loop.input_kind = 1;
    loop.stored = loop.record_count = c.stored;
    const Status end = end_of_data(test_run_state(), loop, false);
    EXPECT_TRUE(end.failed());
    EXPECT_EQ(end.text(), c.text);
  }
}

// An empty text file: 0 of 0, and the short-record count equals r.
TEST_F(AidataRecordsTest, EmptyTextFile) {
  ASSERT_NO_FATAL_FAILURE(prepare_text("y x\ng !A\ndata.txt\n", ""));
  ASSERT_EQ(read_data_records(test_run_state(), loop_, ws_), RecordLoopEnd::kDataEnd);
  EXPECT_TRUE(end_of_data(test_run_state(), loop_, false).failed());
  EXPECT_TRUE(report_has(" Summary of 0 records retained of 0 read"));
  EXPECT_TRUE(report_has("          Check the list of variables: it seems too many were declared."));
}

// A heading line read as data: the first record fails at field 1 ("y" is no
// number), which asks for !SKIP or !A.
TEST_F(AidataRecordsTest, UnreadableFirstRecordAsksForSkip) {
  ASSERT_NO_FATAL_FAILURE(prepare_text("y x\ng !A\ndata.txt\n", "y x g\n3.5 1 A\n"));
  ASSERT_EQ(read_data_records(test_run_state(), loop_, ws_), RecordLoopEnd::kReadError);
  EXPECT_EQ(loop_.failure.field, 1);
  EXPECT_EQ(loop_.failure.column, 1);
  EXPECT_EQ(read_error_report(loop_, error_context("y x g", "y", 1)), "Missing/faulty !SKIP or !A needed for y");
  EXPECT_TRUE(report_has(" Error at field  1 [y] of record       1 [line       1]"));
  EXPECT_FALSE(report_has(" Context of read error: y x g"));  // position 1: no context line
}

// Four values a line for three fields: the counts and the line are named
// instead of the !SKIP or !A advice (which stays in the report).
TEST_F(AidataRecordsTest, AFirstLineWithMoreValuesThanFieldsNamesTheCounts) {
  ASSERT_NO_FATAL_FAILURE(prepare_text("y x\ng !A\ndata.txt\n", "P1 3.5 1 A\n"));
  ASSERT_EQ(read_data_records(test_run_state(), loop_, ws_), RecordLoopEnd::kReadError);
  ReadErrorContext ctx = error_context("P1 3.5 1 A", "y", 1);
  ctx.file_name = "data.txt";
  ctx.fields_defined = 3;
  EXPECT_EQ(read_error_report(loop_, ctx), "3 fields defined, 4 values in line 1 of data.txt");
  EXPECT_TRUE(
      report_has(" Error: 3 fields are defined, but the first data line (line 1 of data.txt) holds 4 values: "
                 "define one field for each column of the file, in its order."));
  EXPECT_TRUE(report_has(" (see !SKIP) or append the !A qualifier to the definition of factor y"));
}

TEST(ValuesInLine, CountsCellsOrWords) {
  EXPECT_EQ(values_in_line("1,2,T4,21.5"), 4);
  EXPECT_EQ(values_in_line("1,,3"), 3);            // an empty cell counts
  EXPECT_EQ(values_in_line("\"a,b\",2"), 2);       // a quoted comma does not
  EXPECT_EQ(values_in_line("  1  2\t3 NA  "), 4);  // blank-separated words
  EXPECT_EQ(values_in_line(""), 0);
}

// A bad record later on with a bare !RR ends the data quietly.
TEST_F(AidataRecordsTest, BareRecordLimitEndsAtABadRecord) {
  ASSERT_NO_FATAL_FAILURE(prepare_text("y x\ng !A\ndata.txt\n", "3.5 1 A\n4 2 B\nbad 3 C\n5 4 A\n"));
  loop_.record_limit = -1;
  ASSERT_EQ(read_data_records(test_run_state(), loop_, ws_), RecordLoopEnd::kDataEnd);
  EXPECT_EQ(loop_.stored, 2);
}

TEST_F(AidataRecordsTest, LaterReadErrorNamesTheFactorAndShowsContext) {
  RecordLoop loop;
  loop.records_read = 5;
  loop.failure.field = 3;
  loop.failure.column = 9;
  loop.failure.reason = kLabelTableFull;  // the factor's levels found no room
  EXPECT_EQ(read_error_report(loop, error_context("3.5 1.0 Z99 7", "g", 6)), "Increase declared levels for factor g");
  EXPECT_TRUE(report_has(" Error at field 3 [Z99] of record       6 [line       6]"));
  EXPECT_TRUE(report_has(" Context of read error: 3.5 1.0 Z99 7"));
}

// The copy of the records on channel 15: raw input fields before the
// transformations, or whole records after them.  x2 = 2x, made by a
// transformation, so the whole records are (y, x, 2x).
TEST_F(AidataRecordsTest, RecordCopyHoldsRawFieldsOrWholeRecords) {
  struct Case {
    int32_t mode;
    std::vector<std::vector<double>> expected;
    bool single;
  };
  const Case cases[] = {
      {-1, {{3.5, 1}, {4.0, 2.5}}, false},
      {3, {{3.5, 1, 2}, {4.0, 2.5, 5}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_NO_FATAL_FAILURE(prepare_text("y x\nx2 !=x !*2\ndata.txt\n", "3.5 1\n4 2.5\n"));
    fio::OpenSpec copy;
    copy.name = "copy.bin";
    copy.status = fio::Status::Replace;
    copy.form = fio::Form::Unformatted;
    ASSERT_EQ(fio::open(15, copy), fio::kIoOk);
    loop_.transformations = true;
    loop_.copy_mode = c.mode;
    ASSERT_EQ(read_data_records(test_run_state(), loop_, ws_), RecordLoopEnd::kDataEnd);
    ASSERT_EQ(fio::close(15), fio::kIoOk);
    copy.status = fio::Status::Old;
    ASSERT_EQ(fio::open(15, copy), fio::kIoOk);
    for (const auto& want : c.expected) {
      std::vector<std::byte> payload;
      ASSERT_EQ(fio::read_record(15, payload), fio::kIoOk);
      const std::size_t width = c.single ? sizeof(float) : sizeof(double);
      ASSERT_EQ(payload.size(), want.size() * width);
      for (std::size_t k = 0; k < want.size(); ++k) {
        double v;
        if (c.single) {
          float f;
          std::memcpy(&f, payload.data() + k * width, width);
          v = f;
        } else {
          std::memcpy(&v, payload.data() + k * width, width);
        }
        EXPECT_EQ(v, want[k]) << k;
      }
    }
    std::vector<std::byte> rest;
    EXPECT_EQ(fio::read_record(15, rest), fio::kIoEnd);
    fio::close(15);
    fio::close(channel::kData);
  }
}

// !RECODE with binary data: the values of an integer-coded factor become
// levels in the order first met (907 -> 1, 12 -> 2, 55 -> 3).
TEST_F(AidataRecordsTest, BinaryFactorValuesAreRecoded) {
  // The field definitions look for the data file: it is written first.
  ASSERT_NO_FATAL_FAILURE(prepare_binary({{1.5, 907}, {2.5, 12}, {3.5, 907}, {4.5, 55}}, false));
  ASSERT_EQ(run("y\nherd !I 30\ndata.bin\n"), 0);
  ASSERT_EQ(reord.record_length, 2);
  build_label_table();
  loop_.table = &table_;
  loop_.recode = true;
  ASSERT_EQ(read_data_records(test_run_state(), loop_, ws_), RecordLoopEnd::kDataEnd);
  EXPECT_EQ(stored(), (std::vector<std::vector<double>>{{1.5, 1}, {2.5, 2}, {3.5, 1}, {4.5, 3}}));
}

// A binary factor value with no 32-bit integer part (1e30, NaN, an
// infinity) is no code: the record fails with the read-error report instead
// of 1e30 and NaN both becoming whatever their conversion gives (they were
// coded as one level).
TEST_F(AidataRecordsTest, BinaryFactorValuesWithoutAnIntegerPartFailTheRecord) {
  for (const double bad : {1e30, -1e30, std::nan(""), HUGE_VAL}) {
    SCOPED_TRACE(bad);
    loop_ = RecordLoop{};
    ASSERT_NO_FATAL_FAILURE(prepare_binary({{1.5, 907}, {2.5, bad}, {3.5, 12}}, false));
    ASSERT_EQ(run("y\nherd !I 30\ndata.bin\n"), 0);
    build_label_table();
    loop_.table = &table_;
    loop_.recode = true;
    ASSERT_EQ(read_data_records(test_run_state(), loop_, ws_), RecordLoopEnd::kReadError);
    EXPECT_EQ(loop_.failure.field, 2);
    EXPECT_EQ(loop_.stored, 1);  // the record before it
    fio::close(kBinaryChannel);
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace ostrel
