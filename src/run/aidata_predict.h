// The prediction design of the run: formed once before the iterations,
// over the stored design rows, for the PREDICT statements of the job.
//
// Read from the run's state: predict_store, workin (next free word, model
// terms), reord (record length).  Written: prediction_design (the stores and the
// pending mark in the first predicted value), the statements' skip marks
// (the statement count is cleared when the workspace leaves no room for
// the prediction work), the screen (" Predict Design" with " Done" or
// " FAILED"), the report (the workspace notices, and a line when the
// design failed as a whole).
#pragma once
#include "data/labels.h"
#include "model/design_rows.h"
#include "reml/iteration.h"
#include "run/run_state.h"
#include "shared/workspace.h"

namespace ostrel {

void run_prediction_design(RunState& run, Workspace& ws, DesignRows& rows);

// The prediction work of the final iteration, right after its absorption
// (empty when the run has no pending predictions).
std::function<int32_t(const AbsorbArgs&, std::span<const FoldedXfaTerm>)> prediction_work(RunState& run,
                                                                                          bool final_iteration,
                                                                                          bool debug);

// The prediction report after the final iteration: every designed
// statement's table, labelled by the level texts of its classify factors
// as the data input keeps them.
void run_prediction_report(RunState& run, double residual_variance, const std::string& cycle,
                           const LevelLabelTable* labels, const RecordStore* records = nullptr);

}  // namespace ostrel
