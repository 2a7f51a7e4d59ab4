// Option letters: the digit reader and the top line of options.
#include <gtest/gtest.h>

#include <sstream>

#include "support/channel_capture.h"
#include "run/options.h"
#include "support/run_tables.h"
#include "support/block_start.h"
#include "support/fatal_stop.h"

namespace ostrel {
namespace {

using testing_support::expect_fatal_stop;

TEST(Options, InhereReadsSignAndAtMostEightCharacters) {
  struct Case {
    const char* text;
    int32_t value;
  };
  // By hand: an optional "-", then digits up to the 8th character.
  const Case cases[] = {{"-12x", -12},
                        {"123456789", 12345678},
                        {"-123456789", -1234567},
                        {"abc", 0},
                        {"", 0},
                        {"-", 0},
                        {"4X", 4},
                        {"007", 7},
                        {"12 34", 12}};
  for (const auto& c : cases) EXPECT_EQ(inhere(c.text), c.value) << c.text;
}

TEST(Options, TopLineWorkspaceRequest) {
  struct Case {
    const char* optstring;
    int32_t megabytes;
  };
  // By hand: S v -> 8 * 2^max(v,2) for v < 10, else v; W v -> 1024 *
  // max(v,1) for v <= 32, else v; the larger of the two; lower case ignored.
  const Case cases[] = {{"!S4", 128},    {"!S", 32},   {"!S1", 32},  {"!S9", 4096},   {"!S10", 10},
                        {"!W2", 2048},   {"!W", 1024}, {"!W33", 33}, {"!W32", 32768}, {"!S4W2", 2048},
                        {"!S9W1", 4096}, {"!s4w2", 0}, {"!XL", 0}};
  for (const auto& c : cases) EXPECT_EQ(topline_workspace_request(c.optstring), c.megabytes) << c.optstring;
}

class TopLine : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::start_first_run(); }

  // Runs the top-line reader as the job driver calls it: the option word
  // with its leading "!", the command-line arguments saved, a workspace of
  // 32 MB as requested.
  void read(const std::string& option_word, const std::string& top_line, const std::string& cl_args = "",
            const std::string& keyboard = "") {
    alpha.optstring = option_word;
    alpha.argstring = cl_args;
    saved = cl_args;
    alpha.jobline = top_line;
    workin.line_length = static_cast<int32_t>(alpha.jobline.len_trim()) + 1;
    std::istringstream in(keyboard);
    testing_support::ChannelCapture screen(6);
    aicmdl(test_run_state(), 0, 4000000, saved, 0, in);
    screen_lines = screen.lines();
  }

  FixedText<200> saved;
  std::vector<std::string> screen_lines;
};

