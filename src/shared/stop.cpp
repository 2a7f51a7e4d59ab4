#include "shared/stop.h"

#include <cstdio>
#include <string>

#include "shared/echo.h"

#include "shared/blocks/workin.h"
#include "shared/fio/channels.h"

namespace ostrel {

namespace {
int g_exit_status = kExitFinished;
int32_t g_stop_mode = 1;
}  // namespace

void note_run_failed() {
  if (g_exit_status == kExitFinished) g_exit_status = kExitRunFailed;
}

int exit_status() { return g_exit_status; }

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
    g_stop_mode = value;
  } else {
    value = g_stop_mode;
  }
}

}  // namespace ostrel
