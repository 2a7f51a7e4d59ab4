// The job driver: carries one job file through every run it asks for.
//
// One call runs every run of the job file: the values of a "!CYCLE" line
// and the parts of "!DOPART", each "!JOB" section, and each pass over the
// argument words that the option letter R asks for.  A run is one pass
// from the job file's first line to the closed report:
//
//   1   per-job and per-run resets
//   2   job file, top line of options, title
//   3   option letters, timer, output family, XML report, header lines
//   4   run scalars, random-number streams, working folder
//   5-18  the phases of the data, the model, the structures, the final
//         directives and the iterations (a phase that fails ends the run
//         at the failure closing with a status text saying why)
//   19  closing of the run and choice of the next run
//
// Names and folders.  Every run starts in the folder the program was
// started in, where the job file name, the "!OUT" folder and the output
// family's names are read.  After the output family is open the job file's
// folder becomes the working folder and the output base name is rewritten
// relative to it, so that the readers of the later phases find the job's
// data files and every side file lands beside the other outputs.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include "run/run_state.h"
#include "shared/fixed_text.h"
#include "shared/status.h"
#include "shared/workspace.h"

namespace ostrel {

// Runs the job named in run.alpha.jobname over the run's state `run`, in
// the workspace `x` (which gives the real words, their 4-byte integer view
// and the upper half) of `lenx` words.  Returns after the last run, or
// early when the workspace status word asks for more megabytes than `lenx`
// holds; the start-up then re-allocates and calls it again.  Returns in
// the folder it was called in.
void aidata(RunState& run, Workspace& x, int64_t& lenx);

// How the phases of a run hand it on.  A failure carries the text that
// says why; the driver's loop puts it into the run's error-text area where
// the failure reaches it.  A failure without a text leaves the area as it
// is: a step below the phase (or the phase itself, earlier) already wrote
// there why the run ends.
class RunEnd {
 public:
  enum class Kind {
    kGoOn,     // the next phase follows
    kFailure,  // the failure closing: the text, the job status word or the error-text area says why
    kNormal,   // the normal closing
    kRerun,    // the re-run exit: the job needs a larger workspace
  };
  static constexpr Kind kGoOn = Kind::kGoOn;
  static constexpr Kind kFailure = Kind::kFailure;
  static constexpr Kind kNormal = Kind::kNormal;
  static constexpr Kind kRerun = Kind::kRerun;

  RunEnd(Kind kind) : kind_(kind) {}  // NOLINT: a kind reads as its end (`return RunEnd::kGoOn;`)
  static RunEnd failure(std::string text) { return RunEnd(Kind::kFailure, std::move(text)); }

  Kind kind() const { return kind_; }
  // The failure's text; empty for the other kinds and for a failure whose
  // text is already in the error-text area.
  const std::string& text() const { return text_; }

  friend bool operator==(const RunEnd& end, Kind kind) { return end.kind_ == kind; }

 private:
  RunEnd(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// Test output names the kind and the text.
std::ostream& operator<<(std::ostream& out, const RunEnd& end);

// Where the driver's loop meets a failure: the failure's text, when it
// carries one, becomes the run's error-text area (cut to the area's
// length); the failure closing prints what the area then holds.
void settle_failure_text(RunState& run, const RunEnd& end);

// The failure closing of a step below the driver that failed: the
// error-text area takes the failure's text and the phase ends the run.
inline RunEnd fail_with(RunState& run, const Status& status) {
  run.workch.error_text = status.text();
  return RunEnd::kFailure;
}

// The re-run test of the phases that find the workspace too small: when
// the workspace status word asks for more megabytes than `lenx` holds,
// writes " Notice: Resize Workspace  !WORKSPACE " and the megabytes to the
// screen and the report and returns true (the phase then returns
// RunEnd::kRerun).
bool workspace_rerun_needed(RunState& run, int64_t lenx);

// The end test of a claim of the workspace words first_word up to
// next_free - 1, which must lie in 1..limit - 1 (limit: the first word
// that is not free, the end of the workspace or the lowest stored record).
// A claim that starts before word 1 or ends before it starts (a count
// gone negative) fails at once; one that passes the limit asks for a
// re-run with a larger workspace while the size is chosen automatically
// (RunEnd::kRerun).  A failure sets the job status word to 6 (insufficient
// workspace), so no area is ever laid out at a negative or outside word.
RunEnd claim_workspace(RunState& run, int64_t first_word, int64_t next_free, int64_t limit, int64_t lenx);

// ---------------------------------------------------------------------------
// Steps of the driver, each usable on its own.

// The option letters of an option word, read at every run.  A letter
// counts in either case, anywhere in the word; Y counts in upper case only.
struct OptionLetters {
  int32_t y_value = 0;              // the number after "Y"
  int32_t b_value = 0;              // brief-output level: the number after B, 1 without one; 0 without B
  int32_t r_value = 0;              // argument words: "R0" 0, "R" 1, "Rn" n; 0 without R
  bool tsv = false;                 // C2 or F2: continue from the .tsv parameter table
  bool msv = false;                 // C3 or F3: from the .msv table
  bool continue_run = false;        // C or F
  bool debug = false;               // D: all debug flags
  bool debug_print = false;         // E
  bool final_iteration = false;     // F
  bool no_argument_passes = false;  // O: no passes over the arguments; silent
  bool log = false;                 // L: the screen output goes to the log (channel 19)
  bool test = false;                // T
  bool v2 = false;                  // V2
  bool xml = false;                 // X: XML report
  bool graphics = false;            // G, or H, or I with L, or no N without L
  bool help = false;                // "?"
};
OptionLetters read_option_letters(std::string_view option_word);

// The job seed the streams of a run are seeded from: a seed below
// 23,654,321 is multiplied by 37 first (32-bit).
int32_t run_job_seed(int32_t seed);

// Seeds each of the ten random-number streams that is not yet seeded from
// the job seed, advancing the job seed after each; with `trace` writes
// " Random Number Seed " and the seed to `channel` first.
void seed_streams(bool trace, int channel);

// The next pass over the argument words (letter R with n = r_value):
// removes word n of `args` (the words after it move up), leaving words
// 1..n-1 in place.  False, `args` unchanged, when no word follows word n.
bool drop_argument_word(FixedText<200>& args, int32_t n);

// The folder part of a job file name: the text before its last "/" (""
// without one, "/" for a file in the root folder).
std::string job_folder(std::string_view job_file);

// The job name of a "!JOB" section as the later runs open it: a relative
// name written in the job file is relative to the job file's folder.
std::string section_job_name(std::string_view name, std::string_view job_file);

}  // namespace ostrel
