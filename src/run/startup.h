// Program start-up and run loop: the run stamp, the job seed, the command
// line and the prompt, the banner, the workspace and the loop over the
// job's runs.
#pragma once
#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/run_state.h"
#include "shared/workspace.h"

namespace ostrel {

// Date and time of day to the millisecond.
struct ClockReading {
  int year = 0, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

ClockReading read_clock();

// The run stamp: day, month abbreviation, year and time to the millisecond,
// as in "13 Dec 2026 00:26:04.123" (24 characters).
std::string make_runstamp(const ClockReading& c);

// The job seed 0..999,999 from the time of day: the seconds of the day plus
// the milliseconds / 1000, summed in single precision, divided (in double)
// by 0.000864, truncated, modulo 1,000,000.
int32_t make_job_seed(const ClockReading& c);

// Writes the banner to the screen: an empty line, then the program name,
// the version, the compile and build dates and the first 20 characters of
// the run stamp.
void write_banner(RunState& run);

// The program: start-up, the run loop and the end.  Returns the exit
// status (0 finished, 1 a run failed); fatal stops end the process with 2.
int ostrel_main(RunState& run, int argc, char** argv);

// ---------------------------------------------------------------------------
// Steps of the start-up, each usable on its own.

// The command line split into option word, job name and further arguments.
struct CommandLine {
  std::string optstring;  // "-A" with no arguments; blank when the first is not an option word
  std::string jobname;
  std::string argstring;  // the arguments after the job name joined by single blanks, cut at 200
};
CommandLine read_command_line(const std::vector<std::string>& args);

// The further arguments joined by single blanks, cut at 200 characters.
std::string join_arguments(const std::vector<std::string>& args);

// The arguments after the job name that look like option words ("-s4",
// "-w2": a "-" and a letter); they reach the job as arguments, so the
// start-up warns about each.
std::vector<std::string> option_words_after_job(const std::vector<std::string>& args);
void warn_option_words_after_job(const std::vector<std::string>& words);

// The job name as the program keeps it: the name itself when it fits the
// job-name area; a longer path is taken by making its folder the working
// folder (the job driver does so for every job anyway) and keeping the
// file's own name.  No value, with `error` set, when the file exists but
// its own name is too long as well, or its folder cannot be entered.  A
// long name of no file is returned as it is (the job opening says so).
std::optional<std::string> fit_job_name(const std::string& name, std::string& error);

// The usage text of quiet mode without a job file name (three lines).
void write_usage();

// Prompt mode: the option word starts with "-a" or "-A" and quiet mode is off.
bool prompt_mode(std::string_view optstring, bool silent);

// The prompt dialogue: shows the working folder and the .os files in it,
// reads one reply from `in` (standard input in the program) and sets
// alpha.optstring, alpha.jobname and alpha.argstring from it.  A reply
// naming a folder ("sub/ job.os") makes that folder the working folder.
// An empty reply (or the end of the input) selects menu mode ("-m ").
void prompt_dialogue(RunState& run, std::istream& in);

// The names of the files "*.os" in the folder, sorted by their bytes, one
// entry each (what "ls *.os" prints to a file); hidden files excluded.
std::vector<std::string> list_job_files(const std::string& folder);

// Workspace megabytes chosen by the S and W letters of the option word
// (32 to 32000): S n gives base x 4 x 2^n (base 3 with X, else 2), W n gives
// 1000 x n; n of 0 or 1 gives 1000, n above 32 gives n megabytes; a letter
// at or after the position of P (position 20 without P) is ignored.
int32_t workspace_megabytes(std::string_view optstring);

// Graphics device from the option word's G and H letters: the device code
// (or -1 when none is chosen) and the H-letter position.
struct GraphicsChoice {
  int32_t device = -1;
  int32_t h_position = 0;
};
GraphicsChoice graphics_from_option(std::string_view optstring);

// Tries to allocate the workspace with the given number of words; false
// when the memory cannot be had.  The program's allocator fills the
// workspace the program owns; tests pass their own.
using Allocator = std::function<bool(int64_t words)>;
Allocator workspace_allocator(Workspace& ws);

// The first allocation: tries the request and shrinks it in steps until an
// allocation succeeds.  Returns the words allocated, 0 when not even about
// 1,000,000 words could be had.
int64_t shrink_allocate(int64_t request, const Allocator& allocate);

// A larger workspace for a job's need: `need_mb` megabytes, shrunk in steps
// (not to or below `previous_lenx`) when the full size cannot be had.
// Writes " Failed to allocate" lines to the screen as it goes.  Returns the
// words allocated, 0 on failure; `status` gets the workspace status word
// (-1 full size, -2 reduced).
int64_t reallocate_for_need(int32_t need_mb, int64_t previous_lenx, const Allocator& allocate, int32_t& status);

// The calls the run loop makes: the job driver, the "-P" routine and the
// allocator.  The program passes aidata, ailsm and workspace_allocator.
struct RunCalls {
  std::function<void(Workspace&, int64_t&)> job;
  std::function<void(Workspace&, int64_t&)> pin;
  Allocator allocate;
};
RunCalls program_run_calls(RunState& run, Workspace& ws);

// The run loop over the allocated workspace `ws` of `lenx` words, the size
// first requested being `requested`.  Returns false after a fatal message
// (the caller stops).
bool run_loop(RunState& run, Workspace& ws, int64_t& lenx, int64_t requested, const RunCalls& calls);

// The closing after an interrupt signal reached a safe point, as main makes
// it: the abort text goes to the screen and the report, the run's crash
// flag goes (the run was stopped, it did not crash) and the files are
// closed.  Returns 128 + the signal number, the status the process ends
// with, as a shell reports a killed program.
int interrupt_closing(RunState& run, int signal_number);

}  // namespace ostrel
