// Words between the responses and the "~" of a model line.  A name written
// against the "~" was read together with it as the argument of the
// qualifier before it, so the "~" was blanked with the name: the model
// terms after it (Trait, Trait.x) became responses, their sizes summed to
// a negative trait count, and the design pass laid out its lists at a
// negative workspace word (the sanitizer build stopped at "workspace
// access -845 outside 1..4000000").  Damaged bytes before the "~" did the
// same.  Now a name against the "~" is read as the name followed by the
// "~"; a word after a qualifier that takes none (a family, a link) ends
// the run naming the qualifier, the word and the model line; a response
// that is no data field, and bytes that are no text, end it naming them.
//
// The jobs are binomial_twotraits with its model line changed.  The test
// build runs under the sanitizers: a sanitizer stop leaves the report
// without its "Finished:" line, which each case checks.
#include <gtest/gtest.h>

#include <string>

#include "e2e/example_fit.h"
#include "e2e/run_program.h"

namespace ostrel::e2e {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr const char* kModelLine = "y1 y2 !BINOMIAL !WT total ~ Trait Trait.x";

struct Case {
  const char* what;
  const char* model_line;  // replaces kModelLine
  const char* error;       // the error line on the screen and in the report
  const char* shown_line;  // the line after it: the model line as written
  const char* fault;       // the failure text of the closing line
};

// Bytes that are not printable ASCII are shown as <hex> in the texts.
const Case kCases[] = {
    {"a name against the tilde after the family", "y1 y2 !BINOMIAL x~ Trait Trait.x",
     " Error: !BINOMIAL takes no argument, but the word \"x\" follows it on the model line",
     "        y1 y2 !BINOMIAL x~ Trait Trait.x", "Unexpected word x after !BINOMIAL"},
    {"a name and binary bytes against the tilde", "y1 y2 !BINOMIAL x\x01\x02\x03\x04~ Trait Trait.x",
     " Error: !BINOMIAL takes no argument, but the word \"x<01><02><03><04>\" follows it on the model line",
     "        y1 y2 !BINOMIAL x<01><02><03><04>~ Trait Trait.x", "Unexpected word x<01><02><03><04> after !BINOMIAL"},
    {"bytes 01-04 before the tilde", "y1 y2 !BINOMIAL !WT total \x01\x02\x03\x04~ Trait Trait.x",
     " Error: \"<01><02><03><04>\" on the model line holds bytes that are no text:",
     "        y1 y2 !BINOMIAL !WT total <01><02><03><04>~ Trait Trait.x", "Invalid response <01><02><03><04>"},
    {"high bytes before the tilde", "y1 y2 !BINOMIAL !WT total \xff\xfe\x80\x1a~ Trait Trait.x",
     " Error: !BINOMIAL takes no argument, but the word \"<FF><FE><80><1A>\" follows it on the model line",
     "        y1 y2 !BINOMIAL !WT total <FF><FE><80><1A>~ Trait Trait.x",
     "Unexpected word <FF><FE><80><1A> after !BINOMIAL"},
    // Before, the unknown word was the family's argument: the family was
    // silently not chosen and a normal model was fitted.
    {"an unknown word after the family", "y1 y2 !BINOMIAL !WT total foo ~ Trait Trait.x",
     " Error: !BINOMIAL takes no argument, but the word \"foo\" follows it on the model line",
     "        y1 y2 !BINOMIAL !WT total foo ~ Trait Trait.x", "Unexpected word foo after !BINOMIAL"},
    {"a word after a link", "y1 y2 !BINOMIAL !PROBIT x !WT total ~ Trait Trait.x",
     " Error: !PROBIT takes no argument, but the word \"x\" follows it on the model line",
     "        y1 y2 !BINOMIAL !PROBIT x !WT total ~ Trait Trait.x", "Unexpected word x after !PROBIT"},
    {"Trait as a response", "y1 y2 Trait !BINOMIAL !WT total ~ Trait Trait.x",
     " Error: \"Trait\" on the model line is no data field and cannot be a response:",
     "        y1 y2 Trait !BINOMIAL !WT total ~ Trait Trait.x", "Invalid response Trait"},
};

TEST(ModelLineWordsE2E, WordsBeforeTheTildeThatCannotBeReadEndTheRunNamingThem) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempFolder folder("model-line-words");
    const ChangedRun changed =
        run_changed_example(folder.path(), "binomial_twotraits", "binomial_twotraits.os", kModelLine, c.model_line);
    ASSERT_TRUE(changed.changed);
    const ProgramRun& run = changed.run;
    const std::string& report = changed.report;
    EXPECT_EQ(run.exit_status, 1) << run.out;
    const std::string shown = std::string(c.error) + "\n" + c.shown_line + "\n";
    EXPECT_TRUE(has(report, shown)) << report;
    EXPECT_TRUE(has(run.out, shown)) << run.out;
    EXPECT_TRUE(has(report, "\n Finished: ")) << report;
    EXPECT_TRUE(has(report, c.fault)) << report;
    EXPECT_FALSE(has(report, "LogL=")) << "no iteration may run: " << report;
  }
}

// A name against the "~" is the name followed by the "~": the weights
// written as "!WT total~" give the example's own fit, whose figures the
// binomial glm fits of examples/binomial_twotraits/binomial_twotraits.R
// confirm (the several-trait glm test).  Before, "total~" was read whole
// and the terms became responses.
TEST(ModelLineWordsE2E, ANameAgainstTheTildeIsReadAsTheNameAndTheTilde) {
  TempFolder plain("model-line-plain");
  copy_example_folder("binomial_twotraits", plain.path());
  const Fit expected = run_job_in(plain.path(), "binomial_twotraits");
  ASSERT_EQ(expected.exit_status, 0) << expected.report;

  TempFolder glued("model-line-glued");
  const ChangedRun changed = run_changed_example(glued.path(), "binomial_twotraits", "binomial_twotraits.os",
                                                 kModelLine, "y1 y2 !BINOMIAL !WT total~ Trait Trait.x");
  ASSERT_TRUE(changed.changed);
  EXPECT_EQ(changed.run.exit_status, 0) << changed.report;
  EXPECT_TRUE(has(changed.report, "LogL Converged")) << changed.report;
  const std::string sln = read_file(glued.path() / "binomial_twotraits.sln");
  EXPECT_FALSE(sln.empty());
  EXPECT_EQ(sln, expected.sln);
}

}  // namespace
}  // namespace ostrel::e2e
