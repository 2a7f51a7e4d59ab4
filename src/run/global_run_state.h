// The run state over the program's global blocks: the driver's entry and the
// tests that set the blocks up take their state from here.  Inline, so that
// the tests of the areas below the driver need not link it.
#pragma once
#include "run/run_state.h"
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
#include "shared/blocks/reader_state.h"
#include "shared/blocks/reord.h"
#include "shared/blocks/smllcm.h"
#include "shared/blocks/token.h"
#include "shared/blocks/workch.h"
#include "shared/blocks/workdp.h"
#include "shared/blocks/workin.h"
#include "shared/blocks/worklg.h"

namespace ostrel {

inline RunState& global_run_state() {
  static RunState state{.alpha = alpha,
                        .workin = workin,
                        .worklg = worklg,
                        .workdp = workdp,
                        .workch = workch,
                        .facode = facode,
                        .reord = reord,
                        .modelline = modelline,
                        .smllcm = smllcm,
                        .dataline = dataline,
                        .calcarray = calcarray,
                        .token = TOKEN,
                        .reader_state = reader_state,
                        .markercommon = markercommon,
                        .bisqucom = bisqucom,
                        .pedalfsize = pedalfsize,
                        .prediction_design = prediction_design,
                        .predict_store = predict_store};
  return state;
}

}  // namespace ostrel
