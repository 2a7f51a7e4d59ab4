// The residual set-ups that reorder the records (aidata_structures.h
// calls them through its routes): they work on the record map and the
// sort area of the structure-area map.
#pragma once
#include <cstdint>

#include "run/aidata.h"
#include "run/run_state.h"
#include "shared/workspace.h"
#include "varstruct/arars2.h"

namespace ostrel {

// The records of one residual section: records first_record + 1 ..
// first_record + units.
struct SectionPoints {
  int64_t first_record = 0;
  int64_t units = 0;
};

// The two-dimensional residual of "!ROW" and "!COL": per section a rows
// and a columns structure, the records in section, row, column order;
// the step factor is held at 0.1 at most.
RunEnd spatial_residual(RunState& run, Workspace& x, const RecordStore& records, const SectionLabels& labels);

// The records of a RESIDUAL statement's sections put in section (row,
// column) order; the section count may drop to the sections the data hold.
RunEnd sort_residual_sections(RunState& run, Workspace& x, const RecordStore& records, const LevelLabelTable* labels);

// Side `side` of the section's coordinates, from the data field
// `coordinate_field` (0: every point 1.0).
RunEnd collect_coordinates(RunState& run, Workspace& x, const RecordStore& records, const SectionPoints& section,
                           int32_t side, int32_t coordinate_field, const LevelLabelTable* labels);

// The section's record map put in grid order of its structures (from
// record `first_structure` of the structure table).
RunEnd sort_section(RunState& run, Workspace& x, const SectionPoints& section, int32_t section_number,
                    int32_t first_structure);

}  // namespace ostrel
