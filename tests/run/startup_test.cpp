// Program start-up: run stamp, job seed, command line, prompt replies,
// workspace sizes and allocation, graphics device, and the run loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/channel_capture.h"
#include "run/startup.h"
#include "support/run_tables.h"
#include "support/block_start.h"

namespace ostrel {
namespace {

TEST(Startup, RunStampLayout) {
  // Expected texts written by hand from the layout: day, blank and month,
  // blank, year, blank, hh:mm:ss.mmm.
  struct Case {
    ClockReading clock;
    const char* stamp;
  };
  const Case cases[] = {
      {{2026, 12, 13, 0, 26, 4, 123}, "13 Dec 2026 00:26:04.123"},
      {{2027, 1, 5, 23, 59, 59, 999}, "05 Jan 2027 23:59:59.999"},
      {{2026, 7, 31, 9, 0, 0, 7}, "31 Jul 2026 09:00:00.007"},
  };
  for (const auto& c : cases) EXPECT_EQ(make_runstamp(c.clock), c.stamp);
}

TEST(Startup, JobSeedUsesSinglePrecisionSum) {
  struct Case {
    int hour, minute, second, millisecond;
    int32_t seed;
  };
  // Reference seeds from gfortran:
  //   t = real(h*3600 + m*60 + s) + real(ms)/1000.0
  //   seed = mod(int(dble(t)/0.000864d0), 1000000)
  // The first three differ by one from the same sum in double precision
  // (923353, 805684, 806668), which shows the single-precision steps;
  // 23:59:59.999 rounds to 86400 seconds in single precision.
  const Case cases[] = {{0, 13, 17, 777, 923352}, {0, 26, 0, 111, 805683},   {0, 26, 0, 962, 806669},
                        {0, 0, 1, 0, 1157},       {12, 34, 56, 789, 426839}, {23, 59, 59, 999, 0}};
  for (const auto& c : cases) {
    const ClockReading clock{2026, 1, 1, c.hour, c.minute, c.second, c.millisecond};
    EXPECT_EQ(make_job_seed(clock), c.seed) << c.hour << ":" << c.minute << ":" << c.second << "." << c.millisecond;
  }
}

TEST(Startup, CommandLineTable) {
  struct Case {
    std::vector<std::string> args;
    const char* optstring;
    const char* jobname;
    const char* argstring;
  };
  const Case cases[] = {
      {{}, "-A", "", ""},
      {{"myjob", "a1", "a2"}, "", "myjob", "a1 a2"},
      {{"-q"}, "-q", "", ""},
      {{"-s4", "job.os", "x", "y"}, "-s4", "job.os", "x y"},
      {{"-s4", "job.os"}, "-s4", "job.os", ""},
      {{"", "x"}, "-A", "", "x"},  // a blank first argument is prompt mode
  };
  for (const auto& c : cases) {
    const CommandLine cl = read_command_line(c.args);
    EXPECT_EQ(cl.optstring, c.optstring);
    EXPECT_EQ(cl.jobname, c.jobname);
    EXPECT_EQ(cl.argstring, c.argstring);
  }
}

TEST(Startup, ArgumentsJoinedBySingleBlanksAndCutAt200) {
  const std::string a150(150, 'a'), b100(100, 'b'), c300(300, 'c');
  EXPECT_EQ(join_arguments({"a", "b", "c"}), "a b c");
  EXPECT_EQ(join_arguments({c300}), std::string(200, 'c'));
  EXPECT_EQ(join_arguments({a150, b100, "z"}), a150 + " " + std::string(49, 'b'));
  // An argument holding two blanks keeps them; the next one follows it.
  EXPECT_EQ(join_arguments({"a  b", "c"}), "a  b c");
  EXPECT_EQ(join_arguments({"", "c"}), " c");
}

TEST(Startup, WorkspaceSizeTable) {
  struct Case {
    const char* optstring;
    int32_t megabytes;
  };
  // By hand: S n -> base * 4 * 2^n (base 3 with X, else 2), W n -> 1000 n,
  // n <= 1 -> 1000, n > 32 -> n; clamped to 32..32000; a letter at or after
  // P (position 20 without P) is ignored.
  const Case cases[] = {
      {"", 32},
      {"-s", 1000},
      {"-w", 1000},
      {"-s1", 1000},
      {"-s2", 32},
      {"-s3", 64},
      {"-s3x", 96},
      {"-S4", 128},
      {"-S4X", 192},
      {"-s13", 32000},
      {"-s30", 32000},
      {"-w33", 33},
      {"-w40", 40},
      {"-W2", 2000},
      {"-w4", 4000},
      {"-w32", 32000},
      {"-S500", 500},
      {"-W500", 500},
      {"-Ps4", 32},
      {"-s4P", 128},
      {"-w2p", 2000},
      {"-pw2", 32},
      {"-bbbbbbbbbbbbbbbbbs4", 128},  // s at position 19
      {"-bbbbbbbbbbbbbbbbbbs4", 32},  // s at position 20
      {"-xw", 1000},
      {"-x", 32},
  };
  for (const auto& c : cases) EXPECT_EQ(workspace_megabytes(c.optstring), c.megabytes) << c.optstring;
}

TEST(Startup, GraphicsDeviceTable) {
  struct Case {
    const char* optstring;
    int32_t device;
    int32_t h_position;
  };
  // By hand: the digits after G (after H when G has none), "0" counting 10;
  // two digits give 10 d1 + d2, at most 22.
  const Case cases[] = {{"-G6", 6, 0},   {"-G0", 10, 0}, {"-G21", 21, 0}, {"-G10", 20, 0}, {"-G20", 22, 0},
                        {"-G99", 22, 0}, {"-g7h", 7, 4}, {"-h5", 5, 2},   {"-h", -1, 2},   {"-gh12", 12, 3},
                        {"-g", -1, 0},   {"", -1, 0},    {"-l", -1, 0}};
  for (const auto& c : cases) {
    const GraphicsChoice g = graphics_from_option(c.optstring);
    EXPECT_EQ(g.device, c.device) << c.optstring;
    EXPECT_EQ(g.h_position, c.h_position) << c.optstring;
  }
}

// An allocator that fails above a size and records every request.
struct FakeAllocator {
  int64_t limit = 0;
  std::vector<int64_t> tried;
  Allocator get() {
    return [this](int64_t words) {
      tried.push_back(words);
      return words <= limit;
    };
  }
};

TEST(Startup, ShrinkLoop) {
  struct Case {
    int64_t request, limit, result;
    std::size_t attempts;
  };
  // Worked by hand from the steps: 500,000 words below 64,000,000, else
  // 2,000,000 below 256,000,000, else 8,000,000; the step is divided by 4
  // when the size falls below twice the step; no workspace at or below
  // 1,000,000 words.
  const Case cases[] = {
      {4000000, 4000000, 4000000, 1},
      {4000000, 2200000, 2000000, 5},             // 4.0, 3.5, 3.0, 2.5, 2.0 million
      {4000000, 0, 0, 7},                         // down to 1,000,000, then none
      {4000000000, 1000000000, 1000000000, 376},  // 8,000,000 x 500 down to x 125
      {256000000, 7000000, 6000000, 33},          // 256..8 million by 8 million, step 2 million, 6 million
  };
  for (const auto& c : cases) {
    FakeAllocator fake{c.limit, {}};
    EXPECT_EQ(shrink_allocate(c.request, fake.get()), c.result) << c.request << " " << c.limit;
    EXPECT_EQ(fake.tried.size(), c.attempts) << c.request << " " << c.limit;
  }
}

TEST(Startup, ReallocationForJobNeed) {
  {
    FakeAllocator fake{100000000, {}};
    int32_t status = 0;
    EXPECT_EQ(reallocate_for_need(300, 4000000, fake.get(), status), 37500000);
    EXPECT_EQ(status, -1);
  }
  {
    // 300 MB cannot be had, 240 MB can: shrinking by 500,000 words.
    testing_support::ChannelCapture screen(6);
    FakeAllocator fake{30000000, {}};
    int32_t status = 0;
    EXPECT_EQ(reallocate_for_need(300, 4000000, fake.get(), status), 30000000);
    EXPECT_EQ(status, -2);
    EXPECT_EQ(fake.tried.size(), 16u);  // 37.5 million down to 30 million
    EXPECT_EQ(screen.lines(), std::vector<std::string>{" Failed to allocate      300 Mbyte workspace."});
  }
  {
    // Nothing larger than the 32 MB held can be had.
    testing_support::ChannelCapture screen(6);
    FakeAllocator fake{0, {}};
    int32_t status = 0;
    EXPECT_EQ(reallocate_for_need(300, 4000000, fake.get(), status), 0);
    EXPECT_EQ(screen.lines(), (std::vector<std::string>{" Failed to allocate      300 Mbyte workspace.",
                                                        " Failed to allocate       32 Mbyte workspace."}));
  }
}

TEST(Startup, JobFilesListedLikeLs) {
  const auto folder = std::filesystem::temp_directory_path() / "ostrel-list-test";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "dir.os");
  for (const char* name : {"b.os", "a.os", "B.os", ".hidden.os", "notes.txt", "x.osr"})
    std::ofstream(folder / name) << "x\n";
  EXPECT_EQ(list_job_files(folder.string()), (std::vector<std::string>{"B.os", "a.os", "b.os"}));
  std::filesystem::remove_all(folder);
}

TEST(Startup, PromptReplyTable) {
  struct Case {
    const char* jobname_before;
    const char* reply;
    const char* optstring;
    const char* jobname;
    const char* argstring;
  };
  const Case cases[] = {
      {"", "-s4 myjob a b", "-s4", "myjob", "a b"},
      {"", "", "-m", "", ""},
      {"", "   ", "-m", "", ""},
      {"", "myjob a1 a2", "", "myjob", "a1 a2"},
      {"pre.os", "-s4 a b", "-s4", "pre.os", "a b"},
      {"pre.os", "other.os", "", "other.os", ""},
      {"", "-e", "-e", "", ""},
  };
  for (const auto& c : cases) {
    alpha.reset();
    alpha.jobname = c.jobname_before;
    std::istringstream in(std::string(c.reply) + "\n");
    testing_support::ChannelCapture screen(6);
    prompt_dialogue(test_run_state(), in);
    EXPECT_EQ(alpha.optstring.trimmed(), c.optstring) << c.reply;
    EXPECT_EQ(alpha.jobname.trimmed(), c.jobname) << c.reply;
    EXPECT_EQ(alpha.argstring.trimmed(), c.argstring) << c.reply;
  }
}

class RunLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::start_first_run();
    fake.limit = 1000000000;
    calls.allocate = fake.get();
    calls.job = [this](Workspace&, int64_t& lenx) {
      job_lenx.push_back(lenx);
      job_status.push_back(facode.workspace_status);
      if (job_action) job_action(lenx);
    };
    calls.pin = [this](Workspace&, int64_t&) { ++pin_runs; };
  }

  // The job's first run asks for `mb` megabytes.
  void need_on_first_run(int32_t mb) {
    alpha.jobname = "job.os";
    job_action = [this, mb](int64_t&) {
      if (job_lenx.size() == 1) facode.workspace_status = mb;
    };
  }

  Workspace ws;  // the fakes allocate nothing
  FakeAllocator fake;
  RunCalls calls;
  std::function<void(int64_t&)> job_action;
  std::vector<int64_t> job_lenx;
  std::vector<int32_t> job_status;
  int pin_runs = 0;
};

