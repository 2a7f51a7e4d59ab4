#include "shared/blocks/resets.h"

#include <type_traits>

#include "shared/blocks/aixml.h"
#include "shared/blocks/alpha.h"
#include "shared/blocks/bisqucom.h"
#include "shared/blocks/calcarray.h"
#include "shared/blocks/dataline_options.h"
#include "shared/blocks/facode.h"
#include "shared/blocks/markercommon.h"
#include "shared/blocks/modelline.h"
#include "shared/blocks/pedalfsize.h"
#include "shared/blocks/predict_design.h"
#include "shared/blocks/predict_store.h"
#include "shared/blocks/process.h"
#include "shared/blocks/q7kcrn.h"
#include "shared/blocks/q7vxer.h"
#include "shared/blocks/reader_state.h"
#include "shared/blocks/reord.h"
#include "shared/blocks/smllcm.h"
#include "shared/blocks/token.h"
#include "shared/blocks/workch.h"
#include "shared/blocks/workdp.h"
#include "shared/blocks/workin.h"
#include "shared/blocks/worklg.h"

namespace ostrel {
namespace {

// Calls `act` on every block but the job-line reader's.
template <typename Act>
void each_block(Act act) {
  act(aixml);
  act(alpha);
  act(bisqucom);
  act(calcarray);
  act(dataline);
  act(facode);
  act(markercommon);
  act(modelline);
  act(pedalfsize);
  act(prediction_design);
  act(predict_store);
  act(process);
  act(q7kcrn);
  act(q7vcrv);
  act(q7vxer);
  act(reord);
  act(smllcm);
  act(TOKEN);
  act(workch);
  act(workdp);
  act(workin);
  act(worklg);
}

}  // namespace

void reset_job_blocks() {
  each_block([](auto& block) { block.reset_job(); });
}

void reset_run_blocks() {
  each_block([](auto& block) { block.reset_run(); });
}

void reset_all_blocks() {
  each_block([](auto& block) { block = std::remove_reference_t<decltype(block)>{}; });
  reader_state = reader_state_t{};
}

}  // namespace ostrel
