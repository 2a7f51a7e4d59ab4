// Test helper: points a numbered channel at a fresh temporary file and
// reads back the lines written to it.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "shared/fio/channels.h"

namespace ostrel::testing_support {

class ChannelCapture {
 public:
  // The file loses its name as soon as the channel is open on it: this
  // object's descriptor keeps it for reading back, and a test whose
  // process ends without destructors (a death test's child) leaves no
  // file behind.
  explicit ChannelCapture(int unit) : unit_(unit) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ostrel_capXXXXXX").string();
    fd_ = mkstemp(tmpl.data());
    EXPECT_GE(fd_, 0);
    fio::OpenSpec request;
    request.name = tmpl;
    request.status = fio::Status::Replace;
    EXPECT_EQ(fio::open(unit_, request), 0) << "cannot open channel " << unit_ << " on " << tmpl;
    ::unlink(tmpl.c_str());
  }
  ChannelCapture(const ChannelCapture&) = delete;
  ChannelCapture& operator=(const ChannelCapture&) = delete;
  ~ChannelCapture() {
    if (fio::is_open(unit_)) fio::close(unit_);
    if (fd_ >= 0) ::close(fd_);
  }

  // Closes the channel and returns every line written to it.
  std::vector<std::string> lines() {
    if (fio::is_open(unit_)) fio::close(unit_);
    std::string text;
    char buf[4096];
    for (off_t at = 0;;) {
      const ssize_t n = fd_ >= 0 ? ::pread(fd_, buf, sizeof buf, at) : 0;
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  int unit_;
  int fd_ = -1;
};

}  // namespace ostrel::testing_support
