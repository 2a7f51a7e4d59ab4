// Integer lists with ranges, "!FOWN" term lists in the workspace and
// "!PVAL" prediction points, inline and from files.  The expected entries
// are worked out by hand from the list layouts the readers document.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "language/intlist.h"
#include "model_fixture.h"
#include "support/run_tables.h"
#include "shared/numbers.h"
#include "shared/workspace.h"

namespace ostrel {
namespace {

using testing_support::ModelTest;

bool has_line(const std::vector<std::string>& lines, const std::string& want) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return std::string_view(l).substr(0, len_trim(l)) == want; });
}

// ---------------------------------------------------------------- getintvec

struct IntListCase {
  std::string line;
  std::vector<int32_t> entries;  // with the final 0
  int32_t end;                   // position on return
  std::string rest;              // what is left of the line, without blanks around it
};

using GetintvecLimits = ModelTest;

class Getintvec : public ModelTest, public ::testing::WithParamInterface<IntListCase> {};

TEST_P(Getintvec, Entries) {
  const IntListCase& c = GetParam();
  load_line(c.line);
  std::vector<int32_t> list(10, 99);
  int32_t count = -1;
  int32_t position = 1;
  ASSERT_TRUE(getintvec(reader, alpha.jobline, position, list, count, workin.line_length).ok());
  EXPECT_EQ(count, static_cast<int32_t>(c.entries.size()) - 1);
  EXPECT_EQ(std::vector<int32_t>(list.begin(), list.begin() + static_cast<long>(c.entries.size())), c.entries);
  EXPECT_EQ(position, c.end);
  const std::string_view left = alpha.jobline.trimmed();
  EXPECT_EQ(left.substr(std::min(left.find_first_not_of(' '), left.size())), c.rest);
}

INSTANTIATE_TEST_SUITE_P(Lines, Getintvec,
                         ::testing::Values(
                             // A range is its start and its end negated.
                             IntListCase{"!HO 1 3:7 10", {1, 3, -7, 10, 0}, 13, ""},
                             IntListCase{"!HOLD 3:-7", {3, -7, 0}, 11, ""}, IntListCase{"!HO 2,5", {2, 5, 0}, 8, ""},
                             // Eleven blanks end the list.
                             IntListCase{"!HO 1 2           5", {1, 2, 0}, 8, "5"},
                             IntListCase{"!HO 4 5 !X 6", {4, 5, 0}, 9, "!X 6"}, IntListCase{"!HO", {0}, 4, ""}));

TEST_F(GetintvecLimits, ListTooLong) {
  load_line("!HO 1 2 3 4");
  std::vector<int32_t> list(3, 99);  // two entries and the final 0
  int32_t count = 0;
  int32_t position = 1;
  const Status listed = getintvec(reader, alpha.jobline, position, list, count, workin.line_length);
  EXPECT_TRUE(listed.failed());
  EXPECT_EQ(count, 2);
  EXPECT_EQ(list, (std::vector<int32_t>{1, 2, 0}));
  EXPECT_EQ(listed.text(), "Integer list too long: no more than 2 entries fit");
}

// ---------------------------------------------------------------- getfown

class Getfown : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    ASSERT_TRUE(ws_.allocate(3000));
    ws_.map().move_to(101);
  }
  // Entry j of the "!FOWN" area that starts at word 101: ix(200 + j).
  int32_t entry(int j) { return ws_.ix(200 + j); }
  void read(std::string_view line) {
    load_line(line);
    getfown(reader, ws_);
  }
  Workspace ws_;
};

TEST_F(Getfown, StatementsInARowFormOneArea) {
  read("!FOWN A B");
  EXPECT_EQ(workin.fown_lists.first(), 2 * 101 - 1);
  EXPECT_EQ(workin.fown_lists.count(), 4);
  // Offset word, then the block: count 2, A (column 2), B (column 3).
  EXPECT_EQ(entry(1), 4);
  EXPECT_EQ(entry(2), 2);
  EXPECT_EQ(entry(3), 2);
  EXPECT_EQ(entry(4), 3);
  EXPECT_EQ(ws_.map().next_free(), 101 + (1 + 2 + 2) / 2);
  EXPECT_EQ(workin.wald_test_kind, 1);

  // The terms after ";" are marked: their columns are negated.
  read("!FOWN C ; D");
  EXPECT_EQ(entry(1), 7);
  EXPECT_EQ(entry(5), 2);
  EXPECT_EQ(entry(6), 4);
  EXPECT_EQ(entry(7), -5);
  EXPECT_EQ(ws_.map().next_free(), 101 + (4 + 2 + 2) / 2);
}

TEST_F(Getfown, StatementAfterAnotherAreaIsIgnored) {
  read("!FOWN A B");
  ws_.map().move_to(200);  // another area was taken since
  read("!FOWN C");
  EXPECT_EQ(entry(1), 4);
  EXPECT_EQ(ws_.map().next_free(), 200);
  EXPECT_TRUE(has_line(report_lines(),
                       " Warning: The !FOWN statement: !FOWN C                                 "
                       "is ignored because it is not with earlier !FOWN statements."));
}

