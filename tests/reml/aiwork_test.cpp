// The iteration driver aiwork run against a scripted stand-in iteration:
// the convergence rule, the iteration limit, the forced last iteration,
// the retry after a failed iteration, the workspace request, a singular
// AI matrix, the stop-request files, the LogL base, the set-up rules and
// the information criteria.
#include "reml/aiwork.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "shared/errtxt.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fixed_text.h"
#include "shared/interrupt.h"
#include "shared/numbers.h"
#include "support/block_start.h"
#include "support/channel_capture.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing_support::ChannelCapture;
using Lines = std::vector<std::string>;

bool has_line(const Lines& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
}
int count_lines(const Lines& lines, const std::string& part) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// One scripted call of the stand-in iteration.
struct Step {
  double logl = 0.0;
  int32_t error = 0;
  int32_t change = 1;  // change percentage
  int32_t adjusted = 0;
  int32_t step_code = 1000;
  int32_t ai_singular = 0;
  double step_backs = 0.0;
  const char* request = nullptr;  // a stop-request file the user creates during the call
};

// A model of two parameters (a term variance and the residual variance);
// each call moves the term variance by 0.1 and takes the LogL of the
// next scripted step (the last step repeats).
class AiworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::start_first_run();
    s = AiworkState{};
    gamma = {0.0, 0.5, 1.0};
    s.failure_text.set(" Warning: LogL not converged");
    folder_ = fs::temp_directory_path() / ("aiwork-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    s.parameters.count = 2;
    s.parameters.value = gamma;
    s.parameters.constraint = constraint;
    s.parameters.type = type;
    s.settings.folder = folder_;
    s.settings.workspace_words = 1000000;
    s.settings.table_channel = channel::kResidualStats;
    aiwork_start_words(s, 0, 1);
    s.iteration_limit = 20;
  }
  void TearDown() override { fs::remove_all(folder_); }

  AiworkServices services() {
    AiworkServices sv;
    sv.iteration = [this](AiworkState& st) { call(st); };
    sv.write_restart = [this](const AiworkState& st) {
      restarts.push_back(st.iteration);
      return 0;
    };
    return sv;
  }

  void call(AiworkState& st) {
    calls.push_back(st.iteration);
    finals.push_back(st.final_iteration);
    step_factors.push_back(st.step_factor);
    starts.push_back(gamma[1]);
    const Step& p = script[std::min(calls.size(), script.size()) - 1];
    if (p.request) std::ofstream(folder_ / p.request) << "";
    std::copy(gamma.begin(), gamma.end(), st.held.begin());
    gamma[1] += 0.1;
    IterationOutcome& o = st.last;
    o.logl = p.logl;
    o.error = p.error;
    o.change_percent = p.change;
    o.adjusted = p.adjusted;
    o.step_code = p.step_code;
    o.ai_singular = p.ai_singular;
    o.step_backs = p.step_backs;
    o.sigma2 = 1.5;
    o.nedf = 40;
    o.ai_dimension = 2;
  }

  std::vector<double> gamma{0.0, 0.5, 1.0};
  std::vector<int32_t> constraint{0, 1, 1};
  std::vector<int32_t> type{0, 2, 1};
  fs::path folder_;
  AiworkState s;
  std::vector<Step> script;
  std::vector<int32_t> calls, restarts;
  std::vector<bool> finals;
  std::vector<double> step_factors, starts;
};

// LogL -20, -15, -14.5, -14.4995, ...: the change of 0.0005 in iteration
// 4 is below 0.002 x 4.
std::vector<Step> converging() { return {{-20.0}, {-15.0}, {-14.5}, {-14.4995}, {-14.4994}}; }

TEST_F(AiworkTest, ConvergenceRuleByRoute) {
  struct Case {
    const char* what;
    int32_t iteration;
    double previous, logl;
    int32_t change, adjusted, step_code, ai_dimension;
    double second_route;
    bool converged;
  };
  // The tolerance of the first route is 0.002 x iteration formed in single
  // precision: for iteration 3 it is 0.006000000052154064 (numpy:
  // float(np.float32(0.002) * np.float32(3))), so a change of exactly
  // 0.006 converges, which a double product would not allow.
  const Case cases[] = {
      {"first route", 5, -10.0, -10.009, 1, 0, 1000, 2, 99.0, true},
      {"change above 0.002 x iteration", 5, -10.0, -10.011, 1, 0, 1000, 2, 99.0, false},
      {"single-precision tolerance", 3, 0.0, -0.006, 1, 0, 1000, 2, 99.0, true},
      {"partial step", 5, -10.0, -10.0001, 1, 0, 500, 2, 99.0, false},
      {"parameters still moving", 5, -10.0, -10.0001, 2, 0, 1000, 2, 99.0, false},
      {"second route: restrained, LogL + count steady", 5, -10.0, -10.0001, 1, 1, 1000, 2, -9.0, true},
      {"second route: count changed", 5, -10.0, -10.0001, 1, 1, 1000, 2, -10.0, false},
      {"only the residual variance", 1, -1e62, -10.0, 50, 0, 300, 1, 99.0, true},
  };
  for (const Case& c : cases) {
    s.iteration = c.iteration;
    s.previous_logl = c.previous;
    s.logl = c.logl;
    s.last.change_percent = c.change;
    s.last.adjusted = c.adjusted;
    s.last.step_code = c.step_code;
    s.last.ai_dimension = c.ai_dimension;
    s.second_route_value = c.second_route;
    EXPECT_EQ(logl_converged(s), c.converged) << c.what;
  }
  // The second route remembers the value of every check that reaches it.
  s.iteration = 5;
  s.previous_logl = -10.0;
  s.logl = -11.0;
  s.last.adjusted = 2;
  s.last.ai_dimension = 2;
  s.second_route_value = 0.0;
  EXPECT_FALSE(logl_converged(s));
  EXPECT_DOUBLE_EQ(s.second_route_value, -9.0);
}

