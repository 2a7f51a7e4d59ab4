// The run's blocks that the PREDICT and TP statements, and the TABULATE
// statements, read and write (defined with the prediction design in
// aidata_predict.cpp).
#pragma once
#include "predict/statements.h"
#include "predict/tabulate.h"

namespace ostrel {

PredictStatementState predict_statement_blocks();
TabulateState tabulate_blocks();

}  // namespace ostrel
