// Debug listings of the PREDICT parser on the screen channel: the line as
// read, the model's factor rows (block 0 of the predict factor table) and
// a statement's record and rows once it is read.
//
// They read the blocks of `st` (the factor table, field names, field
// statistics, record length, screen channel) and write nothing but the
// screen channel.
#pragma once
#include <cstdint>

#include "predict/statements.h"

namespace ostrel {

// The first 80 characters of the PREDICT line, free-format.
void trace_predict_line(const PredictStatementState& st);

// Every row of block 0, with its data field's minimum, mean, maximum and
// standard deviation where the row reads a field of the record.
void trace_model_factors(const PredictStatementState& st);

// Statement k: its 16 record words, labelled, then its factor rows.
void trace_statement(const PredictStatementState& st, int32_t k);

}  // namespace ostrel
