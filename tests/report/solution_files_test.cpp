// The solution file: heading, labels and lines of each effect, checked on
// the densely solved model of support/report_fixture.h.
#include "report/solution_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/messages.h"
#include "support/block_start.h"
#include "support/channel_capture.h"
#include "support/report_fixture.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;
using testing_support::ReportModel;

// The fixture gives the tests the four-blank separator of the plain layout and the outlier counter
// that the writers carry from call to call. GoogleTest builds a new fixture object for each test,
// so the counter starts at 0 every time and no count leaks from one test into the next.
class SolutionFileTest : public ::testing::Test {
 protected:
  // The run state is started afresh because a later test expects exactly one warning on record,
  // whatever ran before it in the same process.
  void SetUp() override { testing_support::start_first_run(); }
  FixedText<4> plain{"    "};
  int32_t counter = 0;
};

// numpy (/usr/bin/python3 tests/report/dense_reference.py): b = inv(C) @ W.T @ y and se = sqrt(diag(inv(C)) * 2.0) for the
// fixture's C = W'W + diag(0,0,0,2,2,2).
const double kNumpySolutions[] = {0.0,
                                  3.4161764705882334,
                                  4.424421151439297,
                                  0.8803191489361706,
                                  0.13210262828535568,
                                  -0.16151439299123893,
                                  0.02941176470588214};
// The factor 2.0 under the root is the fixture's sigma^2, so these figures are already on the
// printed scale.
const double kNumpyStandardErrors[] = {0.0,
                                       1.445072764298617,
                                       1.6439577233753018,
                                       0.4495860980662859,
                                       0.7902725247211632,
                                       0.7902725247211632,
                                       0.8043996665398437};

// The six equations are split by position: A holds 1 and 2, the covariate x holds 3, and u holds 4
// to 6. One heading is followed by three aidsln calls on the same channel, so the order of the
// calls is the order of the expected lines.
TEST_F(SolutionFileTest, DenseSolveGivesTheLinesOfEveryTerm) {
  ReportModel m;
  // The fixture's own solve is compared with numpy first, and ASSERT stops the test there, so a
  // wrong model is not mistaken for a wrong layout.
  for (int e = 1; e <= ReportModel::kEquations; ++e) {
    ASSERT_NEAR(m.solutions[e], kNumpySolutions[e], 1e-12);
    // Despite its name, inverse_diagonal holds square roots of the diagonal, hence the factor
    // sqrt(sigma^2) and not sigma^2: for equation 6, 0.5688 x 1.4142 = 0.8044.
    ASSERT_NEAR(m.inverse_diagonal[e] * std::sqrt(ReportModel::kSigma2), kNumpyStandardErrors[e], 1e-12);
  }
  const std::vector<std::string> texts{"", "ctl", "trt"};
  LabelBlockView block{false, 2, 0, texts, {}, {}};
  std::vector<double> none(ReportModel::kEquations + 1, 0.0);
  const std::span<double> sol(m.solutions);
  const std::span<const double> se(m.inverse_diagonal);
  // Both vectors count from 1, so each slice starts one element early to keep an unused slot 0.
  // For u, values(4, 3) covers elements 3 to 6, and its effect 1 is equation 4. The two empty
  // members are the outlier vectors, which style 0 does not need.
  const auto values = [&](int first, int count) {
    return SolutionValues{sol.subspan(first - 1, count + 1), {}, {}, se.subspan(first - 1, count + 1),
                          std::sqrt(ReportModel::kSigma2),   0};
  };
  ChannelCapture sln(kSideTableChannel);
  write_sln_heading(kSideTableChannel, plain, 0);
  SolutionTerm a{.name = "A", .effects = 2, .label_source = 1, .block = &block};
  a.code = {0, 0, 0, 1, 2};
  aidsln(kSideTableChannel, a, values(1, 2), plain, counter);
  SolutionTerm x{.name = "x", .effects = 1};
  x.code = {0, -25, 0, 0, 0};
  aidsln(kSideTableChannel, x, values(3, 1), plain, counter);
  // With no label block the levels of u are labelled by their numbers, right-aligned in ten
  // characters.
  SolutionTerm u{.name = "u", .effects = 3};
  aidsln(kSideTableChannel, u, values(4, 3), plain, counter);

  // Written by hand from the layout 2X,A20,1X,A24,2G12.4 and the numpy figures.
  const std::vector<std::string> expected{
      "  Model_Term                Level                Effect    seEffect",
      "  A                    ctl                        3.416       1.445    ",
      "  A                    trt                        4.424       1.644    ",
      "  x                    x                         0.8803      0.4496    ",
      "  u                             1                0.1321      0.7903    ",
      "  u                             2               -0.1615      0.7903    ",
      "  u                             3                0.2941E-01  0.8044    ",
  };
  EXPECT_EQ(sln.lines(), expected);
  EXPECT_EQ(counter, 0);
}

