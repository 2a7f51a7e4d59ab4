// The causes of a field layout that does not fit its residual structures,
// put on the screen (and in the report) in words a user can act on: a
// dimension written against the levels the data hold, or the plot that
// the field lacks or repeats.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "data/labels.h"
#include "data/record_store.h"
#include "run/run_state.h"
#include "varstruct/sortrcov.h"

namespace ostrel {

// The plot a rows-by-columns section lacks or repeats, with the remedy:
// an error line that names the cell, and a line that says what to change
// (for a missing plot, "mv" on the model line).
void report_grid_fault(RunState& run, const GridFault& fault);

// One side of a residual section written as a structure line: the data
// field it sorts by (0: none), the dimension written, and where the line
// stands in the job ("line 9 of trial.os").
struct FieldSide {
  int32_t field = 0;
  int32_t dimension = 0;
  std::string place;
};

// Compares each side's dimension with the distinct values of its field
// over all records and reports every side that differs (the line, the
// dimension written, the levels found and their range); when every side
// fits and there are two, reports the plot the grid lacks or repeats.
// True when a cause was reported.
bool report_field_cause(RunState& run, const RecordStore& records, const LevelLabelTable* labels,
                        const std::vector<FieldSide>& sides);

}  // namespace ostrel
