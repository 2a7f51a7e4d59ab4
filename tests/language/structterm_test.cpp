// Structure-term expansion (aimstrip): inline structure parameters and
// "!<" ... "!>" value groups become MODIFY statements in the statement
// holder, at() level lists inside structure terms become one term per
// level.  Expected lines and statements are written out by hand from the
// rules; the fixture's site has 3 levels and yield is a variate.
#include "language/structterm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_tables.h"
#include "support/term_fixture.h"

namespace ostrel {
namespace {

using testing_support::TermTest;

class StructTermTest : public TermTest {
 protected:
  // Runs aimstrip on the line; later lines come from `following`.
  void strip(const std::string& line, const std::vector<std::string>& following = {}) {
    follow_with(following);
    load_line(line);
    aimstrip(reader);
  }
};

using Lines = std::vector<std::string>;

TEST_F(StructTermTest, OneLineRewrites) {
  struct Case {
    const char* line;
    const char* rewritten;
    Lines statements;
    Lines held;  // deferred messages, "severity:text"
  };
  const Case cases[] = {
      // Inline values of each structure component; the statements name the
      // term as it is left on the line.
      {"y   mu ar1(row,0.3).ar1(col,0.5)",
       "y   mu ar1(row).ar1(col)",
       {"MODIFY ar1(row).ar1(col);ar1(row) !IN 0.3", "MODIFY ar1(row).ar1(col);ar1(col) !IN 0.5"},
       {}},
      // A leading "-": the values are cut but not held.
      {"y   mu -ar1(row,0.3)", "y   mu -ar1(row)", {}, {}},
      // Extra text holding "!" is passed as it stands; a blank after "("
      // is removed.
      {"y   us( Trait,!GP) units", "y   us(Trait) units", {"MODIFY us(Trait);us(Trait) !GP"}, {}},
      // A value group on the line: removed with its marks.
      {"y   mu us(Trait) !< 1 0.1 1 !> units", "y   mu us(Trait)  units", {"MODIFY us(Trait); 1 0.1 1"}, {}},
      // Each group belongs to the term just before it.
      {"y ar1(row) !< 0.3 !> ar1(col) !< 0.5 !>",
       "y ar1(row)  ar1(col)",
       {"MODIFY ar1(row); 0.3", "MODIFY ar1(col); 0.5"},
       {}},
      // A group after a term that is no structure term is held all the same.
      {"y site !< 1 !>",
       "y site",
       {"MODIFY site; 1"},
       {"4: !< needs to be preceded by a variance structure model term"}},
      // at() lists: one copy per level, the rest of the term kept.
      {"y at(site,1:3).ar1(row)", "y at(site,1).ar1(row) at(site,2).ar1(row) at(site,3).ar1(row)", {}, {}},
      {"y at(site).ar1(row)", "y at(site,1).ar1(row) at(site,2).ar1(row) at(site,3).ar1(row)", {}, {}},
      // A factor of size 1 gives 2 levels; so does a number below 3.
      {"y at(yield).ar1(row)", "y at(yield,1).ar1(row) at(yield,2).ar1(row)", {}, {}},
      {"y sat(2).ar1(row)", "y sat(2,1).ar1(row) sat(2,2).ar1(row)", {}, {}},
      {"y at(4).id(row)", "y at(4,1).id(row) at(4,2).id(row) at(4,3).id(row) at(4,4).id(row)", {}, {}},
      // A list in the order written, blanks for commas; each copy's values
      // are cut with their own statement.
      {"y at(site 3 1).ar1(row,0.4) mu",
       "y at(site,3).ar1(row) at(site,1).ar1(row) mu",
       {"MODIFY at(site,3).ar1(row);ar1(row) !IN 0.4", "MODIFY at(site,1).ar1(row);ar1(row) !IN 0.4"},
       {}},
      // Levels of four digits are written whole.
      {"y at(site,1000).ar1(row)", "y at(site,1000).ar1(row)", {}, {}},
      // Model functions keep their arguments.
      {"y pol(yield,3) fac(x,2) xfa(site,2) and(site,0.5) fam(x,2) ide(id,1) spl(yield,7)",
       "y pol(yield,3) fac(x,2) xfa(site,2) and(site,0.5) fam(x,2) ide(id,1) spl(yield,7)",
       {},
       {}},
      // A ")" glued to the next word opens the line after it.
      {"y ar1(row)x", "y ar1(row) x", {}, {"4:Badly formed model term ar1(row)x..."}},
      // Failures of an at() list leave the term as written.
      {"y at(site,1,x).ar1(row)",
       "y at(site,1,x).ar1(row)",
       {},
       {"4:Expected a Number at x", "4:Failed to parse at(site,1,x)"}},
      {"y at(site,3:1).ar1(row)",
       "y at(site,3:1).ar1(row)",
       {},
       {"4:Expected a Number at 3:1", "4:Failed to parse at(site,3:1)"}},
      {"y at(soil).ar1(row)",
       "y at(soil).ar1(row)",
       {},
       {"3:Unrecognised function in model term soil", "4:Failed to parse at(soil)"}},
  };
  for (const auto& c : cases) {
    define_fields();
    q7vxer.reset();
    holder_.reset();
    holder_ = std::make_unique<testing_support::ChannelCapture>(channel::kSideTable);
    strip(c.line);
    EXPECT_EQ(line_text(), c.rewritten) << c.line;
    EXPECT_EQ(workin.line_length, static_cast<int32_t>(std::string(c.rewritten).size()) + 1) << c.line;
    EXPECT_EQ(held_statements(), c.statements) << c.line;
    EXPECT_EQ(held_messages(), c.held) << c.line;
  }
}

// Values written ahead of qualifiers in a component are initial values as
// plain values are: "!IN" goes before them and the qualifiers follow.  A
// comma inside the component's factor does not end the factor.
TEST_F(StructTermTest, ValuesAheadOfQualifiers) {
  const struct {
    const char* line;
    const char* rewritten;
    Lines statements;
  } cases[] = {
      {"y mu ar1(site,0.3 !GF)", "y mu ar1(site)", {"MODIFY ar1(site);ar1(site) !IN 0.3 !GF"}},
      {"residual ieuc(fac(x,y), 0.9048 !GF)",
       "residual ieuc(fac(x,y))",
       {"MODIFY ieuc(fac(x,y));ieuc(fac(x,y)) !IN 0.9048 !GF"}},
      {"residual ieuc(fac(x,y), 0.5)", "residual ieuc(fac(x,y))", {"MODIFY ieuc(fac(x,y));ieuc(fac(x,y)) !IN 0.5"}},
  };
  for (const auto& c : cases) {
    define_fields();
    holder_.reset();
    holder_ = std::make_unique<testing_support::ChannelCapture>(channel::kSideTable);
    strip(c.line);
    EXPECT_EQ(line_text(), c.rewritten) << c.line;
    EXPECT_EQ(held_statements(), c.statements) << c.line;
  }
}

TEST_F(StructTermTest, ValueGroupOverSeveralLines) {
  // Four statement lines, each but the last ending in " ,"; the text after
  // "!>" joins the part before "!<" (one blank between).
  strip("y mu us(Trait) !<", {"1", "0.1", "1 !> units", "next line"});
  EXPECT_EQ(line_text(), "y mu us(Trait)   units");
  EXPECT_EQ(held_statements(), (Lines{"MODIFY us(Trait); ,", "1 ,", "0.1 ,", "1"}));
  EXPECT_TRUE(held_messages().empty());
}

TEST_F(StructTermTest, ValueGroupValuesOnTheFirstLine) {
  strip("y mu us(Trait) !< 1", {"0.1", "1 !>"});
  EXPECT_EQ(line_text(), "y mu us(Trait)");
  EXPECT_EQ(held_statements(), (Lines{"MODIFY us(Trait); 1 ,", "0.1 ,", "1"}));
}

TEST_F(StructTermTest, NegatedTermKeepsItsGroupOutOfTheHolder) {
  strip("y mu -us(Trait) !< 1", {"0.1 1 !> units"});
  EXPECT_EQ(line_text(), "y mu -us(Trait)   units");
  EXPECT_TRUE(held_statements().empty());
}

TEST_F(StructTermTest, UnclosedValueGroupWritesNothing) {
  // The input ends before "!>": the line keeps its part before "!<" and no
  // unfinished statement reaches the holder.
  strip("y mu us(Trait) !< 1", {"0.1"});
  EXPECT_EQ(line_text(), "y mu us(Trait)");
  EXPECT_TRUE(held_statements().empty());
  EXPECT_EQ(held_messages(), Lines{"4:No !> closes the !< group of us(Trait)"});
}

TEST_F(StructTermTest, TermClosedTwoLinesLaterIsOneLine) {
  strip("y mu ar1(row,0.3).ar1(col,", {"0.5", ") site", "not read"});
  EXPECT_EQ(line_text(), "y mu ar1(row).ar1(col) site");
  EXPECT_EQ(held_statements(),
            (Lines{"MODIFY ar1(row).ar1(col);ar1(row) !IN 0.3", "MODIFY ar1(row).ar1(col);ar1(col) !IN 0.5"}));
}

TEST_F(StructTermTest, UnmatchedParenthesesAreReported) {
  strip("y mu ar1(row", {"0.3"});
  EXPECT_EQ(report_lines(), (Lines{" Error: Failed to match parentheses in model term", "y mu ar1(row0.3"}));
  EXPECT_EQ(line_text(), "y mu ar1(row0.3");
}

TEST_F(StructTermTest, ShorterLineGoesToTheScreen) {
  strip("y mu ar1(row,0.3) units");
  EXPECT_EQ(screen_lines(), Lines{"y mu ar1(row) units"});
  // A line that did not get shorter is not shown.
  screen_.reset();
  screen_ = std::make_unique<testing_support::ChannelCapture>(channel::kScreen);
  strip("y at(site,1:2).ar1(row)");
  EXPECT_TRUE(screen_lines().empty());
}

TEST_F(StructTermTest, ExpansionBeyondTheLineIsRefused) {
  // 2000 copies of about 20 characters exceed the 4046 characters allowed.
  strip("y at(site,1:2000).ar1(row) units");
  EXPECT_EQ(line_text(), "y at(site,1:2000).ar1(row) units");
  EXPECT_EQ(held_messages(), (Lines{"4:Expanded model line too long!", "4:Failed to parse at(site,1:2000)"}));
}

TEST_F(StructTermTest, AtStringOfMoreThan190CharactersIsRefused) {
  std::string list;
  for (int i = 0; i < 100; ++i) list += "1,";
  list += "1";
  const std::string term =
      "at(site," + list + ").ar1(row)";  // at() string of 210 characters; the Error shows its first 20
  strip("y " + term);
  EXPECT_EQ(line_text(), "y " + term);
  EXPECT_EQ(held_messages(), (Lines{"4:at() string is too long", "4:Failed to parse at(site,1,1,1,1,1,1,"}));
}

TEST_F(StructTermTest, JoinedLinesBeyondTheJobLineAreRefused) {
  // 3506 + 701 characters do not fit the 4095 of a job line: the first
  // line is kept as it was.
  const std::string first = "y ar1(" + std::string(3500, 'a');
  strip(first, {std::string(700, 'b') + ")"});
  EXPECT_EQ(line_text(), first);
  EXPECT_EQ(held_messages(), Lines{"4:Expanded model line too long!"});

  // The text after a closing "!>" that would not fit (3213 + 1 + 901) is
  // dropped with the same Error; the part before "!<" stays.
  q7vxer.reset();
  const std::string before = "y " + std::string(3200, 'c') + " us(Trait)";
  strip(before + " !< 1", {"0.1 !> " + std::string(900, 'd')});
  EXPECT_EQ(line_text(), before);
  EXPECT_EQ(held_messages(), Lines{"4:Expanded model line too long!"});
}

TEST_F(StructTermTest, StatementHolderNotOpenIsAnError) {
  holder_.reset();  // channel 8 closed
  strip("y ar1(row,0.3)");
  EXPECT_EQ(line_text(), "y ar1(row)");
  EXPECT_EQ(held_messages(), Lines{"4:Failed to hold MODIFY statement: MODIFY ar1(row);ar1(row) !IN 0.3"});
}

}  // namespace
}  // namespace ostrel
