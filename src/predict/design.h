// The prediction design: for every PREDICT statement, the predictions it
// asks for (the cells of its classify table, each trait) and, for each
// prediction, its row of coefficients over the equations of the
// mixed-model equations.  A prediction is the model's linear predictor
// evaluated at the cell, averaged over the factors that are not classified
// (equal weights, "!AVERAGE" weights, the combinations present in the data
// for "!PRESENT", "!PRWTS" weights); terms of random factors that are
// neither classified nor averaged are left out.
//
// The blocks it reads and writes come in PredictDesignState.  Besides
// them it writes the prediction channel and the deferred message list.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "model/design_rows.h"
#include "shared/state/alpha.h"
#include "shared/state/bisqucom.h"
#include "shared/state/markercommon.h"
#include "shared/state/facode.h"
#include "shared/state/predict_design.h"
#include "shared/state/predict_store.h"
#include "shared/state/smllcm.h"
#include "shared/state/workin.h"

namespace ostrel {

struct PredictDesignInput {
  DesignRows* rows = nullptr;  // the stored design rows; null when there are no data
  // The workspace that holds the design points and basis values of spline,
  // polynomial and fac( terms (null: such terms cannot be predicted).
  Workspace* ws = nullptr;
  int32_t equations = 0;   // NEQ, equation 1 the response
  int64_t free_words = 0;  // W: free 8-byte words left for the prediction work
  int32_t pcode_capacity = 0;
  int32_t node_capacity = 0;  // nodes of the prediction rows (at least NEQ)
  int32_t record_length = 0;  // fields of the data record
  // Per model term (1-based) the flag word of the restricted rules: empty
  // means the rule of prediction_term_flags().
  std::span<const int32_t> term_flags;
  // Per model term its selection number and the "!SM" selector: a term
  // whose number is positive and differs from the selector takes no part.
  std::span<const int32_t> selection;
  int32_t selector = 0;
};

// The state the design reads and writes.
struct PredictDesignState {
  // Written: the PCODE table, prediction rows, statement ranges and
  // variance size.
  predict_design_t& design;
  // Read: statement records, factor rows, level values.  Written: the
  // statement skip marks, the last prediction number in the debug switch,
  // the weight lists of averaged factors whose levels do not all occur,
  // the current level indexes and the prediction space.
  predict_store_t& store;
  const workin_t& workin;              // model terms, design declarations, prediction and screen channels
  const facode_t& facode;              // column table, variance parameters, trait count
  const alpha_t& alpha;                // field names
  const smllcm_t& smllcm;              // field means of the data summary
  bisqucom_t& bisqucom;                // the bisquare term's size; the basis function writes its scratch
  const markercommon_t& markercommon;  // the marker store's layout (marker terms)
  bool debug = false;                  // the run's debug flag
};

// Results of q7vprd.
constexpr int32_t kDesignDone = 0;
constexpr int32_t kDesignFailed = 1;

// Forms the design of every PREDICT statement.  Returns 0, or 1 when the
// design as a whole failed (every statement's skip mark is then -4, or
// the present factor table could not be formed).
int32_t q7vprd(const PredictDesignInput& in, const PredictDesignState& state);

// The term flag list: a model term is marked (entry non-zero, 1-based)
// when it belongs to the random part of the model.  A marked term that is
// not forced in by "!USE"/"!ONLY" adds nothing for a factor that is
// neither classified nor averaged: random effects are predicted only at
// levels that are named, and ignored otherwise (except a factor that is
// also fixed, under the default interaction rule, which is averaged).
std::vector<int32_t> prediction_term_flags(int32_t model_term_count, const VarianceParameters& parameters);

// Whether a workspace of `lenx` words leaves room for the prediction work
// of NEQ equations: it is cancelled when a quarter of the workspace is
// below 11 NEQ + 3000 words, and tight (its work takes a large share of
// the workspace) when a sixteenth is.  The notices go to the report
// channel.
enum class PredictionRoom { kAmple, kTight, kCancelled };
PredictionRoom prediction_room(int64_t lenx, int64_t equations, int32_t report_channel);

// The PCODE capacity the caller gives the design: the larger of 1000 and
// the statements' cell counts (in `store`), plus 2 x NEQ.
int32_t prediction_pcode_capacity(const predict_store_t& store, int32_t equations);

}  // namespace ostrel