TEST_F(RunLoop, JobNeedingMoreIsRunAgainInLargerWorkspace) {
  need_on_first_run(300);
  int64_t lenx = 4000000;
  EXPECT_TRUE(run_loop(test_run_state(), ws, lenx, 4000000, calls));
  EXPECT_EQ(job_lenx, (std::vector<int64_t>{4000000, 37500000}));
  EXPECT_EQ(job_status, (std::vector<int32_t>{-1, -1}));
  EXPECT_EQ(lenx, 37500000);
}

TEST_F(RunLoop, ReducedFirstWorkspaceIsToldAndStillReallocated) {
  need_on_first_run(300);
  int64_t lenx = 4000000;
  EXPECT_TRUE(run_loop(test_run_state(), ws, lenx, 8000000, calls));
  EXPECT_EQ(job_status, (std::vector<int32_t>{-2, -1}));
  EXPECT_EQ(lenx, 37500000);
}

TEST_F(RunLoop, NeedThatCannotBeMetStops) {
  alpha.jobname = "job.os";
  int64_t lenx = 4000000;
  {
    // A need not above the workspace held.
    job_action = [](int64_t&) { facode.workspace_status = 20; };
    testing_support::ChannelCapture screen(6);
    EXPECT_FALSE(run_loop(test_run_state(), ws, lenx, 4000000, calls));
    EXPECT_EQ(screen.lines(),
              (std::vector<std::string>{" This job seems to require more than the   32 Mbytes WORKSPACE it acquired.",
                                        " The theoretical maximum on this system is set at32000 Mbytes"}));
  }
  {
    // A run that changed the workspace length is not run again.
    job_action = [](int64_t& l) {
      l = 3000000;
      facode.workspace_status = 300;
    };
    testing_support::ChannelCapture screen(6);
    EXPECT_FALSE(run_loop(test_run_state(), ws, lenx, 4000000, calls));
    EXPECT_EQ(screen.lines().size(), 2u);
  }
}

