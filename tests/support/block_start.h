// Test fixtures start from the global blocks as the program holds them
// when its first run starts: the values it starts with, then the job
// driver's job and run resets.
#pragma once
#include "shared/blocks/resets.h"

namespace ostrel::testing_support {

inline void start_first_run() {
  reset_all_blocks();
  reset_job_blocks();
  reset_run_blocks();
}

}  // namespace ostrel::testing_support
