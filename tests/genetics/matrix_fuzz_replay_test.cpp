// Replays the seed corpus of the matrix-file fuzz target under the test
// build's sanitizers: every seed runs through a reader, the check and the
// augmented inverse.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(MatrixFuzzCorpus, EverySeedRunsCleanly) {
  const std::filesystem::path corpus =
      std::filesystem::path(OSTREL_SOURCE_ROOT) / ".." / "tests" / "genetics" / "matrix_corpus";
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << entry.path();
    ++seeds;
  }
  EXPECT_GE(seeds, 8);
}

}  // namespace
