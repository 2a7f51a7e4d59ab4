// Numbered channels: open statuses and positions, lines, unformatted
// sequential records in gfortran's layout, direct-access records, and the
// screen unit.
#include "shared/fio/channels.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "shared/fio/channel_registry.h"

namespace ostrel::fio {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::byte>;

// A fresh folder under the temporary folder, removed with its contents at
// the end of the test.  Every unit is closed first.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() /
            ("ostrel_chan_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + info->name());
    fs::create_directories(path_);
  }
  ~TempDir() {
    close_all();
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Bytes bytes(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<std::byte>(x));
  return b;
}

Bytes slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> c((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Bytes b(c.size());
  if (!c.empty()) std::memcpy(b.data(), c.data(), c.size());
  return b;
}

std::string slurp_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void spit(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void spit_text(const std::string& path, const std::string& s) {
  std::ofstream out(path, std::ios::binary);
  out << s;
}

OpenSpec request(const std::string& name, Status status = Status::Unknown, Form form = Form::Formatted) {
  OpenSpec s;
  s.name = name;
  s.status = status;
  s.form = form;
  return s;
}

OpenSpec unformatted(const std::string& name, Status status = Status::Unknown) {
  return request(name, status, Form::Unformatted);
}

std::string fixture(const std::string& name) { return std::string(OSTREL_TEST_DATA) + "/fio/" + name; }

// Payloads of the three records of tests/data/fio/sequential.bin, built by
// hand: nothing; the integer 42; the integer -1, the double 1.5
// (0x3FF8000000000000) and the characters "ab", all little-endian.
const Bytes kEmpty;
const Bytes k42 = bytes({0x2a, 0, 0, 0});
const Bytes kMixed = bytes({0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0xf8, 0x3f, 'a', 'b'});

// The whole file, by hand: each payload between two 4-byte lengths
// (0, 4 and 14 = 0x0e).
const Bytes kSequentialFile =
    bytes({0,    0, 0, 0, 0,    0,    0,    0,                                             // empty record
           4,    0, 0, 0, 0x2a, 0,    0,    0,    4, 0, 0, 0,                              // 42
           0x0e, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0xf8, 0x3f, 'a', 'b',  // -1, 1.5, "ab"
           0x0e, 0, 0, 0});

TEST(Channels, UnformattedRecordsMatchGfortranLayout) {
  TempDir dir;
  const std::string path = dir.file("seq.bin");
  ASSERT_EQ(open(21, unformatted(path, Status::New)), kIoOk);
  EXPECT_EQ(write_record(21, kEmpty), kIoOk);
  EXPECT_EQ(write_record(21, k42), kIoOk);
  EXPECT_EQ(write_record(21, kMixed), kIoOk);
  ASSERT_EQ(close(21), kIoOk);
  EXPECT_EQ(slurp(path), kSequentialFile);

  // tests/data/fio/sequential.bin was written by gfortran 12.2 from
  // tools/fio_fixtures/records.f90 (tools/fio_fixtures/make_fixtures.sh);
  // the hand-built bytes above must agree with it, and it must read back.
  const std::string gf = fixture("sequential.bin");
  ASSERT_EQ(slurp(gf), kSequentialFile);
  ASSERT_EQ(open(22, unformatted(gf, Status::Old)), kIoOk);
  Bytes got;
  EXPECT_EQ(read_record(22, got), kIoOk);
  EXPECT_EQ(got, kEmpty);
  EXPECT_EQ(read_record(22, got), kIoOk);
  EXPECT_EQ(got, k42);
  EXPECT_EQ(read_record(22, got), kIoOk);
  EXPECT_EQ(got, kMixed);
  EXPECT_EQ(read_record(22, got), kIoEnd);
  EXPECT_EQ(close(22), kIoOk);
}

// Restores the subrecord length at the end of a test that shrinks it.
struct SubrecordLength {
  explicit SubrecordLength(int64_t n) { internal::set_max_subrecord_length(n); }
  ~SubrecordLength() { internal::set_max_subrecord_length(2147483639); }
};

TEST(Channels, LongRecordsSplitIntoSubrecordsAsGfortran) {
  // tests/data/fio/subrecords.bin: gfortran 12.2 built with
  // -fmax-subrecord-length=4 (tools/fio_fixtures/subrecords.f90) writing
  // the record 1, 2, 3 and the record 9.  By hand: the leading length is
  // negative while more subrecords follow, the trailing length is negative
  // on every subrecord after the first.
  const Bytes expected = bytes({0xfc, 0xff, 0xff, 0xff, 1, 0, 0, 0, 4,    0,    0,    0,     // 1, first of three
                                0xfc, 0xff, 0xff, 0xff, 2, 0, 0, 0, 0xfc, 0xff, 0xff, 0xff,  // 2, middle
                                4,    0,    0,    0,    3, 0, 0, 0, 0xfc, 0xff, 0xff, 0xff,  // 3, last
                                4,    0,    0,    0,    9, 0, 0, 0, 4,    0,    0,    0});   // 9, whole
  const std::string gf = fixture("subrecords.bin");
  ASSERT_EQ(slurp(gf), expected);
  const Bytes one_two_three = bytes({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0});
  const Bytes nine = bytes({9, 0, 0, 0});

  TempDir dir;
  {
    SubrecordLength shrink(4);
    ASSERT_EQ(open(21, unformatted(dir.file("sub.bin"))), kIoOk);
    EXPECT_EQ(write_record(21, one_two_three), kIoOk);
    EXPECT_EQ(write_record(21, nine), kIoOk);
    ASSERT_EQ(close(21), kIoOk);
  }
  EXPECT_EQ(slurp(dir.file("sub.bin")), expected);

  ASSERT_EQ(open(22, unformatted(gf, Status::Old)), kIoOk);
  Bytes got;
  EXPECT_EQ(read_record(22, got), kIoOk);
  EXPECT_EQ(got, one_two_three);
  EXPECT_EQ(read_record(22, got), kIoOk);
  EXPECT_EQ(got, nine);
  // Backspacing over the split record takes all three subrecords.
  EXPECT_EQ(backspace(22), kIoOk);
  EXPECT_EQ(backspace(22), kIoOk);
  EXPECT_EQ(read_record(22, got), kIoOk);
  EXPECT_EQ(got, one_two_three);
  close(22);
}

TEST(Channels, UnformattedRoundTripAndBackspace) {
  TempDir dir;
  Bytes many(8 * 1000);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::byte>(i * 7 + 3);
  const std::vector<Bytes> records = {kEmpty, k42, many, kEmpty};

  ASSERT_EQ(open(21, unformatted(dir.file("r.bin"))), kIoOk);
  for (const Bytes& r : records) ASSERT_EQ(write_record(21, r), kIoOk);
  // Reading straight after writing finds the end of the file.
  Bytes got;
  EXPECT_EQ(read_record(21, got), kIoEnd);
  ASSERT_EQ(rewind(21), kIoOk);
  for (const Bytes& r : records) {
    ASSERT_EQ(read_record(21, got), kIoOk);
    EXPECT_EQ(got, r);
  }
  EXPECT_EQ(read_record(21, got), kIoEnd);
  EXPECT_EQ(read_record(21, got), kIoEnd);

  // Back over the empty record and the large one: the large one reads again.
  ASSERT_EQ(backspace(21), kIoOk);
  ASSERT_EQ(backspace(21), kIoOk);
  ASSERT_EQ(read_record(21, got), kIoOk);
  EXPECT_EQ(got, many);

  // A write after backspacing replaces that record and ends the file there.
  ASSERT_EQ(backspace(21), kIoOk);
  ASSERT_EQ(write_record(21, k42), kIoOk);
  EXPECT_EQ(read_record(21, got), kIoEnd);
  ASSERT_EQ(rewind(21), kIoOk);
  const std::vector<Bytes> now = {kEmpty, k42, k42};
  for (const Bytes& r : now) {
    ASSERT_EQ(read_record(21, got), kIoOk);
    EXPECT_EQ(got, r);
  }
  EXPECT_EQ(read_record(21, got), kIoEnd);
  // Backspacing at the start of the file does nothing.
  ASSERT_EQ(rewind(21), kIoOk);
  EXPECT_EQ(backspace(21), kIoOk);
  ASSERT_EQ(read_record(21, got), kIoOk);
  EXPECT_EQ(got, kEmpty);
  close(21);
}

TEST(Channels, CorruptOrTruncatedRecordsAreRefused) {
  struct Case {
    const char* what;
    Bytes file;
  };
  const std::vector<Case> cases = {
      {"leading length cut short", bytes({4, 0})},
      {"payload cut short", bytes({8, 0, 0, 0, 1, 2, 3})},
      {"trailing length missing", bytes({4, 0, 0, 0, 1, 2, 3, 4})},
      {"trailing length cut short", bytes({4, 0, 0, 0, 1, 2, 3, 4, 4, 0})},
      {"trailing length differs", bytes({4, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0})},
      {"length far beyond the file", bytes({0xff, 0xff, 0xff, 0x7f, 1, 2, 3, 4, 0xff, 0xff, 0xff, 0x7f})},
      {"most negative length", bytes({0, 0, 0, 0x80, 0, 0, 0, 0x80})},
      {"continued record ends early", bytes({0xfc, 0xff, 0xff, 0xff, 1, 0, 0, 0, 4, 0, 0, 0})},
      {"first subrecord marked as a continuation", bytes({4, 0, 0, 0, 1, 0, 0, 0, 0xfc, 0xff, 0xff, 0xff})},
  };
  TempDir dir;
  const std::string path = dir.file("bad.bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A sound record first: it reads, then the bad one is refused, and the
    // unit stays at the bad record (a second read refuses it again).
    Bytes file = {std::byte{2},   std::byte{0}, std::byte{0}, std::byte{0}, std::byte{'o'},
                  std::byte{'k'}, std::byte{2}, std::byte{0}, std::byte{0}, std::byte{0}};
    file.insert(file.end(), c.file.begin(), c.file.end());
    spit(path, file);
    ASSERT_EQ(open(23, unformatted(path, Status::Old)), kIoOk);
    Bytes got;
    ASSERT_EQ(read_record(23, got), kIoOk);
    EXPECT_EQ(got, bytes({'o', 'k'}));
    EXPECT_EQ(read_record(23, got), kIoBadRecord);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(read_record(23, got), kIoBadRecord);
    close(23);
  }

  // Backspace checks the markers it walks over.
  const std::vector<Case> tails = {
      {"trailing length points before the file", bytes({4, 0, 0, 0, 1, 2, 3, 4, 0x40, 0, 0, 0})},
      {"leading length differs", bytes({5, 0, 0, 0, 1, 2, 3, 4, 4, 0, 0, 0})},
      {"file shorter than two markers", bytes({0, 0, 0})},
  };
  for (const Case& c : tails) {
    SCOPED_TRACE(c.what);
    spit(path, c.file);
    OpenSpec s = unformatted(path, Status::Old);
    s.position = Position::Append;
    ASSERT_EQ(open(23, s), kIoOk);
    EXPECT_EQ(backspace(23), kIoBadRecord);
    close(23);
  }
}

TEST(Channels, RecordLengthFromAStreamIsNotTrusted) {
  // On a pipe the remaining bytes are unknown: a length of almost 2 GiB
  // followed by a few bytes must fail after reading them, without asking
  // for the claimed memory (the sanitizer build would report it).
  TempDir dir;
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);
    const char data[] = {static_cast<char>(0xf0), static_cast<char>(0xff), static_cast<char>(0xff), 0x7f, 1, 2, 3};
    out.write(data, sizeof data);
  });
  OpenSpec s = unformatted(fifo, Status::Old);
  s.action = Action::Read;
  const int rc = open(24, s);
  Bytes got;
  int read_rc = rc;
  if (rc == kIoOk) {
    read_rc = read_record(24, got);
  } else {
    ::close(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));  // lets the writer finish
  }
  close(24);
  writer.join();
  ASSERT_EQ(rc, kIoOk);
  EXPECT_EQ(read_rc, kIoBadRecord);
  EXPECT_TRUE(got.empty());
}

