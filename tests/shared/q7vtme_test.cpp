// The CPU-time checkpoint line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "shared/fio/channels.h"
#include "shared/q7vtme.h"

namespace ostrel {
namespace {

class Checkpoint : public ::testing::Test {
 protected:
  static constexpr int kUnit = 41;
  void SetUp() override {
    path_ = std::filesystem::path(::testing::TempDir()) / ("checkpoint_" + std::to_string(getpid()) + ".txt");
    fio::OpenSpec request;
    request.name = path_.string();
    request.status = fio::Status::Replace;
    ASSERT_EQ(fio::open(kUnit, request), fio::kIoOk);
  }
  void TearDown() override {
    fio::close(kUnit);
    std::filesystem::remove(path_);
  }
  std::vector<std::string> lines() {
    fio::close(kUnit);
    std::ifstream in(path_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::filesystem::path path_;
};

// Seconds in the three fields of a checkpoint line (user, system, total).
std::array<double, 3> seconds_of(const std::string& line) {
  std::array<double, 3> s{};
  for (int k = 0; k < 3; ++k) s[k] = std::stod(line.substr(52 + 12 * k, 12));
  return s;
}

TEST_F(Checkpoint, LineLayout) {
  // Spend some CPU time so that the first interval is clearly not empty.
  volatile double sink = 0.0;
  for (long i = 0; i < 30000000; ++i) sink = sink + std::sqrt(static_cast<double>(i));
  q7vtme(kUnit, "SSP formed 123");              // 14 characters
  q7vtme(kUnit, "abcdefghijklmnopqrstuvwxyz");  // cut to 20
  q7vtme(kUnit, " Ostrel Started");
  const auto out = lines();
  ASSERT_EQ(out.size(), 3u);
  const std::string arrows = " >>>>> >>>>> >>>>> >>>>>";
  EXPECT_EQ(out[0].substr(0, 52), arrows + "      SSP formed 123  U+S=T ");
  EXPECT_EQ(out[1].substr(0, 52), arrows + "abcdefghijklmnopqrst  U+S=T ");
  EXPECT_EQ(out[2].substr(0, 52), arrows + "      Ostrel Started  U+S=T ");
  const std::regex field(" *[0-9]+\\.[0-9][0-9]");
  for (const std::string& line : out) {
    ASSERT_EQ(line.size(), 88u) << line;
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::regex_match(line.substr(52 + 12 * k, 12), field)) << line;
    const auto s = seconds_of(line);
    EXPECT_NEAR(s[2], s[0] + s[1], 0.011) << line;  // total = user + system, each rounded
  }
  // Each line reports the interval since the previous checkpoint, not the
  // time since the start: the busy loop shows only in the first.
  EXPECT_GT(seconds_of(out[0])[2], 0.02);
  EXPECT_LT(seconds_of(out[1])[2], seconds_of(out[0])[2]);
}

}  // namespace
}  // namespace ostrel
