// The job driver's reading of the data records: the model terms completed
// with the data columns they are built from, the trait lists and the
// analysis heading, the checks and the space of the reading, the record
// loop itself, and the end of the data (summary, level labels, the
// read-error report).
#pragma once
#include <cstdint>

#include "run/aidata.h"
#include "data/record_store.h"
#include "run/aidata_lines.h"
#include "run/run_state.h"
#include "shared/workspace.h"

namespace ostrel {

// Reads (or, in a run reusing the first run's data, takes over) the data
// records of the run.  On RunEnd::kFailure its text (or, without one,
// workch.error_text) says why;
// RunEnd::kRerun asks for the larger workspace in facode.workspace_status.
RunEnd aidata_data_records(RunState& run, Workspace& x, int64_t lenx, LinePhases& state, RecordStore& records);

// The model terms completed with the plain data columns they are built
// from (interactions split, functions followed to their argument field),
// each appended once as a term of smoothing value 1; then terms of
// smoothing value -1 are taken out.  Done only when no !SM value, no
// smoothed term and no design dump were asked for.
void complete_model_terms(RunState& run);

// The trait lists of the response list: for trait k (1..trait count; entry
// 0 unused) the record position of its value and its response column in
// workin.trait_field_list and workin.trait_column_list.  Every trait of a
// one-field column reads that field.
void build_trait_lists(RunState& run);

}  // namespace ostrel
