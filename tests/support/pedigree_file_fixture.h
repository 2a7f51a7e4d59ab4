// Test helper: a pedigree file in a temporary folder and the areas of the
// pedigree reader over storage of the test's own, with the report captured.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "genetics/pedigree_read.h"
#include "support/run_tables.h"
#include "shared/fio/channels.h"
#include "support/block_start.h"
#include "support/channel_capture.h"

namespace ostrel::testing_support {

class PedigreeFixture : public ::testing::Test {
 public:
  void SetUp() override {
    start_first_run();
    folder_ = std::filesystem::temp_directory_path() /
              ("ostrel_ped_" + std::to_string(::getpid()) + "_" + std::to_string(++counter_));
    std::filesystem::create_directories(folder_);
    report_ = std::make_unique<ChannelCapture>(7);
  }
  void TearDown() override {
    report_.reset();
    fio::close(27);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  std::string write_file(const std::string& name, const std::string& text) {
    const std::string path = (folder_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // The areas over `free_words` integer words and as many reals.
  void make_areas(int64_t free_words, int64_t reals = 2000) {
    area_.assign(static_cast<std::size_t>(free_words), -7);
    reals_.assign(static_cast<std::size_t>(reals) + 1, 0.0);
    ints_.assign(2 * static_cast<std::size_t>(reals) + 1, 0);
    pedval_.assign(static_cast<std::size_t>(free_words) + 1, -1.0);
    areas_.area = area_;
    areas_.free_words = free_words;
    areas_.reals = reals_;
    areas_.ints = ints_;
    areas_.pedval = pedval_;
  }

  // Reads the pedigree text with the settings.
  PedigreeResult read(const std::string& text, int64_t free_words = 4000) {
    make_areas(free_words);
    const std::string path = write_file(csv_ ? "ped.csv" : "ped.txt", text);
    fio::OpenSpec request;
    request.name = path;
    request.status = fio::Status::Old;
    EXPECT_EQ(fio::open(27, request), 0);
    result_ = read_pedigree(27, settings_, areas_, pedalfsize.entries);
    fio::close(27);
    return result_;
  }

  // The identity text of code k (codes 1..nident).
  std::string name_of(int32_t k) {
    const auto& d = areas_.division;
    const std::span<const int32_t> table(area_.data() + d.table_first - 1, static_cast<std::size_t>(d.table_words));
    int32_t length = 0;
    const IdentityText t = aipstr(table, length, k, result_.idform, pedalfsize.entries);
    std::string s(t.view().substr(0, static_cast<std::size_t>(length)));
    s.erase(s.find_last_not_of(' ') + 1);
    s.erase(0, s.find_first_not_of(' '));
    return s;
  }
  int32_t sire(int32_t e) { return first_parent(areas_, e); }
  int32_t dam(int32_t e) { return second_parent(areas_, e); }

  // Every line of the report so far (closes the capture).
  std::vector<std::string> report_lines() {
    auto lines = report_->lines();
    report_.reset();  // the old capture closes its channel before the new one opens it
    report_ = std::make_unique<ChannelCapture>(7);
    return lines;
  }
  bool report_has(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  // A stand-in builder that stores a unit diagonal in the documented
  // layout, so that the steps around the builder can be checked.
  static InverseBuilder unit_builder() {
    return [](InverseRequest& r) {
      const int64_t p = r.real_position;
      for (int32_t i = 1; i <= r.entries; ++i) {
        r.reals[static_cast<std::size_t>(p + i)] = 1.0;
        r.ints[static_cast<std::size_t>(2 * (p + r.entries) + i)] = i - 1;
        r.ints[static_cast<std::size_t>(2 * (p + r.entries) + r.entries + i)] = i;
        r.pedval[static_cast<std::size_t>(i)] = 0.0;
      }
      return BuiltInverse{0, r.entries, 0.0};
    };
  }

  PedigreeSettings settings_;
  PedigreeAreas areas_;
  PedigreeResult result_;
  bool csv_ = false;
  std::vector<int32_t> area_;
  std::vector<double> reals_;
  std::vector<int32_t> ints_;
  std::vector<double> pedval_;
  std::filesystem::path folder_;
  std::unique_ptr<ChannelCapture> report_;
  static inline int counter_ = 0;
};

}  // namespace ostrel::testing_support
