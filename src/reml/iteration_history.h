// The iteration history and the score files.
//
// `keepgm` keeps a short history of the variance parameters over the
// iterations: slot 1 holds the first recorded iteration, slots 2 to 6 a
// ring of the last five.  It prints the history as the convergence
// sequence of the residual-statistics file, resets parameters that
// oscillate, and pulls the parameters back towards the last accepted
// iteration when an iteration is retried.  `prscore` writes the scores of
// the free parameters (".sco") and the matching rows of the average-
// information matrix (".aim") at the end of a run.
//
// Every vector is 1-based ([0] unused).  Global blocks: none are read;
// keepgm adds its note to the deferred message list and writes to the
// channels it is given; prscore writes its two files and, when one cannot
// be written, a warning line to the report (channel 7).
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "shared/span1.h"

namespace ostrel {

// The history areas and words, owned by the iteration driver.  The slot
// words and the record count are the driver's between calls; the three
// areas lie in workspace areas the driver reserves (tests give vectors).
struct IterationHistory {
  static constexpr int32_t kSlots = 7;      // columns of each area (slot 7 only cleared)
  static constexpr int32_t kRingFirst = 2;  // the ring holds slots 2 .. 6
  static constexpr int32_t kRingLast = 6;

  int32_t parameter_count = 0;  // NGAM
  Span1<double> values;         // 7 x NGAM + 1 words: value(k, slot)
  Span1<double> logl_area;      // 8 words: logl(slot)
  Span1<int32_t> integers;      // 4 x 7 + 1 words: the four integer rows
  int32_t current_slot = 0;     // the slot written last (0 before the first)
  int32_t highest_slot = 0;     // 6 once the ring has wrapped, else 0
  int32_t record_count = 0;     // iterations recorded in the run

  // Words each area needs for `ngam` parameters.
  static int64_t value_words(int32_t ngam) { return static_cast<int64_t>(kSlots) * ngam + 1; }
  static constexpr int64_t kLoglWords = kSlots + 1;
  static constexpr int64_t kIntegerWords = 4 * kSlots + 1;

  double& value(int32_t k, int32_t slot) const { return values[static_cast<int64_t>(slot - 1) * parameter_count + k]; }
  double& logl(int32_t slot) const { return logl_area[slot]; }
  int32_t& iteration(int32_t slot) const { return integer(1, slot); }
  int32_t& change_percent(int32_t slot) const { return integer(2, slot); }
  int32_t& adjusted(int32_t slot) const { return integer(3, slot); }
  int32_t& step_code(int32_t slot) const { return integer(4, slot); }  // step size x 1000

  // Clears every slot (slot 7 included) and the words: the start of a run.
  void clear();

 private:
  int32_t& integer(int32_t row, int32_t slot) const { return integers[(slot - 1) * 4 + row]; }
};

// keepgm modes.
namespace keepgm_mode {
constexpr int32_t kRecord = 0;     // record an iteration (print the table when the ring wraps)
constexpr int32_t kPullBack = -1;  // regress the parameters towards the last accepted iteration
constexpr int32_t kPrint = 1;      // print the whole history
}  // namespace keepgm_mode

// What one call of keepgm reads and writes besides the history.
struct KeepgmArgs {
  std::span<const double> held;  // the values the iteration used
  Span1<double> updated;         // the values after the update (may be changed)
  Span1<const int32_t> type_codes;
  Span1<const int32_t> constraint_codes;
  int32_t iteration = 0;
  double logl = 0.0;
  int32_t change_percent = 0;
  int32_t step_code = 0;  // step size x 1000
  int32_t adjusted = 0;
  bool print = true;  // mode 0: print the table when the ring wraps
  int32_t osc = 0;    // the "!OSC" value
  int32_t mode = keepgm_mode::kRecord;
  // Mode -1: the slot of the last accepted iteration (the driver's copy
  // of the current slot taken after that iteration was recorded).
  int32_t pull_back_slot = 0;
  int32_t table_channel = 11;     // the residual-statistics file
  int32_t screen_channel = 6;     // diagnostic lines of mode -1
  double* step_factor = nullptr;  // multiplied by 0.4 after a reset (mode 0)
  double mean_change = 0.0;       // out: 0, or in mode -1 the mean relative change
};

void keepgm(IterationHistory& history, KeepgmArgs& args);

// The step factor times a single-precision factor (widened to double).
void resetstep(double& step_factor, float factor);

// What prscore reads.
struct ScoreFileArgs {
  Span1<const double> scores;      // by score position
  std::span<const double> values;  // by parameter number
  Span1<const double> ai;          // packed lower triangle by score position
  Span1<const int32_t> type_codes;
  Span1<const int32_t> constraint_codes;
  Span1<const int32_t> vc_codes;
  int32_t parameter_count = 0;  // NGAM
  int32_t skip_position = 0;    // a score position that belongs to no parameter
  std::string base_name;        // the output base name (trimmed)
  bool append = false;          // the run's position mode is "APPEND"
};

// prscore status: 0 both files written; 1 a file could not be written
// (a warning naming it is written to the report).
constexpr int32_t kScoreFileFailed = 1;
int32_t prscore(const ScoreFileArgs& args);

}  // namespace ostrel
