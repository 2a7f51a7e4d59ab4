// The routes of the residual structure phase (aidata_structures.h calls
// them): the R structure lines and the RESIDUAL statement.
#pragma once
#include <cstdint>
#include <string>

#include "model/design_rows.h"
#include "run/aidata.h"
#include "run/run_state.h"
#include "shared/workspace.h"
#include "varstruct/arars2.h"
#include "varstruct/setstr.h"

namespace ostrel {

// Reads one R structure line per residual dimension for every section
// (the default residual when the header gave no sections) and checks the
// layout against the design records.
RunEnd residual_structure_lines(RunState& run, Workspace& x, const RecordStore& records, int32_t& job_channel,
                                const DesignRows& rows, const SectionLabels& labels,
                                const LevelLabelTable* level_labels);

// The structures of the RESIDUAL statement, adapted to weights, to
// generalized responses and to the sigma form; the record count check.
RunEnd residual_statement_structures(RunState& run, Workspace& x, const RecordStore& records, SetstrState& state,
                                     const LevelLabelTable* labels);

// Both routes: the screen, the log when the screen goes there, and
// (unless `report` is false) the report get the line.
void write_everywhere(RunState& run, const std::string& line, bool report = true);

// True for a normal response with identity link; the weighted and
// generalized cases take weighted identities.
bool plain_normal_response(RunState& run);
bool weighted_or_generalized(RunState& run);

// True when the records carry weights: the model line names a weight
// field, or, in a model that is not generalized, the job's "!CALC" program
// assigns weights (they start at 1 and the program sets them between
// iterations).  Such a model is set up as
// one with a weight field: the weight list, the locator and the weighted
// identity residual.  Reads modelline, calcarray.
bool weighted_records(RunState& run);

}  // namespace ostrel
