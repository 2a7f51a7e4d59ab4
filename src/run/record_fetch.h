// Record fetches of the driver's own steps.
#pragma once
#include <cstdint>
#include <span>

#include "data/record_store.h"
#include "run/run_state.h"
#include "shared/status.h"

namespace ostrel {

// Fetches record `record_number` for a step of the driver.  The step's
// failure closing prints the run's error text, so a fetch that fails puts
// its reason there at once; a fetch that succeeds leaves the text alone.
inline bool fetch_run_record(RunState& run, const RecordStore& records, int64_t record_number,
                             std::span<double> record) {
  const Status fetched = fetch_for_run(records, record_number, record);
  if (fetched.failed()) run.workch.error_text = fetched.text();
  return fetched.ok();
}

}  // namespace ostrel
