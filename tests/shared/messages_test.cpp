// The deferred message list: storing, de-duplication, replacement when
// full, levels, the q7verror front end, printing and clearing.
#include "shared/messages.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/channel_capture.h"
#include "shared/blocks/q7vxer.h"
#include "support/block_start.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;

constexpr int kChannel = 41;

class MessageList : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::start_first_run(); }
  void TearDown() override { q7vxer.reset(); }

  static std::vector<int> held_severities() {
    std::vector<int> s;
    for (int i = 1; i <= 20; ++i) s.push_back(q7vxer.severity[i]);
    return s;
  }
  static std::vector<std::string> held_texts() {
    std::vector<std::string> t;
    for (int i = 1; i <= 20; ++i) t.emplace_back(q7vxer.text[i].trimmed());
    return t;
  }
};

std::string slot_name(int i) { return "M" + std::string(i < 10 ? "0" : "") + std::to_string(i); }

TEST_F(MessageList, StoresInOrderOfArrival) {
  q7vcormsg("First", 3);
  q7vcormsg("Second", 1);
  EXPECT_EQ(q7vxer.severity[1], 3);
  EXPECT_EQ(q7vxer.text[1].trimmed(), "First");
  EXPECT_EQ(q7vxer.severity[2], 1);
  EXPECT_EQ(q7vxer.text[2].trimmed(), "Second");
  EXPECT_EQ(q7vxer.severity[3], 0);
}

TEST_F(MessageList, HoldsEachTextOnce) {
  q7vcormsg("Singular matrix", 3);
  q7vcormsg("Singular matrix", 3);
  EXPECT_EQ(q7verrlev(1), 1);

  // Trailing blanks do not make a text different.
  q7vcormsg("Singular matrix     ", 3);
  EXPECT_EQ(q7verrlev(1), 1);

  // The held copy ends the scan whatever the new severity: it stays a Warning.
  q7vcormsg("Singular matrix", 4);
  EXPECT_EQ(q7verrlev(1), 1);
  EXPECT_EQ(q7vxer.severity[1], 3);
}

TEST_F(MessageList, CutsTextsTo72AndComparesOver72) {
  const std::string head(72, 'A');
  q7vcormsg(head + "BBBBBBBB", 3);
  EXPECT_EQ(q7vxer.text[1].trimmed(), head);
  // Differs only after position 72: the same message.
  q7vcormsg(head + "CCCC", 4);
  EXPECT_EQ(q7verrlev(1), 1);
  // Differs at position 72: a new message.
  q7vcormsg(std::string(71, 'A') + "Z", 4);
  EXPECT_EQ(q7verrlev(1), 2);
}

TEST_F(MessageList, ClearedSlotsDoNotHoldTheirOldTexts) {
  q7vcormsg("Old message", 1);
  q7vcormsg("", 0);
  // The old text is still in slot 1 but no longer held: the message is
  // stored again, with its new severity.
  q7vcormsg("Old message", 4);
  EXPECT_EQ(q7vxer.severity[1], 4);
  EXPECT_EQ(q7verrlev(1), 1);
}

// Replacement when all 20 slots are full.  `held` gives the severities of
// slots 1..20 (texts M01..M20); `given_up` is the slot that must make room,
// worked out by hand from the rule (oldest Note; else, unless the new
// message is a Note, the oldest Notice; else, unless it is below Warning,
// the oldest Warning; else, unless it is below Error, slot 1), 0 when
// nothing is given up and slot 20 becomes "More messages not reported".
struct FullCase {
  const char* what;
  const char* held;
  int incoming;
  int given_up;
};

void PrintTo(const FullCase& c, std::ostream* os) { *os << c.what; }

class FullList : public MessageList, public ::testing::WithParamInterface<FullCase> {};

TEST_P(FullList, GivesUpTheLeastSevereOrReportsMore) {
  const FullCase& c = GetParam();
  std::vector<int> sev;
  std::vector<std::string> txt;
  for (int i = 1; i <= 20; ++i) {
    sev.push_back(c.held[i - 1] - '0');
    txt.push_back(slot_name(i));
    q7vcormsg(txt.back(), sev.back());
  }
  ASSERT_EQ(held_severities(), sev);

  q7vcormsg("NEW", c.incoming);

  if (c.given_up == 0) {
    sev[19] = 4;
    txt[19] = "More messages not reported";
  } else {
    sev.erase(sev.begin() + (c.given_up - 1));
    txt.erase(txt.begin() + (c.given_up - 1));
    sev.push_back(c.incoming);
    txt.push_back("NEW");
  }
  EXPECT_EQ(held_severities(), sev) << c.what;
  EXPECT_EQ(held_texts(), txt) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullList,
    ::testing::Values(FullCase{"twenty Errors and a Note", "44444444444444444444", 1, 0},
                      FullCase{"twenty Warnings and an Error", "33333333333333333333", 4, 1},
                      FullCase{"the oldest Note goes first", "33331333313333333333", 3, 5},
                      FullCase{"a Note goes even for an Error", "43414444144444444444", 4, 4},
                      FullCase{"twenty Notes and an Error", "11111111111111111111", 4, 1},
                      FullCase{"twenty Notices and a Note", "22222222222222222222", 1, 0},
                      FullCase{"twenty Notices and a Notice", "22222222222222222222", 2, 1},
                      FullCase{"Notices among Errors and a Note", "44244442444444444444", 1, 0},
                      FullCase{"Notices among Errors and a Notice", "44244442444444444444", 2, 3},
                      FullCase{"twenty Warnings and a Notice", "33333333333333333333", 2, 0},
                      FullCase{"twenty Errors and a Warning", "44444444444444444444", 3, 0},
                      FullCase{"Warnings among Errors and a Warning", "44434444344444444444", 3, 4},
                      FullCase{"twenty Errors and an Error", "44444444444444444444", 4, 1},
                      FullCase{"twenty Errors and a code-5 message", "44444444444444444444", 5, 1}),
    [](const ::testing::TestParamInfo<FullCase>& info) { return "case" + std::to_string(info.index); });

