// Inverse of a symmetric positive-definite matrix held as a packed lower
// triangle, in place, by blocked sweeps.
//
// The pivots are taken from the last row up, a block of rows at a time:
// the block's own inverse comes from single sweeps over a small dense
// copy, and every other row is updated by one symmetric rank-k update
// (syrk.h), so the work runs in cache-sized pieces instead of streaming
// the whole triangle once per pivot.  The pivots met are those of a
// one-row-at-a-time elimination from the last row up.
#pragma once
#include <cstdint>
#include <span>

namespace ostrel {

// Inverts the packed triangle `a` (order n, element (i, j) at
// packed_index(i, j) - 1) and adds the log of every pivot to `logdet`.
// Returns false, with `a` restored from `backup` (room for n(n+1)/2
// values, overwritten), as soon as a pivot falls below `floor`: the
// matrix is then singular, indefinite or too close to either for this
// route.
bool invert_spd_packed(std::span<double> a, int64_t n, double floor, std::span<double> backup, double& logdet);

}  // namespace ostrel