// The first character of the separator picks the style and stands between the fields. In the LaTeX
// case characters 3 and 4 are the row end, which closes the heading as well as the line.
TEST_F(SolutionFileTest, SeparatedStylesJoinHeadingAndLines) {
  struct Case {
    const char* separator;
    const char* heading;
    const char* line;
  };
  // G14.6 of 3.5 is "   3.50000    " and of 0.25 "  0.250000    "; trailing
  // blanks are cut, leading ones stay.
  const Case cases[] = {
      {",   ", "ModTerm,Level,Effect,seEffect", " A,ctl,   3.50000,  0.250000"},
      {"\t   ", "ModTerm\tLevel\tEffect\tseEffect", " A\tctl\t   3.50000\t  0.250000"},
      // The end marker joins the G14.6 text of the standard error before its
      // trailing blanks are cut, so the LaTeX row end keeps them.
      {"& \\\\", "ModTerm&Level&Effect&seEffect\\\\", " A&ctl&   3.50000&  0.250000    \\\\"},
  };
  for (const Case& c : cases) {
    FixedText<4> sep(c.separator);
    ChannelCapture sln(kSideTableChannel);
    write_sln_heading(kSideTableChannel, sep, 0);
    double effect = 3.5;
    double gi = 0.0;
    csvsln("A", "ctl", {effect, 0.25, gi, -1.0}, sep, kSideTableChannel, false, counter);
    EXPECT_EQ(sln.lines(), (std::vector<std::string>{c.heading, c.line})) << c.separator;
  }
}

// The effect is passed by reference and the zero is written back, so the caller's value changes
// along with the printed one.
TEST_F(SolutionFileTest, TinyEffectBecomesZeroAndBlankLabelBecomesOne) {
  FixedText<4> csv(",   ");
  ChannelCapture sln(kSideTableChannel);
  double effect = 3e-11;
  double gi = 0.0;
  csvsln("A", std::string(40, ' '), {effect, 0.5, gi, -1.0}, csv, kSideTableChannel, false, counter);
  EXPECT_EQ(effect, 0.0);
  // G14.6 of 0 is the fixed form F10.5 "   0.00000" and four blanks.
  EXPECT_EQ(sln.lines(), (std::vector<std::string>{" A,1,   0.00000,  0.500000"}));
}

// The statistic is the third value over the square root of the fourth: 3.5/sqrt(1) = 3.5,
// 7/sqrt(4) = 3.5 and 0.5/sqrt(1) = 0.5. The first two are large and raise the counter to 2. The
// notice goes out only with the first of them, so the same counter must be passed to every call.
TEST_F(SolutionFileTest, LargeOutlierStatisticIsCopiedAfterOneNotice) {
  ChannelCapture res(kResidualStatsChannel);
  ChannelCapture sln(kSideTableChannel);
  write_sln_heading(kSideTableChannel, plain, 2);
  double e1 = 1.0, g1 = 3.5, e2 = 2.0, g2 = 7.0, e3 = 0.5, g3 = 0.5;
  csvsln("u", "1", {e1, 0.1, g1, 1.0}, plain, kSideTableChannel, true, counter);  // statistic 3.5
  csvsln("u", "2", {e2, 0.1, g2, 4.0}, plain, kSideTableChannel, true, counter);  // statistic 3.5
  csvsln("u", "3", {e3, 0.1, g3, 1.0}, plain, kSideTableChannel, true, counter);  // statistic 0.5
  EXPECT_EQ(counter, 2);
  const auto lines = sln.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "  Model_Term                Level                Effect    seEffect    GiEffect     AOMstat");
  EXPECT_EQ(lines[1],
            "  u                    1                          1.000      0.1000       3.500       3.500    ");
  const std::vector<std::string> copied{"", " The following lines copied from the .sln file have large random ",
                                        " effects according to the Alternative Outlier Method.", lines[1], lines[2]};
  EXPECT_EQ(res.lines(), copied);
}

