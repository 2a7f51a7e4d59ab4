// The prediction report at the end of a run: the abort line when the
// prediction work ran out of space, the opening lines, the table of every
// PREDICT statement that was kept (prediction_table.h), the check that the
// tables used as many PCODE entries as the design allocated, and the close
// of the prediction file.
//
// Also the call of the prediction work after an absorption, built from the
// design's stores and the absorption's results.
//
// Reads the statement records and power transformation of `store` and the
// PCODE table, results and statement ranges of `design` (the design is
// taken writable only because the PCODE view is).  Output: the prediction
// channel, the report and the screen.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "mme/absorb.h"
#include "predict/prediction_table.h"
#include "predict/q7vpra.h"
#include "shared/state/predict_store.h"

namespace ostrel {

// The prediction work on the equations just absorbed, over the design's
// rows and results (does nothing unless the predicted values are pending).
// Returns 0 or kPredictNoSpace (the job status that ends the iteration).
int32_t predict_after_absorption(predict_design_t& design, const AbsorbArgs& absorbed,
                                 std::span<const TiedTerm> tied = {}, bool debug = false, int32_t debug_channel = 6);

struct PredictReportContext {
  int32_t channel = 27;  // prediction channel (7: the report)
  int32_t screen_channel = 6;
  std::string cycle;  // current !CYCLE value, empty without a cycle loop
  bool has_associate_list = false;
  double scale = 1.0;  // residual variance of the fit
  int32_t label_width = 16;
  std::span<double> work;   // free real workspace
  std::span<int32_t> ints;  // free integer workspace
  // Sets the classify names, level labels, rows and preamble of statement
  // g in the request; false when the statement's levels cannot be formed,
  // which ends the report.
  std::function<bool(int32_t g, PredictTableRequest& request)> label_statement;
  // Draws the plot of a statement that asks for one ("!PLOT"), after its
  // table; empty: no plots.
  std::function<void(int32_t g, const PredictTableRequest& request)> plot_statement;
};

void q7vprr(const PredictReportContext& ctx, const predict_store_t& store, predict_design_t& design);

}  // namespace ostrel
