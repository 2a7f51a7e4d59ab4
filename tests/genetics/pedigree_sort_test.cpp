// The pedigree sort: sorted files of small pedigrees written out by hand
// (parents in the order in which they were first met as parents, the
// second parent of a line before its first, then the other individuals in
// the order of their lines), and the faults it finds.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "genetics/pedigree_sort.h"
#include "support/pedigree_file_fixture.h"

namespace ostrel {
namespace {

class PedigreeSort : public testing_support::PedigreeFixture {
 protected:
  int32_t sort(const std::string& text, const std::string& file = "ped.txt", int64_t records = 1000) {
    table_.assign(static_cast<std::size_t>(8 * records), 0);
    args_ = SortArgs{};
    args_.file_name = write_file(file, text);
    args_.table = table_;
    args_.workspace_words = 20 * records;
    args_.upper = upper_;
    args_.channel = 7;
    return aipsrt(args_);
  }
  std::string sorted() {
    std::ifstream in(args_.file_name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  SortArgs args_;
  std::vector<int32_t> table_;
  bool upper_ = false;
};

TEST_F(PedigreeSort, ShuffledPedigreeIsWrittenParentsFirst) {
  ASSERT_EQ(sort("C A B\nA 0 0\nD C B  # a comment\n\nB * NA\nE . 0\n"), kSortOk);
  EXPECT_TRUE(args_.file_name.ends_with("ped.txt.SRT"));
  EXPECT_EQ(sorted(), "B 0 0\nA 0 0\nC A B\nD C B\nE 0 0\n");
  EXPECT_TRUE(report_has(report_lines(), "          First 4 rows are parents."));
}

TEST_F(PedigreeSort, CommaSeparatedEmptyParentsAreUnknown) {
  ASSERT_EQ(sort("K,M,\nM,,\n", "ped.csv"), kSortOk);
  EXPECT_EQ(sorted(), "M 0 0\nK M 0\n");
}

// With the upper-case flag only letters change: "{" and "[" (and bytes
// above 127) stay distinct, so no two names become one identity.
TEST_F(PedigreeSort, UpperCaseKeepsOtherBytesDistinct) {
  upper_ = true;
  ASSERT_EQ(sort("k a{ A[\nx\xe9 a{ 0\nx\xc9 A[ 0\n"), kSortOk);
  EXPECT_EQ(sorted(), "A[ 0 0\nA{ 0 0\nK A{ A[\nX\xe9 A{ 0\nX\xc9 A[ 0\n");
}

struct SortFailure {
  const char* what;
  const char* text;
  int32_t result;
  const char* report_part;
};

class PedigreeSortFailure : public PedigreeSort, public ::testing::WithParamInterface<SortFailure> {};

TEST_P(PedigreeSortFailure, FailsWithItsText) {
  const SortFailure& c = GetParam();
  EXPECT_EQ(sort(c.text), c.result);
  EXPECT_TRUE(report_has(report_lines(), c.report_part)) << c.report_part;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PedigreeSortFailure,
    ::testing::Values(SortFailure{"own parent", "A A 0\n", kSortFailed, "An individual cannot be its own parent."},
                      SortFailure{"contradiction", "A 0 0\nB A 0\nB 0 A\n", kSortFailed,
                                  " >>> Contradictory pedigree line       3   B: 0; A  c.f. A;  0"},
                      SortFailure{"cycle", "A B 0\nB A 0\n", kSortFailed,
                                  " Apparent error in pedigree relationships demonstrated"},
                      SortFailure{"own ancestor", "A C 0\nB A 0\nC B 0\n", kSortFailed,
                                  " in the following pedigree chain (youngest to oldest)."}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (char& c : n)
        if (c == ' ') c = '_';
      return n;
    });

TEST_F(PedigreeSort, ContradictionNamesTheSortedFileAsFailed) {
  EXPECT_EQ(sort("A 0 0\nB A 0\nB 0 A\n"), kSortFailed);
  EXPECT_TRUE(report_has(report_lines(), "Failed to form "));
}

TEST_F(PedigreeSort, DuplicatesAreCountedNotFatal) {
  ASSERT_EQ(sort("A 0 0\nB A 0\nB A 0\n"), kSortOk);
  EXPECT_EQ(sorted(), "A 0 0\nB A 0\n");
  EXPECT_TRUE(report_has(report_lines(), " Note: There were 1 duplicate lines in pedigree"));
}

// A table of 4 records: the identities of the file do not fit, and the
// sort says so instead of writing past the table.
TEST_F(PedigreeSort, TooSmallTableFailsWithTheWorkspaceCode) {
  EXPECT_EQ(sort("1 0 0\n2 0 0\n3 0 0\n4 1 2\n", "ped.txt", 4), kSortNoRoom);
  EXPECT_TRUE(report_has(report_lines(), " Error: Failed to SORT pedigree - out of space"));
  EXPECT_EQ(sort("1 0 0\n2 0 0\n3 0 0\n4 1 2\n", "ped.txt", 8), kSortOk);
}

// The fourth field: a first parent without a line of its own gets the
// first value met; any other identity without one of its own the second.
// D comes before C: it is met first as a parent (second parent of E).
TEST_F(PedigreeSort, FourthFieldsAreGuessedAndMarked) {
  ASSERT_EQ(sort("C A B F\nD A B M\nE C D\n"), kSortOk);
  EXPECT_EQ(sorted(),
            "B 0 0 M #Check 4th field\nA 0 0 F #Check 4th field\nD A B M\nC A B F\nE C D M #Check 4th field\n");
}

}  // namespace
}  // namespace ostrel
