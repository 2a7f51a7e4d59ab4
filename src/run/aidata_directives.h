// The final directives of a job: PREDICT, TP and TABULATE statements and
// VS statements that change structures already defined, then the
// statements held back on the statement holder (channel 8).  The first
// line that is no directive is left in alpha.jobline with the
// unconsumed-line mark for the constraint lines.
//
// Read from the run's state: workin (variance form, screen channel, model
// terms, section count, residual dimension count), worklg (debug print),
// facode (column table), alpha (column names).  Written: alpha.jobline,
// workin.line_length, workch.error_text, the structure areas and
// parameters, the report, the screen and the deferred message list.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "data/labels.h"
#include "run/aidata.h"
#include "run/aidata_complete.h"
#include "run/run_state.h"

namespace ostrel {

// Position and character of the unconsumed-line mark in alpha.jobline.
constexpr int kUnconsumedMarkPosition = 1999;
constexpr char kUnconsumedMark = 'Z';

// What the directives did, for the run's report and its closing.
struct DirectiveLog {
  int32_t predict_statements = 0;    // PREDICT statements parsed (evaluated after the fit)
  int32_t tabulate_statements = 0;   // TABULATE statements carried out
  int32_t structure_statements = 0;  // VS statements applied
  std::vector<bool> modified;        // per structure record: changed by a VS statement
};

// The directive loop.  kFailure with the reason in its text (or, without
// one, in workch.error_text).
RunEnd aidata_final_directives(RunState& run, Workspace& ws, StructureAreas& areas, int32_t& job_channel,
                               DirectiveLog& log, const LevelLabelTable* labels);

// One VS statement on alpha.jobline (its key already tested);
// `as_written` is the user's line a held statement was made from (values
// written in a structure term), shown by a failure of its qualifiers.
RunEnd vs_statement(RunState& run, Workspace& ws, StructureAreas& areas, DirectiveLog& log,
                    std::string_view as_written = {});

}  // namespace ostrel
