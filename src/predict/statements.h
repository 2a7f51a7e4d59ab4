// PREDICT and prediction-qualifier (TP) statements among the final
// directives.  A PREDICT statement is numbered and stored in predict_store
// (its record, its row block of the factor table and its levels) for the
// prediction design; nothing numeric is formed here.
//
// Global blocks read: alpha (job line, field names, title, run stamp,
// output name), facode (column table, gamma), workin (model terms,
// prediction channel, screen channel), smllcm (data summary), modelline
// (link), dataline (table styles), worklg (debug print), aixml.  Written:
// predict_store, workin.job_status, alpha.jobline (qualifiers blanked),
// facode.column_count (names added by the line are removed again), the
// prediction channel, the report and the deferred message list.
#pragma once
#include <cstdint>
#include <span>

#include "shared/workspace.h"

namespace ostrel {

// Parser results.
constexpr int32_t kPredictKept = 0;
constexpr int32_t kPredictSkipped = 1;

// One PREDICT statement on alpha.jobline.  Returns 1 when the line is not
// a PREDICT statement (it must begin "PRED", "PRed", "Pred" or "pred") or
// the numbered statement was skipped; 0 when it was kept or refused by the
// statement limits.  `ws` holds the prediction points of covariates that
// have them (may be null: such defaults are then refused); `selection` the
// per-term selection numbers (empty: every term takes part).
int32_t q7vprs(int32_t mode, Workspace* ws = nullptr, std::span<const int32_t> selection = {});

// A TP line: the interaction named after "!ONLY" (or "!USE") and the
// levels listed after "!AV" for one of its two factors (as many as that
// factor has, at most 20) go to predict_store.tp_list: word 1 the number of
// levels read, word 2 the interaction's column (0 when the line cannot be
// read, with the deferred warning "Max is 20: Failed to parse ..."), the
// levels from word 3.
void q7vpri();

// The XML element name of statement k: "Predict_" and its number.
std::string predict_xml_tag(int32_t k);

}  // namespace ostrel
