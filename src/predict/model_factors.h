// Block 0 of the predict factor table: one row per factor or covariate of
// the model, with the model terms in which it enters.
//
// Reads the model terms, prediction channel, column table, variance
// parameters and field names of `st`; writes st.store (model_factor,
// factor_count) and the prediction channel (a term that is no prediction
// factor).
#pragma once
#include <cstdint>
#include <span>

#include "predict/statements.h"

namespace ostrel {

// Builds block 0 from the model terms in model order.  A term takes part
// when its selection number (selection[term], 1-based; an empty span: all
// terms) is below 1 or equals `selector`.  Returns false when the model
// has more factors than the table holds (st.store.factor_count is
// then 0).
bool build_model_factors(const PredictStatementState& st, std::span<const int32_t> selection, int32_t selector);

}  // namespace ostrel
