// The record store: where records lie in the workspace, the last record
// that fits (below the record base and above the claimed end), the
// scratch-file round trip, failed fetches with their texts, and the level
// re-mapping of fetched records.  Every position and code below is worked
// out by hand from the placement rule "record n occupies words
// base - nL + 1 .. base - nL + L" and from the level maps set up here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/labels.h"
#include "data/record_store.h"
#include "support/channel_capture.h"
#include "support/block_start.h"
#include "support/run_tables.h"
#include "support/fatal_stop.h"
#include "shared/fio/channels.h"
#include "shared/numbers.h"
#include "shared/workspace.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing_support::expect_fatal_stop;

constexpr int32_t kLength = 10;
constexpr int64_t kBase = 1'000'000;
constexpr int kScratch = 21;

std::vector<std::string> file_lines(const fs::path& path) {
  std::vector<std::string> out;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A file name of this test in the working folder.
fs::path test_file(const std::string& ending) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return fs::current_path() / (std::string("record_store_") + info->name() + ending);
}

void open_on(int unit, const fs::path& path) {
  fio::OpenSpec s;
  s.name = path.string();
  s.status = fio::Status::Replace;
  fio::open(unit, s);
}

// Record n of the tests: 100 n + 1, ..., 100 n + L.
std::vector<double> record_of(int32_t n) {
  std::vector<double> r(kLength);
  for (int32_t i = 0; i < kLength; ++i) r[static_cast<std::size_t>(i)] = 100.0 * n + i + 1;
  return r;
}

// The report lines of a record that does not fit, for record n.
std::vector<std::string> no_room_lines(const std::string& n_in_10) {
  return {" Fatal Error: Insufficent memory to hold data and scratch file not available.",
          n_in_10 + " records read.  Check TEMP directory (e.g. /tmp) is not full (df -k;ls -lt /tmp)",
          "        Try !NOSCRATCH     to hold data in core, or",
          "            !NOSCRATCH 2   to put scratch file in current folder."};
}

class StoredRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::start_first_run();
    ASSERT_TRUE(ws_.allocate(kBase + 1));
    lay_out(kLength, -1);  // "!NOS 1": records in the workspace
  }
  void TearDown() override {
    fio::close(kScratch, fio::Disposition::Delete);
    reord.reset();
    workin.reset();
  }
  void lay_out(int32_t length, int32_t channel) { store_.lay_out({&ws_, length, kBase, channel, &claimed_}); }
  void open_scratch(int64_t recl_bytes) {
    fio::OpenSpec s;
    s.status = fio::Status::Scratch;
    s.form = fio::Form::Unformatted;
    s.access = fio::Access::Direct;
    s.recl = recl_bytes;
    ASSERT_EQ(fio::open(kScratch, s), fio::kIoOk);
    lay_out(kLength, kScratch);
  }
  bool put(int32_t n) {
    std::vector<double> r = record_of(n);
    return store_.store(n, r).ok;
  }
  bool get(int64_t n, std::vector<double>& into) { return store_.fetch(n, into).ok; }
  // Storing record n stops the program (status 2) with the no-room lines
  // on the report; n_in_10 is n as the report writes it.
  void expect_no_room(int32_t n, const std::string& n_in_10) {
    const fs::path report = test_file(".rep");
    expect_fatal_stop([&] {
      open_on(7, report);
      put(n);
    });
    EXPECT_EQ(file_lines(report), no_room_lines(n_in_10));
    fs::remove(report);
  }
  Workspace ws_;
  // The areas claimed below the records end at its free word.
  WorkspaceMap claimed_{1};
  RecordStore store_;
};