TEST_F(SolutionFileTest, LevelLabels) {
  const std::vector<std::string> texts{"", "low", "NA", "high"};
  const std::vector<int64_t> codes{0, 101, kUnassignedCode, 303};
  // Level table entries: the low 32 bits hold the position; the high bits
  // carry something else that levord must ignore.
  const std::vector<int64_t> order{0, (int64_t{7} << 32) | 3, (int64_t{7} << 32) | 1, 2};
  LabelBlockView text_block{false, 3, 0, texts, {}, {}};
  LabelBlockView numeric_block{true, 3, 0, {}, codes, {}};
  // Effect 1 reads entry 1 of the order, whose low 32 bits are 3, and so gets codes[3] = 303
  // instead of 101.
  LabelBlockView reordered{true, 3, 2, {}, codes, order};
  const std::vector<double> stored{0.0, 2.0, 5.0, 9.0};
  // Only trailing blanks are cut, so the comparison still checks the right alignment of the
  // numeric labels.
  const auto trimmed = [](std::string s) { return s.substr(0, len_trim(s)); };

  struct Case {
    const char* what;
    SolutionTerm term;
    int64_t effect;
    const char* label;
  };
  // Past the end of a text block the label counts the excess: effect 5 with 3 texts gives Extra_2.
  // Past a numeric block it is the negated position: effect 3 with offset 1 is position 4, hence
  // -4. An unassigned code at position 2 likewise gives -2. Interaction numbers are zero-filled to
  // three digits, or to six when three are too few, as 1234 shows.
  std::vector<Case> cases{
      {"numbers", {.name = "f", .label_source = 0}, 12, "        12"},
      {"single level", {.name = "f", .label_source = -2}, 4, "         1"},
      {"text", {.name = "f", .label_source = 1, .block = &text_block}, 1, "low"},
      {"text NA", {.name = "f", .label_source = 1, .block = &text_block}, 2, "Level   2"},
      {"beyond text", {.name = "f", .label_source = 1, .block = &text_block}, 5, "Extra_2"},
      {"numeric code", {.name = "f", .label_source = 1, .block = &numeric_block}, 3, "       303"},
      {"unassigned", {.name = "f", .label_source = 1, .block = &numeric_block}, 2, "        -2"},
      {"beyond numeric", {.name = "f", .offset = 1, .label_source = 1, .block = &numeric_block}, 3, "        -4"},
      {"reordered", {.name = "f", .label_source = 1, .block = &reordered}, 1, "       303"},
      {"interaction 7", {.name = "a.b", .prefix_code = 1, .prefix_text = "a.x", .label_source = 0}, 7, "a.x.007"},
      {"interaction 1234",
       {.name = "a.b", .prefix_code = 1, .prefix_text = "a.x", .label_source = 0},
       1234,
       "a.x.001234"},
      {"interaction text",
       {.name = "a.b", .prefix_code = 1, .prefix_text = "a.x", .label_source = 1, .block = &text_block},
       3,
       "a.x.high"},
      {"interaction no prefix", {.name = "a.b", .prefix_code = 42, .label_source = 0}, 5, "     42.005"},
      {"interaction beyond numeric",
       {.name = "a.b", .prefix_code = 1, .prefix_text = "a.x", .label_source = 1, .block = &numeric_block},
       4,
       "a.x.Fac"},
  };
  Case unmapped{"unmapped", {.name = "f", .stored = stored}, 4, "UnmappedLevel"};
  unmapped.term.code = {0, -37, 0, 0, 3};  // no stored value rounds to 4
  cases.push_back(unmapped);
  for (const Case& c : cases) {
    const std::string label = sln_label(c.term, c.effect);
    // The label comes back padded to its full 128 characters, whatever the case, which is why it
    // is trimmed before the comparison.
    EXPECT_EQ(label.size(), 128u);
    EXPECT_EQ(trimmed(label), c.label) << c.what;
  }
}

// The term claims five effects, but the vectors hold slot 0 and two values, so the loop has to end
// after effect 2 instead of reading on.
TEST_F(SolutionFileTest, EffectsBeyondTheVectorsAreNotWritten) {
  std::vector<double> b{0.0, 1.0, 2.0};
  const std::vector<double> se{0.0, 0.5, 0.5};
  ChannelCapture sln(kSideTableChannel);
  SolutionTerm u{.name = "u", .effects = 5};
  aidsln(kSideTableChannel, u, {b, {}, {}, se, 1.0, 0}, plain, counter);
  EXPECT_EQ(sln.lines().size(), 2u);
  // With the outlier columns on, missing AOM vectors leave nothing to write.
  ChannelCapture again(kSideTableChannel);
  aidsln(kSideTableChannel, u, {b, {}, {}, se, 1.0, 2}, plain, counter);
  EXPECT_TRUE(again.lines().empty());
}

