// Level names listed with "!L" on a field definition or read from a label
// file: the scratch records (slot, name), the directory entries, the
// column sizes and the label width.  Expected values by hand: names of a
// list take consecutive slots from the slot counter, and one more slot is
// kept after each list for its end marker.
#include <gtest/gtest.h>

#include <string>

#include "support/fielddef_fixture.h"

namespace ostrel {
namespace {

using testing_support::FieldDefTest;

TEST_F(FieldDefTest, ListedNamesTakeConsecutiveSlots) {
  write_file("data.txt", "1\n");
  ASSERT_EQ(run("v !L A B C\nw !L X Y\ndata.txt\n"), 0);
  EXPECT_EQ(scratch_records(),
            (std::vector<std::string>{"       1A", "       2B", "       3C", "       5X", "       6Y"}));
  EXPECT_EQ(facode.columns.row(1).size(), 3);
  EXPECT_EQ(facode.columns.row(2).size(), 2);
  ASSERT_EQ(reord.label_block_count, 2);
  EXPECT_EQ(reord.label_block[1].block_start, 0);
  EXPECT_EQ(reord.label_block[2].block_start, 4);  // 4 slots after the first block
  EXPECT_EQ(reord.label_block[2].label_count, 2);
  EXPECT_EQ(reord.label_block[2].record_word, 2);
  EXPECT_EQ(facode.field_label_code[1], -1001);
  EXPECT_EQ(facode.field_label_code[2], -1002);
  EXPECT_EQ(slots_, 7);
}

TEST_F(FieldDefTest, ListContinuesAfterFinalComma) {
  write_file("data.txt", "1\n");
  // With the comma the list goes on with C and D; without it, C on the
  // next line is a new field.
  ASSERT_EQ(run("v !L A B,\nC D\nx\ndata.txt\n"), 0);
  EXPECT_EQ(facode.columns.row(1).size(), 4);
  EXPECT_EQ(facode.columns.count(), 2);
  EXPECT_EQ(name(2), "x");
  TearDown();
  SetUp();
  write_file("data.txt", "1\n");
  ASSERT_EQ(run("v !L A B\nC\ndata.txt\n"), 0);
  EXPECT_EQ(facode.columns.row(1).size(), 2);
  EXPECT_EQ(facode.columns.count(), 2);
  EXPECT_EQ(name(2), "C");
}

TEST_F(FieldDefTest, NamesJoinTheAlphanumericEntryOfTheSameField) {
  write_file("data.txt", "1\n");
  // "!A" reserves 6 slots from 0; the names then start again at its block
  // start: slots 1 and 2, and the counter ends at 3.
  ASSERT_EQ(run("sex !A !L M F\ndata.txt\n"), 0);
  EXPECT_EQ(reord.label_block_count, 1);
  EXPECT_EQ(facode.field_label_code[1], 1);
  EXPECT_EQ(reord.label_block[1].label_count, 2);
  EXPECT_EQ(facode.columns.row(1).size(), 2);
  EXPECT_EQ(slots_, 3);
  EXPECT_EQ(scratch_records(), (std::vector<std::string>{"       1M", "       2F"}));
}

TEST_F(FieldDefTest, NamesForAnIntegerCodedFactorAreRefused) {
  EXPECT_EQ(run("herd !I 10 !L a b\ndata.txt\n"), 1);
  EXPECT_TRUE(report_has(" Error: !L level names cannot be given for the integer-coded factor herd"));
}

TEST_F(FieldDefTest, DottedItemThatIsNoFileIsAName) {
  write_file("data.txt", "1\n");
  ASSERT_EQ(run("dose !L 1.5 2.5\ndata.txt\n"), 0);
  EXPECT_EQ(scratch_records(), (std::vector<std::string>{"       11.5", "       22.5"}));
  EXPECT_TRUE(report_has("Note: 1.5 is taken as the first class label for dose"));
}

TEST_F(FieldDefTest, LabelFile) {
  // A heading "Identity", a plain name, an indented one, a quoted one with
  // a blank (turned into "_"), a comment and a tab-separated line.
  write_file("names.txt", "Identity\nalpha\n   beta # old\n\"gam ma\" x\n\tdelta\textra\n\n");
  write_file("data.txt", "1\n");
  for (const char* job : {"v !L names.txt\ndata.txt\n", "v !L \"names.txt\"\ndata.txt\n"}) {
    SCOPED_TRACE(job);
    TearDown();
    SetUp();
    write_file("names.txt", "Identity\nalpha\n   beta # old\n\"gam ma\" x\n\tdelta\textra\n\n");
    write_file("data.txt", "1\n");
    ASSERT_EQ(run(job), 0);
    EXPECT_EQ(facode.columns.row(1).size(), 4);
    EXPECT_EQ(reord.label_block[1].label_count, 4);
    EXPECT_EQ(slots_, 5);
    EXPECT_EQ(scratch_records(),
              (std::vector<std::string>{"       1alpha ", "       2beta ", "       3gam_ma ", "       4delta "}));
    EXPECT_TRUE(report_has(" 4 level names read from names.txt: alpha ... delta"));
  }
}

TEST_F(FieldDefTest, LabelFileHeadingLinesSkipped) {
  write_file("names.txt", "first heading\nsecond heading\nred\ngreen\n");
  write_file("data.txt", "1\n");
  ASSERT_EQ(run("colour !L names.txt !LSKIP 2\ndata.txt\n"), 0);
  EXPECT_EQ(scratch_records(), (std::vector<std::string>{"       1red ", "       2green "}));
}

TEST_F(FieldDefTest, LabelWidth) {
  write_file("data.txt", "1\n");
  ASSERT_EQ(run("a !LL 24\ndata.txt\n"), 0);
  EXPECT_EQ(facode.label_width, 24);
  TearDown();
  SetUp();
  write_file("data.txt", "1\n");
  ASSERT_EQ(run("a !LL 24\nb !L abcdefghijklmnopqrstuvwxyz1234\ndata.txt\n"), 0);
  EXPECT_EQ(facode.label_width, 30);
  TearDown();
  SetUp();
  write_file("data.txt", "1\n");
  // A width beyond the longest possible label (a whole 4096-character job
  // line) is cut to it: the table of capacity x width characters stays
  // allocatable.
  ASSERT_EQ(run("a !LL 999999999\ndata.txt\n"), 0);
  EXPECT_EQ(facode.label_width, 4096);
}

TEST_F(FieldDefTest, ListFailures) {
  struct Case {
    const char* job;
    const char* failure;  // expected failure text
  };
  const Case cases[] = {
      {"v !L\ndata.txt\n", "Error parsing v  L"},        // an empty list ("!" blanked)
      {"v !L !A\ndata.txt\n", "Error parsing v  L !A"},  // also empty
      {"v !L \"\"\ndata.txt\n", "Failed opening file"},  // empty quoted name
      {"v !L \"nofile.txt\"\ndata.txt\n", "Failed opening file nofile.txt"},
      {"v !L a b,\n", ""},  // job ends on a continuation line: no text, the caller's stands
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    TearDown();
    SetUp();
    write_file("data.txt", "1\n");
    EXPECT_EQ(run(c.job), 1);
    EXPECT_EQ(failure_text(), c.failure);
    EXPECT_EQ(reord.label_block_count, 0);
  }
}

}  // namespace
}  // namespace ostrel