TEST(Channels, DirectAccessRecords) {
  TempDir dir;
  const std::string path = dir.file("d.bin");
  OpenSpec s = unformatted(path, Status::New);
  s.access = Access::Direct;
  s.recl = 8;
  ASSERT_EQ(open(25, s), kIoOk);
  const Bytes seven = bytes({7, 0, 0, 0});
  const Bytes one_two = bytes({1, 0, 0, 0, 2, 0, 0, 0});
  EXPECT_EQ(write_direct(25, 2, seven), kIoOk);
  EXPECT_EQ(write_direct(25, 1, one_two), kIoOk);
  ASSERT_EQ(flush(25), kIoOk);
  // By hand: record 1 then record 2, 8 bytes each, the short one padded
  // with zeros.  tests/data/fio/direct.bin was written by gfortran 12.2
  // with the same writes (tools/fio_fixtures/records.f90).
  const Bytes expected = bytes({1, 0, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(slurp(path), expected);
  EXPECT_EQ(slurp(fixture("direct.bin")), expected);

  Bytes rec(8);
  EXPECT_EQ(read_direct(25, 2, rec), kIoOk);
  EXPECT_EQ(rec, bytes({7, 0, 0, 0, 0, 0, 0, 0}));
  Bytes head(4);  // a shorter read takes the start of the record
  EXPECT_EQ(read_direct(25, 1, head), kIoOk);
  EXPECT_EQ(head, bytes({1, 0, 0, 0}));

  struct Bad {
    const char* what;
    int64_t record;
    std::size_t size;
    bool write_too;  // writing beyond the end is allowed: it extends the file
  };
  const std::vector<Bad> bad = {{"beyond the end", 3, 8, false},
                                {"record 0", 0, 8, true},
                                {"negative record", -1, 8, true},
                                {"offset past 64 bits", INT64_MAX / 4, 8, true},
                                {"longer than the record", 1, 9, true}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    Bytes buf(b.size);
    EXPECT_EQ(read_direct(25, b.record, buf), kIoBadRecord);
    if (b.write_too) {
      EXPECT_EQ(write_direct(25, b.record, buf), kIoBadRecord);
    }
  }
  EXPECT_EQ(slurp(path), expected);  // refused writes changed nothing
  // Sequential calls on a direct unit are refused.
  EXPECT_EQ(write_record(25, seven), kIoWrongMode);
  close(25);

  // The records survive a reopen.
  s.status = Status::Old;
  ASSERT_EQ(open(25, s), kIoOk);
  EXPECT_EQ(read_direct(25, 1, rec), kIoOk);
  EXPECT_EQ(rec, one_two);
  close(25);

  // A file cut inside its last record: that record is refused even when
  // the bytes asked for are there.
  spit(path, bytes({1, 0, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0}));
  ASSERT_EQ(open(25, s), kIoOk);
  EXPECT_EQ(read_direct(25, 2, head), kIoBadRecord);
  close(25);
}

// Consecutive direct-access records are collected before they reach the
// file.  Whatever is still collected must read back, survive a flush and a
// close, and keep the order of the writes.
TEST(Channels, DirectRecordsWrittenBehindReadBackInOrder) {
  TempDir dir;
  const std::string path = dir.file("behind.bin");
  constexpr int64_t kRecl = 1000;
  // More records than the collecting buffer holds, so that some reach the
  // file while the last ones are still held.
  const int64_t count = static_cast<int64_t>(internal::kDirectBufferBytes) / kRecl * 2 + 7;
  // Record r holds r in its first 8 bytes; the rest is zeros.
  auto record_of = [](int64_t r) {
    Bytes b(sizeof r);
    std::memcpy(b.data(), &r, sizeof r);
    return b;
  };
  auto expected_file = [&](const std::vector<int64_t>& first_words) {
    Bytes all(static_cast<std::size_t>(kRecl) * first_words.size());
    for (std::size_t i = 0; i < first_words.size(); ++i)
      std::memcpy(all.data() + i * kRecl, &first_words[i], sizeof(int64_t));
    return all;
  };
  OpenSpec s = unformatted(path, Status::New);
  s.access = Access::Direct;
  s.recl = kRecl;
  ASSERT_EQ(open(25, s), kIoOk);
  for (int64_t r = 1; r <= count; ++r) ASSERT_EQ(write_direct(25, r, record_of(r)), kIoOk) << r;
  EXPECT_LT(static_cast<int64_t>(slurp(path).size()), count * kRecl) << "the last records are still held";

  // Reading any record returns what was written, the held ones included,
  // and a record after the last written one is still beyond the end.
  Bytes got(static_cast<std::size_t>(kRecl));
  for (int64_t r : {count, int64_t{1}, count / 2}) {
    ASSERT_EQ(read_direct(25, r, got), kIoOk) << r;
    EXPECT_EQ(got, expected_file({r})) << r;
  }
  EXPECT_EQ(read_direct(25, count + 1, got), kIoBadRecord);

  // A record written again while held, and one written after it, both
  // win over the earlier writes.
  ASSERT_EQ(write_direct(25, 3, record_of(300)), kIoOk);
  ASSERT_EQ(write_direct(25, 4, record_of(400)), kIoOk);
  ASSERT_EQ(write_direct(25, 3, record_of(333)), kIoOk);
  ASSERT_EQ(read_direct(25, 3, got), kIoOk);
  EXPECT_EQ(got, expected_file({333}));
  ASSERT_EQ(read_direct(25, 4, got), kIoOk);
  EXPECT_EQ(got, expected_file({400}));

  // After a flush the file holds every record.
  std::vector<int64_t> words(static_cast<std::size_t>(count));
  for (int64_t r = 1; r <= count; ++r) words[static_cast<std::size_t>(r - 1)] = r;
  words[2] = 333;
  words[3] = 400;
  ASSERT_EQ(write_direct(25, count + 1, record_of(count + 1)), kIoOk);
  words.push_back(count + 1);
  ASSERT_EQ(flush(25), kIoOk);
  EXPECT_EQ(slurp(path), expected_file(words));

  // Records held at the close are written, as are those of a unit that is
  // opened again (which closes it first).
  ASSERT_EQ(write_direct(25, count + 2, record_of(count + 2)), kIoOk);
  words.push_back(count + 2);
  ASSERT_EQ(close(25), kIoOk);
  EXPECT_EQ(slurp(path), expected_file(words));
  s.status = Status::Old;
  ASSERT_EQ(open(25, s), kIoOk);
  ASSERT_EQ(write_direct(25, count + 3, record_of(count + 3)), kIoOk);
  words.push_back(count + 3);
  ASSERT_EQ(open(25, s), kIoOk);
  EXPECT_EQ(slurp(path), expected_file(words));

  // Records that another writer adds to the file while the unit is open
  // are found: the unit's own idea of the size does not hide them.
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    const Bytes more = expected_file({-5});
    out.write(reinterpret_cast<const char*>(more.data()), static_cast<std::streamsize>(more.size()));
  }
  ASSERT_EQ(read_direct(25, count + 4, got), kIoOk);
  EXPECT_EQ(got, expected_file({-5}));
  close(25);
}

// A pass that reads the records forward one by one is served from bytes
// read ahead.  Every read must still return the record as it is now: after
// a write during the pass, and when the pass turns back or jumps.
TEST(Channels, DirectRecordsReadForwardSeeEveryWrite) {
  TempDir dir;
  const std::string path = dir.file("ahead.bin");
  constexpr int64_t kRecl = 16;
  constexpr int64_t kCount = 5000;  // enough for the span to reach its limit
  auto record_of = [](int64_t v) {
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
  };
  auto value_of = [](const Bytes& b) {
    int64_t v = 0;
    std::memcpy(&v, b.data(), sizeof v);
    return v;
  };
  OpenSpec s = unformatted(path, Status::New);
  s.access = Access::Direct;
  s.recl = kRecl;
  ASSERT_EQ(open(25, s), kIoOk);
  for (int64_t r = 1; r <= kCount; ++r) ASSERT_EQ(write_direct(25, r, record_of(r)), kIoOk);
  Bytes got(sizeof(int64_t));
  // Now and then the record after the next is written: the pass must read
  // the new value.
  auto rewritten = [](int64_t r) { return r > 2 && (r - 2) % 997 == 0; };
  auto expected = [&](int64_t r) { return rewritten(r) ? -(r - 2) : r; };
  for (int64_t r = 1; r <= kCount; ++r) {
    ASSERT_EQ(read_direct(25, r, got), kIoOk) << r;
    ASSERT_EQ(value_of(got), expected(r)) << r;
    if (r % 997 == 0) {
      ASSERT_EQ(write_direct(25, r + 2, record_of(-r)), kIoOk);
    }
  }
  // Backwards and jumps; and the end of the file is still the end.
  for (int64_t r : {int64_t{4000}, int64_t{3999}, int64_t{10}, int64_t{11}, int64_t{12}, int64_t{999}, kCount}) {
    ASSERT_EQ(read_direct(25, r, got), kIoOk) << r;
    EXPECT_EQ(value_of(got), expected(r)) << r;
  }
  EXPECT_EQ(read_direct(25, kCount + 1, got), kIoBadRecord);
  // A record written past the end is found by the next read.
  ASSERT_EQ(write_direct(25, kCount + 1, record_of(77)), kIoOk);
  ASSERT_EQ(read_direct(25, kCount + 1, got), kIoOk);
  EXPECT_EQ(value_of(got), 77);
  close(25);
}

TEST(Channels, OpenStatuses) {
  TempDir dir;
  const std::string path = dir.file("a.txt");

  // Old on a missing file fails and leaves the unit closed.
  EXPECT_EQ(open(30, request(path, Status::Old)), kIoNoFile);
  EXPECT_FALSE(is_open(30));
  EXPECT_FALSE(exists(path));
  // Reading a missing file fails also with status unknown (nothing made).
  OpenSpec rd = request(path);
  rd.action = Action::Read;
  EXPECT_EQ(open(30, rd), kIoNoFile);
  EXPECT_FALSE(exists(path));

  // New makes the file; New on an existing file fails and keeps it.
  ASSERT_EQ(open(30, request(path, Status::New)), kIoOk);
  EXPECT_TRUE(is_open(30));
  EXPECT_EQ(name_of(30), path);
  EXPECT_EQ(write_line(30, "kept"), kIoOk);
  ASSERT_EQ(close(30), kIoOk);
  EXPECT_FALSE(is_open(30));
  EXPECT_EQ(name_of(30), "");
  EXPECT_EQ(open(30, request(path, Status::New)), kIoExists);
  EXPECT_EQ(slurp_text(path), "kept\n");

  // Old opens at the start; Replace empties the file.
  ASSERT_EQ(open(30, request(path + "   ", Status::Old)), kIoOk);  // trailing blanks of a name do not count
  std::string line;
  EXPECT_EQ(read_line(30, line), kIoOk);
  EXPECT_EQ(line, "kept");
  ASSERT_EQ(open(30, request(path, Status::Replace)), kIoOk);  // reopening closes first
  EXPECT_EQ(read_line(30, line), kIoEnd);
  close(30);
  EXPECT_EQ(slurp_text(path), "");

  // A file can be connected to one unit only.
  ASSERT_EQ(open(30, request(path)), kIoOk);
  EXPECT_EQ(open(31, request(path)), kIoOpenFailed);
  EXPECT_FALSE(is_open(31));
  close(30);

  // Close with Delete removes the file.
  ASSERT_EQ(open(30, request(path)), kIoOk);
  ASSERT_EQ(close(30, Disposition::Delete), kIoOk);
  EXPECT_FALSE(exists(path));

  // Folders: exists() sees them, open refuses them.
  EXPECT_TRUE(exists(dir.path().string()));
  EXPECT_EQ(open(30, request(dir.path().string(), Status::Old)), kIoOpenFailed);
  OpenSpec folder_read = request(dir.path().string(), Status::Old);
  folder_read.action = Action::Read;
  EXPECT_EQ(open(30, folder_read), kIoOpenFailed);
  EXPECT_FALSE(exists(""));

  // Closing a unit that is not open is allowed.
  EXPECT_EQ(close(33), kIoOk);
  EXPECT_EQ(close(-1), kIoBadUnit);
}

TEST(Channels, ScratchFilesAreUniqueAndNeverLeftBehind) {
  TempDir dir;
  OpenSpec s;
  s.status = Status::Scratch;
  s.form = Form::Unformatted;
  ASSERT_EQ(open(40, s), kIoOk);
  ASSERT_EQ(open(41, s), kIoOk);
  const std::string a = name_of(40);
  const std::string b = name_of(41);
  EXPECT_FALSE(a.empty());
  EXPECT_NE(a, b);
  // The names are gone while the units are open, so a run that is killed
  // or aborts leaves no scratch file in the folder; the data stay usable.
  EXPECT_FALSE(exists(a));
  EXPECT_FALSE(exists(b));
  ASSERT_EQ(write_record(40, k42), kIoOk);
  ASSERT_EQ(rewind(40), kIoOk);
  Bytes got;
  ASSERT_EQ(read_record(40, got), kIoOk);
  EXPECT_EQ(got, k42);
  EXPECT_EQ(close(40, Disposition::Keep), kIoOk);  // scratch files go even when "kept"
  EXPECT_FALSE(exists(a));
  close_all();
  EXPECT_FALSE(exists(b));
}

TEST(Channels, AppendAndWritesEndTheSequentialFile) {
  TempDir dir;
  const std::string path = dir.file("log.txt");
  spit_text(path, "one\n");
  OpenSpec s = request(path);
  s.position = Position::Append;
  ASSERT_EQ(open(32, s), kIoOk);
  EXPECT_EQ(write_line(32, "two"), kIoOk);
  close(32);
  EXPECT_EQ(slurp_text(path), "one\ntwo\n");

  // Positioned at the start (asis), a write replaces what follows.
  spit_text(path, "a\nb\nc\n");
  ASSERT_EQ(open(32, request(path)), kIoOk);
  std::string line;
  ASSERT_EQ(read_line(32, line), kIoOk);
  EXPECT_EQ(line, "a");
  EXPECT_EQ(write_line(32, "X"), kIoOk);
  EXPECT_EQ(read_line(32, line), kIoEnd);
  EXPECT_EQ(write_records(32, {"Y", "Z"}), kIoOk);
  close(32);
  EXPECT_EQ(slurp_text(path), "a\nX\nY\nZ\n");

  spit_text(path, "old contents\n");
  ASSERT_EQ(open(32, request(path)), kIoOk);
  EXPECT_EQ(write_line(32, "new"), kIoOk);
  close(32);
  EXPECT_EQ(slurp_text(path), "new\n");
}

TEST(Channels, LinesRewindAndBackspace) {
  TempDir dir;
  const std::string path = dir.file("lines.txt");
  const std::string long_line(10000, 'w');  // longer than one backward scan
  // A DOS line, an empty line, a long line and a last line without "\n".
  spit_text(path, "first\r\n\n" + long_line + "\nlast");
  ASSERT_EQ(open(34, request(path, Status::Old)), kIoOk);
  std::string line;
  const std::vector<std::string> expected = {"first", "", long_line, "last"};
  for (const std::string& e : expected) {
    ASSERT_EQ(read_line(34, line), kIoOk);
    EXPECT_EQ(line, e);
  }
  EXPECT_EQ(read_line(34, line), kIoEnd);
  EXPECT_TRUE(line.empty());

  ASSERT_EQ(backspace(34), kIoOk);  // back over "last" (no "\n")
  ASSERT_EQ(read_line(34, line), kIoOk);
  EXPECT_EQ(line, "last");
  ASSERT_EQ(backspace(34), kIoOk);
  ASSERT_EQ(backspace(34), kIoOk);  // back over the long line
  ASSERT_EQ(read_line(34, line), kIoOk);
  EXPECT_EQ(line, long_line);
  ASSERT_EQ(backspace(34), kIoOk);
  ASSERT_EQ(backspace(34), kIoOk);  // back over the empty line
  ASSERT_EQ(read_line(34, line), kIoOk);
  EXPECT_EQ(line, "");

  ASSERT_EQ(rewind(34), kIoOk);
  EXPECT_EQ(backspace(34), kIoOk);  // at the start: no effect
  ASSERT_EQ(read_line(34, line), kIoOk);
  EXPECT_EQ(line, "first");

  // Backspace after a write: the written line reads again, and nothing
  // of the old tail comes back.
  ASSERT_EQ(write_line(34, "second"), kIoOk);
  ASSERT_EQ(backspace(34), kIoOk);
  ASSERT_EQ(read_line(34, line), kIoOk);
  EXPECT_EQ(line, "second");
  EXPECT_EQ(read_line(34, line), kIoEnd);
  close(34);
  EXPECT_EQ(slurp_text(path), "first\r\nsecond\n");
}

// How lines end: the expected lines of each file are read off its text by
// hand.  A file with carriage returns and no line feed ends its lines at
// them; in a file with line feeds a lone carriage return is a character
// of its line (the job reader blanks it).
TEST(Channels, LineEndsAndByteOrderMark) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
  };
  const std::string long_line(70000, 'c');  // longer than the bytes looked at ahead
  const Case cases[] = {
      {"line feeds", "a 1\nb 2\n", {"a 1", "b 2"}},
      {"carriage return and line feed", "a 1\r\nb 2\r\n\r\n", {"a 1", "b 2", ""}},
      {"carriage returns alone", "a 1\rb 2\r\rc", {"a 1", "b 2", "", "c"}},
      {"a carriage return inside a line-feed file", "abc\rdef\nx\n", {"abc\rdef", "x"}},
      {"carriage returns alone after a first line longer than the look-ahead", long_line + "\rz\r", {long_line, "z"}},
      {"a UTF-8 byte-order mark before the first line only",
       "\xEF\xBB\xBF"
       "a\r\xEF\xBB\xBF"
       "\r",
       {"a", "\xEF\xBB\xBF"}},
      // Once the first line has shown line feeds, the later lines keep the
      // same rules: a lone carriage return is text, one before the line
      // feed or the end of the file ends the line, a NUL byte is text.
      {"line-feed lines after the first",
       std::string("x\nab\rc\nd\r\r\ne\0f\ng\r", 17),
       {"x", "ab\rc", "d\r", std::string("e\0f", 3), "g"}},
      {"a UTF-8 byte-order mark in a line-feed file, read again after a rewind",
       "\xEF\xBB\xBF"
       "a\nb\n",
       {"a", "b"}},
  };
  TempDir dir;
  const std::string path = dir.file("ends.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    spit_text(path, c.text);
    ASSERT_EQ(open(35, request(path, Status::Old)), kIoOk);
    std::vector<std::string> got;
    for (std::string line; read_line(35, line) == kIoOk;) got.push_back(line);
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(lines_read(35), static_cast<int64_t>(c.lines.size()));
    // The ends found hold after a rewind and for a backspace.
    ASSERT_EQ(rewind(35), kIoOk);
    std::string first;
    ASSERT_EQ(read_line(35, first), kIoOk);
    EXPECT_EQ(first, c.lines.front());
    if (c.lines.size() > 1) {
      std::string second;
      ASSERT_EQ(read_line(35, second), kIoOk);
      ASSERT_EQ(backspace(35), kIoOk);
      ASSERT_EQ(read_line(35, second), kIoOk);
      EXPECT_EQ(second, c.lines[1]);
    }
    close(35);
  }
}

