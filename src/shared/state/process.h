// State of the process as a whole, kept over all its jobs: the exit status
// so far and the stop mode (shared/stop.h), and the CPU time at the last
// checkpoint line (q7vtme, shared/q7vtme.h).
#pragma once
#include <cstdint>

namespace ostrel {

struct process_t {
  // 0 while every run finished, 1 once a run ended through the failure
  // closing (shared/stop.h names the codes).
  int exit_status = 0;
  int32_t stop_mode = 1;
  // CPU seconds of the process, user and system, at the last checkpoint
  // line (0 before the first).
  double checkpoint_user = 0.0;
  double checkpoint_system = 0.0;

  void reset() { *this = process_t{}; }

  // Lives for the process: nothing is restored at a job or run start.
  void reset_job() {}
  void reset_run() {}
};

}  // namespace ostrel
