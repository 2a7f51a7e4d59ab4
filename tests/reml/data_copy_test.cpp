// The binary data copy with residuals: record framing, the response-
// missing rule and the single-precision form.
#include "reml/data_copy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "shared/fio/channels.h"
#include "shared/numbers.h"
#include "support/block_start.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Three records of two stored fields (response, block) and one trait;
// record 2's response is missing.
struct Copy : ::testing::Test {
  void SetUp() override {
    testing_support::start_first_run();
    // The process id keeps test processes running at the same time out of each other's folder.
    folder = fs::temp_directory_path() / ("ostrel_copy_" + std::to_string(::getpid()));
    fs::create_directories(folder);
  }
  // Tests in one process share the folder name, so removing it here stops an earlier test's
  // job.drs from upsetting the check that no file exists.
  void TearDown() override { fs::remove_all(folder); }

  DataCopyArgs args(int32_t res) {
    DataCopyArgs a;
    a.res = res;
    a.base_name = (folder / "job").string();
    a.stored_length = 2;
    a.traits = 1;
    a.records = 3;
    // Fields are numbered from 1 and so are records: r = 3 reads data[4] and data[5], giving 12.25
    // and 3.0. The lambda holds this fixture's pointer, so the arguments must not outlive it.
    a.read_record = [this](int64_t r, std::span<double> f) {
      f[1] = data[2 * r - 2];
      f[2] = data[2 * r - 1];
      return true;
    };
    a.residuals = residuals;
    return a;
  }
  // Returns the raw bytes of each record in file order. A file that cannot be opened gives an
  // empty list, which the callers' size assertions turn into a failure before they index it.
  std::vector<std::vector<std::byte>> records(const std::string& name) {
    std::vector<std::vector<std::byte>> out;
    fio::OpenSpec spec;
    spec.name = (folder / name).string();
    spec.status = fio::Status::Old;
    spec.form = fio::Form::Unformatted;
    spec.action = fio::Action::Read;
    if (fio::open(40, spec) != fio::kIoOk) return out;
    for (std::vector<std::byte> rec; fio::read_record(40, rec) == fio::kIoOk;) out.push_back(rec);
    fio::close(40);
    return out;
  }
  // Copies the bytes out rather than casting the pointer, which would break the aliasing rules;
  // bytes beyond a whole number of T are dropped.
  template <class T>
  static std::vector<T> as(const std::vector<std::byte>& b) {
    std::vector<T> v(b.size() / sizeof(T));
    std::memcpy(v.data(), b.data(), v.size() * sizeof(T));
    return v;
  }

  fs::path folder;
  std::vector<double> data{10.5, 1.0, kMissing, 2.0, 12.25, 3.0};
  // Indexed by record number with element 0 unused, so record 3 has 1.25.
  std::vector<double> residuals{0.0, -0.5, 0.0, 1.25};
};

TEST_F(Copy, DoublesDropRecordsWithMissingResponse) {
  // The capture has to be in place before the copy runs, since the report line is written during
  // it.
  testing_support::ChannelCapture report(7);
  ASSERT_EQ(write_data_copy(args(2)), 0);  // !RES 2 is taken as -1: doubles
  const auto recs = records("job.drs");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(as<double>(recs[0]), (std::vector<double>{10.5, 1.0, -0.5}));
  EXPECT_EQ(as<double>(recs[1]), (std::vector<double>{12.25, 3.0, 1.25}));
  const auto lines = report.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "     2 data and  1 residual field(s) written to " + (folder / "job").string() +
                          ".drs in double precision binary");
}

TEST_F(Copy, KeptMissingRecordAndSingles) {
  DataCopyArgs a = args(1);
  a.keep_missing = true;
  ASSERT_EQ(write_data_copy(a), 0);
  const auto recs = records("job.srs");
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[1].size(), 12u);  // three 4-byte singles
  // Record 2's residual is 0.0 in the fixture, yet missing is expected here because its response
  // is missing.
  EXPECT_EQ(as<float>(recs[1]), (std::vector<float>{static_cast<float>(kMissing), 2.0f, static_cast<float>(kMissing)}));
  EXPECT_EQ(as<float>(recs[2]), (std::vector<float>{12.25f, 3.0f, 1.25f}));
}

TEST_F(Copy, UnreadableRecordLeavesNoFile) {
  DataCopyArgs a = args(-1);
  // Record 1 is read and record 2 fails, so the copy stops part way through.
  a.read_record = [](int64_t r, std::span<double>) { return r < 2; };
  EXPECT_EQ(write_data_copy(a), 1);
  EXPECT_FALSE(fs::exists(folder / "job.drs"));
}

}  // namespace
}  // namespace ostrel
