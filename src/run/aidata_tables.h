// The parameter tables of a run as the job driver writes and reads them:
// the ".tsv" table of the starting values at set-up (or the values read
// back from a table when the job continues from one), and the ".msv" table
// of the latest values after every iteration.
//
// The run's tables read: workin (parameter total and limit, sections,
// model terms, screen channel), alpha (job name, field names, the
// continuation file in filework), facode (values and constraint codes,
// through the structure areas).  Written: the values, constraint codes and
// VC codes that a read table changes.
#pragma once
#include <cstdint>
#include <vector>

#include "params/parameter_tables.h"
#include "run/aidata_complete.h"
#include "run/run_state.h"

namespace ostrel {

// The vectors a table's arguments point at that the run keeps nowhere
// else.  Without an area of link ratios a tied parameter is equal to its
// leader: its ratio is 1.
struct TableStore {
  std::vector<double> link_ratios;
  std::vector<int32_t> term_columns;
  std::vector<FixedText<kColumnNameLength>> field_names;
  int32_t relationship_flag = 0;
};

// The arguments of `tsvio` for the run's areas in the given mode.
ParameterTableArgs run_parameter_table_args(RunState& run, StructureAreas& areas, int32_t mode, TableStore& store);

// At set-up, a job that continues from a parameter table reads it: the
// ".tsv" table for `kind` continuation_kind::kTable, the ".msv" table for
// kMatrix (the name in alpha.filework).  Returns tsv_status.
int32_t aidata_read_table(RunState& run, StructureAreas& areas, int32_t kind);

// At set-up: the ".tsv" table of the starting values.
void aidata_initial_table(RunState& run, StructureAreas& areas);

// Before the iterations: every starting value (the job's own, or one a
// restart file or a table gave) that cannot start an iteration is named on
// the screen and in the report, with its parameter, the value and what was
// expected.  Refused: a value that is not finite or exceeds 1e100 in size
// (the iterations square it and sum the squares), and a variance or
// variance ratio held positive (constraint P) that starts below zero.  The
// parameters of unstructured (US) matrices are left to the documented
// handling of such matrices (modified to positive definite at the first
// iteration, or kept as they are under U or F).  Returns the number of
// values refused.
int32_t refuse_invalid_starts(RunState& run, StructureAreas& areas);

// After an iteration: the ".msv" table of the current values.
void aidata_latest_table(RunState& run, StructureAreas& areas);

}  // namespace ostrel
