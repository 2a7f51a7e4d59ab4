// The job driver's steps that stand on their own: the option letters, the
// stream seeding, the passes over the argument words, the names of "!JOB"
// sections and the workspace re-run test.  The runs themselves are tested
// end to end (tests/e2e/driver_e2e_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/aidata.h"
#include "support/channel_capture.h"
#include "support/run_tables.h"
#include "shared/blocks/q7kcrn.h"
#include "shared/random.h"
#include "shared/workspace.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;

TEST(DriverLetters, LettersAndTheirNumbers) {
  // Expected values read off the table of option letters by hand.
  struct Case {
    const char* word;
    int32_t y, b, r;
  };
  const Case cases[] = {
      {"!", 0, 0, 0},   {"!R0", 0, 0, 0},                       // R0: no argument words
      {"!R", 0, 0, 1},                                          // R alone: one
      {"!R3", 0, 0, 3}, {"!r2", 0, 0, 2},                       // either case
      {"!B", 0, 1, 0},                                          // B without a number: 1
      {"!B0", 0, 1, 0},                                         // and 0 counts as 1
      {"!B3", 0, 3, 0}, {"!Y12B", 12, 1, 0}, {"!y5", 0, 0, 0},  // Y counts in upper case only
  };
  for (const Case& c : cases) {
    const OptionLetters o = read_option_letters(c.word);
    EXPECT_EQ(o.y_value, c.y) << c.word;
    EXPECT_EQ(o.b_value, c.b) << c.word;
    EXPECT_EQ(o.r_value, c.r) << c.word;
  }
}

TEST(DriverLetters, FlagsWhereLettersOverlap) {
  // -lf2: L, F and F2 all count; F also continues; F2 the .tsv table.
  OptionLetters o = read_option_letters("!LF2");
  EXPECT_TRUE(o.log);
  EXPECT_TRUE(o.final_iteration);
  EXPECT_TRUE(o.continue_run);
  EXPECT_TRUE(o.tsv);
  EXPECT_FALSE(o.msv);

  o = read_option_letters("!c3");
  EXPECT_TRUE(o.msv);
  EXPECT_TRUE(o.continue_run);  // C3 holds C
  EXPECT_FALSE(o.tsv);
  EXPECT_FALSE(o.final_iteration);

  o = read_option_letters("!V");
  EXPECT_FALSE(o.v2);
  EXPECT_TRUE(read_option_letters("!V2").v2);

  o = read_option_letters("!DETXO?");
  EXPECT_TRUE(o.debug);
  EXPECT_TRUE(o.debug_print);
  EXPECT_TRUE(o.test);
  EXPECT_TRUE(o.xml);
  EXPECT_TRUE(o.no_argument_passes);
  EXPECT_TRUE(o.help);
  EXPECT_FALSE(o.log);
}

TEST(DriverLetters, GraphicsIsDecidedLast) {
  struct Case {
    const char* word;
    bool graphics;
  };
  const Case cases[] = {
      {"!", true},                                   // without L and without N: on
      {"!N", false}, {"!L", false},                  // with L only I turns it on
      {"!LI", true}, {"!LN", false}, {"!NG", true},  // G wins over N
      {"!LH", true},
  };
  for (const Case& c : cases) EXPECT_EQ(read_option_letters(c.word).graphics, c.graphics) << c.word;
}

TEST(DriverSeeds, JobSeedArithmetic) {
  // 32-bit figures by hand (Python with explicit wrap-around):
  //   37 * 23654320 = 875209840; 37 * -100000000 wraps to 594967296.
  // The chain of seeds after it (next_job_seed) is tested with the streams.
  EXPECT_EQ(run_job_seed(23654321), 23654321);  // large seeds stay
  EXPECT_EQ(run_job_seed(23654320), 875209840);
  EXPECT_EQ(run_job_seed(-100000000), 594967296);
}

