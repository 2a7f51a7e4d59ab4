// The preamble's input for one PREDICT statement, gathered from the
// statement record, the predict factor table, the column table, the field
// statistics of the data and the PCODE table: every factor row of the
// statement in the order of its sort numbers, with its name, level and
// field counts and data mean, the model terms with the statement's
// ignore-list words, and the statement's empty and aliased cell counts.
//
// Global blocks read: predict_store, prediction_design, facode, alpha,
// smllcm, workin.
#pragma once
#include <cstdint>

#include "data/labels.h"
#include "predict/preamble.h"

namespace ostrel {

PreambleInput statement_preamble_input(int32_t g, int32_t channel, char separator, const LevelLabelTable* labels);

}  // namespace ostrel
