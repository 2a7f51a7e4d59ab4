// Fixture of tests that run a routine writing the report (channel 7) and
// files of its own: a fresh folder, the report opened in it, and a
// workspace of the given size.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "shared/fio/channels.h"
#include "shared/workspace.h"

namespace ostrel::testing_support {

class ReportFolderTest : public ::testing::Test {
 protected:
  // `words`: the workspace length; `prefix`: the folder name's start.
  ReportFolderTest(int64_t words, std::string prefix) : words_(words), prefix_(std::move(prefix)) {}

  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix_ + "-XXXXXX")).string();
    dir_ = mkdtemp(pattern.data());
    fio::OpenSpec spec;
    spec.name = (dir_ / "report.txt").string();
    spec.status = fio::Status::Replace;
    ASSERT_EQ(fio::open(7, spec), 0);
    ASSERT_TRUE(ws_.allocate(words_));
  }
  void TearDown() override {
    fio::close(7);
    std::filesystem::remove_all(dir_);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string report() const {
    fio::flush(7);
    std::ifstream in(path("report.txt"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir_;
  Workspace ws_;

 private:
  int64_t words_;
  std::string prefix_;
};

}  // namespace ostrel::testing_support
