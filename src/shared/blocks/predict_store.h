// PREDICT statements as the parser leaves them for the prediction design:
// one record per statement, the predict factor table (block 0 from the
// model, block k the rows of statement k), the level value area and the
// integer list area.  Positions in the two areas are 1-based.
//
// The run's one instance of this block, used by the job driver and the
// areas not yet given their state through arguments; the type lives in
// shared/state/predict_store.h so that areas can take it as an argument.
#pragma once
#include "shared/state/predict_store.h"

namespace ostrel {

inline predict_store_t predict_store;

}  // namespace ostrel
