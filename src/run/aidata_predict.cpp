#include "run/aidata_predict.h"

#include <algorithm>
#include <cstdint>

#include "predict/design.h"
#include "shared/blocks/predict_design.h"
#include "shared/blocks/predict_store.h"
#include "shared/blocks/reord.h"
#include "shared/blocks/workin.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"

namespace ostrel {

namespace {

// Nodes of the prediction rows beyond the row heads: half the free
// workspace, within bounds that keep the store's own memory modest.
constexpr int64_t kFewestNodes = 10000;
constexpr int64_t kMostNodes = 2000000;

}  // namespace

void run_prediction_design(Workspace& ws, DesignRows& rows) {
  if (predict_store.statement_count == 0) return;
  PredictDesignInput in;
  in.rows = &rows;
  in.ws = &ws;
  in.equations = rows.equation_count;
  in.free_words = std::max<int64_t>(ws.lenx() - workin.next_free_word, 0);
  in.pcode_capacity = prediction_pcode_capacity(in.equations);
  in.node_capacity = static_cast<int32_t>(in.equations + std::clamp(in.free_words / 2, kFewestNodes, kMostNodes));
  in.record_length = reord.record_length;
  int32_t result = q7vprd(in);
  // A full PCODE table for the first statement: once more with twice the room.
  if (result == kDesignDone && predict_store.statement[1].skip_mark == -5) {
    for (int32_t k = 1; k <= predict_store.statement_count; ++k)
      if (predict_store.statement[static_cast<std::size_t>(k)].skip_mark == -5)
        predict_store.statement[static_cast<std::size_t>(k)].skip_mark = 0;
    in.pcode_capacity *= 2;
    result = q7vprd(in);
  }
  if (result == kDesignFailed) {
    fio::write_line(channel::kReport, " Prediction design failed: no predictions are formed.");
    return;
  }
  predict_design_t& d = prediction_design;
  d.predicted_value.assign(static_cast<std::size_t>(d.current_prediction) + 1, 0.0);
  if (d.current_prediction >= 1) d.predicted_value[1] = kPredictionPending;
}

}  // namespace ostrel
