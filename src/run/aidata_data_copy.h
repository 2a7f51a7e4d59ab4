// The binary copy of the run's data with the residuals of the last
// iteration (".drs" / ".srs", "!RES"), as the end of the analysis writes
// it: the stored records read back from the record store, each followed by
// the residuals of its traits.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "data/record_store.h"
#include "run/run_state.h"
#include "shared/workspace.h"

namespace ostrel {

// The residuals of the data records, `traits` per record in record order
// (1-based, [0] unused), from the residuals of the design rows
// (`row_residuals`, rows 1 .. `rows` in record order).  A record's trait
// has no row when its response is missing and the design pass dropped it
// (`dropped_when_missing`); its residual is then the missing value.  Empty
// when the rows do not match the records that way (records dropped for
// other reasons).
std::vector<double> record_residuals(std::span<const double> row_residuals, int64_t rows, int64_t records,
                                     int32_t traits, const std::function<double(int64_t, int32_t)>& response,
                                     bool dropped_when_missing);

// The run's copy of the records in `stored`: written when "!RES" is not 0,
// with `row_residuals` the residual area of the last iteration over `rows`
// design rows (in the sorted order of the record map when the records were
// sorted; the copy is in data order).  Reads run.reord, run.workin,
// run.facode, run.dataline and run.alpha; writes the file and its line in
// the report.  Returns 0, or 1 when the copy was asked for and could
// not be written (a notice in the report says why).
int32_t aidata_data_copy(RunState& run, Workspace& ws, const RecordStore& stored, int64_t rows,
                         std::span<const double> row_residuals);

}  // namespace ostrel