// Each call after the first appends a dot and one label to the same string, so the order of the
// calls spells the result. The NA in it comes from the unmapped level of c, while the stored text
// "NA" of a's level 2 turns into Level_2. The shifted level is 2 + 2 = 4.
TEST_F(SolutionFileTest, ClassnameBuildsCombinedLabels) {
  const std::vector<std::string> texts{"", "low", "NA"};
  LabelBlockView block{false, 2, 0, texts, {}, {}};
  SolutionTerm text_column{.name = "a", .label_source = 3, .block = &block};
  SolutionTerm numbers{.name = "b"};
  SolutionTerm covariate{.name = "x"};
  covariate.code = {0, -25, 0, 0, 0};
  SolutionTerm unmapped{.name = "c"};
  unmapped.code = {0, -37, 0, 0, 0};  // no stored values: every level unmapped
  SolutionTerm shifted{.name = "d"};
  shifted.code = {0, -15, 0, 0, 3};  // levels shifted by word 4 - 1 = 2

  std::string text;
  // The result is 3, as many characters as "low" has, although the string itself is padded to 200.
  EXPECT_EQ(classname(text, text_column, "a", 1), 3);
  EXPECT_EQ(text.size(), 200u);
  classname(text, numbers, "b", 12);
  classname(text, covariate, "x", 1);
  classname(text, unmapped, "c", 4);
  classname(text, text_column, "a", 2);
  classname(text, shifted, "d", 2);
  EXPECT_EQ(text.substr(0, len_trim(text)), "low.12.x.NA.Level_2.4");
}

// With -27, level 1 reads 2.5 and gives 3, level 2 reads -2.5 and gives -3, and level 9 lies past
// the values and gives -1. With -37 the search runs the other way: 7 matches 7.4 at position 3, -3
// matches -2.5 at position 2, and 4 matches nothing, so -1. Kind 5 returns the level unchanged.
TEST_F(SolutionFileTest, ResetlevelRules) {
  const std::vector<double> stored{0.0, 2.5, -2.5, 7.4};
  struct Case {
    int32_t kind;
    int64_t level;
    int64_t expected;
  };
  // -27 rounds stored value (word 2 + i) halves away from zero; -37 finds
  // the position whose rounded value equals the level.
  const Case cases[] = {{-27, 1, 3}, {-27, 2, -3}, {-27, 9, -1}, {-33, 2, 0},
                        {-37, 7, 3}, {-37, -3, 2}, {-37, 4, -1}, {5, 6, 6}};
  for (const Case& c : cases) {
    ColumnCode code{0, c.kind, 0, 0, 3};
    EXPECT_EQ(resetlevel(code, c.level, stored), c.expected) << c.kind << " " << c.level;
  }
}

TEST_F(SolutionFileTest, FailedOpenIsReportedAndWritesNothing) {
  const auto dir = std::filesystem::temp_directory_path() / "ostrel_sln_missing_dir";
  // A directory left over from an earlier run would let the open succeed, so it is removed first.
  std::filesystem::remove_all(dir);
  FixedText<4> sep("    ");
  EXPECT_FALSE(open_side_table(kSideTableChannel, (dir / "trial").string(), "sln", 0, sep, "ASIS"));
  EXPECT_FALSE(fio::is_open(kSideTableChannel));
  EXPECT_EQ(q7verrlev(severity::kWarning), 1);

  // A negative style is no file, and no failure.
  EXPECT_FALSE(open_side_table(kSideTableChannel, "trial", "sln", -1, sep, "ASIS"));
  // The count is still the one warning of the failed open, which tells the two false results
  // apart.
  EXPECT_EQ(q7verrlev(severity::kWarning), 1);
}

// Style 0 keeps the name as given. Style 2 moves the extension into the stem, trial.sln becoming
// trial_sln.csv, and overwrites the caller's separator with the comma form, so sep has to be
// passed on to the writers after the open and not before.
TEST_F(SolutionFileTest, OpenNamesTheFileByStyle) {
  const auto dir = std::filesystem::temp_directory_path() / "ostrel_sln_names";
  std::filesystem::create_directories(dir);
  FixedText<4> sep("    ");
  ASSERT_TRUE(open_side_table(kSideTableChannel, (dir / "trial.sln").string(), "sln", 0, sep, "ASIS"));
  // The channel is closed so that the second open can use it again under the other name.
  fio::close(kSideTableChannel);
  EXPECT_TRUE(std::filesystem::exists(dir / "trial.sln"));
  ASSERT_TRUE(open_side_table(kSideTableChannel, (dir / "trial.sln").string(), "sln", 2, sep, "ASIS"));
  fio::close(kSideTableChannel);
  EXPECT_TRUE(std::filesystem::exists(dir / "trial_sln.csv"));
  EXPECT_EQ(sep, ",   ");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ostrel
