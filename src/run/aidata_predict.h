// The prediction design of the run: formed once before the iterations,
// over the stored design rows, for the PREDICT statements of the job.
//
// Global blocks read: predict_store, workin (next free word, model terms),
// reord (record length).  Written: prediction_design (the stores and the
// pending mark in the first predicted value), the statements' skip marks,
// the report (a line when the design failed as a whole).
#pragma once
#include "model/design_rows.h"
#include "shared/workspace.h"

namespace ostrel {

void run_prediction_design(Workspace& ws, DesignRows& rows);

}  // namespace ostrel