// The encoding named for texts of wide characters; the byte strings are
// the characters "1 a" written out by hand in each form.
TEST(Channels, WideTextEncodingIsNamed) {
  struct Case {
    std::string bytes;
    std::string encoding;
  };
  const Case cases[] = {
      {std::string("\xFF\xFE"
                   "1\0 \0a\0",
                   8),
       "UTF-16 (little-endian)"},
      {std::string("\xFE\xFF"
                   "\0"
                   "1\0 \0a",
                   8),
       "UTF-16 (big-endian)"},
      {std::string("1\0 \0a\0\n\0", 8), "UTF-16 (little-endian)"},
      {std::string("\0"
                   "1\0 \0a\0\n",
                   8),
       "UTF-16 (big-endian)"},
      {std::string("\xFF\xFE\0\0"
                   "1\0\0\0",
                   8),
       "UTF-32 (little-endian)"},
      {std::string("\0\0\xFE\xFF\0\0\0"
                   "1",
                   8),
       "UTF-32 (big-endian)"},
      {"1 a\n2 b\n", ""},
      {"\xEF\xBB\xBF"
       "1 a\n",
       ""},
      {std::string("1 a\0\n2 b\n", 9), ""},  // one NUL in 8-bit text
      {"", ""},
  };
  TempDir dir;
  const std::string path = dir.file("wide.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding + " " + std::to_string(c.bytes.size()));
    spit_text(path, c.bytes);
    ASSERT_EQ(open(36, request(path, Status::Old)), kIoOk);
    EXPECT_EQ(wide_text_encoding(36), c.encoding);
    close(36);
  }
  EXPECT_EQ(wide_text_encoding(36), "");  // not open
}

