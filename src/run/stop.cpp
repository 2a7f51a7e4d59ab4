/*
 * Keeps the exit status and stop mode in the shared process block and carries out the fatal stop.
 */
#include "run/stop.h"

#include <cstdio>
#include <cstdlib>

#include "shared/blocks/process.h"
#include "shared/fio/channels.h"

namespace ostrel {

void note_run_failed() {
  // Only 0 becomes 1, so any other status already kept stays.
  if (process.exit_status == kExitFinished) process.exit_status = kExitRunFailed;
}

int exit_status() { return process.exit_status; }

void stopnow() {
  fio::close_all();
  std::fflush(nullptr);
  std::exit(kExitFatal);
}

void stopmode(int32_t op, int32_t& value) {
  if (op == 1) {
    process.stop_mode = value;
  } else {
    value = process.stop_mode;
  }
}

}  // namespace ostrel
