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

// The status the process ends with at its normal end.
int exit_status();

// Ends the process at once after a fatal message (written by the caller)
// with exit status 2.  Open files are flushed and kept, so the crash-flag
// file stays on disk.
[[noreturn]] void stopnow();

// Ends the process with exit status 2 when memory for `what` (a table,
// a buffer) cannot be had: the text " * FATAL * Not enough memory for "
// and `what` goes to the screen, the log and the report.
[[noreturn]] void stop_out_of_memory(std::string_view what);

// Ends the process after an interrupt signal reached a safe point: the
// abort text goes to the screen and the report, the run's crash flag goes
// (the run was stopped, it did not crash), the files are closed and the
// status is 128 + the signal number, as a shell reports a killed program.
[[noreturn]] void stop_on_interrupt(int signal_number);

// Keeps one stop mode (initially 1): op 1 stores value, any other op
// returns the kept mode in value.
void stopmode(int32_t op, int32_t& value);

}  // namespace ostrel