TEST(Channels, SpecialFilesAreNamedByKind) {
  TempDir dir;
  spit_text(dir.file("plain.txt"), "x\n");
  fs::create_directory(dir.path() / "folder");
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  EXPECT_EQ(special_file_kind(dir.file("plain.txt")), "");
  EXPECT_EQ(special_file_kind(dir.file("absent.txt")), "");
  EXPECT_EQ(special_file_kind(dir.file("folder")), "a folder");
  EXPECT_EQ(special_file_kind(dir.file("pipe")), "a named pipe (FIFO)");
  EXPECT_EQ(special_file_kind("/dev/null"), "a character device");
}

TEST(Channels, CallsThatDoNotFitTheUnit) {
  TempDir dir;
  std::string line;
  Bytes got;
  EXPECT_EQ(read_line(35, line), kIoNotOpen);
  EXPECT_EQ(write_line(35, "x"), kIoNotOpen);
  EXPECT_EQ(write_record(35, k42), kIoNotOpen);
  EXPECT_EQ(rewind(35), kIoNotOpen);
  EXPECT_EQ(flush(35), kIoNotOpen);
  EXPECT_EQ(write_line(-2, "x"), kIoBadUnit);
  EXPECT_EQ(open(-2, request(dir.file("n.txt"))), kIoBadUnit);

  ASSERT_EQ(open(35, unformatted(dir.file("u.bin"))), kIoOk);
  EXPECT_EQ(write_line(35, "x"), kIoWrongMode);
  EXPECT_EQ(read_line(35, line), kIoWrongMode);
  ASSERT_EQ(open(35, request(dir.file("f.txt"))), kIoOk);
  EXPECT_EQ(write_record(35, k42), kIoWrongMode);
  EXPECT_EQ(read_record(35, got), kIoWrongMode);
  Bytes rec(4);
  EXPECT_EQ(write_direct(35, 1, rec), kIoWrongMode);

  // Actions: a read-only unit refuses writes, a write-only unit refuses reads.
  spit_text(dir.file("r.txt"), "data\n");
  OpenSpec r = request(dir.file("r.txt"), Status::Old);
  r.action = Action::Read;
  ASSERT_EQ(open(36, r), kIoOk);
  EXPECT_EQ(write_line(36, "x"), kIoWrongMode);
  ASSERT_EQ(read_line(36, line), kIoOk);
  EXPECT_EQ(line, "data");
  OpenSpec w = request(dir.file("w.txt"));
  w.action = Action::Write;
  ASSERT_EQ(open(37, w), kIoOk);
  EXPECT_EQ(read_line(37, line), kIoWrongMode);

  // Direct access needs a record length.
  OpenSpec d = unformatted(dir.file("d.bin"));
  d.access = Access::Direct;
  EXPECT_EQ(open(38, d), kIoWrongMode);
  EXPECT_FALSE(is_open(38));
  close_all();
  EXPECT_EQ(slurp_text(dir.file("r.txt")), "data\n");
}

