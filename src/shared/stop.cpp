/*
 * Keeps the exit status of the process and turns fatal stops and interrupts into exceptions, so
 * that the stack unwinds to main before the closing steps run.
 */
#include "shared/stop.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shared/blocks/process.h"
#include "shared/echo.h"
#include "shared/fio/channels.h"

namespace ostrel {

void note_run_failed() {
  // Only a status of 0 is raised to 1, so any other status already set stays.
  if (process.exit_status == kExitFinished) process.exit_status = kExitRunFailed;
}

bool report_write_failures() {
  const std::vector<fio::WriteFailure> failures = fio::take_write_failures();
  for (const fio::WriteFailure& f : failures)
    echo(" Error: Could not write " + f.name + ": " + std::strerror(f.error_number));
  if (!failures.empty()) note_run_failed();
  return !failures.empty();
}

int exit_status() { return process.exit_status; }

void stopnow() { throw FatalStop{}; }

int fatal_stop_closing() {
  fio::discard_unfinished();
  report_write_failures();
  fio::close_all();
  // Picks up writes that fail only while the channels are being closed; the report before it ran
  // while they were still open.
  report_write_failures();
  std::fflush(nullptr);
  return kExitFatal;
}

void stop_out_of_memory(std::string_view what) {
  echo(" * FATAL * Not enough memory for " + std::string(what));
  stopnow();
}

void stop_on_interrupt(int signal_number) { throw Interrupted{signal_number}; }

void stopmode(int32_t op, int32_t& value) {
  if (op == 1) {
    process.stop_mode = value;
  } else {
    value = process.stop_mode;
  }
}

}  // namespace ostrel
