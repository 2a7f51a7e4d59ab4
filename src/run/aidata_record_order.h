// The record order of the analysis.  The residual set-up sorts the
// records of sectioned and two-dimensional residuals into the record map
// (position k holds the data-order analysis record that comes k-th); the
// job driver puts the design rows, their weights and responses in that
// order once, just before the iterations, so that every routine of the
// iterations reads row k as value k of the residual structures.  Files
// that list records map the rows back to the user's order.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "model/design_rows.h"
#include "run/run_state.h"
#include "shared/status.h"
#include "shared/workspace.h"

namespace ostrel {

// The record map of the run over `rows` analysis records, [0] unused: the
// identity when the run has no map or the map does not cover the rows.
// Reads run.workin.
std::vector<int64_t> run_record_order(RunState& run, Workspace& ws, int64_t rows);

// True when the record map is not the identity: the rows were (or will
// be) put in a sorted order.  Reads run.workin.
bool records_sorted(RunState& run, Workspace& ws);

// True when map[1..n] holds each of 1 .. n once (n = map.size() - 1).
bool is_record_permutation(std::span<const int64_t> map);

// Puts the design rows (their row starts), the weight list (through
// sortwts) and, for a model with a generalized-model record area, the
// responses kept there in the order of the record map.  Succeeds when
// nothing needed moving or the rows were moved; fails, with its text and
// nothing moved, when the map is no permutation of the rows.  Reads
// run.workin; writes the design's row-start and weight lists and the
// generalized area's real part.
Status order_design_records(RunState& run, Workspace& ws, DesignRows& design);

// Values by sorted position back in data order: out[map[k]] = by_row[k]
// for k = 1 .. map.size() - 1 ([0] unused).  Empty when the spans differ
// in length or the map is no permutation.
std::vector<double> in_data_order(std::span<const double> by_row, std::span<const int64_t> map);

}  // namespace ostrel