TEST(Channels, ScreenUnitRedirectsToAFileAndBack) {
  TempDir dir;
  EXPECT_TRUE(is_open(6));
  EXPECT_TRUE(is_open(5));
  const std::string path = dir.file("screen.log");

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(write_line(6, "to the screen"), kIoOk);
  OpenSpec s = request(path);
  ASSERT_EQ(open(6, s), kIoOk);
  EXPECT_EQ(name_of(6), path);
  EXPECT_EQ(write_line(6, "to the file"), kIoOk);
  ASSERT_EQ(close(6), kIoOk);
  EXPECT_TRUE(is_open(6));
  EXPECT_EQ(write_line(6, "back on the screen"), kIoOk);
  flush(6);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "to the screen\nback on the screen\n");
  EXPECT_EQ(slurp_text(path), "to the file\n");

  // Reopening a unit that is open closes the first file, which keeps what
  // was written to it.
  ASSERT_EQ(open(39, request(dir.file("first.txt"))), kIoOk);
  ASSERT_EQ(write_line(39, "x"), kIoOk);
  ASSERT_EQ(open(39, request(dir.file("second.txt"))), kIoOk);
  EXPECT_EQ(slurp_text(dir.file("first.txt")), "x\n");
  EXPECT_EQ(name_of(39), dir.file("second.txt"));
}

