// Block 0 of the predict factor table: one row per factor or covariate of
// the model, with the model terms in which it enters.
//
// Global blocks read: workin (model terms, prediction channel), facode
// (column table, gamma), alpha (field names).  Written: predict_store
// (model_factor, factor_count), the prediction channel (a term that is no
// prediction factor).
#pragma once
#include <cstdint>
#include <span>

namespace ostrel {

// Builds block 0 from the model terms in model order.  A term takes part
// when its selection number (selection[term], 1-based; an empty span: all
// terms) is below 1 or equals `selector`.  Returns false when the model
// has more factors than the table holds (predict_store.factor_count is
// then 0).
bool build_model_factors(std::span<const int32_t> selection, int32_t selector);

}  // namespace ostrel
