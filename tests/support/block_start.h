// Test fixtures start from the run's tables and the services' state as the
// program holds them when its first run starts: the values it starts with,
// then the job driver's job and run resets.
#pragma once
#include "shared/blocks/resets.h"
#include "support/run_tables.h"

namespace ostrel::testing_support {

inline void start_first_run() {
  reset_all_tables();
  reset_all_services();
  test_run_state().reset_job();
  reset_job_services();
  test_run_state().reset_run();
  reset_run_services();
}

// A block of a test's own, brought to the same start: its start values,
// then the job and run resets.
template <typename Block>
void start_first_run(Block& block) {
  block = Block{};
  block.reset_job();
  block.reset_run();
}

}  // namespace ostrel::testing_support