// The states a stream gets from seeding it alone with `seed`.
std::array<int32_t, 4> states_from(int32_t seed) {
  const q7kcrn_t saved = q7kcrn;
  q7kcrn.reset();
  int32_t used = 0;
  q7ursi(seed, 1, used);
  const std::array<int32_t, 4> states = q7kcrn.seeds[1];
  q7kcrn = saved;
  return states;
}

TEST(DriverSeeds, OnlyUnseededStreamsTakeTheAdvancingSeed) {
  // Job seed 1000 becomes 37000; the chain of seeds is then 37000, 623715,
  // 10514053, ... (next_job_seed by hand, see the random-stream tests).  Stream 2 is seeded
  // already, so stream 3 takes the second seed of the chain.
  q7kcrn.reset();
  int32_t used = 0;
  q7ursi(4242, 2, used);
  const std::array<int32_t, 4> stream2 = q7kcrn.seeds[2];
  q7kcrn.job_seed = 1000;
  {
    ChannelCapture screen(channel::kScreen);
    seed_streams(true, channel::kScreen);
    EXPECT_EQ(screen.lines(), std::vector<std::string>{" Random Number Seed       37000"});
  }
  EXPECT_EQ(q7kcrn.seeds[1], states_from(37000));
  EXPECT_EQ(q7kcrn.seeds[2], stream2);
  EXPECT_EQ(q7kcrn.seeds[3], states_from(623715));
  EXPECT_EQ(q7kcrn.seeds[4], states_from(10514053));
  for (int k = 1; k <= q7kcrn_t::kStreams; ++k) EXPECT_EQ(q7kcrn.seeded[k], 1) << k;

  // A later run leaves every stream running and the seed as it is.
  const q7kcrn_t after = q7kcrn;
  seed_streams(false, channel::kScreen);
  EXPECT_EQ(q7kcrn.seeds, after.seeds);
  EXPECT_EQ(q7kcrn.job_seed, after.job_seed);
  q7kcrn.reset();
}

TEST(DriverArguments, EachPassDropsWordN) {
  struct Case {
    const char* args;
    int32_t n;
    bool more;
    const char* after;
  };
  const Case cases[] = {
      {"a b c", 1, true, "b c"}, {"b c", 1, true, "c"},    {"c", 1, false, "c"},  // no word after the first: no further pass
      {"k x y", 2, true, "k y"}, {"k y", 2, false, "k y"}, {"a  b", 1, true, "b"}, {"", 1, false, ""},
      {"a b", 0, false, "a b"},
  };
  for (const Case& c : cases) {
    FixedText<200> args(c.args);
    EXPECT_EQ(drop_argument_word(args, c.n), c.more) << c.args << " n=" << c.n;
    EXPECT_EQ(args.trimmed(), c.after) << c.args << " n=" << c.n;
  }
}

TEST(DriverNames, SectionNamesLieBesideTheJobFile) {
  EXPECT_EQ(job_folder("run1.os"), "");
  EXPECT_EQ(job_folder("data/run1.os"), "data");
  EXPECT_EQ(job_folder("/abs/data/run1.os"), "/abs/data");
  EXPECT_EQ(job_folder("/run1.os"), "/");

  EXPECT_EQ(section_job_name("trial_2", "trial.os"), "trial_2");
  EXPECT_EQ(section_job_name("trial_2", "sub/trial.os"), "sub/trial_2");
  EXPECT_EQ(section_job_name("more/named", "sub/trial.os"), "sub/more/named");
  EXPECT_EQ(section_job_name("/elsewhere/named", "sub/trial.os"), "/elsewhere/named");
  EXPECT_EQ(section_job_name("named", "/trial.os"), "/named");
}

