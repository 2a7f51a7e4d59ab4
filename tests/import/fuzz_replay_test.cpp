// Replays the seed corpus of the import fuzz target under the test build's
// sanitizers: every seed runs through detection, reader and writer.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/corpus_replay.h"

namespace {

TEST(ImportFuzzCorpus, EverySeedRunsCleanly) {
  const std::filesystem::path corpus = std::filesystem::path(OSTREL_SOURCE_ROOT) / ".." / "tests" / "import" / "corpus";
  EXPECT_GE(ostrel::testing_support::replay_corpus(corpus), 10);
}

}  // namespace