TEST_F(Getfown, StatementThatCannotBeParsedIsIgnored) {
  read("!FOWN A = B");
  EXPECT_EQ(entry(1), 1);
  EXPECT_EQ(ws_.map().next_free(), 101);
  EXPECT_EQ(workin.wald_test_kind, 0);
  EXPECT_TRUE(has_line(report_lines(), " Error: Failed to parse !FOWN directive. !FOWN A = B"));
}

TEST_F(Getfown, NoRoomInTheWorkspace) {
  // The statement needs 999 entries after the offset word.
  ws_.release();
  ASSERT_TRUE(ws_.allocate(300));
  read("!FOWN A B");
  EXPECT_EQ(ws_.map().next_free(), 101);
  EXPECT_TRUE(has_line(report_lines(), " Error: No room in the workspace for the !FOWN directive !FOWN A B"));
}

// ---------------------------------------------------------------- rdpval

class Rdpval : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    ASSERT_TRUE(ws_.allocate(5000));
    ws_.map().move_to(1001);
  }
  int32_t read(std::string_view line) {
    load_line(line);
    int32_t ch = channel::kJob;
    return rdpval(reader, ws_, ch, false);
  }
  std::vector<double> points(int column) {
    const auto& w = facode.columns.row(column).code();
    std::vector<double> out;
    for (int i = 0; i < w[4]; ++i) out.push_back(ws_.x(w[2] + i));
    return out;
  }
  Workspace ws_;
};

TEST_F(Rdpval, InlinePoints) {
  ASSERT_EQ(read("!PVAL x 1 2.5 4"), 0);
  EXPECT_EQ(points(6), (std::vector<double>{1, 2.5, 4}));
  EXPECT_EQ(facode.columns.row(6).code()[2], 1001);
  // The points are behind the next free word, not under it.
  EXPECT_EQ(ws_.map().next_free(), 1004);
  EXPECT_TRUE(alpha.jobline.blank());
}

TEST_F(Rdpval, InlinePointsRefused) {
  ASSERT_EQ(read("!PVAL x 1 2"), 0);
  // A covariate with points already, and a factor.
  EXPECT_EQ(read("!PVAL x 7"), 1);
  EXPECT_EQ(read("!PVAL A 1 2"), 1);
  EXPECT_EQ(points(6), (std::vector<double>{1, 2}));
  EXPECT_EQ(ws_.map().next_free(), 1003);
  const auto lines = report_lines();
  EXPECT_TRUE(has_line(lines, " Warning: !PVAL x k-points    is intended to specify k (max 1000) values"));
  EXPECT_TRUE(has_line(lines, "at which the covariate x is to be predicted"));
  EXPECT_TRUE(has_line(lines, " Warning: !PVAL A k-points    is intended to specify k (max 1000) values"));
}

TEST_F(Rdpval, PointsFromAFile) {
  // A heading, a line that does not parse after the first row, and a
  // skipped column.
  const std::string file = folder_.write("pts.txt", {"x skip z", "1 100 10", "2 200 20", "bad line", "3 300 30"});
  ASSERT_EQ(read("!PVAL " + file + " x skip z"), 0);
  EXPECT_EQ(points(6), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(points(11), (std::vector<double>{10, 20, 30}));
  EXPECT_EQ(facode.columns.row(6).code()[2], 1001);
  EXPECT_EQ(facode.columns.row(11).code()[2], 1004);
  EXPECT_EQ(ws_.map().next_free(), 1007);
  EXPECT_TRUE(has_line(report_lines(), " Error: !PVAL Couldn't parse line bad line of " + file));
}

TEST_F(Rdpval, NameListContinuedOnTheNextLine) {
  const std::string file = folder_.write("pts.txt", {"5 6", "7 8"});
  follow_with({"z"});
  ASSERT_EQ(read("!PVAL " + file + " x,"), 0);
  EXPECT_EQ(points(6), (std::vector<double>{5, 7}));
  EXPECT_EQ(points(11), (std::vector<double>{6, 8}));
}

// Point files written list-directed: a row may repeat a value or end
// early with "/" (the columns it leaves out are missing).
TEST_F(Rdpval, PointsWithRepeatCountsAndSlash) {
  const std::string file = folder_.write("pts.txt", {"2*4", "5 /"});
  ASSERT_EQ(read("!PVAL " + file + " x z"), 0);
  EXPECT_EQ(points(6), (std::vector<double>{4, 5}));
  EXPECT_EQ(points(11), (std::vector<double>{4, kMissing}));
}

TEST_F(Rdpval, Failures) {
  const std::string file = folder_.write("pts.txt", {"1 2"});
  const std::string empty = folder_.write("none.txt", {"heading only"});
  // A name that is not a data variable.
  EXPECT_EQ(read("!PVAL " + file + " x nosuch"), 1);
  EXPECT_EQ(held_messages().back(), "3:nosuch is not a variable in the data");
  // No data rows.
  EXPECT_EQ(read("!PVAL " + empty + " x"), 1);
  // The first word beyond character 80.
  EXPECT_EQ(read("!PVAL" + std::string(80, ' ') + "x 1"), 1);
  EXPECT_EQ(ws_.map().next_free(), 1001);
  EXPECT_EQ(facode.columns.row(6).code()[4], 0);
  const auto lines = report_lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with(" FAILED to parse/process: !PVAL "); }));
  EXPECT_TRUE(has_line(lines, " Error: !PVAL found no rows of 1 values in " + empty));
}

}  // namespace
}  // namespace ostrel
