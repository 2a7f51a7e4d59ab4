// Replays the seed corpus of a fuzz target: every file of the folder is
// handed to LLVMFuzzerTestOneInput, which must return 0.  Returns the
// number of seeds run.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace ostrel::testing_support {

inline int replay_corpus(const std::filesystem::path& corpus) {
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << entry.path();
    ++seeds;
  }
  return seeds;
}

}  // namespace ostrel::testing_support
