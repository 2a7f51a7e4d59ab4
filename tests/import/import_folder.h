// A test of the import library in a fresh temporary folder of its own,
// with the library's state reset before and after.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "import/sheet.h"

namespace ostrel::q7s::testing {

class ImportFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-q7s-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    q7s_state.reset();
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    q7s_state.reset();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

}  // namespace ostrel::q7s::testing
