// PREDICT and prediction-qualifier (TP) statements among the final
// directives.  A PREDICT statement is numbered and stored in the predict
// store (its record, its row block of the factor table and its levels) for
// the prediction design; nothing numeric is formed here.
//
// The blocks they read and write come in PredictStatementState.  Besides
// them they write the prediction channel, the report and the deferred
// message list.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "language/job_reader.h"
#include "shared/state/aixml.h"
#include "shared/state/alpha.h"
#include "shared/state/dataline_options.h"
#include "shared/state/facode.h"
#include "shared/state/modelline.h"
#include "shared/state/predict_store.h"
#include "shared/state/reord.h"
#include "shared/state/smllcm.h"
#include "shared/state/workin.h"
#include "shared/workspace.h"

namespace ostrel {

// The state of the PREDICT and TP statements of the final directives.
struct PredictStatementState {
  // Written: the statement records, the predict factor table, the level
  // values, the integer lists, the TP list and the prediction file's style.
  predict_store_t& store;
  // The job line (written: qualifiers blanked, the line upper-cased), field
  // names, title, run stamp, output name and position mode.
  alpha_t& alpha;
  // Model terms, channels, line length, design declarations, trait
  // columns.  Written: job_status.
  workin_t& workin;
  // The column table and variance parameters.  Written: the column count (the
  // names a line added are removed again).
  facode_t& facode;
  const dataline_t& dataline;    // table styles and the submodel selector
  const smllcm_t& smllcm;        // the data summary
  const reord_t& reord;          // the record length
  const modelline_t& modelline;  // the link
  const aixml_t& aixml;          // whether the XML output is on
  bool debug = false;            // the run's debug flag: traces on the screen
  JobReader reader;              // the job-line reader
};

// Whether a job line is a PREDICT statement: it begins "PRED", "PRed",
// "Pred" or "pred".
bool is_predict_statement(std::string_view line);

// Parser results.
constexpr int32_t kPredictKept = 0;
constexpr int32_t kPredictSkipped = 1;

// One PREDICT statement on the job line (st.alpha.jobline).  Returns 1
// when the line is not a PREDICT statement (it must begin "PRED", "PRed",
// "Pred" or "pred") or the numbered statement was skipped; 0 when it was
// kept or refused by the statement limits.  `ws` holds the prediction points of covariates that
// have them (may be null: such defaults are then refused); `selection` the
// per-term selection numbers (empty: every term takes part).
int32_t q7vprs(const PredictStatementState& st, int32_t mode, Workspace* ws = nullptr,
               std::span<const int32_t> selection = {});

// A TP line: the interaction named after "!ONLY" (or "!USE") and the
// levels listed after "!AV" for one of its two factors (as many as that
// factor has, at most 20) go to st.store.tp_list: word 1 the number of
// levels read, word 2 the interaction's column (0 when the line cannot be
// read, with the deferred warning "Max is 20: Failed to parse ..."), the
// levels from word 3.
void q7vpri(const PredictStatementState& st);

// The XML element name of statement k: "Predict_" and its number.
std::string predict_xml_tag(int32_t k);

}  // namespace ostrel