TEST_F(MessageList, FullListKeepsAHeldTextUnchanged) {
  for (int i = 1; i <= 20; ++i) q7vcormsg(slot_name(i), 4);
  const auto before = held_texts();
  q7vcormsg("M07", 1);
  EXPECT_EQ(held_texts(), before);
  EXPECT_EQ(q7verrlev(4), 20);
}

TEST_F(MessageList, CountsSlotsAtOrAboveALevel) {
  q7vcormsg("a Note", 1);
  q7vcormsg("a Notice", 2);
  q7vcormsg("a Warning", 3);
  q7vcormsg("another Warning", 3);
  q7vcormsg("an Error", 4);
  q7vcormsg("a severe message", 5);
  // level -> slots with severity >= level; the 14 empty slots count at 0.
  const std::vector<std::pair<int, int>> expected = {{-1, 20}, {0, 20}, {1, 6}, {2, 5}, {3, 4}, {4, 2}, {5, 1}, {6, 0}};
  for (const auto& [level, count] : expected) EXPECT_EQ(q7verrlev(level), count) << "level " << level;
}

TEST_F(MessageList, FrontEndMapsLevelsToSeverities) {
  // q7verror level -> severity stored: 1..3 move up by one, 4 and 5 pass.
  const std::vector<std::pair<int, int>> cases = {{1, 2}, {2, 3}, {3, 4}, {4, 4}, {5, 5}};
  for (const auto& [level, sev] : cases) {
    q7vxer.reset();
    q7verror("Some message", level);
    EXPECT_EQ(q7vxer.severity[1], sev) << "level " << level;
  }
}

TEST_F(MessageList, ClearingCodes) {
  for (int code : {0, -1, -2, -3, -4, -5}) {
    q7vxer.reset();
    q7vcormsg("one", 1);
    q7vcormsg("two", 4);
    q7vcormsg("ignored", code);
    EXPECT_EQ(q7verrlev(1), 0) << "code " << code;
  }
  // Through the front end as well.
  q7verror("kept", 3);
  q7verror("", 0);
  EXPECT_EQ(q7verrlev(1), 0);
}

TEST_F(MessageList, PrintsLabelsAndContinuations) {
  q7verror("Model has 3 terms", 1);             // Notice
  q7vcormsg("First note   ", 1);                // Note, trailing blanks dropped
  q7verror("Singular matrix", 2);               // Warning
  q7vcormsg("check the model terms", 3);        // continuation of the Warning
  q7verror("Data file not found", 3);           // Error
  q7vcormsg("Severe thing", 5);                 // code 5: printed as an Error
  q7vcormsg("\xEDtem with accent", 1);          // byte 0xED is above 'a': continuation
  q7vcormsg("[bracket] text", 2);               // '[' is below 'a': labelled
  q7vcormsg(std::string(72, 'X') + "tail", 3);  // cut to 72 when stored

  ChannelCapture out(kChannel);
  q7vcormsg("", kChannel);
  // Each labelled line: a blank, the 7-character label, ": ", the text.
  const std::vector<std::string> expected = {
      "",
      "  Notice: Model has 3 terms",
      "    Note: First note",
      " Warning: Singular matrix",
      "        : check the model terms",
      "   Error: Data file not found",
      "   Error: Severe thing",
      "        : \xEDtem with accent",
      "  Notice: [bracket] text",
      " Warning: " + std::string(72, 'X'),
  };
  EXPECT_EQ(out.lines(), expected);
  EXPECT_EQ(q7verrlev(1), 9);  // a positive code keeps the list
}

TEST_F(MessageList, NegativeCodePrintsThenClears) {
  q7verror("Singular matrix", 2);
  {
    ChannelCapture out(kChannel);
    q7verror("", -kChannel);
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"", " Warning: Singular matrix"}));
  }
  EXPECT_EQ(q7verrlev(1), 0);

  // An empty list prints nothing, not even the empty line.
  ChannelCapture out(kChannel);
  q7vcormsg("", kChannel);
  EXPECT_TRUE(out.lines().empty());
}

TEST_F(MessageList, FrontEndPrintsThroughOtherLevels) {
  q7verror("Note through the front end", 4);
  ChannelCapture out(kChannel);
  q7verror("", kChannel);
  EXPECT_EQ(out.lines(), (std::vector<std::string>{"", "   Error: Note through the front end"}));
}

}  // namespace
}  // namespace ostrel