TEST_F(AiworkTest, ConvergesAndWritesRestartAndLinesEveryIteration) {
  script = converging();
  ChannelCapture report(channel::kReport);
  EXPECT_EQ(aiwork_loop(s, services()), LoopEnd::kNormal);
  EXPECT_EQ(calls, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(restarts, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(s.failure_text.trimmed(), "LogL Converged");
  const Lines lines = report.lines();
  // Iteration line: I4, " LogL=" G12.6, " S2=" G12.5, I7, " df", the US flag
  // blank, a blank and the two shown values in G11.4 (the values after the
  // update: 0.5 + 0.1 and the residual 1.0), all by hand from the layout.
  EXPECT_TRUE(has_line(lines, "   1 LogL=-20.0000     S2=  1.5000         40 df   0.6000      1.000")) << lines[0];
  EXPECT_TRUE(has_line(lines, "   4 LogL=-14.4995     S2=  1.5000         40 df"));
  EXPECT_EQ(count_lines(lines, " LogL="), 4);
  EXPECT_EQ(s.history.record_count, 4);
}

TEST_F(AiworkTest, IterationLimitEndsTheRunWithoutConvergence) {
  script = {{-30.0}, {-20.0}, {-10.0}, {-5.0}};
  s.iteration_limit = 3;
  EXPECT_EQ(aiwork_loop(s, services()), LoopEnd::kNormal);
  EXPECT_EQ(calls, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(finals, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(s.failure_text.trimmed(), " Warning: LogL not converged");
}

TEST_F(AiworkTest, ConvergedRunsOneMoreFinalIterationWhenItHasFinalWork) {
  script = converging();
  s.settings.predict_statements = 1;
  EXPECT_EQ(aiwork_loop(s, services()), LoopEnd::kNormal);
  EXPECT_EQ(calls, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(finals.back());
  EXPECT_EQ(s.failure_text.trimmed(), "LogL Converged");
}

TEST_F(AiworkTest, ExtraIterationsCountDownModuloTen) {
  for (const int32_t ext : {3, 13}) {
    SetUp();
    calls.clear();
    finals.clear();
    script = converging();
    s.settings.ext = ext;
    EXPECT_EQ(aiwork_loop(s, services()), LoopEnd::kNormal);
    // Converged at 4; then 2, 1, 0: three more, the last one final.
    EXPECT_EQ(calls, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7})) << ext;
    EXPECT_EQ(finals, (std::vector<bool>{false, false, false, false, false, false, true})) << ext;
  }
}

// Converged at 4, then the LogL moves again in the extra iterations until
// the limit ends the run: the last check did not converge, so the run is
// not closed as converged.
TEST_F(AiworkTest, ExtraIterationsThatMoveAgainTakeTheConvergedTextBack) {
  script = {{-20.0}, {-15.0}, {-14.5}, {-14.4995}, {-14.0}, {-13.0}, {-12.0}};
  s.settings.ext = 3;
  s.iteration_limit = 7;
  EXPECT_EQ(aiwork_loop(s, services()), LoopEnd::kNormal);
  EXPECT_EQ(calls, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(s.failure_text.trimmed(), " Warning: LogL not converged");
}

TEST_F(AiworkTest, FailedIterationIsRetriedWithReducedUpdates) {
  // Iteration 3 fails with a fault of the partial inverse (2099): the
  // parameters are pulled back towards iteration 2's values and
  // iteration 3 runs again with the step factor 0.1.
  script = {{-20.0}, {-15.0}, {-14.0, 2099}, {-14.5}, {-14.4995}, {-14.4994}};
  ChannelCapture report(channel::kReport);
  EXPECT_EQ(aiwork_loop(s, services()), LoopEnd::kNormal);
  EXPECT_EQ(calls, (std::vector<int32_t>{1, 2, 3, 3, 4}));
  EXPECT_EQ(restarts, (std::vector<int32_t>{1, 2, 3, 4}));  // not after the failed call
  EXPECT_DOUBLE_EQ(step_factors[3], sp(0.1f));
  EXPECT_EQ(s.retry_count, 1);
  // The pull-back: the failed call used 0.7, iteration 2 used 0.6, so the
  // re-run starts from 0.1 x 0.7 + 0.9 x 0.6 = 0.61 (single-precision
  // factors, hence the tolerance).
  EXPECT_NEAR(starts[3], 0.61, 1e-7);
  const Lines lines = report.lines();
  EXPECT_TRUE(has_line(lines, " Notice: Likelihood evaluation failed with fault   2099"));
  EXPECT_TRUE(has_line(lines, "          Trying again with reduced updates"));
  EXPECT_EQ(s.history.record_count, 5);  // four accepted iterations and the failed one
}

// A failed iteration formed no LogL, S2 or degrees of freedom: its line
// names the fault instead of showing figures, and only the re-run of
// iteration 3 has a LogL line.
TEST_F(AiworkTest, FailedIterationLineShowsTheFaultNotALikelihood) {
  script = {{-20.0}, {-15.0}, {0.0, 2099}, {-14.5}, {-14.4995}, {-14.4994}};
  ChannelCapture report(channel::kReport);
  EXPECT_EQ(aiwork_loop(s, services()), LoopEnd::kNormal);
  const Lines lines = report.lines();
  EXPECT_TRUE(has_line(lines, "   3 LogL not formed: the iteration failed with fault  2099"));
  EXPECT_EQ(count_lines(lines, "   3 LogL="), 1);
  EXPECT_FALSE(has_line(lines, "LogL= 0.00000"));
}

TEST_F(AiworkTest, RetryInTheFirstIterationReturnsWithTheFaultText) {
  script = {{-20.0, 2099}};
  EXPECT_EQ(aiwork_loop(s, services()), LoopEnd::kReturn);
  EXPECT_EQ(calls, (std::vector<int32_t>{1}));
  FixedText<60> expected;
  seterrtxt(2099, expected);
  EXPECT_EQ(s.failure_text.trimmed(), expected.trimmed());
}

TEST_F(AiworkTest, WorkspaceShortageAsksForMoreInTheFirstIterationOnly) {
  script = {{-20.0, 6}};
  EXPECT_EQ(aiwork_loop(s, services()), LoopEnd::kReturn);
  EXPECT_EQ(s.workspace_request, 1000000 / 32000);

  // In iteration 2 it is a fault: the fault warning, the aborted flag,
  // and the common tail without the final parameter line.
  SetUp();
  calls.clear();
  script = {{-20.0}, {-15.0, 6}};
  ChannelCapture report(channel::kReport);
  aiwork(s, services());
  EXPECT_EQ(calls, (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(s.aborted);
  const Lines lines = report.lines();
  EXPECT_TRUE(has_line(lines, " Warning: - The estimation was ABORTED because a fault occured."));
  EXPECT_TRUE(has_line(lines, "          - - - Results from analysis of"));
  EXPECT_FALSE(has_line(lines, " Final parameter values"));
}

TEST_F(AiworkTest, SingularAiMatrixEndsTheRunUnlessAllowed) {
  script = {{-20.0}, {-15.0, 0, 1, 0, 1000, 2}, {-14.0}, {-14.0}};
  {
    ChannelCapture report(channel::kReport);
    EXPECT_EQ(aiwork_loop(s, services()), LoopEnd::kFault);
    EXPECT_EQ(calls, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(s.failure_text.trimmed(), "Iteration aborted because of singularities in AI matrix");
    EXPECT_TRUE(has_line(report.lines(), " Notice:  2 singularities appeared in Average Information matrix"));
  }
  SetUp();
  calls.clear();
  s.settings.aising_given = true;
  EXPECT_EQ(aiwork_loop(s, services()), LoopEnd::kNormal);
  EXPECT_EQ(calls, (std::vector<int32_t>{1, 2, 3, 4}));  // converged at 4: change 0 < 0.008
  EXPECT_EQ(s.failure_text.trimmed(), "LogL Converged");
  EXPECT_EQ(s.settings.aising, 2);
}

// Imputation rounds: every iteration runs the stages that have equations
// (stage 2 has none) and then its round; the LogL converging does not end
// the run before the iteration limit, and the stages' singular AI matrices
// (the other stages' parameters) are no fault.  The abort request is only
// looked for: it makes the current iteration the last and stays in place.
// A failed stage goes to the fault junction without a round.
TEST_F(AiworkTest, ImputationRunsEveryStageToTheIterationLimit) {
  std::vector<std::pair<int32_t, int32_t>> stages, done;
  std::vector<int32_t> rounds;
  auto imputing = [&](AiworkServices sv) {
    sv.impute_stages = 3;
    sv.impute_stage = [&](AiworkState& st, int32_t stage) {
      if (stage == 2) return false;
      stages.emplace_back(st.iteration, stage);
      return true;
    };
    sv.impute_stage_done = [&](AiworkState& st, int32_t stage) { done.emplace_back(st.iteration, stage); };
    sv.impute_round = [&](AiworkState& st) {
      rounds.push_back(st.iteration);
      return true;
    };
    return sv;
  };
  s.settings.imputations = 1;
  s.iteration_limit = 4;
  script = {{-20.0, 0, 1, 0, 1000, 1}, {-15.0, 0, 1, 0, 1000, 1}, {-15.0, 0, 1, 0, 1000, 1}};
  {
    ChannelCapture report(channel::kReport);
    EXPECT_EQ(aiwork_loop(s, imputing(services())), LoopEnd::kNormal);
    EXPECT_TRUE(has_line(report.lines(), "  4 3 LogL="));
    EXPECT_FALSE(has_line(report.lines(), "singularities appeared"));
  }
  EXPECT_EQ(calls, (std::vector<int32_t>{1, 1, 2, 2, 3, 3, 4, 4}));
  EXPECT_EQ(stages,
            (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {1, 3}, {2, 1}, {2, 3}, {3, 1}, {3, 3}, {4, 1}, {4, 3}}));
  EXPECT_EQ(done, stages);
  EXPECT_EQ(rounds, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(s.submodel, 0);

  SetUp();
  calls.clear();
  stages.clear();
  rounds.clear();
  s.settings.imputations = 1;
  s.iteration_limit = 10;
  script = {{-30.0}, {-20.0, 0, 1, 0, 1000, 0, 0.0, kAbortRequestFile}, {-10.0}};
  EXPECT_EQ(aiwork_loop(s, imputing(services())), LoopEnd::kNormal);
  EXPECT_EQ(rounds, (std::vector<int32_t>{1}));
  EXPECT_EQ(s.iteration_limit, 1);
  EXPECT_TRUE(fs::exists(folder_ / kAbortRequestFile));
  fs::remove(folder_ / kAbortRequestFile);

  SetUp();
  calls.clear();
  rounds.clear();
  s.settings.imputations = 1;
  script = {{-30.0}, {-20.0}, {-10.0, 2}};
  EXPECT_EQ(aiwork_loop(s, imputing(services())), LoopEnd::kFault);
  EXPECT_EQ(calls, (std::vector<int32_t>{1, 1, 2}));
  EXPECT_EQ(rounds, (std::vector<int32_t>{1}));
}

// A generalized model under imputation: each stage is taken up, then
// makes its working-variable pass, then the iteration; one pass per stage
// and no further passes.  A pass that finds the predictors out of bounds
// ends the run with "GLM Bounds failure" before the iteration.
TEST_F(AiworkTest, GeneralizedImputationMakesOnePassPerStage) {
  std::vector<std::string> events;
  int32_t bounds_at = 0;  // the pass (counted from 1) that fails
  auto imputing = [&](AiworkServices sv) {
    sv.impute_stages = 2;
    sv.impute_stage = [&](AiworkState& st, int32_t stage) {
      events.push_back("stage " + std::to_string(st.iteration) + "." + std::to_string(stage));
      return true;
    };
    sv.working_variables = [&](AiworkState& st) {
      events.push_back("pass " + std::to_string(st.iteration) + "." + std::to_string(st.submodel));
      return static_cast<int32_t>(events.size()) == bounds_at ? 1 : 0;
    };
    const auto iterate = sv.iteration;
    sv.iteration = [&events, iterate](AiworkState& st) {
      events.push_back("fit " + std::to_string(st.iteration));
      iterate(st);
    };
    sv.impute_round = [](AiworkState&) { return true; };
    return sv;
  };
  s.settings.imputations = 1;
  s.settings.generalized = true;
  s.settings.glm = 2;
  s.iteration_limit = 2;
  script = {{-20.0}, {-15.0}};
  EXPECT_EQ(aiwork_loop(s, imputing(services())), LoopEnd::kNormal);
  EXPECT_EQ(events, (std::vector<std::string>{"stage 1.1", "pass 1.1", "fit 1", "stage 1.2", "pass 1.2", "fit 1",
                                              "stage 2.1", "pass 2.1", "fit 2", "stage 2.2", "pass 2.2", "fit 2"}));

  SetUp();
  events.clear();
  s.settings.imputations = 1;
  s.settings.generalized = true;
  bounds_at = 5;  // the pass of stage 2 in iteration 1
  EXPECT_EQ(aiwork_loop(s, imputing(services())), LoopEnd::kReturn);
  EXPECT_EQ(events, (std::vector<std::string>{"stage 1.1", "pass 1.1", "fit 1", "stage 1.2", "pass 1.2"}));
  EXPECT_EQ(s.failure_text.trimmed(), "GLM Bounds failure");
}

TEST_F(AiworkTest, StepBackLimitGrowsWithTheIteration) {
  // At iteration 2 the limit is min(2 + 2, 10) = 4.
  for (const double backs : {4.0, 5.0}) {
    SetUp();
    calls.clear();
    script = {{-30.0}, {-20.0, 0, 1, 0, 1000, 0, backs}, {-10.0}};
    s.iteration_limit = 3;
    const LoopEnd end = aiwork_loop(s, services());
    if (backs == 5.0) {
      EXPECT_EQ(end, LoopEnd::kLate);
      EXPECT_EQ(s.failure_text.trimmed(), "Convergence failure");
      EXPECT_EQ(calls.size(), 2u);
    } else {
      EXPECT_EQ(end, LoopEnd::kNormal);
      EXPECT_EQ(calls.size(), 3u);
    }
  }
}

TEST_F(AiworkTest, AbortRequestEndsTheRunAndIsDeleted) {
  script = {{-30.0}, {-20.0, 0, 1, 0, 1000, 0, 0.0, kAbortRequestFile}, {-10.0}};
  EXPECT_EQ(aiwork_loop(s, services()), LoopEnd::kAbort);
  EXPECT_EQ(calls, (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(s.aborted);
  EXPECT_EQ(s.failure_text.trimmed(), "JOB ABORTED by USER");
  EXPECT_FALSE(fs::exists(folder_ / kAbortRequestFile));
}

// An interrupt signal that arrives during an iteration is acted on before
// the next iteration or the next pass of a generalized model starts, not
// only when the iterations end.  Each case runs in a child process (a
// raised flag stays raised for the rest of a process): the child installs
// an action that ends it with 100 + the number of iteration calls and
// working-variable passes made so far, and the stand-in raises SIGTERM
// during call `raise_at`.  A child whose loop ignores the signal runs to
// the end of the loop and exits with 0.
int g_loop_events = 0;
int g_raise_at = 0;

void count_loop_event() {
  if (++g_loop_events == g_raise_at) ::raise(SIGTERM);
}

[[noreturn]] void end_with_loop_events(int) { ::_exit(100 + g_loop_events); }

TEST_F(AiworkTest, InterruptEndsTheLoopBeforeTheNextIterationOrPass) {
  struct Case {
    const char* what;
    bool generalized;
    int32_t imputation_stages;
    int raise_at;     // the call (iteration or pass, counted from 1) that raises the signal
    int events_seen;  // the calls made when the action runs
  };
  const Case cases[] = {
      // iteration 2 raises it: iteration 3 does not start (the script runs to 6 iterations)
      {"plain model", false, 0, 2, 2},
      // the first working-variable pass raises it: its iteration still runs, the
      // second of the four passes of iteration 1 does not start
      {"generalized model", true, 0, 1, 2},
      // the iteration of stage 1 raises it: stage 2 does not start
      {"imputation stages", false, 2, 1, 1},
  };
  for (const Case& c : cases) {
    SetUp();
    script = {{-60.0}, {-50.0}, {-40.0}, {-30.0}, {-20.0}, {-10.0}};
    s.iteration_limit = 6;
    s.settings.generalized = c.generalized;
    s.settings.glm = 1;
    if (c.imputation_stages > 0) s.settings.imputations = 1;
    const auto run = [&] {
      ::signal(SIGTERM, SIG_DFL);
      install_interrupt_handlers(end_with_loop_events);
      g_loop_events = 0;
      g_raise_at = c.raise_at;
      AiworkServices sv = services();
      const auto iterate = sv.iteration;
      sv.iteration = [iterate](AiworkState& st) {
        iterate(st);
        count_loop_event();
      };
      if (c.generalized)
        sv.working_variables = [](AiworkState&) {
          count_loop_event();
          return 0;
        };
      if (c.imputation_stages > 0) {
        sv.impute_stages = c.imputation_stages;
        sv.impute_round = [](AiworkState&) { return true; };
      }
      aiwork_loop(s, sv);
      ::_exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(100 + c.events_seen), "") << c.what;
  }
}

TEST_F(AiworkTest, FinalRequestMakesTheNextIterationTheLastAndIsDeleted) {
  script = {{-60.0}, {-50.0}, {-40.0}, {-30.0}, {-20.0, 0, 1, 0, 1000, 0, 0.0, kFinalRequestFile}, {-10.0}, {-5.0}};
  EXPECT_EQ(aiwork_loop(s, services()), LoopEnd::kNormal);
  EXPECT_EQ(calls, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(finals.back());
  EXPECT_EQ(s.iteration_limit, 6);
  EXPECT_EQ(s.failure_text.trimmed(), "JOB INTERUPTED by USER");
  EXPECT_FALSE(fs::exists(folder_ / kFinalRequestFile));
}

TEST_F(AiworkTest, FinalRequestNeverRaisesTheLimit) {
  s.iteration = 4;
  s.iteration_limit = 3;
  std::ofstream(folder_ / kFinalRequestFile) << "";
  EXPECT_FALSE(honour_stop_request(s, poll_stop_requests(folder_)));
  EXPECT_EQ(s.iteration_limit, 3);
  EXPECT_FALSE(fs::exists(folder_ / kFinalRequestFile));
}

TEST_F(AiworkTest, LoglBaseKeepsConvergenceTestsUnaffected) {
  // LogL near -12345: the base becomes trunc(-1.23456) x 10000 = -10000,
  // the notice is printed once, and the changes between iterations stay.
  script = {{-12400.0}, {-12350.0}, {-12345.5}, {-12345.4995}, {-12345.4994}};
  ChannelCapture report(channel::kReport);
  EXPECT_EQ(aiwork_loop(s, services()), LoopEnd::kNormal);
  EXPECT_EQ(calls, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_DOUBLE_EQ(s.logl_base, -10000.0);
  EXPECT_NEAR(s.logl, -2345.4995, 1e-9);
  const Lines lines = report.lines();
  EXPECT_EQ(count_lines(lines, " Notice: LogL values are reported relative to a base of"), 1);
}

TEST_F(AiworkTest, ShownRangeAndDenseTerms) {
  const std::vector<double> g{0, 0.0, 0.3, 0.0, 1.0};
  // Four parameters, three model terms + residual: last shown NGAM - 1
  // when parameter 3 is non-zero, else NGAM - 2.
  EXPECT_EQ(shown_parameter_range(1, 4, 3, true, g).last, 2);  // g(3) = 0
  const std::vector<double> h{0, 0.0, 0.3, 0.2, 1.0};
  EXPECT_EQ(shown_parameter_range(1, 4, 3, true, h).last, 3);
  EXPECT_EQ(shown_parameter_range(1, 4, 3, false, h).last, 4);
  const ShownRange r = shown_parameter_range(3, 5, 2, true, h);
  EXPECT_EQ(r.first, 4);
  EXPECT_EQ(r.last, 5);
  // Terms of 1, 4 and 30 equations with a dense limit of 10: from
  // (1003 mod 1000) - 1 = 2 terms (5 equations) all fit; from 3 terms
  // (35) back to 2.
  const std::vector<int64_t> sizes{0, 1, 4, 30};
  EXPECT_EQ(dense_term_count(1003, sizes, 10), 2);
  EXPECT_EQ(dense_term_count(4, sizes, 10), 2);
  EXPECT_EQ(dense_term_count(4, sizes, 1), 0);
}

TEST_F(AiworkTest, DenominatorDfMethod) {
  DdfFacts f;
  f.equations = 50;
  f.dense_limit = 100;
  f.iteration_limit = 20;
  f.workspace_words = 12500099;
  f.nonzero_shown = 9;
  {
    // The largest workspace of the default choice (100 Mbytes of 125,000
    // words and 99 words more) prints nothing; one word more leaves the
    // DenDF out and the report says why and how to ask for them (the
    // lines below are all the report gets).
    ChannelCapture report(channel::kReport);
    EXPECT_EQ(choose_ddf_method(f, channel::kReport), 6);
    f.workspace_words = 12500100;
    EXPECT_EQ(choose_ddf_method(f, channel::kReport), 0);
    f.workspace_words = 2048 * 125000;
    EXPECT_EQ(choose_ddf_method(f, channel::kReport), 0);
    f.ddf = -1;  // the job's "!DDF -1": none asked for, nothing said
    EXPECT_EQ(choose_ddf_method(f, channel::kReport), -1);
    f.ddf = 0;
    EXPECT_EQ(report.lines(), (Lines{" Notice: DenDF are not calculated: they are calculated by default only in a",
                                     "         workspace of at most 100 Mbytes and this run has 101 Mbytes.",
                                     "         Use !DDF to calculate them in any workspace (!DDF -1: none).",
                                     " Notice: DenDF are not calculated: they are calculated by default only in a",
                                     "         workspace of at most 100 Mbytes and this run has 2048 Mbytes.",
                                     "         Use !DDF to calculate them in any workspace (!DDF -1: none)."}));
  }
  f.workspace_words = 1000;
  f.nonzero_shown = 10;
  EXPECT_EQ(choose_ddf_method(f, channel::kReport), 0);
  f.ddf = 1;
  EXPECT_EQ(choose_ddf_method(f, channel::kReport), 1);
  // Several traits keep the algebraic route; a single iteration cannot
  // use it.
  f.ddf = 3;
  f.traits = 2;
  ChannelCapture report(channel::kReport);
  EXPECT_EQ(choose_ddf_method(f, channel::kReport), 6);
  f.ddf = 3;
  f.iteration_limit = 1;
  EXPECT_EQ(choose_ddf_method(f, channel::kReport), 1);
  f.ddf = 3;
  f.traits = 1;
  f.iteration_limit = 20;
  f.equations = 20000;
  EXPECT_EQ(choose_ddf_method(f, channel::kReport), 1);
  f.xfa_zero_psi = true;
  EXPECT_EQ(choose_ddf_method(f, channel::kReport), 0);
  const Lines lines = report.lines();
  EXPECT_EQ(count_lines(lines, " Notice: Algebraic Denominator DF calculation is not available"), 1);
  EXPECT_TRUE(has_line(lines, " Notice: DenDF calculations are not performed for XFA models with ZERO PSIs"));
}

// A pass that forms a LogL, S2 or parameter that is not a finite number
// ends the analysis at once, in the iteration that formed it: an Error
// line names the value, the convergence-failure message follows, the
// failure text is "Job aborted", the parameters go back to the values the
// pass started from, and nothing of the end-of-run sequence runs (no
// result section, no restart file for that iteration).  The analysis
// counts as failed.
TEST_F(AiworkTest, ValueThatIsNotFiniteEndsTheAnalysis) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double logl, sigma2, residual;  // of iteration 2; residual: the residual parameter it leaves
    const char* line;
  };
  const Case cases[] = {
      {nan, 1.5, 1.0, " Error: Iteration   2 formed a value that is not a finite number: the LogL is NaN"},
      {-inf, 1.5, 1.0, " Error: Iteration   2 formed a value that is not a finite number: the LogL is -Infinity"},
      {-15.0, inf, 1.0,
       " Error: Iteration   2 formed a value that is not a finite number: the residual variance S2 is Infinity"},
      {-15.0, 1.5, nan,
       " Error: Iteration   2 formed a value that is not a finite number: variance parameter 2 is NaN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SetUp();
    calls.clear();
    restarts.clear();
    script = converging();
    int32_t reports = 0;
    AiworkServices sv = services();
    sv.iteration = [&](AiworkState& st) {
      call(st);
      if (st.iteration != 2) return;
      st.last.logl = c.logl;
      st.last.sigma2 = c.sigma2;
      gamma[2] = c.residual;
    };
    sv.report = [&](const AiworkState&) { return ++reports, 0; };
    ChannelCapture report(channel::kReport);
    const LoopEnd end = aiwork_loop(s, sv);
    aiwork_finish(s, sv, end);
    EXPECT_EQ(end, LoopEnd::kReturn);
    EXPECT_TRUE(analysis_failed(s, end));
    EXPECT_EQ(calls, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(restarts, (std::vector<int32_t>{1}));
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(s.failure_text.trimmed(), "Job aborted");
    // The values iteration 2 started from: 0.6 after iteration 1, residual 1.
    EXPECT_DOUBLE_EQ(gamma[1], 0.6);
    EXPECT_DOUBLE_EQ(gamma[2], 1.0);
    const Lines lines = report.lines();
    EXPECT_EQ(count_lines(lines, c.line), 1);
    EXPECT_TRUE(has_line(lines, " Convergence has failed."));
    EXPECT_FALSE(has_line(lines, "   2 LogL="));
    TearDown();
  }
}

// "!BLUP" ends the run after its one iteration: the iteration line with the
// values the iteration left, the "!BLUP" notice, no restart file, and the
// aborted flag for "!BLUP" 1 only (which also drops the data copy).
TEST_F(AiworkTest, BlupEndsTheRunAfterOneIteration) {
  for (const int32_t blup : {1, 2}) {
    SCOPED_TRACE(blup);
    SetUp();
    calls.clear();
    restarts.clear();
    script = converging();
    s.settings.blup = blup;
    ChannelCapture report(channel::kReport);
    aiwork(s, services());
    EXPECT_EQ(calls, (std::vector<int32_t>{1}));
    EXPECT_TRUE(restarts.empty());
    EXPECT_EQ(s.failure_text.trimmed(), "BLUP run done");
    EXPECT_EQ(s.aborted, blup == 1);
    const Lines lines = report.lines();
    // 0.6 is the term value after the call (0.5 + 0.1), 1.0 the residual.
    EXPECT_TRUE(has_line(lines, "   1 LogL=-20.0000     S2=  1.5000         40 df   0.6000      1.000"));
    EXPECT_EQ(count_lines(lines,
                          " Notice:  Variance parameters were not estimated because the !BLUP qualifier"
                          " was specified."),
              1);
    EXPECT_FALSE(has_line(lines, "ABORTED because a fault occured"));
    TearDown();
  }
}

// "!KAD" survives the set-up only in the test mode, which also prints its
// notice (lines as the report shows them, written by hand).
TEST_F(AiworkTest, TestModeKeepsKadAndPrintsItsNotice) {
  const Lines notice{" Notice: !TESTMODE has been selected",
                     "         Results from the following qualifiers have not been thoroughly validated",
                     "         !KADJ uses adjusted PHI in Wald calculations",
                     "         !IMPUTE invokes imputation options",
                     "         !SINGG invokes Singular G method",
                     "         !FAMILY defines a fam(X,k)",
                     "         !EM/!PXEM k  (PX)EM forces for ITERNO <= k/10",
                     "         !DOMINANCE  pedigree option",
                     "         ",
                     ""};
  for (const bool testmode : {false, true}) {
    SCOPED_TRACE(testmode);
    s.settings.kad = 2;
    s.settings.testmode = testmode;
    ChannelCapture report(channel::kReport);
    ASSERT_TRUE(aiwork_setup(s));
    EXPECT_EQ(s.settings.kad, testmode ? 2 : 0);
    EXPECT_EQ(report.lines(), testmode ? notice : Lines{});
  }
}

// The margin of the GLMM working variables ("!MAR") for a model
// mu x !r farm block (columns 1 to 4) of 1, 1, 12 and 6 equations after
// the data column (NEQ 21, dense limit 3): the counts and the cleared
// equations follow from the term sizes by hand.
TEST_F(AiworkTest, GlmmMarginCountsAndNotices) {
  const std::string fixed_notice = " Notice: GLMM !MARGIN qualifier factor MUST be RANDOM but";
  struct Case {
    int32_t mar;
    std::string name;
    int64_t count, first, last;
    Lines notice;
  };
  const Case cases[] = {
      {0, "", 21, 0, 0, {}},
      {-1,
       "",
       3,
       0,
       0,
       {" Notice: GLMM Working variable based on FIXED(DENSE) model",
        "          assuming all SPARSE effects are RANDOM."}},
      // A random term that is not the last: the terms after it leave too.
      {3, "farm", 3, 4, 15, {" Notice: GLMM Working variable calculated ignoring farm"}},
      {4, "block", 15, 16, 21, {" Notice: GLMM Working variable calculated ignoring block"}},
      // A fixed term, and a field that is no model term, are ignored.
      {2, "x", 21, 0, 0, {fixed_notice, "          x is not fitted as random. Qualifier is ignored."}},
      {9, "plot", 21, 0, 0, {fixed_notice, "          plot is not fitted as random. Qualifier is ignored."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mar);
    GlmmMarginFacts f;
    f.mar = c.mar;
    f.name = c.name;
    f.equations = 21;
    f.dense_limit = 3;
    f.terms = {{1, 1, false}, {2, 1, false}, {3, 12, true}, {4, 6, true}};
    ChannelCapture report(channel::kReport);
    const GlmmMargin m = glmm_margin(f, channel::kReport);
    EXPECT_EQ(m.count, c.count);
    EXPECT_EQ(m.first, c.first);
    EXPECT_EQ(m.last, c.last);
    EXPECT_EQ(report.lines(), c.notice);
  }
}

// The set-up keeps the margin for the working-variable passes, after the
// notice that PREDICT leaves out the analysis of deviance (whatever the
// family), as the report shows them in that order.
TEST_F(AiworkTest, SetupNoticesOfPredictAndMargin) {
  s.settings.aod = 2;
  s.settings.predict_statements = 1;
  s.settings.margin.mar = -1;
  s.settings.margin.equations = 30;
  s.settings.margin.dense_limit = 4;
  ChannelCapture report(channel::kReport);
  ASSERT_TRUE(aiwork_setup(s));
  EXPECT_EQ(s.settings.aod, 0);
  EXPECT_EQ(s.margin.count, 4);
  EXPECT_EQ(report.lines(), (Lines{" Notice:  Analysis of Deviance is omitted because PREDICT is active",
                                   " Notice: GLMM Working variable based on FIXED(DENSE) model",
                                   "          assuming all SPARSE effects are RANDOM."}));
}

// The XFA words handed to every iteration: the release iteration is "!AIL"
// unless the iteration limit is at or below it, then 0.75 x the limit
// truncated (0.75 x 20 = 15, 0.75 x 7 = 5.25 -> 5); the extension word is
// "!AIP", 0 in a final-iteration run, 1 for "!AIP" 0 after version 300.
TEST_F(AiworkTest, XfaWordsOfTheIterations) {
  struct Case {
    int32_t ail, aip, limit;
    bool final_iteration;
    int32_t version, release, extension;
  };
  const Case cases[] = {
      {0, 10, 20, false, 400, 0, 10}, {25, 10, 20, false, 400, 15, 10}, {20, 10, 20, false, 400, 15, 10},
      {7, 10, 9, false, 400, 7, 10},  {10, 20, 7, false, 400, 5, 20},   {10, 20, 7, true, 400, 5, 0},
      {0, 0, 20, false, 301, 0, 1},   {0, 0, 20, false, 300, 0, 0},     {0, -1, 20, false, 400, 0, -1},
  };
  for (const Case& c : cases) {
    const XfaWords w = xfa_words(c.ail, c.aip, c.limit, c.final_iteration, c.version);
    EXPECT_EQ(w.release, c.release) << c.ail << " " << c.limit;
    EXPECT_EQ(w.extension, c.extension) << c.aip << " " << c.final_iteration << " " << c.version;
  }
  // The set-up stores them for the iterations from the state's limit and flag.
  s.settings.ail = 30;
  s.settings.aip = 20;
  s.iteration_limit = 8;
  ASSERT_TRUE(aiwork_setup(s));
  EXPECT_EQ(s.xfa_release, 6);
  EXPECT_EQ(s.xfa_extension, 20);
}

TEST_F(AiworkTest, InformationCriteriaByHand) {
  // p = 3, LogL = -100.5, NEDF = 40: AIC = 2 (3 + 100.5) = 207;
  // BIC = 3 ln 40 + 201 = 212.06663836234182 (python3: 3*math.log(40)+201).
  const InformationCriteria c = information_criteria(3.0, -100.5, 40);
  EXPECT_DOUBLE_EQ(c.aic, 207.0);
  EXPECT_NEAR(c.bic, 212.06663836234182, 1e-12);

  // In the report at the end of a converged run (version above 300): the
  // fake's LogL -14.4995 with 2 parameters and NEDF 40 gives
  // AIC = 2 (2 + 14.4995) = 32.999, BIC = 2 ln 40 + 28.999 = 36.37678...
  script = converging();
  s.settings.version = 301;
  ChannelCapture report(channel::kReport);
  aiwork(s, services());
  const Lines lines = report.lines();
  EXPECT_TRUE(has_line(lines, " Akaike Information Criterion       33.00 (assuming 2 parameters).")) << lines.size();
  EXPECT_TRUE(has_line(lines, " Bayesian Information Criterion     36.38"));
  EXPECT_TRUE(has_line(lines, " Final parameter values"));
}

TEST_F(AiworkTest, ClosingTextsOfAOneIterationRunAndALongTitle) {
  // A run of one iteration whose text says "performed" beyond column 20
  // ends with the unchanged-parameters text.  A title running past column
  // 40 is cut after the first blank from column 30 on (column 34 here).
  s.failure_text.set(" Warning: Only one iteration performed");
  s.iteration_limit = 1;
  s.settings.title = "Analysis of yield in the southern field trial 2026";
  script = {{-20.0}};
  ChannelCapture report(channel::kReport);
  aiwork(s, services());
  EXPECT_EQ(calls, (std::vector<int32_t>{1}));
  EXPECT_EQ(s.failure_text.trimmed(), " Parameters unchanged after one iteration.");
  const Lines lines = report.lines();
  const auto at = std::find(lines.begin(), lines.end(),
                            "          - - - Results from analysis of Analysis of yield in the southern ");
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(*(at + 1), "          field trial 2026 - - -");
}

// A state attached to the driver's failure text reads and writes that
// text, not one of its own: the text the driver held before the run
// decides the closing text, which lands in the driver's text.
TEST_F(AiworkTest, AttachedFailureTextIsTheDriversText) {
  FixedText<80> driver_text(" Warning: Only one iteration performed");
  s.failure_text.attach(driver_text);
  s.iteration_limit = 1;
  script = {{-20.0}};
  ChannelCapture report(channel::kReport);
  aiwork(s, services());
  EXPECT_EQ(driver_text.trimmed(), " Parameters unchanged after one iteration.");
  EXPECT_EQ(s.failure_text.trimmed(), driver_text.trimmed());
}

// The report hook returns the count of parameters whose "% C" is not zero:
// a converged LogL with a parameter still moving closes with the warning
// that the parameters have not converged; a count of 0 keeps the text.
TEST_F(AiworkTest, ReportCountOfChangingParametersDecidesTheClosingText) {
  for (const int32_t changing : {0, 2}) {
    SetUp();
    script = converging();
    AiworkServices sv = services();
    sv.report = [changing](const AiworkState&) { return changing; };
    aiwork(s, sv);
    EXPECT_EQ(s.failure_text.trimmed(),
              changing == 0 ? "LogL Converged" : "Warning: LogL Converged; Parameters Not Converged")
        << changing;
    EXPECT_EQ(s.last.error, 0) << "the iteration's own status is restored";
    TearDown();
  }
}

// A power of a distance (type 5) that the update fixed (code 7, B) at its
// upper bound means a range that ran away: the converged LogL is closed
// with the warning that the parameters have not converged.  The same
// power fixed at its lower bound (no correlation) is a proper boundary
// and keeps "LogL Converged".  The stand-in iteration adds 0.1 to
// parameter 1 in each of the four iterations.
TEST_F(AiworkTest, PowerHeldAtItsUpperBoundIsNotCalledConverged) {
  const struct {
    double start;  // parameter 1 ends at start + 0.4
    const char* text;
  } cases[] = {{0.599, "Warning: LogL Converged; Parameters Not Converged"}, {-0.4, "LogL Converged"}};
  for (const auto& c : cases) {
    SetUp();
    script = converging();
    gamma[1] = c.start;
    type = {0, 5, 1};
    constraint = {0, 7, 1};
    s.parameters.type = type;
    s.parameters.constraint = constraint;
    aiwork(s, services());
    EXPECT_EQ(s.failure_text.trimmed(), c.text) << c.start;
    TearDown();
  }
}

}  // namespace
}  // namespace ostrel
