// Ends of the process and its exit status.
//
// Exit status: 0 when every run of every job finished, 1 when a run ended
// through the failure closing, 2 after a fatal stop.  A failure is never
// reported as success.
#pragma once
#include <cstdint>

namespace ostrel {

constexpr int kExitFinished = 0;
constexpr int kExitRunFailed = 1;
constexpr int kExitFatal = 2;

// Called by the failure closing of a run: the process will end with 1
// (kept in process.exit_status).
void note_run_failed();

// The status the process ends with at its normal end.
int exit_status();

// Ends the process at once after a fatal message (written by the caller)
// with exit status 2.  Open files are flushed and kept, so the crash-flag
// file stays on disk.
[[noreturn]] void stopnow();

// Keeps one stop mode (process.stop_mode, initially 1): op 1 stores value,
// any other op returns the kept mode in value.
void stopmode(int32_t op, int32_t& value);

}  // namespace ostrel