TEST_F(RunLoop, MenuModeRunsOnce) {
  // Even while hardcopy files are counted, the empty menu hook makes no
  // choice and the job is not repeated.
  alpha.optstring = "-m";
  alpha.jobname = "job.os";
  // A repeated run would clear the counter again, so a fault shows as two
  // runs rather than an endless loop.
  job_action = [this](int64_t&) { facode.hardcopy_counter = job_lenx.size() == 1 ? 1 : -1; };
  int64_t lenx = 4000000;
  EXPECT_TRUE(run_loop(test_run_state(), ws, lenx, 4000000, calls));
  EXPECT_EQ(job_lenx.size(), 1u);
}

TEST_F(RunLoop, PinJobsGoToFunctionsOfVarianceComponents) {
  struct Case {
    const char* optstring;
    const char* jobname;
    int pin_runs;
  };
  const Case cases[] = {{"", "x.pin", 1}, {"", "X.PIN", 1}, {"-P", "run1", 1}, {"", "x.os", 0}, {"-pm", "x.os", 1}};
  for (const auto& c : cases) {
    SetUp();
    job_lenx.clear();
    pin_runs = 0;
    alpha.optstring = c.optstring;
    alpha.jobname = c.jobname;
    int64_t lenx = 4000000;
    EXPECT_TRUE(run_loop(test_run_state(), ws, lenx, 4000000, calls));
    EXPECT_EQ(pin_runs, c.pin_runs) << c.jobname;
    EXPECT_EQ(job_lenx.size(), 1u - static_cast<std::size_t>(c.pin_runs)) << c.jobname;
  }
}

}  // namespace
}  // namespace ostrel
