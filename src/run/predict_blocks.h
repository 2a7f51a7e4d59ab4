// The run's state that the PREDICT and TP statements, and the TABULATE
// statements, read and write (defined with the prediction design in
// aidata_predict.cpp).
#pragma once
#include "predict/statements.h"
#include "predict/tabulate.h"
#include "run/run_state.h"

namespace ostrel {

PredictStatementState predict_statement_blocks(RunState& run);
TabulateState tabulate_blocks(RunState& run);

}  // namespace ostrel