// Files opened to replace their earlier copy at close: the earlier copy
// stays until the unit is closed with every write done; a close with
// deletion, the end of an unfinished run, a discarded unit or a failed
// write leaves it (or its absence) as it was, and nothing else remains in
// the folder.  Only a file closed complete joins the list of files written.
TEST(Channels, ReplacedFilesChangeOnlyWhenComplete) {
  struct Case {
    const char* what;
    bool earlier;                                        // an earlier copy "old\n" lies there
    std::function<void()> end;                           // ends the unit on channel 31
    std::string expected;                                // the file afterwards; "<none>" when absent
    int failure;                                         // errno of the noted write failure, 0 when none
    bool listed() const { return expected == "new\n"; }  // among the files written
  };
  // A cap on the size of the files this process writes makes the second
  // line's write fail as a full disk would (EFBIG instead of ENOSPC).
  const auto capped_write = [] {
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    const rlimit cap{16, before.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &cap);
    write_line(31, "a line longer than sixteen bytes");
    const int rc = close(31);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(rc, kIoWriteFailed);
  };
  const std::vector<Case> cases = {
      {"closed and kept", true, [] { EXPECT_EQ(close(31), kIoOk); }, "new\n", 0},
      {"closed and kept, no earlier copy", false, [] { EXPECT_EQ(close(31), kIoOk); }, "new\n", 0},
      {"closed with deletion", true, [] { EXPECT_EQ(close(31, Disposition::Delete), kIoOk); }, "old\n", 0},
      {"run not finished", true, [] { discard_unfinished(); }, "old\n", 0},
      {"run not finished, no earlier copy", false, [] { discard_unfinished(); }, "<none>", 0},
      {"unit discarded", true, [] { discard(31); }, "old\n", 0},
      {"unit discarded, no earlier copy", false, [] { discard(31); }, "<none>", 0},
      {"write refused", true, capped_write, "old\n", EFBIG},
      {"write refused, no earlier copy", false, capped_write, "<none>", EFBIG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("run.sln");
    if (c.earlier) spit_text(path, "old\n");
    take_write_failures();
    take_written_files();
    OpenSpec spec = request(path, Status::Replace);
    spec.replace_at_close = true;
    ASSERT_EQ(open(31, spec), kIoOk);
    EXPECT_EQ(name_of(31), path);
    ASSERT_EQ(write_line(31, "new"), kIoOk);
    ASSERT_EQ(flush(31), kIoOk);
    // While the unit is open the file holds its earlier copy.
    EXPECT_EQ(exists(path) ? slurp_text(path) : "<none>", c.earlier ? "old\n" : "<none>");
    c.end();
    EXPECT_FALSE(is_open(31));
    EXPECT_EQ(exists(path) ? slurp_text(path) : "<none>", c.expected);
    EXPECT_EQ(take_written_files(), c.listed() ? std::vector<std::string>{path} : std::vector<std::string>{});
    const std::vector<WriteFailure> failures = take_write_failures();
    if (c.failure == 0) {
      EXPECT_TRUE(failures.empty());
    } else {
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_EQ(failures[0].name, path);
      EXPECT_EQ(failures[0].error_number, c.failure);
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left,
              c.earlier || c.expected != "<none>" ? std::vector<std::string>{"run.sln"} : std::vector<std::string>{});
  }
}

// The list of files written: a file written through a unit and closed
// kept, once however often; not a file only read, a scratch file, a file
// closed with deletion or a file opened without a write.
TEST(Channels, WrittenFilesAreTheFilesClosedWithTheirWrites) {
  TempDir dir;
  spit_text(dir.file("read.txt"), "x\n");
  take_written_files();
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(open(40, request(dir.file("kept.txt"))), kIoOk);
    ASSERT_EQ(write_line(40, "x"), kIoOk);
    ASSERT_EQ(close(40), kIoOk);
  }
  OpenSpec read_only = request(dir.file("read.txt"), Status::Old);
  read_only.action = Action::Read;
  ASSERT_EQ(open(41, read_only), kIoOk);
  std::string line;
  ASSERT_EQ(read_line(41, line), kIoOk);
  close(41);
  ASSERT_EQ(open(42, request("", Status::Scratch)), kIoOk);
  ASSERT_EQ(write_line(42, "x"), kIoOk);
  close(42);
  ASSERT_EQ(open(43, request(dir.file("deleted.txt"))), kIoOk);
  ASSERT_EQ(write_line(43, "x"), kIoOk);
  close(43, Disposition::Delete);
  ASSERT_EQ(open(44, request(dir.file("untouched.txt"))), kIoOk);
  close(44);
  EXPECT_EQ(take_written_files(), std::vector<std::string>{dir.file("kept.txt")});
  EXPECT_EQ(take_written_files(), std::vector<std::string>{});
}