TEST_F(StoredRecords, RecordsLieDownwardFromTheBase) {
  ASSERT_TRUE(put(1));
  ASSERT_TRUE(put(3));
  // Record 1 at words 999,991..1,000,000, record 3 at 999,971..999,980.
  for (int32_t i = 0; i < kLength; ++i) {
    EXPECT_EQ(ws_.x(999'991 + i), 101.0 + i);
    EXPECT_EQ(ws_.x(999'971 + i), 301.0 + i);
  }
  // Record 2's place and the word above the base are untouched.
  for (int64_t w = 999'981; w <= 999'990; ++w) EXPECT_EQ(ws_.x(w), 0.0);
  EXPECT_EQ(ws_.x(1'000'001), 0.0);

  std::vector<double> got(kLength, -7.0);
  ASSERT_TRUE(get(3, got));
  EXPECT_EQ(got, record_of(3));
  ASSERT_TRUE(get(1, got));
  EXPECT_EQ(got, record_of(1));
}

TEST_F(StoredRecords, LastRecordBelowTheBaseAndTheOneAfterIt) {
  // n = 99,998: (n + 2) L = base, first word 21 -- stored.
  ASSERT_TRUE(put(99'998));
  EXPECT_EQ(ws_.x(21), 100.0 * 99'998 + 1);
  EXPECT_EQ(ws_.x(30), 100.0 * 99'998 + 10);
  // n = 99,999: (n + 1) L = base, the record would take the lowest L + 1
  // words -- fatal.
  expect_no_room(99'999, "     99999");
}

TEST_F(StoredRecords, RecordsStayAboveTheNextFreeWord) {
  // The claimed end is read at every store: it moves after the lay-out.
  claimed_.move_to(251);
  // n = 99,975: first word 1,000,000 - 999,750 + 1 = 251, the next free
  // word itself -- stored.
  ASSERT_TRUE(put(99'975));
  std::vector<double> got(kLength);
  ASSERT_TRUE(get(99'975, got));
  EXPECT_EQ(got, record_of(99'975));
  // n = 99,976: first word 241 would overwrite words 241..250 of the areas
  // already claimed -- fatal, and they keep their values.
  ws_.x(250) = 42.0;
  expect_no_room(99'976, "     99976");
  EXPECT_EQ(ws_.x(250), 42.0);
}

TEST_F(StoredRecords, ScratchFileRoundTrip) {
  open_scratch(8 * kLength);
  std::vector<double> odd = {kMissing, -0.5, 1e300, 3.25, 0.0, -0.0, 7.0, 1.0 / 3.0, -1e-300, 12345678.9};
  ASSERT_TRUE(put(1));
  ASSERT_TRUE(store_.store(2, odd).ok);
  ASSERT_TRUE(put(3));
  // Nothing went to the workspace.
  for (int64_t w = 999'971; w <= 1'000'000; ++w) ASSERT_EQ(ws_.x(w), 0.0);

  std::vector<double> got(kLength);
  ASSERT_TRUE(get(2, got));
  for (std::size_t i = 0; i < odd.size(); ++i) {
    EXPECT_EQ(std::signbit(got[i]), std::signbit(odd[i])) << i;
    EXPECT_EQ(got[i], odd[i]) << i;
  }
  ASSERT_TRUE(get(3, got));
  EXPECT_EQ(got, record_of(3));
  ASSERT_TRUE(get(1, got));
  EXPECT_EQ(got, record_of(1));
}

TEST_F(StoredRecords, FailedScratchReadFailsTheRun) {
  // A read that fails must not switch the store to a workspace that never
  // held the records: the call fails with a text and the store stays on
  // the file, so a later read of a good record still gives the record.
  struct Case {
    const char* what;
    int32_t record;
    bool close_first;
    const char* text;
  };
  const Case cases[] = {
      {"beyond the last record", 5, false, "Error reading data record 5 from the scratch file (IO status 6)"},
      {"file no longer open", 2, true, "Error reading data record 2 from the scratch file (IO status 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open_scratch(8 * kLength);
    for (int32_t n = 1; n <= 3; ++n) ASSERT_TRUE(put(n));
    if (c.close_first) fio::close(kScratch);
    std::vector<double> got(kLength, -7.0);
    const RecordStatus status = store_.fetch(c.record, got);
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.text, c.text);
    if (!c.close_first) {
      ASSERT_TRUE(get(2, got));
      EXPECT_EQ(got, record_of(2));
    }
    fio::close(kScratch, fio::Disposition::Delete);
  }
}

TEST_F(StoredRecords, ScratchWriteFailureIsFatal) {
  // Records of 40 bytes cannot take 10 words: the write fails (status 6).
  open_scratch(40);
  const fs::path report = test_file(".rep");
  const fs::path screen = test_file(".scr");
  ::testing::internal::CaptureStderr();
  expect_fatal_stop([&] {
    open_on(7, report);
    open_on(6, screen);
    put(1);
  });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "SCRATCH FILE DATA STORAGE ERROR\n");
  EXPECT_EQ(file_lines(report), no_room_lines("         1"));
  EXPECT_EQ(file_lines(screen), std::vector<std::string>{" Can't write scratch file 21 1 6"});
  fs::remove(report);
  fs::remove(screen);
}

TEST_F(StoredRecords, FetchedRecordsTakeTheSortedLevelCodes) {
  // Block 1 codes record position 3; sorting kept its order as the level
  // met at each rank, 2, 4, 1, 3, so the level met g-th gets the new code
  //   1 -> 3, 2 -> 1, 3 -> 4, 4 -> 2.
  // Block 2 (position 5) has no map (offset -1) and keeps its codes: the
  // store is handed block 1's map only.
  reord.label_block_count = 2;
  reord.label_map_state = 40;
  reord.label_block[1].level_map_offset = 50;
  reord.label_block[1].record_word = 3;
  reord.label_block[1].label_count = 4;
  reord.label_block[1].met_order = {2, 4, 1, 3};
  reord.label_block[2].level_map_offset = -1;
  reord.label_block[2].record_word = 5;
  reord.label_block[2].label_count = 4;
  const std::vector<LevelMap> maps = sorted_level_maps(reord);
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0].block, 1);
  EXPECT_EQ(maps[0].rank, (std::vector<int32_t>{3, 1, 4, 2}));
  EXPECT_EQ(maps[0].record_word, 3);
  store_.map_levels(maps);

  struct Case {
    double stored;
    double fetched;
  };
  const Case cases[] = {
      {1.0, 3.0},           {2.0, 1.0}, {3.0, 4.0}, {4.0, 2.0}, {3.7, 4.0},  // integer part 3
      {0.0, 0.0},                                                            // code 0 is not re-mapped
      {kMissing, kMissing},                                                  // nor is a missing value
      {-2.0, -2.0},                                                          // nor a negative one
  };
  int32_t n = 0;
  for (const Case& c : cases) {
    ++n;
    SCOPED_TRACE(c.stored);
    std::vector<double> r = record_of(n);
    r[2] = c.stored;
    r[4] = 2.0;
    ASSERT_TRUE(store_.store(n, r).ok);
    std::vector<double> got(kLength);
    ASSERT_TRUE(get(n, got));
    EXPECT_EQ(got[2], c.fetched);
    EXPECT_EQ(got[4], 2.0);
    EXPECT_EQ(got[0], r[0]);
    // The stored record keeps its original code, so fetching it again
    // maps it once, not twice.
    ASSERT_TRUE(get(n, got));
    EXPECT_EQ(got[2], c.fetched);
  }

  // A store laid out anew has no maps (as before the labels are sorted):
  // codes are fetched as stored.
  lay_out(kLength, -1);
  std::vector<double> got(kLength);
  ASSERT_TRUE(get(2, got));
  EXPECT_EQ(got[2], 2.0);

  // A code beyond the block's 4 levels has no map entry: a failure, not a
  // read of a foreign word.
  store_.map_levels(maps);
  std::vector<double> r = record_of(20);
  r[2] = 5.0;
  ASSERT_TRUE(store_.store(20, r).ok);
  const RecordStatus status = store_.fetch(20, got);
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.text, "Record store: code 5 of record 20 is outside its level map");
}

TEST_F(StoredRecords, RequestsThatCannotBeServedFail) {
  std::vector<double> got(kLength);
  ASSERT_TRUE(put(1));
  struct Case {
    const char* what;
    int32_t length;      // the record length laid out
    std::size_t buffer;  // words of the caller's buffer
    int64_t record;
    std::vector<LevelMap> maps;
    const char* text;  // "": no text checked
  };
  const Case cases[] = {
      // Record 0 lies above the base.
      {"record 0", kLength, kLength, 0, {}, "Record store: no data record 0"},
      {"negative record", kLength, kLength, -3, {}, "Record store: no data record -3"},
      // Record 100,001 would start at word 1,000,000 - 1,000,010 + 1 = -9.
      {"below the workspace", kLength, kLength, 100'001, {}, "Data record 100001 lies outside the workspace"},
      {"length 0", 0, 50'001, 1, {}, "Record store: record length 0 is not usable"},
      {"length above 50,000", 50'001, 50'001, 1, {}, "Record store: record length 50001 is not usable"},
      {"short buffer", kLength, kLength - 1, 1, {}, "Record store: record length 10 is not usable"},
      // A map whose record position lies past the 10 words of a record.
      {"map past the record",
       kLength,
       kLength,
       1,
       {{7, {1, 2, 3, 4}, 11}},
       "Record store: level map 7 names record position 11"},
      {"map before the record",
       kLength,
       kLength,
       1,
       {{2, {1, 2, 3, 4}, 0}},
       "Record store: level map 2 names record position 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lay_out(c.length, -1);
    store_.map_levels(c.maps);
    std::vector<double> buffer(c.buffer, -7.0);
    const RecordStatus status = store_.fetch(c.record, buffer);
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.text, c.text);
  }
  // A store that was never laid out holds no records.
  const RecordStore empty;
  EXPECT_EQ(empty.fetch(1, got).text, "Record store: record length 0 is not usable");
}

TEST_F(StoredRecords, StoreRequestsThatCannotBeServedStoreNothing) {
  // Record 0 would lie above the base, at words 1,000,001..1,000,010.
  std::vector<double> r = record_of(1);
  RecordStatus status = store_.store(0, r);
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.text, "Record store: no data record 0");
  EXPECT_EQ(ws_.x(1'000'001), 0.0);
  // A buffer shorter than the record: record 1 (words 999,991..1,000,000)
  // stays untouched.
  std::vector<double> short_record(kLength - 1, 5.0);
  status = store_.store(1, short_record);
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.text, "Record store: record length 10 is not usable");
  for (int64_t w = 999'991; w <= 1'000'000; ++w) EXPECT_EQ(ws_.x(w), 0.0);
}

TEST_F(StoredRecords, AFailedFetchForTheRunCarriesItsText) {
  ASSERT_TRUE(put(1));
  std::vector<double> got(kLength);
  workch.error_text = "the run's";
  const Status fetched = fetch_for_run(store_, 1, got);
  ASSERT_TRUE(fetched.ok());
  EXPECT_EQ(fetched.text(), "");
  EXPECT_EQ(got, record_of(1));
  const Status missing = fetch_for_run(store_, 100'001, got);
  EXPECT_TRUE(missing.failed());
  EXPECT_EQ(missing.text(), "Data record 100001 lies outside the workspace");
  EXPECT_EQ(workch.error_text.trimmed(), "the run's");  // the run's text is the driver's to write
}

}  // namespace
}  // namespace ostrel