TEST(DriverWorkspace, RerunNoticeOnlyAboveTheWorkspaceHeld) {
  const int32_t saved = facode.workspace_status;
  const int64_t lenx = 32 * kWordsPerMegabyte;
  for (const int32_t status : {-1, -2, 32}) {
    facode.workspace_status = status;
    ChannelCapture screen(channel::kScreen);
    EXPECT_FALSE(workspace_rerun_needed(test_run_state(), lenx)) << status;
    EXPECT_TRUE(screen.lines().empty());
  }
  facode.workspace_status = 33;
  {
    ChannelCapture screen(channel::kScreen);
    ChannelCapture report(channel::kReport);
    EXPECT_TRUE(workspace_rerun_needed(test_run_state(), lenx));
    // The text and the megabytes in a field of 12.
    const std::vector<std::string> expected{" Notice: Resize Workspace  !WORKSPACE           33"};
    EXPECT_EQ(screen.lines(), expected);
    EXPECT_EQ(report.lines(), expected);
  }
  facode.workspace_status = saved;
}

// Claims of the workspace words first..next_free - 1 below a limit of
// 4,000,000 words (32 Mbytes).  The megabytes asked for are worked out by
// hand: words = lenx + (next_free - limit) + 1, megabytes = words / 125000
// + 1 (4,000,011 words: 33; 5,250,001 words: 43).
TEST(DriverWorkspace, ClaimsOfWorkspaceWords) {
  const int32_t saved = facode.workspace_status;
  const int64_t lenx = 32 * kWordsPerMegabyte;
  struct Case {
    const char* what;
    int64_t first, next_free;
    int32_t status_before;  // the workspace status word: -1 when sizing is automatic
    RunEnd::Kind end;
    int32_t job_status;
    int32_t status_after;
  };
  const Case cases[] = {
      {"inside", 300, 1000, -2, RunEnd::kGoOn, 0, -2},
      {"empty", 300, 300, -2, RunEnd::kGoOn, 0, -2},
      {"up to the last free word", 300, lenx - 1, -2, RunEnd::kGoOn, 0, -2},
      {"onto the limit", 300, lenx, -2, RunEnd::kFailure, 6, -2},
      {"a negative count (the trait count -14 of 40 records)", 300, -846, -2, RunEnd::kFailure, 6, -2},
      {"a negative count while sizing is automatic: no re-run", 300, -846, -1, RunEnd::kFailure, 6, -1},
      {"starting below word 1", -5, 100, -1, RunEnd::kFailure, 6, -1},
      {"past the limit while sizing is automatic", 300, lenx + 10, -1, RunEnd::kRerun, 0, 33},
      {"far past the limit", 300, lenx + 1250000, -1, RunEnd::kRerun, 0, 43},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    facode.workspace_status = c.status_before;
    workin.job_status = 0;
    ChannelCapture screen(channel::kScreen);
    ChannelCapture report(channel::kReport);
    EXPECT_EQ(claim_workspace(test_run_state(), c.first, c.next_free, lenx, lenx), c.end);
    EXPECT_EQ(workin.job_status, c.job_status);
    EXPECT_EQ(facode.workspace_status, c.status_after);
    EXPECT_EQ(screen.lines().size(), c.end == RunEnd::kRerun ? 1u : 0u);
  }
  workin.job_status = 0;
  facode.workspace_status = saved;
}

// A failure's text reaches the run's error-text area only where the loop
// settles it: a failure without a text, and any other end, leave the area
// holding what a step below wrote; a text longer than the area is cut to
// its 80 characters, as every text written there is.
TEST(DriverFailureText, SettledWhereTheLoopMeetsTheFailure) {
  const std::string long_text(100, 'x');
  struct Case {
    const char* what;
    RunEnd end;
    std::string area;  // what the area holds afterwards
  };
  const Case cases[] = {
      {"a failure with its text", RunEnd::failure("Too many relationship matrices"), "Too many relationship matrices"},
      {"a failure without one", RunEnd::kFailure, "written below"},
      {"an empty text is none", RunEnd::failure(""), "written below"},
      {"the normal end", RunEnd::kNormal, "written below"},
      {"the re-run exit", RunEnd::kRerun, "written below"},
      {"a text longer than the area", RunEnd::failure(long_text), long_text.substr(0, 80)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    workch.error_text = "written below";
    settle_failure_text(test_run_state(), c.end);
    EXPECT_EQ(workch.error_text.trimmed(), c.area);
  }
  workch.error_text.clear();
}

}  // namespace
}  // namespace ostrel
