/*
 * Passes a job, run or full reset through one list of five state objects, so an object added there
 * joins all three.
 */
#include "shared/blocks/resets.h"

#include <type_traits>

#include "shared/blocks/aixml.h"
#include "shared/blocks/process.h"
#include "shared/blocks/q7kcrn.h"
#include "shared/blocks/q7vxer.h"
#include "shared/echo.h"

namespace ostrel {
namespace {

// Calls `act` on the state of every service.
template <typename Act>
void each_service(Act act) {
  act(aixml);
  act(process);
  act(q7kcrn);
  act(q7vcrv);
  act(q7vxer);
}

}  // namespace

void reset_job_services() {
  each_service([](auto& state) { state.reset_job(); });
}

void reset_run_services() {
  each_service([](auto& state) { state.reset_run(); });
}

void reset_all_services() {
  each_service([](auto& state) { state = std::remove_reference_t<decltype(state)>{}; });
  // The log switch is not among the objects each_service visits, so it needs its own call.
  echo_to_log(false);
}

}  // namespace ostrel
