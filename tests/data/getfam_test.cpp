// Family files: the k-th number of every logical record becomes an entry of
// the family vector (4-byte integers from the first word given), its
// largest value the term's number of levels; header lines are skipped; a
// file that does not fit the room, a short file and a bad entry fail.
// Expected vectors are read off the small files by hand.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "data/getfam.h"
#include "run/run_states.h"
#include "support/channel_capture.h"
#include "support/block_start.h"
#include "support/run_tables.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;

class FamFiles : public ::testing::Test {
 protected:
  static constexpr int64_t kStart = 5;

  void SetUp() override {
    testing_support::start_first_run();
    char tmpl[] = "/tmp/famtestXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_TRUE(ws.allocate(100));
    report_ = std::make_unique<ChannelCapture>(channel::kReport);
  }
  void TearDown() override {
    report_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Reads `content` as a family file of k items a record; the line is laid
  // out as the caller leaves it (term blanked, name from column 12).
  int32_t read(const std::string& content, int32_t k, const std::string& qualifiers, int64_t room = 40) {
    path_ = (dir_ / "fam.txt").string();
    std::ofstream(path_, std::ios::binary) << content;
    code = {0, -33, 0, 0, k};
    alpha.jobline = std::string(11, ' ') + path_ + " " + qualifiers;
    workin.line_length = static_cast<int32_t>(alpha.jobline.len_trim()) + 1;
    JobReader reader = run_job_reader(test_run_state());
    return getfam(reader, ws, kStart, room, code, alpha.jobline, result);
  }
  std::vector<int32_t> vector_read() {
    std::vector<int32_t> out;
    for (int64_t j = 1; j <= result.stored_length; ++j) out.push_back(ws.ix(2 * (kStart - 1) + j));
    return out;
  }

  Workspace ws;
  std::array<int32_t, 5> code{};
  DesignFileResult result;
  std::filesystem::path dir_;
  std::string path_;
  std::unique_ptr<ChannelCapture> report_;
};

TEST_F(FamFiles, VectorsAndLevels) {
  struct Case {
    const char* what;
    std::string content;
    int32_t k;
    std::string qualifiers;
    std::vector<int32_t> want;
    int32_t largest;
  };
  const Case cases[] = {
      {"one a line", "3\n1\n2\n", 1, "", {3, 1, 2}, 3},
      {"k below 1 means 1", "3 1\n2\n", 0, "", {3, 1, 2}, 3},
      {"second item", "5 7\n6 8\n", 2, "", {7, 8}, 8},
      // A record goes on to the next line when a line holds fewer items.
      {"records across lines", "5\n7 6\n8\n", 2, "", {7, 8}, 8},
      {"truncated toward zero", "2.9\n-1.5\n", 1, "", {2, -1}, 2},
      {"all negative: largest stays 0", "-4\n", 1, "", {-4}, 0},
      {"two header lines", "9\n9\n3\n1\n", 1, "!SKIP 2", {3, 1}, 3},
      {"!SKI without a number skips none", "9\n9\n3\n1\n", 1, "!SKI", {9, 9, 3, 1}, 9},
      {"empty file", "", 1, "", {}, 0},
      {"comma separated", "4,6\n", 1, "", {4, 6}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(read(c.content, c.k, c.qualifiers), 0);
    EXPECT_EQ(vector_read(), c.want);
    EXPECT_EQ(result.stored_length, static_cast<int64_t>(c.want.size()));
    EXPECT_EQ(result.level_count, c.largest);
    EXPECT_EQ(alpha.jobline.trimmed(), path_);  // the name is copied to the start of the line
  }
}

// Family files written list-directed: a repeat count gives its copies as
// items, "/" ends the list.  Expected vectors by hand.
TEST_F(FamFiles, RepeatCountsAndSlash) {
  const struct {
    const char* what;
    std::string content;
    int32_t k;
    std::vector<int32_t> want;  // empty: the read fails
  } cases[] = {
      {"copies", "3*4\n2\n", 1, {4, 4, 4, 2}},
      {"copies fill the items of records", "2*7 5 9\n", 2, {7, 9}},
      {"empty items skipped", "2* 6\n", 3, {6}},
      {"lines after the slash are not read", "1 2 /\n3\n", 1, {1, 2}},
      {"a slash ends a number", "1 2/3\n4\n", 1, {1, 2}},
      {"a slash inside a record", "1 2 3 /\n4\n", 2, {}},
      {"copies of a word", "2*x\n", 1, {}},
      {"zero repeat count", "0*1\n", 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(read(c.content, c.k, ""), c.want.empty() ? 1 : 0);
    if (!c.want.empty()) {
      EXPECT_EQ(vector_read(), c.want);
    }
  }
}

// Room of 2 words holds 4 entries: a fifth must not be written past it.
TEST_F(FamFiles, CapacityIsChecked) {
  ws.x(kStart + 2) = 123.0;  // the word after the room
  EXPECT_EQ(read("1\n2\n3\n4\n", 1, "", 2), 0);
  EXPECT_EQ(vector_read(), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(read("1\n2\n3\n4\n5\n", 1, "", 2), 1);
  EXPECT_EQ(ws.x(kStart + 2), 123.0);
}

TEST_F(FamFiles, Failures) {
  struct Case {
    const char* what;
    std::string content;
    int32_t k;
    std::string qualifiers;
  };
  const Case cases[] = {
      {"shorter than the skip count", "1\n", 1, "!SKIP 3"},
      {"entry not a number", "1\nx\n", 1, ""},
      {"file ends inside a record", "1 2\n3\n", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read(c.content, c.k, c.qualifiers), 1);
  }
  code = {0, -33, 0, 0, 1};
  alpha.jobline = std::string(11, ' ') + (dir_ / "absent.txt").string();
  JobReader reader = run_job_reader(test_run_state());
  EXPECT_EQ(getfam(reader, ws, kStart, 40, code, alpha.jobline, result), 1);
  alpha.jobline.clear();
  EXPECT_EQ(getfam(reader, ws, kStart, 40, code, alpha.jobline, result), 1);
}

}  // namespace
}  // namespace ostrel
