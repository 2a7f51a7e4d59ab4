// Channels opened on temporary files for the report tests, and the lines
// read back from them.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "shared/blocks/aixml.h"
#include "shared/fio/channels.h"
#include "support/block_start.h"

namespace ostrel::testing_support {

class ReportFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    start_first_run();
    folder_ =
        std::filesystem::path(::testing::TempDir()) /
        ("report_" + std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    aixml.xmlout = false;
    aixml.reset();
    for (const auto& [unit, path] : opened_) fio::close(unit);
    std::filesystem::remove_all(folder_);
  }
  // Opens the unit on a new file of the folder.
  void open_unit(int unit, const std::string& name) {
    fio::OpenSpec request;
    request.name = (folder_ / name).string();
    request.status = fio::Status::Replace;
    ASSERT_EQ(fio::open(unit, request), fio::kIoOk);
    opened_[unit] = request.name;
  }
  std::string path(const std::string& name) const { return (folder_ / name).string(); }
  // Closes the unit (when open) and returns the lines of its file.
  std::vector<std::string> lines_of(int unit) {
    fio::close(unit);
    return read_lines(opened_.at(unit));
  }
  static std::vector<std::string> read_lines(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::filesystem::path folder_;
  std::map<int, std::string> opened_;
};

}  // namespace ostrel::testing_support