// A name that links to a device is written in place, through the link:
// a link to /dev/full makes every write fail as on a full disk, and the
// failure is noted once with the file's name and ENOSPC.  A file the user
// made read-only is not replaced (unless this user writes any file).
TEST(Channels, ReplacedFilesFollowLinksAndRespectReadOnlyFiles) {
  TempDir dir;
  const std::string full = dir.file("full.yht");
  fs::create_symlink("/dev/full", full);
  take_write_failures();
  OpenSpec spec = request(full, Status::Replace);
  spec.replace_at_close = true;
  ASSERT_EQ(open(32, spec), kIoOk);
  for (int k = 0; k < 3; ++k) write_line(32, std::string(5000, 'x'));  // beyond the stream's buffer
  EXPECT_EQ(close(32), kIoWriteFailed);
  EXPECT_TRUE(fs::is_symlink(full));
  const std::vector<WriteFailure> failures = take_write_failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].name, full);
  EXPECT_EQ(failures[0].error_number, ENOSPC);

  // A link to a regular file: the file it points at gets the new content.
  const std::string real = dir.file("real.vvp");
  const std::string link = dir.file("link.vvp");
  spit_text(real, "old\n");
  fs::create_symlink(real, link);
  spec.name = link;
  ASSERT_EQ(open(32, spec), kIoOk);
  write_line(32, "new");
  EXPECT_EQ(close(32), kIoOk);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp_text(real), "new\n");

  fs::permissions(real, fs::perms::owner_read);
  if (::access(real.c_str(), W_OK) == 0) GTEST_SKIP() << "this user writes read-only files (root)";
  spec.name = real;
  EXPECT_EQ(open(32, spec), kIoOpenFailed);
  EXPECT_EQ(last_open_error(), EACCES);
  EXPECT_EQ(slurp_text(real), "new\n");
}

// A unit that passes every line on as written: another reader sees each
// line before the unit is closed.
TEST(Channels, FlushedLinesAreInTheFileAtOnce) {
  TempDir dir;
  const std::string path = dir.file("run.osr");
  OpenSpec spec = request(path, Status::Replace);
  spec.flush_lines = true;
  ASSERT_EQ(open(33, spec), kIoOk);
  write_line(33, "first");
  EXPECT_EQ(slurp_text(path), "first\n");
  write_records(33, {"second", "third"});
  EXPECT_EQ(slurp_text(path), "first\nsecond\nthird\n");
  close(33);
}

}  // namespace
}  // namespace ostrel::fio
