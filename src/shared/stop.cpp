#include "shared/stop.h"

#include <cstdio>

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

void stopmode(int32_t op, int32_t& value) {
  if (op == 1) {
    g_stop_mode = value;
  } else {
    value = g_stop_mode;
  }
}

}  // namespace ostrel
