// Progress lines of long phases: when they are written (the clock is a
// simulated one that the test advances by the cost of each unit of work),
// how often the clock is read, and their text.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/progress.h"

namespace ostrel {
namespace {

// Work done against a simulated clock: every unit advances it by its cost.
struct Simulation {
  double now = 0.0;
  int64_t clock_reads = 0;
  std::vector<double> line_times;
  std::vector<std::string> lines;

  ProgressSetup setup(double interval) {
    ProgressSetup s;
    s.clock = [this] {
      ++clock_reads;
      return now;
    };
    s.write = [this](const std::string& line) {
      line_times.push_back(now);
      lines.push_back(line);
    };
    s.interval = interval;
    return s;
  }
};

struct Stretch {
  double cost;  // seconds per unit
  int64_t units;
  bool new_pace;  // the owner says the pace changes before this stretch
};

struct PaceCase {
  const char* what;
  std::vector<Stretch> stretches;
  int expected_lines;
  double max_late;  // seconds a line may come after it is due
};

TEST(ProgressLine, LinesComeOncePerIntervalAfterTheFirstIntervalWhateverThePace) {
  constexpr double kInterval = 5.0;
  const std::vector<PaceCase> cases = {
      // 1 s of work: nothing is written.
      {"short phase of cheap units", {{1e-6, 1000000, false}}, 0, 0.0},
      // 4.9 s of work: still nothing.
      {"just under the interval", {{0.049, 100, false}}, 0, 0.0},
      // 20 s: lines at 5, 10 and 15 s (the one due at 20 s falls after the end).
      {"steady cheap units", {{1e-4, 199999, false}}, 3, 0.03},
      // Every unit costs 2 s: the clock is read after every unit, so a
      // line is at most one unit late (lines at 6, 12, ..., 36 s).
      {"dear units", {{2.0, 20, false}}, 6, 2.0},
      // 1 s of cheap units, then 30 s of units of 10 ms: the distance
      // between looks had grown and is at most 256 units, 2.56 s.
      {"pace drops unannounced", {{1e-6, 1000000, false}, {0.01, 3000, false}}, 6, 2.56},
      // The same drop to 0.5 s per unit, announced: at most one unit late.
      {"pace drop announced", {{1e-6, 1000000, false}, {0.5, 60, true}}, 6, 0.5},
  };
  for (const PaceCase& c : cases) {
    SCOPED_TRACE(c.what);
    Simulation sim;
    ProgressLine progress("Working", "units done", 0, sim.setup(kInterval));
    int64_t done = 0;
    int64_t units = 0;
    for (const Stretch& s : c.stretches) {
      if (s.new_pace) progress.new_pace();
      units += s.units;
      for (int64_t k = 0; k < s.units; ++k) {
        sim.now += s.cost;
        progress.at(++done);
      }
    }
    EXPECT_EQ(static_cast<int>(sim.lines.size()), c.expected_lines);
    EXPECT_EQ(progress.lines_written(), static_cast<int64_t>(sim.lines.size()));
    double due = kInterval;
    for (std::size_t i = 0; i < sim.line_times.size(); ++i) {
      EXPECT_GE(sim.line_times[i], due - 1e-9) << "line " << i;
      EXPECT_LE(sim.line_times[i], due + c.max_late + 1e-9) << "line " << i;
      due = sim.line_times[i] + kInterval;
    }
    // Cheap units cost a compare each: the clock is read after at most
    // one unit in a hundred once the distance between looks has grown.
    if (c.stretches.front().cost < 1e-3) {
      EXPECT_LT(sim.clock_reads, units / 100) << sim.clock_reads;
    }
  }
}

TEST(ProgressLine, TextTellsWhatIsDoneOfWhatTotal) {
  struct Case {
    const char* phase;
    const char* unit;
    int64_t total;
    int64_t done;
    double seconds;
    const char* expected;
  };
  const Case cases[] = {
      {"Reading the data", "records read", 0, 125000, 5.2, " Reading the data: 125000 records read, 5 s"},
      {"Absorbing the equations", "equations absorbed", 81000, 52000, 10.9,
       " Absorbing the equations: 52000 of 81000 equations absorbed (64%), 10 s"},
      // A count past the total (records added by a transformation) shows
      // as it is, the share stops at 100%.
      {"Forming the design", "records", 10, 12, 61.0, " Forming the design: 12 of 10 records (100%), 61 s"},
      {"Kenward-Roger pass", "parameters", 3, 0, 0.0, " Kenward-Roger pass: 0 of 3 parameters (0%), 0 s"},
  };
  for (const Case& c : cases) {
    Simulation sim;
    const ProgressLine progress(c.phase, c.unit, c.total, sim.setup(5.0));
    EXPECT_EQ(progress.text(c.done, c.seconds), c.expected);
  }
}

TEST(ProgressLine, IntervalComesFromTheEnvironmentWhenItIsAPositiveNumber) {
  struct Case {
    const char* value;  // nullptr: unset
    double interval;
  };
  const Case cases[] = {{nullptr, 5.0}, {"0.25", 0.25}, {"12", 12.0}, {"0", 5.0},
                        {"-1", 5.0},    {"fast", 5.0},  {"2s", 5.0},  {"", 5.0}};
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      ::unsetenv("OSTREL_PROGRESS_SECONDS");
    } else {
      ::setenv("OSTREL_PROGRESS_SECONDS", c.value, 1);
    }
    EXPECT_EQ(progress_setup().interval, c.interval) << (c.value == nullptr ? "unset" : c.value);
  }
  ::unsetenv("OSTREL_PROGRESS_SECONDS");
}

}  // namespace
}  // namespace ostrel
