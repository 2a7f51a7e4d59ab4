// Debug listings of the PREDICT parser on the screen channel: the line as
// read, the model's factor rows (block 0 of the predict factor table) and
// a statement's record and rows once it is read.
//
// Global blocks read: predict_store, facode (column names via alpha),
// smllcm (field statistics), reord (record length), workin (screen
// channel).  Written: nothing but the screen channel.
#pragma once
#include <cstdint>

namespace ostrel {

// The first 80 characters of the PREDICT line, free-format.
void trace_predict_line();

// Every row of block 0, with its data field's minimum, mean, maximum and
// standard deviation where the row reads a field of the record.
void trace_model_factors();

// Statement k: its 16 record words, labelled, then its factor rows.
void trace_statement(int32_t k);

}  // namespace ostrel
