#include "shared/stop.h"

#include <cstdio>
#include <string>

#include "shared/blocks/process.h"
#include "shared/blocks/workin.h"
#include "shared/echo.h"
#include "shared/fio/channels.h"

namespace ostrel {

void note_run_failed() {
  if (process.exit_status == kExitFinished) process.exit_status = kExitRunFailed;
}

int exit_status() { return process.exit_status; }

void stopnow() { throw FatalStop{}; }

int fatal_stop_closing() {
  fio::close_all();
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
