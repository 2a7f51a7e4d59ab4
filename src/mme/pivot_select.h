// Pivot selection of the default orderer: the greedy phase that follows
// the short rows and the groups.  It works in passes and, inside a pass,
// in selection sweeps:
//  - a pass sorts the live candidates by a key (their row length, groups
//    and delayed rows adjusted) with key 1 at the top, drops full rows,
//    places rows that couple to nothing and sets the bounds: the length
//    bound B (rows longer are passed over as long), the row bound Q (an
//    upper reference for lengths, rising from pass to pass) and the dense
//    stop (the rest is nearly dense and keeps its order);
//  - a sweep scans the sorted candidates from the top down and takes as
//    pivot the hint left by the previous step, a short row, the shorter of
//    a row and the row five places down, or the row of least estimated
//    fill ((sparse entries) x length, cached per row) found by a bounded
//    walk; long rows and their count end the sweep.
// Each pivot is placed at the top of the open range and eliminated in the
// list space (q7veabb), with its group's members right below it.
#pragma once
#include "mme/ordering_run.h"

namespace ostrel {

// Steps of a pass up to the sweeps (pivot_pass.cpp): kContinue when the
// sweeps are to run, kNewPass when the pass is to be repeated at once
// (delay marks were cleared at the dense stop), kFinished, kFailed.
PhaseEnd start_pass(OrderRun& run, bool release_heads);

// The sweeps of one pass (pivot_select.cpp): kNewPass, kFinished or kFailed.
PhaseEnd run_sweeps(OrderRun& run);

// Places and eliminates the pivot e (with its group, and the neighbours
// chained after it) (pivot_eliminate.cpp): kContinue, kFinished when the
// sorted part is used up, kFailed (error word 7).
PhaseEnd eliminate_pivot(OrderRun& run, int32_t e);

// The estimated fill of eliminating e: (entries of e's list above the
// dense block) x row length, 0 for a row in complement form.
int32_t fill_count(const OrderRun& run, int32_t e);

}  // namespace ostrel
