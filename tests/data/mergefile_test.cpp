// Reading the lines of merge input files into fields, and the output style
// of a merged file's name.  Expected fields worked out from the reading
// rules: tabs and commas separate, an empty field between commas (or at
// either end of the line) reads as "*", "#" starts a comment.
#include "data/mergefile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

std::vector<std::string> fields(const std::string& raw, bool& significant) {
  MergeLine line;
  significant = split_merge_line(raw, line);
  std::vector<std::string> out;
  for (int32_t i = 1; i <= line.field_count(); ++i) out.emplace_back(line.field(i));
  return out;
}

TEST(MergeFile, LinesSplitIntoFields) {
  struct Case {
    std::string raw;
    std::vector<std::string> fields;
  };
  const std::vector<Case> cases = {
      {"id a b", {"id", "a", "b"}},
      {"  id\ta,b  ", {"id", "a", "b"}},
      {"1,,3", {"1", "*", "3"}},        // two adjacent commas: three fields
      {"1, ,3", {"1", "3"}},            // a comma, blanks and a comma: two
      {",2,3,", {"*", "2", "3", "*"}},  // empty first and last fields
      {"1 2 # a comment", {"1", "2"}},
      {"1 2\r", {"1", "2"}},
      {std::string(30, 'k') + " v", {std::string(30, 'k'), "v"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    bool significant = false;
    EXPECT_EQ(fields(c.raw, significant), c.fields);
    EXPECT_TRUE(significant);
  }
  for (const std::string blank : {"", "   ", "# only a comment", "\r"}) {
    bool significant = true;
    fields(blank, significant);
    EXPECT_FALSE(significant) << blank;
  }
}

TEST(MergeFile, OutputStyleFollowsTheNameEnding) {
  EXPECT_EQ(merge_style_of("m.csv"), MergeStyle::kCommas);
  EXPECT_EQ(merge_style_of("m.CSV"), MergeStyle::kCommas);
  EXPECT_EQ(merge_style_of("m.txt"), MergeStyle::kTabs);
  EXPECT_EQ(merge_style_of("m.TXT"), MergeStyle::kTabs);
  EXPECT_EQ(merge_style_of("m.dat"), MergeStyle::kBlanks);
  EXPECT_EQ(merge_style_of("m.Csv"), MergeStyle::kBlanks);
  EXPECT_EQ(merge_style_of("m"), MergeStyle::kBlanks);
}

}  // namespace
}  // namespace ostrel
