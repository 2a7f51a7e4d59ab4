#include "run/stop.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "run/outfiles.h"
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

void stopnow() {
  fio::close_all();
  std::fflush(nullptr);
  std::exit(kExitFatal);
}

void stop_out_of_memory(std::string_view what) {
  echo(" * FATAL * Not enough memory for " + std::string(what));
  stopnow();
}

void stop_on_interrupt(int signal_number) {
  const char* name = signal_number == SIGINT ? " (SIGINT)" : signal_number == SIGTERM ? " (SIGTERM)"
                     : signal_number == SIGHUP ? " (SIGHUP)" : "";
  // Between the runs of a job (a re-run with a larger workspace) the
  // report is closed: the text goes to the end of the last run's report.
  if (!fio::is_open(channel::kReport) && !output_base_path().empty()) {
    fio::OpenSpec request;
    request.name = output_base_path() + ".osr";
    request.position = fio::Position::Append;
    fio::open(channel::kReport, request);
  }
  echo("");
  echo(" Run aborted: interrupted by signal " + std::to_string(signal_number) + name);
  fio::close(channel::kCrashFlag, fio::Disposition::Delete);
  fio::close_all();
  std::fflush(nullptr);
  std::exit(128 + signal_number);
}

void stopmode(int32_t op, int32_t& value) {
  if (op == 1) {
    g_stop_mode = value;
  } else {
    value = g_stop_mode;
  }
}

}  // namespace ostrel
