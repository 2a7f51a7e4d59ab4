// Test helper: points a numbered channel at a fresh temporary file and
// reads back the lines written to it.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shared/fio/channels.h"

namespace ostrel::testing_support {

class ChannelCapture {
 public:
  explicit ChannelCapture(int unit) : unit_(unit) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ostrel_capXXXXXX").string();
    const int fd = mkstemp(tmpl.data());
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    path_ = tmpl;
    fio::OpenSpec request;
    request.name = path_;
    request.status = fio::Status::Replace;
    EXPECT_EQ(fio::open(unit_, request), 0) << "cannot open channel " << unit_ << " on " << path_;
  }
  ChannelCapture(const ChannelCapture&) = delete;
  ChannelCapture& operator=(const ChannelCapture&) = delete;
  ~ChannelCapture() {
    if (fio::is_open(unit_)) fio::close(unit_);
    std::remove(path_.c_str());
  }

  // Closes the channel and returns every line written to it.
  std::vector<std::string> lines() {
    if (fio::is_open(unit_)) fio::close(unit_);
    std::vector<std::string> out;
    std::ifstream in(path_, std::ios::binary);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  int unit_;
  std::string path_;
};

}  // namespace ostrel::testing_support