TEST_F(TopLine, OptionsTable) {
  struct Case {
    const char* option_word;  // as the driver holds it
    const char* top_line;
    const char* cl_args;
    const char* optstring;  // expected
    const char* argstring;
    const char* outfolder;
    const char* continuation;
    bool tsv, msv;
    int32_t device;
    int32_t status;
  };
  // Expectations written by hand from the option rules: letters already in
  // the option word are kept, new ones are appended with their numbers.
  const Case cases[] = {
      // "!-" form: the command line wins; the rest of the line is arguments.
      {"!S4", "!-S8 L", "", "!S4L", "", "", "*DEFAULT*", false, false, -1, 128},
      {"!", "!-QL myjobarg", "", "!QL", "myjobarg", "", "*DEFAULT*", false, false, -1, -1},
      {"!", "!-QL myjobarg", "cl1 cl2", "!QL", "cl1 cl2", "", "*DEFAULT*", false, false, -1, -1},
      {"!", "!-g6s9 a", "", "!g6s9", "a", "", "*DEFAULT*", false, false, -1, -1},
      {"!", "!-G6S9", "", "!G6S9", "", "", "*DEFAULT*", false, false, 6, 4096},
      // Qualifier form.
      {"!", "!ARGS a b !OUT res", "", "!", "a b", "res", "*DEFAULT*", false, false, -1, -1},
      {"!", "!ARGS a b !OUT res", "x y", "!", "x y", "res", "*DEFAULT*", false, false, -1, -1},
      {"!", "!TSV", "", "!C2", "", "", "*DEFAULT*", true, false, -1, -1},
      {"!", "!MSV !L", "", "!C3L", "", "", "*DEFAULT*", false, true, -1, -1},
      {"!", "!C old.rsv", "", "!C", "", "", "old.rsv", false, false, -1, -1},
      {"!", "!C 2 run1.tsv", "", "!C2", "", "", "run1.tsv", true, false, -1, -1},
      {"!", "!PNG", "", "!", "", "", "*DEFAULT*", false, false, 21, -1},
      {"!", "!PNG 5", "", "!", "", "", "*DEFAULT*", false, false, 5, -1},
      {"!", "!PNG 99", "", "!", "", "", "*DEFAULT*", false, false, 21, -1},
      {"!", "!HPG", "", "!", "", "", "*DEFAULT*", false, false, 1, -1},
      {"!", "!HPG 2", "", "!", "", "", "*DEFAULT*", false, false, 12, -1},
      {"!", "!png !bmp", "", "!", "", "", "*DEFAULT*", false, false, 21, -1},
      {"!", "!S 4", "", "!S4", "", "", "*DEFAULT*", false, false, -1, 128},
      {"!", "!S4", "", "!S4", "", "", "*DEFAULT*", false, false, -1, 128},
      {"!", "!W 2", "", "!W2", "", "", "*DEFAULT*", false, false, -1, 2048},
      {"!", "!S 4 !W 2", "", "!S4W2", "", "", "*DEFAULT*", false, false, -1, 2048},
      {"!S9", "!S 4", "", "!S9", "", "", "*DEFAULT*", false, false, -1, 4096},
      {"!", "!D 2 !E", "", "!DE", "", "", "*DEFAULT*", false, false, -1, -1},
      {"!", "!G 6 !Y 3 !R", "", "!G6RY3", "", "", "*DEFAULT*", false, false, 6, -1},
      {"!", "!H 5 !X", "", "!H5X", "", "", "*DEFAULT*", false, false, 5, -1},
      {"!", "!G 40", "", "!G40", "", "", "*DEFAULT*", false, false, 40, -1},  // not capped at 22
      {"!", "!G 23", "", "!G23", "", "", "*DEFAULT*", false, false, 23, -1},  // PDF files
      {"!", "!B !L !N !O !Q !T !V 2 !J 3", "", "!BJ3LNOQTV2", "", "", "*DEFAULT*", false, false, -1, -1},
  };
  for (const auto& c : cases) {
    SetUp();
    read(c.option_word, c.top_line, c.cl_args);
    const std::string label = std::string(c.option_word) + " | " + c.top_line;
    EXPECT_EQ(alpha.optstring.trimmed(), c.optstring) << label;
    EXPECT_EQ(alpha.optfirst20.trimmed(), std::string(c.optstring).substr(0, 20)) << label;
    EXPECT_EQ(alpha.argstring.trimmed(), c.argstring) << label;
    EXPECT_EQ(alpha.outfolder.trimmed(), c.outfolder) << label;
    EXPECT_EQ(workch.continuation_name.trimmed(), c.continuation) << label;
    EXPECT_EQ(worklg.tsv_continue, c.tsv) << label;
    EXPECT_EQ(worklg.msv_continue, c.msv) << label;
    EXPECT_EQ(facode.graphics_device, c.device) << label;
    EXPECT_EQ(facode.workspace_status, c.status) << label;
    EXPECT_NE(facode.topline_marker, -1) << label;  // the top line is read once per process
    EXPECT_TRUE(alpha.jobline.blank()) << label;
  }
}

TEST_F(TopLine, OutputFolderPositionAndHLetter) {
  read("!", "!ARGS a b !OUT res");
  EXPECT_EQ(facode.output_folder_position, 11);  // "!OUT" starts at character 11
  read("!", "!H 5");
  EXPECT_EQ(facode.h_letter_position, 2);
  EXPECT_EQ(facode.output_folder_position, 0);
}

TEST_F(TopLine, WorkspaceRequestIgnoredWhenAlreadyReduced) {
  facode.workspace_status = -2;
  read("!", "!S 9");
  EXPECT_EQ(facode.workspace_status, -2);
}

TEST_F(TopLine, AskRepeatsUntilReplyHoldsDash) {
  read("!", "!ASK run options", "", "no options here\n-QL arg1 arg2\n");
  EXPECT_EQ(alpha.optstring.trimmed(), "!QL");
  EXPECT_EQ(alpha.argstring.trimmed(), "arg1 arg2");
  // The question was asked twice.
  const std::vector<std::string> once = {" Enter option string with leading -, then arguments",
                                         " Option letters are: BCDEFGHILNOQRSWX. !ASK run options"};
  ASSERT_EQ(screen_lines.size(), 4u);
  EXPECT_EQ(screen_lines[0], once[0]);
  EXPECT_EQ(screen_lines[1], once[1]);
  EXPECT_EQ(screen_lines[2], once[0]);
}

TEST_F(TopLine, AskStopsInSilentModeAndAtEndOfInput) {
  facode.silent = -1;
  expect_fatal_stop([this] { read("!Q", "!ASK"); });
  facode.silent = 0;
  // No reply can come: the question is not asked for ever.
  expect_fatal_stop([this] { read("!", "!ASK", "", ""); });
}

}  // namespace
}  // namespace ostrel
