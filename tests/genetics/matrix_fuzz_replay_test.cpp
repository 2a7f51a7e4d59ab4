// Replays the seed corpus of the matrix-file fuzz target under the test
// build's sanitizers: every seed runs through a reader, the check and the
// augmented inverse.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/corpus_replay.h"

namespace {

TEST(MatrixFuzzCorpus, EverySeedRunsCleanly) {
  const std::filesystem::path corpus =
      std::filesystem::path(OSTREL_SOURCE_ROOT) / ".." / "tests" / "genetics" / "matrix_corpus";
  EXPECT_GE(ostrel::testing_support::replay_corpus(corpus), 8);
}

}  // namespace
