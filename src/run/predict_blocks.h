// The run's state that the PREDICT and TP statements, and the TABULATE
// statements, read and write (defined with the prediction design in
// aidata_predict.cpp).
#pragma once
#include "predict/statements.h"
#include "predict/tabulate.h"
#include "run/run_state.h"

namespace ostrel {

PredictStatementState predict_statement_blocks(RunState& run);

// One PREDICT statement of the job (q7vprs over the run's blocks; its
// result).  A line that is one becomes the run's text first, as written
// (the parser upper-cases it): a later failure without a text of its own,
// or the run's conclusion, shows it.
int32_t predict_statement(RunState& run, int32_t mode, Workspace* ws = nullptr);
TabulateState tabulate_blocks(RunState& run);

}  // namespace ostrel
