// Ends of the process and its exit status.
//
// Exit status: 0 when every run of every job finished, 1 when a run ended
// through the failure closing, 2 after a fatal stop.  A failure is never
// reported as success.
#pragma once
#include <cstdint>
#include <string_view>

namespace ostrel {

constexpr int kExitFinished = 0;
constexpr int kExitRunFailed = 1;
constexpr int kExitFatal = 2;

// Called by the failure closing of a run: the process will end with 1.
void note_run_failed();

// Names every file whose writes failed since the last call, with the
// system's reason: " Error: Could not write NAME: REASON" on the screen,
// the log and the report (while they are open), and marks the run failed.
// Returns true when there was one.
bool report_write_failures();

// The status the process ends with at its normal end.
int exit_status();

// The fatal stop on its way to the end of the program.  Only main catches
// it; library code never ends the process itself.  It does not derive from
// std::exception, so that no handler of ordinary errors takes it by
// mistake.
struct FatalStop {};

// Ends the work at once after a fatal message (written by the caller):
// throws FatalStop, which main turns into exit status 2.
[[noreturn]] void stopnow();

// The closing after a fatal stop, as main makes it: files that replace
// their earlier copy when complete are dropped (the earlier copy stays),
// files that could not be written are named, every other channel is
// closed and kept (so the crash-flag file stays on disk) and every output
// stream flushed.  Returns kExitFatal, the status the process ends with.
int fatal_stop_closing();

// Ends the work with exit status 2 when memory for `what` (a table, a
// buffer) cannot be had: the text " * FATAL * Not enough memory for " and
// `what` goes to the screen, the log and the report, then the fatal stop.
[[noreturn]] void stop_out_of_memory(std::string_view what);

// An interrupt signal that reached a safe point, on its way to main, which
// writes the abort text and ends the process with 128 + the signal number.
// Like FatalStop it is no std::exception.
struct Interrupted {
  int signal_number;
};

// The action of the safe points: throws Interrupted.
[[noreturn]] void stop_on_interrupt(int signal_number);

// Keeps one stop mode (initially 1): op 1 stores value, any other op
// returns the kept mode in value.
void stopmode(int32_t op, int32_t& value);

}  // namespace ostrel
