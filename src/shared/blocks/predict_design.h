// What the prediction design leaves for the prediction work in the final
// iteration and for the prediction report: the PCODE table, the prediction
// rows stored by equation in a value node list, the statement ranges, the
// association block and the size of the prediction variance store; and the
// places of the results that the prediction work fills.
//
// The design (predict/design.h) writes every store through the checked
// members below: a write beyond a store's capacity is refused (the member
// returns false) and the design turns that into the statement's skip mark,
// so no store is ever written past its end.  Numbers of predictions and
// equations are 1-based; index 0 of every vector is unused.
//
// The run's one instance of this block, used by the job driver and the
// areas not yet given their state through arguments; the type lives in
// shared/state/predict_design.h so that areas can take it as an argument.
#pragma once
#include "shared/state/predict_design.h"

namespace ostrel {

inline predict_design_t prediction_design;

}  // namespace ostrel
